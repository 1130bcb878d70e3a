// Changing a repository: its description in place, its directory, the kept packages, the removed index
// folders, signing that falls back to an unsigned repository, refused targets and the job's signals; a
// change that fails anywhere (a refusing reprepro, a full disk) leaves the repository as it was; a new
// architecture gets the architecture-independent packages.
//
// The full disk is a small tmpfs. The test process runs in a mount namespace of its own (made before any
// thread starts), so such a mount can never outlive the test, whatever way it ends.
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/smalldisk.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QCryptographicHash>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A reprepro on PATH that runs the real one, except that it refuses one operation.
class RefusingReprepro
{
public:
    // The script is a shell loop over its arguments: if one equals `operation` it prints a line to
    // stderr and exits, otherwise it replaces itself with the real program and the same arguments.
    // With `operation` "export", a call `-b /w/repo export kavren` is refused and `-b /w/repo list
    // kavren` goes through. The comparison is of a whole argument in any position, so a codename
    // or path equal to the operation's name would be refused too.
    explicit RefusingReprepro(const QString &operation)
    {
        // The real program is looked up here, while PATH is still untouched, and its absolute path
        // is written into the script. Looked up by name from within the script, it would find the
        // script itself again as long as PATH is changed.
        const QString real = QStandardPaths::findExecutable(QStringLiteral("reprepro"));
        const QString script = m_bin.filePath(QStringLiteral("reprepro"));
        // The steps run from left to right and stop at the first failure: no installed reprepro
        // means no script. The execute permission matters as much as the text, because a PATH
        // search passes over a file that cannot be executed and the real reprepro would then run
        // unrefused.
        m_valid =
            !real.isEmpty() &&
            DebBuilder::writeTextFile(script, QStringLiteral("#!/bin/sh\n"
                                                             "for argument do\n"
                                                             "    if [ \"$argument\" = %1 ]; then\n"
                                                             "        echo \"reprepro stand-in: $argument "
                                                             "refused\" >&2\n"
                                                             "        exit 249\n"
                                                             "    fi\n"
                                                             "done\n"
                                                             "exec %2 \"$@\"\n")
                                                  .arg(operation, real)) &&
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~RefusingReprepro() { deactivate(); }
    // To be checked before activate(): without a usable script the jobs would meet the real
    // reprepro, and a row that expects a refusal would fail for a misleading reason.
    bool isValid() const { return m_valid && m_bin.isValid(); }
    // For the code under test only: the test's own reprepro runs go to the real one again.
    void activate()
    {
        m_path = qgetenv("PATH");
        m_active = true;
        // The directory goes in front, so a search for "reprepro" meets the script first, while
        // other programs are still found in the directories that follow. Processes started from
        // now on inherit this; ones already running do not.
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
    }
    void deactivate()
    {
        // The flag makes a second call harmless, which the destructor relies on: it runs after an
        // explicit deactivate() as well as when a failed QVERIFY leaves the test function early.
        // Without the flag, an object never activated would set PATH to an empty value.
        if (m_active) {
            qputenv("PATH", m_path);
            m_active = false;
        }
    }

private:
    // Holds the script and is deleted with the object. The destructor's body runs before the
    // members are destroyed, so PATH no longer names this directory when it disappears.
    QTemporaryDir m_bin;
    QByteArray m_path;
    bool m_valid = false;
    bool m_active = false;
};

// Every file, directory and link below `path` (hidden ones too) with a digest of its content.
QMap<QString, QByteArray> snapshot(const QString &path)
{
    // Keyed by path relative to `path`, in a sorted map, so two snapshots compare equal whatever
    // order the directory was read in. Times, owners and permissions are not recorded; names,
    // kinds, link targets and file contents are.
    QMap<QString, QByteArray> entries;
    // Without the FollowSymlinks flag the iterator lists a link but does not descend into it, so a
    // link to a directory cannot pull foreign files into the snapshot or make it loop. The System
    // filter brings in links whose target is missing.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        QByteArray digest;
        // Links are tested first because isDir() and open() follow them: a link to a directory
        // would otherwise be recorded as a plain directory, and replacing one by the other would
        // go unnoticed.
        if (info.isSymLink()) {
            digest = "link " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            digest = "directory";
        } else {
            QFile file(entry);
            // A failed open gives a word in place of a digest. It cannot equal the 64 hexadecimal
            // digits of a SHA-256 value, so a file that became unreadable is reported as changed.
            digest = file.open(QIODevice::ReadOnly)
                         ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                         : QByteArray("unreadable");
        }
        // The extra 1 skips the slash after `path`, so `path` must not end in one. For "/w/repo"
        // (7 characters) the entry "/w/repo/conf/distributions" is cut at 8 and becomes
        // "conf/distributions".
        entries.insert(entry.mid(path.size() + 1), digest);
    }
    return entries;
}

// The entries that differ between two snapshots, for a failure message.
QString snapshotDifference(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    // Two passes are needed: the first walks `before` and finds what is gone or changed, the
    // second walks `after` and finds what is new. From {a: 1, b: 2} to {b: 3, c: 4} the result is
    // "gone: a", "changed: b" and "new: c", one per line. Equal snapshots give an empty string.
    QStringList differences;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key())) {
            differences.append(QStringLiteral("gone: ") + it.key());
        } else if (after.value(it.key()) != it.value()) {
            differences.append(QStringLiteral("changed: ") + it.key());
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key())) {
            differences.append(QStringLiteral("new: ") + it.key());
        }
    }
    return differences.join(QLatin1Char('\n'));
}

