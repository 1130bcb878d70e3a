/*
 * Joins the repository tabs to the menus, status bar, log and settings of one window. Each tab has
 * its own engine, a RepoShell, and the window keeps another for work that needs no tab, such as
 * creating the target of an import. Commands mostly act on the current tab; engines answer through
 * signals, many of them queued, which drive the log, the action states and the busy state. The
 * busy state is worked out from the engines of open tabs, of closed tabs still finishing and of
 * the window. Preferences are held in members, copied to new tabs and kept in QSettings.
 */
#include "app/mainwindow.h"

#include "dialogs/addpackagedialog.h"
#include "dialogs/addpkgsettingsdialog.h"
#include "dialogs/editexternalreposdialog.h"
#include "dialogs/gpgkeysdialog.h"
#include "dialogs/installoffer.h"
#include "dialogs/newrepodialog.h"
#include "dialogs/parametersdialog.h"
#include "dialogs/publishedreposdialog.h"
#include "dialogs/sourcesselectorwidget.h"
#include "dialogs/startselectactiondialog.h"
#include "dialogs/toolwait.h"
#include "dialogs/upgraderepodialog.h"
#include "engine/aptsourcescache.h"
#include "engine/aptutils.h"
#include "engine/publishedrepo.h"
#include "platform/nimbaboutdialog.h"
#include "platform/nimbicon.h"
#include "platform/nimbintegration.h"
#include "platform/packagemanager.h"
#include "view/dependsmodel.h"
#include "view/dependsproxymodel.h"
#include "view/repoitem.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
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
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

#include <memory>

namespace {

// The edge of the small icon drawn in the corner of an action's icon.
int actionOverlaySize(int edge)
{
    // The division is done in floating point and the conversion cuts the fraction: an edge of 24
    // gives 16, an edge of 22 gives 14.
    return int(edge / 1.5);
}

QIcon overlaid(const QString &base, const QString &overlay)
{
    return NimbIcon::withOverlay(QIcon::fromTheme(base), Qt::BottomRightCorner, QIcon::fromTheme(overlay),
                                 actionOverlaySize);
}

// The package of every selected row of the tab that carries one.
QList<PackageInfoPtr> selectedPackages(const RepoWidget *tab)
{
    QList<PackageInfoPtr> packages;
    const QList<RepoItem *> items = tab->selectedItems();
    for (RepoItem *item : items) {
        if (item && item->packageInfo()) {
            packages.append(item->packageInfo());
        }
    }
    return packages;
}

// The index of the tab whose title is the path (a tab is titled with its repository's path), -1 if none.
int tabIndexOfPath(const QTabWidget *tabWidget, const QString &path)
{
    // This compares text, not files: "/srv/repo" and "/srv/repo/" are two different titles. The
    // callers rely on the title being the full path, so code that titles a tab must use the same
    // spelling that it later searches for.
    for (int i = 0; i < tabWidget->count(); ++i) {
        if (tabWidget->tabText(i) == path) {
            return i;
        }
    }
    return -1;
}

// The window's title while the tab of the repository at the path is current.
QString windowTitleFor(const QString &repoPath)
{
    return nimbAppDescription() + QStringLiteral(": ") + repoPath;
}

// Runs a modal message box whose text is shown as it stands: paths and tool output are data, never markup.
int execPlainTextBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                     QMessageBox::StandardButtons buttons, QWidget *parent)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

// A batch has to be at least as large as maxRecentRepos: updateRecentRepos adds one batch at most
// per call and then expects an action for each path in the list. With 5 and 5, a menu that has
// lost all its actions is still filled in one go.
const int recentActionsBatch = 5;
const int maxRecentRepos = 5;

} // namespace

// The order of the steps matters. setupDependsCheck fills the action map that loadSettings reads;
// setupStatusBar makes the label that setupLogDock switches, and the progress bar and stop button
// that connectOwnShell and connectRepoWidget connect. The recent actions must exist before they
// are triggered to reopen tabs, and by then tabChanged must be connected, so that each reopened
// tab receives the status filters when it becomes current.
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
        // The lambda captures nothing and writes to locals only, so it may still be running when
        // the window is destroyed. Both results are thrown away: what counts is that the answer
        // has been fetched for the process.
        QList<AptSourcesCache::Source> sources;
        QString error;
        AptSourcesCache::sources(false, QDir::tempPath(), &sources, &error);
    });

    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &MainWindow::closeTab);
    connect(ui->m_helpAction, &QAction::triggered, this, [] { nimbHelpShow(QString()); });

    const RepoInfo defaultInfo = m_repoShell->defaultRepoInfo();
    // The test is for the text anywhere in the version string. It must come before
    // setInitialStates, which shows or hides the sign action by m_signAvailable; addPackages,
    // showAddPkgSettings and showParametersDialog follow the same flag later.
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
    // The actions to trigger are collected first because each trigger runs openRepo, and its
    // updateRecentRepos removes entries from m_recentActions and schedules actions for deletion.
    // Walking the member list itself would change it under the loop. The QPointer covers an action
    // deleted before its turn.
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
    // The second trigger finds the path among the tab titles, so openRepo just makes that tab
    // current and starts no second job. If the first action is gone by now, the tab opened last
    // stays current.
    if (first) {
        first->trigger();
    }

    setAcceptDrops(true);
}

MainWindow::~MainWindow()
{
    // Saved first, since the publication and alias settings are read from the current tab and its
    // engine, and the geometry from the window. All of these still exist here and are gone a few
    // lines below.
    saveSettings();
    // Closed tabs go first: an older engine's dependency results must not overwrite those of a newer one.
    // The tabs go while the window is whole: a tab ending a busy engine runs a local event loop, and
    // nothing it delivers may reach a window half destroyed.
    QList<RepoWidget *> toDelete;
    for (const QPointer<RepoWidget> &tab : qAsConst(m_closedTabs)) {
        if (tab) {
            toDelete.append(tab);
        }
    }
    m_closedTabs.clear();
    toDelete += tabs();
    // Removing pages changes the current one, and tabChanged would then run on tabs that are being
    // deleted. The connections are cut before the first tab goes.
    disconnect(ui->tabWidget, nullptr, this, nullptr);
    for (RepoWidget *tab : qAsConst(toDelete)) {
        disconnect(tab, nullptr, this, nullptr);
        // This also cuts the handler that closeTab hung on the engine's idle signal. Without it, a
        // closed tab deleted below could be handled by that lambda as well, after m_closedTabs has
        // been emptied.
        disconnect(tab->repoShell(), nullptr, this, nullptr);
    }
    // Open and closed tabs are deleted by hand here. The closed ones have no parent since closeTab
    // took them out of the window, so deleting the window's widgets would not reach them.
    qDeleteAll(toDelete);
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
    // The state of a window without a repository. setRepoActionsEnabled lifts most of it once a
    // tab has a path. The action that removes packages is not in that method's list: it follows
    // the selected row, through currentItemChanged and the tab's enableRemovePackagesAction
    // signal.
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
    // Read once and used as the upper limit for the label, the progress bar and the button, so
    // that showing the last two when a job starts does not make the status bar taller.
    const int height = bar->height();

    m_progressBar = new QProgressBar(bar);
    m_progressBar->setObjectName(QStringLiteral("m_progressBar"));
    m_progressBar->setMinimum(0);
    // Counts steps instead of showing a percentage: value 3 with a maximum of 12 reads "3/12". The
    // maximum comes from the engines' range signals, the value from their step signals and from
    // progressTick.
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

    // One row for each status that the dependency view can hide. The status number travels in two
    // ways: in the action's data, for tabChanged, and captured in the toggled handler, for
    // setStatusFilter. A new status needs only a new row.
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
        // Checked before toggled is connected, so setStatusFilter is not called while the window
        // is still being built.
        action->setChecked(true);
        // tabChanged reads this back to bring a newly current tab in line with the check marks. It
        // has to, because a toggle changes only the tab that is current at that moment, and the
        // others keep their old filter until they are shown.
        action->setData(filter.status);
        menu->addAction(action);
        ui->m_menuView->addAction(action);
        // The lambda keeps a copy of the number, since the filters array is gone once this method
        // has returned.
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
    // Sets the starting pair: short status line shown, log dock hidden. It uses m_statusLabel,
    // which setupStatusBar must have made before.
    onExtendedLogChanged(false);

    // The dock and the action drive each other, so closing the dock by its own button clears the
    // check mark too. The circle ends by itself: setChecked emits nothing when the state is
    // unchanged, and onExtendedLogChanged compares before it shows or hides anything.
    connect(m_logDock, &QDockWidget::visibilityChanged, m_showExtendedLogAction, &QAction::setChecked);
    connect(m_showExtendedLogAction, &QAction::toggled, this, &MainWindow::onExtendedLogChanged);
}

