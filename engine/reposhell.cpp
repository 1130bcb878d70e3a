/*
 * Implements the engine behind the GUI: public calls queue a body on the job queue, and the body
 * runs a job class or a method here that works on the open repository through reprepro, dpkg and
 * apt. The repository state is unguarded and belongs to the job thread while a job runs; the state
 * getters give other threads a locked copy, which publishState refreshes before later-connected
 * receivers hear of a change. Settings and the stop flag have locks of their own. On destruction
 * the questions are closed first, then the jobs are stopped and waited for.
 */
#include "engine/reposhell.h"

#include "engine/addpackagesjob.h"
#include "engine/aptutils.h"
#include "engine/archiveutils.h"
#include "engine/changerepojob.h"
#include "engine/dependschecker.h"
#include "engine/dependsdata.h"
#include "engine/dependsparser.h"
#include "engine/downloadpackagesjob.h"
#include "engine/dpkgutils.h"
#include "engine/engineconstants.h"
#include "engine/exportjob.h"
#include "engine/gpgkeys.h"
#include "engine/importrepojob.h"
#include "engine/jobframe.h"
#include "engine/nimbadminrepointerface.h"
#include "engine/packagesindexreader.h"
#include "engine/processutils.h"
#include "engine/publicationclient.h"
#include "engine/publicationpaths.h"
#include "engine/removepackagesjob.h"
#include "engine/reposerver.h"
#include "engine/signpackagesjob.h"
#include "engine/signprocess.h"
#include "engine/sourceslistfile.h"
#include "engine/upgradejob.h"
#include "engine/validation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QtConcurrent>

#include <optional>

