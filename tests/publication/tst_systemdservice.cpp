// NimbAdmin::SystemdService against the systemd stand-in: the systemctl argument lists, the reload before
// start, restart and enable, the states read back, and names that must never reach systemctl.
#include "platform/systemdservice.h"
#include "tests/support/debbuilder.h"
#include "tests/support/fakesystemd.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using NimbAdmin::SystemdService;

class TestSystemdService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lifecycle();
    void reloadBeforeStartRestartEnable_data();
    void reloadBeforeStartRestartEnable();
    void unknownUnit();
    void invalidNames_data();
    void invalidNames();
    void missingProgram();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so it is also destroyed before it, the same order that cleanup()
    // keeps.
    std::unique_ptr<FakeSystemd> m_systemd;
    void addSleepUnit(const QString &name);
};

void TestSystemdService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function, so no test runs without its directory.
    QVERIFY(m_dir->isValid());
    m_systemd = std::make_unique<FakeSystemd>(m_dir->path());
}

void TestSystemdService::cleanup()
{
    m_systemd.reset();
    m_dir.reset();
}

// A failed QVERIFY returns only from this helper. The calling test is marked as failed but goes
// on.
void TestSystemdService::addSleepUnit(const QString &name)
{
    QVERIFY(DebBuilder::writeTextFile(m_systemd->unitDirectory() + QLatin1Char('/') + name +
                                          QStringLiteral(".service"),
                                      QStringLiteral("[Service]\nExecStart=/usr/bin/sleep infinity\n")));
}

// Walks one unit through start, enable, restart, stop and disable, reading the state back after
// the steps. Active and enabled are separate states, and neither may change the other.
void TestSystemdService::lifecycle()
{
    addSleepUnit(QStringLiteral("public-repo-8000"));
    const SystemdService service(QStringLiteral("public-repo-8000"), FakeSystemd::program());
    QVERIFY(service.isValid());
    QCOMPARE(service.unitFileName(), QStringLiteral("public-repo-8000.service"));
    QVERIFY(!service.isActive());
    QVERIFY(!service.isEnabled());

    QVERIFY2(service.start(), qPrintable(service.errorString()));
    QVERIFY(service.isActive());
    QVERIFY(m_systemd->isActive(QStringLiteral("public-repo-8000")));
    QVERIFY(service.enable());
    QVERIFY(service.isEnabled());

    QVERIFY(service.restart());
    QVERIFY(service.isActive());

    QVERIFY(service.stop());
    QVERIFY(!service.isActive());
    // Stopping must leave the unit enabled. Only disable() ends that.
    QVERIFY(service.isEnabled());
    QVERIFY(service.disable());
    QVERIFY(!service.isEnabled());

    // Another unit's state is its own.
    addSleepUnit(QStringLiteral("public-repo-8001"));
    QVERIFY(SystemdService(QStringLiteral("public-repo-8001"), FakeSystemd::program()).start());
    // The first unit was stopped above, so starting the second one must not make it look active.
    QVERIFY(!service.isActive());
}

// The verb chooses the method to call and is also the first word of the expected systemctl line.
void TestSystemdService::reloadBeforeStartRestartEnable_data()
{
    QTest::addColumn<QString>("verb");
    QTest::newRow("start") << "start";
    QTest::newRow("restart") << "restart";
    QTest::newRow("enable") << "enable";
}

void TestSystemdService::reloadBeforeStartRestartEnable()
{
    QFETCH(QString, verb);
    addSleepUnit(QStringLiteral("vsftpd"));
    const SystemdService service(QStringLiteral("vsftpd"), FakeSystemd::program());
    // Forgets earlier calls, so the comparison below sees only those of the method under test.
    m_systemd->clearCalls();
    bool ok = false;
    if (verb == QLatin1String("start")) {
        ok = service.start();
    } else if (verb == QLatin1String("restart")) {
        ok = service.restart();
    } else {
        ok = service.enable();
    }
    QVERIFY2(ok, qPrintable(service.errorString()));
    // Exactly two calls in this order, for example "daemon-reload" and then "start
    // vsftpd.service". systemd needs the reload to take note of a unit file written or changed
    // since it last read them.
    QCOMPARE(m_systemd->calls(),
             QStringList({QStringLiteral("daemon-reload"), verb + QStringLiteral(" vsftpd.service")}));

    // Queries and stop/disable do not reload.
    m_systemd->clearCalls();
    // The results do not matter here. The four calls are made only for the argument lists they
    // leave behind.
    service.isActive();
    service.isEnabled();
    service.stop();
    service.disable();
    QCOMPARE(
        m_systemd->calls(),
        QStringList({QStringLiteral("is-active vsftpd.service"), QStringLiteral("is-enabled vsftpd.service"),
                     QStringLiteral("stop vsftpd.service"), QStringLiteral("disable vsftpd.service")}));
}

// The name is well formed but no unit file is written for it, so the failure has to come from
// systemctl, and its "not found" text must reach errorString().
void TestSystemdService::unknownUnit()
{
    const SystemdService service(QStringLiteral("public-repo-9"), FakeSystemd::program());
    QVERIFY(!service.start());
    QVERIFY2(service.errorString().contains(QStringLiteral("not found")), qPrintable(service.errorString()));
    QVERIFY(!service.isActive());
    QVERIFY(!service.isEnabled());
    QVERIFY(!service.enable());
}

void TestSystemdService::invalidNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    // systemctl would read a name with a leading dash as an option and not as a unit.
    QTest::newRow("option") << "--now";
    QTest::newRow("dash") << "-x";
    QTest::newRow("blank") << "public repo";
    QTest::newRow("slash") << "../etc/passwd";
    QTest::newRow("newline") << "vsftpd\nstart";
    QTest::newRow("final newline") << "vsftpd\n";
    // systemctl expands such patterns itself, so one name could act on several units.
    QTest::newRow("glob") << "public-repo-*";
}

void TestSystemdService::invalidNames()
{
    QFETCH(QString, name);
    const SystemdService service(name, FakeSystemd::program());
    QVERIFY(!service.isValid());
    m_systemd->clearCalls();
    QVERIFY(!service.start());
    QVERIFY(!service.stop());
    QVERIFY(!service.restart());
    QVERIFY(!service.enable());
    QVERIFY(!service.disable());
    QVERIFY(!service.isActive());
    QVERIFY(!service.isEnabled());
    QVERIFY(!service.daemonReload());
    // No call at all may be recorded, not even from the two queries or from daemonReload(), which
    // passes no unit name.
    QCOMPARE(m_systemd->calls(), QStringList());
}

// The name is valid, so the failure comes from a program that cannot be started. It has to end in
// an error text and a plain "not active".
void TestSystemdService::missingProgram()
{
    const SystemdService service(QStringLiteral("vsftpd"),
                                 m_dir->filePath(QStringLiteral("no-such-systemctl")));
    QVERIFY(!service.start());
    QVERIFY(!service.errorString().isEmpty());
    QVERIFY(!service.isActive());
}

QTEST_GUILESS_MAIN(TestSystemdService)
#include "tst_systemdservice.moc"
