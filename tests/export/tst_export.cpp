// Export of the repository and of packages to gzip-compressed tar archives: member names, the dependency
// closure, the progress range, and every way a write can fail (a full disk, a missing package file, an
// archive inside the repository, a stop).
//
// The full disk is a tmpfs of one page. The test process runs in a mount namespace of its own (made before
// any thread starts), so such a mount can never outlive the test, whatever way it ends.
#include "engine/exportjob.h"
#include "engine/package.h"
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/smalldisk.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Builds the same text on each run, because the seed is fixed. "bytes" counts the data before
// Base64, which turns every 3 bytes into 4 characters: 60000 bytes become 80000 characters.
// Compression can win back little more than that third, so a package holding this text stays far
// larger than a one-page disk.
QString randomText(int bytes)
{
    // The loop below sets every byte, so the buffer needs no initial value.
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (char &c : data) {
        // The upper bound is exclusive: the values run from 0 to 255, the full range of a byte.
        c = char(generator.bounded(256));
    }
    // Base64 output is pure ASCII, so the Latin-1 conversion loses nothing and the result can be
    // written as a text file.
    return QString::fromLatin1(data.toBase64());
}

} // namespace

// initTestCase builds two repositories that the tests share; a test that damages a repository
// works on a copy made with cp. Each test opens a RepoShell of its own, connects its signal spies,
// starts a job, and reads result() and the spies only after waitForJobs has returned. The archive
// is then judged from outside, by running tar on it and comparing sorted member names.
class TestExport : public QObject
{
    Q_OBJECT
public:
    // The flag has to be known before the object exists, since the namespace is entered at the
    // very start of main. This argument is also why the file has a main of its own: the QTEST_MAIN
    // macros construct the test class without arguments.
    explicit TestExport(bool privateMounts)
        : m_privateMounts(privateMounts)
    {
    }

private slots:
    // QtTest finds these slots by name: initTestCase runs first, and a slot ending in _data fills
    // the rows for the slot of the same name without the suffix. Renaming one of a pair breaks the
    // link between them.
    void initTestCase();
    void repositoryExport();
    void allPackagesExport();
    void packageNames_data();
    void packageNames();
    void dependencyClosure();
    void failures_data();
    void failures();
    void stop_data();
    void stop();
    void receivedRepository_data();
    void receivedRepository();

private:
    // The sorted member names, or a single entry beginning with "tar failed: " so that a
    // comparison with the expected names fails and shows the reason.
    static QStringList tarList(const QString &archive);
    // Everything the archive holds, as one text (tar's standard output of all members).
    static QString tarContent(const QString &archive);
    bool open(RepoShell &shell, const QString &path);
    PackageInfoPtr find(RepoShell &shell, const QString &name, const QString &architecture = QString());

    // Only the full-disk rows need this; without it they fail rather than being skipped.
    bool m_privateMounts;
    // Holds every repository, package and archive of the tests. It is declared before the two
    // repositories, so it is destroyed after them and their directories still exist while they are
    // torn down.
    QTemporaryDir m_work;
    // Created in initTestCase, because the paths depend on m_work. This one holds the package foo
    // for amd64, with hidden files and outward links planted in its tree.
    std::unique_ptr<TempRepo> m_single;
    std::unique_ptr<TempRepo> m_double;
    QString m_doublePath;
};