namespace {

// A static inside a function is made at its first use, so the mutex exists even for a caller that
// runs during the program's static initialization.
std::mutex &defaultPathsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty until setDefaultPublicationPaths stores something; an engine made before that uses the
// machine's own paths.
std::optional<PublicationPaths> &defaultPathsStore()
{
    static std::optional<PublicationPaths> paths;
    return paths;
}

std::optional<PublicationPaths> defaultPublicationPaths()
{
    // The lock lasts until the return value has been copied, so the caller's paths cannot change
    // under it.
    std::lock_guard<std::mutex> locker(defaultPathsMutex());
    return defaultPathsStore();
}

// Resolves no symbolic links and needs no existing file: "/srv/a/../repo/" becomes "/srv/repo".
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The canonical form when the path exists, else its cleaned absolute form.
QString canonicalOrClean(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist and for a dangling link, hence the
    // second form.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? cleanAbsolute(path) : canonical;
}

// Compares text only, so both paths must be clean and in the same form. The added slash keeps
// "/srv/repo2" from counting as below "/srv/repo", and a directory is not below itself. The root
// has a case of its own, since "/" with another slash behind it would match no clean path.
bool isBelow(const QString &path, const QString &directory)
{
    return directory == QLatin1String("/") ? path != directory
                                           : path.startsWith(directory + QLatin1Char('/'));
}

QStringList words(const QString &text)
{
    // Runs of blanks give no empty words: "main  contrib " is two words, and a blank text is none.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Why a repository is not made at path ("" when it may be).
QString creationPathRefusal(const QString &path)
{
    if (path.isEmpty()) {
        return RepoShell::tr("An empty path is not a directory.");
    }
    if (QDir::isRelativePath(path)) {
        return RepoShell::tr("A repository is made only at an absolute path, not at the relative path %1.")
            .arg(path);
    }
    return QString();
}

// Where the engine's private directory is made: below the system's temporary location. Qt gives an empty
// location for a TMPDIR that does not exist; the directory is then tried (and fails) there, never at "/".
QString privateDirTemplate()
{
    QString location = QDir::tempPath();
    if (location.isEmpty()) {
        location = qEnvironmentVariable("TMPDIR");
    }
    if (location.isEmpty()) {
        location = QStringLiteral("/tmp");
    }
    location = QDir::cleanPath(QFileInfo(location).absoluteFilePath());
    if (!location.endsWith(QLatin1Char('/'))) {
        location += QLatin1Char('/');
    }
    // The six X are replaced with random characters when the directory is made, so engines that
    // run side by side do not share one.
    return location + EngineConstants::applicationName + QStringLiteral("-XXXXXX");
}

void registerMetaTypes()
{
    // Runs once per process, with the first engine; a second thread that arrives meanwhile waits
    // until the static is initialized.
    static const bool registered = [] {
        qRegisterMetaType<PackageInfo>("PackageInfo");
        qRegisterMetaType<PackageInfoPtr>("PackageInfoPtr");
        qRegisterMetaType<QList<PackageInfoPtr>>("QList<PackageInfoPtr>");
        qRegisterMetaType<QList<PackageInfo>>("QList<PackageInfo>");
        qRegisterMetaType<RepoInfo>("RepoInfo");
        qRegisterMetaType<JobId>("JobId");
        // Queued connections find a type by the name written in the signal's or slot's signature,
        // so the nested types are registered both with and without the class name.
        qRegisterMetaType<RepoShell::ErrorCode>("ErrorCode");
        qRegisterMetaType<RepoShell::ErrorCode>("RepoShell::ErrorCode");
        qRegisterMetaType<RepoShell::ErrorType>("ErrorType");
        qRegisterMetaType<RepoShell::ErrorType>("RepoShell::ErrorType");
        qRegisterMetaType<PackageReplacementRules *>("PackageReplacementRules*");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

RepoShell::RepoShell()
    : QObject(nullptr)
    , m_privateDir(privateDirTemplate())
{
    registerMetaTypes();
    // Before any other receiver: the other threads read the state a signal announces.
    const auto publish = [this] { publishState(); };
    connect(this, &RepoShell::pathChanged, this, publish, Qt::DirectConnection);
    // An added, changed or removed record comes with its signal; the list itself is published at the job's
    // end. Sharing it at every record would make the job copy the whole list at its next write.
    const auto publishWithoutList = [this] { publishState(false); };
    connect(this, &RepoShell::packageAdded, this, publishWithoutList, Qt::DirectConnection);
    connect(this, &RepoShell::packageChanged, this, publishWithoutList, Qt::DirectConnection);
    connect(this, &RepoShell::packageRemoved, this, publishWithoutList, Qt::DirectConnection);
    connect(this, &RepoShell::repoInfoAdded, this, publish, Qt::DirectConnection);
    connect(this, &RepoShell::downloadablePackagesReady, this, publish, Qt::DirectConnection);
    connect(this, &RepoShell::started, this, publish, Qt::DirectConnection);
    connect(this, &RepoShell::finished, this, publish, Qt::DirectConnection);
    connect(this, &RepoShell::needImportRepo, this, publish, Qt::DirectConnection);
    // The first function runs ahead of a body, the second when the queue has nothing left. Both
    // take the chance to drop the custom sources list, because no body reads it at that moment.
    m_jobQueue.setHooks(
        [this] {
            // A body queued after the last stop: that stop was not meant for it.
            resetStop();
            dropSourcesListWhenAsked();
            // The serial tells dependsChecker whether its kept checker was made in this body or in
            // an earlier one.
            ++m_jobSerial;
        },
        [this] {
            dropSourcesListWhenAsked();
            emit idle();
        });
    m_signProcess = std::make_unique<SignProcess>();
    m_interface = std::make_unique<NimbAdminRepoInterface>();
    m_aptUtils = std::make_unique<AptUtils>();

    // The publication servers and the local sources list, on the machine's tree unless told otherwise.
    const std::optional<PublicationPaths> paths = defaultPublicationPaths();
    setPublicationPaths(paths ? *paths : PublicationPaths());

    // makeRepoInfo looks the codename up here; a codename that is not in the map gets
    // EngineConstants::defaultArchitecture.
    m_defaultArchitectures.insert(QStringLiteral("kavren"), QStringLiteral("amd64"));
    m_defaultArchitectures.insert(QStringLiteral("dolmir"), QStringLiteral("amd64"));
    m_defaultArchitectures.insert(QStringLiteral("marvesk"), QStringLiteral("armhf"));
    m_defaultArchitectures.insert(QStringLiteral("sevanto"), QStringLiteral("e2k-8c"));

    // A private directory per engine (mode 0700): downloads, signed copies and the import mount point.
    m_hasWorkingDirectory = m_privateDir.isValid();
    if (m_hasWorkingDirectory) {
        // The trailing slash is part of the value: tempCopyPath appends a bare file name to it,
        // and workingDirectoryFailure cuts the last character off for its message.
        m_tempDir = m_privateDir.path() + QLatin1Char('/');
        m_archiveUtils = std::make_unique<ArchiveUtils>(m_tempDir + QStringLiteral("importTempDir/"));
        m_aptUtils->setWorkingDirectory(m_tempDir);
    } else {
        // Never "/" or a fixed name: the jobs that need the directory end with an error instead (see
        // requireWorkingDirectory); nothing is written, mounted or removed there.
        m_tempDir = privateDirTemplate() + QLatin1Char('/');
        m_workingDirectoryError = m_privateDir.errorString();
        m_archiveUtils = std::make_unique<ArchiveUtils>(QString());
        qWarning("%s", qPrintable(workingDirectoryFailure()));
    }

    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_dependsData = std::make_unique<DependsData>(
        QStringLiteral("%1/ostvik/%2-dependencies.json").arg(configDir, EngineConstants::applicationName));

    connect(m_aptUtils.get(), &ProcessUtils::critical, this, &RepoShell::criticalNimb);
    connect(m_archiveUtils.get(), &ProcessUtils::critical, this, &RepoShell::criticalNimb);
    PublicationClient::connectHelper(*this);
    // The store's slots are connected directly, so they run in the emitting thread and an emission
    // returns only when the store is done. openRepoJob needs this to merge stored results right
    // after they were requested.
    connect(this, &RepoShell::requestForStoredInformation, m_dependsData.get(), &DependsData::loadData,
            Qt::DirectConnection);
    // Qt calls receivers in the order they were connected: the new path has been published by the
    // time the store hears of it.
    connect(this, &RepoShell::pathChanged, m_dependsData.get(), &DependsData::changePath,
            Qt::DirectConnection);
    connect(this, &RepoShell::requestForRemovingStoredInformation, m_dependsData.get(),
            &DependsData::removeRepoData, Qt::DirectConnection);
    connect(this, &RepoShell::requestForMergingInformation, m_dependsData.get(),
            &DependsData::mergeStoredPackages, Qt::DirectConnection);
    connect(this, &RepoShell::requestForSavingPackages, m_dependsData.get(), &DependsData::savePackages,
            Qt::DirectConnection);
    connect(m_dependsData.get(), &DependsData::critical, this, &RepoShell::criticalNimb);
}

RepoShell::~RepoShell()
{
    // The owner stops and waits first; should it not have, nothing may run on a dying engine. A job waiting
    // on a question goes on, and none asks any more, so this never waits for the GUI thread.
    m_questions.close();
    stop();
    m_jobQueue.waitForIdle();
    m_questions.shutdown();
    // The list goes to the store only now, when no job can write to it any more.
    emit requestForSavingPackages(m_packages);
    qDeleteAll(m_servers);
    m_servers.clear();
    if (m_archiveUtils->isMounted() && !m_archiveUtils->unmountArchive()) {
        // Never delete below a mount point that is still in use.
        m_privateDir.setAutoRemove(false);
    }
    // The archive helper goes while the private directory it works in still exists; that directory
    // is a member and is deleted after this body.
    m_archiveUtils.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Jobs

void RepoShell::startJob(JobId jobId, std::function<int()> body)
{
    // The queue gets the body and, apart from it, what to do if the body is dropped before it
    // began. Both keep the engine's bare address, so the queue must be idle before the engine
    // goes, which the destructor sees to.
    m_jobQueue.enqueue(std::move(body), [this, jobId] { endDroppedJob(jobId); });
}

void RepoShell::endDroppedJob(JobId jobId)
{
    // Every job the GUI started ends with one finished, a dropped one too.
    emit started(QString());
    // The result is stored before the signals go out, so it is already this job's when their
    // receivers run.
    m_lastResult.store(CANCEL);
    emit jobResult(int(jobId), CANCEL);
    emit finished(jobId, tr("Operation stopped."));
}

void RepoShell::openRepo(const QString &path)
{
    // An empty path queues nothing, so neither started nor finished follows. The same holds for
    // the other calls below that return early.
    if (path.isEmpty()) {
        return;
    }
    // The lambda keeps copies of its arguments, since the body may run long after the caller's
    // objects are gone.
    startJob(JOB_GENERAL, [this, path] { return openRepoJob(path); });
}

void RepoShell::changeRepo(const QString &newPath, const RepoInfo &info)
{
    if (newPath.isEmpty()) {
        return;
    }
    // Dropped before it began, the change did not start its work.
    startJob(JOB_GENERAL, [this, newPath, info] { return changeRepoJob(newPath, info); });
}

void RepoShell::checkUpgrades()
{
    // The job empties the upgradable lists itself: a running job may still read them.
    startJob(JOB_GENERAL, [this] { return checkUpgradesJob(); });
}

void RepoShell::upgradeRepo(const QStringList &packageNames)
{
    // An empty list of names is queued as well and passed on to the upgrade job, unlike an empty
    // selection in addPackages or removePackages.
    startJob(JOB_UPGRADE_REPO, [this, packageNames] { return upgradeRepoJob(packageNames); });
}

void RepoShell::addPackages(const QStringList &files, const QString &component, bool sign,
                            const QString &keyId)
{
    if (files.isEmpty()) {
        return;
    }
    startJob(JOB_GENERAL,
             [this, files, component, sign, keyId] { return addPackagesJob(files, component, sign, keyId); });
}

void RepoShell::removePackages(const QList<PackageInfoPtr> &packages)
{
    if (packages.isEmpty()) {
        return;
    }
    // The copied list holds shared pointers, so the records stay alive until the body has run,
    // even if the repository's own list is replaced meanwhile.
    startJob(JOB_GENERAL, [this, packages] { return removePackagesJob(packages); });
}

void RepoShell::signPackages(const QList<PackageInfoPtr> &packages, const QString &keyId)
{
    if (packages.isEmpty()) {
        return;
    }
    startJob(JOB_GENERAL, [this, packages, keyId] { return signPackagesJob(packages, keyId); });
}

void RepoShell::checkDepends(const QList<PackageInfoPtr> &packages)
{
    if (packages.isEmpty()) {
        return;
    }
    startJob(JOB_CHECK_DEPENDS, [this, packages] { return checkDependsJob(packages); });
}

void RepoShell::exportPackages(const QString &archivePath, const QList<PackageInfoPtr> &packages,
                               bool withDepends)
{
    if (packages.isEmpty()) {
        return;
    }
    startJob(JOB_GENERAL, [this, archivePath, packages, withDepends] {
        return exportPackagesJob(archivePath, packages, withDepends);
    });
}

void RepoShell::exportRepo(const QString &archivePath, bool packagesOnly, bool withDepends)
{
    if (archivePath.isEmpty()) {
        return;
    }
    // withDepends counts only for the export of the packages; the export of the whole repository
    // does not receive it.
    if (packagesOnly) {
        startJob(JOB_GENERAL,
                 [this, archivePath, withDepends] { return exportAllPackagesJob(archivePath, withDepends); });
    } else {
        startJob(JOB_GENERAL, [this, archivePath] { return exportRepoJob(archivePath); });
    }
}

void RepoShell::importRepo(const QString &path, bool removeRepoOnStop)
{
    if (path.isEmpty()) {
        return;
    }
    startJob(JOB_GENERAL, [this, path, removeRepoOnStop] { return importRepoJob(path, removeRepoOnStop); });
}

void RepoShell::downloadPackages(const QList<PackageInfo> &packages)
{
    if (packages.isEmpty()) {
        return;
    }
    startJob(JOB_DOWNLOAD_PACKAGES, [this, packages] { return downloadPackagesJob(packages); });
}

bool RepoShell::isRunning() const
{
    return m_jobQueue.isBusy();
}

void RepoShell::waitForFinished()
{
    m_jobQueue.waitForIdle();
}

void RepoShell::stop()
{
    // Under the queue's lock: the running body is told, the queued ones are dropped, and a body dequeued
    // later (queued after this call) starts with a clear flag.
    m_jobQueue.stop([this] {
        // The order of the locks is the queue's first and m_mutex second. Code that holds m_mutex
        // must not call into the queue, or two threads could wait for each other.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stop.store(true, std::memory_order_relaxed);
    });
    // A job waiting on a question goes on with the answer that keeps data.
    m_questions.wake();
}

void RepoShell::resetStop()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_stop.store(false, std::memory_order_relaxed);
}

QString RepoShell::startMessage() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_startMessage;
}

bool RepoShell::ask(const QString &title, const QString &text, bool keep)
{
    // No question after a stop: the answer that keeps data, so a window waiting for the job never deadlocks.
    if (stopRequested()) {
        return keep;
    }
    QuestionGate::Request request;
    // The gate works on a copy of this request, so an emission that returns without a call of
    // setAnswer also ends with the answer that keeps data.
    request.answer = keep;
    if (!m_questions.ask(&request,
                         [this, title, text](QuestionGate::Request *) { emit question(title, text); })) {
        // The wait was ended by a stop or by the engine's closing of the gate; an answer given
        // later does not reach this job.
        return keep;
    }
    return request.answer;
}

void RepoShell::askReplacement(ErrorCode code, PackageReplacementRules *rules, const PackageInfoPtr &package,
                               bool singlePackage)
{
    // Without rules to fill in there is nothing to ask for. In this case, and when a stop cuts the
    // question short, the caller's rules stay as they were.
    if (!rules || stopRequested()) {
        return;
    }
    QuestionGate::Request request;
    request.rules = *rules;
    // The receiver writes its answer through the pointer into the gate's own copy, which outlives a stop.
    const bool answered =
        m_questions.ask(&request, [this, code, package, singlePackage](QuestionGate::Request *pending) {
            emit requestForReplacementHandlingByUser(code, &pending->rules, package, singlePackage);
        });
    if (answered) {
        *rules = request.rules;
    }
}

bool RepoShell::onJobThread() const
{
    // Between jobs the stored thread is null, which matches no running thread, so the answer is
    // then false on every thread.
    return m_jobThread.load() == static_cast<void *>(QThread::currentThread());
}

bool RepoShell::readsOwnState() const
{
    // Decides who may touch the members that no lock guards. The job thread may; the engine's own
    // thread may only when no job thread is set and the queue is not busy; any other thread may
    // not and has to use the published copy.
    if (onJobThread()) {
        return true;
    }
    return QThread::currentThread() == thread() && m_jobThread.load() == nullptr && !m_jobQueue.isBusy();
}

void RepoShell::publishState(bool withPackages)
{
    // Only the thread that owns the members now may copy them (a dropped job's signals come from neither).
    if (!readsOwnState()) {
        return;
    }
    // One lock around all the fields keeps a reader from getting the path of one repository with
    // the description of another.
    std::lock_guard<std::mutex> locker(m_publishedMutex);
    m_published.repoPath = m_repoPath;
    m_published.repoInfo = m_repoInfo;
    // Without the list, the published one stays as it was at the last full publishing, so during a
    // job it can lag behind the fields around it.
    if (withPackages) {
        m_published.packages = m_packages;
    }
    m_published.packagesConfPath = m_packagesConfPath;
    m_published.upgradable = m_upgradablePackages;
    m_published.lastOutput = m_lastOutput;
    m_published.lastError = m_lastError;
}

RepoShell::Published RepoShell::published() const
{
    std::lock_guard<std::mutex> locker(m_publishedMutex);
    // Copying is cheap, because Qt's containers share their data until one side writes; the lock
    // is held only for that copy.
    return m_published;
}

RepoShell::Settings RepoShell::jobSettings() const
{
    // Inside a job the answer comes from m_jobSettings, which the setters below do not touch, so a
    // setting changed in the GUI does not alter a job half way through.
    if (onJobThread()) {
        return m_jobSettings;
    }
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    return m_settings;
}

// ---------------------------------------------------------------------------------------------------------
// State

QString RepoShell::repoPath() const
{
    // The owner of the state sees the member as it is now, others what was last published. The
    // getters down to findPackage follow the same rule.
    return readsOwnState() ? m_repoPath : published().repoPath;
}

RepoInfo RepoShell::repoInfo() const
{
    return readsOwnState() ? m_repoInfo : published().repoInfo;
}

int RepoShell::packagesCount() const
{
    return readsOwnState() ? m_packages.size() : published().packages.size();
}

QList<PackageInfoPtr> RepoShell::upgradablePackages() const
{
    return readsOwnState() ? m_upgradablePackages : published().upgradable;
}

QString RepoShell::lastOutput() const
{
    return readsOwnState() ? m_lastOutput : published().lastOutput;
}

QString RepoShell::lastError() const
{
    return readsOwnState() ? m_lastError : published().lastError;
}

QString RepoShell::packagesConf() const
{
    return readsOwnState() ? m_packagesConfPath : published().packagesConfPath;
}

PackageInfoPtr RepoShell::packageAt(int index) const
{
    // The list is taken once, before the index is checked: the check and the access then see the
    // same list even if a job publishes another one in between. An index out of range gives a null
    // pointer.
    const QList<PackageInfoPtr> packages = readsOwnState() ? m_packages : published().packages;
    if (index < 0 || index >= packages.size()) {
        return PackageInfoPtr();
    }
    return packages.at(index);
}

int RepoShell::findPackage(const PackageInfoPtr &package) const
{
    if (!package) {
        return -1;
    }
    // An empty component or architecture in the wanted package matches any, and the first record
    // in list order wins: "foo" with no component and amd64 finds the amd64 "foo" of whichever
    // component comes first. The version is not compared. The result is -1 for a null package or
    // no match.
    const QList<PackageInfoPtr> packages = readsOwnState() ? m_packages : published().packages;
    for (int i = 0; i < packages.size(); ++i) {
        const PackageInfoPtr &candidate = packages.at(i);
        if (candidate->name != package->name) {
            continue;
        }
        if (!package->component.isEmpty() && candidate->component != package->component) {
            continue;
        }
        if (!package->architecture.isEmpty() && candidate->architecture != package->architecture) {
            continue;
        }
        return i;
    }
    return -1;
}

bool RepoShell::isSingleArchitecture() const
{
    // Each word counts, whatever it says: "amd64 source" gives false, and so does an empty list.
    return words(repoInfo().architectures).size() == 1;
}

QStringList RepoShell::enabledRepos() const
{
    // Gives the live setting on whatever thread it is called; a job that needs a value that stays
    // the same to its end takes it from jobSettings.
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    return m_settings.enabledRepos;
}

bool RepoShell::isInRepository(const QString &path) const
{
    // Reads m_repoPath without the published copy, so this belongs on the thread that owns the
    // state.
    if (m_repoPath.isEmpty() || path.isEmpty()) {
        return false;
    }
    // Both paths are resolved through their symbolic links, so a link inside the repository that
    // leads out of it gives false. A missing file gives false as well, since its canonical path is
    // empty, and so does the repository directory itself.
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString repository = QFileInfo(m_repoPath).canonicalFilePath();
    return !file.isEmpty() && !repository.isEmpty() && isBelow(file, repository);
}

void RepoShell::setEnabledRepos(const QStringList &repos)
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    if (repos != m_settings.enabledRepos) {
        m_settings.enabledRepos = repos;
    }
}

QMap<QString, QString> RepoShell::aliases() const
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    return m_settings.aliases;
}

void RepoShell::setAliases(const QMap<QString, QString> &aliases)
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    if (aliases != m_settings.aliases) {
        m_settings.aliases = aliases;
    }
}

