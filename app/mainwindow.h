#pragma once

#include "engine/enginetypes.h"
#include "engine/packageinfo.h"
#include "engine/reposhell.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;
class QDockWidget;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class RepoWidget;
class StartSelectActionDialog;

namespace Ui {
class MainWindow;
}

// The program's only top-level window: menus, tool bar, one tab (RepoWidget) per open repository, the
// status bar with the progress of the running job and its stop button, and the "Extended log" dock. Its
// slots turn the user's commands into calls of the current tab, the dialogs and the engines.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Gives package files to a tab: with no tab, the start-action dialog lets the user create or open a
    // repository first; with one tab (or toCurrent set) the current tab takes them; otherwise the user
    // chooses the tab.
    void addPackageFiles(const QStringList &files, bool toCurrent);

    // The local files of a drag's URL list whose names contain ".deb".
    static QStringList droppedPackageFiles(const QMimeData *data);

public slots:
    // A message of a second start: "raise", or package paths joined by "&".
    void onMessageReceived(const QString &message);

private slots:
    void createRepo();
    void openRepo();
    void changeRepo();
    void importRepo();
    void repoPathChanged();
    void currentItemChanged(const QModelIndex &current);
    void removeRepo();
    void upgradeRepo();
    void addPackages(const QStringList &packagesList);
    void addPackages();
    void removePackages();
    void packageDependsContextMenuRequested(const QPoint &pos);
    void customContextMenuRequested(const QPoint &pos);
    void dependSourceChanged();
    void editSourcesLists();
    void addLocalSource();
    void removeLocalSource();
    void publishRepo();
    bool unpublishRepo();
    void checkDepends();
    void signPackages();
    void showCritical(const QString &text, const QString &detailedText = QString(),
                      RepoShell::ErrorType error = RepoShell::CRITICAL);
    void showUpgradeRepoDialog();
    void currentPortChange();
    void serverTypeChanged(int index);
    int showAddPkgSettings();
    void showParametersDialog();
    void about();
    void addPackageToLocalRepo();
    void exportRepo();
    void repoShellStarted(const QString &startMsg);
    void repoShellFinished(JobId jobId, const QString &finishMsg);
    void repoShellQuestion(const QString &dialogTitle, const QString &text);
    void addPackageFromInternet();
    void editExternalRepos();
    void showPublishedRepos();
    void packagesReplacementHandler(RepoShell::ErrorCode error, PackageReplacementRules *rule,
                                    PackageInfoPtr pkg, bool singlePackage = false);
    void appendLog(const QString &inMessage);
    void onExtendedLogChanged(bool inExtended);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The close button and Exit alike: under a running job the user is asked; on Yes every engine is
    // stopped and the window closes once all of them are idle.
    void closeEvent(QCloseEvent *event) override;

