/*
 * Runs one repository tab: it passes requests to a RepoShell engine, relays the engine's signals
 * outward and fills the widgets from what the engine reports. Rows travel from the engine through
 * a RepoModel and a RepoProxyModel into the tree, so indexes must be mapped between the two models
 * wherever tree and model meet. A new path rebuilds the tab in repoPathChanged, and the current
 * row then decides which page is shown. The publication widgets feed updateSourceLine, which
 * derives the repository's source line from them again whenever one changes. Engine signals may
 * come from a job's thread, so the connection types matter, and the destructor has to end a
 * running job before it deletes the engine.
 */
#include "view/repowidget.h"

#include "platform/nimbicon.h"
#include "view/dependsmodel.h"
#include "view/dependsproxymodel.h"
#include "view/repoitem.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/sections.h"

// KFilterProxySearchLine is deprecated since KF 5.50; it stays the tab's search line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_repowidget.h"
#pragma GCC diagnostic pop

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QHeaderView>
#include <QHostAddress>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Where the probe of the outgoing address points: a public name server. Nothing is sent to it.
const char defaultProbeTarget[] = "9.9.9.9:53";

// The tab's own settings store, which nothing in the program writes.
QSettings *openTabStore()
{
    // The caller owns the returned object; loadSettings holds it in a QScopedPointer for the
    // length of one read.
    return new QSettings(QStringLiteral("nimb-admin-repo/published.conf"), QString());
}

} // namespace

// The engine gets no parent because the destructor must delete it at a chosen moment, after its
// job has ended. Combo boxes, models and settings are set up before the connections are made, so
// these first values run none of the handlers connected below.
RepoWidget::RepoWidget(QWidget *parent)
    : QWidget(parent)
    , m_repoShell(new RepoShell)
    , m_dependsModel(new DependsModel(this))
    , m_dependsProxy(new DependsProxyModel(this))
    , ui(new Ui::RepoWidget)
    , m_progressTimer(new QTimer(this))
    , m_sectionDescriptions(sections::sectionDescriptions())
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ui->setupUi(this);
#pragma GCC diagnostic pop
    m_progressTimer->setObjectName(QStringLiteral("progressTimer"));

    fillIpAddresses();

    // The entry's data holds the server type and its text is for display: loadPublicationSettings
    // finds an entry with findData, and currentServerType reads the data back.
    ui->m_srvTypeComboBox->addItem(QStringLiteral("HTTP"), int(HTTP));
    ui->m_srvTypeComboBox->addItem(QStringLiteral("FTP"), int(FTP));
    // No type is chosen until loadPublicationSettings picks one for an opened repository.
    ui->m_srvTypeComboBox->setCurrentIndex(-1);

    m_repoModel = new RepoModel(m_repoShell, this);
    m_repoModel->setShowPackageVersion(true);

    m_repoProxy = new RepoProxyModel(this);
    m_repoProxy->setSourceModel(m_repoModel);
    // Without a sort column a QSortFilterProxyModel keeps the order of its source.
    m_repoProxy->sort(0, Qt::AscendingOrder);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ui->m_searchLine->lineEdit()->setPlaceholderText(tr("Packages search"));
    // The search line sets its text as the filter of this proxy, so the rows of m_repoModel stay
    // complete whatever is typed.
    ui->m_searchLine->setProxy(m_repoProxy);
