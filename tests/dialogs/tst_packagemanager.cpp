// The package-management layer: installed packages from dpkg's database, and synaptic for a missing one.
#include "platform/packagemanager.h"
#include "tests/dialogs/programstandins.h"
#include "tests/support/messageboxdriver.h"

#include <QtTest>

#include <unistd.h>

using NimbAdmin::PackageManager;

class TestPackageManager : public QObject
{
    Q_OBJECT
private slots:
    void machineDatabase_data();
    void machineDatabase();
    void exactNameAndStatus_data();
    void exactNameAndStatus();
    void synapticGetsTheSelection_data();
    void synapticGetsTheSelection();
    void withoutSynapticTheCommandIsShown();
    void invalidNameStartsNothing();
};

// Passed to each query with its %1 unfilled. The arguments recorded in exactNameAndStatus show
// that it does not reach dpkg-query.
const QString Pattern = QStringLiteral("ii\\s%1");

void TestPackageManager::machineDatabase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("runs");
    // The build needs these, so they are installed wherever the tests run.
    QTest::newRow("installed") << "dpkg" << true << true;
    QTest::newRow("gpg, with gpgconf and gpg-agent beside it") << "gpg" << true << true;
    // A match on the start of a name would wrongly report this one as installed.
    QTest::newRow("prefix of an installed name") << "reprep" << false << true;
    QTest::newRow("missing") << "nimb-no-such-package" << false << true;
    // From here on the names are refused before any process starts, so both columns are false.
    QTest::newRow("option") << "-x" << false << false;
    QTest::newRow("glob") << "gpg*" << false << false;
    QTest::newRow("listing pattern") << "ii gpg" << false << false;
    QTest::newRow("upper case") << "Dpkg" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("name and a line break") << "dpkg\n" << false << false;
}

void TestPackageManager::machineDatabase()
{
    QFETCH(QString, name);
    QFETCH(bool, installed);
    QFETCH(bool, runs);
    // The machine's dpkg-query, behind a wrapper that records that it ran.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    // The lookup has to come before the wrapper is added. Afterwards the same name could resolve
    // to the wrapper, which would then run itself without end.
    QVERIFY(!real.isEmpty());
    ProgramStandIns standIns;
    QVERIFY(standIns.add(QStringLiteral("dpkg-query"),
                         QStringLiteral("echo \"$*\" >> \"@DIR@/calls\"\nexec %1 \"$@\"\n").arg(real)));

    QCOMPARE(PackageManager::isPackageInstalled(name, Pattern), installed);
    // A refused name and a missing package both give false; only the file written by the wrapper
    // tells them apart.
    QCOMPARE(standIns.exists(QStringLiteral("calls")), runs);
}

void TestPackageManager::exactNameAndStatus_data()
{
    // Each entry is one output line, the name and the status separated by a tab, as the format
    // string checked below asks for.
    QTest::addColumn<QStringList>("database");
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed") << QStringList{QStringLiteral("gpg\tinstall ok installed")} << true;
    QTest::newRow("only a longer name")
        << QStringList{QStringLiteral("gpgconf\tinstall ok installed")} << false;
    // "deinstall ok" contains "install ok", so a plain substring search would take this package
    // for an installed one.
    QTest::newRow("removed, configuration kept")
        << QStringList{QStringLiteral("gpg\tdeinstall ok config-files")} << false;
    QTest::newRow("half installed") << QStringList{QStringLiteral("gpg\tinstall reinstreq half-installed")}
                                    << false;
    QTest::newRow("not installed") << QStringList{QStringLiteral("gpg\tunknown ok not-installed")} << false;
    // The first line for the name says no and the second says yes, so the answer must not be
    // settled by the first line.
    QTest::newRow("one architecture of two installed")
        << QStringList{QStringLiteral("gpg\tunknown ok not-installed"),
                       QStringLiteral("gpg\tinstall ok installed")}
        << true;
    QTest::newRow("unknown to dpkg") << QStringList() << false;
}