void RepoShell::setCheckDependsOnAdd(bool check)
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    m_settings.checkDependsOnAdd = check;
}

bool RepoShell::checkDependsOnAdd() const
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    return m_settings.checkDependsOnAdd;
}

int RepoShell::dependsRepoType() const
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    return m_settings.dependsRepoType;
}

void RepoShell::setDependsRepoType(const int &type)
{
    std::lock_guard<std::mutex> locker(m_settingsMutex);
    m_settings.dependsRepoType = type;
}

QString RepoShell::mountArchive(const QString &archivePath)
{
    return m_archiveUtils->mountArchive(archivePath);
}

bool RepoShell::unmountArchive()
{
    return m_archiveUtils->unmountArchive();
}

bool RepoShell::compareVersions(const QString &leftVersion, const QString &relation,
                                const QString &rightVersion)
{
    DpkgUtils dpkg;
    return dpkg.compareVersions(leftVersion, relation, rightVersion);
}

QString RepoShell::tempCopyPath(const QString &filePath) const
{
    // Only the file name is kept, so files of the same name from two directories have the same
    // path here.
    return m_tempDir + QFileInfo(filePath).fileName();
}

QString RepoShell::workingDirectoryFailure() const
{
    QString directory = m_tempDir;
    directory.chop(1);
    return tr("Cannot create the working directory %1: %2").arg(directory, m_workingDirectoryError);
}

bool RepoShell::requireWorkingDirectory()
{
    // Reports the failure itself, so a caller that gets false only has to leave.
    if (hasWorkingDirectory()) {
        return true;
    }
    emit critical(workingDirectoryFailure(), QString(), CRITICAL);
    return false;
}

int RepoShell::endWithoutWorkingDirectory(const QString &startMessage, JobId jobId, const QString &endMessage)
{
    // A job that cannot run still has a start, one error and an end: the frame is opened first so
    // that the error is reported inside the job.
    JobFrame frame(this, startMessage);
    requireWorkingDirectory();
    return frame.end(jobId, endMessage, ERROR);
}

bool RepoShell::createCustomSourcesList(const QStringList &sources)
{
    // A removal asked for earlier was meant for the previous list; left standing, it would drop
    // the new one before the next body runs.
    m_dropSourcesList.store(false);
    // The unique connection holds however many lists are made; plain ones would add up, and one
    // finished would call the slot several times.
    connect(this, &RepoShell::finished, this, &RepoShell::removeCustomSourcesListFile, Qt::UniqueConnection);
    return m_aptUtils->createCustomSourcesList(sources);
}

