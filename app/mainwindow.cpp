#include "app/mainwindow.h"

#include "dialogs/newrepodialog.h"
#include "dialogs/startselectactiondialog.h"
#include "engine/aptsourcescache.h"
#include "platform/nimbaboutdialog.h"
#include "platform/nimbicon.h"
#include "platform/nimbintegration.h"
#include "view/dependsproxymodel.h"
#include "view/repoitem.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QtConcurrent>

#include <memory>

namespace {

// The edge of the small icon drawn in the corner of an action's icon.
int actionOverlaySize(int edge)
{
    return int(edge / 1.5);
}

QIcon overlaid(const QString &base, const QString &overlay)
{
    return NimbIcon::withOverlay(QIcon::fromTheme(base), Qt::BottomRightCorner, QIcon::fromTheme(overlay),
                                 actionOverlaySize);
}

const int recentActionsBatch = 5;
const int maxRecentRepos = 5;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_repoShell(new RepoShell)
    , m_progressTimer(new QTimer(this))
    , m_lastPackagesDir(QDir::homePath())
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // Every new tab is given the enabled apt sources, which asks apt-cache once per process (the best part
    // of a second with Debian's lists): asked now on a worker thread, so that opening a repository later
    // finds the answer waiting instead of running apt-cache in the GUI thread.
    QtConcurrent::run([] {
        QList<AptSourcesCache::Source> sources;
        QString error;
        AptSourcesCache::sources(false, QDir::tempPath(), &sources, &error);
    });

    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &MainWindow::closeTab);
    connect(ui->m_helpAction, &QAction::triggered, this, [] { nimbHelpShow(QString()); });

    const RepoInfo defaultInfo = m_repoShell->defaultRepoInfo();
    if (defaultInfo.version.contains(QLatin1String("8.40"))) {
        m_signAvailable = false;
    }
    if (defaultInfo.version.contains(QLatin1String("9.3"))) {
        ui->m_sourceListAction->setVisible(false);
    }

    setupDependsCheck();

    // Created before the settings are read: loadSettings checks the scope action and sets its icon.
    loadSettings();
    QSettings settings;
    nimbRestoreGeometry(this, settings, QRect(100, 100, 1000, 500), true);

    setInitialStates();
    createRecentActions();
    updateRecentRepos();

    setupStatusBar();
    setupFilterButton();
    setupLogDock();

    connectOwnShell();
    connectActions();
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);
    connect(ui->m_hideStatusLineAction, &QAction::triggered, this, &MainWindow::toggleStatusLine);

    // The repositories of the previous run, each in a tab; the first one's tab ends up current.
    QList<QPointer<QAction>> reopen;
    for (QAction *action : qAsConst(m_recentActions)) {
        if (!action->text().isEmpty()) {
            reopen.append(action);
        }
    }
    QPointer<QAction> first = reopen.isEmpty() ? nullptr : reopen.first();
    for (const QPointer<QAction> &action : qAsConst(reopen)) {
        if (action) {
            action->trigger();
        }
    }
    if (first) {
        first->trigger();
    }

    setAcceptDrops(true);
}

MainWindow::~MainWindow()
{
    saveSettings();
    // Closed tabs go first: an older engine's dependency results must not overwrite those of a newer one.
    // The tabs go while the window is whole: a tab ending a busy engine runs a local event loop, and
    // nothing it delivers may reach a window half destroyed.
    QList<RepoWidget *> tabs;
    for (const QPointer<RepoWidget> &tab : qAsConst(m_closedTabs)) {
        if (tab) {
            tabs.append(tab);
        }
    }
    m_closedTabs.clear();
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(i))) {
            tabs.append(tab);
        }
    }
    disconnect(ui->tabWidget, nullptr, this, nullptr);
    for (RepoWidget *tab : qAsConst(tabs)) {
        disconnect(tab, nullptr, this, nullptr);
        disconnect(tab->repoShell(), nullptr, this, nullptr);
    }
    qDeleteAll(tabs);
    delete ui;
    ui = nullptr;
    delete m_repoShell;
    m_repoShell = nullptr;
    delete m_progressTimer;
    m_progressTimer = nullptr;
}

// -----------------------------------------------------------------------------------------------------
// Construction

void MainWindow::setInitialStates()
{
    for (QAction *action : {ui->m_removeRepoAction, ui->m_changeRepoAction, ui->m_addPackagesAction,
                            ui->m_addPackageFromExtRepoAction, ui->m_removePackagesAction,
                            ui->m_checkDependsAction, ui->m_signPackagesAction, ui->m_upgradeRepoAction,
                            ui->m_addPkgSettingsAction, ui->m_parametersAction, ui->m_editExternalReposAction,
                            ui->m_publishRepoAction, ui->m_unpublishRepoAction}) {
        action->setEnabled(false);
    }
    // The "Publication" menu stays enabled: "Show published repos" needs no tab.
    ui->m_editMenu->menuAction()->setEnabled(false);
    ui->m_dependsCheckMenu->menuAction()->setEnabled(false);
    ui->m_exportRepoMenu->menuAction()->setEnabled(false);

    ui->m_unpublishRepoAction->setVisible(false);
    ui->m_addSrcListAction->setVisible(false);
    ui->m_removeSrcListAction->setVisible(false);
    ui->m_signPackagesAction->setVisible(m_signAvailable);
    ui->m_exportSelectedPackagesAction->setVisible(false);
    ui->m_exportWithDependsAction->setVisible(false);

    ui->m_changeRepoAction->setIcon(
        overlaid(QStringLiteral("folder"), QStringLiteral("applications-system")));
    ui->m_addSrcListAction->setIcon(overlaid(QStringLiteral("view-list-text"), QStringLiteral("list-add")));
    ui->m_removeSrcListAction->setIcon(
        overlaid(QStringLiteral("view-list-text"), QStringLiteral("list-remove")));
    ui->m_addPkgSettingsAction->setIcon(
        overlaid(QStringLiteral("nimb-admin-alternatives"), QStringLiteral("list-add")));
    ui->m_sourceListAction->setIcon(
        overlaid(QStringLiteral("view-list-text"), QStringLiteral("edit-rename")));
    ui->m_addPackageFromExtRepoAction->setIcon(
        overlaid(QStringLiteral("list-add"), QStringLiteral("download")));
}

void MainWindow::setupStatusBar()
{
    QStatusBar *bar = ui->m_statusBar;
    const int height = bar->height();

    m_progressBar = new QProgressBar(bar);
    m_progressBar->setObjectName(QStringLiteral("m_progressBar"));
    m_progressBar->setMinimum(0);
    m_progressBar->setFormat(QStringLiteral("%v/%m"));
    m_progressBar->setMaximumHeight(height);
    m_progressBar->hide();

    m_stopButton = new QPushButton(QIcon::fromTheme(QStringLiteral("process-stop")), QString(), bar);
    m_stopButton->setObjectName(QStringLiteral("m_stopButton"));
    m_stopButton->setMaximumSize(height, height);
    m_stopButton->hide();

    m_statusLabel = new QLabel(bar);
    m_statusLabel->setObjectName(QStringLiteral("m_statusLabel"));
    // Paths, file names and tool output are data, never markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setMaximumHeight(height);
    m_statusLabel->show();

    bar->addWidget(m_statusLabel, 0);
    bar->addWidget(m_progressBar, 1);
    bar->addWidget(m_stopButton, 0);
}

