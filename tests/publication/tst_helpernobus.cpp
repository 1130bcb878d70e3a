// The helper service client without any system bus: every call fails with the specified text and the
// "disconnected" detail, and nothing blocks.
#include "engine/reposhell.h"
#include "tests/publication/helperoperations.h"
#include "tests/publication/helperprocess.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QTemporaryDir>
#include <QtTest>

class TestHelperNoBus : public QObject
{
    Q_OBJECT
private slots:
    void everyCallFails_data();
    void everyCallFails();
    void installedHelperTakesNoPaths_data();
    void installedHelperTakesNoPaths();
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

void TestHelperNoBus::installedHelperTakesNoPaths_data()
{
    QTest::addColumn<QString>("option");
    for (const char *option :
         {"systemctl", "unit-dir", "unit-template", "vsftpd-config", "sources-list", "log-prefix"}) {
        QTest::newRow(option) << QString::fromLatin1(option);
    }
}

void TestHelperNoBus::installedHelperTakesNoPaths()
{
    // The installed helper runs as root: no caller may hand it a program to run or a file to write.
    QFETCH(QString, option);
    auto run = [](const QString &program, const QStringList &arguments, QString *output) {
        const ToolResult result =
            ToolRunner::run(program, arguments, QProcessEnvironment(), QString(), 20000);
        *output = result.output + result.errorOutput;
        return result.exitCode;
    };
    const QString installed = QStringLiteral(NIMB_INSTALLED_HELPER_BINARY);
    QString help;
    QCOMPARE(run(installed, {QStringLiteral("--help")}, &help), 0);
    QVERIFY2(help.contains(QStringLiteral("--idle-timeout")), qPrintable(help));
    QVERIFY2(!help.contains(QStringLiteral("--") + option), qPrintable(help));
    QString output;
    QVERIFY(run(installed, {QStringLiteral("--") + option, QStringLiteral("/bin/true")}, &output) != 0);
    QVERIFY2(output.contains(QStringLiteral("Unknown option '%1'").arg(option)), qPrintable(output));

    // The tests' own build has the options that point it at a private tree (all but the old log prefix).
    if (option != QLatin1String("log-prefix")) {
        QCOMPARE(run(HelperProcess::helperProgram(), {QStringLiteral("--help")}, &help), 0);
        QVERIFY2(help.contains(QStringLiteral("--") + option), qPrintable(help));
    }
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
