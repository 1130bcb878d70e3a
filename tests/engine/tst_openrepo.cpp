// Opening a repository: the open job's records, signals and texts, and the index and package readers.
#include "engine/packagesindexreader.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QSettings>
#include <QtTest>

// Checks how a repository is opened and how package indexes and .deb files are read.
// initTestCase() builds one repository that several tests then open without including anything
// more; the tests of failures and of index parsing write their own files into temporary
// directories. Tests of the open job connect spies and responders first, then call openRepo() and
// wait for the job, since it runs on its own and its signals would otherwise be missed. The index
// tests call the parser directly and compare its records with a table, with grep-dctrl, or with a
// second way of reading the same file.
class TestOpenRepo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openFixture();
    void missingConfiguration_data();
    void missingConfiguration();
    void configurationWithoutCodename();
    void stopBeforeOpen();
    void noQuestionAfterStop();
    void parseIndex_data();
    void parseIndex();
    void largeIndexInFileOrder();
    void dependsParsedLater_data();
    void dependsParsedLater();
    void readPackageInfo();
    void readPackageInfoBadFiles_data();
    void readPackageInfoBadFiles();

private:
    // Declared before m_repo so that it is destroyed after it: the directory that holds the
    // repository outlives the object that manages it.
    QTemporaryDir m_work;
    std::unique_ptr<TempRepo> m_repo;
    // Path of the built foo package outside the repository, set by initTestCase() for the test
    // that reads a package by path.
    QString m_fooDeb;
};

// Flattens a record into one comparable line. The arg() overload with several strings replaces all
// the places in one pass, so a "%1" inside a value would not be expanded again.
static QString describe(const PackageInfoPtr &p)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(p->architecture, p->component, p->name, p->version, p->section);
}

// Runs once before the tests; if a check fails here, Qt Test skips the test functions, so none of
// them runs on a half-built repository.
void TestOpenRepo::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_repo = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("fixture")));
    m_repo->setCodename(QStringLiteral("kavren"));
    m_repo->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    m_repo->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    // Needed for inst, the one udeb among the fixtures, which goes into main.
    m_repo->setUdebComponents({QStringLiteral("main")});
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));

    const QString debs = m_work.filePath(QStringLiteral("debs"));
    QVERIFY(QDir().mkpath(debs));
    // name, version, architecture, section, priority, component, udeb
    struct Fixture
    {
        const char *name, *version, *architecture, *section, *priority, *component;
        bool udeb;
    };
    // Four packages give five records on opening: bar has architecture "all" and is therefore
    // listed under both amd64 and i386. Its section "contrib/libs" comes back as "libs", with
    // contrib as the component.
    const Fixture fixtures[] = {{"foo", "1.0", "amd64", "net", "optional", "main", false},
                                {"bar", "2.0", "all", "contrib/libs", "optional", "contrib", false},
                                {"baz", "1:1.5-2", "i386", "admin", "optional", "main", false},
                                {"inst", "0.1", "amd64", "debian-installer", "standard", "main", true}};
    for (const Fixture &fixture : fixtures) {
        // A fresh spec for each fixture keeps the Depends and description of foo from leaking into
        // the packages after it.
        DebSpec spec;
        spec.name = QString::fromLatin1(fixture.name);
        spec.version = QString::fromLatin1(fixture.version);
        spec.architecture = QString::fromLatin1(fixture.architecture);
        spec.section = QString::fromLatin1(fixture.section);
        spec.priority = QString::fromLatin1(fixture.priority);
        spec.udeb = fixture.udeb;
        if (spec.name == QLatin1String("foo")) {
            spec.depends = QStringLiteral("libc6 (>= 2.14), bar | baz");
            spec.description = QStringLiteral("foo short\n line one\n line two");
        }
        QString error;
        const QString deb = DebBuilder::build(spec, debs, &error);
        QVERIFY2(!deb.isEmpty(), qPrintable(error));
        QVERIFY2(m_repo->include(deb, QString::fromLatin1(fixture.component)),
                 qPrintable(m_repo->lastError()));
        if (spec.name == QLatin1String("foo")) {
            m_fooDeb = deb;
        }
    }

    // An index of an architecture the configuration no longer lists.
    const QString stale = m_repo->path() + QStringLiteral("/dists/kavren/main/binary-armhf");
    // The ghost package in this index must not show up among the records of openFixture(),
    // although the file lies in the usual place and is well formed.
    QVERIFY(QDir().mkpath(stale));
    QVERIFY(
        DebBuilder::writeTextFile(stale + QStringLiteral("/Packages"),
                                  QStringLiteral("Package: ghost\nVersion: 1\nFilename: pool/g.deb\n\n")));

    // The key is made of component, architecture and name. The settings object writes the file at
    // the latest when it is destroyed at the end of this function, before any test opens the
    // repository.
    QSettings conf(m_repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    conf.setValue(QStringLiteral("KeyInfo/main_amd64_foo"), QStringLiteral("Tester [ABCDEF12]"));
}