void MainWindow::connectOwnShell()
{
    // The timer runs only while an engine is busy; updateBusyState starts and stops it. Its ticks
    // read the progress of the running engine and check again whether the busy state is over.
    connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::progressTick);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopJob);

    // Queued connections copy their arguments into an event and need the types to be known by name
    // at run time. Without the registration Qt would warn and drop the call, and the slot would
    // never run. This has to be done before the first such signal is emitted.
    qRegisterMetaType<JobId>("JobId");
    qRegisterMetaType<RepoShell::ErrorType>("RepoShell::ErrorType");
    qRegisterMetaType<RepoShell::ErrorCode>("RepoShell::ErrorCode");
    qRegisterMetaType<PackageReplacementRules *>("PackageReplacementRules*");
    qRegisterMetaType<PackageInfoPtr>("PackageInfoPtr");

    connect(m_repoShell, &RepoShell::started, this, &MainWindow::repoShellStarted, Qt::QueuedConnection);
    connect(m_repoShell, &RepoShell::finished, this, &MainWindow::repoShellFinished, Qt::QueuedConnection);
    // The blocking connection holds the emitting thread until the slot has returned, so by the
    // time the engine goes on, repoShellQuestion has already stored the answer. The signal must
    // come from a thread other than the window's: emitted in the GUI thread it would wait for
    // itself for ever.
    connect(m_repoShell, &RepoShell::question, this, &MainWindow::repoShellQuestion,
            Qt::BlockingQueuedConnection);
    // When this arrives, the sender in importRepo is the window's engine and not a tab, so
    // importRepo takes the directory from m_currentRepoPath, which openRepo set.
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
    // Forwarded to the other action instead of being connected to checkDepends: QAction::trigger
    // does nothing while its action is disabled, so this entry obeys the state of
    // m_checkDependsAction without being switched itself.
    connect(ui->m_checkDependStartAction, &QAction::triggered, ui->m_checkDependsAction, &QAction::trigger);
    connect(ui->m_checkDependsAction, &QAction::triggered, this, &MainWindow::checkDepends);
    connect(ui->m_addToLocalRepoAction, &QAction::triggered, this, &MainWindow::addPackageToLocalRepo);
    // The four share one slot, which tells them apart by comparing sender() with the actions. The
    // same holds for the two import actions below. Calling exportRepo from anywhere else would
    // match none of its branches and export nothing.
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
    // The map is used in both directions: loadSettings and applyPreferences look up the action of
    // a scope, dependSourceChanged looks for the scope of an action. A new scope needs an entry
    // here and a tool tip in the map below.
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
        // Connected to triggered, which only a user's choice or trigger() emits, and not to
        // toggled. So loadSettings and applyPreferences can set the check mark with setChecked
        // without starting dependSourceChanged, which would write the scope to every tab.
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
    // The key is spelled this way in saveSettings too. Changing it in one place would lose the
    // list and, with it, the tabs that the constructor reopens.
    m_openedRepos = settings.value(QStringLiteral("recentOpennedRepos")).toStringList();
    m_busyHttpPorts = settings.value(QStringLiteral("busyHttpPorts")).toStringList();
    m_currentComponent = settings.value(QStringLiteral("currentComponent")).toString();
    m_signPackage = settings.value(QStringLiteral("signPackage"), false).toBool();
    m_signKeyId = settings.value(QStringLiteral("signKeyID")).toString();
    m_showAddPkgSettings = settings.value(QStringLiteral("showAddPkgSettings"), true).toBool();
    m_showPkgVersion = settings.value(QStringLiteral("showPkgVersion"), true).toBool();
    m_addPkgCheckDepends = settings.value(QStringLiteral("addPkgCheckDepends"), true).toBool();
    m_dependsRepoType = settings.value(QStringLiteral("dependsRepoType"), int(DEPENDS_REPO_ALL)).toInt();
    // A stored number that belongs to no scope finds no action, so no entry is marked and the tool
    // tip stays empty. The number itself is kept as it was read. In the usual case the exclusive
    // group clears the mark of the other entries.
    if (QAction *action = m_dependsActions.value(m_dependsRepoType)) {
        action->setChecked(true);
    }
    updateDependsCheckIcon();
    updateDependsToolTip();
}

void MainWindow::saveSettings()
{
    // An empty path means the repository of the current tab. This call and the next return at once
    // when no tab is open, which leaves the stored aliases, disabled sources and publication
    // groups untouched; the values below belong to the window and are written in either case.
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

// Gives a tab the stored aliases and enabled sources, replacing what it holds. Without a tab the
// store is read and nothing changes. Only the given tab is touched, so edits held by other tabs
// survive the opening of a new one.
void MainWindow::loadRepoSettings(RepoWidget *tab)
{
    QSettings settings;
    QMap<QString, QString> aliases;
    settings.beginGroup(QStringLiteral("Aliases"));
    const QStringList aliasKeys = settings.allKeys();
    for (const QString &alias : aliasKeys) {
        // The store keeps the pair the other way round: the alias is the key and the source is the
        // value. An entry work=S under Aliases becomes aliases[S] = "work" here, and
        // saveRepoSettings turns it back. If two aliases name the same source, the one read last
        // stays.
        aliases.insert(settings.value(alias).toString(), alias);
    }
    settings.endGroup();

    // The store lists the sources that are switched off, and the enabled ones are what is left of
    // the full list. A source that apt has gained since the last save is therefore enabled from
    // the start, and a stored one that apt no longer has removes nothing.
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
    // The current tab speaks for the whole window. That is why editExternalRepos first writes its
    // changes to the current tab's engine and only then calls this method.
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
        // A cleared alias is an empty value in the map. It cannot be used as a settings key, and
        // leaving it out is what deletes it, since the group has just been emptied.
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
            // The number only makes the keys differ; loadRepoSettings reads the values and ignores
            // the names. With sources A, B, C and only B disabled, the group holds the single
            // entry repo1=B. As numbers shift when apt's list changes, the old group is removed as
            // a whole before writing.
            settings.setValue(QStringLiteral("repo%1").arg(i), all.at(i));
        }
    }
    settings.endGroup();
}

// Tells whether the repository is the one published on the port and server type shown in the tab.
// Paths are compared in canonical form, so a symbolic link and its target count as the same
// repository, unlike in isPublishedHere, which compares the text.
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
        // canonicalFilePath gives an empty string for a path that does not exist. The test for
        // emptiness keeps a published directory that is gone from matching another missing path.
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
    // Stored before the check below, so the list of ports is written even when the current tab is
    // not published and its group is left alone.
    settings.setValue(QStringLiteral("busyHttpPorts"), m_busyHttpPorts);
    // A group names the repository published on its port: an unpublished tab must not take over the
    // group of another repository that is published there.
    if (!isPublishedOnTabPort(tab, path)) {
        return;
    }
    // The group is named after the port: port 8001 is kept in Published8001. loadPublishSettings
    // and removePublishSettings build the same name from the entries of m_busyHttpPorts, and
    // removeRepo cuts the port out of it again.
    settings.beginGroup(QStringLiteral("Published") + tab->portText());
    settings.setValue(QStringLiteral("trustedRepo"), tab->isTrusted());
    settings.setValue(QStringLiteral("type"), tab->currentServerType());
    settings.setValue(QStringLiteral("repoPath"), path);
    settings.setValue(QStringLiteral("ip"), tab->ipAddress());
    settings.endGroup();
}

void MainWindow::removePublishSettings(const QString &port)
{
    // The port becomes free for loadPublishSettings to propose again. A port that is not in the
    // list changes nothing, so the method can be called for a group whose port was never noted.
    m_busyHttpPorts.removeOne(port);
    QSettings settings;
    settings.setValue(QStringLiteral("busyHttpPorts"), m_busyHttpPorts);
    // Removes the group with the keys in it. A group name is matched as a whole, so removing
    // Published80 leaves Published8000 in place.
    settings.remove(QStringLiteral("Published") + port);
}

// Finds the port for the current repository: the one it was published on, if a stored group names
// its path, otherwise a free one. The paths are compared as text, so the repository must be open
// under the spelling it was stored with.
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
            // A group without an architecture entry falls back to the architectures of the
            // repository itself. When no group matches, the string stays empty and is given to the
            // tab like that.
            architectures =
                settings.value(QStringLiteral("arch"), tab->repoShell()->repoInfo().architectures).toString();
            settings.endGroup();
            break;
        }
        settings.endGroup();
    }
    if (port < 0) {
        // The lowest number from 8000 up that no noted publication uses: with 8000 and 8001 in the
        // list the result is 8002. Only m_busyHttpPorts is consulted, so this does not tell
        // whether some other program listens on the port.
        port = 8000;
        while (m_busyHttpPorts.contains(QString::number(port))) {
            ++port;
        }
    }
    const QSignalBlocker blocker(this);
    m_port = port;
    tab->setPublishArch(architectures);
}

// Copies the window's preferences to one tab, so that a new tab behaves like those already open.
// The aliases and sources come last and are read from the settings, not from a neighbouring tab.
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
    // This is true for a directory that no longer exists as well, so updateRecentRepos also drops
    // repositories that were deleted outside the program.
    return !QFileInfo::exists(QStringLiteral("%1/conf/distributions").arg(path));
}

// Makes a batch of hidden actions without text. They become useful when updateRecentRepos gives
// them a path; openRepo then reads the path from the text of the action that was triggered.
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

