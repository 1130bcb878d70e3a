#pragma once

#include "engine/enginetypes.h"
#include "engine/jobqueue.h"
#include "engine/packagedepend.h"
#include "engine/packageinfo.h"
#include "engine/publishedrepo.h"
#include "engine/questiongate.h"
#include "engine/repoinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>

class AptUtils;
class ArchiveUtils;
class DependsChecker;
class DependsData;
class JobFrame;
class NimbAdminRepoInterface;
class ProcessUtils;
class RepoServer;
class SignProcess;
class SourcesListFile;
struct PublicationPaths;

// The repository engine: one object per repository. It holds the path, the description and the package
// records of at most one open repository, owns the tool runners, and runs every long operation as a job on
// the global thread pool, one job at a time, reporting through its signals.
class RepoShell : public QObject
{
    Q_OBJECT
public:
    enum ErrorCode {
        ERROR = -1,
        SUCCESS = 0,
        CANCEL = 1,
        PACKAGE_EXISTS_NEW_VERSION = 2,
        PACKAGE_EXISTS_OLD_VERSION = 3,
        PACKAGE_EXISTS = 4,
        PACKAGE_GPGERROR = 5,
        PACKAGE_UNSIGNED = 6,
    };
    Q_ENUM(ErrorCode)

    enum ErrorType { CRITICAL = 0, WARNING = 1 };
    Q_ENUM(ErrorType)

    RepoShell();
    ~RepoShell() override;

    // --- job starters: each returns at once; a job started while another runs waits for it
    void openRepo(const QString &path);
    void changeRepo(const QString &newPath, const RepoInfo &info);
    void checkUpgrades();
    void upgradeRepo(const QStringList &packageNames);
    void addPackages(const QStringList &files, const QString &component, bool sign, const QString &keyId);
    void removePackages(const QList<PackageInfoPtr> &packages);
    void signPackages(const QList<PackageInfoPtr> &packages, const QString &keyId);
    void checkDepends(const QList<PackageInfoPtr> &packages);
    void exportPackages(const QString &archivePath, const QList<PackageInfoPtr> &packages, bool withDepends);
    void exportRepo(const QString &archivePath, bool packagesOnly, bool withDepends);
    void importRepo(const QString &path, bool removeRepoOnStop);
    void downloadPackages(const QList<PackageInfo> &packages);

    // --- job bodies (run on the pool thread; the change, import and download jobs nest others)
    int changeRepoJob(const QString &newPath, const RepoInfo &info);
    int checkUpgradesJob();
    int upgradeRepoJob(const QStringList &packageNames);
    int addPackagesJob(const QStringList &files, const QString &component, bool sign, const QString &keyId);
    int removePackagesJob(const QList<PackageInfoPtr> &packages);
    int signPackagesJob(const QList<PackageInfoPtr> &packages, const QString &keyId);
    int checkDependsJob(const QList<PackageInfoPtr> &packages);
    int exportPackagesJob(const QString &archivePath, const QList<PackageInfoPtr> &packages,
                          bool withDepends);
    int exportAllPackagesJob(const QString &archivePath, bool withDepends);
    int exportRepoJob(const QString &archivePath);
    int importRepoJob(const QString &path, bool removeRepoOnStop);
    int downloadPackagesJob(const QList<PackageInfo> &packages);

    // --- dependency check of one package, in place (the check job and the add job call it)
    void checkPackageDepends(const PackageInfoPtr &package);
    // One alternative looked up in the sources of the scope; its answers and state are replaced.
    bool checkDependency(Package &dependency, const QString &architecture);
    // The answers of the sources of the scope ("Local" and the enabled apt sources), the record untouched.
    QMap<QString, FoundVersion> checkDependencySources(const Package &dependency,
                                                       const QString &architecture);
    FoundVersion checkLocalDependency(const Package &dependency, const QString &architecture);
    QMap<QString, FoundVersion> aptDependencyVersions(const Package &dependency, const QString &architecture);

    // --- one package (the add, sign and upgrade operations; call them from a job body). Each call exports
    // the indexes when it changed the repository; a job that adds or removes many goes through AddPackagesJob
    // itself and exports once.
    ErrorCode addPackage(const QString &filePath, const PackageInfoPtr &package, bool forced, bool sign,
                         const QString &keyId);
    bool needReplace(ErrorCode code, PackageReplacementRules *rules, const PackageInfoPtr &package,
                     bool singlePackage);
    // Writes a copy of the file signed with keyId into the engine's private directory (*signedCopy); the
    // caller deletes it. PACKAGE_UNSIGNED after a message when that failed.
    int signPackage(const QString &filePath, const QString &name, const QString &keyId, QString *signedCopy);
    // False after a message when reprepro did not remove the package.
    bool removePackage(const QString &name, const QString &component, const QString &architecture);
    int signRepoPackage(const PackageInfoPtr &package, const QString &keyId);