void TestOpenRepo::openFixture()
{
    // Follows one successful open from its signals to the stored records, then uses the same open
    // engine to check the look-up of packages.
    RepoShell shell;
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy pathChanged(&shell, &RepoShell::pathChanged);
    QSignalSpy stored(&shell, &RepoShell::requestForStoredInformation);
    QSignalSpy merging(&shell, &RepoShell::requestForMergingInformation);
    QSignalSpy infoAdded(&shell, &RepoShell::repoInfoAdded);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));

    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("Opening repository"));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repositry is opened")});
    QCOMPARE(finished.first().first().value<JobId>(), JOB_GENERAL);
    QCOMPARE(pathChanged.count(), 1);
    QCOMPARE(stored.count(), 1);
    QCOMPARE(merging.count(), 1);
    QCOMPARE(infoAdded.count(), 1);
    QCOMPARE(critical.count(), 0);
    QCOMPARE(shell.repoPath(), m_repo->path());
    QCOMPARE(shell.repoInfo().name, QStringLiteral("fixture"));
    QVERIFY(!shell.isSingleArchitecture());

    // The records are sorted, so the comparison does not depend on the order in which the job
    // reports the packages.
    QStringList records;
    for (const QList<QVariant> &arguments : qAsConst(added)) {
        records.append(describe(arguments.first().value<PackageInfoPtr>()));
    }
    records.sort();
    QCOMPARE(records, QStringList({QStringLiteral("amd64|contrib|bar|2.0|libs"),
                                   QStringLiteral("amd64|main|foo|1.0|net"),
                                   QStringLiteral("amd64|main|inst|0.1|debian-installer"),
                                   QStringLiteral("i386|contrib|bar|2.0|libs"),
                                   QStringLiteral("i386|main|baz|1:1.5-2|admin")}));
    QCOMPARE(shell.packagesCount(), 5);

    // Fields left empty in the probe do not restrict the search: a name alone finds foo. Each
    // field set afterwards narrows it, so bar with i386 is found, but bar in main gives -1 because
    // it was included in contrib.
    PackageInfoPtr probe = QSharedPointer<PackageInfo>::create();
    probe->name = QStringLiteral("foo");
    const PackageInfoPtr foo = shell.packageAt(shell.findPackage(probe));
    QVERIFY(foo);
    QCOMPARE(foo->description, QStringLiteral("foo short\n line one\n line two"));
    QCOMPARE(foo->keyInfo, QStringLiteral("Tester [ABCDEF12]"));
    QVERIFY(foo->isSigned);
    // Opening fills the dependency map but does not judge it, so the status is still undefined.
    // The keys of the map are names without version limits, and alternatives stay together in one
    // key: "bar | baz".
    QCOMPARE(foo->dependsStatus, int(DEPENDS_UNDEFINED));
    QCOMPARE(foo->dependMap.keys(), QStringList({QStringLiteral("bar | baz"), QStringLiteral("libc6")}));
    QVERIFY(QFileInfo::exists(foo->filePath));
    QVERIFY(foo->filePath.startsWith(m_repo->path() + QStringLiteral("/pool/main/f/foo/")));

    probe->name = QStringLiteral("bar");
    probe->architecture = QStringLiteral("i386");
    QCOMPARE(shell.packageAt(shell.findPackage(probe))->architecture, QStringLiteral("i386"));
    probe->component = QStringLiteral("main");
    QCOMPARE(shell.findPackage(probe), -1);
    // packageAt() returns null for an index on either side of the valid range, so the -1 of a
    // failed findPackage() can be passed to it and the result tested.
    QVERIFY(!shell.packageAt(-1));
    QVERIFY(!shell.packageAt(shell.packagesCount()));
}