// Brings the menu in line with m_openedRepos: prunes the list, drops actions whose path is no
// longer in it, adds a batch if there are too few, then hands out the paths in order. Call it
// after each change to the list, as the menu is not updated otherwise.
void MainWindow::updateRecentRepos()
{
    // Walked from the end, because removeAt moves the later entries down and a forward loop would
    // skip the one after each removal.
    for (int i = m_openedRepos.size() - 1; i >= 0; --i) {
        if (isNotRepository(m_openedRepos.at(i))) {
            m_openedRepos.removeAt(i);
        }
    }
    while (m_openedRepos.size() > maxRecentRepos) {
        // New paths are appended, so the oldest stand first: of seven entries the first two go. A
        // repository dropped here can still be open in its tab, but it will not be reopened at the
        // next start.
        m_openedRepos.removeFirst();
    }
    QSettings().setValue(QStringLiteral("recentRepoList"), m_openedRepos);
    ui->m_recentReposMenu->setEnabled(!m_openedRepos.isEmpty());
    ui->m_recentReposMenu->menuAction()->setEnabled(!m_openedRepos.isEmpty());

    for (int i = m_recentActions.size() - 1; i >= 0; --i) {
        QAction *action = m_recentActions.at(i);
        // Unused actions have an empty text, which is not in the list, so they go as well. After a
        // start with two stored paths, the five blank actions are removed, a fresh batch of five
        // is made, two of them get a path and three stay hidden.
        if (!m_openedRepos.contains(action->text())) {
            ui->m_recentReposMenu->removeAction(action);
            m_recentActions.removeAt(i);
            // The action may live on until the event loop deletes it. With its name cleared, a
            // search for m_recentAction0 finds the action that takes over the name below and not
            // the one on its way out.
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
    // A second instance started without files sends this word. It is not a file name, and without
    // the test it would be handed on as a package.
    if (message == QLatin1String("raise")) {
        return;
    }
    // Undoes the join in main: "/srv/a.deb&/srv/b.deb" gives two files. The character separates
    // the paths on both sides, so a change here needs the same change there. The files go to the
    // current tab without a question.
    addPackageFiles(message.split(QLatin1Char('&'), Qt::KeepEmptyParts, Qt::CaseSensitive), true);
}

// Sends files to a repository: with no tab they wait for the one that the start dialog leads to,
// with one tab or toCurrent they go to the current tab, and otherwise the user picks a tab. main
// passes false; drops and messages from a second instance pass true.
void MainWindow::addPackageFiles(const QStringList &files, bool toCurrent)
{
    const int count = ui->tabWidget->count();
    if (count == 0) {
        // The exec below runs an event loop, in which a second instance can send more files. They
        // join the waiting ones instead of opening another dialog on top.
        if (m_startDialog) {
            m_pendingPackages.append(files);
            return;
        }
        // The list is parked until a repository exists. openRepo and createRepo hand it to
        // addPackagesWhenReady of the new tab and empty it; it is also emptied when the dialog
        // asks to drop the packages or the dialog for a new repository is cancelled.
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
    // The chosen tab is made current before the files are added, so the user sees the repository
    // that receives them, and commands that work on the current tab refer to it.
    ui->tabWidget->setCurrentIndex(index);
    if (auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index))) {
        tab->addPackages(files);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the presence of URLs is tested. Which of them are local package files is decided in
    // dropEvent, so a drag of other files is accepted here and then ignored there.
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

// True only when the slot was called by a signal of a tab that is in the background. An action, an
// engine or a plain call gives false, and the caller goes on with the current tab. It depends on
// sender(), so it has meaning only inside a slot.
bool MainWindow::fromOtherTab() const
{
    auto *tab = qobject_cast<RepoWidget *>(sender());
    return tab && tab != currentTab();
}

// Must run before the tab starts its first job, or early signals would be lost; createRepo,
// openRepo and importRepo call it right after making the tab. Background tabs are heard too: their
// log lines, progress and errors are shown, while handlers that change the title or an action
// first check which tab is current.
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
            setWindowTitle(windowTitleFor(repoPath));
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
        // The index is looked up when the signal arrives, since tabs may have moved or closed
        // meanwhile. A tab that is no longer in the widget gives -1 and is left alone, so it is
        // not closed twice.
        const int index = ui->tabWidget->indexOf(tab);
        if (index >= 0) {
            closeTab(index);
        }
    });
    connect(tab, &RepoWidget::srcListActionSetVisible, this, [this, tab](bool visible) {
        if (tab == currentTab()) {
            // The two actions exclude each other: when the source is listed, it can be removed,
            // otherwise it can be added. updateSrcListActions then decides whether adding is
            // possible at all.
            ui->m_removeSrcListAction->setVisible(visible);
            ui->m_addSrcListAction->setVisible(!visible);
            updateSrcListActions();
        }
    });
    connect(tab->repoShell(), &RepoShell::requestForReplacementHandlingByUser, this,
            &MainWindow::packagesReplacementHandler, Qt::BlockingQueuedConnection);
    // A download that succeeded is followed by a check on the tab that downloaded.
    QPointer<RepoWidget> downloading(tab);
    connect(
        tab->repoShell(), &RepoShell::jobResult, this,
        [this, downloading](int job, int result) {
            if (downloading && job == JOB_DOWNLOAD_PACKAGES && result == RepoShell::SUCCESS) {
                checkDependsOn(downloading);
            }
        },
        Qt::QueuedConnection);
    // A body may return after its finished was handled: the end of the busy state waits for this.
    connect(tab->repoShell(), &RepoShell::idle, this, &MainWindow::updateBusyState, Qt::QueuedConnection);
}

void MainWindow::closeTab(int index)
{
    auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index));
    if (tab) {
        // m_openedRepos is also the list that the constructor reopens, so a tab closed by the user
        // does not come back at the next start. The path has to be read while the tab still
        // exists.
        m_openedRepos.removeAll(tab->repoPath());
        updateRecentRepos();
    }
    // QTabWidget takes the page out but does not delete it. From here on this method is
    // responsible for the tab.
    ui->tabWidget->removeTab(index);
    if (tab) {
        // Deleted once its engine has nothing left to do: its dependency results are saved then, before a
        // repository made anew at its path could save its own.
        tab->setParent(nullptr);
        tab->hide();
        // While it is in this list, the engine still counts in ownedShells: the window stays busy,
        // the stop button reaches it, and closing the program waits for it. The destructor deletes
        // the tabs that are still here.
        m_closedTabs.append(tab);
        const auto remove = [this, tab] {
            m_closedTabs.removeAll(tab);
            // Not deleted on the spot, because closeTab can be called from a handler of the tab's
            // own needCloseRepo signal, and the tab must survive until that call has returned.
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
    // Covers the actions that need a repository and nothing more. What depends on a selected row
    // is set in currentItemChanged, and the publish pair is refined afterwards by
    // applyPublishActions, so repoPathChanged calls that method after this one.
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
    // The index is -1 when the last tab has gone; widget then returns null and nothing is done.
    auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(index));
    if (!tab) {
        return;
    }
    DependsProxyModel *proxy = tab->dependsProxyModel();
    for (const QAction *action : qAsConst(m_filterActions)) {
        proxy->setStatusVisible(action->data().toInt(), action->isChecked());
    }
    // The visibilities are set first and the rows filtered once at the end.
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
    // The text names what the next click will do, so a visible line offers hiding.
    ui->m_hideStatusLineAction->setText(visible ? tr("Hide status line") : tr("Show status line"));
}