void MainWindow::setupFilterButton()
{
    m_filterButton = new QToolButton;
    m_filterButton->setObjectName(QStringLiteral("m_filterButton"));
    auto *menu = new QMenu;
    // The button does not own its menu; the window's destruction takes both.
    connect(m_filterButton, &QObject::destroyed, menu, &QObject::deleteLater);
    m_filterButton->setMenu(menu);
    m_filterButton->setPopupMode(QToolButton::InstantPopup);
    m_filterButton->setIcon(QIcon::fromTheme(QStringLiteral("view-filter")));
    m_filterButton->setToolTip(tr("Packet Filter"));
    ui->mainToolBar->addWidget(m_filterButton);

    const struct
    {
        const char *name;
        const char *text;
        int status;
    } filters[] = {
        {"m_showDependsUndefinedAction", QT_TR_NOOP("Show depends undefined"), DEPENDS_UNDEFINED},
        {"m_showDependsErrorAction", QT_TR_NOOP("Show depends error"), DEPENDS_ERROR},
        {"m_showDependsSuccessAction", QT_TR_NOOP("Show depends success"), DEPENDS_SUCCESS},
    };
    for (const auto &filter : filters) {
        auto *action = new QAction(tr(filter.text), this);
        action->setObjectName(QLatin1String(filter.name));
        action->setCheckable(true);
        action->setChecked(true);
        menu->addAction(action);
        ui->m_menuView->addAction(action);
        const int status = filter.status;
        connect(action, &QAction::toggled, this,
                [this, status](bool checked) { setStatusFilter(status, checked); });
        m_filterActions.append(action);
    }
}

void MainWindow::setupLogDock()
{
    m_logDock = new QDockWidget(tr("Extended log"), this);
    m_logDock->setObjectName(QStringLiteral("logDockWidget"));
    m_logDock->hide();
    m_logDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    m_logDock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    m_logDock->setMinimumHeight(100);
    m_logDock->setMaximumHeight(150);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);

    m_logView = new QPlainTextEdit(m_logDock);
    m_logView->setObjectName(QStringLiteral("m_logView"));
    m_logView->setReadOnly(true);
    m_logDock->setWidget(m_logView);

    // No parent, as the action of a dock's own toggle would have; the window deletes it.
    m_showExtendedLogAction = new QAction(tr("Show extended log"));
    connect(this, &QObject::destroyed, m_showExtendedLogAction, &QObject::deleteLater);
    m_showExtendedLogAction->setObjectName(QStringLiteral("m_showExtendedLogAction"));
    m_showExtendedLogAction->setCheckable(true);
    ui->m_menuView->addAction(m_showExtendedLogAction);
    onExtendedLogChanged(false);

    connect(m_logDock, &QDockWidget::visibilityChanged, m_showExtendedLogAction, &QAction::setChecked);
    connect(m_showExtendedLogAction, &QAction::toggled, this, &MainWindow::onExtendedLogChanged);
}

void MainWindow::connectOwnShell()
{
    connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::progressTick);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopJob);

    qRegisterMetaType<JobId>("JobId");
    qRegisterMetaType<RepoShell::ErrorType>("RepoShell::ErrorType");
    qRegisterMetaType<RepoShell::ErrorCode>("RepoShell::ErrorCode");
    qRegisterMetaType<PackageReplacementRules *>("PackageReplacementRules*");
    qRegisterMetaType<PackageInfoPtr>("PackageInfoPtr");

    connect(m_repoShell, &RepoShell::started, this, &MainWindow::repoShellStarted, Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::finished, this, &MainWindow::repoShellFinished, Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::question, this, &MainWindow::repoShellQuestion,
            Qt::BlockingQueuedConnection);
    connect(m_repoShell, &RepoShell::needImportRepo, this, &MainWindow::importRepo, Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::progressRangeChanged, m_progressBar, &QProgressBar::setMaximum,
            Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::progressStepChanged, m_progressBar, &QProgressBar::setValue,
            Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::pathChanged, this, &MainWindow::repoPathChanged);
    connect(m_repoShell, &RepoShell::critical, this,
            [this](const QString &text, const QString &detailedText, RepoShell::ErrorType error) {
                showCritical(text, detailedText, error);
            });
    // Supervised like a tab's engine: its helper and tool errors, its replacement question, its end.
    connect(m_repoShell, &RepoShell::criticalNimb, this,
            [this](const QString &text, const QString &detailedText) {
                showCritical(text, detailedText, RepoShell::CRITICAL);
            });
    connect(m_repoShell, &RepoShell::requestForReplacementHandlingByUser, this,
            &MainWindow::packagesReplacementHandler, Qt::BlockingQueuedConnection);
    connect(m_repoShell, &RepoShell::idle, this, &MainWindow::updateBusyState, Qt::QueuedConnection);
}

void MainWindow::connectActions()
{
    connect(ui->m_newRepoAction, &QAction::triggered, this, &MainWindow::createRepo);
    connect(ui->m_openRepoAction, &QAction::triggered, this, &MainWindow::openRepo);
    connect(ui->m_removeRepoAction, &QAction::triggered, this, &MainWindow::removeRepo);
    connect(ui->m_quitAction, &QAction::triggered, this, &QWidget::close);
    connect(ui->m_addPackagesAction, &QAction::triggered, this, QOverload<>::of(&MainWindow::addPackages));
    connect(ui->m_removePackagesAction, &QAction::triggered, this, &MainWindow::removePackages);
    connect(ui->m_publishRepoAction, &QAction::triggered, this, &MainWindow::publishRepo);
    connect(ui->m_unpublishRepoAction, &QAction::triggered, this, &MainWindow::unpublishRepo);
    connect(ui->m_aboutAction, &QAction::triggered, this, &MainWindow::about);
    connect(ui->m_changeRepoAction, &QAction::triggered, this, &MainWindow::changeRepo);
    connect(ui->m_addSrcListAction, &QAction::triggered, this, &MainWindow::addLocalSource);
    connect(ui->m_removeSrcListAction, &QAction::triggered, this, &MainWindow::removeLocalSource);
    connect(ui->m_addPkgSettingsAction, &QAction::triggered, this, &MainWindow::showAddPkgSettings);
    connect(ui->m_parametersAction, &QAction::triggered, this, &MainWindow::showParametersDialog);
    connect(ui->m_signPackagesAction, &QAction::triggered, this, &MainWindow::signPackages);
    connect(ui->m_checkDependStartAction, &QAction::triggered, ui->m_checkDependsAction, &QAction::trigger);
    connect(ui->m_checkDependsAction, &QAction::triggered, this, &MainWindow::checkDepends);
    connect(ui->m_addToLocalRepoAction, &QAction::triggered, this, &MainWindow::addPackageToLocalRepo);
    for (QAction *action : {ui->m_exportAllPackagesAction, ui->m_exportFullRepoAction,
                            ui->m_exportSelectedPackagesAction, ui->m_exportWithDependsAction}) {
        connect(action, &QAction::triggered, this, &MainWindow::exportRepo);
    }
    connect(ui->m_importRepoAction, &QAction::triggered, this, &MainWindow::importRepo);
    connect(ui->m_importPackagesAction, &QAction::triggered, this, &MainWindow::importRepo);
    connect(ui->m_sourceListAction, &QAction::triggered, this, &MainWindow::editSourcesLists);
    connect(ui->m_addPackageFromExtRepoAction, &QAction::triggered, this,
            &MainWindow::addPackageFromInternet);
    connect(ui->m_editExternalReposAction, &QAction::triggered, this, &MainWindow::editExternalRepos);
    connect(ui->m_showPublishedReposAction, &QAction::triggered, this, &MainWindow::showPublishedRepos);
    connect(ui->m_upgradeRepoAction, &QAction::triggered, this, &MainWindow::upgradeRepo);
}