    // --- job control (GUI thread)
    // A job body runs or is queued.
    bool isRunning() const;
    // Blocks until no job body runs and none is queued.
    void waitForFinished();
    // The result of the job that sent the last end of an outermost job (jobResult tells each one exactly);
    // CANCEL when no job has ended. Never waits.
    int result() const { return m_lastResult.load(); }
    // Stops the running job and drops the jobs queued now; a job started after the call runs. A job waiting
    // on a question goes on with the answer that keeps data.
    void stop();
    void resetStop();
    // The start text of the running job; it stays until the job has ended.
    QString startMessage() const;
    int processedCount() const { return m_processedCount.load(std::memory_order_relaxed); }
    void setQuestionAnswer(const bool &answer) { m_questions.setAnswer(answer); }

    // --- state of the open repository. Safe from any thread at any time: outside the job thread they give
    // the state as the job published it before its latest signal.
    QString repoPath() const;
    RepoInfo repoInfo() const;
    int packagesCount() const;
    PackageInfoPtr packageAt(int index) const;
    int findPackage(const PackageInfoPtr &package) const;
    bool isSingleArchitecture() const;
    // The file exists and its canonical path, links followed, lies below the canonical path of the open
    // repository. A file of the repository is read or copied only when this holds.
    bool isInRepository(const QString &path) const;
    QList<PackageInfoPtr> upgradablePackages() const;
    QString lastOutput() const;
    QString lastError() const;
    // The settings below take effect from the next job.
    QStringList enabledRepos() const;
    void setEnabledRepos(const QStringList &repos);
    QMap<QString, QString> aliases() const;
    void setAliases(const QMap<QString, QString> &aliases);
    void setCheckDependsOnAdd(bool check);
    bool checkDependsOnAdd() const;
    void setDependsRepoType(const int &type);
    int dependsRepoType() const;
    // The engine's private working directory (with a trailing "/"), mode 0700, removed with the engine.
    // When it could not be made, the path that was tried (never "/" or empty), which nothing uses.
    QString tempDir() const { return m_tempDir; }
    bool hasWorkingDirectory() const { return m_hasWorkingDirectory; }

    // --- forwarders to the owned runners
    // Kept per process: apt-cache runs again when the machine's sources or lists changed, or with refresh.
    QStringList aptRepositories(bool refresh = false);
    QString downloadPackage(const QString &name, const QString &version, const QString &architecture);
    // The temporary sources list that restricts the upgrade check and the upgrade to chosen sources
    // (GUI thread, no job running). It goes when the upgrade job has finished, or with
    // removeCustomSourcesList when the user gives the upgrade up.
    bool createCustomSourcesList(const QStringList &sources);
    void removeCustomSourcesList();
    QString mountArchive(const QString &archivePath);
    bool unmountArchive();
    bool compareVersions(const QString &leftVersion, const QString &relation, const QString &rightVersion);
    // Where the signed copy of a package file is written: the engine's private directory.
    QString tempCopyPath(const QString &filePath) const;

    // --- repository configuration and reprepro
    int createRepo(const QString &path, const RepoInfo &info);
    void closeRepo();
    void removeRepo();
    int readRepoInfo(const QString &path);
    RepoInfo defaultRepoInfo();
    RepoInfo importRepoInfo(const QString &path);
    // Runs reprepro -b <repository> <arguments...>; its exit code, -1 when it crashed or did not start.
    int runReprepro(const QStringList &arguments);
    // The user confirmed that this directory, which is not a repository, may be deleted and made anew.
    void confirmDirectoryRemoval(const QString &path);

    int createRepoDirs(const QString &path);
    static QString distributionsPath(const QString &path);
    // The field of a description that cannot be written to conf/distributions, named; "" when every one
    // can. Each field becomes a line there, and the words also paths below dists/ and reprepro arguments.
    static QString descriptionError(const RepoInfo &info);
    static QString distributionsText(const RepoInfo &info);
    int writeDistributions(const QString &path, const RepoInfo &info);
    static RepoInfo parseDistributions(const QString &text);
    static QString controlField(const QString &key, const QStringList &lines);
    static QString systemVersion();
    static QString systemCodename();
    RepoInfo makeRepoInfo(const QString &codename) const;
    static QString releaseFilePath(const QString &path);
    static QStringList findDebFiles(const QString &directory);
    static int countEntries(const QString &directory);
    // Why a recursive removal of path is refused ("" when it may go ahead); see the removal rules.
    QString removalRefusal(const QString &path) const;
    // Removes a directory recursively when removalRefusal allows it; a symbolic link is removed as a link.
    bool removeDirectory(const QString &path, QString *reason = nullptr);

