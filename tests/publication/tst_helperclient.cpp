// The engine's calls of the helper service against a scripted stand-in on the private system bus: the
// arguments that arrive, every kind of reply and the message each one gives, and the relay of the
// helper's Error signal by the one engine whose call it answers.
#include "engine/helperservice.h"
#include "engine/nimbadminrepointerface.h"
#include "engine/reposhell.h"
#include "tests/publication/helperoperations.h"
#include "tests/publication/helperprocess.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// A line with a host, which the engine accepts and sends. The expected log text is built from the
// same constant, so the comparison shows that it arrives unchanged.
const char Line[] = "deb [trusted=yes] http://127.0.0.1:8000/ bookworm main";

// Gives an empty string when the file cannot be opened, so a missing log fails the comparison with
// the expected text.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}
} // namespace

// The slots share one engine with an open repository, and each test that needs a helper starts its
// own. That helper is a local variable, so it is stopped and its bus name is free again when the
// slot returns, even after a failed check.
class TestHelperClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void replies_data();
    void replies();
    void invalidLineIsNotSent_data();
    void invalidLineIsNotSent();
    void oneMessageWithTwoEngines();
    void waitKeepsTheThreadServing_data();
    void waitKeepsTheThreadServing();
    void errorMessageTable();

private:
    // Makes the engine call named `operation` with fixed arguments; a name that is none of the
    // first three means unpublish. Publish and unpublish use different ports and protocols, so the
    // log shows whether each one's own values arrive.
    bool call(RepoShell &shell, const QString &operation);

    QTemporaryDir m_dir;
    std::unique_ptr<TempRepo> m_repo;
    std::unique_ptr<RepoShell> m_shell;
};

void TestHelperClient::initTestCase()
{
    // The tests take over the helper's name, so they insist on a bus address set for them instead
    // of falling back to the machine's system bus.
    QVERIFY(!qgetenv("DBUS_SYSTEM_BUS_ADDRESS").isEmpty());
    // The name must be free: HelperProcess::start() would take another owner for its own helper,
    // and the rows without a service would get an answer.
    QVERIFY(!HelperProcess::isServiceRegistered());
    m_repo = std::make_unique<TempRepo>(m_dir.filePath(QStringLiteral("repo")));
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    m_shell = std::make_unique<RepoShell>();
    m_shell->openRepo(m_repo->path());
    // Opening runs as jobs, and the path compared below is the one that publishRepo() later sends.
    QVERIFY(waitForJobs(*m_shell));
    QCOMPARE(m_shell->repoPath(), m_repo->path());
}

void TestHelperClient::cleanupTestCase()
{
    m_shell.reset();
}

bool TestHelperClient::call(RepoShell &shell, const QString &operation)
{
    if (operation == QLatin1String("add")) {
        return shell.addLocalSource(QString::fromLatin1(Line));
    }
    if (operation == QLatin1String("remove")) {
        return shell.removeLocalSource(QString::fromLatin1(Line));
    }
    if (operation == QLatin1String("publish")) {
        return shell.publishRepo(8000, HTTP);
    }
    return shell.unpublishRepo(8001, FTP);
}

// Seven replies for each of the four operations make 28 rows. An empty `criticalText` or `relayed`
// means that the signal must not come at all; a filled one means exactly once.
void TestHelperClient::replies_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("criticalText");
    QTest::addColumn<QString>("criticalDetail");
    QTest::addColumn<QString>("relayed");

    for (const QString &op : helperOperations()) {
        const QString text = helperFailureText(op);
        const bool sourceCall = op == QLatin1String("add") || op == QLatin1String("remove");
        QTest::newRow(qPrintable(op + QLatin1String(" true")))
            << "true" << op << true << QString() << QString() << QString();
        // A false reply: the source calls say so with an empty detail, publish and unpublish leave it to
        // the caller.
        QTest::newRow(qPrintable(op + QLatin1String(" false")))
            << "false" << op << false << (sourceCall ? text : QString()) << QString() << QString();
        QTest::newRow(qPrintable(op + QLatin1String(" false with Error")))
            << "false-with-error" << op << false << (sourceCall ? text : QString()) << QString()
            << QLatin1String("Stand-in failure of ") + helperMethod(op) +
                   QLatin1String("|the stand-in was told to fail");
        // From here on the call itself fails instead of returning false, so publish and unpublish
        // report it too, with the D-Bus error's text as the detail.
        QTest::newRow(qPrintable(op + QLatin1String(" access denied")))
            << "access-denied" << op << false << text << "Authorization error." << QString();
        QTest::newRow(qPrintable(op + QLatin1String(" no reply")))
            << "no-reply" << op << false << text << "Timeout reply." << QString();
        QTest::newRow(qPrintable(op + QLatin1String(" wrong reply type")))
            << "wrong-type" << op << false << text << "The type signature is not valid or compatible."
            << QString();
        QTest::newRow(qPrintable(op + QLatin1String(" service absent")))
            << "absent" << op << false << text << "The called service is not known." << QString();
    }
}

