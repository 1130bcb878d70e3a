// Import of package files from a directory or from an archive mounted with archivemount: what is found, what
// the end message counts, the read-only and always-unmounted archive, and a stopped import.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QCryptographicHash>
#include <QtTest>

// Runs imports through RepoShell and compares the result code, the end message and the
// repository's listing with what the source should give. initTestCase() builds the shared sources
// once below m_work, and the link test adds trees of its own there. A test row takes a new
// repository from makeRepo(), opens it in a shell and calls waitForJobs() after every job it
// starts, because results and signals are complete only then. The listing is read back through a
// second TempRepo on the same path, so it doesn't depend on the shell's own view. After an import
// the kernel's mount list must show nothing below the shell's temporary directory.
class TestImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void importSources_data();
    void importSources();
    void stoppedImport_data();
    void stoppedImport();
    void linksLeavingTheSource_data();
    void linksLeavingTheSource();

private:
    QString makeRepo();
    static QByteArray checksum(const QString &file);
    // The mounts below a directory, from the kernel's own list.
    static QStringList mountsBelow(const QString &directory);

    // Holds the sources and the repositories, and removes them when the test object goes.
    QTemporaryDir m_work;
    // The source paths are set in initTestCase() and shared by the rows, so a test must leave what
    // they point to unchanged.
    QString m_nested;
    QString m_archive;
    QString m_textFile;
    QString m_empty;
    QString m_broken;
    int m_counter = 0;
};

// The counter goes up before use, so the first call gives repo-1 and the next repo-2, and no row
// sees packages added by another. The local TempRepo ends here while its directory stays for the
// caller. An empty string means the creation failed. The udeb component gives the installer
// package of the nested tree a place to go.
QString TestImport::makeRepo()
{
    TempRepo repo(m_work.filePath(QStringLiteral("repo-%1").arg(++m_counter)));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    repo.setUdebComponents({QStringLiteral("main")});
    return repo.create() ? repo.path() : QString();
}

// A path that can't be opened as a file, such as a directory or a missing one, gives an empty
// array, so for these sources both the earlier and the later value are empty.
QByteArray TestImport::checksum(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// Compares mount points with the directory as plain text prefixes, so the directory has to be
// written the way the kernel lists it.
QStringList TestImport::mountsBelow(const QString &directory)
{
    QFile file(QStringLiteral("/proc/self/mounts"));
    // The failure comes back as a list entry: callers expect an empty list, so an unreadable mount
    // list fails the test instead of looking like no mounts.
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("/proc/self/mounts unreadable")};
    }
    QStringList mounts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The second field of a line is the mount point. The empty piece after the last newline
        // has one field and is dropped by the size check.
        if (fields.size() > 1 && QString::fromLocal8Bit(fields.at(1)).startsWith(directory)) {
            mounts.append(QString::fromLocal8Bit(fields.at(1)));
        }
    }
    return mounts;
}