private:
    RepoWidget *currentTab() const;
    // The tab that sent the signal being handled is not the current one (a tab's signal acts on that tab).
    bool fromOtherTab() const;
    // Connects a new tab's signals to the window before it is added.
    void connectRepoWidget(RepoWidget *tab);
    // As if the tab's close button had been pressed.
    void closeTab(int index);
    void tabChanged(int index);
    // Actions that need a tab off, title alone: the state of a window without tabs.
    void setNoTabState();
    void setRepoActionsEnabled(bool enabled);
    void toggleStatusLine();
    void setStatusFilter(int status, bool visible);
    void progressTick();
    void stopJob();
    // Every engine the window owns: its own, every tab's and those of closed tabs not yet deleted.
    QList<RepoShell *> ownedShells() const;
    // The engine whose job the progress bar shows: the current tab's while it runs or queues a job, else
    // the first busy one; null when every engine is idle.
    RepoShell *runningShell() const;
    // Busy while any owned engine runs or queues a job (nested ones included), idle when all are.
    void updateBusyState();
    // Stops every busy engine and waits, in a local event loop so that questions are still answered,
    // until every engine is idle.
    void stopAllAndWait();
    // After a change job has ended: the tab title, the window title and the recent list follow the
    // engine's path.
    void followChangedPath(RepoWidget *tab, const QString &oldPath);
    // The tab's engine reports its repository published on the tab's port under its current server type.
    bool isPublishedOnTabPort(RepoWidget *tab, const QString &repoPath) const;

    // --- construction
    void setInitialStates();
    void setupStatusBar();
    void setupFilterButton();
    void setupLogDock();
    void connectOwnShell();
    void connectActions();
    void setupDependsCheck();
    void updateDependsToolTip();
    void updateDependsCheckIcon();

    // --- package, publication and dependency commands
    // The tab's signing key, asked for with the key dialog when it has none; the chosen key becomes the
    // window's and every tab's.
    bool ensureSignKey();
    void setSignKeyForAllTabs(const QString &keyId);
    QList<RepoWidget *> tabs() const;
    // The tab a tab's signal came from, else the current tab.
    RepoWidget *actingTab() const;
    void checkDependsOn(RepoWidget *tab);
    // The selected cells of the dependency view that name a version to download.
    static bool isQualifyingCell(const QModelIndex &index, int dependsRepoType);
    QList<PackageInfo> selectedPackagesInfo(const QModelIndexList &indexes) const;
    void updatePublishActions(bool canPublish);
    // Applies the publish rules to the records read once by the caller.
    void applyPublishActions(bool canPublish, const QList<PublishedRepo> &published);
    bool isPublishedRepoPath(const QString &path) const;
    // A record of the current tab's engine for this repository on the tab's port under the current type.
    bool isPublishedHere(const QList<PublishedRepo> &published) const;
    int currentServerType() const;
    static QString serverTypeName(int type);
    void updateSrcListActions();

    // --- settings and the recent list
    void loadSettings();
    void saveSettings();
    void loadRepoSettings();
    // Gives the tab the stored aliases and the enabled apt sources.
    void loadRepoSettings(RepoWidget *tab);
    void saveRepoSettings();
    void savePublishSettings(const QString &repoPath);
    void removePublishSettings(const QString &port);
    void loadPublishSettings();
    // Every preference of a new tab: scope, check after adding, versions shown, signing key, aliases and
    // enabled sources.
    void applyPreferences(RepoWidget *tab);
    void updateRecentRepos();
    void createRecentActions();
    static bool isNotRepository(const QString &path);

    RepoShell *m_repoShell;
    QStringList m_busyHttpPorts;
    QList<QAction *> m_recentActions;
    QStringList m_openedRepos;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_stopButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QDockWidget *m_logDock = nullptr;
    QPlainTextEdit *m_logView = nullptr;
    QTimer *m_progressTimer;
    QToolButton *m_filterButton = nullptr;
    int m_port = 0;
    QString m_currentComponent;
    bool m_signPackage = false;
    bool m_showAddPkgSettings = true;
    bool m_showPkgVersion = true;
    bool m_addPkgCheckDepends = true;
    bool m_signAvailable = true;
    QString m_lastPackagesDir;
    QString m_signKeyId;
    QStringList m_pendingPackages;
    QString m_currentRepoPath;
    int m_dependsRepoType = DEPENDS_REPO_ALL;
    QMap<int, QAction *> m_dependsActions;
    QMap<int, QString> m_dependsToolTips;
    Ui::MainWindow *ui;

    // The start-action dialog while it is open: files that arrive meanwhile join its pending list.
    QPointer<StartSelectActionDialog> m_startDialog;
    QActionGroup *m_dependsGroup = nullptr;
    QAction *m_showExtendedLogAction = nullptr;
    QList<QAction *> m_filterActions;
    // Closed tabs whose engine still works; each is deleted once its engine is idle, the rest at exit.
    QList<QPointer<RepoWidget>> m_closedTabs;
    // The tabs whose upgrade check is running, each with the connection that ends it.
    QMap<RepoWidget *, QMetaObject::Connection> m_upgradeChecks;
    // The window shows the busy state (disabled, stop button and progress bar shown).
    bool m_busy = false;
    // closeEvent waits for the stopped engines.
    bool m_closing = false;

    friend class WindowTestAccess;
    friend class TestMainWindowSettings;
    friend class TestMainWindowJobs;
    friend class TestMainWindowCommands;
};