// Sets or clears the immutable flag of a file: not even root can then rename or replace it.
bool setImmutable(const QString &path, bool immutable)
{
    // Opening for reading is enough, because the flag is set through ioctl calls on the descriptor
    // and not by writing to the file. Setting or clearing it needs the CAP_LINUX_IMMUTABLE
    // capability.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The present flags are read first and one bit is changed in them, since the second ioctl
    // writes the whole set and would clear the others. On a file system without such flags the
    // first call fails and the function returns false with the file unchanged.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// Drives RepoShell through real repositories. A typical test makes one with makeRepo(), opens it,
// hands changeRepo() an edited copy of the description and waits for the jobs. It then compares
// three views: the signals and result, the files on disk, and what reprepro or apt-get, run
// separately, reads from them. The packages of initTestCase() are shared, so tests must not alter
// those files; the repositories are made anew for each run.
class TestChangeRepo : public QObject
{
    Q_OBJECT
public:
    // Whether this process has its own mount namespace has to be settled in main(), before the
    // object exists, so the answer is passed in. That is also why the class cannot be default
    // constructed.
    explicit TestChangeRepo(bool privateMounts)
        : m_privateMounts(privateMounts)
    {
    }

private slots:
    // QtTest calls this slot once before the others. A slot ending in _data is not a test of its
    // own: it fills the table for the slot of the same name, which then runs once per row. A new
    // test has to be declared in this section, otherwise QtTest does not see it.
    void initTestCase();
    void changeInPlace_data();
    void changeInPlace();
    void signalOrder();
    void renameToNewName();
    void renameOntoExisting_data();
    void renameOntoExisting();
    void failedRenameKeepsBoth();
    void refusedTargets_data();
    void refusedTargets();
    void refusedDescription_data();
    void refusedDescription();
    void unusableSigningKey();
    void repreproFailure_data();
    void repreproFailure();
    void stopBeforeStart();
    void stopDuringChange();
    void failureLeavesRepository_data();
    void failureLeavesRepository();
    void failedCommitPutsEverythingBack_data();
    void failedCommitPutsEverythingBack();
    void newArchitectureGetsAllPackages_data();
    void newArchitectureGetsAllPackages();

private:
    // A repository kavren (amd64 i386, main contrib) with one package per component and architecture and a
    // udeb, below `base` (the test's work directory when empty).
    QString makeRepo(const QString &name, const QString &base = QString());
    // apt-get update of a private apt root against the repository as a file: source.
    static bool aptUpdate(const QString &path, const QString &codename, const QString &components,
                          QString *error);
    bool open(RepoShell &shell, const QString &path);
    static QStringList list(const QString &path, const QString &codename);
    static QStringList indexFolders(const QString &path);
    static QString distributions(const QString &path);

    // When false, the tests that mount a small file system fail with a message before they mount
    // anything.
    bool m_privateMounts;
    QTemporaryDir m_work;
    // Filled by initTestCase() with five packages and read by makeRepo(). The number 5 in the
    // tests' expectations comes from here: adding a package changes it, together with
    // allPackages().
    QStringList m_debs;
    // Raised before each use and never reset, so that rows and tests sharing the work directory
    // get distinct directory names.
    int m_counter = 0;
};

// Returns the path of the finished repository, or a null string after a warning, so callers check
// for an empty result before going on.
QString TestChangeRepo::makeRepo(const QString &name, const QString &base)
{
    // Each repository gets a numbered directory to itself: the first call with the name "repo"
    // gives "1-repo/repo" below the base. The tests that rename rely on this, as they put targets
    // beside the repository and then list the parent to look for leftovers.
    const QString path = (base.isEmpty() ? m_work.path() : base) +
                         QStringLiteral("/%1-%2/%3").arg(++m_counter).arg(name, name);
    TempRepo repo(path);
    repo.setCodename(QStringLiteral("kavren"));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    // Naming both components here gives each of them debian-installer index folders besides the
    // ordinary ones, which is what folders() expects, even though the one udeb goes into main.
    repo.setUdebComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    if (!repo.create()) {
        qWarning("%s", qPrintable(repo.lastError()));
        return QString();
    }
    for (const QString &deb : qAsConst(m_debs)) {
        // The component is read off the package file's path: p-contrib-i386 goes to contrib, while
        // p-main-amd64 and the udeb inst go to main. The whole string is searched, so no directory
        // above the packages may have "contrib" in its name.
        const QString component =
            deb.contains(QStringLiteral("contrib")) ? QStringLiteral("contrib") : QStringLiteral("main");
        if (!repo.include(deb, component)) {
            qWarning("%s", qPrintable(repo.lastError()));
            return QString();
        }
    }
    return repo.path();
}

bool TestChangeRepo::open(RepoShell &shell, const QString &path)
{
    // The result is read after the job has ended; a wait that fails already makes the function
    // return false. Spies and connections made after this call do not see the signals of this
    // first opening, so what they record belongs to the change alone.
    shell.openRepo(path);
    return waitForJobs(shell) && shell.result() == RepoShell::SUCCESS;
}

bool TestChangeRepo::aptUpdate(const QString &path, const QString &codename, const QString &components,
                               QString *error)
{
    // A fresh apt root for each call, so no lists from an earlier repository can hide a broken
    // index. The source is marked as trusted because these repositories are not signed and apt
    // would otherwise refuse them. `error` is written on success too and must point to a string.
    AptRoot apt;
    const bool ok =
        apt.addSource(QStringLiteral("deb [trusted=yes] file:%1 %2 %3").arg(path, codename, components)) &&
        apt.update();
    *error = apt.lastError() + apt.lastOutput();
    return ok;
}

QStringList TestChangeRepo::list(const QString &path, const QString &codename)
{
    const ToolResult run = ToolRunner::run(QStringLiteral("reprepro"),
                                           {QStringLiteral("-b"), path, QStringLiteral("list"), codename});
    if (!run.ok) {
        // A failed run becomes a one-line list carrying the reason, which a comparison with the
        // expected packages then prints.
        return {QStringLiteral("reprepro failed: ") + run.error};
    }
    QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Callers compare with lists that are sorted the same way, so reprepro's output order does not
    // matter.
    lines.sort();
    return lines;
}

// The index folders below dists/, relative to it.
QStringList TestChangeRepo::indexFolders(const QString &path)
{
    // The search goes to any depth, so it finds both "kavren/main/binary-amd64" and
    // "kavren/main/debian-installer/binary-amd64". The intermediate folders are passed over, as
    // their own names do not start with "binary-".
    QStringList folders;
    const QString dists = path + QStringLiteral("/dists/");
    QDirIterator it(dists, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).fileName().startsWith(QLatin1String("binary-"))) {
            folders.append(folder.mid(dists.size()));
        }
    }
    folders.sort();
    return folders;
}

QString TestChangeRepo::distributions(const QString &path)
{
    QFile file(RepoShell::distributionsPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // A text that no real configuration holds, so that a missing file differs visibly from an
        // empty one in a comparison.
        return QStringLiteral("(unreadable)");
    }
    return QString::fromUtf8(file.readAll());
}

