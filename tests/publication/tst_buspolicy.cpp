// The helper's installed D-Bus policy on a bus of its own that denies by default, as the system bus does:
// only root may own the helper's name, anyone may call its Manager interface, nothing else of it.
#include "engine/helperservice.h"
#include "tests/support/debbuilder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// Answers every call of the helper's interface with true.
class TrueObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves the answer to Qt, which sends the caller an error.
        if (message.interface() != QLatin1String(HelperInterfaceName)) {
            return false;
        }
        connection.send(message.createReply(QVariant::fromValue(true)));
        return true;
    }
};

// What one dbus-send run gave: `ok` stands for a normal exit with code 0, and `output` holds its
// standard output and error together, so a refusal by the bus can be read there.
struct SendResult
{
    bool ok = false;
    QString output;
};
} // namespace

// Starts one private bus daemon for the whole class and talks to it from two sides: dbus-send as
// an outside caller, and this process as the owner of the helper's name.
class TestBusPolicy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void ownerAndCallers();

private:
    // dbus-send as the user nobody (or as this user when not root); the event loop runs meanwhile so
    // that this process can answer.
    SendResult send(const QStringList &arguments);

    // Holds the daemon's configuration file.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    // Where the daemon listens, as it printed it; send() and the test's own connection both use
    // it.
    QString m_address;
};

void TestBusPolicy::initTestCase()
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    const QString policy = QStringLiteral(NIMB_SOURCE_DATA_DIR "/org.nimb.adminrepo.conf");
    QVERIFY(QFileInfo::exists(policy));
    // The default rules refuse to let anyone own a name or send a method call, apart from calls to
    // the bus itself. The installed policy is included after them, and in D-Bus a later matching
    // rule wins, so whatever is allowed beyond these defaults comes from the file under test. The
    // process id keeps the sockets of parallel runs apart: process 4321 listens on
    // "nimb-policy-test-4321".
    QVERIFY(DebBuilder::writeTextFile(
        config,
        QString::fromLatin1(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:abstract=nimb-policy-test-%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <deny own=\"*\"/>\n"
            "    <deny send_type=\"method_call\"/>\n"
            "    <allow send_type=\"signal\"/>\n"
            "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
            "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
            "    <allow receive_type=\"method_call\"/>\n"
            "    <allow receive_type=\"method_return\"/>\n"
            "    <allow receive_type=\"error\"/>\n"
            "    <allow receive_type=\"signal\"/>\n"
            "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
            "    <allow send_destination=\"org.freedesktop.DBus\" "
            "send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
            "  </policy>\n"
            "  <include>%2</include>\n"
            "</busconfig>\n")
            .arg(QCoreApplication::applicationPid())
            .arg(policy)));
    // Without a fork the daemon stays the direct child of m_daemon, so cleanupTestCase() can
    // terminate it. The address goes to standard output, where it is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                    QStringLiteral("--nofork")});
    QVERIFY(m_daemon.waitForStarted());
    // The daemon prints its address once it has read its configuration and is listening. A
    // configuration it rejects therefore fails here, with its error text as the message.
    QVERIFY2(m_daemon.waitForReadyRead(10000),
             qPrintable(QString::fromLocal8Bit(m_daemon.readAllStandardError())));
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    QVERIFY2(!m_address.isEmpty(), qPrintable(QString::fromLocal8Bit(m_daemon.readAllStandardError())));
}

void TestBusPolicy::cleanupTestCase()
{
    // Closes the test's own connection before its daemon goes away. When not root no such
    // connection was made, and the call does nothing.
    QDBusConnection::disconnectFromBus(QStringLiteral("policy-test"));
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

SendResult TestBusPolicy::send(const QStringList &arguments)
{
    QProcess process;
    QStringList command;
    // These words come first because setpriv is then the program started: it changes user and
    // group and runs dbus-send. Clearing the supplementary groups keeps a group of root's from
    // affecting which policy rules match.
    if (::geteuid() == 0) {
        command << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                << QStringLiteral("--clear-groups") << QStringLiteral("dbus-send");
    }
    command << QStringLiteral("--bus=") + m_address << QStringLiteral("--print-reply") << arguments;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(::geteuid() == 0 ? QStringLiteral("setpriv") : QStringLiteral("dbus-send"), command);
    process.waitForStarted();
    // The called object lives in this thread, so waiting for dbus-send in one block would leave
    // its call unanswered. The loop handles events, then waits at most 20 ms for the process to
    // end, and repeats.
    while (process.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents();
        process.waitForFinished(20);
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromLocal8Bit(process.readAll())};
}

void TestBusPolicy::ownerAndCallers()
{
    const QString name = QString::fromLatin1(HelperServiceName);
    const QStringList requestName{QStringLiteral("--dest=org.freedesktop.DBus"),
                                  QStringLiteral("/org/freedesktop/DBus"),
                                  QStringLiteral("org.freedesktop.DBus.RequestName"),
                                  QStringLiteral("string:") + name, QStringLiteral("uint32:4")};
    // A user other than root may not own the name.
    const SendResult own = send(requestName);
    // The daemon's own wording is required, so a failure for some other reason does not pass as a
    // refusal.
    QVERIFY2(!own.ok && own.output.contains(QStringLiteral("is not allowed to own the service")),
             qPrintable(own.output));
    // The rest needs this process to own the name, which the policy grants only to root. For other
    // users the test ends here, with the refusal checked.
    if (::geteuid() != 0) {
        return;
    }

    // Root may, and then anyone may call the Manager interface...
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("policy-test"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    TrueObject object;
    // The object is registered before the name is taken, so a caller that can reach the name also
    // finds the object.
    QVERIFY(bus.registerVirtualObject(QString::fromLatin1(HelperObjectPath), &object));
    QVERIFY2(bus.registerService(name), qPrintable(bus.lastError().message()));
    const SendResult call =
        send({QStringLiteral("--dest=") + name, QString::fromLatin1(HelperObjectPath),
              QString::fromLatin1(HelperInterfaceName) + QStringLiteral(".AddLocalSource"),
              QStringLiteral("string:deb http://h:8000/ c main")});
    // dbus-send prints the reply as "boolean true", which shows that the policy let both the call
    // and its answer through.
    QVERIFY2(call.ok && call.output.contains(QStringLiteral("boolean true")), qPrintable(call.output));

    // ...but nothing else of the helper's.
    const SendResult other = send({QStringLiteral("--dest=") + name, QString::fromLatin1(HelperObjectPath),
                                   QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                                   QStringLiteral("string:") + QString::fromLatin1(HelperInterfaceName)});
    // "Rejected send message" is the daemon's text. An error sent by TrueObject's side would mean
    // that the call had passed the policy, and it would fail this check.
    QVERIFY2(!other.ok && other.output.contains(QStringLiteral("Rejected send message")),
             qPrintable(other.output));
    bus.unregisterService(name);
}

QTEST_GUILESS_MAIN(TestBusPolicy)
#include "tst_buspolicy.moc"