// Member order inside the archive is not part of any check: the names are sorted here, so every
// expected list has to be written in sorted order too.
QStringList TestExport::tarList(const QString &archive)
{
    const ToolResult run = ToolRunner::run(QStringLiteral("tar"), {QStringLiteral("tzf"), archive});
    // A clean archive: tar has nothing to warn about (a missing end-of-archive marker, say) but the names
    // that begin with "/".
    QString warnings = run.errorOutput;
    // The multiline option lets ^ match at the start of every line, and \S* accepts a path in
    // front of "tar:". Whatever is left after the removal counts as a real complaint.
    warnings.remove(QRegularExpression(QStringLiteral("^\\S*tar: Removing leading `/' from member names\n"),
                                       QRegularExpression::MultilineOption));
    // Leftover text on the error output is a failure even when tar itself reports success.
    if (!run.ok || !warnings.isEmpty()) {
        return {QStringLiteral("tar failed: ") + run.error + run.errorOutput};
    }
    // Dropping empty parts removes the piece after the last newline, and makes an empty archive
    // give an empty list instead of one empty name.
    QStringList names = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// The O option sends the members to standard output, so nothing is unpacked on disk. A failure
// comes back as text too; a caller that checks for the absence of something must first rule out
// the "tar failed" prefix.
QString TestExport::tarContent(const QString &archive)
{
    const ToolResult run = ToolRunner::run(QStringLiteral("tar"), {QStringLiteral("xzOf"), archive});
    return run.ok ? run.output : QStringLiteral("tar failed: ") + run.error;
}

// Opening is a job like the others: the package list may be used only after the wait, and a job
// that ended in any state but SUCCESS makes this false.
bool TestExport::open(RepoShell &shell, const QString &path)
{
    shell.openRepo(path);
    return waitForJobs(shell) && shell.result() == RepoShell::SUCCESS;
}

// Looks the package up through a probe record that carries only the search fields. The tests pass
// the name alone, which is enough because each name occurs once in these repositories. The record
// is the one the shell holds at the time of the call, so after a job that may change the list it
// has to be looked up again.
PackageInfoPtr TestExport::find(RepoShell &shell, const QString &name, const QString &architecture)
{
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->architecture = architecture;
    return shell.packageAt(shell.findPackage(probe));
}

// Prepares both repositories once for all tests. What is planted here decides the expected lists
// further down, so a change to a package name, version or dependency has to be carried over to
// them.
void TestExport::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    // Returns the path of the built package, or an empty string with the reason in "error"; each
    // caller has to check for the empty string before including the file.
    auto build = [&](const QString &name, const QString &architecture, const QString &depends,
                     const QMap<QString, QString> &files = {}) {
        DebSpec spec;
        spec.name = name;
        spec.version = QStringLiteral("1.0");
        spec.architecture = architecture;
        spec.section = QStringLiteral("misc");
        spec.priority = QStringLiteral("optional");
        spec.depends = depends;
        spec.files = files;
        return DebBuilder::build(spec, debs, &error);
    };

    // A single-architecture repository whose path text also occurs inside its tree.
    m_single = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("single")));
    QVERIFY2(m_single->create(), qPrintable(m_single->lastError()));
    // About 60000 bytes that hardly compress: this is what makes the exports in the full-disk rows
    // overflow a 4k file system.
    const QString foo = build(QStringLiteral("foo"), QStringLiteral("amd64"), QString(),
                              {{QStringLiteral("usr/share/foo/blob"), randomText(60000)}});
    QVERIFY2(!foo.isEmpty(), qPrintable(error));
    QVERIFY2(m_single->include(foo), qPrintable(m_single->lastError()));
    // The path is absolute, so joining it to itself nests a second copy of it inside the tree.
    // With a repository at /w/single the file is /w/single/w/single/note.txt, and its member name
    // must be /w/single/note.txt; taking off every occurrence would leave /note.txt.
    const QString inner = m_single->path() + m_single->path();
    QVERIFY(DebBuilder::writeTextFile(inner + QStringLiteral("/note.txt"), QStringLiteral("inner")));
    // Two kinds of hidden entry: a file whose own name starts with a dot, and here below an
    // ordinary file inside a hidden folder. Neither may appear in a repository export.
    QVERIFY(DebBuilder::writeTextFile(m_single->path() + QStringLiteral("/.hidden"), QStringLiteral("x")));
    QVERIFY(
        DebBuilder::writeTextFile(m_single->path() + QStringLiteral("/.cache/state"), QStringLiteral("x")));
    const QString outside = m_work.filePath(QStringLiteral("outside"));
    QVERIFY(DebBuilder::writeTextFile(outside + QStringLiteral("/secret.txt"), QStringLiteral("x")));
    // One link to a folder and one to a file, both leading out of the repository. An export takes
    // regular files only, so neither the links nor what they point at may be in the archive.
    QVERIFY(QFile::link(outside, m_single->path() + QStringLiteral("/linked-dir")));
    QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"),
                        m_single->path() + QStringLiteral("/linked-file")));

    // Two architectures; pa -> pb -> pc -> pa (through the second alternative), pd on i386.
    m_doublePath = m_work.filePath(QStringLiteral("double"));
    m_double = std::make_unique<TempRepo>(m_doublePath);
    m_double->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    QVERIFY2(m_double->create(), qPrintable(m_double->lastError()));
    // "nothere" is in no repository. For pa it is a dependency that stays unmet; for pc it is the
    // first alternative, so the closure has to go on to the second one, pa, which closes the
    // cycle.
    const QStringList files{
        build(QStringLiteral("pa"), QStringLiteral("amd64"), QStringLiteral("pb, nothere")),
        build(QStringLiteral("pb"), QStringLiteral("amd64"), QStringLiteral("pc (>= 1.0)")),
        build(QStringLiteral("pc"), QStringLiteral("amd64"), QStringLiteral("nothere | pa, pb")),
        build(QStringLiteral("pd"), QStringLiteral("i386"), QStringLiteral("pa"))};
    for (const QString &file : files) {
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        QVERIFY2(m_double->include(file), qPrintable(m_double->lastError()));
    }
}