void TestChangeRepo::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString debs = m_work.filePath(QStringLiteral("debs"));
    // Two components times two architectures give p-main-amd64, p-main-i386, p-contrib-amd64 and
    // p-contrib-i386. Each name tells where its package belongs, and both makeRepo() and
    // allPackages() depend on that pattern.
    for (const QString &component : {QStringLiteral("main"), QStringLiteral("contrib")}) {
        for (const QString &architecture : {QStringLiteral("amd64"), QStringLiteral("i386")}) {
            DebSpec spec;
            spec.name = QStringLiteral("p-%1-%2").arg(component, architecture);
            spec.version = QStringLiteral("1.0");
            spec.architecture = architecture;
            spec.section =
                component == QLatin1String("main") ? QStringLiteral("misc") : QStringLiteral("contrib/misc");
            spec.priority = QStringLiteral("optional");
            QString error;
            const QString deb = DebBuilder::build(spec, debs, &error);
            QVERIFY2(!deb.isEmpty(), qPrintable(error));
            m_debs.append(deb);
        }
    }
    // The fifth package. Its architecture is left at DebSpec's default, and allPackages() expects
    // it under amd64 in main and nowhere else, so dropping either one must also drop this package.
    DebSpec udeb;
    udeb.name = QStringLiteral("inst");
    udeb.version = QStringLiteral("0.1");
    udeb.section = QStringLiteral("debian-installer");
    udeb.priority = QStringLiteral("standard");
    udeb.udeb = true;
    QString error;
    const QString file = DebBuilder::build(udeb, debs, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    m_debs.append(file);
}

// Builds the lines reprepro's list command should print, sorted like the result of list(). For
// kavren with amd64 and main they are "kavren|main|amd64: p-main-amd64 1.0" and
// "u|kavren|main|amd64: inst 0.1". Callers must leave out armhf and non-free, because no package
// was built for them and a line would be expected for each pair.
static const QStringList allPackages(const QString &codename, const QStringList &architectures,
                                     const QStringList &components)
{
    QStringList lines;
    for (const QString &component : components) {
        for (const QString &architecture : architectures) {
            lines.append(QStringLiteral("%1|%2|%3: p-%2-%3 1.0").arg(codename, component, architecture));
        }
    }
    if (components.contains(QLatin1String("main")) && architectures.contains(QLatin1String("amd64"))) {
        lines.append(QStringLiteral("u|%1|main|amd64: inst 0.1").arg(codename));
    }
    lines.sort();
    return lines;
}

// Each pair of component and architecture has two index folders, an ordinary one and one for the
// installer: two components and two architectures make eight. Unlike allPackages() this includes
// architectures without packages, as their folders must exist too.
static QStringList folders(const QString &codename, const QStringList &architectures,
                           const QStringList &components)
{
    QStringList result;
    for (const QString &component : components) {
        for (const QString &architecture : architectures) {
            result.append(QStringLiteral("%1/%2/binary-%3").arg(codename, component, architecture));
            result.append(
                QStringLiteral("%1/%2/debian-installer/binary-%3").arg(codename, component, architecture));
        }
    }
    result.sort();
    return result;
}

void TestChangeRepo::changeInPlace_data()
{
    // Each row is the complete new description, applied to a fresh repository with kavren, amd64
    // and i386, main and contrib. What a row leaves out is dropped: the row with i386 and contrib
    // alone keeps one of the five packages, p-contrib-i386, and the row with amd64 and both
    // components keeps three.
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("suite");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<QString>("components");

    QTest::newRow("suite and version") << "kavren"
                                       << "testing"
                                       << "13"
                                       << "amd64 i386"
                                       << "main contrib";
    QTest::newRow("drop architecture") << "kavren"
                                       << "stable"
                                       << "12"
                                       << "amd64"
                                       << "main contrib";
    QTest::newRow("drop component") << "kavren"
                                    << "stable"
                                    << "12"
                                    << "amd64 i386"
                                    << "main";
    QTest::newRow("codename") << "dolmir"
                              << "stable"
                              << "12"
                              << "amd64 i386"
                              << "main contrib";
    QTest::newRow("codename, drop architecture and component") << "dolmir"
                                                               << "stable"
                                                               << "12"
                                                               << "i386"
                                                               << "contrib";
    QTest::newRow("add architecture") << "kavren"
                                      << "stable"
                                      << "12"
                                      << "amd64 i386 armhf"
                                      << "main contrib";
}

void TestChangeRepo::changeInPlace()
{
    QFETCH(QString, codename);
    QFETCH(QString, suite);
    QFETCH(QString, version);
    QFETCH(QString, architectures);
    QFETCH(QString, components);

    const QString path = makeRepo(QStringLiteral("repo"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList packagesBefore = list(path, QStringLiteral("kavren"));
    QCOMPARE(packagesBefore.size(), 5);

    // The description is a copy of the one the shell has just read, with five fields replaced, so
    // whatever else it holds stays as it was.
    RepoInfo info = shell.repoInfo();
    info.codename = codename;
    info.suite = suite;
    info.version = version;
    info.architectures = architectures;
    info.components = components;
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 0);
    // One change ends with two finished signals: the repository is reopened as part of the job,
    // and the change reports its own end after that. The texts are compared letter by letter, the
    // spelling "Repositry" included.
    QCOMPARE(finishMessages(finished),
             QStringList({QStringLiteral("Repositry is opened"), QStringLiteral("Repository is changed.")}));
    QCOMPARE(finished.last().first().value<JobId>(), JOB_CHANGE_REPO);

    const QStringList archList = architectures.split(QLatin1Char(' '));
    const QStringList compList = components.split(QLatin1Char(' '));
    // No package exists for armhf, and none in this set is of architecture all, so the added
    // architecture contributes no package line. The folder check further down uses the full list,
    // because empty indexes are still written for it.
    QStringList kept = archList;
    kept.removeAll(QStringLiteral("armhf"));
    // Packages of the architectures and components that stay are kept, under the new codename.
    QCOMPARE(list(path, codename), allPackages(codename, kept, compList));
    if (codename != QLatin1String("kavren")) {
        // The old codename is gone from the configuration and from reprepro's databases.
        const ToolResult old = ToolRunner::run(
            QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("_listdbidentifiers")});
        QVERIFY2(old.ok, qPrintable(old.error));
        QVERIFY2(!old.output.contains(QStringLiteral("kavren")), qPrintable(old.output));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/dists/kavren")));
    }
    QCOMPARE(indexFolders(path), folders(codename, archList, compList));

    // The description is parsed from the file on disk, which shows what was written; the shell's
    // own copy is checked separately after it.
    const RepoInfo written = RepoShell::parseDistributions(distributions(path));
    QCOMPARE(written.codename, codename);
    QCOMPARE(written.suite, suite);
    QCOMPARE(written.version, version);
    QCOMPARE(written.architectures, architectures);
    QCOMPARE(written.components, components);
    QCOMPARE(shell.repoInfo().codename, codename);
    QCOMPARE(shell.packagesCount(), list(path, codename).size());
    // Every pool file still in use is there; reprepro's own check agrees.
    const ToolResult check =
        ToolRunner::run(QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("check")});
    QVERIFY2(check.ok, qPrintable(check.error));
    // The files of what was dropped are gone from the pool, and the job's working copy from the repository.
    const ToolResult unused = ToolRunner::run(
        QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("dumpunreferenced")});
    QVERIFY2(unused.ok, qPrintable(unused.error));
    // dumpunreferenced prints pool files that no package refers to any more. Empty output shows
    // that the files of dropped packages were removed from reprepro's database; the count that
    // follows shows the same for the disk.
    QCOMPARE(unused.output, QString());
    int poolFiles = 0;
    QDirIterator pool(path + QStringLiteral("/pool"), QDir::Files, QDirIterator::Subdirectories);
    while (pool.hasNext()) {
        pool.next();
        ++poolFiles;
    }
    // The counts match because each package of this set has a pool file of its own. With a package
    // of architecture all, one file would serve several lines of the list and this comparison
    // would no longer hold.
    QCOMPARE(poolFiles, list(path, codename).size());
    // Hidden entries are listed too, so a forgotten working directory would show up as a fifth
    // name. The expected names are in the order in which entryList() sorts.
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QStringLiteral("conf"), QStringLiteral("db"), QStringLiteral("dists"),
                          QStringLiteral("pool")}));
}