#pragma GCC diagnostic pop

    ui->m_repoTreeView->setModel(m_repoProxy);

    m_dependsProxy->setSourceModel(m_dependsModel);
    QTreeView *dependsView = ui->m_dependsTreeView;
    dependsView->setModel(m_dependsProxy);
    dependsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    dependsView->setSelectionBehavior(QAbstractItemView::SelectItems);
    dependsView->header()->setSectionResizeMode(QHeaderView::Interactive);
    dependsView->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dependsView->setContextMenuPolicy(Qt::CustomContextMenu);
    dependsView->setSortingEnabled(true);
    // Enabling sorting sorts at once by whatever the header's indicator shows, so the wanted
    // column and order are set after it.
    dependsView->sortByColumn(0, Qt::AscendingOrder);

    loadSettings();

    // The connections, in this order: the two of the engine's pathChanged run as listed.
    qRegisterMetaType<JobId>("JobId");
    // A queued call stores copies of its arguments by their registered type, so JobId and
    // ErrorType have to be known before an engine signal carrying them crosses threads.
    qRegisterMetaType<RepoShell::ErrorType>("RepoShell::ErrorType");
    connect(m_progressTimer, &QTimer::timeout, this, &RepoWidget::progressTick);
    connect(ui->m_trustedCheckBox, &QCheckBox::stateChanged, this, &RepoWidget::updateSourceLine);
    connect(ui->m_publishArchComboBox->lineEdit(), &QLineEdit::textChanged, this,
            &RepoWidget::updateSourceLine);
    connect(ui->m_ipAddrComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RepoWidget::updateSourceLine);
    connect(ui->m_checkDependsToolButton, &QToolButton::clicked, this,
            &RepoWidget::checkDependsToolButtonClicked);
    // The engine's progress is polled: from here on progressTick asks for the processed count ten
    // times a second.
    connect(m_repoShell, &RepoShell::started, this, [this](const QString &startMsg) {
        m_progressTimer->start(100);
        emit repoShellStarted(startMsg);
    });
    // Being queued, this handler runs from the tab's event loop, and isRunning tells the engine's
    // state at that later moment, not at the time of the signal.
    connect(
        m_repoShell, &RepoShell::finished, this,
        [this](JobId jobId, const QString &finishMsg) {
            // Nested bodies and queued jobs send their own finished: the timer runs on while the engine
            // still has work, and its next tick stops it otherwise.
            if (m_closing) {
                return;
            }
            if (!m_repoShell->isRunning()) {
                m_progressTimer->stop();
            }
            emit repoShellFinished(jobId, finishMsg);
        },
        Qt::QueuedConnection);
    // The emitting thread sleeps until this handler returns, so an answer given through
    // setQuestionAnswer while repoShellQuestion is being handled is there when the job goes on.
    // The signal has to come from another thread than the tab's: a blocking queued call within one
    // thread deadlocks.
    connect(
        m_repoShell, &RepoShell::question, this,
        [this](const QString &dialogTitle, const QString &text) {
            // A tab being closed answers nothing: the job keeps what the question would risk.
            if (!m_closing) {
                emit repoShellQuestion(dialogTitle, text);
            }
        },
        Qt::BlockingQueuedConnection);
    connect(m_repoShell, &RepoShell::needImportRepo, this, &RepoWidget::needImportRepo, Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::critical, this,
            [this](const QString &text, const QString &detailedtext, RepoShell::ErrorType error) {
                emit critical(text, detailedtext, error);
            });
    // This signal brings no error type of its own, so the relay adds CRITICAL.
    connect(m_repoShell, &RepoShell::criticalNimb, this,
            [this](const QString &text, const QString &detailedtext) {
                emit criticalNimb(text, detailedtext, RepoShell::CRITICAL);
            });
    // Runs on the emitting thread before the emit returns. Its context is the engine, not the tab,
    // so the destructor's disconnect of the tab's own connections leaves it in place and the test
    // of m_closing is what silences it.
    connect(
        m_repoShell, &RepoShell::downloadablePackagesReady, m_repoShell,
        [this] {
            if (!m_closing) {
                emit downloadablePackagesReady();
            }
        },
        Qt::DirectConnection);
    connect(m_repoShell, &RepoShell::needCloseRepo, this, &RepoWidget::needCloseRepo);
    // Direct, so the flag is set at the moment of the signal even while the tab's thread is busy.
    // Through the event loop it would come late, and addPackagesWhenReady could miss a description
    // that has already been read.
    connect(
        m_repoShell, &RepoShell::repoInfoAdded, m_repoShell, [this] { m_openInfoRead = true; },
        Qt::DirectConnection);
    // The source line is rebuilt first, so a receiver of portEditingFinished that reads sourceLine
    // gets the one with the new port.
    connect(ui->m_httpPortSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        updateSourceLine();
        emit portEditingFinished();
    });
    connect(m_repoShell, &RepoShell::progressRangeChanged, this, &RepoWidget::progressBarSetMaximum,
            Qt::QueuedConnection);
    // progressStepChanged has two origins: this relay of the engine's own steps and the count that
    // progressTick emits.
    connect(m_repoShell, &RepoShell::progressStepChanged, this, &RepoWidget::progressStepChanged,
            Qt::QueuedConnection);
    connect(m_repoModel, &RepoModel::rowsInserted, this, &RepoWidget::rowsInserted);
    connect(m_repoModel, &RepoModel::dataChanged, this,
            [this](const QModelIndex &topLeft) { changePackage(topLeft); });
    connect(m_repoShell, &RepoShell::pathChanged, this, &RepoWidget::repoPathChanged);
    connect(ui->m_repoTreeView, &RepoTreeView::customContextMenuRequested, this,
            &RepoWidget::customContextMenuRequested);
    connect(ui->m_repoTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { currentItemChanged(current); });
    connect(ui->m_repoTreeView, &RepoTreeView::addPackages, this,
            [this](const QStringList &packagesList) { addPackages(packagesList); });
    connect(ui->m_dependsTreeView, &QTreeView::customContextMenuRequested, this,
            &RepoWidget::packageDependsContextMenuRequested);
    connect(
        ui->m_publishPushButton, &QPushButton::clicked, ui->m_publishPushButton,
        [this] { emit publishRepoTriggered(); }, Qt::DirectConnection);
    connect(
        ui->m_unpublishPushButton, &QPushButton::clicked, ui->m_unpublishPushButton,
        [this] { emit unpublishRepoTriggered(); }, Qt::DirectConnection);
    connect(ui->m_srcCopyPushButton, &QPushButton::clicked, this, &RepoWidget::copySrcLineEdit);
    // Runs after repoPathChanged, so one change of path emits newRepoPath twice: early in the
    // rebuild, and again when the tree, the widgets and the source line are in place.
    connect(m_repoShell, &RepoShell::pathChanged, this,
            [this] { emit newRepoPath(m_repoShell->repoPath().isEmpty()); });
    // The source line and the enabled widgets already match the new type when serverTypeChanged
    // goes out.
    connect(ui->m_srvTypeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                applyServerType();
                emit serverTypeChanged(index);
            });
    connect(ui->m_ipAddrComboBox, &QComboBox::currentTextChanged, this, &RepoWidget::updateSourceLine);

    ui->m_repoTreeView->setAcceptDrops(true);
    // The status line reads the source model, so the search text does not change the rows it works
    // from.
    ui->m_packageStatusLine->setModel(m_repoModel);
}