void MainWindow::setupDependsCheck()
{
    m_dependsActions = {{DEPENDS_REPO_ALL, ui->m_checkDependsAllAction},
                        {DEPENDS_REPO_PUBLIC, ui->m_checkDependsPublicAction},
                        {DEPENDS_REPO_LOCAL, ui->m_checkDependsLocalAction},
                        {DEPENDS_REPO_NONE, ui->m_checkDependsNoAction}};
    m_dependsToolTips = {{DEPENDS_REPO_ALL, tr("Check depends in all repos")},
                         {DEPENDS_REPO_PUBLIC, tr("Check depends in public repos")},
                         {DEPENDS_REPO_LOCAL, tr("Check depends in local repo")},
                         {DEPENDS_REPO_NONE, tr("Dependces checking disabled")}};

    m_dependsGroup = new QActionGroup(this);
    m_dependsGroup->setExclusive(true);
    auto *menu = new QMenu(this);
    for (auto it = m_dependsActions.cbegin(); it != m_dependsActions.cend(); ++it) {
        m_dependsGroup->addAction(it.value());
        menu->addAction(it.value());
        connect(it.value(), &QAction::triggered, this, &MainWindow::dependSourceChanged);
    }
    ui->m_checkDependsAction->setMenu(menu);
    ui->mainToolBar->insertAction(ui->m_unpublishRepoAction, ui->m_checkDependsAction);
}

void MainWindow::updateDependsToolTip()
{
    const QString tip = m_dependsToolTips.value(m_dependsRepoType);
    ui->m_checkDependsAction->setToolTip(tip);
    ui->m_checkDependStartAction->setToolTip(tip);
}

void MainWindow::updateDependsCheckIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("view-refresh"));
    if (m_dependsRepoType == DEPENDS_REPO_NONE) {
        icon =
            NimbIcon::withOverlay(icon, Qt::BottomRightCorner,
                                  QIcon::fromTheme(QStringLiteral("dialog-close")), RepoModel::overlaySize);
    }
    ui->m_checkDependsAction->setIcon(icon);
    ui->m_dependsCheckMenu->setIcon(icon);
}

// -----------------------------------------------------------------------------------------------------
// Settings and the recent list

void MainWindow::loadSettings()
{
    QSettings settings;
    m_openedRepos = settings.value(QStringLiteral("recentOpennedRepos")).toStringList();
    m_busyHttpPorts = settings.value(QStringLiteral("busyHttpPorts")).toStringList();
    m_currentComponent = settings.value(QStringLiteral("currentComponent")).toString();
    m_signPackage = settings.value(QStringLiteral("signPackage"), false).toBool();
    m_signKeyId = settings.value(QStringLiteral("signKeyID")).toString();
    m_showAddPkgSettings = settings.value(QStringLiteral("showAddPkgSettings"), true).toBool();
    m_showPkgVersion = settings.value(QStringLiteral("showPkgVersion"), true).toBool();
    m_addPkgCheckDepends = settings.value(QStringLiteral("addPkgCheckDepends"), true).toBool();
    m_dependsRepoType = settings.value(QStringLiteral("dependsRepoType"), int(DEPENDS_REPO_ALL)).toInt();
    if (QAction *action = m_dependsActions.value(m_dependsRepoType)) {
        action->setChecked(true);
    }
    updateDependsCheckIcon();
    updateDependsToolTip();
}

void MainWindow::saveSettings()
{
    savePublishSettings(QString());
    saveRepoSettings();
    QSettings settings;
    settings.setValue(QStringLiteral("currentComponent"), m_currentComponent);
    settings.setValue(QStringLiteral("signPackage"), m_signPackage);
    settings.setValue(QStringLiteral("signKeyID"), m_signKeyId);
    settings.setValue(QStringLiteral("showAddPkgSettings"), m_showAddPkgSettings);
    settings.setValue(QStringLiteral("showPkgVersion"), m_showPkgVersion);
    settings.setValue(QStringLiteral("addPkgCheckDepends"), m_addPkgCheckDepends);
    settings.setValue(QStringLiteral("dependsRepoType"), m_dependsRepoType);
    settings.setValue(QStringLiteral("recentOpennedRepos"), m_openedRepos);
    nimbSaveGeometry(this, settings, true);
}

void MainWindow::loadRepoSettings()
{
    loadRepoSettings(currentTab());
}

void MainWindow::loadRepoSettings(RepoWidget *tab)
{
    QSettings settings;
    QMap<QString, QString> aliases;
    settings.beginGroup(QStringLiteral("Aliases"));
    const QStringList aliasKeys = settings.allKeys();
    for (const QString &alias : aliasKeys) {
        aliases.insert(settings.value(alias).toString(), alias);
    }
    settings.endGroup();

    QStringList enabled = m_repoShell->aptRepositories();
    settings.beginGroup(QStringLiteral("DisabledRepos"));
    const QStringList disabledKeys = settings.allKeys();
    for (const QString &key : disabledKeys) {
        enabled.removeAll(settings.value(key).toString());
    }
    settings.endGroup();

    if (tab) {
        tab->setExternalSources(aliases, enabled);
    }
}

