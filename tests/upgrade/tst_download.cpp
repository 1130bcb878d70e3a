// The download job: packages found in the apt sources are downloaded into the engine's private directory and
// added through the add job, and its end message says what was added.
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "tests/upgrade/aptworld.h"

#include <QtTest>

// The tests share one World, whose sources they only download from. Each test makes its own local
// repository and RepoShell, so what one adds is not seen by the next.
class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void download_data();
    void download();
    void stopDuringAdd();
    void refusedFile();

private:
    std::unique_ptr<World> m_world;
};

// Fills just the three fields by which these tests ask for a package. The defaults fit what
// initTestCase() offers under most names.
static PackageInfo record(const QString &name, const QString &version = QStringLiteral("1.0"),
                          const QString &architecture = QStringLiteral("amd64"))
{
    PackageInfo info;
    info.name = name;
    info.version = version;
    info.architecture = architecture;
    return info;
}

void TestDownload::initTestCase()
{
    m_world = std::make_unique<World>();
    QVERIFY(m_world->isValid());
    // No source offers "bb": the row with the failing second record depends on that. "noarch"
    // brings an epoch and architecture all into the same source.
    QVERIFY2(m_world->addSource({{QStringLiteral("aa"), QStringLiteral("1.0")},
                                 {QStringLiteral("cc"), QStringLiteral("1.0")},
                                 {QStringLiteral("foo"), QStringLiteral("1.0")},
                                 {QStringLiteral("libfoo"), QStringLiteral("1.0")},
                                 {QStringLiteral("noarch"), QStringLiteral("1:2.0"), QStringLiteral("all")}}),
             qPrintable(m_world->error()));
    QVERIFY2(m_world->update(), qPrintable(m_world->error()));
}

void TestDownload::download_data()
{
    // The column "messages" is the full sequence of end messages, with that of the nested add job
    // before that of the download job. "packages" must be in sorted order, since download() sorts
    // what it compares with it.
    QTest::addColumn<QList<PackageInfo>>("records");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("packages");

    // "aa", fetched before the failure, is still added. "cc" comes after it and is left out,
    // although the source offers it.
    QTest::newRow("a failing second record")
        << QList<PackageInfo>{record(QStringLiteral("aa")), record(QStringLiteral("bb")),
                              record(QStringLiteral("cc"))}
        << false << int(RepoShell::ERROR)
        << QStringList{QStringLiteral("1 package(s) added: aa_1.0_amd64.deb"),
                       QStringLiteral("An error occured while downloading package(s)")}
        << QStringList{QStringLiteral("bookworm|main|amd64: aa 1.0")};
    // Both records lead to one file, so the messages count 1 package, not 2, and name it once.
    QTest::newRow("the same file for two records")
        << QList<PackageInfo>{record(QStringLiteral("aa")), record(QStringLiteral("aa"))} << false
        << int(RepoShell::SUCCESS)
        << QStringList{QStringLiteral("1 package(s) added: aa_1.0_amd64.deb"),
                       QStringLiteral("Added 1 package(s) to local repo: aa_1.0_amd64.deb")}
        << QStringList{QStringLiteral("bookworm|main|amd64: aa 1.0")};
    // "foo_1.0_amd64.deb" is also the tail of "libfoo_1.0_amd64.deb", so a search for the name
    // inside the list of files already taken would wrongly drop foo. The messages keep the order
    // of the request, the package list is sorted.
    QTest::newRow("foo beside libfoo")
        << QList<PackageInfo>{record(QStringLiteral("libfoo")), record(QStringLiteral("foo"))} << false
        << int(RepoShell::SUCCESS)
        << QStringList{QStringLiteral("2 package(s) added: libfoo_1.0_amd64.deb, foo_1.0_amd64.deb"),
                       QStringLiteral(
                           "Added 2 package(s) to local repo: libfoo_1.0_amd64.deb, foo_1.0_amd64.deb")}
        << QStringList{QStringLiteral("bookworm|main|amd64: foo 1.0"),
                       QStringLiteral("bookworm|main|amd64: libfoo 1.0")};
    // The colon of the epoch appears as %3a in the file name but as a colon in the repository's
    // list. The record asks for amd64 and gets the file of architecture all.
    QTest::newRow("epoch, architecture all")
        << QList<PackageInfo>{record(QStringLiteral("noarch"), QStringLiteral("1:2.0"))} << false
        << int(RepoShell::SUCCESS)
        << QStringList{QStringLiteral("1 package(s) added: noarch_1%3a2.0_all.deb"),
                       QStringLiteral("Added 1 package(s) to local repo: noarch_1%3a2.0_all.deb")}
        << QStringList{QStringLiteral("bookworm|main|amd64: noarch 1:2.0")};
    // The add job never ends here, so there is a single message, and nothing follows its colon.
    QTest::newRow("stopped before the first")
        << QList<PackageInfo>{record(QStringLiteral("aa")), record(QStringLiteral("cc"))} << true
        << int(RepoShell::CANCEL)
        << QStringList{QStringLiteral("Operation stopped. 0 of 2 package(s) added to local repo: ")}
        << QStringList();
    // A record without a version cannot be downloaded; no add message precedes the error.
    QTest::newRow("incomplete record")
        << QList<PackageInfo>{record(QStringLiteral("aa"), QString())} << false << int(RepoShell::ERROR)
        << QStringList{QStringLiteral("An error occured while downloading package(s)")} << QStringList();
}

