// The publication panel of the repository tab: the port, server type, trusted flag, architectures and
// address it loads from the settings and from what the machine publishes, the apt source line it builds,
// the publish buttons for each publication state, the copy button, the forwarders to the helper service
// (a scripted stand-in) and a publication from end to end through the real helper, the polkit and systemd
// stand-ins and apt.
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "tests/publication/fakepolkitauthority.h"
#include "tests/publication/helperoperations.h"
#include "tests/publication/helperprocess.h"
#include "tests/publication/privatepaths.h"
#include "tests/publication/publictree.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/fakesystemd.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "view/checkcombobox.h"
#include "view/repowidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Listening on port 0 lets the system pick an unused port. The server closes when it goes out of
// scope, so the port can be bound again by the caller. Returns 0 when listening fails, which
// endToEnd checks for.
int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

// A file that cannot be opened gives a null string, so in forwarders a missing log shows up as a
// difference from the expected call.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// Lets a table row write a list as L({"8000", "8001"}) instead of wrapping each text in a QString.
QStringList L(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts) {
        list.append(QString::fromUtf8(text));
    }
    return list;
}

// The addresses the tests put in front of the machine's own: the machine may have no IPv4 address besides
// the loopback one.
const QStringList TestAddresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};

// What a cell of the button matrix shows: visible and enabled of Publish, of Unpublish, and whether the
// parameters are enabled.
struct PanelState
{
    // The order of the fields matters: the table rows and panelState fill the struct by position,
    // so {true, true, false, false, true} reads as Publish shown and enabled, Unpublish hidden and
    // disabled, parameters open.
    bool publishVisible;
    bool publishEnabled;
    bool unpublishVisible;
    bool unpublishEnabled;
    bool paramsEnabled;
};

} // namespace

// Needed for PanelState to be a column of test data. The macro specialises a Qt template and so
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(PanelState)

class TestPublicationPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void portTable_data();
    void portTable();
    void loadBlocksTheTabsSignals();
    void architectureItems();
    void publishState_data();
    void publishState();
    void sourceLine_data();
    void sourceLine();
    void portStepRebuildsLineFirst();
    void lineInLocalSources_data();
    void lineInLocalSources();
    void copy();
    void forwarders_data();
    void forwarders();
    void buttonsCallNoHelper();
    void endToEnd();

private:
    // A tab with the test's addresses, the private publication paths and the repository open.
    std::unique_ptr<RepoWidget> openTab(const QString &path);
    template <class T>
    static T *child(QWidget *tab, const char *name)
    {
        return tab->findChild<T *>(QLatin1String(name));
    }
    // "@this" and "@other" stand for this repository's path and another one.
    QString expand(QString text) const;
    // A publication record as the machine would list it: "HTTP <port> <path>" writes a unit file (not
    // started), "FTP <port> <path>" a vsftpd configuration with vsftpd running.
    void addRecord(const QString &spec);
    void storeSettings(const QStringList &busy, const QStringList &values);
    static PanelState panelState(RepoWidget *tab);

    // Holds the repositories, the built package and the publication paths. Declared first, so it
    // is destroyed after the members that work inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<FakeSystemd> m_systemd;
    FakePolkitAuthority m_polkit;
    // Filled once in initTestCase and then given both to the tabs and to the real helper, so that
    // the two look at the same files.
    PublicationPaths m_paths;
    // Has two architectures, amd64 and i386, while m_single has only amd64; architectureItems
    // depends on the difference.
    std::unique_ptr<TempRepo> m_repo;
    std::unique_ptr<TempRepo> m_single;
    // Only a name for "another repository" in settings and records. No repository is created
    // there.
    QString m_otherPath;
};

void TestPublicationPanel::initTestCase()
{
    // Stops the run before anything is started: without the variable D-Bus clients fall back to
    // the machine's own system bus.
    QVERIFY(!qgetenv("DBUS_SYSTEM_BUS_ADDRESS").isEmpty());
    // The organization and application names decide which file a plain QSettings opens, so the
    // clear() in init() empties the settings of this test and not those of the program.
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-test"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_publicationpanel"));
    // The HTTP server of a real publication serves the repository to others: the tree is readable by
    // everyone (below /tmp when the build tree is not).
    m_dir = PublicTree::make(QStringLiteral("nimb-panel-test"));
    QVERIFY(m_dir);
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    QVERIFY2(m_polkit.start(), qPrintable(m_polkit.error()));
    m_systemd = std::make_unique<FakeSystemd>(m_dir->path());
    QVERIFY(m_systemd->addVsftpdUnit());

    QVERIFY(setPrivatePublicationPaths(&m_paths, m_dir->path(), *m_systemd));

    // The package gives apt something to find: endToEnd expects hello-nimb with exactly this
    // version, 1.0-1, as the candidate.
    DebSpec hello;
    hello.name = QStringLiteral("hello-nimb");
    hello.version = QStringLiteral("1.0-1");
    hello.section = QStringLiteral("utils");
    hello.priority = QStringLiteral("optional");
    QString error;
    const QString deb = DebBuilder::build(hello, m_dir->filePath(QStringLiteral("debs")), &error);
    QVERIFY2(!deb.isEmpty(), qPrintable(error));

    m_repo = std::make_unique<TempRepo>(m_dir->filePath(QStringLiteral("published")));
    m_repo->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    QVERIFY2(m_repo->include(deb, QStringLiteral("main")), qPrintable(m_repo->lastError()));
    m_single = std::make_unique<TempRepo>(m_dir->filePath(QStringLiteral("single")));
    m_single->setArchitectures({QStringLiteral("amd64")});
    QVERIFY2(m_single->create(), qPrintable(m_single->lastError()));
    m_otherPath = m_dir->filePath(QStringLiteral("other"));
}

