// Creating, reading, closing and removing repositories, and the rules that guard every recursive removal.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QtTest>

class TestRepoConfig : public QObject
{
    Q_OBJECT
private slots:
    void distributionsText();
    void parseDistributions_data();
    void parseDistributions();
    void makeRepoInfo_data();
    void makeRepoInfo();
    void importRepoInfo_data();
    void importRepoInfo();
    void createRepo();
    void createRepoReplacesRepository();
    void createRepoRefusesForeignDirectory();
    void createRepoFailureRemovesDirectory();
    void closeAndRemove();
    void removalGuard_data();
    void removalGuard();
    void findDebFiles();
    void countEntries();

private:
    // The description of the written-form example (signed: reprepro needs a key to export it).
    static RepoInfo sampleInfo();
    // A description reprepro can export without a key.
    static RepoInfo plainInfo();
};

RepoInfo TestRepoConfig::plainInfo()
{
    RepoInfo info = sampleInfo();
    info.signWith = false;
    return info;
}

RepoInfo TestRepoConfig::sampleInfo()
{
    RepoInfo info;
    info.name = QStringLiteral("r");
    info.codename = QStringLiteral("kavren");
    info.suite = QStringLiteral("stable");
    info.version = QStringLiteral("1.0");
    info.architectures = QStringLiteral("amd64");
    info.components = QStringLiteral("main");
    info.signWith = true;
    return info;
}

void TestRepoConfig::distributionsText()
{
    QCOMPARE(
        RepoShell::distributionsText(sampleInfo()),
        QStringLiteral("Origin: Debian\nCodename: kavren\nSuite: stable\nVersion: 1.0\nArchitectures: amd64\n"
                       "Components: main\nUDebComponents: main\nSignWith: yes\n"));
    RepoInfo info = sampleInfo();
    info.signWith = false;
    info.contents = true;
    QVERIFY(
        RepoShell::distributionsText(info).endsWith(QStringLiteral("UDebComponents: main\nContents: .gz\n")));
    // A value holding "%1" stays as written.
    info.suite = QStringLiteral("s%1");
    QVERIFY(RepoShell::distributionsText(info).contains(QStringLiteral("Suite: s%1\n")));
}

void TestRepoConfig::parseDistributions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<bool>("signWith");
    QTest::addColumn<bool>("contents");

    QTest::newRow("written form") << RepoShell::distributionsText(sampleInfo()) << "kavren"
                                  << "1.0"
                                  << "amd64" << true << false;
    QTest::newRow("lower-case first letter") << "codename: x\nArchitectures: amd64 i386\n"
                                             << "x"
                                             << ""
                                             << "amd64 i386" << false << false;
    QTest::newRow("SignWith default") << "Codename: a\nSignWith: default\nContents: .bz2\n"
                                      << "a"
                                      << ""
                                      << "" << false << false;
    QTest::newRow("crlf") << "Codename: a\r\nVersion: 2\r\nContents: .gz\r\n"
                          << "a"
                          << "2"
                          << "" << false << true;
    QTest::newRow("no codename") << "Suite: stable\n"
                                 << ""
                                 << ""
                                 << "" << false << false;
}

void TestRepoConfig::parseDistributions()
{
    QFETCH(QString, text);
    const RepoInfo info = RepoShell::parseDistributions(text);
    QTEST(info.codename, "codename");
    QTEST(info.version, "version");
    QTEST(info.architectures, "architectures");
    QTEST(info.signWith, "signWith");
    QTEST(info.contents, "contents");
    QVERIFY(info.name.isEmpty());
}

void TestRepoConfig::makeRepoInfo_data()
{
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<QString>("components");
    QTest::newRow("marvesk") << "marvesk"
                             << "marvesk-repo"
                             << "armhf"
                             << "main contrib non-free rpi3";
    QTest::newRow("sevanto") << "sevanto"
                             << "sevanto-repo"
                             << "e2k-8c"
                             << "main contrib non-free";
    QTest::newRow("kavren") << "kavren"
                            << "kavren-repo"
                            << "amd64"
                            << "main contrib non-free";
    QTest::newRow("unknown") << "bookworm"
                             << "bookworm-repo"
                             << "amd64"
                             << "main contrib non-free";
    QTest::newRow("empty") << ""
                           << "repo"
                           << "amd64"
                           << "main contrib non-free";
}