// The two answers to the import question. The "%1" stands for the directory, which is known only
// once the test has made it. Both answers end with two finished messages, and after "yes" the
// first of them is empty because the job asks for an import instead of reporting the missing file.
void TestOpenRepo::missingConfiguration_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("importRequests");
    QTest::newRow("no") << false
                        << QStringList{QStringLiteral("File %1/conf/distributions not found!"),
                                       QStringLiteral("Repositry is not opened")}
                        << 0;
    QTest::newRow("yes") << true << QStringList{QString(), QStringLiteral("Repositry is not opened")} << 1;
}

void TestOpenRepo::missingConfiguration()
{
    QFETCH(bool, answer);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    RepoShell shell;
    // Must exist before openRepo(), since the job puts its question while it runs and needs the
    // answer to go on. It also records the text of each question in "asked".
    QuestionResponder responder(&shell, answer);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy needImport(&shell, &RepoShell::needImportRepo);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    shell.openRepo(dir.path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(
        responder.asked,
        QStringList{QStringLiteral("File %1/conf/distributions not found! Do you want to import repository?")
                        .arg(dir.path())});
    // Fills in the real directory in this local copy of the expected messages; the table row
    // itself stays unchanged.
    for (QString &m : messages) {
        m.replace(QStringLiteral("%1"), dir.path());
    }
    QCOMPARE(finishMessages(finished), messages);
    QTEST(int(needImport.count()), "importRequests");
    QCOMPARE(added.count(), 0);
    QVERIFY(shell.repoPath().isEmpty());
    // A failed open must leave nothing behind in the chosen directory, not even an empty conf.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Here the configuration file exists but names no codename. That is an error reported through
// critical(), and it ends with a single finished message, unlike the two of a missing file.
void TestOpenRepo::configurationWithoutCodename()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("conf")));
    QVERIFY(DebBuilder::writeTextFile(dir.filePath(QStringLiteral("conf/distributions")),
                                      QStringLiteral("Origin: Debian\nSuite: stable\nComponents: main\n")));
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.openRepo(dir.path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(critical.count(), 1);
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repositry is not opened")});
    QVERIFY(shell.repoPath().isEmpty());
}