    // --- opening a repository and reading its indexes
    int openRepoJob(const QString &path);
    // With dependsTexts, the Depends values are kept there (one per package) and not parsed.
    void loadPackages(QVector<QByteArray> *dependsTexts = nullptr);
    QList<PackageInfoPtr> reloadPackages();
    QList<PackageInfoPtr> parsePackagesIndex(const QString &indexFile, const QString &architecture,
                                             const QString &component,
                                             QVector<QByteArray> *dependsTexts = nullptr);
    PackageInfoPtr readPackageInfo(const QString &fileOrName, const QString &component,
                                   const QString &architecture);
    static QString extractWord(const QString &text, const QRegularExpression &expression);
    static void addDependEntry(QMap<QString, PackageDepend> &dependMap, const QString &entry,
                               PackageDepend &depend);

    // --- signer records (packages.conf) and package files
    static void packagesConfPath(QString &keptPath, const QString &repoPath);
    static QString keyInfoKey(const PackageInfoPtr &package);
    static void saveKeyInfo(const QString &keptPath, const PackageInfoPtr &package);
    static void removeKeyInfo(const QString &keptPath, const PackageInfoPtr &package);
    static QString readKeyInfo(const QString &keptPath, const PackageInfoPtr &package);
    QString packageFilePath(const QString &name, const QString &component, const QString &architecture);
    QString packagesConf() const;
    // The user's signing keys as they are now (lists them; blocks for the key store's scan).
    QStringList gpgKeys() const;

    // Publication and local sources
    // Calls of the privileged helper service; each waits for the reply. A failed call emits critical.
    bool addLocalSource(const QString &entry);
    bool removeLocalSource(const QString &entry);
    bool publishRepo(int port, int protocol);
    bool unpublishRepo(int port, int protocol);
    // The repository's apt source line ("deb [options] scheme://host:port/ codename components", or a
    // file:// line for LOCAL); empty for HTTP and FTP without a host.
    QString sourcesListEntry(bool trusted, const QString &architectures, int port, int protocol,
                             const QString &host) const;
    // A line of the local sources list begins with `line`.
    bool isInLocalSources(const QString &line) const;
    bool isPublished(int port, int serverType) const;
    // HTTP records first, then the FTP record.
    QList<PublishedRepo> publishedRepos() const;
    // Points the publication servers and the local sources list at another tree than the machine's.
    void setPublicationPaths(const PublicationPaths &paths);
    // The paths every engine made from now on starts with (the machine's until this is called); for
    // programs that build their engines themselves and must not reach the machine's tree, such as tests.
    static void setDefaultPublicationPaths(const PublicationPaths &paths);
    // End of publication and local sources

public slots:
    void removeCustomSourcesListFile(JobId jobId);

signals:
    void pathChanged(QString newPath = QString());
    void packageAdded(PackageInfoPtr packageInfo);
    void packageChanged(PackageInfoPtr packageInfo);
    void packageRemoved(PackageInfoPtr packageInfo);
    void criticalNimb(QString text, QString detailedtext = QString());
    void critical(QString text, QString detailedtext = QString(), RepoShell::ErrorType error = CRITICAL);
    void repoInfoAdded();
    void downloadablePackagesReady();
    void started(QString startMsg);
    void finished(JobId jobId, QString finishMsg);
    // The result of an outermost job (SUCCESS, CANCEL or ERROR), just before its finished; job is its JobId.
    void jobResult(int job, int result);
    // The engine has neither a running nor a queued job body.
    void idle();
    void question(QString dialogTitle, QString text);
    void progressRangeChanged(int range);
    void progressStepChanged(int step);
    void needImportRepo();
    void needCloseRepo();
    void requestForReplacementHandlingByUser(RepoShell::ErrorCode error, PackageReplacementRules *rule,
                                             PackageInfoPtr pkg, bool singlePackage = false);
    void requestForStoredInformation(QString repoPath);
    void requestForRemovingStoredInformation();
    void requestForMergingInformation(QList<PackageInfoPtr> packages);
    void requestForSavingPackages(QList<PackageInfoPtr> packages);

private:
    // The settings the GUI gives; a job takes a copy of them at its start.
    struct Settings
    {
        QStringList enabledRepos;
        QMap<QString, QString> aliases;
        bool checkDependsOnAdd = false;
        int dependsRepoType = DEPENDS_REPO_ALL;
    };
    // What threads other than the job's read of the open repository.
    struct Published
    {
        QString repoPath;
        RepoInfo repoInfo;
        QList<PackageInfoPtr> packages;
        QString packagesConfPath;
        QList<PackageInfoPtr> upgradable;
        QString lastOutput;
        QString lastError;
    };