RepoWidget::~RepoWidget()
{
    // ~RepoShell waits for its job blocking, while a job asking a question waits for this thread: stop the
    // job, let it end in a local loop (questions are no longer relayed, so the job keeps its data), and
    // delete the engine once nothing runs.
    m_closing = true;
    // Nothing of the ending job reaches the main window any more: the relays go, and the ones already
    // posted see m_closing.
    disconnect(m_repoShell, nullptr, this, nullptr);
    // repoInfoAdded tests this handle, so a call of it that is already posted adds no files to the
    // engine during the loop below.
    m_pendingConnection = QMetaObject::Connection();
    if (m_repoShell->isRunning()) {
        m_repoShell->stop();
        // The end of the job is polled because the engine's signals no longer reach the tab. A
        // question posted before the disconnect is still delivered in this loop and returns
        // unanswered, which wakes the job waiting for it; a plain blocking wait here would leave
        // both threads waiting for each other.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (!m_repoShell->isRunning()) {
                loop.quit();
            }
        });
        poll.start(10);
        if (m_repoShell->isRunning()) {
            // Clicks and keys are held back, so no user action starts in a tab that is half taken
            // down.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    m_progressTimer->stop();
    delete m_repoShell;
    // Null from here on: updateSourceLine and applyServerType test this pointer and ui, as widgets
    // may signal until the base class destroys them, and repoPathOrEmpty gives an empty path.
    m_repoShell = nullptr;
    // Frees the structure of widget pointers; the widgets themselves are children of the tab and
    // go with it.
    delete ui;
    ui = nullptr;
    delete m_dependsProxy;
    m_dependsProxy = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Forwarders

void RepoWidget::openRepo(const QString &path)
{
    // An empty path changes nothing: neither the title nor the repository that is open.
    if (path.isEmpty()) {
        return;
    }
    emit newTabTitle(path);
    // Cleared before the engine gets the path, since the job may read the description and set the
    // flag at once. Cleared afterwards, the news of this open could be lost; not cleared at all,
    // an earlier open would pass for this one.
    m_openInfoRead = false;
    m_repoShell->openRepo(path);
}

int RepoWidget::createRepo(const QString &path, const RepoInfo &info)
{
    const int result = m_repoShell->createRepo(path, info);
    // The title is the last part of the path: "/srv/repos/demo" gives "demo". It is emitted
    // whatever the result, which the caller has to check.
    emit newTabTitle(path.split(QLatin1Char('/')).last());
    return result;
}

void RepoWidget::changeRepo(const QString &path, const RepoInfo &info)
{
    m_repoShell->changeRepo(path, info);
}

void RepoWidget::deleteRepo()
{
    m_repoShell->removeRepo();
}

void RepoWidget::addPackages(const QStringList &files, const QString &component, bool sign,
                             const QString &keyId)
{
    m_repoShell->addPackages(files, component, sign, keyId);
}

// The short form, used for files dropped on the tree and for pending files: no component named, no
// signing and no key.
void RepoWidget::addPackages(const QStringList &files)
{
    m_repoShell->addPackages(files, QString(), false, QString());
}

void RepoWidget::removePackages(const QList<PackageInfoPtr> &packages)
{
    m_repoShell->removePackages(packages);
}

void RepoWidget::checkDepends(const QList<PackageInfoPtr> &packages)
{
    m_repoShell->checkDepends(packages);
}

void RepoWidget::checkUpdates()
{
    m_repoShell->checkUpgrades();
}

void RepoWidget::upgradeRepo(const QStringList &names)
{
    m_repoShell->upgradeRepo(names);
}

// The type is held twice: the engine uses its copy for its work, while the tab's copy picks the
// button icon and goes to the dependency model with the next showPackageInfo.
void RepoWidget::setDependsRepoType(int type)
{
    m_dependsRepoType = type;
    m_repoShell->setDependsRepoType(type);
    updateCheckDependsIcon();
}

void RepoWidget::setQuestionAnswer(bool answer)
{
    m_repoShell->setQuestionAnswer(answer);
}

bool RepoWidget::isPublished(int port, int type)
{
    return m_repoShell->isPublished(port, type);
}

// The port is the one now in the spin box, whereas unpublishRepo takes the port from its caller.
bool RepoWidget::publishRepo(int &protocol)
{
    return m_repoShell->publishRepo(ui->m_httpPortSpinBox->value(), protocol);
}

bool RepoWidget::unpublishRepo(int port, int protocol)
{
    return m_repoShell->unpublishRepo(port, protocol);
}

bool RepoWidget::addToLocalSources(const QString &entry)
{
    return m_repoShell->addLocalSource(entry);
}

int RepoWidget::packagesCount() const
{
    return m_repoShell->packagesCount();
}

RepoInfo RepoWidget::repoInfo() const
{
    return m_repoShell->repoInfo();
}

QString RepoWidget::repoPath() const
{
    return m_repoShell->repoPath();
}

// Unlike repoPath this may be called while the tab is being destroyed, when the engine is already
// gone.
QString RepoWidget::repoPathOrEmpty() const
{
    return m_repoShell ? m_repoShell->repoPath() : QString();
}

void RepoWidget::setCheckDependsOnAdd(bool check)
{
    m_addPkgCheckDepends = check;
    m_repoShell->setCheckDependsOnAdd(check);
}

void RepoWidget::setShowPackageVersion(bool show)
{
    m_repoModel->setShowPackageVersion(show);
    // Repaints the visible rows, so they ask the model for their texts again.
    ui->m_repoTreeView->viewport()->update();
}

// Sets the same two values as loadReposSettings, but from the caller and without reading the
// settings. A package already on display keeps its dependency view until showPackageInfo next
// fetches both from the engine.
void RepoWidget::setExternalSources(const QMap<QString, QString> &aliases, const QStringList &enabled)
{
    m_repoShell->setAliases(aliases);
    m_repoShell->setEnabledRepos(enabled);
}

// ---------------------------------------------------------------------------------------------------------
// Views and state

RepoTreeView *RepoWidget::repoTreeView() const
{
    return ui->m_repoTreeView;
}

QTreeView *RepoWidget::dependsTreeView() const
{
    return ui->m_dependsTreeView;
}

bool RepoWidget::toggleStatusLine()
{
    // The hidden flag, not isVisible(): it holds before the tab is shown.
    const bool visible = ui->m_packageStatusLine->isHidden();
    ui->m_packageStatusLine->setVisible(visible);
    return visible;
}

QModelIndex RepoWidget::repoProxyIndex() const
{
    return m_repoProxy->mapFromSource(m_repoModel->index(0, 0));
}

// Leaves the repository row out, so a selection of that row alone counts as no selection;
// selectedItems then takes it to mean the whole repository.
QModelIndexList RepoWidget::selectionWithoutRepoRow() const
{
    QModelIndexList indexes = ui->m_repoTreeView->selectionModel()->selectedIndexes();
    const QModelIndex repoIndex = repoProxyIndex();
    indexes.removeAll(repoIndex);
    return indexes;
}

QList<QModelIndex> RepoWidget::selectedPackageIndexes() const
{
    QList<QModelIndex> packages;
    const QModelIndexList indexes = selectionWithoutRepoRow();
    for (const QModelIndex &index : indexes) {
        // The source model is asked, not the proxy: a folder whose packages are hidden by the
        // search text has no rows in the proxy and would pass for a package there.
        if (m_repoModel->rowCount(m_repoProxy->mapToSource(index)) == 0) {
            packages.append(index);
        }
    }
    return packages;
}

// With nothing selected besides the repository row, this gives the leaf items of the whole
// repository. Otherwise it gives the selected rows without children: a folder selected together
// with two of its packages yields two items, and a folder with children selected alone yields an
// empty list, not its contents.
QList<RepoItem *> RepoWidget::selectedItems() const
{
    const QModelIndexList indexes = selectionWithoutRepoRow();
    if (indexes.isEmpty()) {
        RepoItem *repoItem = m_repoModel->repoItem();
        return repoItem ? repoItem->leafItems() : QList<RepoItem *>();
    }
    QList<RepoItem *> items;
    for (const QModelIndex &index : indexes) {
        RepoItem *item = m_repoModel->itemForIndex(m_repoProxy->mapToSource(index));
        if (item && item->childCount() == 0) {
            items.append(item);
        }
    }
    return items;
}

// Adds files to a repository that may still be opening: at once when now is set, else as soon as
// its description has been read. One list is pending at a time, so a later call replaces the files
// of an earlier one.
void RepoWidget::addPackagesWhenReady(const QStringList &files, bool now)
{
    m_pendingPackages = files;
    if (now) {
        addPackages(m_pendingPackages);
        return;
    }
    // The connection of an earlier call goes first, so that at most one is waiting. The new one is
    // made before m_openInfoRead is tested: in the other order a signal between the test and the
    // connect would be missed, and the files would never be added.
    disconnect(m_pendingConnection);
    m_pendingConnection = connect(m_repoShell, &RepoShell::repoInfoAdded, this, &RepoWidget::repoInfoAdded);
    // The open job reads the description first thing, perhaps before the connection above was made: then
    // no signal comes, and the files go now (the engine starts the add after the open).
    if (m_openInfoRead) {
        repoInfoAdded();
    }
}

void RepoWidget::repoInfoAdded()
{
    // A signal posted before the connection went is still delivered: it adds nothing.
    if (!m_pendingConnection) {
        return;
    }
    // One signal adds the files once; later opens in the same tab must not add them again.
    disconnect(m_pendingConnection);
    m_pendingConnection = QMetaObject::Connection();
    addPackages(m_pendingPackages);
}

// Sends the tab's present state through the signals that normally announce changes, so a listener
// can catch up although nothing has changed.
void RepoWidget::refreshState()
{
    emit currItemChanged(ui->m_repoTreeView->selectionModel()->currentIndex());
    emit newRepoPath(repoPath().isEmpty());
    emit serverTypeChanged(ui->m_srvTypeComboBox->currentIndex());
    emit newTabTitle(repoPath());
    updateSourceLine();
}

// Stops the timer itself once the engine is idle, which covers a finished signal that arrived
// while the engine still had work and so left the timer running.
void RepoWidget::progressTick()
{
    if (!m_repoShell->isRunning()) {
        m_progressTimer->stop();
        return;
    }
    emit progressStepChanged(m_repoShell->processedCount());
}

// Opens the folder that received rows, so that new packages can be seen without a click. The
// parent is an index of m_repoModel and is mapped for the view.
void RepoWidget::rowsInserted(const QModelIndex &parent, int first, int last)
{
    Q_UNUSED(first)
    Q_UNUSED(last)
    ui->m_repoTreeView->expand(m_repoProxy->mapFromSource(parent));
}

// Takes an index of m_repoModel, not of the proxy; an invalid one, as from a model without rows,
// leaves the current row alone. The flags hold no Clear, so rows selected before stay selected.
void RepoWidget::setCurrentItem(const QModelIndex &index)
{
    if (!index.isValid()) {
        return;
    }
    const QModelIndex proxyIndex = m_repoProxy->mapFromSource(index);
    QItemSelectionModel *selection = ui->m_repoTreeView->selectionModel();
    selection->select(proxyIndex, QItemSelectionModel::Select | QItemSelectionModel::Current);
    selection->setCurrentIndex(proxyIndex, QItemSelectionModel::Select | QItemSelectionModel::Current);
}

void RepoWidget::customContextMenuRequested(const QPoint &pos)
{
    emit contextMenuRequested(pos);
}

void RepoWidget::packageDependsContextMenuRequested(const QPoint &pos)
{
    emit dependsContextMenuRequested(pos);
}

// ---------------------------------------------------------------------------------------------------------
// Settings and the address list

QString RepoWidget::probeOutgoingAddress()
{
    // A connected UDP socket has the local address of the route to its target; connecting sends nothing.
    const QString target =
        QSettings().value(QStringLiteral("addressProbeTarget"), QLatin1String(defaultProbeTarget)).toString();
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return QString();
    }
    QHostAddress address;
    // setAddress takes numeric addresses and no host names, so the constructor, which calls this,
    // does not wait for a name lookup.
    if (!address.setAddress(target.left(colon)) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return QString();
    }
    bool ok = false;
    const int port = target.mid(colon + 1).toInt(&ok);
    // The range is tested before the cast to quint16, where 65536 would wrap to 0.
    if (!ok || port < 1 || port > 65535) {
        return QString();
    }
    QUdpSocket socket;
    socket.connectToHost(address, quint16(port));
    // For a numeric address a UDP connect is complete when the call returns, so the state can be
    // read here without waiting for a signal.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return QString();
    }
    const QHostAddress local = socket.localAddress();
    return local.protocol() == QAbstractSocket::IPv4Protocol ? local.toString() : QString();
}