// A stopped open uses the same closing text as a failed one, so only the result, CANCEL instead of
// ERROR, tells them apart. The engine must also ask for the repository to be closed and keep
// neither path nor packages.
void TestOpenRepo::stopBeforeOpen()
{
    RepoShell shell;
    stopAtStart(shell);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy needClose(&shell, &RepoShell::needCloseRepo);
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repositry is not opened")});
    QCOMPARE(needClose.count(), 1);
    QVERIFY(shell.repoPath().isEmpty());
    QCOMPARE(shell.packagesCount(), 0);
    // The flag was cleared at the end: the next open works.
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestOpenRepo::noQuestionAfterStop()
{
    // A stop while the open job runs, before it finds the configuration missing: the job asks nothing and
    // takes the answer that goes no further (no import).
    QTemporaryDir dir;
    RepoShell shell;
    // Would answer "yes", so an unwanted question would show up twice: in "asked" and as a request
    // for import.
    QuestionResponder responder(&shell, true);
    stopWhenStarted(shell, QStringLiteral("Opening repository"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy needImport(&shell, &RepoShell::needImportRepo);
    shell.openRepo(dir.path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(responder.asked, QStringList());
    QCOMPARE(needImport.count(), 0);
    // Only success is ruled out here; the test does not settle whether the job ends as cancelled
    // or as failed.
    QVERIFY(shell.result() != RepoShell::SUCCESS);
    QCOMPARE(finishMessages(finished),
             QStringList({QStringLiteral("File %1/conf/distributions not found!").arg(dir.path()),
                          QStringLiteral("Repositry is not opened")}));
    QVERIFY(shell.repoPath().isEmpty());
}

// Expected records read name|version|component|section|description. Stanzas that are dropped as
// damaged add one warning for the whole index, not one each. In the last row five of seven stanzas
// go: "pool/../../x.deb" climbs one level above the repository, and "." or an empty value names no
// file. "pool/./m/ok.deb" stays inside, and "..d" is an ordinary directory name, so those two are
// kept.
void TestOpenRepo::parseIndex_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("warnings");

    const QByteArray two = "Package: aa\nVersion: 1\nSection: net\nFilename: pool/a.deb\nDescription: first\n"
                           " more\n .\n last\nSHA256: x\n\nPackage: bb\nVersion: 2\nFilename: pool/b.deb\n\n";
    // The description keeps its line breaks, the leading blanks and the " ." line, and it ends at
    // the next field, SHA256. The second stanza shows that a missing section and description give
    // empty texts and no warning.
    QTest::newRow("two stanzas") << two << "main"
                                 << QStringList{QStringLiteral("aa|1|main|net|first\n more\n .\n last"),
                                                QStringLiteral("bb|2|main||")}
                                 << 0;
    QByteArray crlf = two;
    crlf.replace("\n", "\r\n");
    // The same records as above are expected, so no carriage return may remain in a value or hide
    // the blank line between stanzas.
    QTest::newRow("crlf") << crlf << "main"
                          << QStringList{QStringLiteral("aa|1|main|net|first\n more\n .\n last"),
                                         QStringLiteral("bb|2|main||")}
                          << 0;
    // The last stanza breaks off inside a field name and has neither version nor file. It is
    // dropped with a warning, while the two complete stanzas before it survive.
    QTest::newRow("cut off at the end")
        << QByteArray(two + "Package: cc\nVers") << "main"
        << QStringList{QStringLiteral("aa|1|main|net|first\n more\n .\n last"), QStringLiteral("bb|2|main||")}
        << 1;
    // A component in the Section field wins over the one passed by the caller: contrib replaces
    // main, and only "net" remains as the section. The unknown field is skipped without a warning.
    QTest::newRow("unknown field and section with component")
        << QByteArray("Package: aa\nX-Odd: 1\nVersion: 1\nSection: contrib/net\nFilename: p/a.deb\n")
        << "main" << QStringList{QStringLiteral("aa|1|contrib|net|")} << 0;
    QTest::newRow("empty component gets main")
        << QByteArray("Package: aa\nVersion: 1\nSection: net\nFilename: p/a.deb\n") << ""
        << QStringList{QStringLiteral("aa|1|main|net|")} << 0;
    // Two stanzas are dropped, one for the "*" in its name and one for the leading dash, but the
    // index still gives just one warning.
    QTest::newRow("bad package names")
        << QByteArray("Package: a*\nVersion: 1\nFilename: p\n\nPackage: -rf\nVersion: 1\nFilename: p\n\n"
                      "Package: ok\nVersion: 1\nFilename: p\n")
        << "main" << QStringList{QStringLiteral("ok|1|main||")} << 1;
    // Text that belongs to no package is passed over silently, unlike a stanza that names a
    // package but is damaged.
    QTest::newRow("lines before the first stanza")
        << QByteArray("junk\n\nPackage: aa\nVersion: 1\nFilename: p\n") << "main"
        << QStringList{QStringLiteral("aa|1|main||")} << 0;
    QTest::newRow("empty file") << QByteArray() << "main" << QStringList{} << 0;
    // An index received from elsewhere names files outside the repository: those stanzas are left out,
    // with one warning for the index.
    QTest::newRow("files outside the repository")
        << QByteArray("Package: up\nVersion: 1\nFilename: ../outside/secret.txt\n\n"
                      "Package: abs\nVersion: 1\nFilename: /etc/passwd\n\n"
                      "Package: deep\nVersion: 1\nFilename: pool/../../x.deb\n\n"
                      "Package: here\nVersion: 1\nFilename: .\n\n"
                      "Package: empty\nVersion: 1\nFilename:\n\n"
                      "Package: ok\nVersion: 1\nFilename: pool/./m/ok.deb\n\n"
                      "Package: dots\nVersion: 1\nFilename: pool/..d/dots.deb\n")
        << "main" << QStringList{QStringLiteral("ok|1|main||"), QStringLiteral("dots|1|main||")} << 1;
}

void TestOpenRepo::parseIndex()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, component);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Packages"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(index);
    // Closing writes out the buffered bytes; the parser opens the file by its path and could
    // otherwise see only part of it.
    file.close();
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    const QList<PackageInfoPtr> packages = shell.parsePackagesIndex(path, QStringLiteral("amd64"), component);
    QStringList records;
    for (const PackageInfoPtr &p : packages) {
        // No stanza in the table has an Architecture field, so this value can only come from the
        // argument of the call.
        QCOMPARE(p->architecture, QStringLiteral("amd64"));
        QCOMPARE(p->dependsStatus, int(DEPENDS_UNDEFINED));
        records.append(QStringLiteral("%1|%2|%3|%4|%5")
                           .arg(p->name, p->version, p->component, p->section, p->description));
    }
    QTEST(records, "records");
    QTEST(int(critical.count()), "warnings");
    if (!critical.isEmpty()) {
        // The third argument of critical() is the kind of error. Damaged stanzas are only a
        // warning, since the remaining records are still returned.
        QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::WARNING);
    }
}

