// The job frame: one job per engine, queued starts, stop, results, private working directories.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QtTest>

class TestJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resultWithoutJob();
    void startersWithEmptyArguments();
    void queuedJobsRunInOrder();
    void stopDropsQueuedJobs();
    void privateDirectories();
    void singleArchitecture_data();
    void singleArchitecture();

private:
    QTemporaryDir m_work;
    std::unique_ptr<TempRepo> m_repo;
};

void TestJobs::initTestCase()
{
    m_repo = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("repo")));
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    DebSpec spec;
    spec.name = QStringLiteral("one");
    spec.version = QStringLiteral("1");
    spec.section = QStringLiteral("misc");
    spec.priority = QStringLiteral("optional");
    QVERIFY(m_repo->include(DebBuilder::build(spec, m_work.path())));
}

void TestJobs::resultWithoutJob()
{
    RepoShell shell;
    QVERIFY(!shell.isRunning());
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    shell.waitForFinished();
}

void TestJobs::startersWithEmptyArguments()
{
    RepoShell shell;
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.openRepo(QString());
    shell.addPackages({}, QString(), false, QString());
    shell.checkDepends({});
    shell.removePackages({});
    shell.signPackages({}, QStringLiteral("ABCD"));
    shell.exportPackages(QStringLiteral("/x.tgz"), {}, false);
    shell.exportRepo(QString(), false, false);
    shell.importRepo(QString(), false);
    shell.downloadPackages({});
    shell.changeRepo(QString(), RepoInfo());
    QVERIFY(!shell.isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
}

void TestJobs::queuedJobsRunInOrder()
{
    // A job started while another runs waits and starts when the first has ended; the frame asserts in debug
    // builds that two bodies never overlap.
    RepoShell shell;
    QStringList events;
    connect(
        &shell, &RepoShell::started, &shell,
        [&](const QString &m) { events << QStringLiteral("start ") + m; }, Qt::DirectConnection);
    connect(
        &shell, &RepoShell::finished, &shell,
        [&](JobId, const QString &m) { events << QStringLiteral("end ") + m; }, Qt::DirectConnection);
    shell.openRepo(m_repo->path());
    shell.openRepo(m_repo->path());
    shell.addPackages({m_work.filePath(QStringLiteral("none.deb"))}, QString(), false, QString());
    QVERIFY(shell.isRunning());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(events.size(), 6);
    for (int i = 0; i < events.size(); i += 2) {
        QVERIFY2(events.at(i).startsWith(QStringLiteral("start ")),
                 qPrintable(events.join(QLatin1Char(','))));
        QVERIFY2(events.at(i + 1).startsWith(QStringLiteral("end ")),
                 qPrintable(events.join(QLatin1Char(','))));
    }
    QCOMPARE(events.at(1), QStringLiteral("end Repositry is opened"));
    QCOMPARE(events.at(3), QStringLiteral("end Repositry is opened"));
    QCOMPARE(shell.packagesCount(), 1);
}

void TestJobs::stopDropsQueuedJobs()
{
    RepoShell shell;
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.openRepo(m_repo->path());
    shell.openRepo(m_repo->path());
    shell.openRepo(m_repo->path());
    shell.stop();
    QVERIFY(waitForJobs(shell));
    // The running job ends (stopped or done); the queued ones never start.
    QVERIFY(finished.count() <= 1);
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    // Whether the first job ended before or after the stop, a fresh open works once the flag is clear.
    shell.resetStop();
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestJobs::privateDirectories()
{
    // Symbolic links planted where fixed names used to be are never followed.
    QTemporaryDir victim;
    QVERIFY(DebBuilder::writeTextFile(victim.filePath(QStringLiteral("precious")), QStringLiteral("x")));
    const QString planted = QDir::tempPath() + QStringLiteral("/nimb-admin-repo");
    QVERIFY(QFile::link(victim.path(), planted));
    {
        RepoShell planting;
        QVERIFY(!planting.tempDir().startsWith(planted + QLatin1Char('/')));
    }
    QVERIFY(QFileInfo(planted).isSymLink());
    QCOMPARE(QDir(victim.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("precious")});
    QFile::remove(planted);

    auto first = std::make_unique<RepoShell>();
    RepoShell second;
    const QString firstDir = first->tempDir();
    QVERIFY(firstDir != second.tempDir());
    QVERIFY(QFileInfo(firstDir).isDir());
    QCOMPARE(QFileInfo(firstDir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    QVERIFY(DebBuilder::writeTextFile(second.tempDir() + QStringLiteral("keep"), QStringLiteral("x")));
    QVERIFY(first->tempCopyPath(QStringLiteral("/somewhere/pkg.deb")).startsWith(firstDir));
    QVERIFY(!first->tempCopyPath(QStringLiteral("/tmp/pkg.deb")).startsWith(QStringLiteral("/tmp/pkg")));
    first.reset();
    QVERIFY(!QFileInfo::exists(firstDir));
    QVERIFY(QFileInfo::exists(second.tempDir() + QStringLiteral("keep")));
    QVERIFY(QFileInfo(second.tempDir() + QStringLiteral("importTempDir")).isDir());
}

void TestJobs::singleArchitecture_data()
{
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<bool>("single");
    QTest::newRow("one") << "amd64" << true;
    QTest::newRow("one with blanks") << "  amd64 " << true;
    QTest::newRow("two") << "amd64 i386" << false;
    QTest::newRow("none") << "" << false;
}

void TestJobs::singleArchitecture()
{
    QFETCH(QString, architectures);
    QTemporaryDir dir;
    RepoInfo info;
    info.codename = QStringLiteral("kavren");
    info.suite = QStringLiteral("stable");
    info.architectures = architectures;
    info.components = QStringLiteral("main");
    RepoShell shell;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("conf")));
    QVERIFY(DebBuilder::writeTextFile(RepoShell::distributionsPath(dir.path()),
                                      RepoShell::distributionsText(info)));
    QCOMPARE(shell.readRepoInfo(dir.path()), 0);
    QTEST(shell.isSingleArchitecture(), "single");
}

QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