void TestPublicationPanel::cleanupTestCase()
{
    m_systemd.reset();
}

// Runs before each data row as well as each test, so a row starts without busy ports and without
// groups. The probe address has to be set after the clear, which would remove it.
void TestPublicationPanel::init()
{
    QSettings settings;
    settings.clear();
    // Every tab probes the loopback address: nothing may leave this machine.
    settings.setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
}

void TestPublicationPanel::cleanup()
{
    // No publication of one test reaches the next.
    m_systemd->stopAll();
    QDir units(m_paths.unitDirectory);
    // The units are stopped above while their files are still there; only then are the files
    // removed. The records of addRecord and the units of a real publication share this name
    // pattern.
    for (const QString &name : units.entryList({QStringLiteral("public-repo*.service")}, QDir::Files)) {
        units.remove(name);
    }
    // The configuration comes from addRecord, the sources list from lineInLocalSources or the real
    // helper. Where a test wrote neither, remove just returns false.
    QFile::remove(m_paths.vsftpdConfig);
    QFile::remove(m_paths.sourcesList);
    m_polkit.setAllowed(true);
}

// A failed open only prints a warning and the tab is still returned, because QVERIFY returns
// without a value and cannot be used here. The caller's comparisons then fail.
std::unique_ptr<RepoWidget> TestPublicationPanel::openTab(const QString &path)
{
    auto tab = std::make_unique<RepoWidget>();
    auto *addresses = child<QComboBox>(tab.get(), "m_ipAddrComboBox");
    addresses->insertItems(0, TestAddresses);
    addresses->setCurrentIndex(0);
    // Has to come before openRepo, since the load looks up in these paths what the machine
    // publishes.
    tab->repoShell()->setPublicationPaths(m_paths);
    tab->openRepo(path);
    if (!waitForJobs(*tab->repoShell()) || tab->repoShell()->result() != RepoShell::SUCCESS) {
        qWarning("the open of %s failed", qPrintable(path));
    }
    // Delivers events still queued after the jobs, so that the test looks at a panel that has
    // settled.
    QCoreApplication::processEvents();
    return tab;
}

// Works on its own copy of the text: "HTTP 8007 @this" becomes "HTTP 8007 " and the path of
// m_repo. A text without a marker comes back unchanged.
QString TestPublicationPanel::expand(QString text) const
{
    text.replace(QLatin1String("@this"), m_repo->path());
    text.replace(QLatin1String("@other"), m_otherPath);
    return text;
}

void TestPublicationPanel::addRecord(const QString &spec)
{
    // The expanded text must split into exactly three words, so the paths may not contain a blank.
    // A failed check here leaves only this function; the test is marked as failed but its caller
    // goes on.
    const QStringList words = expand(spec).split(QLatin1Char(' '));
    QCOMPARE(words.size(), 3);
    const int port = words.at(1).toInt();
    if (words.at(0) == QLatin1String("HTTP")) {
        // The port appears both in the name of the unit and as the last word of ExecStart. The
        // sleep command is never run, because the unit is only written.
        QVERIFY(DebBuilder::writeTextFile(
            QStringLiteral("%1/%2").arg(m_paths.unitDirectory, HttpServer::unitFileName(port)),
            QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/sleep %2\n")
                .arg(words.at(2))
                .arg(port)));
        return;
    }
    // There is one vsftpd configuration with one port and one root, so a test can have a single
    // FTP record at a time. The file is written before the service is started.
    QVERIFY(DebBuilder::writeTextFile(
        m_paths.vsftpdConfig,
        QStringLiteral("listen=yes\nlisten_port=%1\nanon_root=%2\n").arg(port).arg(words.at(2))));
    QVERIFY(m_systemd->run({QStringLiteral("start"), QStringLiteral("vsftpd.service")}));
}

// Each value has the form "key=value" and is cut at the first equals sign:
// "Published8001/repoPath=@this" is stored under "Published8001/repoPath" with the path of m_repo.
// Numbers and flags are stored as text, as in "1" and "false".
void TestPublicationPanel::storeSettings(const QStringList &busy, const QStringList &values)
{
    QSettings settings;
    // An empty list leaves the key out altogether, which is the case of a machine where nothing
    // was ever stored.
    if (!busy.isEmpty()) {
        settings.setValue(QStringLiteral("busyHttpPorts"), busy);
    }
    for (const QString &value : values) {
        const int equals = value.indexOf(QLatin1Char('='));
        settings.setValue(value.left(equals), expand(value.mid(equals + 1)));
    }
}

// Asks isHidden() and not isVisible(): the tests never show the tab, and a child of a window that
// is not shown is never visible, whatever the panel decided.
PanelState TestPublicationPanel::panelState(RepoWidget *tab)
{
    auto *publish = child<QPushButton>(tab, "m_publishPushButton");
    auto *unpublish = child<QPushButton>(tab, "m_unpublishPushButton");
    auto *params = child<QWidget>(tab, "m_publicParamsWidget");
    return {!publish->isHidden(), publish->isEnabled(), !unpublish->isHidden(), unpublish->isEnabled(),
            params->isEnabled()};
}

// ---------------------------------------------------------------------------------------------------------