void MainWindow::saveRepoSettings()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    QSettings settings;
    // Written from the map as a whole: the key of a renamed or cleared alias must not survive, else it
    // could win over the new one at the next start.
    const QMap<QString, QString> aliases = tab->repoShell()->aliases();
    settings.remove(QStringLiteral("Aliases"));
    settings.beginGroup(QStringLiteral("Aliases"));
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
        if (!it.value().isEmpty()) {
            settings.setValue(it.value(), it.key());
        }
    }
    settings.endGroup();

    settings.remove(QStringLiteral("DisabledRepos"));
    const QStringList all = m_repoShell->aptRepositories();
    const QStringList enabled = tab->repoShell()->enabledRepos();
    settings.beginGroup(QStringLiteral("DisabledRepos"));
    for (int i = 0; i < all.size(); ++i) {
        if (!enabled.contains(all.at(i))) {
            settings.setValue(QStringLiteral("repo%1").arg(i), all.at(i));
        }
    }
    settings.endGroup();
}

bool MainWindow::isPublishedOnTabPort(RepoWidget *tab, const QString &repoPath) const
{
    if (repoPath.isEmpty()) {
        return false;
    }
    const QString canonical = QFileInfo(repoPath).canonicalFilePath();
    const int port = tab->portNumber();
    const int type = tab->currentServerType();
    const QList<PublishedRepo> published = tab->repoShell()->publishedRepos();
    for (const PublishedRepo &repo : published) {
        const QString repoCanonical = QFileInfo(repo.repoPath).canonicalFilePath();
        if (repo.port == port && RepoWidget::serverTypeFromName(repo.serverType) == type &&
            !repoCanonical.isEmpty() && repoCanonical == canonical) {
            return true;
        }
    }
    return false;
}

void MainWindow::savePublishSettings(const QString &repoPath)
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const QString path = repoPath.isEmpty() ? tab->repoShell()->repoPath() : repoPath;
    QSettings settings;
    settings.setValue(QStringLiteral("busyHttpPorts"), m_busyHttpPorts);
    // A group names the repository published on its port: an unpublished tab must not take over the
    // group of another repository that is published there.
    if (!isPublishedOnTabPort(tab, path)) {
        return;
    }
    settings.beginGroup(QStringLiteral("Published") + tab->portText());
    settings.setValue(QStringLiteral("trustedRepo"), tab->isTrusted());
    settings.setValue(QStringLiteral("type"), tab->currentServerType());
    settings.setValue(QStringLiteral("repoPath"), path);
    settings.setValue(QStringLiteral("ip"), tab->ipAddress());
    settings.endGroup();
}

void MainWindow::removePublishSettings(const QString &port)
{
    m_busyHttpPorts.removeOne(port);
    QSettings settings;
    settings.setValue(QStringLiteral("busyHttpPorts"), m_busyHttpPorts);
    settings.remove(QStringLiteral("Published") + port);
}

void MainWindow::loadPublishSettings()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const QString path = tab->repoShell()->repoPath();
    QSettings settings;
    int port = -1;
    QString architectures;
    for (const QString &busy : qAsConst(m_busyHttpPorts)) {
        settings.beginGroup(QStringLiteral("Published") + busy);
        if (settings.value(QStringLiteral("repoPath")).toString() == path) {
            port = busy.toInt();
            architectures =
                settings.value(QStringLiteral("arch"), tab->repoShell()->repoInfo().architectures).toString();
            settings.endGroup();
            break;
        }
        settings.endGroup();
    }
    if (port < 0) {
        port = 8000;
        while (m_busyHttpPorts.contains(QString::number(port))) {
            ++port;
        }
    }
    const QSignalBlocker blocker(this);
    m_port = port;
    tab->setPublishArch(architectures);
}

void MainWindow::applyPreferences(RepoWidget *tab)
{
    if (QAction *action = m_dependsActions.value(m_dependsRepoType)) {
        action->setChecked(true);
    }
    if (tab) {
        tab->setDependsRepoType(m_dependsRepoType);
        tab->setCheckDependsOnAdd(m_addPkgCheckDepends);
        tab->setShowPackageVersion(m_showPkgVersion);
        tab->setSignKeyId(m_signKeyId);
    }
    updateDependsCheckIcon();
    updateDependsToolTip();
    loadRepoSettings(tab);
}

bool MainWindow::isNotRepository(const QString &path)
{
    return !QFileInfo::exists(QStringLiteral("%1/conf/distributions").arg(path));
}

void MainWindow::createRecentActions()
{
    for (int i = 0; i < recentActionsBatch; ++i) {
        auto *action = new QAction(this);
        ui->m_recentReposMenu->addAction(action);
        connect(action, &QAction::triggered, this, &MainWindow::openRepo);
        action->setVisible(false);
        m_recentActions.append(action);
    }
}