void TestPackageManager::exactNameAndStatus()
{
    QFETCH(QStringList, database);
    ProgramStandIns standIns;
    QVERIFY(standIns.addDpkgQuery(database));
    QTEST(PackageManager::isPackageInstalled(QStringLiteral("gpg"), Pattern), "installed");
    // The name reaches dpkg-query as one argument after the end of its options.
    QCOMPARE(standIns.read(QStringLiteral("dpkg-query.calls")),
             QStringLiteral("--show --showformat=${Package}\\t${Status}\\n -- gpg\n"));
}

void TestPackageManager::synapticGetsTheSelection_data()
{
    QTest::addColumn<bool>("nonInteractive");
    QTest::addColumn<int>("argumentCount");
    // Two arguments are the option and the path of the selections file; --non-interactive makes
    // the third.
    QTest::newRow("the user confirms in synaptic") << false << 2;
    QTest::newRow("non-interactive") << true << 3;
}

void TestPackageManager::synapticGetsTheSelection()
{
    QFETCH(bool, nonInteractive);
    QFETCH(int, argumentCount);
    ProgramStandIns standIns;
    QVERIFY(standIns.addSynaptic());
    MessageBoxDriver boxes;
    PackageManager::runSynapticWithPackageSelected(QStringLiteral("kgpg"), nonInteractive);
    // synaptic (as root) or synaptic-pkexec runs on its own; the call does not wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(standIns.exists(QStringLiteral("synaptic.args")), 10000);
    QCOMPARE(standIns.read(QStringLiteral("synaptic.selections")), QStringLiteral("kgpg\tinstall\n"));
    const QStringList arguments =
        standIns.read(QStringLiteral("synaptic.args")).trimmed().split(QLatin1Char(' '));
    QCOMPARE(arguments.size(), argumentCount);
    QCOMPARE(arguments.first(), QStringLiteral("--set-selections-file"));
    QCOMPARE(arguments.contains(QStringLiteral("--non-interactive")), nonInteractive);
    // synaptic outlives the call, so it must not share the standard input of the program that
    // started it.
    QCOMPARE(standIns.read(QStringLiteral("synaptic.stdin")), QStringLiteral("/dev/null\n"));
    QVERIFY(boxes.shown().isEmpty());
}

void TestPackageManager::withoutSynapticTheCommandIsShown()
{
    if (QFile::exists(QStringLiteral("/usr/sbin/synaptic"))) {
        QSKIP("synaptic is installed on this machine");
    }
    // A PATH without synaptic or synaptic-pkexec.
    ProgramStandIns standIns;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", standIns.path().toLocal8Bit());
    MessageBoxDriver boxes;
    PackageManager::runSynapticWithPackageSelected(QStringLiteral("vsftpd"), false);
    // Restored before the checks, because a failing QCOMPARE leaves the function at once.
    qputenv("PATH", path);
    QCOMPARE(boxes.shown().size(), 1);
    const ShownMessageBox box = boxes.shown().first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QVERIFY2(box.text.contains(QStringLiteral("\napt-get install vsftpd")), qPrintable(box.text));
}

void TestPackageManager::invalidNameStartsNothing()
{
    ProgramStandIns standIns;
    QVERIFY(standIns.addSynaptic());
    MessageBoxDriver boxes;
    // The three names would act as an option, as a second line in the selections file, and as a
    // name with a trailing line break.
    PackageManager::runSynapticWithPackageSelected(QStringLiteral("--non-interactive"), false);
    PackageManager::runSynapticWithPackageSelected(QStringLiteral("gpg install\nbash"), false);
    PackageManager::runSynapticWithPackageSelected(QStringLiteral("gpg\n"), false);
    // The launch is not waited for, so a wrongly started program needs some time to leave its file
    // before its absence means anything.
    QTest::qWait(300);
    QVERIFY(!standIns.exists(QStringLiteral("synaptic.args")));
    QVERIFY(boxes.shown().isEmpty());
}

QTEST_MAIN(TestPackageManager)
#include "tst_packagemanager.moc"