void TestPublicationPanel::portTable_data()
{
    // The first three columns are stored or written before the tab is opened: the busy ports, the
    // settings of the groups as "key=value" and the publication records for addRecord.
    QTest::addColumn<QStringList>("busy");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("records");
    // How often the load is repeated after the open. If busyBeforeReload is not empty, it replaces
    // the stored busy ports before the first repetition.
    QTest::addColumn<int>("reloads");
    QTest::addColumn<QStringList>("busyBeforeReload");
    // The spin box and port() are separate expectations: the first shows the port of a publication
    // that was found, the second is the port the tab chose for itself.
    QTest::addColumn<int>("spinBox");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("ip");
    // What the tab reports as busy: the valid stored ports plus the one it chose. The stored list
    // itself must stay as it was.
    QTest::addColumn<QStringList>("busyAfter");

    const QString first = TestAddresses.first();
    const QStringList none;
    // The search for a port begins at 8000, and the port found is counted as busy at once.
    QTest::newRow("nothing stored") << none << none << none << 0 << QStringList() << 8000 << 8000 << true
                                    << "HTTP"
                                    << "" << first << L({"8000"});
    QTest::newRow("8000 and 8001 busy, no group")
        << L({"8000", "8001"}) << none << none << 0 << QStringList() << 8002 << 8002 << true << "HTTP"
        << "" << first << L({"8000", "8001", "8002"});
    // The group on 8000 belongs to the other repository and is passed over; the one on 8001
    // matches. Its type 1 is FTP, and no port is added because 8001 is already in the list.
    QTest::newRow("this repository's group on 8001")
        << L({"8000", "8001"})
        << L({"Published8000/repoPath=@other", "Published8001/repoPath=@this",
              "Published8001/trustedRepo=false", "Published8001/type=1", "Published8001/arch=i386",
              "Published8001/ip=127.0.0.2"})
        << none << 0 << QStringList() << 8001 << 8001 << false << "FTP"
        << "i386"
        << "127.0.0.2" << L({"8000", "8001"});
    // With a matching group but no stored architectures, both are checked, giving "amd64 i386".
    // Without a matching group none is, as the rows above with an empty text show.
    QTest::newRow("group with only its path takes the defaults")
        << L({"8001"}) << L({"Published8001/repoPath=@this"}) << none << 0 << QStringList() << 8001 << 8001
        << true << "HTTP"
        << "amd64 i386" << first << L({"8001"});
    QTest::newRow("another repository's group is skipped")
        << L({"8000", "8001"})
        << L({"Published8000/repoPath=@other", "Published8000/type=1", "Published8000/trustedRepo=false"})
        << none << 0 << QStringList() << 8002 << 8002 << true << "HTTP"
        << "" << first << L({"8000", "8001", "8002"});
    // Groups are looked up only for the busy ports. 8005 is not among them, so the tab takes 8001,
    // the first port after 8000 that is not busy.
    QTest::newRow("a group not on a busy port is not looked at")
        << L({"8000"}) << L({"Published8005/repoPath=@this"}) << none << 0 << QStringList() << 8001 << 8001
        << true << "HTTP"
        << "" << first << L({"8000", "8001"});
    // The record moves the spin box to 2121 and the type to FTP, while port() stays at 8000, the
    // port chosen from the settings.
    QTest::newRow("published over FTP on 2121")
        << none << none << L({"FTP 2121 @this"}) << 0 << QStringList() << 2121 << 8000 << true << "FTP"
        << "" << first << L({"8000"});
    // Port and type come from the record, 8007 and HTTP, although the group says 8001 and FTP. The
    // architecture still comes from the group, and port() stays at the group's 8001.
    QTest::newRow("published record beats the group, not port()")
        << L({"8001"})
        << L({"Published8001/repoPath=@this", "Published8001/type=1", "Published8001/arch=amd64"})
        << L({"HTTP 8007 @this"}) << 0 << QStringList() << 8007 << 8001 << true << "HTTP"
        << "amd64" << first << L({"8001"});
    QTest::newRow("a record without a port changes nothing")
        << none << none << L({"HTTP 0 @this"}) << 0 << QStringList() << 8000 << 8000 << true << "HTTP"
        << "" << first << L({"8000"});
    QTest::newRow("another repository's record changes nothing")
        << none << none << L({"HTTP 8009 @other", "FTP 2121 @other"}) << 0 << QStringList() << 8000 << 8000
        << true << "HTTP"
        << "" << first << L({"8000"});
    // The tab counts its own 8000 as busy, so a reload that searched afresh would move on to 8001
    // and then 8002.
    QTest::newRow("two reloads keep the port")
        << none << none << none << 2 << QStringList() << 8000 << 8000 << true << "HTTP"
        << "" << first << L({"8000"});
    QTest::newRow("two reloads keep the port after 8000 and 8001")
        << L({"8000", "8001"}) << none << none << 2 << QStringList() << 8002 << 8002 << true << "HTTP"
        << "" << first << L({"8000", "8001", "8002"});
    // The main window took 8000 for another repository meanwhile: the tab keeps the port it chose.
    QTest::newRow("a reload keeps the chosen port")
        << none << none << none << 1 << L({"8000"}) << 8000 << 8000 << true << "HTTP"
        << "" << first << L({"8000"});
    // By the reload the settings list 8001, the tab's own choice, as busy too. The tab stays on it
    // and adds nothing to the list.
    QTest::newRow("a reload keeps the chosen port after 8000")
        << L({"8000"}) << none << none << 1 << L({"8000", "8001", "8002"}) << 8001 << 8001 << true << "HTTP"
        << "" << first << L({"8000", "8001", "8002"});
    // "x" is not a number, and 0 and 70000 lie outside the range of ports, so their groups are
    // ignored although they name this repository. That leaves a single 8000, and the tab takes
    // 8001.
    QTest::newRow("entries that are no ports are skipped, a duplicate counts once")
        << L({"x", "0", "70000", "8000", "8000"})
        << L({"Publishedx/repoPath=@this", "Published0/repoPath=@this", "Published70000/repoPath=@this"})
        << none << 0 << QStringList() << 8001 << 8001 << true << "HTTP"
        << "" << first << L({"8000", "8001"});
    // An index the combo box does not have deselects its item, so the text is empty. The port and
    // the architectures of the group are loaded all the same.
    QTest::newRow("type 7 leaves no current item")
        << L({"8001"}) << L({"Published8001/repoPath=@this", "Published8001/type=7"}) << none << 0
        << QStringList() << 8001 << 8001 << true << ""
        << "amd64 i386" << first << L({"8001"});
    QTest::newRow("an address not listed keeps the first")
        << L({"8001"}) << L({"Published8001/repoPath=@this", "Published8001/ip=10.1.2.3"}) << none << 0
        << QStringList() << 8001 << 8001 << true << "HTTP"
        << "amd64 i386" << first << L({"8001"});
    // The stored text is shown as it is, even though sparc64 is not an architecture of the
    // repository and has no item.
    QTest::newRow("an unknown architecture stays in the text")
        << L({"8001"}) << L({"Published8001/repoPath=@this", "Published8001/arch=amd64 sparc64"}) << none << 0
        << QStringList() << 8001 << 8001 << true << "HTTP"
        << "amd64 sparc64" << first << L({"8001"});
}