// Fills the list once, at construction, with the machine's IPv4 addresses, and makes the one with
// the outgoing route current where it is listed.
void RepoWidget::fillIpAddresses()
{
    QStringList addresses;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress::LocalHost) {
            addresses.append(address.toString());
        }
    }
    // Without a route the default stays the loopback address, which the list never holds, so the first
    // listed address stays current.
    QString defaultAddress = probeOutgoingAddress();
    if (defaultAddress.isEmpty()) {
        defaultAddress = QStringLiteral("127.0.0.1");
    }
    ui->m_ipAddrComboBox->addItems(addresses);
    ui->m_ipAddrComboBox->setCurrentText(defaultAddress);
}

// Runs in the constructor after the engine exists and before its signals are connected. The engine
// and the button icon get the values here, because the setters that normally keep them in step are
// not used.
void RepoWidget::loadSettings()
{
    // The application settings hold what the main window writes; the tab store keeps the rest.
    QSettings settings;
    m_busyHttpPorts = validPorts(settings.value(QStringLiteral("busyHttpPorts")).toStringList());
    m_signKeyId = settings.value(QStringLiteral("signKeyID"), QString()).toString();
    QScopedPointer<QSettings> tabStore(openTabStore());
    m_addPkgCheckDepends = tabStore->value(QStringLiteral("addPkgCheckDepends"), true).toBool();
    m_dependsRepoType = tabStore->value(QStringLiteral("dependsRepoType"), int(DEPENDS_REPO_ALL)).toInt();

    // The pane at index 1 takes the extra width or height when the splitter grows.
    ui->m_splitter->setStretchFactor(1, 1);
    m_repoShell->setDependsRepoType(m_dependsRepoType);
    m_repoShell->setCheckDependsOnAdd(m_addPkgCheckDepends);
    updateCheckDependsIcon();
    loadReposSettings();
}