void RepoShell::removeCustomSourcesList()
{
    // While a job exists it may read the list: the job thread drops it between bodies.
    if (readsOwnState()) {
        m_aptUtils->removeCustomSourcesList();
    } else {
        // Served by dropSourcesListWhenAsked, before the next body starts or when the queue runs
        // empty.
        m_dropSourcesList.store(true);
    }
}

void RepoShell::dropSourcesListWhenAsked()
{
    // Reading and clearing happen in one step, so a request made by another thread at this moment
    // is either served now or kept for the next call.
    if (m_dropSourcesList.exchange(false)) {
        m_aptUtils->removeCustomSourcesList();
    }
}

void RepoShell::removeCustomSourcesListFile(JobId jobId)
{
    // The upgrade job drops the list itself in its own thread, and a check that offers nothing too.
    if (jobId == JOB_UPGRADE_REPO) {
        removeCustomSourcesList();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Repository configuration and reprepro

QString RepoShell::removalRefusal(const QString &path) const
{
    // The checks run one after another and the first that applies gives the reason; an empty
    // result means the path may be removed. Nothing is changed here.
    if (path.isEmpty()) {
        return tr("An empty path is not removed.");
    }
    if (QDir::isRelativePath(path)) {
        return tr("A relative path is not removed: %1").arg(path);
    }
    // Resolved before it is compared, so that a link or a path with ".." in it is judged by the
    // directory it really leads to.
    const QString target = canonicalOrClean(path);
    if (target == QLatin1String("/")) {
        return tr("The root directory is not removed.");
    }
    const QString home = canonicalOrClean(QDir::homePath());
    // With the home directory /home/user this refuses /home/user and /home, while /home/user/repo
    // goes on to the next check.
    if (target == home || isBelow(home, target)) {
        return tr("The home directory and the directories above it are not removed: %1").arg(target);
    }
    if (!m_repoPath.isEmpty()) {
        const QString repo = canonicalOrClean(m_repoPath);
        // Refused are the open repository itself, a directory that holds it and a directory inside
        // it. removeRepo empties m_repoPath beforehand to get past this check.
        if (target == repo || isBelow(repo, target) || isBelow(target, repo)) {
            return tr("The directory %1 holds the open repository %2.").arg(target, repo);
        }
    }
    const QFileInfo info(target);
    // An existing directory may go when it has a conf/distributions, when it is empty with hidden
    // and system entries counted, or when it is the one last passed to confirmDirectoryRemoval. A
    // path that is no directory is not held back here.
    if (info.isDir() && !QFileInfo::exists(distributionsPath(target)) &&
        !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) &&
        m_confirmedRemoval != target) {
        return tr("The directory %1 is not a repository.").arg(target);
    }
    return QString();
}

bool RepoShell::removeDirectory(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        // A link is removed as a link; what it points to stays.
        return QFile::remove(info.absoluteFilePath());
    }
    const QString refusal = removalRefusal(path);
    // On a refusal nothing has been touched yet. The reason is handed over only if the caller
    // asked for it; a failure of the removal itself further down sets none.
    if (!refusal.isEmpty()) {
        if (reason) {
            *reason = refusal;
        }
        return false;
    }
    // An absent path counts as removed. This comes after the refusal, so a path that must not go
    // is refused even when nothing is there.
    if (!info.exists()) {
        return true;
    }
    // Removes the resolved path, the same form the refusal was decided on.
    return QDir(canonicalOrClean(path)).removeRecursively();
}

void RepoShell::confirmDirectoryRemoval(const QString &path)
{
    // Stored in resolved form because removalRefusal compares it with its own resolved target. One
    // directory is remembered at a time; a later confirmation takes the place of the earlier one.
    m_confirmedRemoval = canonicalOrClean(path);
}

int RepoShell::createRepoDirs(const QString &path)
{
    // Leaves a directory with nothing but an empty conf in it: whatever directory stood at the
    // path is removed first. Returns 0, or -1 with the error already reported.
    const QString refusal = creationPathRefusal(path);
    if (!refusal.isEmpty()) {
        emit critical(tr("Impossible to create directory %1!").arg(path), refusal, CRITICAL);
        return -1;
    }
    const QString absolute = cleanAbsolute(path);
    // isDir follows links and says no to a dangling one, hence the second test. A link is removed
    // as a link and a real directory takes its place; a plain file is left alone, and making conf
    // below it then fails.
    if (QFileInfo(absolute).isDir() || QFileInfo(absolute).isSymLink()) {
        QString reason;
        if (!removeDirectory(absolute, &reason)) {
            emit critical(tr("Impossible to delete directory %1!").arg(absolute), reason, CRITICAL);
            return -1;
        }
    }
    const QString conf = absolute + QStringLiteral("/conf");
    // mkpath makes the missing parents too, so the repository directory itself comes into being
    // here.
    if (!QDir().mkpath(conf)) {
        emit critical(tr("Impossible to create directory %1!").arg(conf), QString(), CRITICAL);
        return -1;
    }
    return 0;
}

QString RepoShell::distributionsPath(const QString &path)
{
    return path + QStringLiteral("/conf/distributions");
}

QString RepoShell::descriptionError(const RepoInfo &info)
{
    // The first field found wrong gives the message, and an empty text means that all are valid.
    // The suite may be empty; architectures and components need at least one word, which is tested
    // apart from the form of the words.
    if (!Validation::isArchiveWord(info.codename)) {
        return RepoShell::tr("The codename \"%1\" is not valid.").arg(info.codename);
    }
    if (!info.suite.isEmpty() && !Validation::isArchiveWord(info.suite)) {
        return RepoShell::tr("The suite \"%1\" is not valid.").arg(info.suite);
    }
    if (!Validation::isSingleWordText(info.version)) {
        return RepoShell::tr("The version \"%1\" is not valid: it holds a blank or a control character.")
            .arg(info.version);
    }
    if (info.architectures.trimmed().isEmpty() || !Validation::isArchiveWordList(info.architectures)) {
        return RepoShell::tr("The architectures \"%1\" are not valid.").arg(info.architectures);
    }
    if (info.components.trimmed().isEmpty() || !Validation::isArchiveWordList(info.components)) {
        return RepoShell::tr("The components \"%1\" are not valid.").arg(info.components);
    }
    return QString();
}

QString RepoShell::distributionsText(const RepoInfo &info)
{
    using namespace EngineConstants;
    QString text = QStringLiteral("Origin: Debian\n");
    const QString line = QStringLiteral("%1: %2\n");
    // The value is filled in last, so a percent sign in it is not taken for a placeholder.
    text += line.arg(codenameKey).arg(info.codename);
    text += line.arg(suiteKey).arg(info.suite);
    text += line.arg(versionKey).arg(info.version);
    text += line.arg(architecturesKey).arg(info.architectures);
    text += line.arg(componentsKey).arg(info.components);
    // reprepro takes installer packages (udeb) only into the components named in this field, so
    // all of the repository's components are named.
    text += QStringLiteral("UDebComponents: %1\n").arg(info.components);
    // The flags are written as the fixed values parseDistributions looks for, "yes" and ".gz". A
    // flag that is off gets no line, and a missing field reads back as false.
    if (info.signWith) {
        text += signWithKey + QStringLiteral(": yes\n");
    }
    if (info.contents) {
        text += contentsKey + QStringLiteral(": .gz\n");
    }
    return text;
}

int RepoShell::writeDistributions(const QString &path, const RepoInfo &info)
{
    QFile file(distributionsPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        emit critical(tr("Impossible to create file %1!").arg(file.fileName()), QString(), CRITICAL);
        return -1;
    }
    QTextStream stream(&file);
    stream << distributionsText(info);
    // Moves the text from the stream's buffer into the file; the file must not be closed while the
    // stream still holds some of it.
    stream.flush();
    file.close();
    // Asked after the close, because a full disk may show only when the buffered data is written
    // out.
    if (file.error() != QFileDevice::NoError) {
        emit critical(tr("Impossible to create file %1!").arg(file.fileName()), file.errorString(), CRITICAL);
        return -1;
    }
    return 0;
}

RepoInfo RepoShell::parseDistributions(const QString &text)
{
    using namespace EngineConstants;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Serves conf/distributions and a Release file alike, as both are written in "Key: value"
    // lines. Fields that are missing stay empty, and the name, which neither text holds, is left
    // to the caller.
    RepoInfo info;
    info.codename = controlField(codenameKey, lines);
    info.suite = controlField(suiteKey, lines);
    info.version = controlField(versionKey, lines);
    info.architectures = controlField(architecturesKey, lines);
    info.components = controlField(componentsKey, lines);
    info.signWith = controlField(signWithKey, lines) == QLatin1String("yes");
    info.contents = controlField(contentsKey, lines) == QLatin1String(".gz");
    return info;
}