void TestPublicationPanel::portTable()
{
    QFETCH(QStringList, busy);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, records);
    QFETCH(int, reloads);
    QFETCH(QStringList, busyBeforeReload);
    QFETCH(int, spinBox);
    QFETCH(int, port);
    QFETCH(bool, trusted);
    QFETCH(QString, serverType);
    QFETCH(QString, arch);
    QFETCH(QString, ip);
    QFETCH(QStringList, busyAfter);

    // Settings and records have to be in place before the tab is opened, because the load reads
    // both.
    storeSettings(busy, groups);
    for (const QString &record : qAsConst(records)) {
        addRecord(record);
    }
    auto tab = openTab(m_repo->path());
    QCOMPARE(tab->repoPath(), m_repo->path());
    if (!busyBeforeReload.isEmpty()) {
        // The variable follows what was stored last, so that the comparison with the settings
        // further down uses the right list.
        busy = busyBeforeReload;
        QSettings().setValue(QStringLiteral("busyHttpPorts"), busy);
    }
    for (int i = 0; i < reloads; ++i) {
        // Emitting the shell's signal with the unchanged path repeats the panel's load without
        // opening the repository again.
        emit tab->repoShell()->pathChanged(tab->repoPath());
    }

    QCOMPARE(child<QSpinBox>(tab.get(), "m_httpPortSpinBox")->value(), spinBox);
    QCOMPARE(tab->portNumber(), spinBox);
    QCOMPARE(tab->portText(), QString::number(spinBox));
    QCOMPARE(tab->port(), port);
    QCOMPARE(tab->isTrusted(), trusted);
    auto *types = child<QComboBox>(tab.get(), "m_srvTypeComboBox");
    QCOMPARE(types->currentText(), serverType);
    // Checked through the name as well, so that the row without a current item compares with the
    // type of an empty name.
    QCOMPARE(tab->currentServerType(), RepoWidget::serverTypeFromName(serverType));
    QCOMPARE(child<CheckComboBox>(tab.get(), "m_publishArchComboBox")->currentText(), arch);
    QCOMPARE(tab->ipAddress(), ip);
    QCOMPARE(tab->busyHttpPorts(), busyAfter);
    // The settings are only read, and the tab's own store is never written.
    QCOMPARE(QSettings().value(QStringLiteral("busyHttpPorts")).toStringList(), busy);
    QVERIFY(
        !QFile::exists(QSettings(QStringLiteral("nimb-admin-repo/published.conf"), QString()).fileName()));
    // The line shows what the panel loaded.
    QVERIFY2(tab->sourceLine().contains(QStringLiteral("%1:%2/").arg(ip).arg(spinBox)),
             qPrintable(tab->sourceLine()));
}

void TestPublicationPanel::loadBlocksTheTabsSignals()
{
    storeSettings({QStringLiteral("8001")},
                  {QStringLiteral("Published8001/repoPath=@this"), QStringLiteral("Published8001/type=1")});
    // Built by hand and not with openTab, because the spies have to be connected before the
    // repository is opened.
    auto tab = std::make_unique<RepoWidget>();
    tab->repoShell()->setPublicationPaths(m_paths);
    QSignalSpy serverType(tab.get(), &RepoWidget::serverTypeChanged);
    QSignalSpy portEdited(tab.get(), &RepoWidget::portEditingFinished);
    // The panel's port and type each time the tab announces a line.
    QStringList announced;
    auto *types = child<QComboBox>(tab.get(), "m_srvTypeComboBox");
    // Notes the panel as it is at the moment of the signal: "8001 1" is port 8001 with FTP, and
    // "8001 -1" would be the new port while no type is selected yet.
    connect(tab.get(), &RepoWidget::srcListActionSetVisible, this, [&] {
        announced.append(QStringLiteral("%1 %2").arg(tab->portNumber()).arg(types->currentIndex()));
    });
    tab->openRepo(m_repo->path());
    QVERIFY(waitForJobs(*tab->repoShell()));
    QCoreApplication::processEvents();
    // The load changed the port and the type without a word of the tab; the line it announces after the
    // load is the loaded one, never the half-loaded port 8001 before its type.
    QCOMPARE(tab->portNumber(), 8001);
    QCOMPARE(tab->currentServerType(), int(FTP));
    QCOMPARE(serverType.count(), 0);
    QCOMPARE(portEdited.count(), 0);
    QVERIFY(!announced.isEmpty());
    QVERIFY2(!announced.contains(QStringLiteral("8001 -1")), qPrintable(announced.join(QLatin1Char(','))));
    // Earlier entries may show the panel before the load; the last one has to be the loaded state.
    QCOMPARE(announced.last(), QStringLiteral("8001 1"));

    // Once loaded, the widgets' own changes are signalled.
    child<QComboBox>(tab.get(), "m_srvTypeComboBox")->setCurrentIndex(0);
    QCOMPARE(serverType.count(), 1);
    QCOMPARE(serverType.last().first().toInt(), 0);
    // Setting the value from code is enough for portEditingFinished; no key press or loss of focus
    // is needed.
    child<QSpinBox>(tab.get(), "m_httpPortSpinBox")->setValue(8003);
    QCOMPARE(portEdited.count(), 1);
}