void TestImport::initTestCase()
{
    QVERIFY(m_work.isValid());
    QString error;
    // The architecture stays at the default of DebSpec; the expected listings show these packages
    // under amd64. The section follows the udeb flag.
    auto build = [&](const QString &name, const QString &directory, bool udeb) {
        DebSpec spec;
        spec.name = name;
        spec.version = QStringLiteral("1.0");
        spec.section = udeb ? QStringLiteral("debian-installer") : QStringLiteral("misc");
        spec.priority = QStringLiteral("optional");
        spec.udeb = udeb;
        return !DebBuilder::build(spec, directory, &error).isEmpty();
    };

    // A tree with packages at several depths and a file that is no package.
    m_nested = m_work.filePath(QStringLiteral("nested"));
    QVERIFY2(build(QStringLiteral("top"), m_nested, false), qPrintable(error));
    QVERIFY2(build(QStringLiteral("deep"), m_nested + QStringLiteral("/one/two"), false), qPrintable(error));
    QVERIFY2(build(QStringLiteral("installer"), m_nested + QStringLiteral("/one"), true), qPrintable(error));
    QVERIFY(DebBuilder::writeTextFile(m_nested + QStringLiteral("/one/readme.txt"),
                                      QStringLiteral("no package")));

    // With -C and "." the entries are stored relative to the tree, so the archive has the same
    // layout as the directory and both rows can expect the same packages.
    m_archive = m_work.filePath(QStringLiteral("packages.tgz"));
    const ToolResult tar =
        ToolRunner::run(QStringLiteral("tar"), {QStringLiteral("czf"), m_archive, QStringLiteral("-C"),
                                                m_nested, QStringLiteral(".")});
    QVERIFY2(tar.ok, qPrintable(tar.error));

    m_textFile = m_work.filePath(QStringLiteral("notes.txt"));
    QVERIFY(DebBuilder::writeTextFile(m_textFile, QStringLiteral("just text\n")));
    m_empty = m_work.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(m_empty));
    // The file has a package's name but not its content, so the import finds something to add and
    // then fails to add it. That is a different end from the empty directory, where nothing is
    // found.
    m_broken = m_work.filePath(QStringLiteral("broken"));
    QVERIFY(DebBuilder::writeTextFile(m_broken + QStringLiteral("/fake_1.0_amd64.deb"),
                                      QStringLiteral("not a deb")));
}

void TestImport::importSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("packages");
    // Must be written in sorted order, since importSources() sorts just the list it gets from the
    // repository. The udeb line comes last because "u" sorts after "b".
    const QStringList all{QStringLiteral("bookworm|main|amd64: deep 1.0"),
                          QStringLiteral("bookworm|main|amd64: top 1.0"),
                          QStringLiteral("u|bookworm|main|amd64: installer 1.0")};
    QTest::newRow("nested directory")
        << "nested" << int(RepoShell::SUCCESS) << "3 package(s) imported" << all;
    QTest::newRow("tgz archive") << "archive" << int(RepoShell::SUCCESS) << "3 package(s) imported" << all;
    QTest::newRow("text file") << "text" << int(RepoShell::ERROR) << "Import error!" << QStringList();
    QTest::newRow("missing path") << "missing" << int(RepoShell::ERROR) << "Import error!" << QStringList();
    QTest::newRow("empty directory") << "empty" << int(RepoShell::CANCEL)
                                     << "Import failed: there are no packages by selected path"
                                     << QStringList();
    QTest::newRow("nothing can be added")
        << "broken" << int(RepoShell::ERROR) << "Import failed: no package could be added" << QStringList();
}

void TestImport::importSources()
{
    QFETCH(QString, source);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QStringList, packages);

    // The rows carry short keys that are turned into paths here. The "missing" path is never
    // created. A key without an entry would give an empty path, so a new row needs its entry in
    // this map too.
    const QMap<QString, QString> paths{
        {QStringLiteral("nested"), m_nested},
        {QStringLiteral("archive"), m_archive},
        {QStringLiteral("text"), m_textFile},
        {QStringLiteral("missing"), m_work.filePath(QStringLiteral("nothing.tgz"))},
        {QStringLiteral("empty"), m_empty},
        {QStringLiteral("broken"), m_broken}};
    const QString path = paths.value(source);
    const QByteArray before = checksum(path);

    const QString repoPath = makeRepo();
    QVERIFY(!repoPath.isEmpty());
    RepoShell shell;
    shell.openRepo(repoPath);
    QVERIFY(waitForJobs(shell));
    // The spies are set up after the opening job has ended, so they count the signals of the
    // import alone.
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy criticalNimb(&shell, &RepoShell::criticalNimb);
    shell.importRepo(path, false);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), result);
    // The last message is the import's own, as the nested add job finishes before it.
    QCOMPARE(finishMessages(finished).last(), message);
    QCOMPARE(started.first().first().toString(), QStringLiteral("Start repo import"));

    TempRepo view(repoPath);
    QStringList listed = view.list();
    listed.sort();
    QCOMPARE(listed, packages);
    // The shell's own count must agree with what the separate listing found.
    QCOMPARE(shell.packagesCount(), packages.size());
    if (!packages.isEmpty()) {
        // The nested add job reports between the import's start and end.
        QCOMPARE(finished.size(), 2);
        QCOMPARE(started.at(1).first().toString(), QStringLiteral("Adding packages"));
    }
    if (source == QLatin1String("text")) {
        QCOMPARE(criticalNimb.size(), 1);
        QCOMPARE(criticalNimb.first().first().toString(), QStringLiteral("Can't open archive for import!"));
    }
    // The source is left exactly as it was, and nothing stays mounted.
    QCOMPARE(checksum(path), before);
    QCOMPARE(mountsBelow(shell.tempDir()), QStringList());
}