QString RepoShell::controlField(const QString &key, const QStringList &lines)
{
    if (key.isEmpty()) {
        return QString();
    }
    // The field's first letter in either case; the rest as written.
    const QString first = QRegularExpression::escape(key.left(1));
    const QString firstLower = QRegularExpression::escape(key.left(1).toLower());
    // For the key "Version" this gives "[Vv]ersion:", which fits "Version: 1.2" and "version: 1.2"
    // but not "Installed-Version: 1.2", since both expressions are tied to the start of the line.
    const QString keyPattern =
        QStringLiteral("[%1%2]%3:").arg(first, firstLower, QRegularExpression::escape(key.mid(1)));
    const QRegularExpression lineExpression(
        QRegularExpression::anchoredPattern(keyPattern + QStringLiteral(".*")));
    const QRegularExpression keyExpression(QStringLiteral("^") + keyPattern);
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (!lineExpression.match(line).hasMatch()) {
            continue;
        }
        QString value = line;
        value.remove(keyExpression);
        // The description runs on over several lines, so all the lines after it are taken,
        // whatever they hold; the other fields are a single line.
        if (key == EngineConstants::descriptionField) {
            QStringList rest = lines.mid(i + 1);
            value += QLatin1Char('\n') + rest.join(QLatin1Char('\n'));
        }
        // The first matching line decides; a later line with the same key is not looked at.
        return value.trimmed();
    }
    return QString();
}

QString RepoShell::systemVersion()
{
    QFile file(QStringLiteral("/etc/telvra_version"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QByteArray bytes = file.readAll();
    // What follows a NUL byte is not part of the text.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    const QString text = QString::fromLocal8Bit(bytes);
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return QString();
    }
    // Of exactly three words the middle one is the version: "System 1.7 edition" gives "1.7". A
    // text with any other number of words is returned whole.
    if (parts.size() == 3) {
        return parts.at(1);
    }
    return text.trimmed();
}

QString RepoShell::systemCodename()
{
    ProcessUtils lsbRelease;
    // The result of the run is not looked at: without output the codename is empty, and
    // makeRepoInfo then names the repository "repo".
    lsbRelease.run(QStringLiteral("lsb_release"), {QStringLiteral("-cs")}, QString());
    return lsbRelease.standardOutput().trimmed();
}

RepoInfo RepoShell::makeRepoInfo(const QString &codename) const
{
    RepoInfo info;
    // The codename "dolmir" gives the name "dolmir-repo", the suite "stable" and the architecture
    // amd64. The version stays empty here; defaultRepoInfo fills it in.
    info.name = codename.isEmpty() ? QStringLiteral("repo") : codename + QStringLiteral("-repo");
    info.codename = codename;
    info.suite = QStringLiteral("stable");
    info.architectures = m_defaultArchitectures.value(codename, EngineConstants::defaultArchitecture);
    info.components = QStringLiteral("main contrib non-free");
    if (codename == EngineConstants::marveskCodename) {
        info.components += QStringLiteral(" rpi3");
    }
    return info;
}

RepoInfo RepoShell::defaultRepoInfo()
{
    RepoInfo info = makeRepoInfo(systemCodename());
    info.version = systemVersion();
    return info;
}

QString RepoShell::releaseFilePath(const QString &path)
{
    QDir dists(path + QStringLiteral("/dists/"));
    // The first directory below dists counts and the listing is not sorted, so with several
    // distributions the file system's order decides. Without one the empty path tells
    // importRepoInfo that there is no Release file.
    const QFileInfoList subdirectories =
        dists.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (subdirectories.isEmpty()) {
        return QString();
    }
    return QStringLiteral("%1/%2/Release").arg(dists.absolutePath(), subdirectories.first().fileName());
}

RepoInfo RepoShell::importRepoInfo(const QString &path)
{
    // The default description is what the caller gets whenever the Release file is missing,
    // unreadable or not valid.
    RepoInfo info = defaultRepoInfo();
    QFile file(releaseFilePath(path));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return info;
    }
    const RepoInfo read = parseDistributions(QString::fromUtf8(file.readAll()));
    file.close();
    // What a foreign Release file says becomes paths and reprepro arguments later: it must be plain words.
    if (!Validation::isArchiveWord(read.codename) || !Validation::isArchiveWordList(read.components) ||
        !Validation::isArchiveWordList(read.architectures)) {
        emit critical(tr("The Release file %1 names an invalid codename, component or architecture; "
                         "the default description is proposed instead.")
                          .arg(file.fileName()),
                      tr("Codename: %1\nComponents: %2\nArchitectures: %3")
                          .arg(read.codename, read.components, read.architectures),
                      WARNING);
        return info;
    }
    // Replaces the whole description, so a field the Release file lacks is now empty and no longer
    // the default. The name read is empty, so the next line makes it, for example,
    // "dolmir-repo-import".
    info = read;
    info.name += QStringLiteral("%1-repo-import").arg(info.codename);
    return info;
}