void TestHelperClient::replies()
{
    QFETCH(QString, mode);
    QFETCH(QString, operation);
    QFETCH(bool, result);
    QFETCH(QString, criticalText);
    QFETCH(QString, criticalDetail);
    QFETCH(QString, relayed);

    const QString log = m_dir.filePath(QStringLiteral("calls-%1-%2.log").arg(mode, operation));
    HelperProcess helper;
    if (mode != QLatin1String("absent")) {
        QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {mode, log}), qPrintable(helper.error()));
    }
    // The engine is shared by all rows; new spies count only what this row's call emits.
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    QSignalSpy criticalNimb(m_shell.get(), &RepoShell::criticalNimb);

    QCOMPARE(call(*m_shell, operation), result);
    // Delivers signals that are still queued, so the counts below also notice a message that comes
    // late or twice.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    if (criticalText.isEmpty()) {
        QCOMPARE(critical.count(), 0);
    } else {
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.at(0).at(0).toString(), criticalText);
        QCOMPARE(critical.at(0).at(1).toString(), criticalDetail);
        QCOMPARE(critical.at(0).at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    }
    if (relayed.isEmpty()) {
        QCOMPARE(criticalNimb.count(), 0);
    } else {
        QCOMPARE(criticalNimb.count(), 1);
        // Title and detail are joined with "|" to match the single `relayed` column.
        QCOMPARE(criticalNimb.at(0).at(0).toString() + QLatin1Char('|') + criticalNimb.at(0).at(1).toString(),
                 relayed);
    }

    if (mode != QLatin1String("absent")) {
        // What reached the helper: the method, its D-Bus signature and the arguments in order.
        const QMap<QString, QString> expected{
            {QStringLiteral("add"), QStringLiteral("AddLocalSource s %1\n").arg(QLatin1String(Line))},
            {QStringLiteral("remove"), QStringLiteral("RemoveLocalSource s %1\n").arg(QLatin1String(Line))},
            {QStringLiteral("publish"), QStringLiteral("PublishRepo sii %1 8000 0\n").arg(m_repo->path())},
            {QStringLiteral("unpublish"), QStringLiteral("UnpublishRepo ii 8001 1\n")},
        };
        // The whole file is compared, so a repeated call would fail as a second line. For publish
        // the line is "PublishRepo sii", the repository path, port 8000 and 0 for HTTP; unpublish
        // ends in 8001 and 1 for FTP.
        QCOMPARE(readFile(log), expected.value(operation));
    }
}

// Lines the engine must refuse by itself: two without a host, and one whose line break would turn
// a single entry into two.
void TestHelperClient::invalidLineIsNotSent_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty (no host)") << "";
    QTest::newRow("empty host") << "deb http://:8000/ bookworm main";
    QTest::newRow("two lines") << QString::fromLatin1(Line) + QLatin1String("\n") + QString::fromLatin1(Line);
}

void TestHelperClient::invalidLineIsNotSent()
{
    QFETCH(QString, line);
    const QString log = m_dir.filePath(QStringLiteral("calls-invalid.log"));
    // The rows share this name, and the test ends by checking that the file does not exist.
    QFile::remove(log);
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {QStringLiteral("true"), log}),
             qPrintable(helper.error()));
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    QVERIFY(!m_shell->addLocalSource(line));
    QVERIFY(!m_shell->removeLocalSource(line));
    // One message for each refused call, in the order of the calls.
    QCOMPARE(critical.count(), 2);
    QCOMPARE(critical.at(0).at(0).toString(),
             QStringLiteral("Failed to add repository to local sources list!"));
    QCOMPARE(critical.at(1).at(0).toString(),
             QStringLiteral("Failed to remove repository from local sources list!"));
    QVERIFY(!QFileInfo::exists(log));
}