void TestOpenRepo::largeIndexInFileOrder()
{
    // A large index is read in parts; records come back complete and in file order, as grep-dctrl reads them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Packages"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 30000; ++i) {
        // A stanza takes roughly 135 bytes, so 30000 of them make about 4 MB, enough to pass the
        // size check below. The numbers in name, version and description make a lost, doubled or
        // swapped stanza visible.
        file.write(QStringLiteral("Package: pkg%1\nVersion: 1.%2\nDepends: libc6 (>= 2.%3), p%4 | q%4\n"
                                  "Description: number %1\n more text %1\nFilename: pool/p%1.deb\n\n")
                       .arg(i)
                       .arg(i % 7)
                       .arg(i % 40)
                       .arg(i % 11)
                       .toUtf8());
    }
    file.close();
    QVERIFY(file.size() > 3 * 1024 * 1024); // read in several parts
    RepoShell shell;
    const QList<PackageInfoPtr> packages =
        shell.parsePackagesIndex(path, QStringLiteral("amd64"), QStringLiteral("main"));
    QStringList read;
    for (const PackageInfoPtr &p : packages) {
        read.append(p->name + QLatin1Char(' ') + p->version);
    }
    ProcessUtils grep;
    // An empty pattern selects every stanza, and -n leaves out the field names, so the output has
    // one line with the name and one with the version for each package.
    QVERIFY(grep.run(
        QStringLiteral("grep-dctrl"),
        {QStringLiteral("-n"), QStringLiteral("-s"), QStringLiteral("Package,Version"), QString(), path},
        QString()));
    QStringList expected;
    const QStringList lines = grep.standardOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Blank lines between stanzas were removed by the split, so the lines can be taken in pairs;
    // the condition also keeps a lone last line from being read past the end.
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        expected.append(lines.at(i) + QLatin1Char(' ') + lines.at(i + 1));
    }
    QCOMPARE(read.size(), 30000);
    QCOMPARE(read, expected);
    QCOMPARE(packages.at(29999)->description, QStringLiteral("number 29999\n more text 29999"));
    // A stanza from the middle of the file: 12345 % 11 is 3, hence "p3 | q3".
    QCOMPARE(packages.at(12345)->dependMap.keys(),
             QStringList({QStringLiteral("libc6"), QStringLiteral("p3 | q3")}));
}

// With skipEvery at n, the packages at indexes 0, n, 2n and so on are skipped, so 1 skips them
// all. A list shorter than the packages, here 1000 entries or none, says nothing about the rest,
// and those must be parsed.
void TestOpenRepo::dependsParsedLater_data()
{
    QTest::addColumn<int>("skipEvery"); // 0: none
    QTest::addColumn<int>("skipCount"); // entries of the skip list; -1: one per package
    QTest::newRow("none skipped") << 0 << -1;
    QTest::newRow("every third skipped") << 3 << -1;
    QTest::newRow("all skipped") << 1 << -1;
    QTest::newRow("skip list shorter than the packages") << 2 << 1000;
    QTest::newRow("no skip list") << 0 << 0;
}