void TestPublicationPanel::architectureItems()
{
    auto multi = openTab(m_repo->path());
    auto *box = child<CheckComboBox>(multi.get(), "m_publishArchComboBox");
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("amd64"));
    QCOMPARE(box->itemText(1), QStringLiteral("i386"));
    QVERIFY(box->isEnabled());
    // A second load does not add the items again.
    emit multi->repoShell()->pathChanged(multi->repoPath());
    QCOMPARE(box->count(), 2);

    auto single = openTab(m_single->path());
    // The same pointer now refers to the box of the second tab.
    box = child<CheckComboBox>(single.get(), "m_publishArchComboBox");
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("amd64"));
    // With one architecture there is nothing to choose, so the box is disabled.
    QVERIFY(!box->isEnabled());
    // Whatever the text says, a single architecture gives no arch option.
    single->setPublishArch(QStringLiteral("amd64"));
    QCOMPARE(single->sourceLine(), QStringLiteral("deb [trusted=yes] http://127.0.0.1:8000/ bookworm main"));
}

// The tab stands on port 8000 with HTTP. A record blocks it only when it uses port 8000 and
// differs in repository or type; "publishable" is what the main window passes to setPublishState.
void TestPublicationPanel::publishState_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("publishable");
    QTest::addColumn<PanelState>("state");

    const PanelState offer{true, true, false, false, true};
    const PanelState published{false, false, true, true, false};
    QTest::newRow("no record, publishable") << QString() << true << offer;
    QTest::newRow("no record, published") << QString() << false << published;
    QTest::newRow("exact record, publishable") << "HTTP 8000 @this" << true << offer;
    QTest::newRow("exact record, published") << "HTTP 8000 @this" << false << published;
    // The port is blocked: Publish shown but disabled, the parameters open to pick another port or type.
    QTest::newRow("another repository on the port, publishable")
        << "HTTP 8000 @other" << true << PanelState{true, false, false, false, true};
    // Unpublish is expected to be enabled but hidden: its enabled state follows "published", while
    // the blocked port decides that Publish is the button shown.
    QTest::newRow("another repository on the port, published")
        << "HTTP 8000 @other" << false << PanelState{true, false, false, true, true};
    // The path is the same, but the type differs, which is enough to block the port.
    QTest::newRow("this repository over FTP on the port, publishable")
        << "FTP 8000 @this" << true << PanelState{true, false, false, false, true};
    QTest::newRow("this repository over FTP on the port, published")
        << "FTP 8000 @this" << false << PanelState{true, false, false, true, true};
    // A record on 8001 has no influence on a tab that stands on 8000.
    QTest::newRow("another repository on another port, publishable") << "HTTP 8001 @other" << true << offer;
    QTest::newRow("another repository on another port, published")
        << "HTTP 8001 @other" << false << published;
}

void TestPublicationPanel::publishState()
{
    QFETCH(QString, record);
    QFETCH(bool, publishable);
    QFETCH(PanelState, state);

    auto tab = openTab(m_repo->path());
    // The records are written for port 8000 and HTTP, so the rows mean something only if the tab
    // starts there.
    QCOMPARE(tab->portNumber(), 8000);
    QCOMPARE(tab->currentServerType(), int(HTTP));
    // Published after the tab was loaded, so that the load does not follow the record.
    if (!record.isEmpty()) {
        addRecord(record);
    }
    tab->setPublishState(publishable);
    const PanelState shown = panelState(tab.get());
    // Compared field by field, so that a failure names the part of the panel that is wrong.
    QCOMPARE(shown.publishVisible, state.publishVisible);
    QCOMPARE(shown.publishEnabled, state.publishEnabled);
    QCOMPARE(shown.unpublishVisible, state.unpublishVisible);
    QCOMPARE(shown.unpublishEnabled, state.unpublishEnabled);
    QCOMPARE(shown.paramsEnabled, state.paramsEnabled);

    // A change of the server type offers Publish again, until the main window asks once more.
    child<QComboBox>(tab.get(), "m_srvTypeComboBox")->setCurrentIndex(1);
    QVERIFY(child<QPushButton>(tab.get(), "m_publishPushButton")->isEnabled());
}

// The options stand in one pair of brackets, arch before trusted, and the brackets disappear when
// there is no option. The type changes only the scheme: the FTP row keeps port 8000.
void TestPublicationPanel::sourceLine_data()
{
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<QString>("line");

    const QStringList none;
    QTest::newRow("nothing checked") << none << true << 0 << true
                                     << "deb [trusted=yes] http://127.0.0.1:8000/ bookworm main";
    QTest::newRow("one checked") << L({"i386"}) << true << 0 << true
                                 << "deb [arch=i386 trusted=yes] http://127.0.0.1:8000/ bookworm main";
    QTest::newRow("two checked") << L({"amd64", "i386"}) << true << 0 << true
                                 << "deb [arch=amd64,i386 trusted=yes] http://127.0.0.1:8000/ bookworm main";
    QTest::newRow("not trusted") << none << false << 0 << true << "deb http://127.0.0.1:8000/ bookworm main";
    QTest::newRow("not trusted, two checked") << L({"amd64", "i386"}) << false << 0 << true
                                              << "deb [arch=amd64,i386] http://127.0.0.1:8000/ bookworm main";
    QTest::newRow("FTP") << none << true << 1 << true
                         << "deb [trusted=yes] ftp://127.0.0.1:8000/ bookworm main";
    // Without an address there is no line at all, whatever the type and the checked architectures
    // are.
    QTest::newRow("no address") << none << true << 0 << false << "";
    QTest::newRow("no address, FTP") << L({"amd64"}) << true << 1 << false << "";
}

