/*
 * Runs a small probe program as a child process and judges the preloaded network guard by how that
 * child ends. Each data row names a call and an address; probe() starts the child and condenses
 * its end into a Run, which the test functions check. Refused addresses are tried without and with
 * the guard inside an empty network namespace, loopback ones with the guard against a socket the
 * test itself holds open.
 */
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace {

struct Run
{
    // True for a death by signal, or for exit code 134, which is 128 + 6 (SIGABRT) as passed on by
    // unshare.
    bool crashed = false;
    // Stays -1 when the child did not start or did not end in time.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs the probe, with the guard preloaded or not; in a network namespace of its own when asked, where
// nothing can leave the machine even without the guard.
Run probe(const QStringList &arguments, bool guarded, bool isolated)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (guarded) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NIMB_NETWORK_GUARD_PRELOAD));
    } else {
        // The child would otherwise inherit a preload set for the test itself, and the unguarded
        // run would prove nothing.
        environment.remove(QStringLiteral("LD_PRELOAD"));
    }
    process.setProcessEnvironment(environment);
    QStringList command{QStringLiteral(NIMB_NETPROBE)};
    command += arguments;
    if (isolated) {
        // Mapping to root creates a user namespace too, which lets an ordinary user create the
        // network namespace where the system allows it.
        command = QStringList{QStringLiteral("unshare"), QStringLiteral("--net"),
                              QStringLiteral("--map-root-user")} +
                  command;
    }
    // start() takes the list by reference, so it sees it without the program name, whichever
    // argument is evaluated first.
    process.start(command.takeFirst(), command);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to be gone before process is destroyed.
        process.waitForFinished();
        run.errors = "did not end";
        return run;
    }
    run.output = process.readAllStandardOutput().trimmed();
    run.errors = process.readAllStandardError();
    // unshare hands on the probe's end; a signal shows as 128 + its number.
    run.crashed = process.exitStatus() == QProcess::CrashExit || process.exitCode() == 128 + 6;
    run.exitCode = process.exitCode();
    return run;
}

} // namespace

class TestNetworkGuardPreload : public QObject
{
    Q_OBJECT
private slots:
    void outsideLoopbackFails_data();
    void outsideLoopbackFails();
    void loopbackPasses_data();
    void loopbackPasses();
};

void TestNetworkGuardPreload::outsideLoopbackFails_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("address");
    QTest::newRow("connect IPv4") << "connect"
                                  << "192.0.2.1";
    QTest::newRow("connect private IPv4") << "connect"
                                          << "10.1.2.3";
    QTest::newRow("connect IPv6") << "connect"
                                  << "2001:db8::1";
    // Carries an IPv4 address in an IPv6 socket address, so a check of the family alone would not
    // recognise it.
    QTest::newRow("connect v4-mapped") << "connect"
                                       << "::ffff:192.0.2.1";
    QTest::newRow("sendto IPv4") << "sendto"
                                 << "192.0.2.1";
    QTest::newRow("sendto IPv6") << "sendto"
                                 << "2001:db8::1";
    QTest::newRow("sendmsg IPv4") << "sendmsg"
                                  << "192.0.2.1";
}

void TestNetworkGuardPreload::outsideLoopbackFails()
{
    QFETCH(QString, call);
    QFETCH(QString, address);
    const QStringList arguments{call, address, QStringLiteral("80")};

    // Without the guard the probe runs to its end (the empty namespace has no route: the call fails).
    const Run bare = probe(arguments, false, true);
    QVERIFY2(!bare.crashed, bare.errors.constData());
    QVERIFY2(bare.output.startsWith("failed") || bare.output == "done", bare.output.constData());

    // With it, the process is stopped at the call and says why.
    const Run guarded = probe(arguments, true, true);
    QVERIFY2(guarded.crashed, guarded.output.constData());
    QVERIFY2(guarded.errors.contains("network guard: " + call.toLatin1() + " to " + address.toLatin1() +
                                     " refused"),
             guarded.errors.constData());
    // The probe prints only after its call has returned, so empty output means it never got that
    // far.
    QVERIFY(guarded.output.isEmpty());
}

void TestNetworkGuardPreload::loopbackPasses_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("address");
    QTest::newRow("connect 127.0.0.1") << "connect"
                                       << "127.0.0.1";
    QTest::newRow("connect ::1") << "connect"
                                 << "::1";
    QTest::newRow("sendto 127.0.0.1") << "sendto"
                                      << "127.0.0.1";
    QTest::newRow("sendmsg ::1") << "sendmsg"
                                 << "::1";
}

void TestNetworkGuardPreload::loopbackPasses()
{
    QFETCH(QString, call);
    QFETCH(QString, address);
    const QHostAddress host(address);
    quint16 port = 0;
    QTcpServer server;
    QUdpSocket udp;
    if (call == QLatin1String("connect")) {
        // Without a port given, the system picks a free one. The kernel completes the connection
        // from the listen queue, so nothing has to accept it while probe() blocks.
        QVERIFY(server.listen(host));
        port = server.serverPort();
    } else {
        QVERIFY(udp.bind(host));
        port = udp.localPort();
    }
    // Not isolated: a new namespace has a loopback of its own, where this test's sockets cannot be
    // reached.
    const Run run = probe({call, address, QString::number(port)}, true, false);
    QVERIFY2(!run.crashed, run.errors.constData());
    QCOMPARE(run.output, QByteArray("done"));
    QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestNetworkGuardPreload)
#include "tst_networkguardpreload.moc"