void MainWindow::currentItemChanged(const QModelIndex &current)
{
    RepoWidget *tab = currentTab();
    // An index of another tab's model means nothing here.
    if (!tab || fromOtherTab() || (current.isValid() && current.model() != tab->repoProxyModel())) {
        return;
    }
    // An invalid index, as when nothing is selected, stays invalid through the mapping. It carries
    // no package and ends in the last branch, which switches off removal and checking.
    const QModelIndex source = tab->repoProxyModel()->mapToSource(current);
    RepoModel *model = tab->repoModel();
    const PackageInfoPtr package = source.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>();
    // The first top-level row stands for the repository as a whole. The test for validity is
    // needed because in an empty model index(0, 0) is invalid too, and two invalid indexes compare
    // equal. The whole repository can be signed only if it has a single architecture.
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
        // Selecting a package makes the export entries visible. They are not hidden again when the
        // selection moves to another row; setNoTabState does that when the last tab is closed.
        ui->m_exportSelectedPackagesAction->setVisible(true);
        ui->m_exportWithDependsAction->setVisible(true);
    } else {
        ui->m_removePackagesAction->setEnabled(false);
        ui->m_checkDependsAction->setEnabled(false);
        ui->m_dependsCheckMenu->menuAction()->setEnabled(false);
        // Neither the repository nor a package: a folder of packages can still be signed, because
        // signPackages collects the packages below the current row when none is selected.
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
        // Files waiting for a repository are given up with the cancelled dialog. Otherwise they
        // would be added to the next repository opened, perhaps much later.
        m_pendingPackages.clear();
        return;
    }
    const QString path = dialog.repoFullPath();
    const int open = tabIndexOfPath(ui->tabWidget, path);
    if (open >= 0) {
        // The new repository takes the place of what is at the path, so a tab that shows the old
        // one is closed first. This also keeps the titles unique, which tabIndexOfPath relies on.
        closeTab(open);
    }
    auto *tab = new RepoWidget;
    connectRepoWidget(tab);
    // The tab starts with the default name and gets the path as its title once createRepo has
    // returned. Until then a search by path does not find it.
    ui->tabWidget->addTab(tab, defaultInfo.name);
    ui->tabWidget->setCurrentWidget(tab);
    if (dialog.replaceConfirmed()) {
        // The user has agreed in the dialog to replace the directory. The engine must be told
        // before createRepo, and it is told the same path.
        tab->repoShell()->confirmDirectoryRemoval(path);
    }
    const int result = tab->createRepo(path, dialog.repoInfo());
    ui->tabWidget->setTabText(ui->tabWidget->indexOf(tab), path);
    if (result != 0) {
        appendLog(tr("Repository is not created."));
        return;
    }
    appendLog(tr("Repository is created."));
    setWindowTitle(windowTitleFor(path));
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
    // Three kinds of sender reach this point: a recent entry, whose text is the path; the open
    // action; and the start dialog, which is no action, so the cast gives null. The last two ask
    // for a directory. The test for an empty text covers an action that has no path yet.
    if (action && action != ui->m_openRepoAction && !action->text().isEmpty()) {
        path = action->text().remove(QLatin1Char('&'));
    } else {
        path = QFileDialog::getExistingDirectory(nullptr, tr("Select repository directory"), QDir::homePath(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    }
    if (path.isEmpty()) {
        return;
    }
    const int open = tabIndexOfPath(ui->tabWidget, path);
    if (open >= 0) {
        // A repository is shown in one tab only. Opening it again brings that tab to the front and
        // starts no job. The constructor uses this to make the first reopened tab current.
        ui->tabWidget->setCurrentIndex(open);
        return;
    }
    auto *tab = new RepoWidget;
    connectRepoWidget(tab);
    if (!m_pendingPackages.isEmpty()) {
        // Given to the tab before openRepo is called on it, so the files are already waiting when
        // the repository becomes ready. The member is emptied at once, or the next opened
        // repository would receive them too.
        tab->addPackagesWhenReady(m_pendingPackages, false);
        m_pendingPackages.clear();
    }
    ui->tabWidget->addTab(tab, path);
    ui->tabWidget->setCurrentWidget(tab);
    // Kept for importRepo: if the window's engine asks for an import, this tells which directory
    // was being opened.
    m_currentRepoPath = path;
    setWindowTitle(windowTitleFor(path));
    // Before the open job starts: it reads the scope and the sources when it begins.
    applyPreferences(tab);
    tab->openRepo(path);
    // A path opened from the recent menu, or reopened at the start, is in the list already and
    // keeps its place.
    if (!m_openedRepos.contains(path)) {
        m_openedRepos.append(path);
    }
    updateRecentRepos();
}

// Runs when an engine has gained or lost its repository. Signals of background tabs are ignored,
// since the actions show the state of the current tab.
void MainWindow::repoPathChanged()
{
    RepoWidget *tab = currentTab();
    if (!tab || fromOtherTab()) {
        return;
    }
    const bool has = !tab->repoPathOrEmpty().isEmpty();
    setRepoActionsEnabled(has);
    updateSrcListActions();
    if (has) {
        loadPublishSettings();
        // The list is read once and passed on, so the test and the update below judge the same
        // state of the publications.
        const QList<PublishedRepo> published = tab->repoShell()->publishedRepos();
        applyPublishActions(!isPublishedHere(published), published);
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
    // cleanPath takes off a trailing slash. "/srv/repo/" becomes "/srv/repo" and its parent is
    // "/srv"; without this step absolutePath would give "/srv/repo", and the dialog would propose
    // a directory inside the repository.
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
    // Connected before the change is started. If it came after, the idle signal that ends the
    // change could be emitted unheard, and the title and the recent list would keep the old path.
    followChangedPath(tab, oldPath);
    tab->changeRepo(newPath, dialog.repoInfo());
}

// Waits for the end of a change and then moves the title, the window caption and the recent entry
// to the path the engine really has, which may still be the old one. The tab is the context
// object, so the handler disappears with it.
void MainWindow::followChangedPath(RepoWidget *tab, const QString &oldPath)
{
    // One-shot: the first time the engine has nothing left to do, the change (and its reopening) is over.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        tab->repoShell(), &RepoShell::idle, tab,
        [this, tab, oldPath, connection] {
            // The lambda ends its own connection, so later idle signals do not run it again. It
            // holds the handle through a shared pointer because the handle gets its value only
            // after the lambda has been made.
            disconnect(*connection);
            const QString path = tab->repoShell()->repoPath();
            const int index = ui->tabWidget->indexOf(tab);
            if (path.isEmpty() || index < 0) {
                // Not reopened: the tab closes (or has closed) through its engine.
                return;
            }
            ui->tabWidget->setTabText(index, path);
            if (tab == currentTab()) {
                setWindowTitle(windowTitleFor(path));
            }
            if (path != oldPath) {
                const int recent = m_openedRepos.indexOf(oldPath);
                if (recent >= 0) {
                    // Replaced in its place, so the order of the list and of the tabs at the next
                    // start stays the same. If the new path was listed already, the entry appears
                    // twice: [A, B] with A moved to B gives [B, B], and removeDuplicates leaves
                    // [B].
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
    // The sender decides the course. The two menu actions import into the repository that is open,
    // or into a new one if none is. A tab or the window's engine asks because a directory could
    // not be opened as a repository, and this leads to a new repository in any case.
    QObject *origin = sender();
    const bool fromArchive = origin == ui->m_importPackagesAction;
    const bool fromAction = fromArchive || origin == ui->m_importRepoAction;
    // The directory whose opening asked for the import, read before any dialog: its tab closes meanwhile.
    QString askedPath = m_currentRepoPath;
    if (auto *asking = qobject_cast<RepoWidget *>(origin)) {
        const int index = ui->tabWidget->indexOf(asking);
        // The title is the path as the user opened it. A tab that has already left the widget has
        // no title, so its own path is used.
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
        // An import from the menu goes to the current tab's engine, or to the window's engine if
        // no tab is open. If the engine has a repository, the job is started and the method ends;
        // an empty path means there is no target, and one is made below.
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
    const int open = tabIndexOfPath(ui->tabWidget, path);
    if (open >= 0) {
        closeTab(open);
    }
    if (dialog.replaceConfirmed()) {
        m_repoShell->confirmDirectoryRemoval(path);
    }
    // The window's engine makes the repository first, and the tab only opens it. If creation
    // fails, no tab is left behind and the import is not started.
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
    // The confirmation box and the unpublishing can run event loops, in which the tab may be
    // closed and deleted. The QPointer turns null then, and the checks below stop the removal.
    QPointer<RepoWidget> tab = currentTab();
    if (!tab) {
        return;
    }
    const QString path = tab->repoPath();
    const int answer = execPlainTextBox(QMessageBox::Question, tr("Remove confirmation"),
                                        tr("Do you want to delete a repository %1?").arg(path),
                                        QMessageBox::Yes | QMessageBox::No, this);
    if (answer != QMessageBox::Yes || !tab) {
        return;
    }
    updateRecentRepos();

    // Only what this repository publishes is unpublished, each on its own port and server type.
    RepoShell *shell = tab->repoShell();
    // Resolved while the directory still exists. Afterwards the result would be empty, and
    // publications recorded through a symbolic link could no longer be matched.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    bool unpublished = true;
    const QList<PublishedRepo> published = shell->publishedRepos();
    for (const PublishedRepo &repo : published) {
        if (canonical.isEmpty() || QFileInfo(repo.repoPath).canonicalFilePath() != canonical) {
            continue;
        }
        if (!shell->unpublishRepo(repo.port, RepoWidget::serverTypeFromName(repo.serverType)) || !tab) {
            // The first failure ends the whole removal, and the directory is kept. Deleting it
            // while something still serves it would leave a publication without files.
            // Publications already ended before the failure stay ended.
            unpublished = false;
            break;
        }
    }
    if (!unpublished) {
        execPlainTextBox(QMessageBox::Critical, tr("Error"), tr("Repository is not deleted"), QMessageBox::Ok,
                         this);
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
                // The text after the prefix is the port: Published8001 gives "8001". The groups
                // are searched as they are stored and not taken from m_busyHttpPorts, so a group
                // whose port is missing from that list is found too.
                ports.append(group.mid(prefix.size()));
            }
        }
    }

    tab->deleteRepo();
    // The engine's path tells how it went: it is empty once the repository is gone. Settings and
    // recent entries are dropped only after this test, so a failed deletion leaves them valid.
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
    // Proposes a file in the home directory named after the repository: one called main gives
    // main_export.tgz.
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
        shell->exportPackages(file, selectedPackages(tab), action == ui->m_exportWithDependsAction);
    }
}

// -----------------------------------------------------------------------------------------------------
// Jobs

QList<RepoShell *> MainWindow::ownedShells() const
{
    // The engines that can be at work: the window's own, those of the open tabs, and those of
    // closed tabs that have not finished. The busy state, the stop button and the wait at closing
    // use this list, so an engine missing from it would be neither stopped nor waited for.
    QList<RepoShell *> shells{m_repoShell};
    for (RepoWidget *tab : tabs()) {
        shells.append(tab->repoShell());
    }
    for (const QPointer<RepoWidget> &tab : m_closedTabs) {
        if (tab && !shells.contains(tab->repoShell())) {
            shells.append(tab->repoShell());
        }
    }
    return shells;
}

// Picks one running engine, or null when none is at work. The current tab comes first, so that
// with several jobs the progress bar follows the repository the user is looking at.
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

// Compares the engines with the state last shown and acts only on a change, so it may be called as
// often as needed: after each start, finish, idle signal and timer tick. While busy, the tabs,
// tool bar and menus are disabled; the status bar stays usable, as the stop button is in it.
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
    // A successful download's check is started from that job's own result (connectRepoWidget).
    Q_UNUSED(jobId)
    updateBusyState();
    appendLog(finishMsg);
}

void MainWindow::progressTick()
{
    // Reads the count directly from the engine, in addition to the step signals. The check that
    // follows ends the busy state even if no further signal arrives.
    if (RepoShell *shell = runningShell()) {
        m_progressBar->setValue(shell->processedCount());
    }
    updateBusyState();
}

void MainWindow::stopJob()
{
    // Stops each running engine and not just the one whose progress is shown, since a closed tab
    // or the window's own engine can be working as well. It does not wait; stopAllAndWait does
    // that.
    const QList<RepoShell *> shells = ownedShells();
    for (RepoShell *shell : shells) {
        if (shell->isRunning()) {
            shell->stop();
        }
    }
}

// Stops the jobs and returns only when no engine is running. It runs a local event loop, so
// signals and dialogs are still served meanwhile. m_closing is left set, and the caller clears it.
void MainWindow::stopAllAndWait()
{
    // The local loop lets the user try to close the window again. closeEvent sees the flag and
    // ignores that attempt instead of starting a second wait inside the first.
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
        // After 30 seconds the user is told once what is still running; the wait itself has no
        // time limit.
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
            // open returns at once. exec would start another loop inside this handler, and the
            // wait could not end until the box was closed, even if the job had finished long
            // before.
            box->open();
        }
    });
    stopJob();
    // The loop is entered only if something is still running. With nothing to wait for, the timer
    // is never started and no one would end the loop.
    if (runningShell()) {
        poll.start(50);
        // Not a blocking wait: a question the stopped job sent before it saw the stop is still answered.
        loop.exec();
    }
    updateBusyState();
}