void TestPublicationPanel::sourceLine()
{
    QFETCH(QStringList, checked);
    QFETCH(bool, trusted);
    QFETCH(int, typeIndex);
    QFETCH(bool, withAddress);
    QFETCH(QString, line);

    auto tab = openTab(m_repo->path());
    // Connected after the open, so that it counts only what the steps below cause.
    QSignalSpy shown(tab.get(), &RepoWidget::srcListActionSetVisible);
    auto *archs = child<CheckComboBox>(tab.get(), "m_publishArchComboBox");
    // The check marks live in the items of the model, so they are set there, as a click in the
    // list would do.
    auto *items = qobject_cast<QStandardItemModel *>(archs->model());
    QVERIFY(items);
    for (const QString &text : qAsConst(checked)) {
        const QList<QStandardItem *> found = items->findItems(text);
        // findItems compares the whole text, so each name must belong to exactly one item.
        QCOMPARE(found.size(), 1);
        found.first()->setCheckState(Qt::Checked);
    }
    child<QCheckBox>(tab.get(), "m_trustedCheckBox")->setChecked(trusted);
    child<QComboBox>(tab.get(), "m_srvTypeComboBox")->setCurrentIndex(typeIndex);
    if (!withAddress) {
        child<QComboBox>(tab.get(), "m_ipAddrComboBox")->clear();
    }

    QCOMPARE(tab->sourceLine(), line);
    // The main window's refresh rebuilds the same line.
    tab->refreshState();
    QCOMPARE(tab->sourceLine(), line);
    auto *edit = child<QLineEdit>(tab.get(), "m_srcLineEdit");
    QCOMPARE(edit->text(), line);
    // With the cursor at the start a long line shows its beginning and not its end.
    QCOMPARE(edit->cursorPosition(), 0);
    QCOMPARE(child<QPushButton>(tab.get(), "m_srcCopyPushButton")->isEnabled(), !line.isEmpty());
    QVERIFY(shown.count() > 0);
    // No local sources list exists in this test, so the line is reported as not present.
    QCOMPARE(shown.last().first().toBool(), false);
}

void TestPublicationPanel::portStepRebuildsLineFirst()
{
    auto tab = openTab(m_repo->path());
    QStringList linesAtSignal;
    // Reads the line at the moment the signal arrives. If the tab signalled before rebuilding it,
    // the list would hold the line with port 8000. The comparison with a list of one also requires
    // a single signal.
    connect(tab.get(), &RepoWidget::portEditingFinished, this,
            [&] { linesAtSignal.append(tab->sourceLine()); });
    child<QSpinBox>(tab.get(), "m_httpPortSpinBox")->stepUp();
    QCOMPARE(linesAtSignal,
             QStringList{QStringLiteral("deb [trusted=yes] http://127.0.0.1:8001/ bookworm main")});
    // The tab's chosen port stays; only the spin box moved.
    QCOMPARE(tab->port(), 8000);
    QCOMPARE(tab->portNumber(), 8001);
}

void TestPublicationPanel::lineInLocalSources_data()
{
    QTest::addColumn<QString>("listText");
    QTest::addColumn<bool>("present");

    // The line a freshly opened tab shows for m_repo, as in the first row of sourceLine_data.
    const QString line = QStringLiteral("deb [trusted=yes] http://127.0.0.1:8000/ bookworm main");
    QTest::newRow("no list") << QString() << false;
    QTest::newRow("the exact line") << QString(QStringLiteral("deb http://other:1/ x y\n") + line +
                                               QLatin1Char('\n'))
                                    << true;
    // Blanks at the end do not matter, but the rest has to match as a whole line: one more
    // component or a leading "# " makes it a different line, even though the text is contained in
    // it.
    QTest::newRow("the line with trailing blanks") << QString(line + QStringLiteral("  \n")) << true;
    QTest::newRow("one more component") << QString(line + QStringLiteral(" contrib\n")) << false;
    QTest::newRow("commented out") << QString(QStringLiteral("# ") + line + QLatin1Char('\n')) << false;
    QTest::newRow("another port") << QStringLiteral(
                                         "deb [trusted=yes] http://127.0.0.1:8001/ bookworm main\n")
                                  << false;
}

void TestPublicationPanel::lineInLocalSources()
{
    QFETCH(QString, listText);
    QFETCH(bool, present);

    // An empty text means that there is no list file at all, not an empty one.
    if (!listText.isEmpty()) {
        QVERIFY(DebBuilder::writeTextFile(m_paths.sourcesList, listText));
    }
    auto tab = openTab(m_repo->path());
    // Created after the open, so the one signal counted below is that of refreshState.
    QSignalSpy shown(tab.get(), &RepoWidget::srcListActionSetVisible);
    tab->refreshState();
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().first().toBool(), present);
    // The line is looked up again at each change: untrusted it is not in any of these lists.
    child<QCheckBox>(tab.get(), "m_trustedCheckBox")->setChecked(false);
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.last().first().toBool(), false);
}