void TestHelperClient::oneMessageWithTwoEngines()
{
    const QString log = m_dir.filePath(QStringLiteral("calls-two.log"));
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {QStringLiteral("false-with-error"), log}),
             qPrintable(helper.error()));
    // No repository is opened in this engine; it only calls unpublishRepo(), whose arguments are a
    // port and a protocol.
    RepoShell other;
    // A plain proxy shows that the signal reaches this process at all.
    NimbAdminRepoInterface listener;
    QSignalSpy heard(&listener, &NimbAdminRepoInterface::Error);
    QSignalSpy first(m_shell.get(), &RepoShell::criticalNimb);
    QSignalSpy second(&other, &RepoShell::criticalNimb);

    QVERIFY(!m_shell->publishRepo(8000, HTTP));
    // The signal reaches every listener on the bus, so waiting for the plain proxy proves that it
    // came. Only then does a count of 0 for the other engine mean that it was ignored and not
    // merely late.
    QTRY_COMPARE(heard.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(first.count(), 1);
    QCOMPARE(second.count(), 0);

    // The same with the roles swapped: the second engine now relays the signal, and the first
    // one's count stays at 1.
    QVERIFY(!other.unpublishRepo(8000, HTTP));
    QTRY_COMPARE(heard.count(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(first.count(), 1);
    QCOMPARE(second.count(), 1);
    QCOMPARE(second.at(0).at(0).toString(), QStringLiteral("Stand-in failure of UnpublishRepo"));
}

void TestHelperClient::waitKeepsTheThreadServing_data()
{
    addHelperOperationRows();
}

void TestHelperClient::waitKeepsTheThreadServing()
{
    // The helper answers after 2 s. The call still returns its result to its caller, but the calling
    // thread serves its timers meanwhile (a window repaints rather than freezing).
    QFETCH(QString, operation);
    const QString log = m_dir.filePath(QStringLiteral("calls-slow-%1.log").arg(operation));
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {QStringLiteral("slow-true"), log}),
             qPrintable(helper.error()));
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, [&ticks]() { ++ticks; });
    timer.start();
    QElapsedTimer elapsed;
    elapsed.start();

    QVERIFY(call(*m_shell, operation));
    QVERIFY2(elapsed.elapsed() >= 1900, qPrintable(QString::number(elapsed.elapsed())));
    // A 100 ms timer could fire about 20 times in 2 s. Five are enough to show that events were
    // handled during the wait, with room for a slow machine.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(critical.count(), 0);
    // One line in the log means one call: the engine did not send it again while waiting.
    QCOMPARE(readFile(log).count(QLatin1Char('\n')), 1);
}

void TestHelperClient::errorMessageTable()
{
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::NoError), QStringLiteral("Unknown error."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::Other), QStringLiteral("Unknown error."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::Failed), QStringLiteral("The call failed."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::Timeout), QStringLiteral("Timeout reply."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::TimedOut), QStringLiteral("Timeout reply."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::InvalidArgs),
             QStringLiteral("The arguments passed to this call/operation are not valid."));
    QCOMPARE(NimbAdminRepoInterface::errorMessage(QDBusError::InvalidMember),
             QStringLiteral("The member is invalid."));
    // A number that is no known error type must fall back to the general text.
    QCOMPARE(NimbAdminRepoInterface::errorMessage(static_cast<QDBusError::ErrorType>(99)),
             QStringLiteral("Unknown error."));

    // The proxy's names are the helper's.
    NimbAdminRepoInterface proxy;
    QCOMPARE(proxy.service(), QString::fromLatin1(HelperServiceName));
    // Written out instead of taken from HelperObjectPath, so a change of the path shows up here.
    QCOMPARE(proxy.path(), QStringLiteral("/"));
    QCOMPARE(proxy.interface(), QString::fromLatin1(HelperServiceName) + QStringLiteral(".Manager"));
}

QTEST_GUILESS_MAIN(TestHelperClient)
#include "tst_helperclient.moc"