void TestChangeRepo::signalOrder()
{
    const QString path = makeRepo(QStringLiteral("order"));
    QVERIFY(!path.isEmpty());
    // Declared before the shell, so it is destroyed after it: the lambdas below hold a reference
    // to this list and must not outlive it.
    QStringList events;
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QString newPath = QFileInfo(path).absolutePath() + QStringLiteral("/renamed");

    // Direct connections call the lambda at the moment of the emit, whichever signal it is, so the
    // list shows the order in which the shell sent them. Queued calls would also arrive after the
    // state had moved on.
    connect(
        &shell, &RepoShell::started, &shell,
        [&](const QString &m) { events << QStringLiteral("started ") + m; }, Qt::DirectConnection);
    connect(
        &shell, &RepoShell::finished, &shell,
        [&](JobId id, const QString &m) { events << QStringLiteral("finished %1 %2").arg(int(id)).arg(m); },
        Qt::DirectConnection);
    connect(
        &shell, &RepoShell::pathChanged, &shell,
        [&](const QString &p) { events << QStringLiteral("pathChanged ") + p; }, Qt::DirectConnection);
    connect(
        &shell, &RepoShell::requestForSavingPackages, &shell,
        [&](const QList<PackageInfoPtr> &p) { events << QStringLiteral("saving %1").arg(p.size()); },
        Qt::DirectConnection);

    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("renamed");
    shell.changeRepo(newPath, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    // The expected run: the five packages are offered for saving before anything moves, the new
    // path is announced, the reopening starts and clears the path, and its end comes before the
    // end of the change. The numbers are the job ids as integers; 4 is JOB_CHANGE_REPO.
    QCOMPARE(
        events,
        QStringList({QStringLiteral("started Repository changing"), QStringLiteral("saving 5"),
                     QStringLiteral("pathChanged ") + newPath, QStringLiteral("started Opening repository"),
                     QStringLiteral("pathChanged "), QStringLiteral("finished 0 Repositry is opened"),
                     QStringLiteral("finished 4 Repository is changed.")}));
}

void TestChangeRepo::renameToNewName()
{
    const QString path = makeRepo(QStringLiteral("old"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString newPath = QFileInfo(path).absolutePath() + QStringLiteral("/new");
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("new");
    shell.changeRepo(newPath, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(shell.repoPath(), newPath);
    QCOMPARE(shell.repoInfo().name, QStringLiteral("new"));
    QCOMPARE(shell.packagesConf(), newPath + QStringLiteral("/packages.conf"));
    QCOMPARE(list(newPath, QStringLiteral("kavren")), before);
    QCOMPARE(shell.packagesCount(), 5);
    // File paths held in the package list must be read again after the move. One kept from before
    // would still point into the old directory, which no longer exists.
    QVERIFY(shell.packageAt(0)->filePath.startsWith(newPath + QStringLiteral("/pool/")));
}

void TestChangeRepo::renameOntoExisting_data()
{
    // `confirmed` tells whether the removal was agreed to beforehand, `replaced` whether the
    // target should give way. Of these targets, the directory with foreign files is the one that
    // needs consent; a repository, an empty directory and a link are replaced without it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("repository") << "repository" << false << true;
    QTest::newRow("empty directory") << "empty" << false << true;
    QTest::newRow("foreign directory, confirmed") << "foreign" << true << true;
    QTest::newRow("foreign directory, not confirmed") << "foreign" << false << false;
    QTest::newRow("link to a directory") << "link" << false << true;
}

void TestChangeRepo::renameOntoExisting()
{
    QFETCH(QString, kind);
    QFETCH(bool, confirmed);
    QFETCH(bool, replaced);

    const QString path = makeRepo(QStringLiteral("source"));
    QVERIFY(!path.isEmpty());
    const QString parent = QFileInfo(path).absolutePath();
    const QString target = parent + QStringLiteral("/target");
    // Lies outside the repository's parent directory, so it does not disturb the listing of
    // leftovers there. keep.txt serves as the witness that replacing a link removes the link and
    // not the contents of the directory behind it.
    const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere-%1").arg(++m_counter));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(DebBuilder::writeTextFile(elsewhere + QStringLiteral("/keep.txt"), QStringLiteral("keep")));
    if (kind == QLatin1String("repository")) {
        TempRepo other(target);
        QVERIFY2(other.create(), qPrintable(other.lastError()));
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(DebBuilder::writeTextFile(target + QStringLiteral("/notes.txt"), QStringLiteral("mine")));
    } else {
        QVERIFY(QFile::link(elsewhere, target));
    }

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    // The consent names one path and has to be given before the change is started.
    if (confirmed) {
        shell.confirmDirectoryRemoval(target);
    }
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("target");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));

    if (replaced) {
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
        QVERIFY(!QFileInfo::exists(path));
        // The target must now be the repository's own directory. If the files had been moved
        // through the link, the listing would look right but the repository would lie in
        // `elsewhere`.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(list(target, QStringLiteral("kavren")), before);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/notes.txt")));
        // Nothing is left over beside the repository.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("target")});
    } else {
        QCOMPARE(shell.result(), int(RepoShell::ERROR));
        // A refused or failed replacement of the target ends with this text and JOB_GENERAL. A
        // change that started and then failed says "Repository is not changed." with
        // JOB_CHANGE_REPO instead; the tests below tell the two apart by that.
        QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
        QCOMPARE(finished.first().first().value<JobId>(), JOB_GENERAL);
        QCOMPARE(critical.count(), 1);
        QCOMPARE(list(path, QStringLiteral("kavren")), before);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/notes.txt")));
        QCOMPARE(shell.repoPath(), path);
    }
    // What a link pointed to is never touched.
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/keep.txt")));
}

void TestChangeRepo::failedRenameKeepsBoth()
{
    // A rename to another file system fails (EXDEV): the target that was moved aside comes back.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/nimb-change-XXXXXX"));
    QVERIFY(otherFileSystem.isValid());
    struct stat here
    {
    };
    struct stat there
    {
    };
    QVERIFY(::stat(QFile::encodeName(m_work.path()).constData(), &here) == 0);
    QVERIFY(::stat(QFile::encodeName(otherFileSystem.path()).constData(), &there) == 0);
    // The test proves something only if the two directories are on different devices. On one file
    // system rename() would succeed and the repository would simply move.
    QVERIFY2(here.st_dev != there.st_dev, "the test needs /dev/shm on a file system of its own");

    const QString path = makeRepo(QStringLiteral("crossing"));
    QVERIFY(!path.isEmpty());
    const QString target = otherFileSystem.filePath(QStringLiteral("target"));
    TempRepo other(target);
    QVERIFY2(other.create(), qPrintable(other.lastError()));
    const QString otherConf = distributions(target);

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("target");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    // The target was a working repository with its own configuration. It must be back under its
    // own name with that file unchanged, and the listing below shows that no set-aside copy
    // remains next to it.
    QCOMPARE(distributions(target), otherConf);
    QCOMPARE(QDir(otherFileSystem.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("target")});
    QCOMPARE(shell.repoPath(), path);
}

void TestChangeRepo::refusedTargets_data()
{
    // The text is appended to the repository's path. "LINK" and "REPO" are markers which the test
    // replaces. The first three rows and the link name the repository itself in another spelling,
    // the rest lie above or inside it; "/inner" does not exist yet.
    QTest::addColumn<QString>("suffix");
    QTest::newRow("trailing slash") << "/";
    QTest::newRow("double slash") << "//";
    QTest::newRow("dot") << "/.";
    QTest::newRow("double slash inside") << "//../REPO";
    QTest::newRow("parent") << "/..";
    QTest::newRow("child") << "/pool";
    QTest::newRow("new child") << "/inner";
    QTest::newRow("link to the repository") << "LINK";
}

void TestChangeRepo::refusedTargets()
{
    QFETCH(QString, suffix);
    const QString path = makeRepo(QStringLiteral("same"));
    QVERIFY(!path.isEmpty());
    QString target;
    if (suffix == QLatin1String("LINK")) {
        target = QFileInfo(path).absolutePath() + QStringLiteral("/alias");
        QVERIFY(QFile::link(path, target));
    } else if (suffix.endsWith(QLatin1String("REPO"))) {
        // chopped(4) takes "REPO" off and the repository's real name takes its place. For
        // /w/1-same/same the target becomes "/w/1-same/same//../same", which leads back to the
        // same directory though the strings differ.
        target = path + suffix.chopped(4) + QFileInfo(path).fileName();
    } else {
        target = path + suffix;
    }

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString conf = distributions(path);
    // Confirming the removal does not make the repository, a parent or a child removable.
    shell.confirmDirectoryRemoval(target);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    RepoInfo info = shell.repoInfo();
    // A real change goes along with the target, so an accepted request would show in
    // conf/distributions and not just in the result.
    info.suite = QStringLiteral("testing");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("The repository cannot be moved."));
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    QCOMPARE(distributions(path), conf);
    QCOMPARE(shell.repoPath(), path);
    // Clearing the target would destroy the repository in these cases: "/pool" is its own package
    // directory and "/.." contains it. The listing above reads the database, so the files are
    // looked for separately.
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/pool/main")));
}

void TestChangeRepo::refusedDescription_data()
{
    // The field changed, its new value, the field the refusal names. Every field is a line of
    // conf/distributions: a line break in one would add a line of its own.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("codename with a line") << "codename"
                                          << "kavren\nSignWith: yes";
    // A value that starts with a dash would look like an option if it were handed to a
    // command-line program as an argument.
    QTest::newRow("suite option") << "suite"
                                  << "-x";
    QTest::newRow("suite with a line") << "suite"
                                       << "stable\nSignWith: yes";
    QTest::newRow("version with a line") << "version"
                                         << "1.0\nSignWith: yes";
    QTest::newRow("version blank") << "version"
                                   << "1.0 beta";
    QTest::newRow("components with a line") << "components"
                                            << "main\ncontrib";
}

void TestChangeRepo::refusedDescription()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    const QString path = makeRepo(QStringLiteral("described"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString conf = distributions(path);
    RepoInfo info = shell.repoInfo();
    // One field is spoiled and the others stay valid, so the refusal can have no other cause. The
    // check on the detail text below expects "The suite " for the field "suite", with the blank,
    // which ties the message to the right field.
    setDescriptionField(info, field, value);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to change repository!"));
    const QString detail = critical.first().at(1).toString();
    QVERIFY2(detail.startsWith(QStringLiteral("The %1 ").arg(field)), qPrintable(detail));
    QCOMPARE(distributions(path), conf);
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    QCOMPARE(shell.repoInfo().codename, QStringLiteral("kavren"));
}

void TestChangeRepo::unusableSigningKey()
{
    // The test's GNUPGHOME holds no key, so reprepro cannot sign.
    const QString path = makeRepo(QStringLiteral("sign"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    RepoInfo info = shell.repoInfo();
    info.signWith = true;
    // Asked for together with the signature to show that just the signing is given up: the
    // Contents line must still be written, while SignWith must be missing from both the file and
    // the shell's description.
    info.contents = true;
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    // The job succeeds and yet reports one critical message: the user asked for a signature and
    // must learn that there is none, although the rest of the change was carried out.
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to sign repository!"));
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("gpgme gave error")));
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repository is changed."));
    const QString conf = distributions(path);
    QVERIFY2(!conf.contains(QStringLiteral("SignWith")), qPrintable(conf));
    QVERIFY(conf.contains(QStringLiteral("Contents: .gz")));
    QVERIFY(!shell.repoInfo().signWith);
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/dists/kavren/Release")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/dists/kavren/Release.gpg")));
}