// Lets the window close only when no engine is at work. If the user declines the question, the
// jobs go on and nothing has changed. After a yes, the jobs are stopped and waited for before the
// event is accepted, so the destructor finds the engines at rest.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        // Already waiting for the stopped jobs.
        event->ignore();
        return;
    }
    if (RepoShell *running = runningShell()) {
        if (execPlainTextBox(QMessageBox::Question, tr("Warning"),
                             tr("%1 is in progress, do you really want to close the program?")
                                 .arg(running->startMessage()),
                             QMessageBox::Yes | QMessageBox::No, this) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    stopAllAndWait();
    m_closing = false;
    event->accept();
}

// The answer goes back to the engine that asked: through the tab if a tab sent the signal,
// otherwise to the window's own. It is stored before this method returns, because the asking
// thread may be held until then. Anything but Yes, including closing the box, counts as no.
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
    // Details are shown only for a critical error that has some. A critical error without details
    // and a warning use the plain box below.
    if (error == RepoShell::CRITICAL && !detailedText.isEmpty()) {
        QMessageBox box;
        box.setWindowTitle(nimbAppDescription());
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setDetailedText(detailedText);
        box.setIcon(QMessageBox::Critical);
        box.exec();
        return;
    }
    // A warning shows no detail.
    execPlainTextBox(error == RepoShell::CRITICAL ? QMessageBox::Critical : QMessageBox::Warning,
                     nimbAppDescription(), text, QMessageBox::Ok, this);
}

// Writes to both places whichever is visible: the label shows the latest message, the log view
// keeps them one below the other with the time, as in "[14:05:09] Repository is created." Opening
// the log later therefore shows the earlier messages too.
void MainWindow::appendLog(const QString &inMessage)
{
    m_statusLabel->setText(inMessage);
    m_logView->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss]")) +
                               QLatin1Char(' ') + inMessage);
}

// Shows either the status label or the log dock. isVisibleTo tells whether a widget would be seen
// if its parent were, so the comparison also works in the constructor, when the window is not on
// screen yet. Acting only on a difference keeps the dock and its action from calling each other
// endlessly.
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
// Package commands

QList<RepoWidget *> MainWindow::tabs() const
{
    QList<RepoWidget *> list;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (auto *tab = qobject_cast<RepoWidget *>(ui->tabWidget->widget(i))) {
            list.append(tab);
        }
    }
    return list;
}

// The tab whose signal is being handled, or the current one when an action or a plain call led
// here; null with no tab open. Slots that use it can work on a background tab, where those with
// fromOtherTab refuse. It reads sender(), so it belongs directly in a slot.
RepoWidget *MainWindow::actingTab() const
{
    if (auto *tab = qobject_cast<RepoWidget *>(sender())) {
        return tab;
    }
    return currentTab();
}

void MainWindow::addPackages()
{
    // An empty list makes the other overload ask for files.
    addPackages(QStringList());
}

void MainWindow::addPackages(const QStringList &packagesList)
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    // Asked before anything else, because the dialog can change the component and the wish to
    // sign, and both are used below. Cancelling it cancels the whole addition. If the user has
    // switched the dialog off, the stored values are used as they are.
    if (m_showAddPkgSettings && showAddPkgSettings() != QDialog::Accepted) {
        return;
    }
    QStringList files = packagesList;
    if (files.isEmpty()) {
        const QString component =
            m_currentComponent.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_currentComponent);
        files = QFileDialog::getOpenFileNames(nullptr, tr("Adding Packages%1").arg(component),
                                              m_lastPackagesDir, tr("Packages (*.deb *.udeb)"));
        if (files.isEmpty()) {
            return;
        }
    }
    // Files are signed only where signing is offered.
    const bool sign = m_signPackage && m_signAvailable;
    if (sign && !ensureSignKey()) {
        return;
    }
    // The list cannot be empty here. The directory of the first file becomes the starting point of
    // the next file dialog; it is held in memory only and begins at the home directory in each
    // run.
    m_lastPackagesDir = QFileInfo(files.first()).absolutePath();
    tab->addPackages(files, m_currentComponent, sign, tab->signKeyId());
}

// Edits the settings for adding packages, from the menu or as the first step of addPackages. The
// result matters to the latter: without a tab it is Rejected, which stops the addition just as
// Cancel does. The members change only when the dialog is accepted.
int MainWindow::showAddPkgSettings()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return QDialog::Rejected;
    }
    AddPkgSettingsDialog dialog(this);
    dialog.setSignVisible(m_signAvailable);
    dialog.setComponents(tab->repoShell()->repoInfo().components);
    dialog.setComponent(m_currentComponent);
    dialog.setSignPackage(m_signPackage);
    dialog.setShowDialog(m_showAddPkgSettings);
    dialog.setCheckDepends(m_addPkgCheckDepends);
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        m_currentComponent = dialog.component();
        m_signPackage = dialog.signPackage();
        m_showAddPkgSettings = dialog.showDialog();
        m_addPkgCheckDepends = dialog.checkDepends();
        tab->repoShell()->setCheckDependsOnAdd(m_addPkgCheckDepends);
    }
    return result;
}

// Returns true if the current tab has a key to sign with, asking for one if needed. A key chosen
// here is set for all tabs and stored, so the question is not repeated for each repository.
bool MainWindow::ensureSignKey()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return false;
    }
    if (!tab->signKeyId().isEmpty()) {
        return true;
    }
    GpgKeysDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedKeyId().isEmpty()) {
        setSignKeyForAllTabs(dialog.selectedKeyId());
    }
    // Asks the tab again instead of trusting the dialog, so a cancelled dialog and one without a
    // chosen key both come out as false.
    return !tab->signKeyId().isEmpty();
}

void MainWindow::setSignKeyForAllTabs(const QString &keyId)
{
    m_signKeyId = keyId;
    // The tabs made later read it from the settings.
    QSettings().setValue(QStringLiteral("signKeyID"), m_signKeyId);
    for (RepoWidget *tab : tabs()) {
        tab->setSignKeyId(keyId);
    }
}

// Asks what to do with a package that the repository already has and writes the decision to *rule.
// It runs in the window's thread while the engine's thread is held by the blocking connection, so
// the pointer stays valid and the engine reads the rule after this returns. A null rule leaves
// nowhere to answer, and no box is shown.
void MainWindow::packagesReplacementHandler(RepoShell::ErrorCode error, PackageReplacementRules *rule,
                                            PackageInfoPtr pkg, bool singlePackage)
{
    if (!rule) {
        return;
    }
    // Without a package both names are empty and the question appears without them; it can still
    // be answered.
    const QString name = pkg ? pkg->name : QString();
    const QString architecture = pkg ? pkg->architecture : QString();
    QString text;
    switch (error) {
    case RepoShell::PACKAGE_EXISTS_NEW_VERSION:
        text = tr("The repository already contains a package %1 (%2) of a newer version. Do you want to "
                  "replace it?")
                   .arg(name, architecture);
        break;
    case RepoShell::PACKAGE_EXISTS_OLD_VERSION:
        text = tr("The repository already contains a package %1 (%2) of an earlier version. Do you want to "
                  "replace it?")
                   .arg(name, architecture);
        break;
    case RepoShell::PACKAGE_EXISTS:
        text = tr("The package %1 (%2) already exists. Do you want to replace it?").arg(name, architecture);
        break;
    default:
        break;
    }

    QMessageBox box(QMessageBox::Question, tr("Package replacement"), text, QMessageBox::NoButton, nullptr,
                    Qt::Dialog);
    box.setObjectName(QStringLiteral("packageReplacementBox"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *yesButton = box.addButton(tr("Yes"), QMessageBox::YesRole);
    yesButton->setObjectName(QStringLiteral("m_replaceYesButton"));
    // Escape and the close button keep the package that is there. Without an escape button of its own,
    // the box would take its lone "Yes" for Escape, or refuse to close.
    QPushButton *keepButton = box.addButton(QString(), QMessageBox::RejectRole);
    keepButton->setObjectName(QStringLiteral("m_replaceKeepButton"));
    box.setEscapeButton(keepButton);
    box.setDefaultButton(yesButton);

    QPushButton *applyButton = nullptr;
    QButtonGroup *group = nullptr;
    // The radio buttons and "Apply to all" are offered only if more packages may follow. For a
    // single package, applyButton and group stay null, which the evaluation at the end tests for.
    if (!singlePackage) {
        auto *groupBox = new QGroupBox(&box);
        groupBox->setObjectName(QStringLiteral("m_replaceRulesGroupBox"));
        groupBox->setToolTip(tr("You can immediately choose what to do with all subsequent matches; to do "
                                "this, select one of the options and click \"Apply to all\""));
        auto *layout = new QVBoxLayout(groupBox);
        group = new QButtonGroup(groupBox);
        const struct
        {
            const char *text;
            const char *toolTip;
        } rules[] = {
            {QT_TR_NOOP("Give preference to versions higer"),
             QT_TR_NOOP("In case of matching package, preference will be given to the package with a higher "
                        "version")},
            {QT_TR_NOOP("Give preference to versions lower"),
             QT_TR_NOOP("In case of matching package, preference will be given to the package with a lower "
                        "version")},
            {QT_TR_NOOP("Replace all packages"), QT_TR_NOOP("If the package matches, always replace it")},
            {QT_TR_NOOP("Do not replace packages"),
             QT_TR_NOOP("Always give preference to packages already present in the repository")},
        };
        // The id of a button is its place in the table above and is used as the index into
        // ruleValues below. Both must keep the same order: id 1 is the preference for lower
        // versions and picks RULE_PREFER_LOWER.
        int id = 0;
        for (const auto &entry : rules) {
            auto *radio = new QRadioButton(tr(entry.text), groupBox);
            radio->setObjectName(QStringLiteral("m_ruleRadioButton%1").arg(id));
            radio->setToolTip(tr(entry.toolTip));
            group->addButton(radio, id);
            layout->addWidget(radio);
            ++id;
        }
        if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
            grid->addWidget(groupBox, 1, 2);
        }
        applyButton = box.addButton(tr("Apply to all"), QMessageBox::ApplyRole);
        applyButton->setObjectName(QStringLiteral("m_applyToAllButton"));
        // Useless until an option is chosen, as the group starts without a checked button. The
        // first toggle enables it, and an exclusive group cannot be cleared by a click afterwards.
        applyButton->setEnabled(false);
        connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), applyButton,
                [applyButton] { applyButton->setEnabled(true); });
    }

    // Hidden once every button is in: adding a button lays them out and shows them again.
    keepButton->hide();
    // Stays null if the box is closed without a button reporting a click. The last branch below
    // then keeps the package that is there, so closing the box never replaces anything.
    QAbstractButton *clicked = nullptr;
    connect(&box, &QMessageBox::buttonClicked, &box,
            [&clicked](QAbstractButton *button) { clicked = button; });
    box.exec();

    static const PackageReplacementRules ruleValues[] = {RULE_PREFER_HIGHER, RULE_PREFER_LOWER,
                                                         RULE_ALWAYS_REPLACE, RULE_NEVER_REPLACE};
    // The id is checked against both ends before it is used as an index: checkedId is -1 when
    // nothing is chosen, and the table has four entries. Only "Apply to all" looks at the radio
    // buttons; an option chosen before pressing "Yes" has no effect.
    if (applyButton && clicked == applyButton && group && group->checkedId() >= 0 && group->checkedId() < 4) {
        *rule = ruleValues[group->checkedId()];
    } else if (clicked == yesButton) {
        *rule = RULE_REPLACE;
    } else {
        *rule = RULE_KEEP;
    }
}

