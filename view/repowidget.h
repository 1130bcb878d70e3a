#pragma once

#include "engine/enginetypes.h"
#include "engine/packageinfo.h"
#include "engine/repoinfo.h"
#include "engine/reposhell.h"

#include <QMap>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>

class DependsModel;
class DependsProxyModel;
class QTimer;
class QTreeView;
class RepoItem;
class RepoModel;
class RepoProxyModel;
class RepoTreeView;

namespace Ui {
class RepoWidget;
}

// One tab of the main window: one repository with its own engine, the package tree with its search line
// and counters, and on the right the repository page (description and publication panel), the package page
// (fields and dependency tree) or the error page. It relays its engine's signals as its own, forwards the
// main window's commands to the engine and hands out its views and models.
class RepoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RepoWidget(QWidget *parent = nullptr);
    ~RepoWidget() override;

    // --- forwarded to the engine
    void openRepo(const QString &path);
    int createRepo(const QString &path, const RepoInfo &info);
    void changeRepo(const QString &path, const RepoInfo &info);
    void deleteRepo();
    void addPackages(const QStringList &files, const QString &component, bool sign, const QString &keyId);
    // Each package keeps its own component; nothing is signed.
    void addPackages(const QStringList &files);
    void removePackages(const QList<PackageInfoPtr> &packages);
    void checkDepends(const QList<PackageInfoPtr> &packages);
    void checkUpdates();
    void upgradeRepo(const QStringList &names);
    void setDependsRepoType(int type);
    void setQuestionAnswer(bool answer);
    bool isPublished(int port, int type);
    bool publishRepo(int &protocol);
    bool unpublishRepo(int port, int protocol);
    bool addToLocalSources(const QString &entry);
    int packagesCount() const;
    RepoInfo repoInfo() const;
    QString repoPath() const;
    QString repoPathOrEmpty() const;

    // --- the preferences the main window gives every tab
    void setCheckDependsOnAdd(bool check);
    // Package rows show "name_version" when set; the tree is repainted.
    void setShowPackageVersion(bool show);
    // Alias per apt source key, and the apt sources the dependency check looks in.
    void setExternalSources(const QMap<QString, QString> &aliases, const QStringList &enabled);

    // --- views, models and state
    RepoShell *repoShell() const { return m_repoShell; }
    RepoModel *repoModel() const { return m_repoModel; }
    RepoProxyModel *repoProxyModel() const { return m_repoProxy; }
    RepoTreeView *repoTreeView() const;
    DependsModel *dependsModel() const { return m_dependsModel; }
    DependsProxyModel *dependsProxyModel() const { return m_dependsProxy; }
    QTreeView *dependsTreeView() const;
    QString signKeyId() const { return m_signKeyId; }
    void setSignKeyId(const QString &id) { m_signKeyId = id; }
    bool toggleStatusLine();
    QList<QModelIndex> selectedPackageIndexes() const;
    QList<RepoItem *> selectedItems() const;
    void addPackagesWhenReady(const QStringList &files, bool now);
    void refreshState();

    // --- publication panel
    QString sourceLine() const;
    void setPublishArch(const QString &text);
    int port() const { return m_port; }
    QString portText() const;
    QString portString() const;
    int portNumber() const;
    QString ipAddress() const;
    bool isTrusted() const;
    int serverTypeAt(int index) const;
    int currentServerType() const;
    void setPublishState(bool publishable);
    // The ports known to be taken, as the last load of the repository path left them.
    QStringList busyHttpPorts() const { return m_busyHttpPorts; }

    // --- the pages (called by the slots below; public for the main window's refresh)
    void setRepoInfo(const RepoInfo &info);
    void showPackageInfo(const PackageInfoPtr &package);
    void updateCheckDependsIcon();

    static QString serverTypeName(int type);
    static int serverTypeFromName(const QString &name);

signals:
    void repoShellStarted(QString startMsg);
    void repoShellFinished(JobId jobId, QString finishMsg);
    void repoShellQuestion(QString dialogTitle, QString text);
    void needImportRepo();
    void progressBarSetMaximum(int maximum);
    void progressStepChanged(int step);
    void newRepoPath(bool isEmpty);
    void itemChanged(bool isEnabled);
    void newTabTitle(QString repoPath);
    void downloadablePackagesReady();
    void publishRepoTriggered();
    void unpublishRepoTriggered();
    void enableRemovePackagesAction(bool isEnabled);
    void enableCheckDependsAction(bool isEnabled);
    void enableDependsCheckMenu(bool isEnabled);
    void dependsContextMenuRequested(QPoint pos);
    void currItemChanged(QModelIndex current);
    void serverTypeChanged(int index);
    void contextMenuRequested(QPoint pos);
    void critical(QString text, QString detailedtext = QString(),
                  RepoShell::ErrorType error = RepoShell::CRITICAL);
    void criticalNimb(QString text, QString detailedtext = QString(),
                      RepoShell::ErrorType error = RepoShell::CRITICAL);
    void portEditingFinished();
    void checkDependsToolButtonClicked();
    void srcListActionSetVisible(bool visible);
    void statusLabel(QString text);
    void needCloseRepo();

private slots:
    void changePackage(const QModelIndex &index);
    void currentItemChanged(const QModelIndex &current);
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void repoPathChanged();
    void setCurrentItem(const QModelIndex &index);
    void customContextMenuRequested(const QPoint &pos);
    void packageDependsContextMenuRequested(const QPoint &pos);
    void repoInfoAdded();
    void copySrcLineEdit();

private:
    void fillIpAddresses();
    void loadSettings();
    void loadReposSettings();
    void loadPublicationSettings();
    void updateSourceLine();
    void applyServerType();
    // The entries that are ports (1 to 65535), as decimal text, each once, in order.
    static QStringList validPorts(const QStringList &ports);
    // The local address of the default route, found without sending anything; empty when the probe
    // setting names no IPv4 address and port, or when there is no route.
    static QString probeOutgoingAddress();
    // The proxy index of the repository row (invalid while there is none).
    QModelIndex repoProxyIndex() const;
    // The selected proxy indexes without the repository row.
    QModelIndexList selectionWithoutRepoRow() const;
    // While a job runs: the processed count; the timer stops once the engine has nothing left.
    void progressTick();

    RepoShell *m_repoShell;
    DependsModel *m_dependsModel;
    DependsProxyModel *m_dependsProxy;
    Ui::RepoWidget *ui;
    QTimer *m_progressTimer;
    RepoModel *m_repoModel = nullptr;
    RepoProxyModel *m_repoProxy = nullptr;
    QStringList m_busyHttpPorts;
    int m_port = 0;
    QString m_signKeyId;
    QMap<QString, QString> m_sectionDescriptions;
    int m_dependsRepoType = DEPENDS_REPO_ALL;
    bool m_addPkgCheckDepends = true;
    QStringList m_pendingPackages;

    // The connection of the engine's repoInfoAdded while package files wait for the open.
    QMetaObject::Connection m_pendingConnection;
    // Set by the destructor: questions of the stopping job are no longer relayed.
    // The engine read a repository description since the tab's last openRepo (set in the job's thread).
    std::atomic<bool> m_openInfoRead{false};
    // Read by the relays that run in the job's thread.
    std::atomic<bool> m_closing{false};
};