// The second column goes to importRepo() as its second argument and decides whether the repository
// outlives the stop.
void TestImport::stoppedImport_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("removeRepoOnStop");
    QTest::newRow("directory, repository removed") << false << true;
    QTest::newRow("archive, repository removed") << true << true;
    QTest::newRow("archive, repository kept") << true << false;
}

void TestImport::stoppedImport()
{
    QFETCH(bool, archive);
    QFETCH(bool, removeRepoOnStop);
    const QString repoPath = makeRepo();
    QVERIFY(!repoPath.isEmpty());
    RepoShell shell;
    shell.openRepo(repoPath);
    QVERIFY(waitForJobs(shell));
    // The stop is pressed when the nested add job starts.
    stopWhenStarted(shell, QStringLiteral("Adding"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy closed(&shell, &RepoShell::needCloseRepo);
    shell.importRepo(archive ? m_archive : m_nested, removeRepoOnStop);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Package(s) not imported"));
    QCOMPARE(mountsBelow(shell.tempDir()), QStringList());
    // The repository must be gone exactly when removal was asked for, and the request to close it
    // must come once in that case and not at all otherwise.
    QCOMPARE(QFileInfo::exists(repoPath), !removeRepoOnStop);
    QCOMPARE(closed.size(), removeRepoOnStop ? 1 : 0);
    if (!removeRepoOnStop) {
        TempRepo view(repoPath);
        // The stop came as the adding started, so a kept repository is still empty.
        QCOMPARE(view.list(), QStringList());
    }

    // The next job starts with a clear stop flag.
    if (!removeRepoOnStop) {
        // Cuts the connections from started() to the shell itself. With the stop hook still in
        // place, the second import would be stopped as soon as its add job starts.
        QObject::disconnect(&shell, &RepoShell::started, &shell, nullptr);
        shell.importRepo(m_nested, false);
        QVERIFY(waitForJobs(shell));
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    }
}

// Both lists are in sorted order, as the test sorts what it collects: "stray.deb" comes before
// "sub/astray.deb" because "t" sorts before "u".
void TestImport::linksLeavingTheSource_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<QStringList>("skipped");
    QTest::newRow("archive: links that leave it are skipped")
        << true
        << QStringList{QStringLiteral("bookworm|main|amd64: kept 1.0"),
                       QStringLiteral("bookworm|main|amd64: linked 1.0")}
        << QStringList{QStringLiteral("stray.deb points outside the archive and is skipped"),
                       QStringLiteral("sub/astray.deb points outside the archive and is skipped")};
    QTest::newRow("chosen directory: links are followed")
        << false
        << QStringList{QStringLiteral("bookworm|main|amd64: astray 1.0"),
                       QStringLiteral("bookworm|main|amd64: kept 1.0"),
                       QStringLiteral("bookworm|main|amd64: linked 1.0"),
                       QStringLiteral("bookworm|main|amd64: stray 1.0")}
        << QStringList();
}

void TestImport::linksLeavingTheSource()
{
    // A tree with a package, a link to another file of the tree, an absolute link to a package outside and
    // a relative link that climbs out of it; imported as a tar.gz mounted with archivemount, or as a
    // directory the user chose.
    QFETCH(bool, archive);
    QFETCH(QStringList, packages);
    QFETCH(QStringList, skipped);
    const QString repoPath = makeRepo();
    QVERIFY(!repoPath.isEmpty());
    RepoShell shell;
    shell.openRepo(repoPath);
    QVERIFY(waitForJobs(shell));

    // The rows get separate trees, links-archive and links-directory, since creating a link fails
    // where one already exists.
    const QString base = m_work.filePath(
        QStringLiteral("links-%1").arg(archive ? QLatin1String("archive") : QLatin1String("directory")));
    const QString tree = base + QStringLiteral("/tree");
    const QString outside = base + QStringLiteral("/outside");
    QString error;
    // Returns the path of the built file, which the links need as their target.
    auto build = [&](const QString &name, const QString &directory) {
        DebSpec spec;
        spec.name = name;
        spec.version = QStringLiteral("1.0");
        spec.section = QStringLiteral("misc");
        spec.priority = QStringLiteral("optional");
        return DebBuilder::build(spec, directory, &error);
    };
    QVERIFY2(!build(QStringLiteral("kept"), tree).isEmpty(), qPrintable(error));
    const QString linked = build(QStringLiteral("linked"), tree + QStringLiteral("/pkgs"));
    QVERIFY2(!linked.isEmpty(), qPrintable(error));
    // Without the .deb ending the file is reached as a package through linked.deb alone. The
    // link's target is relative to the tree's top, so it stays valid wherever the tree is read.
    QVERIFY(QFile::rename(linked, tree + QStringLiteral("/pkgs/linked.bin")));
    QVERIFY(QFile::link(QStringLiteral("pkgs/linked.bin"), tree + QStringLiteral("/linked.deb")));
    const QString stray = build(QStringLiteral("stray"), outside);
    const QString astray = build(QStringLiteral("astray"), outside);
    QVERIFY2(!stray.isEmpty() && !astray.isEmpty(), qPrintable(error));
    QVERIFY(QFile::link(stray, tree + QStringLiteral("/stray.deb")));
    // The relative link leads to the outside package from where the tree is read: the mount point for the
    // archive, the tree itself for the directory.
    const QString readAt =
        archive ? QFileInfo(shell.tempDir()).canonicalFilePath() + QStringLiteral("/importTempDir")
                : QFileInfo(tree).canonicalFilePath();
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
    // The path is worked out as text while the system follows ".." through real directories, so
    // both ends are canonical. For a tree at /w/links-directory/tree the link in sub becomes
    // ../../outside/astray_1.0_amd64.deb. For the archive the steps are counted from the mount
    // point, whose name must match the one the shell uses.
    QVERIFY(QFile::link(
        QDir(readAt + QStringLiteral("/sub")).relativeFilePath(QFileInfo(astray).canonicalFilePath()),
        tree + QStringLiteral("/sub/astray.deb")));

    QString source = tree;
    if (archive) {
        source = base + QStringLiteral("/links.tar.gz");
        // tar stores links as links by default, so the archive holds their targets and not the
        // outside packages.
        const ToolResult tar =
            ToolRunner::run(QStringLiteral("tar"),
                            {QStringLiteral("czf"), source, QStringLiteral("-C"), tree, QStringLiteral(".")});
        QVERIFY2(tar.ok, qPrintable(tar.error));
    }

    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy criticals(&shell, &RepoShell::critical);
    shell.importRepo(source, false);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    // The count covers what was added: 2 for the archive, 4 for the directory.
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("%1 package(s) imported").arg(packages.size()));
    TempRepo view(repoPath);
    QStringList listed = view.list();
    listed.sort();
    QCOMPARE(listed, packages);
    QStringList reported;
    // A skipped link is reported as a warning, which is why the import still ends with SUCCESS.
    for (const QList<QVariant> &arguments : qAsConst(criticals)) {
        reported.append(arguments.at(0).toString());
        QCOMPARE(arguments.at(2).value<RepoShell::ErrorType>(), RepoShell::WARNING);
    }
    reported.sort();
    QCOMPARE(reported, skipped);
    QCOMPARE(mountsBelow(shell.tempDir()), QStringList());
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