QStringList RepoShell::findDebFiles(const QString &directory)
{
    QStringList files;
    // The patterns are matched with their case, so "a.DEB" is left out. The files come in no set
    // order, as the iterator does not sort.
    QDirIterator it(directory, {QStringLiteral("*.deb"), QStringLiteral("*.udeb")},
                    QDir::Files | QDir::CaseSensitive, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    return files;
}

int RepoShell::countEntries(const QString &directory)
{
    if (directory.isEmpty()) {
        return 0;
    }
    int count = 0;
    // Directories count like files, at every depth. QDir::System brings in dangling links and
    // special files, while hidden entries stay out because QDir::Hidden is not given.
    QDirIterator it(directory, {QStringLiteral("*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

int RepoShell::createRepo(const QString &path, const RepoInfo &info)
{
    // Before anything is removed or written: a relative path would be taken from wherever the program
    // happens to run, and every field becomes a line of conf/distributions, a path below dists/ or a
    // reprepro argument.
    const QString pathRefusal = creationPathRefusal(path);
    if (!pathRefusal.isEmpty()) {
        emit critical(tr("Impossible to create directory %1!").arg(path), pathRefusal, CRITICAL);
        return -1;
    }
    const QString invalid = descriptionError(info);
    if (!invalid.isEmpty()) {
        emit critical(tr("Failed to create repository!"), invalid, CRITICAL);
        return -1;
    }
    // Past this point whatever directory stood at the path is gone, so anything that can refuse
    // the call has to come before it.
    if (createRepoDirs(path) != 0) {
        return -1;
    }
    const QString absolute = cleanAbsolute(path);
    if (writeDistributions(absolute, info) == 0) {
        // The engine switches to the new repository before the export, because runReprepro takes
        // its base directory from m_repoPath.
        m_repoPath = absolute;
        m_repoInfo = info;
        packagesConfPath(m_packagesConfPath, m_repoPath);
        // Writes the index files of the still empty repository, so that it can be read by apt
        // before the first package is added.
        const int exported = runReprepro({QStringLiteral("export")});
        m_packages.clear();
        if (exported == 0) {
            // The same order as in openRepoJob: the new path is announced first, then the stored
            // results are asked for.
            emit pathChanged(QString());
            emit requestForStoredInformation(m_repoPath);
            return 0;
        }
    }
    // The directory was made by this call: it goes again.
    QDir(absolute).removeRecursively();
    m_repoPath.clear();
    m_packagesConfPath.clear();
    // This way out sends no pathChanged, which would have published the cleared state, so it is
    // published directly.
    publishState();
    emit critical(tr("Failed to create repository!"), m_lastError, CRITICAL);
    return -1;
}

void RepoShell::closeRepo()
{
    // The members are cleared before the signal, since the emission of pathChanged publishes them
    // as they are at that moment.
    m_packages.clear();
    m_repoPath.clear();
    m_packagesConfPath.clear();
    emit pathChanged(QString());
    emit needCloseRepo();
}

void RepoShell::removeRepo()
{
    if (m_repoPath.isEmpty()) {
        return;
    }
    const QString path = m_repoPath;
    // The open repository itself may go; the removal rules still guard against a repository that is the home
    // directory or the root.
    m_repoPath.clear();
    QString reason;
    const bool removed = removeDirectory(path, &reason);
    // Put back in either case: after a failure the repository stays open, and after a success
    // closeRepo clears it together with the rest of the state.
    m_repoPath = path;
    if (!removed) {
        emit critical(tr("Impossible to delete directory %1!").arg(path), reason, CRITICAL);
        return;
    }
    emit requestForRemovingStoredInformation();
    closeRepo();
}

int RepoShell::readRepoInfo(const QString &path)
{
    QFile file(distributionsPath(path));
    // An unreadable file leaves m_repoInfo as it was. No message is given, because openRepoJob
    // asks about an import instead.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    QTextStream stream(&file);
    // From here m_repoInfo describes the new repository while m_repoPath may still name the former
    // one. openRepoJob ends this by setting the new path or by closing.
    m_repoInfo = parseDistributions(stream.readAll());
    // "/srv/repo/" gives "repo": cleanPath takes off the last slash, behind which the file name
    // would be empty.
    m_repoInfo.name = QFileInfo(QDir::cleanPath(path)).fileName();
    file.close();
    emit repoInfoAdded();
    return 0;
}

int RepoShell::runReprepro(const QStringList &arguments)
{
    // Works on the repository in m_repoPath, so that must be set before. Returns 0 on success, the
    // exit code when reprepro ended with an error, and -1 when it did not start or crashed.
    ProcessUtils reprepro;
    const bool ok = reprepro.run(QStringLiteral("reprepro"),
                                 QStringList{QStringLiteral("-b"), m_repoPath} + arguments, QString());
    // Each run overwrites the output and error of the one before; a caller that needs them has to
    // take them before the next run.
    m_lastOutput = reprepro.standardOutput();
    m_lastError = reprepro.standardError();
    publishState(false);
    if (ok) {
        return 0;
    }
    if (!reprepro.wasStarted()) {
        return -1;
    }
    if (reprepro.exitStatus() == QProcess::CrashExit) {
        emit critical(tr("The process reprepro crashed!"), QString(), CRITICAL);
        return -1;
    }
    return reprepro.exitCode();
}

// ---------------------------------------------------------------------------------------------------------
// Opening a repository

int RepoShell::openRepoJob(const QString &path)
{
    // Reads the configuration, then the indexes, merges the stored dependency results and
    // announces the packages one by one. Each way out that is not a success goes through
    // closeRepo, so the engine is left with this repository fully open or with none.
    JobFrame frame(this, tr("Opening repository"));

    if (readRepoInfo(path) != 0) {
        const bool import = ask(
            QString(),
            tr("File %1/conf/distributions not found! Do you want to import repository?").arg(path), false);
        if (import) {
            emit needImportRepo();
            emit finished(JOB_GENERAL, QString());
        } else {
            emit finished(JOB_GENERAL, tr("File %1/conf/distributions not found!").arg(path));
        }
        // Also closes the repository that was open until now, so a failed opening does not fall
        // back to it.
        closeRepo();
        return frame.end(JOB_GENERAL, tr("Repositry is not opened"), ERROR);
    }
    // The codename becomes a path and a reprepro argument: it must be a plain word.
    if (!Validation::isArchiveWord(m_repoInfo.codename)) {
        emit critical(
            tr("The repository configuration %1 names no valid codename.").arg(distributionsPath(path)),
            tr("Codename: \"%1\"").arg(m_repoInfo.codename), CRITICAL);
        closeRepo();
        return frame.end(JOB_GENERAL, tr("Repositry is not opened"), ERROR);
    }

    // The path and packages.conf's place are set before the reading starts, since loadPackages
    // uses both on the pool thread.
    m_repoPath = cleanAbsolute(path);
    packagesConfPath(m_packagesConfPath, m_repoPath);
    emit pathChanged(QString());
    // The indexes are read on the pool while the store looks for this repository's results (a pass over its
    // file, done before anything is merged); the merge waits for both.
    // The Depends values are kept as text: the trees are built after the merge, only for the packages that
    // got no stored results (the stored trees replace the others).
    QVector<QByteArray> depends;
    QFuture<void> reading =
        QtConcurrent::run(QThreadPool::globalInstance(), [this, &depends] { loadPackages(&depends); });
    emit requestForStoredInformation(m_repoPath);
    // Until this returns the pool thread writes m_packages and depends; neither may be touched
    // here earlier, and this call must not leave its scope before, as depends lives on its stack.
    reading.waitForFinished();
    emit requestForMergingInformation(m_packages);
    // The texts fit the packages because loadPackages appends to both index by index, in the same
    // order.
    PackagesIndexReader::parseDepends(m_packages, depends, m_dependsData->storedMatches());
    // The raw texts are no longer needed and are let go before the announcements, which can take a
    // while in a large repository.
    depends.clear();

    int result = SUCCESS;
    frame.resetProcessed();
    if (!m_packages.isEmpty()) {
        frame.setRange(m_packages.size());
        for (const PackageInfoPtr &package : qAsConst(m_packages)) {
            // A stop is seen between two packages, so the receivers may have got some packageAdded
            // signals of a repository that is then closed again.
            if (frame.stopRequested()) {
                result = CANCEL;
                break;
            }
            frame.itemDone();
            emit packageAdded(package);
        }
    }
    // Catches a stop that came with the last package, or one in a repository without packages,
    // where the loop does not run.
    if (result == SUCCESS && frame.stopRequested()) {
        result = CANCEL;
    }
    if (result == SUCCESS) {
        return frame.end(JOB_GENERAL, tr("Repositry is opened"), SUCCESS);
    }
    closeRepo();
    return frame.end(JOB_GENERAL, tr("Repositry is not opened"), result);
}

QList<PackageInfoPtr> RepoShell::reloadPackages()
{
    loadPackages();
    return m_packages;
}

void RepoShell::loadPackages(QVector<QByteArray> *dependsTexts)
{
    m_packages.clear();
    // With a place for the texts the Depends values are only collected there; without one the
    // index reader parses them at once.
    if (dependsTexts) {
        dependsTexts->clear();
    }
    // Without an open repository or a usable codename the list stays empty. The codename is
    // checked because it becomes part of the path below.
    if (m_repoPath.isEmpty() || !Validation::isArchiveWord(m_repoInfo.codename)) {
        return;
    }
    const QString indexDir = QStringLiteral("%1/dists/%2").arg(m_repoPath, m_repoInfo.codename);
    // The architecture is everything after "binary-" up to the next "/" ("binary-e2k-8c" is "e2k-8c").
    const QRegularExpression indexPattern(
        QStringLiteral("^%1/(?<comp>[a-zA-Z0-9|-]+).*?/binary-(?<arch>[^/]+)/")
            .arg(QRegularExpression::escape(indexDir)));
    const QStringList architectures = words(m_repoInfo.architectures);
    const QStringList components = words(m_repoInfo.components);
    QDirIterator it(indexDir, {QStringLiteral("Packages")}, QDir::Files | QDir::CaseSensitive,
                    QDirIterator::Subdirectories);
    QStringList indexes;
    while (it.hasNext()) {
        // All the paths are collected before the first index is parsed.
        indexes.append(it.next());
    }
    const QHash<QString, QString> signers = readAllKeyInfo();
    m_openSigners = &signers;
    for (const QString &index : qAsConst(indexes)) {
        // For "dists/dolmir/main/binary-e2k-8c/Packages" in the repository the component is "main"
        // and the architecture "e2k-8c". In "main/debian-installer/binary-amd64/Packages" the part
        // between is passed over and the component is still "main".
        const QRegularExpressionMatch match = indexPattern.match(index);
        if (!match.hasMatch()) {
            continue;
        }
        const QString architecture = match.captured(QStringLiteral("arch"));
        const QString component = match.captured(QStringLiteral("comp"));
        // An index on the disk whose architecture or component the configuration does not name is
        // left out.
        if (architectures.contains(architecture) && components.contains(component)) {
            m_packages.append(parsePackagesIndex(index, architecture, component, dependsTexts));
        }
    }
    // The pointer was to a map on this call's stack. With it reset, a later call of
    // parsePackagesIndex reads the signers itself.
    m_openSigners = nullptr;
}

namespace {

void splitSection(PackageInfo &info, const QString &section)
{
    // "contrib/net" gives the component "contrib" and the section "net". "net" alone sets only the
    // section and leaves the component as it was. The last slash divides, so "a/b/net" gives the
    // component "a/b".
    const int slash = section.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        info.component = section.left(slash);
        info.section = section.mid(slash + 1);
    } else {
        info.section = section;
    }
}

} // namespace

QHash<QString, QString> RepoShell::readAllKeyInfo() const
{
    QHash<QString, QString> keys;
    // A repository without this file simply has no signer records; the empty map is no error.
    if (m_packagesConfPath.isEmpty() || !QFileInfo::exists(m_packagesConfPath)) {
        return keys;
    }
    QSettings settings(m_packagesConfPath, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("KeyInfo"));
    const QStringList names = settings.childKeys();
    for (const QString &name : names) {
        // The keys come without their group, as "main_amd64_foo" for the package foo: the form
        // keyInfoKey builds behind "KeyInfo/".
        keys.insert(name, settings.value(name).toString());
    }
    return keys;
}

QList<PackageInfoPtr> RepoShell::parsePackagesIndex(const QString &indexFile, const QString &architecture,
                                                    const QString &component,
                                                    QVector<QByteArray> *dependsTexts)
{
    // packages.conf is read once per open (loadPackages keeps it for its indexes), never once per package.
    const QHash<QString, QString> signers = m_openSigners ? *m_openSigners : readAllKeyInfo();
    PackagesIndexReader::Result read = PackagesIndexReader::read(
        indexFile, m_repoPath, architecture, component, signers,
        dependsTexts ? PackagesIndexReader::KeepDependsText : PackagesIndexReader::ParseDepends);
    if (dependsTexts) {
        dependsTexts->append(read.depends);
    }
    // Damaged records cost one warning for the whole index, not the opening of the repository; the
    // records that could be read are returned.
    if (!read.damaged.isEmpty()) {
        emit critical(tr("The package index %1 holds %n damaged record(s); they are not shown.", nullptr,
                         read.damaged.size())
                          .arg(indexFile),
                      read.damaged.join(QLatin1Char('\n')), WARNING);
    }
    return read.packages;
}

QString RepoShell::extractWord(const QString &text, const QRegularExpression &expression)
{
    const QRegularExpressionMatch match = expression.match(text);
    // The expression must have a group named "word". No match gives an empty text, as does a match
    // of nothing but blanks.
    return match.hasMatch() ? match.captured(QStringLiteral("word")).trimmed() : QString();
}

void RepoShell::addDependEntry(QMap<QString, PackageDepend> &dependMap, const QString &entry,
                               PackageDepend &depend)
{
    DependsParser::addDependEntry(dependMap, entry, depend);
}

PackageInfoPtr RepoShell::readPackageInfo(const QString &fileOrName, const QString &component,
                                          const QString &architecture)
{
    using namespace EngineConstants;
    QString path = fileOrName;
    // A text without a slash is taken for a package name and looked up in the repository, one with
    // a slash for a path. A file in the current directory therefore has to be given as
    // "./foo.deb".
    if (!fileOrName.contains(QLatin1Char('/'))) {
        path = packageFilePath(fileOrName, component, architecture);
    }
    PackageInfoPtr info = QSharedPointer<PackageInfo>::create();
    DpkgUtils dpkg;
    if (!dpkg.info(path)) {
        // A failure gives a record with little more than its error text, not a null pointer, so
        // callers have to look at error before they use the fields.
        info->error = dpkg.lastError();
        return info;
    }
    QString output = dpkg.output();
    // Takes one blank off the start of each following line, so that an indented field line begins
    // with its key, as the match in controlField demands.
    output.replace(QStringLiteral("\n "), QStringLiteral("\n"));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    info->name = controlField(packageField, lines);
    info->version = controlField(versionField, lines);
    info->maintainer = controlField(maintainerField, lines);
    info->description = controlField(descriptionField, lines);
    info->architecture = controlField(architectureField, lines);
    info->dependsStatus = DEPENDS_UNDEFINED;
    splitSection(*info, controlField(sectionField, lines));
    // Only a section such as "contrib/net" names a component; the rest count as "main".
    if (info->component.isEmpty()) {
        info->component = QStringLiteral("main");
    }
    if (info->section.isEmpty()) {
        info->section = QStringLiteral("misc");
    }
    DependsParser::parseDepends(controlField(dependsField, lines), info->dependMap);
    // What the caller passes wins over the file's own fields: an "all" package read with amd64
    // passed is recorded as amd64. This comes after the defaults, so that they cannot replace it.
    if (!component.isEmpty()) {
        info->component = component;
    }
    if (!architecture.isEmpty()) {
        info->architecture = architecture;
    }
    // Has to come last, since the signer is looked up by the component, architecture and name
    // settled above. No record means that the package counts as unsigned.
    info->keyInfo = readKeyInfo(m_packagesConfPath, info);
    info->isSigned = !info->keyInfo.isEmpty();
    return info;
}

// ---------------------------------------------------------------------------------------------------------
// Signer records and package files

void RepoShell::packagesConfPath(QString &keptPath, const QString &repoPath)
{
    keptPath = repoPath + QStringLiteral("/packages.conf");
}

QStringList RepoShell::gpgKeys() const
{
    return getGpgKeys();
}

QString RepoShell::keyInfoKey(const PackageInfoPtr &package)
{
    // The slash makes "KeyInfo" the group of the INI file and the rest the key. The version is not
    // part of it, so a new version of a package takes over the record of the old one.
    return QStringLiteral("KeyInfo/%1_%2_%3").arg(package->component, package->architecture, package->name);
}

void RepoShell::saveKeyInfo(const QString &keptPath, const PackageInfoPtr &package)
{
    if (keptPath.isEmpty() || !package) {
        return;
    }
    QSettings settings(keptPath, QSettings::IniFormat);
    // Setting an existing key replaces its value, so a package signed again with another key still
    // has one record.
    settings.setValue(keyInfoKey(package), package->keyInfo);
    settings.sync();
}

void RepoShell::removeKeyInfo(const QString &keptPath, const PackageInfoPtr &package)
{
    if (keptPath.isEmpty() || !package) {
        return;
    }
    QSettings settings(keptPath, QSettings::IniFormat);
    // Removing a key that is not there changes nothing, so this may be called for unsigned
    // packages too.
    settings.remove(keyInfoKey(package));
    settings.sync();
}

QString RepoShell::readKeyInfo(const QString &keptPath, const PackageInfoPtr &package)
{
    if (keptPath.isEmpty() || !package || !QFileInfo::exists(keptPath)) {
        return QString();
    }
    QSettings settings(keptPath, QSettings::IniFormat);
    return settings.value(keyInfoKey(package)).toString();
}

QString RepoShell::packageFilePath(const QString &name, const QString &component, const QString &architecture)
{
    // The repository directory with a slash behind it names no package file, so a caller that
    // tries to read it as one gets an error instead of a wrong package.
    const QString fallback = m_repoPath + QLatin1Char('/');
    // Every value goes into a reprepro formula, where "%", "*", "," or ")" would widen or break it.
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(m_repoInfo.codename) ||
        (!component.isEmpty() && !Validation::isArchiveWord(component)) ||
        (!architecture.isEmpty() && !Validation::isArchiveWord(architecture))) {
        return fallback;
    }
    // For foo in main and amd64 the whole formula is "Package (% foo), $Component (% main),
    // $Architecture (% amd64)". An empty component or architecture adds no condition and so leaves
    // it open.
    QString formula = QStringLiteral("Package (% %1)").arg(name);
    if (!component.isEmpty()) {
        formula += QStringLiteral(", $Component (% %1)").arg(component);
    }
    if (!architecture.isEmpty()) {
        formula += QStringLiteral(", $Architecture (% %1)").arg(architecture);
    }
    runReprepro({QStringLiteral("--list-format"), QStringLiteral("${filename}\n"),
                 QStringLiteral("listfilter"), m_repoInfo.codename, formula});
    // When several lines are listed, the first counts. Without output the result is the same path
    // as the fallback.
    const QString path = m_repoPath + QLatin1Char('/') + m_lastOutput.split(QLatin1Char('\n')).first();
    // A received repository may name, or link to, a file anywhere on the machine: such a file is not the
    // package's.
    if (QFileInfo::exists(path) && !isInRepository(path)) {
        return fallback;
    }
    return path;
}

// ---------------------------------------------------------------------------------------------------------
// Adding, removing and signing packages

int RepoShell::addPackagesJob(const QStringList &files, const QString &component, bool sign,
                              const QString &keyId)
{
    // The signed copies are written into the working directory.
    if (sign && !hasWorkingDirectory()) {
        // The end message tells of zero packages, as nothing was taken up.
        return endWithoutWorkingDirectory(files.size() == 1 ? tr("Adding package") : tr("Adding packages"),
                                          JOB_GENERAL,
                                          tr("%n package(s) added: %1", nullptr, 0).arg(QString()));
    }
    return AddPackagesJob(*this).run(files, component, sign, keyId);
}

int RepoShell::removePackagesJob(const QList<PackageInfoPtr> &packages)
{
    return RemovePackagesJob(*this).run(packages);
}

int RepoShell::signPackagesJob(const QList<PackageInfoPtr> &packages, const QString &keyId)
{
    // Checked before the job object is made, so nothing in the repository has been touched when
    // the job ends here.
    if (!hasWorkingDirectory()) {
        return endWithoutWorkingDirectory(
            packages.size() == 1 ? tr("Package signing") : tr("Packages signing"), JOB_GENERAL,
            tr("%n package(s) is signed: %1", nullptr, 0).arg(QString()));
    }
    return SignPackagesJob(*this).run(packages, keyId);
}

RepoShell::ErrorCode RepoShell::addPackage(const QString &filePath, const PackageInfoPtr &package,
                                           bool forced, bool sign, const QString &keyId)
{
    // A job object made for this one call, so nothing is carried over from one package to the
    // next, unlike within a run over many files.
    return AddPackagesJob(*this).addPackage(filePath, package, forced, sign, keyId);
}

bool RepoShell::needReplace(ErrorCode code, PackageReplacementRules *rules, const PackageInfoPtr &package,
                            bool singlePackage)
{
    return AddPackagesJob(*this).needReplace(code, rules, package, singlePackage);
}

int RepoShell::signPackage(const QString &filePath, const QString &name, const QString &keyId,
                           QString *signedCopy)
{
    AddPackagesJob job(*this);
    const int result = job.signPackage(filePath, name, keyId, signedCopy);
    // The copy is the caller's now.
    job.keepWorkFiles();
    return result;
}

bool RepoShell::removePackage(const QString &name, const QString &component, const QString &architecture)
{
    return AddPackagesJob(*this).removePackage(name, component, architecture);
}

int RepoShell::signRepoPackage(const PackageInfoPtr &package, const QString &keyId)
{
    return SignPackagesJob(*this).signRepoPackage(package, keyId);
}

// ---------------------------------------------------------------------------------------------------------
// Dependency check and apt
DependsChecker &RepoShell::dependsChecker(std::unique_ptr<DependsChecker> &temporary)
{
    // Both conditions are needed: a job must be open and this must be its thread. The kept checker
    // has no lock, so a call from another thread has to use one of its own.
    const bool inJob = m_jobDepth > 0 && m_jobThread.load() == static_cast<void *>(QThread::currentThread());
    if (!inJob) {
        // Owned by the caller's pointer, so the returned reference is good for as long as that
        // pointer lives.
        temporary = std::make_unique<DependsChecker>(*this);
        return *temporary;
    }
    // All calls within one body share a checker and what it has learnt. A serial that differs
    // shows that it was left by an earlier body, and it is replaced.
    if (!m_dependsChecker || m_dependsCheckerJob != m_jobSerial) {
        m_dependsChecker = std::make_unique<DependsChecker>(*this);
        m_dependsCheckerJob = m_jobSerial;
    }
    return *m_dependsChecker;
}

int RepoShell::checkDependsJob(const QList<PackageInfoPtr> &packages)
{
    // A check job starts with nothing learnt: apt may have been updated since the last one.
    m_dependsChecker = std::make_unique<DependsChecker>(*this);
    // Marks the new checker as this body's own; otherwise the next call of dependsChecker in this
    // job would replace it.
    m_dependsCheckerJob = m_jobSerial;
    // The results change: the store writes them at its next save.
    m_dependsData->markChanged();
    return m_dependsChecker->checkDependsJob(packages);
}

void RepoShell::checkPackageDepends(const PackageInfoPtr &package)
{
    // A null package is passed over without a message, and the store is then not marked as
    // changed.
    if (package) {
        m_dependsData->markChanged();
        std::unique_ptr<DependsChecker> temporary;
        dependsChecker(temporary).checkPackageDepends(*package);
    }
}

bool RepoShell::checkDependency(Package &dependency, const QString &architecture)
{
    // Stays empty inside a job and owns the checker outside one. It is a variable of its own
    // because it has to outlive the call on the returned reference; the calls below do the same.
    std::unique_ptr<DependsChecker> temporary;
    return dependsChecker(temporary).checkDependency(dependency, architecture);
}

QMap<QString, FoundVersion> RepoShell::checkDependencySources(const Package &dependency,
                                                              const QString &architecture)
{
    std::unique_ptr<DependsChecker> temporary;
    return dependsChecker(temporary).checkDependencySources(dependency, architecture);
}

FoundVersion RepoShell::checkLocalDependency(const Package &dependency, const QString &architecture)
{
    std::unique_ptr<DependsChecker> temporary;
    return dependsChecker(temporary).checkLocalDependency(dependency, architecture);
}

QMap<QString, FoundVersion> RepoShell::aptDependencyVersions(const Package &dependency,
                                                             const QString &architecture)
{
    std::unique_ptr<DependsChecker> temporary;
    return dependsChecker(temporary).aptDependencyVersions(dependency, architecture);
}

QStringList RepoShell::aptRepositories(bool refresh)
{
    return m_aptUtils->aptRepositories(false, refresh);
}

QString RepoShell::downloadPackage(const QString &name, const QString &version, const QString &architecture)
{
    // The directory is tested last: an incomplete request gives an empty path quietly, while a
    // missing working directory is reported as an error first.
    if (name.isEmpty() || version.isEmpty() || architecture.isEmpty() || !requireWorkingDirectory()) {
        return QString();
    }
    return m_aptUtils->downloadPackage(name, version, architecture, m_tempDir);
}

// Change, export, import, upgrade and download
int RepoShell::changeRepoJob(const QString &newPath, const RepoInfo &info)
{
    return ChangeRepoJob(*this).run(newPath, info);
}

int RepoShell::checkUpgradesJob()
{
    return UpgradeJob(*this).checkUpgrades();
}

int RepoShell::upgradeRepoJob(const QStringList &packageNames)
{
    // An upgrade replaces packages, and the old files are kept aside in the working directory meanwhile.
    if (!hasWorkingDirectory()) {
        // The upgrade job normally drops this list itself, but it does not run here. The direct
        // call is in order because this body runs on the job thread.
        m_aptUtils->removeCustomSourcesList();
        return endWithoutWorkingDirectory(tr("Upgrading repo"), JOB_UPGRADE_REPO,
                                          tr("Repository is not upgraded"));
    }
    return UpgradeJob(*this).upgrade(packageNames);
}

int RepoShell::exportPackagesJob(const QString &archivePath, const QList<PackageInfoPtr> &packages,
                                 bool withDepends)
{
    return ExportJob(*this).exportPackages(archivePath, packages, withDepends);
}

int RepoShell::exportAllPackagesJob(const QString &archivePath, bool withDepends)
{
    return ExportJob(*this).exportAllPackages(archivePath, withDepends);
}

int RepoShell::exportRepoJob(const QString &archivePath)
{
    return ExportJob(*this).exportRepo(archivePath);
}

int RepoShell::importRepoJob(const QString &path, bool removeRepoOnStop)
{
    // An archive is mounted inside the working directory; a directory is read where it is.
    if (!QFileInfo(path).isDir() && !hasWorkingDirectory()) {
        return endWithoutWorkingDirectory(tr("Start repo import"), JOB_GENERAL, tr("Import error!"));
    }
    return ImportRepoJob(*this).run(path, removeRepoOnStop);
}

int RepoShell::downloadPackagesJob(const QList<PackageInfo> &packages)
{
    // The files are saved in the working directory, so without it there is no place to put even
    // the first one.
    if (!hasWorkingDirectory()) {
        return endWithoutWorkingDirectory(
            packages.size() == 1 ? tr("Downloading package") : tr("Downloading packages"),
            JOB_DOWNLOAD_PACKAGES, tr("An error occured while downloading package(s)"));
    }
    return DownloadPackagesJob(*this).run(packages);
}

// Publication and local sources

bool RepoShell::addLocalSource(const QString &entry)
{
    return PublicationClient::addLocalSource(*this, entry);
}

bool RepoShell::removeLocalSource(const QString &entry)
{
    return PublicationClient::removeLocalSource(*this, entry);
}

bool RepoShell::publishRepo(int port, int protocol)
{
    // Returns only when the helper has replied, which can take as long as a password prompt stays
    // open. Timers and repaints go on meanwhile, so other slots may run before this call is back.
    return PublicationClient::publishRepo(*this, port, protocol);
}

bool RepoShell::unpublishRepo(int port, int protocol)
{
    return PublicationClient::unpublishRepo(*this, port, protocol);
}

QString RepoShell::sourcesListEntry(bool trusted, const QString &architectures, int port, int protocol,
                                    const QString &host) const
{
    return PublicationClient::sourcesListEntry(*this, trusted, architectures, port, protocol, host);
}

bool RepoShell::isInLocalSources(const QString &line) const
{
    return PublicationClient::isInLocalSources(*this, line);
}

bool RepoShell::isPublished(int port, int serverType) const
{
    return PublicationClient::isPublished(*this, port, serverType);
}

QList<PublishedRepo> RepoShell::publishedRepos() const
{
    return PublicationClient::publishedRepos(*this);
}

void RepoShell::setDefaultPublicationPaths(const PublicationPaths &paths)
{
    std::lock_guard<std::mutex> locker(defaultPathsMutex());
    // Read once in the constructor, so it counts for engines made from now on; one that exists
    // changes its paths through setPublicationPaths.
    defaultPathsStore() = paths;
}

void RepoShell::setPublicationPaths(const PublicationPaths &paths)
{
    // The constructor comes through here as well, so the servers are set up in the same way at the
    // start and at a later change.
    PublicationClient::setPaths(*this, paths);
}

// End of publication and local sources