void TestRepoConfig::makeRepoInfo()
{
    QFETCH(QString, codename);
    RepoShell shell;
    const RepoInfo info = shell.makeRepoInfo(codename);
    QTEST(info.name, "name");
    QTEST(info.architectures, "architectures");
    QTEST(info.components, "components");
    QCOMPARE(info.suite, QStringLiteral("stable"));
    QCOMPARE(info.codename, codename);
    QVERIFY(!info.signWith && !info.contents);
}

void TestRepoConfig::importRepoInfo_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<int>("warnings");

    QTest::newRow("sevanto") << "Origin: x\nCodename: sevanto\nComponents: main\nArchitectures: e2k-8c\n"
                             << "sevanto-repo-import"
                             << "sevanto" << 0;
    QTest::newRow("no dists") << ""
                              << ""
                              << "" << 0;
    QTest::newRow("codename with ../") << "Codename: ../../etc\nComponents: main\n"
                                       << ""
                                       << "" << 1;
    QTest::newRow("component with /") << "Codename: a\nComponents: main/../../x\n"
                                      << ""
                                      << "" << 1;
}

void TestRepoConfig::importRepoInfo()
{
    QFETCH(QString, release);
    QTemporaryDir tree;
    if (!release.isEmpty()) {
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("dists/foreign")));
        QVERIFY(DebBuilder::writeTextFile(tree.filePath(QStringLiteral("dists/foreign/Release")), release));
    }
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    const RepoInfo defaults = shell.defaultRepoInfo();
    const RepoInfo info = shell.importRepoInfo(tree.path());
    QFETCH(QString, name);
    QFETCH(QString, codename);
    if (name.isEmpty()) {
        QCOMPARE(info.name, defaults.name);
        QCOMPARE(info.codename, defaults.codename);
    } else {
        QCOMPARE(info.name, name);
        QCOMPARE(info.codename, codename);
    }
    QTEST(int(critical.count()), "warnings");
}

void TestRepoConfig::createRepo()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("new-repo"));
    RepoShell shell;
    QSignalSpy pathChanged(&shell, &RepoShell::pathChanged);
    QSignalSpy stored(&shell, &RepoShell::requestForStoredInformation);
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QCOMPARE(shell.repoPath(), path);
    QCOMPARE(shell.repoInfo(), plainInfo());
    QCOMPARE(shell.packagesConf(), path + QStringLiteral("/packages.conf"));
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/dists/kavren/main/binary-amd64/Packages")));
    QCOMPARE(pathChanged.count(), 1);
    QCOMPARE(pathChanged.first().first().toString(), QString());
    QCOMPARE(stored.count(), 1);
    QCOMPARE(stored.first().first().toString(), path);
    QFile conf(RepoShell::distributionsPath(path));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(conf.readAll()), RepoShell::distributionsText(plainInfo()));
}

void TestRepoConfig::createRepoReplacesRepository()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("r"));
    {
        RepoShell first;
        QCOMPARE(first.createRepo(path, plainInfo()), 0);
    }
    QVERIFY(DebBuilder::writeTextFile(path + QStringLiteral("/old-file"), QStringLiteral("x")));
    RepoShell shell;
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/old-file")));
}

void TestRepoConfig::createRepoRefusesForeignDirectory()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(path));
    QVERIFY(DebBuilder::writeTextFile(path + QStringLiteral("/thesis.txt"), QStringLiteral("only copy")));
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    QCOMPARE(shell.createRepo(path, plainInfo()), -1);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(),
             QStringLiteral("Impossible to delete directory %1!").arg(path));
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/thesis.txt")));
    // Once the user has confirmed this very path, it is replaced.
    shell.confirmDirectoryRemoval(path + QStringLiteral("/"));
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/thesis.txt")));
}

void TestRepoConfig::createRepoFailureRemovesDirectory()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("bad"));
    // SignWith with no usable key: reprepro's first export fails.
    const RepoInfo info = sampleInfo();
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    QCOMPARE(shell.createRepo(path, info), -1);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!critical.isEmpty());
    QCOMPARE(critical.last().at(0).toString(), QStringLiteral("Failed to create repository!"));
    QVERIFY(!critical.last().at(1).toString().isEmpty());
}