void TestPublicationPanel::copy()
{
    auto tab = openTab(m_repo->path());
    QSignalSpy status(tab.get(), &RepoWidget::statusLabel);
    // A known text first, so that the comparison cannot succeed with what was on the clipboard
    // before.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    child<QPushButton>(tab.get(), "m_srcCopyPushButton")->click();
    QCOMPARE(QApplication::clipboard()->text(), tab->sourceLine());
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("deb [trusted=yes] http://127.0.0.1:8000/ bookworm main"));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("Address is copied to clipboard"));

    // Without an address there is nothing to copy and nothing to report, even when the slot is called.
    child<QComboBox>(tab.get(), "m_ipAddrComboBox")->clear();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QVERIFY(!child<QPushButton>(tab.get(), "m_srcCopyPushButton")->isEnabled());
    // Calls the slot by name, past the disabled button, so that the slot's own check for an empty
    // line is tested. invokeMethod returns false if there is no such slot.
    QVERIFY(QMetaObject::invokeMethod(tab.get(), "copySrcLineEdit"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(status.count(), 1);
}

void TestPublicationPanel::forwarders_data()
{
    // "mode" tells the scripted helper how to answer. "criticalText" and "criticalDetail" are the
    // arguments of the tab's critical signal; "relayed" joins the two texts of criticalNimb with a
    // bar. An empty text means that the signal must not come.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("criticalText");
    QTest::addColumn<QString>("criticalDetail");
    QTest::addColumn<QString>("relayed");

    // Three operations with four answers each give twelve rows.
    for (const QString &op :
         {QStringLiteral("publish"), QStringLiteral("unpublish"), QStringLiteral("add")}) {
        const QString text = helperFailureText(op);
        // A false reply of publish and unpublish says nothing; the source call says it failed.
        const QString falseText = op == QLatin1String("add") ? text : QString();
        QTest::addRow("%s true", qPrintable(op))
            << "true" << op << true << QString() << QString() << QString();
        QTest::addRow("%s false", qPrintable(op))
            << "false" << op << false << falseText << QString() << QString();
        // The helper sends its Error signal and also answers false. The signal is passed on for
        // each operation, while the tab's own message still depends on the operation, as for a
        // plain false.
        QTest::addRow("%s false with Error", qPrintable(op))
            << "false-with-error" << op << false << falseText << QString()
            << QString(QStringLiteral("Stand-in failure of ") + helperMethod(op) +
                       QStringLiteral("|the stand-in was told to fail"));
        // Here the call itself is refused, so there is no answer to read. The three operations
        // then report a failure alike, with the authorization error as the detail.
        QTest::addRow("%s access denied", qPrintable(op))
            << "access-denied" << op << false << text << "Authorization error." << QString();
    }
}

void TestPublicationPanel::forwarders()
{
    QFETCH(QString, mode);
    QFETCH(QString, operation);
    QFETCH(bool, result);
    QFETCH(QString, criticalText);
    QFETCH(QString, criticalDetail);
    QFETCH(QString, relayed);

    auto tab = openTab(m_repo->path());
    // A port other than the default 8000, so that the logged call shows whether the value of the
    // spin box was sent.
    child<QSpinBox>(tab.get(), "m_httpPortSpinBox")->setValue(8123);
    // One log for each mode and operation, removed first, so that it holds only the call of this
    // row.
    const QString log = m_dir->filePath(QStringLiteral("calls-%1-%2.log").arg(mode, operation));
    QFile::remove(log);
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {mode, log}), qPrintable(helper.error()));
    QSignalSpy critical(tab.get(), &RepoWidget::critical);
    QSignalSpy criticalNimb(tab.get(), &RepoWidget::criticalNimb);

    const QString line = tab->sourceLine();
    QString expectedCall;
    bool answer = false;
    if (operation == QLatin1String("publish")) {
        // Passed as a variable, which must still hold FTP after the call.
        int protocol = FTP;
        answer = tab->publishRepo(protocol);
        QCOMPARE(protocol, int(FTP));
        // The signature comes after the method name: a string and two integers, here the path, the
        // port of the spin box and type 1 for FTP.
        expectedCall = QStringLiteral("PublishRepo sii %1 8123 1\n").arg(m_repo->path());
    } else if (operation == QLatin1String("unpublish")) {
        // A port different from the 8123 in the spin box: the call has to carry its argument, not
        // what the panel shows.
        answer = tab->unpublishRepo(8124, HTTP);
        expectedCall = QStringLiteral("UnpublishRepo ii 8124 0\n");
    } else {
        answer = tab->addToLocalSources(line);
        expectedCall = QStringLiteral("AddLocalSource s %1\n").arg(line);
    }
    QCOMPARE(answer, result);
    // The Error signal of the helper can arrive after the answer, so queued events are delivered
    // before the spies are read.
    QCoreApplication::processEvents();
    // Comparing the whole log also shows that the operation made one call and no second one.
    QCOMPARE(readFile(log), expectedCall);

    if (criticalText.isEmpty()) {
        QCOMPARE(critical.count(), 0);
    } else {
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.first().at(0).toString(), criticalText);
        QCOMPARE(critical.first().at(1).toString(), criticalDetail);
        QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    }
    if (relayed.isEmpty()) {
        QCOMPARE(criticalNimb.count(), 0);
    } else {
        QCOMPARE(criticalNimb.count(), 1);
        QCOMPARE(criticalNimb.first().at(0).toString() + QLatin1Char('|') +
                     criticalNimb.first().at(1).toString(),
                 relayed);
        QCOMPARE(criticalNimb.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    }
}