void MainWindow::updateRecentRepos()
{
    for (int i = m_openedRepos.size() - 1; i >= 0; --i) {
        if (isNotRepository(m_openedRepos.at(i))) {
            m_openedRepos.removeAt(i);
        }
    }
    while (m_openedRepos.size() > maxRecentRepos) {
        m_openedRepos.removeFirst();
    }
    QSettings().setValue(QStringLiteral("recentRepoList"), m_openedRepos);
    ui->m_recentReposMenu->setEnabled(!m_openedRepos.isEmpty());
    ui->m_recentReposMenu->menuAction()->setEnabled(!m_openedRepos.isEmpty());

    for (int i = m_recentActions.size() - 1; i >= 0; --i) {
        QAction *action = m_recentActions.at(i);
        if (!m_openedRepos.contains(action->text())) {
            ui->m_recentReposMenu->removeAction(action);
            m_recentActions.removeAt(i);
            action->setObjectName(QString());
            // It may be the action whose trigger is being handled.
            action->deleteLater();
        }
    }
    if (m_openedRepos.size() > m_recentActions.size()) {
        createRecentActions();
    }
    for (int i = 0; i < m_recentActions.size(); ++i) {
        QAction *action = m_recentActions.at(i);
        action->setObjectName(QStringLiteral("m_recentAction%1").arg(i));
        if (i < m_openedRepos.size()) {
            action->setText(m_openedRepos.at(i));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

// -----------------------------------------------------------------------------------------------------
// Package files from outside

QStringList MainWindow::droppedPackageFiles(const QMimeData *data)
{
    return RepoTreeView::localDebFiles(data);
}

void MainWindow::onMessageReceived(const QString &message)
{
    if (message == QLatin1String("raise")) {
        return;
    }
    addPackageFiles(message.split(QLatin1Char('&'), Qt::KeepEmptyParts, Qt::CaseSensitive), true);
}

void MainWindow::addPackageFiles(const QStringList &files, bool toCurrent)
{
    const int count = ui->tabWidget->count();
    if (count == 0) {
        if (m_startDialog) {
            m_pendingPackages.append(files);
            return;
        }
        m_pendingPackages = files;
        auto *dialog = new StartSelectActionDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        connect(dialog, &StartSelectActionDialog::createRepo, this, &MainWindow::createRepo);
        connect(dialog, &StartSelectActionDialog::openRepo, this, &MainWindow::openRepo);
        connect(dialog, &StartSelectActionDialog::dropPackages, this, [this] { m_pendingPackages.clear(); });
        m_startDialog = dialog;
        dialog->exec();
        return;
    }
    if (count == 1 || toCurrent) {
        if (RepoWidget *tab = currentTab()) {
            tab->addPackages(files);
        }
        return;
    }
    QStringList titles;
    for (int i = 0; i < count; ++i) {
        titles.append(ui->tabWidget->tabText(i));
    }
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(this, tr("Choose repository"),
                              tr("Select the repository to add the package(s) to:"), titles, 0, false, &ok);
    if (!ok || chosen.isEmpty()) {
        return;
    }
    const int index = titles.indexOf(chosen);
    if (index < 0) {
        return;
    }
    ui->tabWidget->setCurrentIndex(index);
    if (auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index))) {
        tab->addPackages(files);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedPackageFiles(event->mimeData());
    if (files.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    addPackageFiles(files, true);
}

// -----------------------------------------------------------------------------------------------------
// Tabs

RepoWidget *MainWindow::currentTab() const
{
    return qobject_cast<RepoWidget *>(ui->tabWidget->currentWidget());
}

bool MainWindow::fromOtherTab() const
{
    auto *tab = qobject_cast<RepoWidget *>(sender());
    return tab && tab != currentTab();
}

void MainWindow::connectRepoWidget(RepoWidget *tab)
{
    connect(tab, &RepoWidget::publishRepoTriggered, this, &MainWindow::publishRepo);
    connect(tab, &RepoWidget::unpublishRepoTriggered, this, &MainWindow::unpublishRepo);
    connect(tab, &RepoWidget::progressBarSetMaximum, m_progressBar, &QProgressBar::setMaximum,
            Qt::QueuedConnection);
    connect(tab, &RepoWidget::progressStepChanged, m_progressBar, &QProgressBar::setValue,
            Qt::QueuedConnection);
    connect(tab, &RepoWidget::repoShellStarted, this, &MainWindow::repoShellStarted, Qt::QueuedConnection);
    connect(tab, &RepoWidget::repoShellFinished, this, &MainWindow::repoShellFinished, Qt::QueuedConnection);
    connect(tab, &RepoWidget::repoShellQuestion, this, &MainWindow::repoShellQuestion);
    connect(tab, &RepoWidget::newRepoPath, this, &MainWindow::repoPathChanged);
    connect(tab, &RepoWidget::checkDependsToolButtonClicked, this, &MainWindow::checkDepends);
    connect(tab, &RepoWidget::critical, this, &MainWindow::showCritical);
    connect(tab, &RepoWidget::criticalNimb, this, &MainWindow::showCritical);
    connect(tab, &RepoWidget::contextMenuRequested, this, &MainWindow::customContextMenuRequested);
    connect(tab, &RepoWidget::dependsContextMenuRequested, this,
            &MainWindow::packageDependsContextMenuRequested);
    connect(tab, &RepoWidget::newTabTitle, this, [this, tab](const QString &repoPath) {
        if (tab == currentTab()) {
            setWindowTitle(nimbAppDescription() + QStringLiteral(": ") + repoPath);
        }
    });
    connect(tab, &RepoWidget::serverTypeChanged, this, &MainWindow::serverTypeChanged);
    connect(tab, &RepoWidget::currItemChanged, this, &MainWindow::currentItemChanged);
    connect(tab, &RepoWidget::enableRemovePackagesAction, this, [this, tab](bool isEnabled) {
        if (tab == currentTab()) {
            ui->m_removePackagesAction->setEnabled(isEnabled);
        }
    });
    connect(tab, &RepoWidget::needImportRepo, this, &MainWindow::importRepo);
    connect(tab, &RepoWidget::portEditingFinished, this, &MainWindow::currentPortChange);
    connect(tab, &RepoWidget::statusLabel, this, &MainWindow::appendLog);
    connect(tab, &RepoWidget::needCloseRepo, this, [this, tab] {
        const int index = ui->tabWidget->indexOf(tab);
        if (index >= 0) {
            closeTab(index);
        }
    });
    connect(tab, &RepoWidget::srcListActionSetVisible, this, [this, tab](bool visible) {
        if (tab == currentTab()) {
            ui->m_removeSrcListAction->setVisible(visible);
            ui->m_addSrcListAction->setVisible(!visible);
        }
    });
    connect(tab->repoShell(), &RepoShell::requestForReplacementHandlingByUser, this,
            &MainWindow::packagesReplacementHandler, Qt::BlockingQueuedConnection);
    // A body may return after its finished was handled: the end of the busy state waits for this.
    connect(tab->repoShell(), &RepoShell::idle, this, &MainWindow::updateBusyState, Qt::QueuedConnection);
}

void MainWindow::closeTab(int index)
{
    auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index));
    if (tab) {
        m_openedRepos.removeAll(tab->repoPath());
        updateRecentRepos();
    }
    ui->tabWidget->removeTab(index);
    if (tab) {
        // Deleted once its engine has nothing left to do: its dependency results are saved then, before a
        // repository made anew at its path could save its own.
        tab->setParent(nullptr);
        tab->hide();
        m_closedTabs.append(tab);
        const auto remove = [this, tab] {
            m_closedTabs.removeAll(tab);
            tab->deleteLater();
        };
        if (tab->repoShell()->isRunning()) {
            connect(tab->repoShell(), &RepoShell::idle, this, remove, Qt::QueuedConnection);
        } else {
            remove();
        }
    }
    if (ui->tabWidget->count() == 0) {
        setNoTabState();
    }
}

void MainWindow::setNoTabState()
{
    setRepoActionsEnabled(false);
    ui->m_removePackagesAction->setEnabled(false);
    ui->m_checkDependsAction->setEnabled(false);
    ui->m_exportSelectedPackagesAction->setVisible(false);
    ui->m_exportWithDependsAction->setVisible(false);
    ui->m_addSrcListAction->setVisible(false);
    ui->m_removeSrcListAction->setVisible(false);
    ui->m_unpublishRepoAction->setVisible(false);
    setWindowTitle(nimbAppDescription());
}

void MainWindow::setRepoActionsEnabled(bool enabled)
{
    for (QAction *action :
         {ui->m_upgradeRepoAction, ui->m_changeRepoAction, ui->m_removeRepoAction, ui->m_publishRepoAction,
          ui->m_unpublishRepoAction, ui->m_addPackagesAction, ui->m_addPackageFromExtRepoAction,
          ui->m_checkDependsAction, ui->m_signPackagesAction, ui->m_editExternalReposAction,
          ui->m_addSrcListAction, ui->m_parametersAction, ui->m_addPkgSettingsAction}) {
        action->setEnabled(enabled);
    }
    // The "Publication" menu itself stays enabled (its "Show published repos" needs no tab); its actions
    // follow one by one.
    ui->m_editMenu->menuAction()->setEnabled(enabled);
    ui->m_dependsCheckMenu->menuAction()->setEnabled(enabled);
    ui->m_exportRepoMenu->menuAction()->setEnabled(enabled);
}

void MainWindow::tabChanged(int index)
{
    auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index));
    if (!tab) {
        return;
    }
    DependsProxyModel *proxy = tab->dependsProxyModel();
    const int statuses[] = {DEPENDS_UNDEFINED, DEPENDS_ERROR, DEPENDS_SUCCESS};
    for (int i = 0; i < m_filterActions.size(); ++i) {
        proxy->setStatusVisible(statuses[i], m_filterActions.at(i)->isChecked());
    }
    proxy->invalidate();
    tab->refreshState();
}