void TestOpenRepo::dependsParsedLater()
{
    // The Depends values a read keeps as text give, parsed later, the trees an eager read builds, each on
    // its own package: damaged stanzas, packages without Depends and the parts of a large index shift
    // nothing.
    QFETCH(int, skipEvery);
    QFETCH(int, skipCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Packages"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 30000; ++i) {
        QString stanza = QStringLiteral("Package: pkg%1\nVersion: 1.%2\n").arg(i).arg(i % 7);
        // Every fifth package has no Depends field. It must still take up a place in the list of
        // kept texts, or each later text would land on the wrong package.
        if (i % 5 != 0) {
            // Holds the cases a later parse could treat differently: two limits on one name, an
            // ":any" suffix, a run of blanks, a trailing carriage return, and a letter that takes
            // two bytes in UTF-8, so that offsets in bytes and in characters differ.
            stanza += QStringLiteral("Depends: libc6 (>= 2.%1), libc6 (<< 3), p%2:any |  q%2 (= 1:%1), "
                                     "z\u00e4hler%3 \r\n")
                          .arg(i % 40)
                          .arg(i % 11)
                          .arg(i % 13);
        }
        stanza += QStringLiteral("Description: number %1\n").arg(i);
        // Every 997th stanza names no file: it is left out.
        if (i % 997 != 0) {
            stanza += QStringLiteral("Filename: pool/p%1.deb\n").arg(i);
        }
        file.write(stanza.toUtf8() + "\n");
    }
    file.close();
    QVERIFY(file.size() > 3 * 1024 * 1024); // read in several parts

    const QHash<QString, QString> signers;
    // The reference result: without the extra option, read() parses the dependencies at once and
    // returns no texts.
    const PackagesIndexReader::Result eager =
        PackagesIndexReader::read(path, dir.path(), QStringLiteral("amd64"), QStringLiteral("main"), signers);
    const PackagesIndexReader::Result kept =
        PackagesIndexReader::read(path, dir.path(), QStringLiteral("amd64"), QStringLiteral("main"), signers,
                                  PackagesIndexReader::KeepDependsText);
    QVERIFY(eager.depends.isEmpty());
    // The stanzas without a file are those at 0, 997 and so on up to 29910, which is 30 * 997: 31
    // in all.
    QCOMPARE(kept.packages.size(), 30000 - 31);
    QCOMPARE(kept.packages.size(), eager.packages.size());
    // The two lists run in parallel: the text at index i belongs to the package at index i.
    // parseDepends() relies on this, as does the comparison below.
    QCOMPARE(kept.depends.size(), kept.packages.size());
    QCOMPARE(kept.damaged, eager.damaged);
    for (const PackageInfoPtr &package : kept.packages) {
        QVERIFY(package->dependMap.isEmpty());
    }

    const int count = skipCount < 0 ? kept.packages.size() : skipCount;
    QVector<bool> skip(count, false);
    // The test for skipEvery > 0 comes first in the condition, so the remainder is not computed
    // with a divisor of zero.
    for (int i = 0; skipEvery > 0 && i < count; ++i) {
        skip[i] = i % skipEvery == 0;
    }
    // Fills the dependency maps of the packages already in the list, through the shared pointers;
    // nothing is returned, and the loop below reads the same records.
    PackagesIndexReader::parseDepends(kept.packages, kept.depends, skip);
    int parsed = 0;
    for (int i = 0; i < kept.packages.size(); ++i) {
        const PackageInfo &later = *kept.packages.at(i);
        const PackageInfo &now = *eager.packages.at(i);
        // Makes sure both lists are still in step before the maps are compared, so a shift is
        // reported as such.
        QCOMPARE(later.name, now.name);
        // The size is checked first because the skip list may be shorter than the packages. A
        // skipped package must keep an empty map.
        if (i < skip.size() && skip.at(i)) {
            QVERIFY2(later.dependMap.isEmpty(), qPrintable(later.name));
            continue;
        }
        QVERIFY2(later.dependMap == now.dependMap, qPrintable(later.name));
        parsed += later.dependMap.isEmpty() ? 0 : 1;
    }
    // Guards against a run in which both sides are equal only because every map is empty. That is
    // the expected outcome in just one row, where all packages are skipped.
    QVERIFY(parsed > 0 || skipEvery == 1);
    // One of them, in full: the blank run and ":any" go, the two constraints on libc6 are one entry.
    const PackageInfo &sample = *kept.packages.at(1);
    QCOMPARE(sample.name, QStringLiteral("pkg2")); // pkg0 names no file
    // value() gives false beyond the end of the list, so an empty skip list needs no special case.
    // Index 1 is marked only in the row that skips everything, and there is no tree to look at
    // then.
    if (skip.value(1)) {
        return;
    }
    QCOMPARE(sample.dependMap.keys(), QStringList({QStringLiteral("libc6"), QStringLiteral("p2 | q2"),
                                                   QString::fromUtf8("z\u00e4hler2")}));
    // For pkg2 the remainder 2 % 40 puts 2.2 in the lower limit. Both limits sit in one package
    // entry, joined by "&", instead of the second replacing the first.
    QCOMPARE(sample.dependMap.value(QStringLiteral("libc6")).packages.first().toString(),
             QStringLiteral("libc6 (>= 2.2 & << 3)"));
}