void TestRepoConfig::closeAndRemove()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("r"));
    RepoShell shell;
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QSignalSpy needClose(&shell, &RepoShell::needCloseRepo);
    QSignalSpy removing(&shell, &RepoShell::requestForRemovingStoredInformation);
    shell.removeRepo();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(removing.count(), 1);
    QCOMPARE(needClose.count(), 1);
    QVERIFY(shell.repoPath().isEmpty());
    QVERIFY(shell.packagesConf().isEmpty());
    QCOMPARE(shell.repoInfo(), plainInfo()); // close keeps the description

    RepoShell other;
    QCOMPARE(other.createRepo(path, plainInfo()), 0);
    other.closeRepo();
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(other.repoPath().isEmpty());
    QCOMPARE(other.repoInfo(), plainInfo());
}

void TestRepoConfig::removalGuard_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("removed");

    // Targets are resolved in removalGuard(): "REPO" the open repository, "TMP" the test's directory.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dotdot") << ".." << false;
    QTest::newRow("root") << "/" << false;
    QTest::newRow("home") << "HOME" << false;
    QTest::newRow("above home") << "HOME/.." << false;
    QTest::newRow("parent of repository") << "TMP" << false;
    QTest::newRow("repository itself") << "REPO" << false;
    QTest::newRow("repository spelled with //") << "TMP//repo/" << false;
    QTest::newRow("child of repository") << "REPO/conf" << false;
    QTest::newRow("foreign directory") << "TMP/foreign" << false;
    QTest::newRow("symlink to directory") << "TMP/link" << true;
    QTest::newRow("empty directory") << "TMP/empty" << true;
    QTest::newRow("other repository") << "TMP/other" << true;
}

void TestRepoConfig::removalGuard()
{
    QFETCH(QString, target);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    const QString repoPath = tmp.filePath(QStringLiteral("repo"));
    RepoShell shell;
    QCOMPARE(shell.createRepo(repoPath, plainInfo()), 0);
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("foreign"))));
    QVERIFY(
        DebBuilder::writeTextFile(tmp.filePath(QStringLiteral("foreign/keep.txt")), QStringLiteral("keep")));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("foreign")), tmp.filePath(QStringLiteral("link"))));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("empty"))));
    {
        RepoShell otherShell;
        QCOMPARE(otherShell.createRepo(tmp.filePath(QStringLiteral("other")), plainInfo()), 0);
    }

    target.replace(QStringLiteral("REPO"), repoPath);
    target.replace(QStringLiteral("TMP"), tmp.path());
    target.replace(QStringLiteral("HOME"), QDir::homePath());
    const QStringList sentinels = {repoPath + QStringLiteral("/conf/distributions"),
                                   tmp.filePath(QStringLiteral("foreign/keep.txt")), QDir::homePath()};
    QString reason;
    QCOMPARE(shell.removeDirectory(target, &reason), removed);
    if (!removed) {
        QVERIFY(!reason.isEmpty());
    } else {
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink());
    }
    for (const QString &sentinel : sentinels) {
        QVERIFY2(QFileInfo::exists(sentinel), qPrintable(sentinel));
    }
}

void TestRepoConfig::findDebFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    for (const char *name :
         {"x.deb", "a/y.udeb", "a/b/z.deb", "a/b/w.DEB", "a/b/v.debx", "a/b/u.dsc", "deb"}) {
        QVERIFY(DebBuilder::writeTextFile(dir.filePath(QString::fromLatin1(name)), QStringLiteral("x")));
    }
    QStringList found = RepoShell::findDebFiles(dir.path());
    for (QString &f : found) {
        f = QDir(dir.path()).relativeFilePath(f);
    }
    found.sort();
    QCOMPARE(found,
             QStringList({QStringLiteral("a/b/z.deb"), QStringLiteral("a/y.udeb"), QStringLiteral("x.deb")}));
}

void TestRepoConfig::countEntries()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    QVERIFY(DebBuilder::writeTextFile(dir.filePath(QStringLiteral("a/b/f")), QStringLiteral("x")));
    QVERIFY(DebBuilder::writeTextFile(dir.filePath(QStringLiteral("g")), QStringLiteral("x")));
    QCOMPARE(RepoShell::countEntries(dir.path()), 4);
    QCOMPARE(RepoShell::countEntries(QString()), 0);
}

QTEST_GUILESS_MAIN(TestRepoConfig)
#include "tst_repoconfig.moc"