void TestChangeRepo::repreproFailure_data()
{
    QTest::addColumn<QString>("codename");
    QTest::newRow("same codename") << "kavren";
    QTest::newRow("new codename") << "dolmir";
}

void TestChangeRepo::repreproFailure()
{
    // reprepro refuses to work while another holds the repository's lock.
    QFETCH(QString, codename);
    const QString path = makeRepo(QStringLiteral("locked"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    // Read before the lock file exists, since list() runs reprepro too and would be refused in the
    // same way. For the same reason the lock is removed below before the second listing.
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString lock = path + QStringLiteral("/db/lockfile");
    QVERIFY(DebBuilder::writeTextFile(lock, QString()));

    RepoInfo info = shell.repoInfo();
    info.codename = codename;
    info.suite = QStringLiteral("testing");
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    // The job's result, never reprepro's exit code.
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    // A single finished signal: a failed change does not reopen the repository, so there is no
    // message of an opening before it.
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository is not changed.")});
    QCOMPARE(finished.first().first().value<JobId>(), JOB_CHANGE_REPO);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to change repository!"));
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("lock")));

    QVERIFY(QFile::remove(lock));
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    if (codename != QLatin1String("kavren")) {
        // The copy to the new codename failed: the old description is back and nothing is lost.
        QCOMPARE(RepoShell::parseDistributions(distributions(path)).codename, QStringLiteral("kavren"));
        QCOMPARE(shell.repoInfo().codename, QStringLiteral("kavren"));
    }
}