// Exports the whole tree and compares it with an independent listing made by find, first by name,
// then by count, then by content.
void TestExport::repositoryExport()
{
    RepoShell shell;
    QVERIFY(open(shell, m_single->path()));
    const QString archive = m_work.filePath(QStringLiteral("repo-export.tgz"));
    // The spies are connected after the repository is open and before the export starts; connected
    // earlier, they would also record the signals of the opening job.
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy ranges(&shell, &RepoShell::progressRangeChanged);
    QSignalSpy critical(&shell, &RepoShell::critical);
    // With the second argument false the whole tree is exported; allPackagesExport passes true and
    // gets the package files alone.
    shell.exportRepo(archive, false, false);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 0);
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository exported.")});

    // Exactly the non-hidden regular files, named after their path inside the repository.
    const ToolResult found =
        ToolRunner::run(QStringLiteral("find"),
                        {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"),
                         QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*")},
                        QProcessEnvironment(), m_single->path());
    QVERIFY2(found.ok, qPrintable(found.error));
    QStringList expected;
    for (const QString &line : found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // find prints "./conf/distributions"; dropping the first character gives
        // "/conf/distributions", the form the members have, with the leading slash kept.
        expected.append(line.mid(1));
    }
    expected.sort();
    // Only the leading repository path is taken off: the same text further inside stays.
    QVERIFY(expected.contains(QStringLiteral("/conf/distributions")));
    QVERIFY(expected.contains(m_single->path() + QStringLiteral("/note.txt")));
    QCOMPARE(tarList(archive), expected);

    // The progress range is the number of files written.
    QCOMPARE(ranges.last().first().toInt(), expected.size());
    QCOMPARE(shell.processedCount(), expected.size());

    // The content is the repository's.
    const QString out = m_work.filePath(QStringLiteral("repo-export-out"));
    QVERIFY(QDir().mkpath(out));
    // tar strips the leading "/" from the member names when it extracts, so the files land below
    // "out" and not at the root of the system.
    const ToolResult extracted =
        ToolRunner::run(QStringLiteral("tar"), {QStringLiteral("xzf"), archive, QStringLiteral("-C"), out});
    QVERIFY2(extracted.ok, qPrintable(extracted.error));
    for (const QString &name : qAsConst(expected)) {
        QFile original(m_single->path() + QLatin1Char('/') + name);
        QFile copy(out + QLatin1Char('/') + name);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(name));
        // Compared as a condition so that a mismatch prints the file's name rather than its bytes.
        QVERIFY2(original.readAll() == copy.readAll(), qPrintable(name));
    }
}