void MainWindow::removePackages()
{
    RepoWidget *tab = currentTab();
    if (!tab || tab->selectedPackageIndexes().isEmpty()) {
        return;
    }
    if (QMessageBox::question(this, tr("Remove confirmation"), tr("Do you want to remove selected packages?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    tab->removePackages(selectedPackages(tab));
}

// Signs the selected packages or, if none is selected, those below the current row. The key comes
// first, since there is no point in asking for confirmation without one.
void MainWindow::signPackages()
{
    RepoWidget *tab = currentTab();
    if (!tab || !ensureSignKey()) {
        return;
    }
    QList<QModelIndex> rows = tab->selectedPackageIndexes();
    // With the cursor on a folder or on the repository row, no package is selected. leafIndexes
    // then collects the rows below it, so signing a folder signs what it contains. The current
    // index belongs to the proxy and must be mapped to the source model first.
    if (rows.isEmpty()) {
        const QModelIndex current = tab->repoProxyModel()->mapToSource(tab->repoTreeView()->currentIndex());
        if (!current.isValid()) {
            return;
        }
        rows = RepoModel::leafIndexes(tab->repoModel(), current);
    }
    if (QMessageBox::question(this, tr("Sign confirmation"), tr("Do you want to sign selected packages?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    QList<PackageInfoPtr> packages;
    for (const QModelIndex &row : qAsConst(rows)) {
        const PackageInfoPtr package = row.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>();
        // Leaf rows can also be empty folders, which have no package or one without a name. If
        // nothing is left after this filter, no job is started.
        if (package && !package->name.isEmpty()) {
            packages.append(package);
        }
    }
    if (packages.isEmpty()) {
        return;
    }
    tab->repoShell()->signPackages(packages, tab->signKeyId());
}

void MainWindow::showParametersDialog()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    ParametersDialog dialog(this);
    dialog.setGpgKeysVisible(m_signAvailable);
    dialog.setShowPkgVersion(m_showPkgVersion);
    dialog.setSignKeyId(tab->signKeyId());
    dialog.adjustSize();
    // Cancelling leaves the members and the tabs as they were, because the dialog works on copies
    // of the values.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    m_showPkgVersion = dialog.showPkgVersion();
    // Every tab shows its packages alike and signs with the key chosen last.
    for (RepoWidget *each : tabs()) {
        each->setShowPackageVersion(m_showPkgVersion);
    }
    if (m_signAvailable) {
        setSignKeyForAllTabs(dialog.signKeyId());
    }
}

void MainWindow::customContextMenuRequested(const QPoint &pos)
{
    RepoWidget *tab = currentTab();
    if (!tab || fromOtherTab()) {
        return;
    }
    RepoTreeView *view = tab->repoTreeView();
    RepoModel *model = tab->repoModel();
    const QModelIndex current = tab->repoProxyModel()->mapToSource(view->currentIndex());
    if (!current.isValid()) {
        return;
    }
    const QModelIndexList selected =
        view->selectionModel() ? view->selectionModel()->selectedIndexes() : QModelIndexList();
    for (const QModelIndex &index : selected) {
        const QModelIndex source = tab->repoProxyModel()->mapToSource(index);
        // A row without children is taken for a package. One such row in the selection is enough
        // for the export entries, so the loop ends there. The selected indexes come from the proxy
        // and are mapped before the source model is asked.
        if (source.isValid() && model->rowCount(source) == 0) {
            ui->m_exportSelectedPackagesAction->setVisible(true);
            ui->m_exportWithDependsAction->setVisible(true);
            break;
        }
    }

    // The menu is made for this one call and only borrows the window's actions and submenus.
    // Neither addAction nor addMenu takes them over, so they survive when it is destroyed.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("packageContextMenu"));
    // The kind of row decides the entries. The first top-level row is the repository and gets the
    // commands for the whole of it, a row with children is a folder, and a row without is treated
    // as a package.
    if (current == model->index(0, 0)) {
        menu.addAction(ui->m_changeRepoAction);
        menu.addMenu(ui->m_exportRepoMenu);
        menu.addMenu(ui->m_dependsCheckMenu);
        if (tab->repoShell()->isSingleArchitecture()) {
            menu.addAction(ui->m_signPackagesAction);
        }
        menu.addAction(ui->m_removeRepoAction);
        menu.addAction(ui->m_addPackageFromExtRepoAction);
        menu.addAction(ui->m_upgradeRepoAction);
        menu.addAction(ui->m_addPackagesAction);
        menu.addAction(ui->m_hideStatusLineAction);
    } else if (model->rowCount(current) > 0) {
        menu.addAction(ui->m_signPackagesAction);
        menu.addAction(ui->m_addPackagesAction);
        menu.addAction(ui->m_hideStatusLineAction);
    } else {
        menu.addMenu(ui->m_dependsCheckMenu);
        menu.addAction(ui->m_exportSelectedPackagesAction);
        menu.addAction(ui->m_exportWithDependsAction);
        menu.addAction(ui->m_signPackagesAction);
        menu.addAction(ui->m_removePackagesAction);
        menu.addAction(ui->m_addPackagesAction);
        menu.addAction(ui->m_hideStatusLineAction);
    }
    menu.exec(view->viewport()->mapToGlobal(pos));
}

// -----------------------------------------------------------------------------------------------------
// Dependency and upgrade commands

void MainWindow::dependSourceChanged()
{
    // Finds the scope by looking for the triggered action among the map's values. A sender that is
    // not in the map leaves DEPENDS_REPO_NONE, which means no checking.
    auto *action = qobject_cast<QAction *>(sender());
    int type = DEPENDS_REPO_NONE;
    for (auto it = m_dependsActions.cbegin(); it != m_dependsActions.cend(); ++it) {
        if (it.value() == action) {
            type = it.key();
            break;
        }
    }
    m_dependsRepoType = type;
    // Every tab checks in the scope shown by the window's check mark and icon.
    for (RepoWidget *tab : tabs()) {
        tab->setDependsRepoType(m_dependsRepoType);
    }
    updateDependsToolTip();
    updateDependsCheckIcon();
}

void MainWindow::checkDepends()
{
    checkDependsOn(actingTab());
}

// The common end of three ways: the menu action, a tab's own button and a successful download.
// After a download the tab may be in the background, so it is passed in and not looked up here.
void MainWindow::checkDependsOn(RepoWidget *tab)
{
    if (!tab) {
        return;
    }
    // The window's scope is tested and not the tab's. The two agree, because dependSourceChanged
    // writes each choice to the open tabs and applyPreferences gives it to new ones.
    if (m_dependsRepoType == DEPENDS_REPO_NONE) {
        QMessageBox box(QMessageBox::Warning, tr("Warning!"), tr("Dependences checking is disabled."),
                        QMessageBox::Yes);
        box.exec();
        return;
    }
    tab->checkDepends(selectedPackages(tab));
}

// Tells whether a cell of the dependency view names a version that can be downloaded. Column 0
// holds the package name, and " - " marks a source without the package. Column 1 counts only in
// the public scope: a version in column 2 qualifies in each scope, the same text in column 1 does
// not when the scope is DEPENDS_REPO_ALL.
bool MainWindow::isQualifyingCell(const QModelIndex &index, int dependsRepoType)
{
    if (!index.isValid() || index.column() <= 0) {
        return false;
    }
    if (index.data(Qt::DisplayRole).toString() == QLatin1String(" - ")) {
        return false;
    }
    // With the repository in the scope, column 1 is its own "Local" column.
    return index.column() != 1 || dependsRepoType == DEPENDS_REPO_PUBLIC;
}

void MainWindow::packageDependsContextMenuRequested(const QPoint &pos)
{
    RepoWidget *tab = actingTab();
    if (!tab) {
        return;
    }
    QTreeView *view = tab->dependsTreeView();
    const QModelIndex index = view->indexAt(pos);
    // With fewer than two columns there is only the name and no version to add.
    if (!index.isValid() || !view->model() || view->model()->columnCount() < 2) {
        return;
    }
    // Taken from the model that is being shown and not from m_dependsRepoType, since the meaning
    // of column 1 depends on the scope of the model.
    const int scope = tab->dependsModel()->dependsRepoType();
    int count = 0;
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : selected) {
        // Counting stops at two, because only none, one and several make a difference: no menu,
        // the singular text or the plural text.
        if (isQualifyingCell(cell, scope) && ++count == 2) {
            break;
        }
    }
    if (count == 0) {
        return;
    }
    ui->m_addToLocalRepoAction->setText(count == 1 ? tr("Add package to local repository")
                                                   : tr("Add packages to local repository"));
    QMenu menu(tab);
    menu.setObjectName(QStringLiteral("dependsContextMenu"));
    menu.addAction(ui->m_addToLocalRepoAction);
    menu.exec(view->viewport()->mapToGlobal(pos));
}

// Turns selected cells into packages to download. Cells that do not qualify are passed over, so a
// selection of whole rows, with names and empty cells, works as well. Without a tab, or with no
// suitable cell, the list is empty.
QList<PackageInfo> MainWindow::selectedPackagesInfo(const QModelIndexList &indexes) const
{
    QList<PackageInfo> packages;
    RepoWidget *tab = currentTab();
    if (!tab) {
        return packages;
    }
    const int scope = tab->dependsModel()->dependsRepoType();
    for (const QModelIndex &index : indexes) {
        if (!isQualifyingCell(index, scope)) {
            continue;
        }
        PackageInfo info;
        const QString nameText = index.sibling(index.row(), 0).data(Qt::DisplayRole).toString();
        // Column 0 can carry a condition after the name: "foo (>= 1.2)" gives "foo", and a plain
        // "foo" stays as it is. The version is the text of the selected cell itself, so two cells
        // in one row can ask for two versions of the same package.
        const int end = nameText.indexOf(QLatin1String(" ("));
        info.name = end < 0 ? nameText : nameText.left(end);
        info.version = index.data(Qt::DisplayRole).toString();
        info.architecture = tab->dependsModel()->sourceKey();
        // The same version can be offered by several sources and so be selected in several
        // columns. It is taken once; another version of the same package is kept as an entry of
        // its own.
        const bool known = std::any_of(packages.cbegin(), packages.cend(), [&info](const PackageInfo &other) {
            return other.name == info.name && other.architecture == info.architecture &&
                   other.version == info.version;
        });
        if (!known) {
            packages.append(info);
        }
    }
    return packages;
}

void MainWindow::addPackageToLocalRepo()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const QModelIndexList indexes = tab->dependsTreeView()->selectionModel()->selectedIndexes();
    if (indexes.isEmpty()) {
        return;
    }
    const QList<PackageInfo> packages = selectedPackagesInfo(indexes);
    if (packages.isEmpty()) {
        return;
    }
    // The check that follows a successful download is started from the engine's result (connectRepoWidget).
    tab->repoShell()->downloadPackages(packages);
}

void MainWindow::addPackageFromInternet()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    AddPackageDialog dialog(tab->repoShell(), this);
    dialog.exec();
}

void MainWindow::editExternalRepos()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    RepoShell *shell = tab->repoShell();
    EditExternalReposDialog dialog(this);
    dialog.setRepos(shell->aptRepositories());
    dialog.setAliases(shell->aliases());
    dialog.setEnabledRepos(shell->enabledRepos());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QMap<QString, QString> aliases = dialog.aliases();
    const QStringList enabled = dialog.enabledRepos();
    // Written to the current tab's engine first, since saveRepoSettings reads the values from
    // there. In the other order the old values would be stored while the other tabs received the
    // new ones.
    shell->setAliases(aliases);
    shell->setEnabledRepos(enabled);
    // Stored now and given to every tab: no edit waits for the exit, nor is lost to another tab's values.
    saveRepoSettings();
    for (RepoWidget *each : tabs()) {
        if (each != tab) {
            each->setExternalSources(aliases, enabled);
        }
    }
}

void MainWindow::upgradeRepo()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    QStringList sources;
    {
        SourcesSelectorWidget selector(this);
        AptUtils apt;
        selector.setSources(apt.aptRepositories(true));
        if (selector.exec() != QDialog::Accepted) {
            return;
        }
        // The list stays empty while all sources are checked, and then no file of chosen sources
        // is made. It is needed only when the user leaves some of them out.
        if (selector.hasUncheckedSources()) {
            sources = selector.selectedSources();
        }
    }
    RepoShell *shell = tab->repoShell();
    if (!sources.isEmpty() && !shell->createCustomSourcesList(sources)) {
        QMessageBox::critical(this, tr("Create source.list file error"),
                              tr("Failed to create file with selected sources"), QMessageBox::Ok);
        return;
    }
    // One dialog per check: the connection lasts until the check's end.
    connect(tab, &RepoWidget::downloadablePackagesReady, this, &MainWindow::showUpgradeRepoDialog,
            Qt::UniqueConnection);
    // Ends the handler of an earlier check on this tab. Qt::UniqueConnection cannot recognise a
    // repeated lambda, so its handle is kept in the map; the end of the old check could otherwise
    // cut the connection made for the new one. With no earlier check, take returns an empty handle
    // and nothing happens.
    QObject::disconnect(m_upgradeChecks.take(tab));
    QPointer<RepoWidget> guard(tab);
    m_upgradeChecks.insert(tab, connect(
                                    shell, &RepoShell::jobResult, this,
                                    [this, guard](int job, int) {
                                        if (job != JOB_GENERAL || !guard) {
                                            return;
                                        }
                                        disconnect(guard, &RepoWidget::downloadablePackagesReady, this,
                                                   &MainWindow::showUpgradeRepoDialog);
                                        QObject::disconnect(m_upgradeChecks.take(guard));
                                    },
                                    Qt::QueuedConnection));
    // Started last, after both connections are in place, so neither the packages nor the end of
    // the check can be missed.
    tab->checkUpdates();
}