void TestChangeRepo::stopBeforeStart()
{
    const QString path = makeRepo(QStringLiteral("stopped"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QString conf = distributions(path);
    QSignalSpy finished(&shell, &RepoShell::finished);
    // Comes after open(), so that the stop meets the change and not the opening. The result must
    // be CANCEL, and conf/distributions must be the same text as before.
    stopAtStart(shell);
    RepoInfo info = shell.repoInfo();
    info.codename = QStringLiteral("dolmir");
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished),
             QStringList{QStringLiteral("Operation stopped. Repository is not changed.")});
    QCOMPARE(distributions(path), conf);

    // The next job starts with a clear flag.
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestChangeRepo::stopDuringChange()
{
    // A stop pressed while the change runs: the change is carried out, and the end says that the job stopped
    // (the reopening was stopped), never "Repository is changed." beside a closed repository.
    const QString path = makeRepo(QStringLiteral("stopping"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    // requestForSavingPackages is sent after the change has started and before the reopening, as
    // signalOrder() shows. The direct connection makes the stop arrive at exactly that point on
    // each run, without a timer.
    connect(
        &shell, &RepoShell::requestForSavingPackages, &shell,
        [&shell](const QList<PackageInfoPtr> &) { shell.stop(); }, Qt::DirectConnection);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy closed(&shell, &RepoShell::needCloseRepo);
    RepoInfo info = shell.repoInfo();
    info.codename = QStringLiteral("dolmir");
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    // CANCEL describes the job and not the state of the repository: the listing below finds the
    // packages under dolmir. Code that reads the result must not take it for "nothing changed"
    // here.
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    const QStringList messages = finishMessages(finished);
    QCOMPARE(messages.last(), QStringLiteral("Operation stopped. Repository is changed, but not opened."));
    QVERIFY(!messages.contains(QStringLiteral("Repository is changed.")));
    // The old contents no longer match the disk and the new ones were not read, so the shell asks
    // once for the repository to be closed.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(list(path, QStringLiteral("dolmir")),
             allPackages(QStringLiteral("dolmir"), {QStringLiteral("amd64"), QStringLiteral("i386")},
                         {QStringLiteral("main"), QStringLiteral("contrib")}));
}

void TestChangeRepo::failureLeavesRepository_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("failure");
    // The refused operation is not part of this change: it must then succeed completely.
    QTest::addColumn<bool>("changed");
    // Three changes and six failures make 18 rows. In 16 of them the repository must stay as it
    // was. The other two refuse copymatched, which is needed for a new codename but not for the
    // dropped architecture or the added component.
    const QStringList changes{QStringLiteral("codename"), QStringLiteral("architecture dropped"),
                              QStringLiteral("component added")};
    const QStringList failures{QStringLiteral("clearvanished"), QStringLiteral("export"),
                               QStringLiteral("copymatched"),   QStringLiteral("0 KiB free"),
                               QStringLiteral("8 KiB free"),    QStringLiteral("24 KiB free")};
    for (const QString &change : changes) {
        for (const QString &failure : failures) {
            const bool changed =
                failure == QLatin1String("copymatched") && change != QLatin1String("codename");
            QTest::newRow(qPrintable(change + QStringLiteral(", ") + failure))
                << change << failure << changed;
        }
    }
}

void TestChangeRepo::failureLeavesRepository()
{
    QFETCH(QString, change);
    QFETCH(QString, failure);
    QFETCH(bool, changed);

    const bool fullDisk = failure.endsWith(QLatin1String("KiB free"));
    std::unique_ptr<SmallDisk> disk;
    QString base;
    if (fullDisk) {
        QVERIFY2(m_privateMounts, "no private mount namespace for the small file system");
        // The repository is made below this mount point, so that it shares the small file system
        // and the change runs out of space there and not in the test's ordinary work directory.
        base = m_work.filePath(QStringLiteral("disk-%1").arg(++m_counter));
        disk = std::make_unique<SmallDisk>(base, QStringLiteral("8m"));
        QVERIFY(disk->isMounted());
    }
    const QString path = makeRepo(QStringLiteral("failing"), base);
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    QCOMPARE(before.size(), 5);
    const RepoInfo old = shell.repoInfo();
    RepoInfo info = old;
    if (change == QLatin1String("codename")) {
        info.codename = QStringLiteral("dolmir");
    } else if (change == QLatin1String("architecture dropped")) {
        info.architectures = QStringLiteral("amd64");
    } else {
        info.components = QStringLiteral("main contrib non-free");
    }

    std::unique_ptr<RefusingReprepro> reprepro;
    if (fullDisk) {
        // The number is the first word of the row's failure text: "24 KiB free" gives 24 * 1024 =
        // 24576 bytes. The disk is filled after the repository has been made and opened, so that
        // the shortage hits the change and nothing before it.
        QVERIFY(disk->leave(failure.section(QLatin1Char(' '), 0, 0).toInt() * 1024));
    } else {
        reprepro = std::make_unique<RefusingReprepro>(failure);
        QVERIFY(reprepro->isValid());
    }
    // Taken last before the change, after the listing by reprepro, so that nothing but the job
    // lies between this snapshot and the second one.
    const QMap<QString, QByteArray> files = snapshot(path);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    if (reprepro) {
        reprepro->activate();
    }
    shell.changeRepo(path, info);
    // The outcome is kept in a variable and checked after PATH is restored. The reprepro runs
    // further down must reach the real program, or they would be refused as well.
    const bool ended = waitForJobs(shell);
    if (reprepro) {
        reprepro->deactivate();
    }
    QVERIFY(ended);
    if (disk) {
        // Undone before the checks, because reprepro and apt-get are about to work with the
        // repository again and should not fail for lack of space.
        QVERIFY(disk->release());
    }

    // The description the repository should have at the end, used for both outcomes in the apt-get
    // run below.
    const RepoInfo now = changed ? info : old;
    if (changed) {
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
        QCOMPARE(critical.count(), 0);
        QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repository is changed."));
        QStringList architectures = now.architectures.split(QLatin1Char(' '));
        QStringList components = now.components.split(QLatin1Char(' '));
        // The added component has index files but no package, and allPackages() would expect a
        // line for each pair it is given.
        components.removeAll(QStringLiteral("non-free"));
        QCOMPARE(list(path, now.codename), allPackages(now.codename, architectures, components));
    } else {
        QCOMPARE(shell.result(), int(RepoShell::ERROR));
        QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository is not changed.")});
        QCOMPARE(finished.first().first().value<JobId>(), JOB_CHANGE_REPO);
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to change repository!"));
        const QString detail = critical.first().at(1).toString();
        // The detail must name the failure that was set up, which shows that the change did not
        // stop for some other reason.
        QVERIFY2(detail.contains(fullDisk ? QStringLiteral("No space left on device")
                                          : QStringLiteral("reprepro stand-in: %1 refused").arg(failure)),
                 qPrintable(detail));
        // Not a byte of the repository changed, and nothing was left behind in it.
        const QMap<QString, QByteArray> after = snapshot(path);
        QVERIFY2(after == files, qPrintable(snapshotDifference(files, after)));
        QCOMPARE(list(path, QStringLiteral("kavren")), before);
        QVERIFY(shell.repoInfo() == old);
        QCOMPARE(shell.repoPath(), path);
    }
    const ToolResult check =
        ToolRunner::run(QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("check")});
    QVERIFY2(check.ok, qPrintable(check.error));
    QString aptError;
    // A client's view: the indexes and the Release file have to agree for each component named.
    // Where non-free was added, this also shows that its empty indexes exist.
    QVERIFY2(aptUpdate(path, now.codename, now.components, &aptError), qPrintable(aptError));
}