void TestDownload::download()
{
    QFETCH(QList<PackageInfo>, records);
    QFETCH(bool, stop);
    QFETCH(int, result);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, packages);

    TempRepo local;
    QVERIFY2(local.create(), qPrintable(local.lastError()));
    RepoShell shell;
    shell.openRepo(local.path());
    QVERIFY(waitForJobs(shell));

    // Made after the repository has been opened, so the spies hold the signals of the download
    // alone, and first() and last() below refer to it.
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    if (stop) {
        // Has to be armed before the job is started.
        stopAtStart(shell);
    }
    shell.downloadPackages(records);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), result);
    QCOMPARE(finishMessages(finished), messages);
    // The nested add job ends first, so the last signal must carry the id of the download job.
    QCOMPARE(finished.last().first().value<JobId>(), JOB_DOWNLOAD_PACKAGES);
    // The wording follows the number of records, not of files: the row with "aa" twice still says
    // "packages".
    QCOMPARE(started.first().first().toString(), records.size() == 1
                                                     ? QStringLiteral("Downloading package")
                                                     : QStringLiteral("Downloading packages"));
    QStringList listed = local.list();
    listed.sort();
    QCOMPARE(listed, packages);
    // The files stay in the engine's private directory, nowhere else.
    if (!packages.isEmpty()) {
        // Asked only where a row expects packages, since the other rows need not leave a file
        // there.
        QVERIFY(!QDir(shell.tempDir()).entryList({QStringLiteral("*.deb")}, QDir::Files).isEmpty());
    }
}

void TestDownload::stopDuringAdd()
{
    // A stop while the nested add job runs: the job reports the stop, never "Added ... to local repo".
    TempRepo local;
    QVERIFY2(local.create(), qPrintable(local.lastError()));
    RepoShell shell;
    shell.openRepo(local.path());
    QVERIFY(waitForJobs(shell));
    // Waits for the nested job instead of stopping at the first one. One add job takes the
    // downloaded files together, so a stop at its start leaves 0 of 2 added.
    stopWhenStarted(shell, QStringLiteral("Adding"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.downloadPackages({record(QStringLiteral("aa")), record(QStringLiteral("cc"))});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    // Only the last message is compared, because the nested job may report its own end before it.
    QCOMPARE(finishMessages(finished).last(),
             QStringLiteral("Operation stopped. 0 of 2 package(s) added to local repo: "));
    QCOMPARE(local.list(), QStringList());
}

void TestDownload::refusedFile()
{
    // The pool already knows another file named aa_1.0_amd64.deb: reprepro refuses the downloaded one, and
    // the job says so.
    TempRepo local;
    QVERIFY2(local.create(), qPrintable(local.lastError()));
    // The description is part of the package's content, so this file has the same name as the one
    // in the source but another checksum.
    Offer otherBuild{QStringLiteral("aa"), QStringLiteral("1.0")};
    otherBuild.description = QStringLiteral("another build");
    QVERIFY2(m_world->fill(local, {otherBuild}), qPrintable(m_world->error()));
    // Takes "aa" out of the distribution but leaves its file in the pool, so the repository lists
    // nothing while the file name is still taken.
    QVERIFY2(local.reprepro({QStringLiteral("--keepunreferencedfiles"), QStringLiteral("remove"),
                             QStringLiteral("bookworm"), QStringLiteral("aa")}),
             qPrintable(local.lastError()));
    RepoShell shell;
    shell.openRepo(local.path());
    QVERIFY(waitForJobs(shell));
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.downloadPackages({record(QStringLiteral("aa")), record(QStringLiteral("cc"))});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    // One refused file does not end the adding: "cc" still gets in, and the message counts and
    // names just that one.
    QCOMPARE(
        finishMessages(finished).last(),
        QStringLiteral("An error occured while adding package(s). 1 of 2 package(s) added to local repo: "
                       "cc_1.0_amd64.deb"));
    QCOMPARE(local.list(), QStringList{QStringLiteral("bookworm|main|amd64: cc 1.0")});
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
