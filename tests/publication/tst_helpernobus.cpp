// The helper service client without any system bus: every call fails with the specified text and the
// "disconnected" detail, and nothing blocks.
#include "engine/reposhell.h"
#include "tests/publication/helperoperations.h"
#include "tests/support/temprepo.h"

#include <QTemporaryDir>
#include <QtTest>

class TestHelperNoBus : public QObject
{
    Q_OBJECT
private slots:
    void everyCallFails_data();
    void everyCallFails();
};

void TestHelperNoBus::everyCallFails_data()
{
    addHelperOperationRows();
}

void TestHelperNoBus::everyCallFails()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy criticalNimb(&shell, &RepoShell::criticalNimb);
    const QString line = QStringLiteral("deb http://127.0.0.1:8000/ kavren main");
    bool result = true;
    if (operation == QLatin1String("add")) {
        result = shell.addLocalSource(line);
    } else if (operation == QLatin1String("remove")) {
        result = shell.removeLocalSource(line);
    } else if (operation == QLatin1String("publish")) {
        result = shell.publishRepo(8000, HTTP);
    } else {
        result = shell.unpublishRepo(8000, HTTP);
    }
    QVERIFY(!result);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.at(0).at(0).toString(), text);
    QCOMPARE(critical.at(0).at(1).toString(),
             QStringLiteral("The call/process/message was sent after QDBusConnection disconnected."));
    QCOMPARE(critical.at(0).at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    QCOMPARE(criticalNimb.count(), 0);
}

int main(int argc, char *argv[])
{
    // A bus address where nothing listens, set before anything in the process talks to a bus.
    QTemporaryDir nowhere;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            (QLatin1String("unix:path=") + nowhere.filePath(QStringLiteral("no-bus"))).toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestHelperNoBus test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_helpernobus.moc"