void TestChangeRepo::failedCommitPutsEverythingBack_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QString>("codename");
    QTest::newRow("in place") << false << "kavren";
    QTest::newRow("renamed, new codename") << true << "dolmir";
}

void TestChangeRepo::failedCommitPutsEverythingBack()
{
    // The new state is complete, but conf/distributions cannot be replaced (it is immutable): the indexes
    // and the database already exchanged go back, and so does the directory.
    QFETCH(bool, renamed);
    QFETCH(QString, codename);
    // On a tmpfs of its own, whatever file system holds the test's directory.
    QVERIFY2(m_privateMounts, "no private mount namespace for the file system");
    const QString base = m_work.filePath(QStringLiteral("commit-disk-%1").arg(++m_counter));
    SmallDisk disk(base, QStringLiteral("64m"));
    QVERIFY(disk.isMounted());
    const QString path = makeRepo(QStringLiteral("commit"), base);
    QVERIFY(!path.isEmpty());
    // In the row that is not renamed the target is the repository's own path, so the same checks
    // cover a change in place.
    const QString newPath = renamed ? QFileInfo(path).absolutePath() + QStringLiteral("/moved") : path;
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    // The snapshot does not record file flags, so setting and clearing the immutable flag below
    // makes no difference to it.
    const QMap<QString, QByteArray> files = snapshot(path);
    const RepoInfo old = shell.repoInfo();
    RepoInfo info = old;
    info.codename = codename;
    info.suite = QStringLiteral("testing");
    // Dropping an architecture, together with the new suite, makes the new indexes and database
    // differ from the old ones. The comparison of snapshots could not tell a restored state from
    // an untouched one otherwise.
    info.architectures = QStringLiteral("amd64");
    const QString conf = RepoShell::distributionsPath(path);
    // The flag is set after opening and belongs to this one file. The directory above it can still
    // be renamed, so the failure comes when the file itself is to be replaced.
    QVERIFY2(setImmutable(conf, true), "the file system of the test directory has no immutable flag");
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(newPath, info);
    const bool ended = waitForJobs(shell);
    // Cleared before anything else is checked: a failing check leaves the function, and an
    // immutable file could then neither be changed nor deleted.
    QVERIFY(setImmutable(conf, false));
    QVERIFY(ended);

    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository is not changed.")});
    QCOMPARE(critical.count(), 1);
    // The system's own text for EPERM, in the user's language (the German run of this suite shows it so).
    QVERIFY2(critical.first().at(1).toString().contains(QString::fromLocal8Bit(strerror(EPERM))),
             qPrintable(critical.first().at(1).toString()));
    const QMap<QString, QByteArray> after = snapshot(path);
    QVERIFY2(after == files, qPrintable(snapshotDifference(files, after)));
    QCOMPARE(shell.repoPath(), path);
    QVERIFY(shell.repoInfo() == old);
    if (renamed) {
        QVERIFY(!QFileInfo::exists(newPath));
    }
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    const ToolResult check =
        ToolRunner::run(QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("check")});
    QVERIFY2(check.ok, qPrintable(check.error));
    QString aptError;
    QVERIFY2(aptUpdate(path, old.codename, old.components, &aptError), qPrintable(aptError));
}

void TestChangeRepo::newArchitectureGetsAllPackages_data()
{
    // `refused` names the reprepro operation to be turned down and is empty when none is. flood is
    // the operation that gives packages of architecture all to the other architectures of a
    // distribution.
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<QString>("refused");
    QTest::newRow("new architecture") << "kavren"
                                      << "amd64 armhf"
                                      << "";
    QTest::newRow("new codename and two architectures") << "dolmir"
                                                        << "amd64 armhf i386"
                                                        << "";
    QTest::newRow("copy refused") << "kavren"
                                  << "amd64 armhf"
                                  << "flood";
}

