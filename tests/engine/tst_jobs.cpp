// The job frame: one job per engine, queued starts, stop, results, private working directories.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QtTest>

#include <atomic>

class TestJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resultWithoutJob();
    void startersWithEmptyArguments();
    void queuedJobsRunInOrder();
    void stopDropsQueuedJobs();
    void stopReachesOnlyExistingJobs();
    void busyUntilTheLastQueuedJobEnds();
    void resultAndIdleSignals();
    void destroyDuringReplacementQuestion();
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

namespace {

// Holds the engine's next job at its start until released, so that a test acts while it surely runs.
class StartGate
{
public:
    explicit StartGate(RepoShell &shell)
    {
        QObject::connect(
            &shell, &RepoShell::started, &shell,
            [this](const QString &) {
                if (!m_held.exchange(true)) {
                    m_release.acquire();
                }
            },
            Qt::DirectConnection);
    }
    bool waitUntilHeld()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_held.load() && timer.elapsed() < 60000) {
            QThread::msleep(1);
        }
        return m_held.load();
    }
    void release() { m_release.release(); }

private:
    std::atomic<bool> m_held{false};
    QSemaphore m_release;
};

// Every signal of the job frame, in the order the job thread sent them.
class FrameEvents : public QObject
{
public:
    explicit FrameEvents(RepoShell &shell)
    {
        connect(
            &shell, &RepoShell::started, this,
            [this](const QString &m) { add(QStringLiteral("start ") + m); }, Qt::DirectConnection);
        connect(
            &shell, &RepoShell::finished, this,
            [this](JobId id, const QString &m) { add(QStringLiteral("end %1 %2").arg(int(id)).arg(m)); },
            Qt::DirectConnection);
        connect(
            &shell, &RepoShell::jobResult, this,
            [this](int job, int result) { add(QStringLiteral("result %1 %2").arg(job).arg(result)); },
            Qt::DirectConnection);
        connect(
            &shell, &RepoShell::idle, this, [this] { add(QStringLiteral("idle")); }, Qt::DirectConnection);
    }
    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    QStringList withPrefix(const QString &prefix) const
    {
        return events().filter(QRegularExpression(QLatin1Char('^') + prefix));
    }

private:
    void add(const QString &event)
    {
        QMutexLocker locker(&m_mutex);
        m_events.append(event);
    }
    mutable QMutex m_mutex;
    QStringList m_events;
};

} // namespace

void TestJobs::stopDropsQueuedJobs()
{
    // Every job the GUI started ends with exactly one finished: the running one as it ends, the dropped ones
    // with a start and "Operation stopped.".
    RepoShell shell;
    StartGate gate(shell);
    FrameEvents events(shell);
    shell.openRepo(m_repo->path());
    QVERIFY(gate.waitUntilHeld());
    shell.openRepo(m_repo->path());
    shell.addPackages({m_work.filePath(QStringLiteral("none.deb"))}, QString(), false, QString());
    shell.stop();
    gate.release();
    QVERIFY(waitForJobs(shell));
    const QStringList expected = {QStringLiteral("start Opening repository"),
                                  QStringLiteral("result 0 1"),
                                  QStringLiteral("end 0 Repositry is not opened"),
                                  QStringLiteral("start "),
                                  QStringLiteral("result 0 1"),
                                  QStringLiteral("end 0 Operation stopped."),
                                  QStringLiteral("start "),
                                  QStringLiteral("result 0 1"),
                                  QStringLiteral("end 0 Operation stopped."),
                                  QStringLiteral("idle")};
    QCOMPARE(events.events(), expected);
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QVERIFY(shell.repoPath().isEmpty());
}