void MainWindow::showUpgradeRepoDialog()
{
    RepoWidget *tab = actingTab();
    if (!tab) {
        return;
    }
    // The first result uses up the connection. A further signal from the same check would
    // otherwise open a second dialog.
    disconnect(tab, &RepoWidget::downloadablePackagesReady, this, &MainWindow::showUpgradeRepoDialog);
    RepoShell *shell = tab->repoShell();

    auto *dialog = new UpgradeRepoDialog;
    dialog->setObjectName(QStringLiteral("upgradeRepoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog goes with the tab's engine.
    connect(shell, &QObject::destroyed, dialog, &QObject::deleteLater);
    QPointer<UpgradeRepoDialog> guard(dialog);
    connect(dialog, &UpgradeRepoDialog::okPressed, shell, [tab, guard] {
        if (!guard) {
            return;
        }
        // The names are read from the dialog before it is accepted, because accepting closes it
        // and WA_DeleteOnClose then deletes it. Accepting does not emit rejected, so the file with
        // the chosen sources stays for the upgrade; only a rejected dialog removes it.
        tab->upgradeRepo(guard->selectedPackageNames());
        guard->accept();
    });
    connect(dialog, &QDialog::rejected, shell, [shell, guard] {
        // Dropped once the engine has nothing left that reads it.
        shell->removeCustomSourcesList();
        if (guard) {
            guard->close();
        }
    });
    // Nothing is chosen while the engine works.
    connect(shell, &RepoShell::started, dialog, [guard] {
        if (guard) {
            guard->setEnabled(false);
        }
    });
    connect(shell, &RepoShell::idle, dialog, [guard] {
        if (guard) {
            guard->setEnabled(true);
        }
    });
    dialog->setPackages(shell->upgradablePackages());
    // The started and idle signals report later changes only, so the state at this moment is set
    // by hand. An engine still finishing its check leaves the dialog disabled until its idle
    // signal.
    dialog->setEnabled(!shell->isRunning());
    dialog->show();
}

// -----------------------------------------------------------------------------------------------------
// Publication commands

int MainWindow::currentServerType() const
{
    RepoWidget *tab = currentTab();
    // Without a tab the answer is HTTP, so callers get a usable type and need no test of their
    // own.
    return tab ? tab->currentServerType() : int(HTTP);
}

QString MainWindow::serverTypeName(int type)
{
    return RepoWidget::serverTypeName(type);
}

bool MainWindow::isPublishedRepoPath(const QString &path) const
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return false;
    }
    const QList<PublishedRepo> published = tab->repoShell()->publishedRepos();
    return std::any_of(published.cbegin(), published.cend(),
                       [&path](const PublishedRepo &record) { return record.repoPath == path; });
}