void RepoWidget::loadReposSettings()
{
    QSettings settings;
    QMap<QString, QString> aliases;
    settings.beginGroup(QStringLiteral("Aliases"));
    const QStringList aliasKeys = settings.childKeys();
    for (const QString &alias : aliasKeys) {
        // The settings store alias to source and the engine wants source to alias, so key and
        // value change places: key "stable" with value S becomes S to "stable". If two aliases
        // name one source, the one inserted last stays.
        aliases.insert(settings.value(alias).toString(), alias);
    }
    settings.endGroup();

    const QStringList known = m_repoShell->aptRepositories();
    QStringList enabled;
    settings.beginGroup(QStringLiteral("EnabledRepos"));
    const QStringList enabledKeys = settings.childKeys();
    for (const QString &key : enabledKeys) {
        const QString source = settings.value(key).toString();
        // A stored source that apt no longer lists is dropped.
        if (known.contains(source)) {
            enabled.append(source);
        }
    }
    settings.endGroup();
    // No usable entry means the full list, so the engine is not handed an empty choice while apt
    // lists sources.
    if (enabled.isEmpty()) {
        enabled = known;
    }
    m_repoShell->setAliases(aliases);
    m_repoShell->setEnabledRepos(enabled);
}

// Rebuilds the tab for the engine's present path, which is empty when no repository is open.
// Clearing and filling the widgets may already run updateSourceLine with half the values in place;
// the call after the publication settings are loaded settles the line.
void RepoWidget::repoPathChanged()
{
    ui->m_publishArchComboBox->clear();
    const bool isEmpty = m_repoShell->repoPath().isEmpty();
    emit newRepoPath(isEmpty);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // A search text left from the previous repository would hide packages of the new one.
    ui->m_searchLine->lineEdit()->clear();
    ui->m_searchLine->setEnabled(!isEmpty);
#pragma GCC diagnostic pop
    // One architecture is the only choice: shown, but not to be changed.
    const QString architectures = m_repoShell->repoInfo().architectures;
    if (m_repoShell->isSingleArchitecture()) {
        ui->m_publishArchComboBox->addItem(architectures.trimmed());
        ui->m_publishArchComboBox->setEnabled(false);
    } else {
        ui->m_publishArchComboBox->setEnabled(true);
        ui->m_publishArchComboBox->addItems(architectures.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    if (isEmpty) {
        ui->m_stackedWidget->setCurrentIndex(0);
    } else {
        loadPublicationSettings();
    }
    updateSourceLine();

    const RepoInfo info = m_repoModel->index(0, 0).data(RepoModel::RepoInfoRole).value<RepoInfo>();
    // "amd64" is one part and hides the architecture level, "amd64 i386" is two and shows it, and
    // an empty text is none and shows it too. The level is settled before the lines below select
    // and expand, since both work on the proxy's rows.
    if (info.architectures.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == 1) {
        m_repoProxy->hideFirstLevel();
    } else {
        m_repoProxy->showFirstLevel();
    }
    // Making the repository row current runs currentItemChanged, which fills and shows the
    // repository page.
    setCurrentItem(m_repoModel->index(0, 0));
    ui->m_repoTreeView->expandAll();
}

// ---------------------------------------------------------------------------------------------------------
// Publication panel

QString RepoWidget::sourceLine() const
{
    return ui->m_srcLineEdit->text();
}

// Changes the edit field of the combo box, whose textChanged signal rebuilds the source line.
void RepoWidget::setPublishArch(const QString &text)
{
    ui->m_publishArchComboBox->setEditText(text);
}

// The text as displayed, with any prefix or suffix of the spin box; portNumber gives the bare
// number.
QString RepoWidget::portText() const
{
    return ui->m_httpPortSpinBox->text();
}

QString RepoWidget::portString() const
{
    return portText();
}

int RepoWidget::portNumber() const
{
    return ui->m_httpPortSpinBox->value();
}

QString RepoWidget::ipAddress() const
{
    return ui->m_ipAddrComboBox->currentText();
}

bool RepoWidget::isTrusted() const
{
    return ui->m_trustedCheckBox->isChecked();
}

// An index without an entry, such as -1, gives 0, because an invalid QVariant converts to that.
int RepoWidget::serverTypeAt(int index) const
{
    return ui->m_srvTypeComboBox->itemData(index).toInt();
}

int RepoWidget::currentServerType() const
{
    return ui->m_srvTypeComboBox->currentData().toInt();
}

QString RepoWidget::serverTypeName(int type)
{
    switch (type) {
    case HTTP:
        return QStringLiteral("HTTP");
    case FTP:
        return QStringLiteral("FTP");
    case LOCAL:
        return QStringLiteral("LOCAL");
    default:
        return QString();
    }
}

// The reverse of serverTypeName for the three known types. The comparison is case-sensitive, and
// any other text, an empty one included, counts as HTTP.
int RepoWidget::serverTypeFromName(const QString &name)
{
    if (name == QLatin1String("FTP")) {
        return FTP;
    }
    if (name == QLatin1String("LOCAL")) {
        return LOCAL;
    }
    return HTTP;
}

// publishable is true while the repository is not published: the publish button and the parameters
// are then usable, and the unpublish button is hidden. The published repositories are checked
// afterwards and may override this for the port in the spin box.
void RepoWidget::setPublishState(bool publishable)
{
    ui->m_unpublishPushButton->setVisible(!publishable);
    ui->m_unpublishPushButton->setEnabled(!publishable);
    ui->m_publishPushButton->setVisible(publishable);
    ui->m_publishPushButton->setEnabled(publishable);
    ui->m_publicParamsWidget->setEnabled(publishable);

    const QString path = m_repoShell->repoPath();
    const int port = ui->m_httpPortSpinBox->value();
    const QString type = serverTypeName(currentServerType());
    const QList<PublishedRepo> published = m_repoShell->publishedRepos();
    for (const PublishedRepo &record : published) {
        if (record.port != port) {
            continue;
        }
        // Example with port 8000 in the spin box: if this repository is served there under the
        // chosen type, the buttons follow the argument. If another one is, the publish button
        // stays visible but disabled, and the parameters are enabled so that the port can be
        // changed.
        if (record.repoPath == path && record.serverType == type) {
            ui->m_publishPushButton->setVisible(publishable);
            ui->m_unpublishPushButton->setVisible(!publishable);
        } else {
            // Another repository, or this one under the other server type, holds the port: the user
            // picks another port or type.
            ui->m_unpublishPushButton->setVisible(false);
            ui->m_publishPushButton->setVisible(true);
            ui->m_publishPushButton->setEnabled(false);
            ui->m_publicParamsWidget->setEnabled(true);
        }
    }
}

// Gives the usable ports in their first order, each once and in plain decimal form: "08000",
// "8000", "0", "70000" and "x" give the single entry "8000". The plain form matters because the
// text becomes part of a settings group name and is compared with QString::number.
QStringList RepoWidget::validPorts(const QStringList &ports)
{
    QStringList valid;
    for (const QString &text : ports) {
        bool ok = false;
        const int port = text.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            continue;
        }
        const QString canonical = QString::number(port);
        if (!valid.contains(canonical)) {
            valid.append(canonical);
        }
    }
    return valid;
}

// Fills the publication widgets for the open repository. Values stored for its path come first,
// then defaults with a free port, and last what the engine reports as published, which replaces
// type and port.
void RepoWidget::loadPublicationSettings()
{
    QSettings settings;
    const QString path = m_repoShell->repoPath();
    // The main window keeps the busy ports and one group per publication; a port that is no port (1 to
    // 65535) names neither a group nor a proposal.
    m_busyHttpPorts = validPorts(settings.value(QStringLiteral("busyHttpPorts")).toStringList());

    // 0 stands for "no stored publication", which cannot clash with a stored port because
    // validPorts lets nothing below 1 through.
    int port = 0;
    bool trusted = true;
    int type = HTTP;
    QString arch;
    QString ip;
    for (const QString &busy : qAsConst(m_busyHttpPorts)) {
        settings.beginGroup(QStringLiteral("Published") + busy);
        const bool ours = settings.value(QStringLiteral("repoPath")).toString() == path;
        if (ours) {
            port = busy.toInt();
            trusted = settings.value(QStringLiteral("trustedRepo"), true).toBool();
            arch = settings.value(QStringLiteral("arch"), m_repoShell->repoInfo().architectures).toString();
            type = settings.value(QStringLiteral("type"), int(HTTP)).toInt();
            ip = settings.value(QStringLiteral("ip")).toString();
        }
        // Closed before the break, or the next group would be opened inside this one.
        settings.endGroup();
        if (ours) {
            break;
        }
    }
    if (port == 0) {
        // The tab proposes its free port once: the reloads of one change job keep it.
        port = m_port;
        if (port == 0) {
            port = 8000;
            // With 8000 and 8001 busy this stops at 8002. The bound ends the search at 65535 even
            // if that port is busy too.
            while (port < 65535 && m_busyHttpPorts.contains(QString::number(port))) {
                ++port;
            }
        }
        // The proposal is marked busy in this tab's memory only. The next load reads the list from
        // the settings again and gets the same port back through m_port.
        if (!m_busyHttpPorts.contains(QString::number(port))) {
            m_busyHttpPorts.append(QString::number(port));
        }
    }

    // The widgets rebuild the source line on every change; the tab itself says nothing until the load
    // is complete.
    const QSignalBlocker blocker(this);
    m_port = port;
    ui->m_httpPortSpinBox->setValue(port);
    ui->m_trustedCheckBox->setChecked(trusted);
    // findData gives -1 for a type the box does not offer, such as LOCAL, and the box then shows
    // no choice.
    ui->m_srvTypeComboBox->setCurrentIndex(ui->m_srvTypeComboBox->findData(type));
    // What the machine serves wins over what the settings say; m_port keeps the settings' port.
    const QList<PublishedRepo> published = m_repoShell->publishedRepos();
    for (const PublishedRepo &record : published) {
        if (record.repoPath != path || record.port < 1 || record.port > 65535) {
            continue;
        }
        ui->m_srvTypeComboBox->setCurrentIndex(
            ui->m_srvTypeComboBox->findData(serverTypeFromName(record.serverType)));
        ui->m_httpPortSpinBox->setValue(record.port);
    }
    ui->m_publishArchComboBox->setEditText(arch);
    // Without a stored address the one chosen by fillIpAddresses stays.
    if (!ip.isEmpty()) {
        ui->m_ipAddrComboBox->setCurrentText(ip);
    }
}

// Builds the line from the present state of the widgets and keeps no state of its own, so it can
// be run at any time and any number of times.
void RepoWidget::updateSourceLine()
{
    // The widgets may still signal while the tab is being destroyed.
    if (!m_repoShell || !ui) {
        return;
    }
    const bool trusted = ui->m_trustedCheckBox->isChecked();
    const int port = ui->m_httpPortSpinBox->value();
    // With a single architecture the entry is built from an empty architecture text, whatever the
    // disabled combo box shows.
    const QString architectures =
        m_repoShell->isSingleArchitecture() ? QString() : ui->m_publishArchComboBox->currentText();
    const QString host = ui->m_ipAddrComboBox->currentText();
    const QString line =
        m_repoShell->sourcesListEntry(trusted, architectures, port, currentServerType(), host);
    ui->m_srcLineEdit->setText(line);
    // setText leaves the cursor at the end, and a long line would then show its tail instead of
    // its start.
    ui->m_srcLineEdit->setCursorPosition(0);
    // Without an address there is no line: nothing to copy.
    ui->m_srcCopyPushButton->setEnabled(!line.isEmpty());
    emit srcListActionSetVisible(m_repoShell->isInLocalSources(line));
}

void RepoWidget::applyServerType()
{
    if (!m_repoShell || !ui) {
        return;
    }
    updateSourceLine();
    // setPublishState may have disabled the button because the port was held under the other type,
    // so a new choice makes it available again.
    ui->m_publishPushButton->setEnabled(true);
    ui->m_ipAddrComboBox->setEnabled(true);
    ui->m_httpPortSpinBox->setEnabled(true);
}

void RepoWidget::copySrcLineEdit()
{
    const QString line = ui->m_srcLineEdit->text();
    if (line.isEmpty()) {
        return;
    }
    // The clipboard proper, not the mouse selection that X11 keeps apart from it.
    QApplication::clipboard()->setText(line, QClipboard::Clipboard);
    emit statusLabel(tr("Address is copied to clipboard"));
}

// ---------------------------------------------------------------------------------------------------------
// Pages

void RepoWidget::currentItemChanged(const QModelIndex &current)
{
    const QModelIndex source = m_repoProxy->mapToSource(current);
    PackageInfoPtr package;
    if (source.model()) {
        package = source.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>();
    }
    // Goes out for each kind of row, before the early returns below, so listeners hear of folders
    // and of an empty selection too.
    emit currItemChanged(current);
    if (source.isValid() && source == m_repoModel->index(0, 0)) {
        setRepoInfo(source.data(RepoModel::RepoInfoRole).value<RepoInfo>());
        ui->m_stackedWidget->setCurrentIndex(1);
        return;
    }
    // Rows that are not packages carry no package data or no name.
    if (!package || package->name.isEmpty()) {
        ui->m_stackedWidget->setCurrentIndex(0);
        return;
    }
    showPackageInfo(package);
    if (!package->error.isEmpty()) {
        ui->m_stackedWidget->setCurrentIndex(3);
        ui->m_packageErrorLabel->setText(
            tr("<b>Failed to get package information</b><br> %1").arg(package->error.toHtmlEscaped()));
    } else {
        ui->m_stackedWidget->setCurrentIndex(2);
    }
    // Reached for packages alone, so these signals are sent with true and never with false from
    // here; a listener has to use currItemChanged to switch its actions off.
    emit itemChanged(true);
    emit enableRemovePackagesAction(true);
    emit enableCheckDependsAction(true);
    emit enableDependsCheckMenu(true);
}

// Shows the new data when the changed row is the one on display. The tree's current index belongs
// to the proxy and the changed one to m_repoModel, so the former is mapped before the two are
// compared.
void RepoWidget::changePackage(const QModelIndex &index)
{
    const QModelIndex current =
        m_repoProxy->mapToSource(ui->m_repoTreeView->selectionModel()->currentIndex());
    if (!index.isValid() || index != current) {
        return;
    }
    showPackageInfo(current.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>());
}

void RepoWidget::setRepoInfo(const RepoInfo &info)
{
    ui->m_repoCodenameLabel->setText(info.codename);
    ui->m_repoSuiteLabel->setText(info.suite);
    ui->m_repoVersionLabel->setText(info.version);
    ui->m_repoArchLabel->setText(info.architectures);
    ui->m_repoComponentsLabel->setText(info.components);
    ui->m_repoSignLabel->setText(info.signWith ? tr("Signed") : tr("Unsigned"));
}

// Fills the package page and the dependency view. A null package leaves the previous contents in
// place.
void RepoWidget::showPackageInfo(const PackageInfoPtr &package)
{
    if (!package) {
        return;
    }
    ui->m_packageLabel->setText(package->name);
    ui->m_versionLabel->setText(package->version);
    ui->m_maintainerLabel->setText(package->maintainer);
    ui->m_componentLabel->setText(package->component);

    // A known section is shown as its description with the name in brackets; an unknown one is
    // shown by its name.
    const auto section = m_sectionDescriptions.constFind(package->section);
    if (section != m_sectionDescriptions.cend()) {
        ui->m_sectionLabel->setText(QStringLiteral("%1 (%2)").arg(section.value(), package->section));
    } else {
        ui->m_sectionLabel->setText(package->section);
    }

    // The description is the package's own text: each line is escaped before the markup goes in.
    QStringList lines = package->description.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        line = line.toHtmlEscaped();
    }
    // split gives at least one part even for an empty description, so first() is valid here.
    lines.first() = QStringLiteral("<b>%1</b>").arg(lines.first());
    QString description = lines.join(QLatin1String("<br>"));
    // In Debian descriptions a line with a space and a dot stands for an empty line. "Tool", "
    // First", " ." and " Second" join to "<b>Tool</b><br> First<br> .<br> Second", and the
    // replacement turns the dot line into a blank one.
    description.replace(QLatin1String("<br> .<br>"), QLatin1String("<br><br>"));
    ui->m_decriptionLabel->setText(description);

    ui->m_packageSignLabel->setText(package->isSigned ? package->keyInfo : tr("Unsigned"));

    m_dependsModel->setSourceKey(package->architecture);
    m_dependsModel->setSourceAliases(m_repoShell->aliases());
    m_dependsModel->setSources(m_repoShell->enabledRepos());
    m_dependsModel->setDependsRepoType(m_dependsRepoType);
    // The dependencies go in last, when the architecture, aliases, sources and type they are shown
    // with are already set for this package.
    m_dependsModel->setDependencies(package->dependMap);
}

// With dependency checks set to DEPENDS_REPO_NONE the refresh icon gets a cross in its lower right
// corner at half its size, 16 for an icon of 32. The other branch puts the plain icon back.
void RepoWidget::updateCheckDependsIcon()
{
    const QIcon base = QIcon::fromTheme(QStringLiteral("view-refresh"));
    const QIcon overlay = QIcon::fromTheme(QStringLiteral("dialog-close"));
    if (m_dependsRepoType == DEPENDS_REPO_NONE) {
        ui->m_checkDependsToolButton->setIcon(
            NimbIcon::withOverlay(base, Qt::BottomRightCorner, overlay, [](int size) { return size / 2; }));
    } else {
        ui->m_checkDependsToolButton->setIcon(base);
    }
}