// Exports only the package files. As this repository has two architectures, each file is put in a
// folder named after its architecture.
void TestExport::allPackagesExport()
{
    RepoShell shell;
    QVERIFY(open(shell, m_doublePath));
    const QString archive = m_work.filePath(QStringLiteral("all-packages.tgz"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.exportRepo(archive, true, false);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Export finished")});
    QCOMPARE(tarList(archive),
             QStringList({QStringLiteral("amd64/pa_1.0_amd64.deb"), QStringLiteral("amd64/pb_1.0_amd64.deb"),
                          QStringLiteral("amd64/pc_1.0_amd64.deb"), QStringLiteral("i386/pd_1.0_i386.deb")}));

    // An empty repository gives an empty archive.
    TempRepo empty(m_work.filePath(QStringLiteral("empty")));
    QVERIFY2(empty.create(), qPrintable(empty.lastError()));
    RepoShell emptyShell;
    QVERIFY(open(emptyShell, empty.path()));
    const QString emptyArchive = m_work.filePath(QStringLiteral("empty.tgz"));
    emptyShell.exportRepo(emptyArchive, true, true);
    QVERIFY(waitForJobs(emptyShell));
    QCOMPARE(emptyShell.result(), int(RepoShell::SUCCESS));
    // An archive that was absent or unreadable would give a "tar failed" entry here, so an empty
    // list proves that a valid archive was written.
    QCOMPARE(tarList(emptyArchive), QStringList());
}

// The layout follows the architectures of the repository, not those of the chosen packages: with
// one architecture the member is "/" and the file name, with two it is the architecture's folder
// and the file name.
void TestExport::packageNames_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<QStringList>("members");
    QTest::newRow("one architecture")
        << true << QStringList{QStringLiteral("foo")} << QStringList{QStringLiteral("/foo_1.0_amd64.deb")};
    // pd is chosen before pa, yet pa is expected first, because tarList sorts.
    QTest::newRow("two architectures")
        << false << QStringList{QStringLiteral("pd"), QStringLiteral("pa")}
        << QStringList{QStringLiteral("amd64/pa_1.0_amd64.deb"), QStringLiteral("i386/pd_1.0_i386.deb")};
}

void TestExport::packageNames()
{
    QFETCH(bool, single);
    QFETCH(QStringList, packages);
    QFETCH(QStringList, members);
    RepoShell shell;
    QVERIFY(open(shell, single ? m_single->path() : m_doublePath));
    QList<PackageInfoPtr> chosen;
    for (const QString &name : qAsConst(packages)) {
        chosen.append(find(shell, name));
        QVERIFY(chosen.last());
    }
    const QString archive =
        m_work.filePath(QStringLiteral("names-%1.tgz").arg(QString::fromUtf8(QTest::currentDataTag())));
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.exportPackages(archive, chosen, false);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    // Only the start message tells one package from several; the finish message below is the same
    // for both.
    QCOMPARE(started.first().first().toString(), packages.size() == 1 ? QStringLiteral("Exporting package")
                                                                      : QStringLiteral("Exporting packages"));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Export finished")});
    QCOMPARE(tarList(archive), members);
}

// Checks the closure twice: by calling ExportJob directly on the open shell, which shows the order
// of the result, and then through a real export, which shows what reaches the archive.
void TestExport::dependencyClosure()
{
    RepoShell shell;
    QVERIFY(open(shell, m_doublePath));
    const PackageInfoPtr a = find(shell, QStringLiteral("pa"));
    const PackageInfoPtr d = find(shell, QStringLiteral("pd"));
    QVERIFY(a && d);

    // The job object is not run here; its lookups work on the packages the shell has already
    // loaded, so the repository must be open first.
    ExportJob job(shell);
    auto names = [](const QList<PackageInfoPtr> &list) {
        QStringList result;
        for (const PackageInfoPtr &p : list) {
            result.append(p->name);
        }
        return result;
    };
    // pa -> pb -> pc -> (pb, pa): each once, in pre-order, pa itself never.
    QCOMPARE(names(job.collectDependencies(a)), QStringList({QStringLiteral("pb"), QStringLiteral("pc")}));
    // Entries in key order: "nothere | pa" (its second alternative), then "pb".
    QCOMPARE(names(job.localDependencies(find(shell, QStringLiteral("pc")))),
             QStringList({QStringLiteral("pa"), QStringLiteral("pb")}));
    // pd is i386: the repository holds pa only for amd64.
    QVERIFY(job.collectDependencies(d).isEmpty());
    // A search that finds nothing gives a record with an empty name, not a null pointer; the
    // result is dereferenced at once here.
    QVERIFY(job.findLocalPackageFor(PackageInfoPtr::create())->name.isEmpty());

    const QString archive = m_work.filePath(QStringLiteral("closure.tgz"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    // The closure asks the repository alone; the scope set here is the one the next check uses.
    shell.setDependsRepoType(DEPENDS_REPO_PUBLIC);
    // pa brings in pb and pc, while pd brings in nothing. pa is in the archive because it was
    // chosen itself, and no member appears twice although the dependencies form a cycle.
    shell.exportPackages(archive, {a, d}, true);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Export finished")});
    QCOMPARE(tarList(archive),
             QStringList({QStringLiteral("amd64/pa_1.0_amd64.deb"), QStringLiteral("amd64/pb_1.0_amd64.deb"),
                          QStringLiteral("amd64/pc_1.0_amd64.deb"), QStringLiteral("i386/pd_1.0_i386.deb")}));

    shell.checkDepends({find(shell, QStringLiteral("pb"))});
    QVERIFY(waitForJobs(shell));
    // Looked up afresh after the job, so that the record examined is the one the check has filled.
    // Its dependMap is keyed by the bare name: "pc (>= 1.0)" is found under "pc".
    const PackageInfoPtr checked = find(shell, QStringLiteral("pb"));
    QVERIFY(checked->dependMap.contains(QStringLiteral("pc")));
    const QList<Package> alternatives = checked->dependMap.value(QStringLiteral("pc")).packages;
    QCOMPARE(alternatives.size(), 1);
    QVERIFY2(!alternatives.first().foundedVersions.contains(QStringLiteral("Local")),
             "the repository was asked although the scope names the apt sources alone");
}

// Each row names the way the export is broken, whether the repository or the single package foo is
// exported, the one critical message expected and the closing message.
void TestExport::failures_data()
{
    // "critical" is a pattern: %A stands for the archive path, %F for the package file.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("repository");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<QString>("message");
    // A full disk shows either while a file is added or when the archive is closed.
    const QString fullDisk = QStringLiteral("^(Can't write archive %A!|Can't add file .* to the archive!)$");
    QTest::newRow("repository, full disk") << "full disk" << true << fullDisk << "Repository is not exported";
    QTest::newRow("packages, full disk") << "full disk" << false << fullDisk << "Package is not exported";
    QTest::newRow("package file missing") << "missing file" << false << "^Can't add file %F to the archive!$"
                                          << "Package is not exported";
    QTest::newRow("repository, archive inside") << "inside" << true << "^Can't create archive for export$"
                                                << "Repository is not exported";
    QTest::newRow("packages, archive inside") << "inside" << false << "^Can't create archive for export$"
                                              << "Repository is not exported";
    QTest::newRow("repository directory gone") << "gone" << true << "^Can't open repository dir$"
                                               << "Repository is not exported";
    QTest::newRow("archive directory missing")
        << "no directory" << true << "^Can't create archive for export$"
        << "Repository is not exported";
}

// Opens a healthy copy, breaks it or the target as the row says, and only then exports. The job
// must end with ERROR, report exactly one critical message and leave no archive behind.
void TestExport::failures()
{
    QFETCH(QString, failure);
    QFETCH(bool, repository);
    QFETCH(QString, critical);
    QFETCH(QString, message);

    // A repository of its own: some rows break it.
    const QString repoPath =
        m_work.filePath(QStringLiteral("failing-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    // The copy keeps m_single intact for the other rows. repoPath does not exist yet, so cp makes
    // the copy under that very name instead of putting it inside an existing folder.
    const ToolResult copied =
        ToolRunner::run(QStringLiteral("cp"), {QStringLiteral("-a"), m_single->path(), repoPath});
    QVERIFY2(copied.ok, qPrintable(copied.error));
    RepoShell shell;
    QVERIFY(open(shell, repoPath));
    // Fetched before anything is broken: its filePath is needed to remove the file and to fill in
    // the expected message.
    const PackageInfoPtr foo = find(shell, QStringLiteral("foo"));
    QVERIFY(foo);

    std::unique_ptr<SmallDisk> disk;
    QString archive =
        m_work.filePath(QStringLiteral("failing-%1.tgz").arg(QString::fromUtf8(QTest::currentDataTag())));
    if (failure == QLatin1String("full disk")) {
        QVERIFY2(m_privateMounts, "no private mount namespace for the small file system");
        const QString mountPoint =
            m_work.filePath(QStringLiteral("disk-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
        // 4k is far below the size of foo's package file, so neither kind of export can fit. The
        // object has to live until the last check, which lists the mount point.
        disk = std::make_unique<SmallDisk>(mountPoint, QStringLiteral("4k"));
        QVERIFY(disk->isMounted());
        archive = mountPoint + QStringLiteral("/export.tgz");
    } else if (failure == QLatin1String("missing file")) {
        // The file goes after the repository was opened, so the shell still has the record and the
        // export first meets the gap when it adds the file.
        QVERIFY(QFile::remove(foo->filePath));
    } else if (failure == QLatin1String("inside")) {
        // Resolves to export.tgz at the top of the repository, where the archive would lie in the
        // tree it is made from.
        archive = repoPath + QStringLiteral("/pool/../export.tgz");
    } else if (failure == QLatin1String("gone")) {
        QVERIFY(QDir().rename(repoPath, repoPath + QStringLiteral("-moved")));
    } else if (failure == QLatin1String("no directory")) {
        archive = m_work.filePath(QStringLiteral("no-such-dir/export.tgz"));
    }

    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy criticals(&shell, &RepoShell::critical);
    if (repository) {
        shell.exportRepo(archive, false, false);
    } else {
        shell.exportPackages(archive, {foo}, false);
    }
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{message});
    QCOMPARE(criticals.count(), 1);
    // Only the inserted paths are escaped, so that a dot in them matches just a dot; the ".*" of
    // the full-disk pattern keeps its meaning.
    const QString pattern = critical.replace(QStringLiteral("%A"), QRegularExpression::escape(archive))
                                .replace(QStringLiteral("%F"), QRegularExpression::escape(foo->filePath));
    const QString text = criticals.first().at(0).toString();
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    QVERIFY2(!QFileInfo::exists(archive), qPrintable(archive));
    if (disk) {
        // Nothing is left on the full disk, not even a temporary file.
        QCOMPARE(QDir(QFileInfo(archive).absolutePath())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
}

// "count" is the number of packages to export and is not used for a whole repository, hence the 0.
// The closing message differs between one package and several.
void TestExport::stop_data()
{
    QTest::addColumn<bool>("repository");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message");
    QTest::newRow("repository") << true << 0 << "Operation stopped. Repository not exported.";
    QTest::newRow("one package") << false << 1 << "Operation stopped. Package not exported.";
    QTest::newRow("packages") << false << 2 << "Operation stopped. Packages not exported.";
}

void TestExport::stop()
{
    QFETCH(bool, repository);
    QFETCH(int, count);
    QFETCH(QString, message);
    RepoShell shell;
    QVERIFY(open(shell, m_doublePath));
    const QString archive =
        m_work.filePath(QStringLiteral("stopped-%1.tgz").arg(QString::fromUtf8(QTest::currentDataTag())));
    QSignalSpy finished(&shell, &RepoShell::finished);
    // Arranged before the export is started, so that the stop already applies to that job.
    stopAtStart(shell);
    if (repository) {
        shell.exportRepo(archive, false, false);
    } else {
        // mid(0, count) keeps the first one or both of the two records; m_double holds four
        // packages, so indexes 0 and 1 exist.
        shell.exportPackages(
            archive, QList<PackageInfoPtr>{shell.packageAt(0), shell.packageAt(1)}.mid(0, count), true);
    }
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished), QStringList{message});
    QVERIFY(!QFileInfo::exists(archive));

    // The stop flag is clear for the next job.
    shell.exportRepo(archive, false, false);
    // The same path is used again: the stopped job left nothing there, and this one must run to
    // its normal end.
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

// "warnings" counts the critical signals sent while the repository is opened, "result" is how the
// export ends. A bad index entry is reported on opening and left out, so the export succeeds
// without it. A link in the pool is noticed only when that file is to be added, which fails a
// package export, whereas a repository export passes over links and succeeds.
void TestExport::receivedRepository_data()
{
    // source: how the received repository points outside; export: what is exported.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("exported");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<int>("result");
    QTest::newRow("index names ../, all packages") << "index parent"
                                                   << "all" << 1 << int(RepoShell::SUCCESS);
    QTest::newRow("index names an absolute path, all packages") << "index absolute"
                                                                << "all" << 1 << int(RepoShell::SUCCESS);
    QTest::newRow("pool file linked outside, package") << "pool link"
                                                       << "package" << 0 << int(RepoShell::ERROR);
    QTest::newRow("pool file linked outside, all with dependencies") << "pool link"
                                                                     << "all" << 0 << int(RepoShell::ERROR);
    QTest::newRow("pool file linked outside, repository") << "pool link"
                                                          << "repository" << 0 << int(RepoShell::SUCCESS);
    QTest::newRow("pool folder linked outside, package") << "pool folder"
                                                         << "package" << 0 << int(RepoShell::ERROR);
    QTest::newRow("record naming a file outside") << "record"
                                                  << "package" << 0 << int(RepoShell::ERROR);
}

void TestExport::receivedRepository()
{
    // A repository received from elsewhere names, or links to, a file outside it: no export copies that
    // file into its archive.
    QFETCH(QString, source);
    QFETCH(QString, exported);
    QFETCH(int, warnings);
    QFETCH(int, result);
    const QByteArray marker = "SECRET-OUTSIDE-4711";
    // Each run of other characters becomes one "-", so the tag is usable in a path: "index names
    // ../, all packages" gives "index-names-all-packages". Left as it is, the "../" would lead the
    // paths below astray.
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
    const QString outside = m_work.filePath(QStringLiteral("secrets-%1").arg(tag));
    QVERIFY(DebBuilder::writeTextFile(outside + QStringLiteral("/secret.txt"), QString::fromLatin1(marker)));
    // Laid out like the pool below "f", so that a link replacing that folder still leads to a file
    // with the expected name.
    QVERIFY(DebBuilder::writeTextFile(outside + QStringLiteral("/f/foo/foo_1.0_amd64.deb"),
                                      QString::fromLatin1(marker)));

    const QString repoPath = m_work.filePath(QStringLiteral("received-%1").arg(tag));
    const ToolResult copied =
        ToolRunner::run(QStringLiteral("cp"), {QStringLiteral("-a"), m_single->path(), repoPath});
    QVERIFY2(copied.ok, qPrintable(copied.error));
    // The copy keeps no link to the original's outside files of initTestCase.
    QVERIFY(QFile::remove(repoPath + QStringLiteral("/linked-file")));
    // Removes the link itself; the folder it points at stays.
    QVERIFY(QFile::remove(repoPath + QStringLiteral("/linked-dir")));
    const QString index = repoPath + QStringLiteral("/dists/bookworm/main/binary-amd64/Packages");
    const QString pool = repoPath + QStringLiteral("/pool/main/f");
    const QString poolFile = pool + QStringLiteral("/foo/foo_1.0_amd64.deb");
    if (source.startsWith(QLatin1String("index"))) {
        // The repository and the outside folder lie side by side in m_work, so a single "../" from
        // the repository reaches the file.
        const QString filename = source == QLatin1String("index parent")
                                     ? QStringLiteral("../%1/secret.txt").arg(QFileInfo(outside).fileName())
                                     : outside + QStringLiteral("/secret.txt");
        QFile file(index);
        QVERIFY(file.open(QIODevice::Append));
        // The leading newline ends the previous entry with a blank line, which separates entries
        // in a Packages index; without it the fields could run into foo's entry.
        file.write(QStringLiteral("\nPackage: secret\nVersion: 1.0\nArchitecture: amd64\nFilename: %1\n"
                                  "Section: misc\nDescription: planted\n")
                       .arg(filename)
                       .toUtf8());
        file.close();
    } else if (source == QLatin1String("pool link")) {
        // The real file has to go first, since QFile::link does not replace an existing name.
        QVERIFY(QFile::remove(poolFile));
        QVERIFY(QFile::link(outside + QStringLiteral("/f/foo/foo_1.0_amd64.deb"), poolFile));
    } else if (source == QLatin1String("pool folder")) {
        // Here the package file is an ordinary file and the link is a folder above it, so looking
        // at the last path component alone would not reveal that it lies outside.
        QVERIFY(QDir(pool).removeRecursively());
        QVERIFY(QFile::link(outside + QStringLiteral("/f"), pool));
    }

    RepoShell shell;
    // Connected before opening, unlike in the other tests, because the warnings about index
    // entries come from the opening job.
    QSignalSpy criticals(&shell, &RepoShell::critical);
    QVERIFY(open(shell, repoPath));
    QCOMPARE(criticals.count(), warnings);
    if (warnings > 0) {
        QCOMPARE(criticals.first().at(2).value<RepoShell::ErrorType>(), RepoShell::WARNING);
        QCOMPARE(criticals.first().at(1).toString(), QStringLiteral("secret"));
    }
    // Only foo is listed: the planted entry "secret" was refused, not merely reported.
    QCOMPARE(shell.packagesCount(), 1);
    PackageInfoPtr foo = find(shell, QStringLiteral("foo"));
    QVERIFY(foo);
    if (source == QLatin1String("record")) {
        // A copy, so that the forged path does not change the shell's own record, which is looked
        // up again below.
        foo = PackageInfoPtr::create(*foo);
        // The text begins with the repository path, but the two ".." lead out of it to the outside
        // folder. The file must exist, as checked next, so that the refusal is due to its place
        // and not to its absence.
        foo->filePath =
            repoPath + QStringLiteral("/pool/../../%1/secret.txt").arg(QFileInfo(outside).fileName());
        QVERIFY(QFileInfo::exists(foo->filePath));
    }

    if (source.startsWith(QLatin1String("pool"))) {
        // Where reprepro says the file lies is no file of the repository either (the signing job and the
        // dependency check read what this names).
        QCOMPARE(
            shell.packageFilePath(QStringLiteral("foo"), QStringLiteral("main"), QStringLiteral("amd64")),
            shell.repoPath() + QLatin1Char('/'));
    } else {
        QCOMPARE(
            shell.packageFilePath(QStringLiteral("foo"), QStringLiteral("main"), QStringLiteral("amd64")),
            find(shell, QStringLiteral("foo"))->filePath);
    }

    // Drops the warnings of the opening job; the counts below concern the export alone.
    criticals.clear();
    const QString archive = m_work.filePath(QStringLiteral("received-%1.tgz").arg(tag));
    if (exported == QLatin1String("package")) {
        shell.exportPackages(archive, {foo}, false);
    } else if (exported == QLatin1String("all")) {
        shell.exportRepo(archive, true, true);
    } else {
        shell.exportRepo(archive, false, false);
    }
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), result);
    if (result == RepoShell::SUCCESS) {
        QCOMPARE(criticals.count(), 0);
        // Needed before the next check: the text of a failed tar run would not contain the marker
        // either.
        QVERIFY(!tarContent(archive).startsWith(QLatin1String("tar failed")));
        QVERIFY2(!tarContent(archive).contains(QString::fromLatin1(marker)), "an outside file was exported");
        if (exported == QLatin1String("all")) {
            QCOMPARE(tarList(archive), QStringList{QStringLiteral("/foo_1.0_amd64.deb")});
        }
    } else {
        // The message names the path in the record that was passed, or for "all" the one in the
        // shell's list: for the pool rows it lies in the repository by name, for the forged record
        // it is the path with the "..".
        QCOMPARE(criticals.count(), 1);
        QCOMPARE(criticals.first().at(0).toString(),
                 QStringLiteral("Can't add file %1 to the archive!").arg(foo->filePath));
        QVERIFY(!QFileInfo::exists(archive));
    }
    // What lies outside is untouched.
    QFile secret(outside + QStringLiteral("/secret.txt"));
    // Reading the file back shows that the export neither changed nor removed it.
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), marker);
}

// The order matters: first the namespace, then the application object, then the test object that
// is told whether the namespace could be made. A refusal does not end the run; it only makes the
// full-disk rows fail.
int main(int argc, char *argv[])
{
    // Before any thread exists: a mount namespace of this process alone, whose mounts do not propagate.
    const bool privateMounts = SmallDisk::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestExport test(privateMounts);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_export.moc"