// True only if a single record matches the current tab in path, port and server type. The same
// repository on another port does not count. The caller supplies the list, so one reading can
// serve several decisions.
bool MainWindow::isPublishedHere(const QList<PublishedRepo> &published) const
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return false;
    }
    const QString path = tab->repoPath();
    const int port = tab->portNumber();
    const QString type = serverTypeName(currentServerType());
    return std::any_of(published.cbegin(), published.cend(), [&](const PublishedRepo &record) {
        return record.repoPath == path && record.port == port && record.serverType == type;
    });
}

void MainWindow::publishRepo()
{
    RepoWidget *tab = actingTab();
    // A signal from a background tab is ignored: the helpers called below look at the current tab,
    // and a mixture would store one repository's publication with another's values.
    if (!tab || tab != currentTab()) {
        return;
    }
    if (currentServerType() == FTP) {
        if (!NimbAdmin::PackageManager::isPackageInstalled(QStringLiteral("vsftpd"),
                                                           QStringLiteral("ii\\s%1"))) {
            // The attempt ends here even if the package is then installed; the user publishes
            // again afterwards.
            offerPackageInstall(nullptr, QStringLiteral("vsftpd"));
            return;
        }
        if (QMessageBox::question(this, tr("Rewrite confirmation"),
                                  tr("File /etc/vsftpd.conf will be rewrite. Do you want to continue?"),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
    }
    // The question comes only for a repository without packages, as the second half is not
    // evaluated otherwise. Declining leaves everything as it was.
    if (tab->packagesCount() == 0 &&
        QMessageBox::question(this, tr("Publication confirmation"),
                              tr("Do you want to publish an empty repository?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    const int port = tab->portNumber();
    int protocol = currentServerType();
    if (!tab->publishRepo(protocol)) {
        appendLog(tr("Repository is unpublished."));
        return;
    }
    updatePublishActions(false);
    appendLog(tr("Repository is published."));
    const QString portText = QString::number(port);
    // The port is noted before savePublishSettings, which stores the list, and that call must
    // follow the publication, because it writes the group only if the engine reports this
    // repository as published on the port. Publishing again on the same port adds no second entry.
    if (!m_busyHttpPorts.contains(portText)) {
        m_busyHttpPorts.append(portText);
    }
    savePublishSettings(QString());
}

// Ends the current repository's own publication and reports whether nothing of it is left on the
// port and type shown. The stored group and the port are released only after the engine has
// succeeded, so a failure leaves them matching the publication that still runs.
bool MainWindow::unpublishRepo()
{
    RepoWidget *tab = actingTab();
    if (!tab || tab != currentTab()) {
        return false;
    }
    const int type = currentServerType();
    if (type == LOCAL) {
        // A local repository is used through its path and has no server to stop, so this counts as
        // success.
        return true;
    }
    // The helper ends whatever is published on the port: only this repository's own publication goes.
    if (!isPublishedHere(tab->repoShell()->publishedRepos())) {
        updatePublishActions(true);
        return false;
    }
    if (!tab->unpublishRepo(tab->portNumber(), type)) {
        return false;
    }
    removePublishSettings(tab->portText());
    updatePublishActions(true);
    return true;
}

void MainWindow::addLocalSource()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    const QString line = tab->sourceLine();
    if (line.isEmpty()) {
        return;
    }
    if (tab->addToLocalSources(line)) {
        // The actions are swapped only when the source was really added, so the menu keeps
        // offering what can still be done. removeLocalSource swaps them back under the same
        // condition.
        ui->m_addSrcListAction->setVisible(false);
        ui->m_removeSrcListAction->setVisible(true);
    }
}

void MainWindow::removeLocalSource()
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    if (tab->repoShell()->removeLocalSource(tab->sourceLine())) {
        ui->m_addSrcListAction->setVisible(true);
        ui->m_removeSrcListAction->setVisible(false);
    }
}

void MainWindow::updateSrcListActions()
{
    RepoWidget *tab = currentTab();
    // A line without an address names no source.
    ui->m_addSrcListAction->setEnabled(tab && !tab->repoPathOrEmpty().isEmpty() &&
                                       !tab->sourceLine().isEmpty());
}

void MainWindow::editSourcesLists()
{
    const QString program = QStringLiteral("nimb-admin-sourcelist");
    if (!NimbAdmin::PackageManager::isPackageInstalled(program, QStringLiteral("ii\\s%1"))) {
        offerPackageInstall(nullptr, program);
        return;
    }
    // Waits in a local event loop: the window keeps painting while the editor is open.
    ToolWait::run(program, {});
}

void MainWindow::showPublishedRepos()
{
    PublishedReposDialog dialog(this);
    // Read through the window's engine, so the dialog works without an open tab.
    dialog.setPublishedRepos(m_repoShell->publishedRepos());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QList<PublishedRepo> unchecked = dialog.uncheckedRepos();
    for (const PublishedRepo &record : unchecked) {
        // The record carries the server type as text. "HTTP" is compared exactly, and any other
        // text is treated as FTP.
        const int type = record.serverType == QLatin1String("HTTP") ? int(HTTP) : int(FTP);
        RepoWidget *tab = currentTab();
        const bool done =
            tab ? tab->unpublishRepo(record.port, type) : m_repoShell->unpublishRepo(record.port, type);
        if (!done) {
            // A publication that could not be ended keeps its port and settings, and the loop goes
            // on with the next one.
            continue;
        }
        removePublishSettings(QString::number(record.port));
        // The publish and unpublish actions describe the port and server type of the current tab,
        // so they need an update only if the record just ended was on exactly these. The state is
        // asked anew from the engine.
        if (tab && record.port == tab->portNumber() && type == currentServerType()) {
            updatePublishActions(!tab->repoShell()->isPublished(tab->portNumber(), currentServerType()));
        }
    }
}

void MainWindow::currentPortChange()
{
    RepoWidget *tab = currentTab();
    if (!tab || fromOtherTab()) {
        return;
    }
    // The port typed may be the one this repository is published on.
    const QList<PublishedRepo> published = tab->repoShell()->publishedRepos();
    applyPublishActions(!isPublishedHere(published), published);
}

void MainWindow::serverTypeChanged(int index)
{
    RepoWidget *tab = currentTab();
    if (!tab || fromOtherTab()) {
        return;
    }
    const int type = tab->serverTypeAt(index);
    // One read of the publication state for the whole evaluation.
    const QList<PublishedRepo> published = tab->repoShell()->publishedRepos();
    // If this repository is published with the values now shown, only unpublishing makes sense,
    // and the rest of the method, which prepares for publishing, is skipped.
    if (isPublishedHere(published)) {
        applyPublishActions(false, published);
        return;
    }
    const bool offered = type != LOCAL;
    ui->m_publicationMenu->menuAction()->setEnabled(offered);
    ui->m_publishRepoAction->setEnabled(offered);
    ui->m_unpublishRepoAction->setEnabled(offered);
    const QString path = tab->repoPath();
    const QString typeName = serverTypeName(currentServerType());
    for (const PublishedRepo &record : published) {
        if (record.repoPath != path || record.serverType != typeName) {
            ui->m_publishRepoAction->setToolTip(tr("Another repository is published"));
            ui->m_unpublishRepoAction->setVisible(true);
        }
    }
    applyPublishActions(true, published);
}

// For callers without a list of publications at hand: reads it and passes it on. Those that have
// already read one call applyPublishActions directly and save the second reading.
void MainWindow::updatePublishActions(bool canPublish)
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    applyPublishActions(canPublish, tab->repoShell()->publishedRepos());
}

// Sets the publish and unpublish actions for the current tab in three steps, each overruling the
// one before: first the caller's wish, then what is recorded on the tab's port, last the local
// server type. The order must be kept, or a port taken by another repository would be offered
// again.
void MainWindow::applyPublishActions(bool canPublish, const QList<PublishedRepo> &published)
{
    RepoWidget *tab = currentTab();
    if (!tab) {
        return;
    }
    QAction *publish = ui->m_publishRepoAction;
    QAction *unpublish = ui->m_unpublishRepoAction;
    publish->setVisible(canPublish);
    publish->setEnabled(canPublish);
    unpublish->setVisible(!canPublish);
    unpublish->setEnabled(!canPublish);
    // The menu itself stays enabled: "Show published repos" needs no tab.
    ui->m_publicationMenu->menuAction()->setEnabled(true);

    const QString path = tab->repoPath();
    const int port = tab->portNumber();
    const QString type = serverTypeName(currentServerType());
    for (const PublishedRepo &record : published) {
        // Publications on other ports do not stand in the way and have no say in the state of
        // these actions.
        if (record.port != port) {
            continue;
        }
        if (record.repoPath == path && record.serverType == type) {
            publish->setVisible(canPublish);
            unpublish->setVisible(!canPublish);
            publish->setToolTip(QString());
        } else {
            // The port is taken by another repository or server type. Publishing stays visible but
            // disabled, with the reason as its tool tip, and unpublishing is hidden, since it
            // would not concern this repository. Example: /srv/b is recorded on 8000 and the tab
            // shows /srv/a with port 8000.
            publish->setVisible(true);
            publish->setEnabled(false);
            publish->setToolTip(tr("Another repo already published"));
            unpublish->setVisible(false);
        }
    }
    // Comes after the loop so that nothing enables the action again: a local repository is not
    // published through a server.
    if (currentServerType() == LOCAL) {
        publish->setEnabled(false);
    }
    tab->setPublishState(canPublish);
}