void MainWindow::setStatusFilter(int status, bool visible)
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    tab->dependsProxyModel()->setStatusVisible(status, visible);
    tab->dependsProxyModel()->invalidate();
}

void MainWindow::toggleStatusLine()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const bool visible = tab->toggleStatusLine();
    ui->m_hideStatusLineAction->setText(visible ? tr("Hide status line") : tr("Show status line"));
}

void MainWindow::currentItemChanged(const QModelIndex &current)
{
    RepoWidget *tab = currentTab();
    // An index of another tab's model means nothing here.
    if (!tab || fromOtherTab() || (current.isValid() && current.model() != tab->repoProxyModel())) {
        return;
    }
    const QModelIndex source = tab->repoProxyModel()->mapToSource(current);
    RepoModel *model = tab->repoModel();
    const PackageInfoPtr package = source.data(256).value<PackageInfoPtr>();
    if (source.isValid() && source == model->index(0, 0)) {
        ui->m_removePackagesAction->setEnabled(false);
        ui->m_checkDependsAction->setEnabled(true);
        ui->m_dependsCheckMenu->menuAction()->setEnabled(true);
        ui->m_signPackagesAction->setEnabled(tab->repoShell()->isSingleArchitecture());
    } else if (package && !package->name.isEmpty()) {
        ui->m_removePackagesAction->setEnabled(true);
        ui->m_checkDependsAction->setEnabled(true);
        ui->m_dependsCheckMenu->menuAction()->setEnabled(true);
        ui->m_signPackagesAction->setEnabled(true);
        ui->m_exportSelectedPackagesAction->setVisible(true);
        ui->m_exportWithDependsAction->setVisible(true);
    } else {
        ui->m_removePackagesAction->setEnabled(false);
        ui->m_checkDependsAction->setEnabled(false);
        ui->m_dependsCheckMenu->menuAction()->setEnabled(false);
        ui->m_signPackagesAction->setEnabled(model->isPackageFolder(source));
    }
}

// -----------------------------------------------------------------------------------------------------
// Repository commands

void MainWindow::createRepo()
{
    const RepoInfo defaultInfo = m_repoShell->defaultRepoInfo();
    NewRepoDialog dialog(false);
    dialog.setRepoInfo(defaultInfo);
    dialog.setRepoPath(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) {
        m_pendingPackages.clear();
        return;
    }
    const QString path = dialog.repoFullPath();
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->tabText(i) == path) {
            closeTab(i);
            break;
        }
    }
    auto *tab = new RepoWidget;
    connectRepoWidget(tab);
    ui->tabWidget->addTab(tab, defaultInfo.name);
    ui->tabWidget->setCurrentWidget(tab);
    if (dialog.replaceConfirmed()) {
        tab->repoShell()->confirmDirectoryRemoval(path);
    }
    const int result = tab->createRepo(path, dialog.repoInfo());
    ui->tabWidget->setTabText(ui->tabWidget->indexOf(tab), path);
    if (result != 0) {
        appendLog(tr("Repository is not created."));
        return;
    }
    appendLog(tr("Repository is created."));
    setWindowTitle(nimbAppDescription() + QStringLiteral(": ") + path);
    applyPreferences(tab);
    if (!m_pendingPackages.isEmpty()) {
        tab->addPackagesWhenReady(m_pendingPackages, true);
        m_pendingPackages.clear();
    }
    m_openedRepos.append(path);
    updateRecentRepos();
}

void MainWindow::openRepo()
{
    // The store is read for the new tab only: another tab's unsaved alias and source edits stay.
    QString path;
    auto *action = qobject_cast<QAction *>(sender());
    if (action && action != ui->m_openRepoAction && !action->text().isEmpty()) {
        path = action->text().remove(QLatin1Char('&'));
    } else {
        path = QFileDialog::getExistingDirectory(nullptr, tr("Select repository directory"), QDir::homePath(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    }
    if (path.isEmpty()) {
        return;
    }
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->tabText(i) == path) {
            ui->tabWidget->setCurrentIndex(i);
            return;
        }
    }
    auto *tab = new RepoWidget;
    connectRepoWidget(tab);
    if (!m_pendingPackages.isEmpty()) {
        tab->addPackagesWhenReady(m_pendingPackages, false);
        m_pendingPackages.clear();
    }
    ui->tabWidget->addTab(tab, path);
    ui->tabWidget->setCurrentWidget(tab);
    m_currentRepoPath = path;
    setWindowTitle(nimbAppDescription() + QStringLiteral(": ") + path);
    // Before the open job starts: it reads the scope and the sources when it begins.
    applyPreferences(tab);
    tab->openRepo(path);
    if (!m_openedRepos.contains(path)) {
        m_openedRepos.append(path);
    }
    updateRecentRepos();
}

void MainWindow::repoPathChanged()
{
    RepoWidget *tab = currentTab();
    if (!tab || fromOtherTab()) {
        return;
    }
    const bool has = !tab->repoPathOrEmpty().isEmpty();
    setRepoActionsEnabled(has);
    ui->m_dependsCheckMenu->menuAction()->setEnabled(has);
    ui->m_exportRepoMenu->menuAction()->setEnabled(has);
    if (has) {
        loadPublishSettings();
    }
}

void MainWindow::changeRepo()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const QString oldPath = tab->repoPath();
    const RepoInfo info = tab->repoInfo();
    const QString parentDirectory = QFileInfo(QDir::cleanPath(oldPath)).absolutePath();

    NewRepoDialog dialog(true);
    dialog.setWindowTitle(tr("Repository change"));
    dialog.setRepoInfo(info);
    dialog.setRepoPath(parentDirectory);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    updateRecentRepos();
    const QString newPath = dialog.repoFullPath();
    if (dialog.replaceConfirmed()) {
        tab->repoShell()->confirmDirectoryRemoval(newPath);
    }
    followChangedPath(tab, oldPath);
    tab->changeRepo(newPath, dialog.repoInfo());
}