void TestJobs::stopReachesOnlyExistingJobs()
{
    // A stop applies to the jobs that exist when it is asked: whether the first open had ended or not, the
    // open started after the stop runs (it used to end as stopped).
    for (int attempt = 0; attempt < 20; ++attempt) {
        RepoShell shell;
        QSignalSpy finished(&shell, &RepoShell::finished);
        shell.openRepo(m_repo->path());
        shell.stop();
        shell.openRepo(m_repo->path());
        QVERIFY(waitForJobs(shell));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("Repositry is opened"));
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
        QCOMPARE(shell.packagesCount(), 1);
    }
    // With no job at all a stop reaches nothing.
    RepoShell shell;
    shell.stop();
    shell.openRepo(m_repo->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestJobs::busyUntilTheLastQueuedJobEnds()
{
    RepoShell shell;
    StartGate gate(shell);
    shell.openRepo(m_repo->path());
    QVERIFY(gate.waitUntilHeld());
    shell.openRepo(m_repo->path());
    shell.stop();
    // The running body has not returned and the dropped one has not ended: the engine is busy, and the start
    // text of the running job stays until it has ended.
    QVERIFY(shell.isRunning());
    QCOMPARE(shell.startMessage(), QStringLiteral("Opening repository"));
    gate.release();
    QVERIFY(waitForJobs(shell));
    QVERIFY(!shell.isRunning());
    QCOMPARE(shell.startMessage(), QString());
}

void TestJobs::resultAndIdleSignals()
{
    // The change job runs the open job nested: one jobResult per outermost job, just before its finished;
    // idle only when nothing runs or waits, never between the nested body and its outer job. result() in a
    // handler of a job's finished gives that job's result, not one of the job queued behind it (and never
    // waits for it).
    TempRepo repo(m_work.filePath(QStringLiteral("changed")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    RepoShell shell;
    QVERIFY(waitForJobs(shell));
    FrameEvents events(shell);
    QMap<QString, int> resultsAtEnd;
    connect(
        &shell, &RepoShell::finished, &shell,
        [&](JobId, const QString &message) { resultsAtEnd.insert(message, shell.result()); },
        Qt::DirectConnection);
    shell.openRepo(m_work.filePath(QStringLiteral("no-such-repository")));
    shell.openRepo(repo.path());
    QVERIFY(waitForJobs(shell));
    RepoInfo info = shell.repoInfo();
    info.version = QStringLiteral("13");
    shell.changeRepo(repo.path(), info);
    shell.openRepo(repo.path());
    QVERIFY(waitForJobs(shell));

    const QStringList all = events.events();
    QCOMPARE(events.withPrefix(QStringLiteral("idle")).size(), 2);
    QCOMPARE(all.last(), QStringLiteral("idle"));
    QCOMPARE(all.at(all.indexOf(QStringLiteral("idle")) - 1), QStringLiteral("end 0 Repositry is opened"));
    QStringList results = events.withPrefix(QStringLiteral("result "));
    QCOMPARE(results, QStringList({QStringLiteral("result 0 -1"), QStringLiteral("result 0 0"),
                                   QStringLiteral("result 4 0"), QStringLiteral("result 0 0")}));
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).startsWith(QStringLiteral("result "))) {
            QVERIFY2(all.value(i + 1).startsWith(QStringLiteral("end ")),
                     qPrintable(all.join(QLatin1Char('|'))));
        }
    }
    // The nested open's end comes before the change job's result; nothing idles in between.
    const int changeResult = all.indexOf(QStringLiteral("result 4 0"));
    QVERIFY(all.mid(0, changeResult).lastIndexOf(QStringLiteral("end 0 Repositry is opened")) >
            all.indexOf(QStringLiteral("start Changing repository")));
    const int firstIdle = all.indexOf(QStringLiteral("idle"));
    QVERIFY(!all.mid(firstIdle + 1, changeResult - firstIdle - 1).contains(QStringLiteral("idle")));
    QCOMPARE(resultsAtEnd.value(QStringLiteral("Repositry is not opened")), int(RepoShell::ERROR));
    QCOMPARE(resultsAtEnd.value(QStringLiteral("Repositry is opened")), int(RepoShell::SUCCESS));
}

void TestJobs::destroyDuringReplacementQuestion()
{
    // An engine destroyed while its add job waits on the replacement question: the stop releases the job with
    // the answer that keeps the package, so the destructor never waits for this (GUI) thread to answer.
    TempRepo repo(m_work.filePath(QStringLiteral("asked")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    DebSpec spec;
    spec.name = QStringLiteral("one");
    spec.version = QStringLiteral("1");
    spec.section = QStringLiteral("misc");
    spec.priority = QStringLiteral("optional");
    QVERIFY(repo.include(DebBuilder::build(spec, m_work.path())));
    spec.version = QStringLiteral("2");
    const QString newer = DebBuilder::build(spec, m_work.filePath(QStringLiteral("newer")));
    QVERIFY(!newer.isEmpty());
    const QStringList before = repo.list();

    auto shell = std::make_unique<RepoShell>();
    shell->openRepo(repo.path());
    QVERIFY(waitForJobs(*shell));
    QObject window;
    std::atomic<bool> asked{false};
    int answered = 0;
    connect(
        shell.get(), &RepoShell::requestForReplacementHandlingByUser, &window,
        [&](RepoShell::ErrorCode, PackageReplacementRules *, PackageInfoPtr, bool) { asked.store(true); },
        Qt::DirectConnection);
    // The window, connected as the main window connects.
    connect(
        shell.get(), &RepoShell::requestForReplacementHandlingByUser, &window,
        [&](RepoShell::ErrorCode, PackageReplacementRules *rule, PackageInfoPtr, bool) {
            ++answered;
            *rule = RULE_REPLACE;
        },
        Qt::BlockingQueuedConnection);
    shell->addPackages({newer}, QString(), false, QString());
    QElapsedTimer wait;
    wait.start();
    while (!asked.load() && wait.elapsed() < 60000) {
        QThread::msleep(1);
    }
    QVERIFY(asked.load());
    QElapsedTimer timer;
    timer.start();
    shell.reset();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    // The question still waiting was delivered to its receiver; its late answer changed nothing.
    QCOMPARE(answered, 1);
    QCOMPARE(repo.list(), before);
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