void TestOpenRepo::readPackageInfo()
{
    // The repository is opened first because the later checks depend on it: the signer comes from
    // its packages.conf, and the look-up by name searches its pool.
    RepoShell shell;
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    // By path.
    PackageInfoPtr byPath = shell.readPackageInfo(m_fooDeb, QString(), QString());
    QVERIFY(byPath->error.isEmpty());
    QCOMPARE(byPath->name, QStringLiteral("foo"));
    QCOMPARE(byPath->version, QStringLiteral("1.0"));
    QCOMPARE(byPath->architecture, QStringLiteral("amd64"));
    // The call passed no component, and the section "net" names none either, so main is used.
    QCOMPARE(byPath->component, QStringLiteral("main"));
    QCOMPARE(byPath->section, QStringLiteral("net"));
    QCOMPARE(byPath->description, QStringLiteral("foo short\n line one\n line two"));
    QCOMPARE(byPath->dependMap.size(), 2);
    // The file read lies outside the repository, and the record does not take over the path it was
    // read from.
    QVERIFY(byPath->filePath.isEmpty());
    QVERIFY(byPath->isSigned); // packages.conf names a signer for main/amd64/foo
    // By name, through reprepro's pool look-up, with the caller's component and architecture.
    PackageInfoPtr byName =
        shell.readPackageInfo(QStringLiteral("bar"), QStringLiteral("contrib"), QStringLiteral("i386"));
    QVERIFY2(byName->error.isEmpty(), qPrintable(byName->error));
    QCOMPARE(byName->name, QStringLiteral("bar"));
    // The package itself was built for "all"; the architecture asked for is reported instead, as
    // in the listing of the open repository.
    QCOMPARE(byName->architecture, QStringLiteral("i386"));
    QCOMPARE(byName->component, QStringLiteral("contrib"));
    // A name that is no package name never reaches reprepro's formula.
    PackageInfoPtr bad = shell.readPackageInfo(QStringLiteral("*"), QString(), QString());
    // Failure is told through the error text of a record that is still returned, not through a
    // null pointer; the name stays empty.
    QVERIFY(!bad->error.isEmpty());
    QVERIFY(bad->name.isEmpty());
}

void TestOpenRepo::readPackageInfoBadFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file named .deb") << "text";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("no section") << "nosection";
}

// Reads single files by path on an engine that has opened no repository. The first two kinds must
// give an error, while a package that merely lacks a section must be accepted.
void TestOpenRepo::readPackageInfoBadFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    RepoShell shell;
    QString path;
    if (kind == QLatin1String("text")) {
        path = dir.filePath(QStringLiteral("x.deb"));
        QVERIFY(DebBuilder::writeTextFile(path, QStringLiteral("hello\n")));
    } else {
        DebSpec spec;
        spec.name = QStringLiteral("plain");
        spec.version = QStringLiteral("3");
        path = DebBuilder::build(spec, dir.path());
        if (kind == QLatin1String("truncated")) {
            QFile file(path);
            // Cuts a valid package in half, so the file still begins like a real one and the
            // damage appears only further on, unlike the plain text file.
            QVERIFY(file.resize(file.size() / 2));
        }
    }
    const PackageInfoPtr info = shell.readPackageInfo(path, QString(), QString());
    if (kind == QLatin1String("nosection")) {
        QVERIFY(info->error.isEmpty());
        // Without a section the record gets main and misc, so later code finds both fields filled.
        QCOMPARE(info->component, QStringLiteral("main"));
        QCOMPARE(info->section, QStringLiteral("misc"));
    } else {
        QVERIFY(!info->error.isEmpty());
        // A record with an error must not carry a name as well, even if part of the file could be
        // read.
        QVERIFY(info->name.isEmpty());
    }
}

// Supplies a main() with a QCoreApplication, which is enough for the jobs and signals here and
// needs no display.
QTEST_GUILESS_MAIN(TestOpenRepo)
#include "tst_openrepo.moc"