    friend class JobFrame;
    // One class per operation carries out the job bodies; they work on the engine's state.
    friend class AddPackagesJob;
    friend class RepreproSteps;
    friend class OldPoolFiles;
    friend class PackageSigner;
    friend class RemovePackagesJob;
    friend class SignPackagesJob;
    friend class ChangeRepoJob;
    friend class ExportJob;
    friend class ImportRepoJob;
    friend class UpgradeJob;
    friend class DownloadPackagesJob;
    friend class DependsChecker;
    friend class PublicationClient;

    // Queues a job body; a stop that drops it ends it as stopped with jobId.
    void startJob(JobId jobId, std::function<int()> body);
    // Drops the temporary sources list when the GUI asked for that while a job existed (job thread, between
    // bodies).
    void dropSourcesListWhenAsked();
    // Ends a job that a stop dropped before it began.
    void endDroppedJob(JobId jobId);
    // The calling thread runs this engine's job body now.
    bool onJobThread() const;
    // The caller may read the job's own members: it is the job thread, or the engine's thread while no job
    // exists.
    bool readsOwnState() const;
    // Copies the open repository's state for the other threads (on the thread that changed it).
    void publishState(bool withPackages = true);
    Published published() const;
    // The settings of the running job (its copy), or the GUI's current ones outside a job.
    Settings jobSettings() const;
    // The add job's replacement question, through the question gate: after a stop, or when a stop comes
    // while it waits, *rules keeps what it holds.
    void askReplacement(ErrorCode code, PackageReplacementRules *rules, const PackageInfoPtr &package,
                        bool singlePackage);
    // The checker for a dependency lookup: the running job's own, or, outside a job, a new one in
    // `temporary`.
    DependsChecker &dependsChecker(std::unique_ptr<DependsChecker> &temporary);
    // Asks the user through the blocking question signal; after a stop the answer is `keep` without asking.
    bool ask(const QString &title, const QString &text, bool keep);
    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // "Cannot create the working directory ...", with the reason.
    QString workingDirectoryFailure() const;
    // True when the working directory exists; otherwise false after a critical that says why.
    bool requireWorkingDirectory();
    // The whole of a job that needs the working directory when there is none: start, the reason, ERROR.
    int endWithoutWorkingDirectory(const QString &startMessage, JobId jobId, const QString &endMessage);
    QHash<QString, QString> readAllKeyInfo() const;

    QList<PackageInfoPtr> m_upgradablePackages;
    QStringList m_upgradableNames;
    QString m_repoPath;
    RepoInfo m_repoInfo;
    std::unique_ptr<SourcesListFile> m_sourcesListFile;
    QList<PackageInfoPtr> m_packages;
    QString m_lastOutput;
    QString m_lastError;
    std::unique_ptr<SignProcess> m_signProcess;
    std::unique_ptr<NimbAdminRepoInterface> m_interface;
    // The GUI's settings (guarded by m_settingsMutex) and the running job's copy of them.
    mutable std::mutex m_settingsMutex;
    Settings m_settings;
    Settings m_jobSettings;
    QHash<QString, QString> m_defaultArchitectures;
    QMap<int, RepoServer *> m_servers;
    QString m_packagesConfPath;
    std::unique_ptr<AptUtils> m_aptUtils;
    QTemporaryDir m_privateDir;
    QString m_tempDir;
    bool m_hasWorkingDirectory = false;
    // Why the working directory could not be made.
    QString m_workingDirectoryError;
    std::unique_ptr<ArchiveUtils> m_archiveUtils;
    // Guards m_startMessage and the writes of the stop flag.
    mutable std::mutex m_mutex;
    QString m_startMessage;
    std::atomic<int> m_processedCount{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lastResult{CANCEL};
    std::atomic<bool> m_dropSourcesList{false};
    QuestionGate m_questions{&m_stop};
    mutable std::mutex m_publishedMutex;
    Published m_published;
    std::unique_ptr<DependsData> m_dependsData;
    // The dependency checker of the running job (what it learnt of apt lasts one job).
    std::unique_ptr<DependsChecker> m_dependsChecker;
    quint64 m_dependsCheckerJob = 0;
    // Counts the jobs started through the queue; nested bodies belong to their outer job.
    quint64 m_jobSerial = 0;

    // The signers of packages.conf while loadPackages reads the indexes.
    const QHash<QString, QString> *m_openSigners = nullptr;
    QString m_confirmedRemoval;
    JobQueue m_jobQueue;
    // Nesting of job frames on the job's thread; the outer frame owns the job.
    int m_jobDepth = 0;
    std::atomic<void *> m_jobThread{nullptr};

    // Publication and local sources: a helper call of this engine is pending or has just returned.
    bool m_helperCallPending = false;
};

Q_DECLARE_METATYPE(RepoShell::ErrorCode)
Q_DECLARE_METATYPE(RepoShell::ErrorType)
Q_DECLARE_METATYPE(PackageReplacementRules *)