void TestPublicationPanel::buttonsCallNoHelper()
{
    auto tab = openTab(m_repo->path());
    const QString log = m_dir->filePath(QStringLiteral("calls-buttons.log"));
    QFile::remove(log);
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {QStringLiteral("true"), log}),
             qPrintable(helper.error()));
    QSignalSpy publish(tab.get(), &RepoWidget::publishRepoTriggered);
    QSignalSpy unpublish(tab.get(), &RepoWidget::unpublishRepoTriggered);
    // The state has to be set before each click, because a click on a disabled button does
    // nothing.
    tab->setPublishState(true);
    child<QPushButton>(tab.get(), "m_publishPushButton")->click();
    tab->setPublishState(false);
    child<QPushButton>(tab.get(), "m_unpublishPushButton")->click();
    // Leaves time for a call made asynchronously to reach the helper and its log.
    QTest::qWait(200);
    QCOMPARE(publish.count(), 1);
    QCOMPARE(unpublish.count(), 1);
    QVERIFY(!QFile::exists(log));
    // The missing log proves that no call was made only if the helper was there to receive one.
    QVERIFY(helper.isRunning());
}

void TestPublicationPanel::endToEnd()
{
    // Kept to show later that the second AptRoot, created further down, leaves the environment as
    // it was.
    const QByteArray previousAptConfig = qgetenv("APT_CONFIG");
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::helperProgram(), HelperProcess::helperArguments(m_paths)),
             qPrintable(helper.error()));

    auto tab = openTab(m_repo->path());
    QSignalSpy critical(tab.get(), &RepoWidget::critical);
    QSignalSpy criticalNimb(tab.get(), &RepoWidget::criticalNimb);
    // A real server will listen here, so the port must be unused; the default 8000 may be taken on
    // the machine.
    const int port = freePort();
    QVERIFY(port > 0);
    child<QSpinBox>(tab.get(), "m_httpPortSpinBox")->setValue(port);
    QCOMPARE(tab->ipAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(tab->currentServerType(), int(HTTP));
    // Does what the main window does: setPublishState expects "can be published", the opposite of
    // isPublished.
    tab->setPublishState(!tab->isPublished(tab->portNumber(), tab->currentServerType()));
    QVERIFY(!child<QPushButton>(tab.get(), "m_publishPushButton")->isHidden());

    int protocol = tab->currentServerType();
    // On failure the message gathers the log of the unit, the output of the helper and the text of
    // the relayed error. value() gives an empty entry where no signal came, so building the
    // message cannot fail.
    QVERIFY2(tab->publishRepo(protocol),
             qPrintable(m_systemd->unitLog(HttpServer::serviceName(port)) + helper.output() +
                        criticalNimb.value(0).value(1).toString()));
    QCOMPARE(critical.count(), 0);
    QVERIFY(tab->isPublished(port, HTTP));
    // The same port asked for with the other type: the publication counts only for the type it was
    // made with.
    QVERIFY(!tab->isPublished(port, FTP));

    // apt reads the repository through the panel's line.
    const QString line = tab->sourceLine();
    QCOMPARE(line, QStringLiteral("deb [trusted=yes] http://127.0.0.1:%1/ bookworm main").arg(port));
    {
        AptRoot apt;
        QVERIFY2(apt.isValid(), qPrintable(apt.lastError()));
        // DIRECT turns proxies off for apt, so a proxy set in the environment cannot take the
        // request for 127.0.0.1.
        QVERIFY(apt.setOption(QStringLiteral("Acquire::http::Proxy"), QStringLiteral("DIRECT")));
        QVERIFY(apt.addSource(line));
        QVERIFY2(apt.update(),
                 qPrintable(apt.lastError() + m_systemd->unitLog(HttpServer::serviceName(port))));
        QCOMPARE(apt.candidate(QStringLiteral("hello-nimb")), QStringLiteral("1.0-1"));
        // Resolves the installation without installing anything, so it needs no rights on the
        // machine.
        QVERIFY2(apt.run(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("--simulate"),
                                                     QStringLiteral("hello-nimb")}),
                 qPrintable(apt.lastError()));
        // The closing bracket is left out because apt writes more after the version.
        QVERIFY2(apt.lastOutput().contains(QStringLiteral("Inst hello-nimb (1.0-1")),
                 qPrintable(apt.lastOutput()));
    }
    QCOMPARE(qgetenv("APT_CONFIG"), previousAptConfig);

    // The main window's view of it: Unpublish for the chosen port and type.
    tab->setPublishState(!tab->isPublished(tab->portNumber(), tab->currentServerType()));
    PanelState shown = panelState(tab.get());
    QVERIFY(!shown.publishVisible);
    QVERIFY(shown.unpublishVisible);
    QVERIFY(shown.unpublishEnabled);
    QVERIFY(!shown.paramsEnabled);

    // The line goes into the local sources list through the helper, and the panel finds it there.
    QSignalSpy inSources(tab.get(), &RepoWidget::srcListActionSetVisible);
    // Only the helper writes the list. The panel looks it up again at the refresh below, which is
    // why the spy is read after that.
    QVERIFY(tab->addToLocalSources(line));
    tab->refreshState();
    QCOMPARE(inSources.last().first().toBool(), true);

    QVERIFY(tab->unpublishRepo(port, HTTP));
    QVERIFY(!tab->isPublished(port, HTTP));
    tab->setPublishState(!tab->isPublished(tab->portNumber(), tab->currentServerType()));
    // Read again after the change, since the struct is a snapshot and does not follow the panel.
    shown = panelState(tab.get());
    QVERIFY(shown.publishVisible);
    QVERIFY(shown.publishEnabled);
    QVERIFY(!shown.unpublishVisible);
    QVERIFY(shown.paramsEnabled);
    // The spies have been connected since the tab was opened, so this covers publishing, adding
    // the source and unpublishing together.
    QCOMPARE(critical.count(), 0);
    QCOMPARE(criticalNimb.count(), 0);
    // The count runs for the whole process, so this also covers the tests that ran before this
    // one.
    QCOMPARE(NetworkGuard::violations(), 0);
}

// Creates a QApplication, which the widgets and the clipboard need.
QTEST_MAIN(TestPublicationPanel)
#include "tst_publicationpanel.moc"