void MainWindow::followChangedPath(RepoWidget *tab, const QString &oldPath)
{
    // One-shot: the first time the engine has nothing left to do, the change (and its reopening) is over.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        tab->repoShell(), &RepoShell::idle, tab,
        [this, tab, oldPath, connection] {
            disconnect(*connection);
            const QString path = tab->repoShell()->repoPath();
            const int index = ui->tabWidget->indexOf(tab);
            if (path.isEmpty() || index < 0) {
                // Not reopened: the tab closes (or has closed) through its engine.
                return;
            }
            ui->tabWidget->setTabText(index, path);
            if (tab == currentTab()) {
                setWindowTitle(nimbAppDescription() + QStringLiteral(": ") + path);
            }
            if (path != oldPath) {
                const int recent = m_openedRepos.indexOf(oldPath);
                if (recent >= 0) {
                    m_openedRepos[recent] = path;
                } else if (!m_openedRepos.contains(path)) {
                    m_openedRepos.append(path);
                }
                m_openedRepos.removeDuplicates();
            }
            updateRecentRepos();
        },
        Qt::QueuedConnection);
}

void MainWindow::importRepo()
{
    QObject *origin = sender();
    const bool fromArchive = origin == ui->m_importPackagesAction;
    const bool fromAction = fromArchive || origin == ui->m_importRepoAction;
    // The directory whose opening asked for the import, read before any dialog: its tab closes meanwhile.
    QString askedPath = m_currentRepoPath;
    if (auto *asking = qobject_cast<RepoWidget *>(origin)) {
        const int index = ui->tabWidget->indexOf(asking);
        askedPath = index >= 0 ? ui->tabWidget->tabText(index) : asking->repoPath();
    }

    QString source;
    if (fromArchive) {
        source = QFileDialog::getOpenFileName(nullptr, tr("Select archive with packages"), QDir::homePath(),
                                              tr("Archives (*.tgz *.tar.gzip)"));
    } else {
        source = QFileDialog::getExistingDirectory(nullptr, tr("Select directory"), QDir::homePath(),
                                                   QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    }
    if (source.isEmpty()) {
        return;
    }
    const RepoInfo info = m_repoShell->importRepoInfo(source);

    if (fromAction) {
        RepoShell *target = currentTab() ? currentTab()->repoShell() : m_repoShell;
        m_currentRepoPath = target->repoPath();
        if (!m_currentRepoPath.isEmpty()) {
            target->importRepo(source, false);
            return;
        }
    }

    NewRepoDialog dialog(false);
    dialog.setWindowTitle(tr("Repository import"));
    dialog.setRepoInfo(info);
    dialog.setRepoPath(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString path = dialog.repoFullPath();
    // The repository made at the path replaces whatever was there: a tab showing it would show a
    // repository that is gone.
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->tabText(i) == path) {
            closeTab(i);
            break;
        }
    }
    if (dialog.replaceConfirmed()) {
        m_repoShell->confirmDirectoryRemoval(path);
    }
    if (m_repoShell->createRepo(path, dialog.repoInfo()) != 0) {
        appendLog(tr("Repository for import is not created"));
        return;
    }
    auto *tab = new RepoWidget;
    connectRepoWidget(tab);
    ui->tabWidget->addTab(tab, path);
    applyPreferences(tab);
    tab->openRepo(path);
    ui->tabWidget->setCurrentWidget(tab);
    // Queued behind the open job.
    if (fromAction) {
        tab->repoShell()->importRepo(source, true);
        m_currentRepoPath = path;
    } else {
        tab->repoShell()->importRepo(askedPath, true);
    }
}

void MainWindow::removeRepo()
{
    QPointer<RepoWidget> tab = currentTab();
    if (!tab) {
        return;
    }
    const QString path = tab->repoPath();
    QMessageBox box(QMessageBox::Question, tr("Remove confirmation"),
                    tr("Do you want to delete a repository %1?").arg(path),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes || !tab) {
        return;
    }
    updateRecentRepos();

    // Only what this repository publishes is unpublished, each on its own port and server type.
    RepoShell *shell = tab->repoShell();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    bool unpublished = true;
    const QList<PublishedRepo> published = shell->publishedRepos();
    for (const PublishedRepo &repo : published) {
        if (canonical.isEmpty() || QFileInfo(repo.repoPath).canonicalFilePath() != canonical) {
            continue;
        }
        if (!shell->unpublishRepo(repo.port, RepoWidget::serverTypeFromName(repo.serverType)) || !tab) {
            unpublished = false;
            break;
        }
    }
    if (!unpublished) {
        QMessageBox error(QMessageBox::Critical, tr("Error"), tr("Repository is not deleted"),
                          QMessageBox::Ok, this);
        error.setTextFormat(Qt::PlainText);
        error.exec();
        appendLog(tr("Repository is not deleted."));
        return;
    }

    // The publication groups that name this repository, found before it is gone.
    QStringList ports;
    {
        QSettings settings;
        const QString prefix = QStringLiteral("Published");
        const QStringList groups = settings.childGroups();
        for (const QString &group : groups) {
            if (!group.startsWith(prefix)) {
                continue;
            }
            const QString stored = settings.value(group + QStringLiteral("/repoPath")).toString();
            if (stored == path ||
                (!canonical.isEmpty() && QFileInfo(stored).canonicalFilePath() == canonical)) {
                ports.append(group.mid(prefix.size()));
            }
        }
    }

    tab->deleteRepo();
    if (!shell->repoPath().isEmpty()) {
        appendLog(tr("Repository is not deleted."));
        return;
    }
    for (const QString &port : qAsConst(ports)) {
        removePublishSettings(port);
    }
    m_openedRepos.removeAll(path);
    updateRecentRepos();
    appendLog(tr("Repository is deleted."));
    setWindowTitle(nimbAppDescription());
}

void MainWindow::exportRepo()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    QObject *action = sender();
    RepoShell *shell = tab->repoShell();
    const QString proposal = QStringLiteral("%1/%2_export.tgz").arg(QDir::homePath(), shell->repoInfo().name);
    const QString file = QFileDialog::getSaveFileName(nullptr, tr("Select export archive"), proposal,
                                                      tr("Archives (*.tgz *.tar.gzip)"));
    if (file.isEmpty()) {
        return;
    }
    if (action == ui->m_exportFullRepoAction) {
        shell->exportRepo(file, false, false);
    } else if (action == ui->m_exportAllPackagesAction) {
        shell->exportRepo(file, true, false);
    } else if (action == ui->m_exportSelectedPackagesAction || action == ui->m_exportWithDependsAction) {
        QList<PackageInfoPtr> packages;
        const QList<RepoItem *> items = tab->selectedItems();
        for (RepoItem *item : items) {
            if (item && item->packageInfo()) {
                packages.append(item->packageInfo());
            }
        }
        shell->exportPackages(file, packages, action == ui->m_exportWithDependsAction);
    }
}

// -----------------------------------------------------------------------------------------------------
// Jobs