void TestChangeRepo::newArchitectureGetsAllPackages()
{
    QFETCH(QString, codename);
    QFETCH(QString, architectures);
    QFETCH(QString, refused);

    // kavren (amd64, main): a package for amd64 and three for every architecture, one of them a udeb.
    const QString debs = m_work.filePath(QStringLiteral("all-debs"));
    QStringList files;
    for (const QString &name :
         {QStringLiteral("tool"), QStringLiteral("data"), QStringLiteral("fonts"), QStringLiteral("inst")}) {
        DebSpec spec;
        spec.name = name;
        spec.version = QStringLiteral("1.0");
        // tool is the counterexample: built for amd64 alone, it must not appear under a new
        // architecture, whereas data, fonts and inst must.
        spec.architecture = name == QLatin1String("tool") ? QStringLiteral("amd64") : QStringLiteral("all");
        spec.section =
            name == QLatin1String("inst") ? QStringLiteral("debian-installer") : QStringLiteral("misc");
        spec.priority = QStringLiteral("optional");
        spec.udeb = name == QLatin1String("inst");
        QString error;
        files.append(DebBuilder::build(spec, debs, &error));
        QVERIFY2(!files.last().isEmpty(), qPrintable(error));
    }
    TempRepo repo(m_work.filePath(QStringLiteral("%1-all/all").arg(++m_counter)));
    repo.setCodename(QStringLiteral("kavren"));
    repo.setUdebComponents({QStringLiteral("main")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    for (const QString &file : qAsConst(files)) {
        QVERIFY2(repo.include(file, QStringLiteral("main")), qPrintable(repo.lastError()));
    }
    const QString path = repo.path();
    RepoShell shell;
    QVERIFY(open(shell, path));

    RepoInfo info = shell.repoInfo();
    info.codename = codename;
    info.architectures = architectures;
    RefusingReprepro reprepro(refused.isEmpty() ? QStringLiteral("nothing-refused") : refused);
    QVERIFY(reprepro.isValid());
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    reprepro.activate();
    shell.changeRepo(path, info);
    const bool ended = waitForJobs(shell);
    reprepro.deactivate();
    QVERIFY(ended);

    // One line for tool, and three lines for each architecture that gets the common packages.
    // "amd64 armhf" gives 1 + 2 * 3 = 7, three architectures give 10, and with the copy refused
    // amd64 alone keeps them, which gives 4.
    QStringList expected{QStringLiteral("%1|main|amd64: tool 1.0").arg(codename)};
    for (const QString &architecture : architectures.split(QLatin1Char(' '))) {
        if (architecture == QLatin1String("amd64") || refused.isEmpty()) {
            expected << QStringLiteral("%1|main|%2: data 1.0").arg(codename, architecture)
                     << QStringLiteral("%1|main|%2: fonts 1.0").arg(codename, architecture)
                     << QStringLiteral("u|%1|main|%2: inst 1.0").arg(codename, architecture);
        }
    }
    expected.sort();
    QCOMPARE(list(path, codename), expected);
    QCOMPARE(shell.packagesCount(), expected.size());
    // Holds in the refused row too: the new architecture stays in the description even though its
    // packages could not be copied.
    QCOMPARE(RepoShell::parseDistributions(distributions(path)).architectures, architectures);
    const ToolResult check =
        ToolRunner::run(QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("check")});
    QVERIFY2(check.ok, qPrintable(check.error));

    if (!refused.isEmpty()) {
        // The architecture is added; each package that could not follow is named.
        QCOMPARE(shell.result(), int(RepoShell::ERROR));
        QCOMPARE(finishMessages(finished).last(),
                 QStringLiteral("Repository is changed, but 3 package(s) of architecture all are missing for "
                                "the new architectures."));
        QStringList named;
        for (const QList<QVariant> &arguments : qAsConst(critical)) {
            named.append(arguments.at(0).toString());
            QVERIFY2(arguments.at(1).toString().contains(QStringLiteral("stand-in")),
                     qPrintable(arguments.at(1).toString()));
        }
        // One critical message per package and architecture is expected. Their order is not part
        // of the expectation, so both sides are compared sorted.
        named.sort();
        QCOMPARE(named, QStringList({QStringLiteral("Package data 1.0 (architecture all, component main) is "
                                                    "not added for armhf."),
                                     QStringLiteral("Package fonts 1.0 (architecture all, component main) is "
                                                    "not added for armhf."),
                                     QStringLiteral("Package inst 1.0 (architecture all, component main) is "
                                                    "not added for armhf.")}));
        return;
    }
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 0);
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repository is changed."));
    // One pool file serves every architecture.
    const ToolResult filenames = ToolRunner::run(QStringLiteral("reprepro"),
                                                 {QStringLiteral("-b"), path, QStringLiteral("--list-format"),
                                                  QStringLiteral("${filename}\n"), QStringLiteral("list"),
                                                  codename, QStringLiteral("data")});
    QVERIFY2(filenames.ok, qPrintable(filenames.error));
    QStringList names = filenames.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Before duplicates are removed there is one line per architecture, 2 or 3 depending on the
    // row. After that a single name must remain; the count alone would also be right if each
    // architecture had a copy of its own.
    QCOMPARE(names.size(), architectures.split(QLatin1Char(' ')).size());
    names.removeDuplicates();
    QCOMPARE(names, QStringList{QStringLiteral("pool/main/d/data/data_1.0_all.deb")});
    QCOMPARE(QDir(path + QStringLiteral("/pool/main/d/data")).entryList(QDir::Files).size(), 1);

    // An apt client of the new architecture installs the package.
    AptRoot apt{QStringList()};
    QVERIFY(apt.setArchitecture(QStringLiteral("armhf")));
    QVERIFY(apt.addSource(QStringLiteral("deb [trusted=yes] file:%1 %2 main").arg(path, codename)));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    // With -s apt-get works out the installation without carrying it out, so packages for an
    // architecture this machine cannot run are no obstacle.
    QVERIFY2(apt.run(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("-s"),
                                                 QStringLiteral("data"), QStringLiteral("fonts")}),
             qPrintable(apt.lastError()));
    QVERIFY2(apt.lastOutput().contains(QStringLiteral("Inst data (1.0")), qPrintable(apt.lastOutput()));
    QCOMPARE(apt.candidate(QStringLiteral("data")), QStringLiteral("1.0"));
    // The counterpart to data: a client of armhf is offered no version of tool, because it exists
    // for amd64 only.
    QCOMPARE(apt.candidate(QStringLiteral("tool")), QString());
}

// Written out in place of one of QtTest's main macros, because the mount namespace has to come
// before the application object and its result has to reach the test's constructor.
int main(int argc, char *argv[])
{
    // Before any thread exists: a mount namespace of this process alone, whose mounts do not propagate.
    const bool privateMounts = SmallDisk::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestChangeRepo test(privateMounts);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_changerepo.moc"