QList<RepoShell *> MainWindow::ownedShells() const
{
    QList<RepoShell *> shells{m_repoShell};
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(i))) {
            shells.append(tab->repoShell());
        }
    }
    for (const QPointer<RepoWidget> &tab : m_closedTabs) {
        if (tab && !shells.contains(tab->repoShell())) {
            shells.append(tab->repoShell());
        }
    }
    return shells;
}

RepoShell *MainWindow::runningShell() const
{
    RepoWidget *tab = currentTab();
    if (tab && tab->repoShell()->isRunning()) {
        return tab->repoShell();
    }
    const QList<RepoShell *> shells = ownedShells();
    for (RepoShell *shell : shells) {
        if (shell->isRunning()) {
            return shell;
        }
    }
    return nullptr;
}

RepoWidget *MainWindow::senderTab() const
{
    return qobject_cast<RepoWidget *>(sender());
}

void MainWindow::updateBusyState()
{
    const bool busy = runningShell() != nullptr;
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    ui->centralWidget->setEnabled(!busy);
    ui->mainToolBar->setEnabled(!busy);
    ui->menuBar->setEnabled(!busy);
    m_stopButton->setVisible(busy);
    m_progressBar->setVisible(busy);
    if (busy) {
        m_progressTimer->start(100);
    } else {
        m_progressTimer->stop();
        m_progressBar->reset();
    }
}

void MainWindow::repoShellStarted(const QString &startMsg)
{
    appendLog(startMsg);
    m_statusLabel->setFocus(Qt::OtherFocusReason);
    updateBusyState();
}

void MainWindow::repoShellFinished(JobId jobId, const QString &finishMsg)
{
    if (jobId == JOB_DOWNLOAD_PACKAGES && !m_closing) {
        // The downloaded packages are in the repository now: check the selection again.
        RepoWidget *tab = senderTab() ? senderTab() : currentTab();
        if (tab && tab == currentTab() && tab->repoShell()->result() == RepoShell::SUCCESS) {
            checkDepends();
        }
    }
    updateBusyState();
    appendLog(finishMsg);
}

void MainWindow::progressTick()
{
    if (RepoShell *shell = runningShell()) {
        m_progressBar->setValue(shell->processedCount());
    }
    updateBusyState();
}

void MainWindow::stopJob()
{
    const QList<RepoShell *> shells = ownedShells();
    for (RepoShell *shell : shells) {
        if (shell->isRunning()) {
            shell->stop();
        }
    }
}

void MainWindow::stopAllAndWait()
{
    m_closing = true;
    QEventLoop loop;
    QTimer poll;
    bool reported = false;
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &reported, &waited] {
        RepoShell *running = runningShell();
        if (!running) {
            loop.quit();
            return;
        }
        // A job that began after the first stop (a queued start that was already on its way) stops too.
        stopJob();
        if (!reported && waited.elapsed() >= 30000) {
            reported = true;
            const QString text =
                tr("%1 is still running; the program closes when it has ended.").arg(running->startMessage());
            appendLog(text);
            auto *box =
                new QMessageBox(QMessageBox::Warning, nimbAppDescription(), text, QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("m_stillRunningBox"));
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
    stopJob();
    if (runningShell()) {
        poll.start(50);
        // Not a blocking wait: a question the stopped job sent before it saw the stop is still answered.
        loop.exec();
    }
    updateBusyState();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        // Already waiting for the stopped jobs.
        event->ignore();
        return;
    }
    if (RepoShell *running = runningShell()) {
        QMessageBox box(
            QMessageBox::Question, tr("Warning"),
            tr("%1 is in progress, do you really want to close the program?").arg(running->startMessage()),
            QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    stopAllAndWait();
    m_closing = false;
    event->accept();
}

void MainWindow::repoShellQuestion(const QString &dialogTitle, const QString &text)
{
    QMessageBox box(QMessageBox::Question, dialogTitle, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    const bool answer = box.exec() == QMessageBox::Yes;
    if (auto *tab = qobject_cast<RepoWidget *>(sender())) {
        tab->setQuestionAnswer(answer);
    } else {
        m_repoShell->setQuestionAnswer(answer);
    }
}

void MainWindow::showCritical(const QString &text, const QString &detailedText, RepoShell::ErrorType error)
{
    if (error != RepoShell::CRITICAL) {
        QMessageBox box(QMessageBox::Warning, nimbAppDescription(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    if (!detailedText.isEmpty()) {
        QMessageBox box;
        box.setWindowTitle(nimbAppDescription());
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setDetailedText(detailedText);
        box.setIcon(QMessageBox::Critical);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Critical, nimbAppDescription(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::appendLog(const QString &inMessage)
{
    m_statusLabel->setText(inMessage);
    m_logView->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss]")) +
                               QLatin1Char(' ') + inMessage);
}

void MainWindow::onExtendedLogChanged(bool inExtended)
{
    if (m_statusLabel->isVisibleTo(ui->m_statusBar) == inExtended) {
        m_statusLabel->setVisible(!inExtended);
    }
    if (m_logDock->isVisibleTo(this) != inExtended) {
        m_logDock->setVisible(inExtended);
    }
}

// -----------------------------------------------------------------------------------------------------
// Help

void MainWindow::about()
{
    NimbAboutDialog::about(this, QString(), QString(), QString(), -1, 2020, Qt::Dialog);
}

// -----------------------------------------------------------------------------------------------------
// Commands that later work fills in

void MainWindow::upgradeRepo() {}

void MainWindow::addPackages(const QStringList &packagesList)
{
    Q_UNUSED(packagesList)
}

void MainWindow::addPackages() {}

void MainWindow::removePackages() {}

void MainWindow::packageDependsContextMenuRequested(const QPoint &pos)
{
    Q_UNUSED(pos)
}

void MainWindow::customContextMenuRequested(const QPoint &pos)
{
    Q_UNUSED(pos)
}

void MainWindow::dependSourceChanged() {}

void MainWindow::editSourcesLists() {}

void MainWindow::addLocalSource() {}

void MainWindow::removeLocalSource() {}

void MainWindow::publishRepo() {}

bool MainWindow::unpublishRepo()
{
    return false;
}

void MainWindow::checkDepends() {}

void MainWindow::signPackages() {}

void MainWindow::showUpgradeRepoDialog() {}

void MainWindow::currentPortChange() {}

void MainWindow::serverTypeChanged(int index)
{
    Q_UNUSED(index)
}

int MainWindow::showAddPkgSettings()
{
    return 0;
}

void MainWindow::showParametersDialog() {}

void MainWindow::addPackageToLocalRepo() {}

void MainWindow::addPackageFromInternet() {}

void MainWindow::editExternalRepos() {}

void MainWindow::showPublishedRepos() {}

void MainWindow::packagesReplacementHandler(RepoShell::ErrorCode error, PackageReplacementRules *rule,
                                            PackageInfoPtr pkg, bool singlePackage)
{
    Q_UNUSED(error)
    Q_UNUSED(rule)
    Q_UNUSED(pkg)
    Q_UNUSED(singlePackage)
}
