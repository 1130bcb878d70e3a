// The helper program on the private system bus, with a stand-in polkit authority and the systemd stand-in:
// authorisation, the checks of every argument, a failing step that sends Error before its false reply, and
// an HTTP publication that apt really reads through http://127.0.0.1:<port>.
#include "engine/helperservice.h"
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "tests/publication/fakepolkitauthority.h"
#include "tests/publication/fakesystemd.h"
#include "tests/publication/helperoperations.h"
#include "tests/publication/helperprocess.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<missing>");
    }
    return QString::fromUtf8(file.readAll());
}

int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, 0)) {
        return 0;
    }
    return server.serverPort();
}

bool portAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
}
} // namespace

class TestHelperService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void deniedCallChangesNothing_data();
    void deniedCallChangesNothing();
    void invalidArguments_data();
    void invalidArguments();
    void failedStepSendsErrorFirst();
    void publishOnBusyPortFails();
    void ftpPublication();
    void httpPublicationReadByApt();

private:
    // Everything the helper could change: the sources list, the units, vsftpd's configuration and the
    // states the systemd stand-in keeps.
    QString snapshot() const;
    QString makeRepoDir(const QString &name) const;

    QTemporaryDir m_dir;
    FakePolkitAuthority m_polkit;
    std::unique_ptr<FakeSystemd> m_systemd;
    PublicationPaths m_paths;
    HelperProcess m_helper;
    std::unique_ptr<TempRepo> m_repo;
    std::unique_ptr<RepoShell> m_shell;
    QString m_validRepo;
};

void TestHelperService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_polkit.start(), qPrintable(m_polkit.error()));
    m_systemd = std::make_unique<FakeSystemd>(m_dir.path());
    QVERIFY(m_systemd->addVsftpdUnit());

    m_paths.unitDirectory = m_systemd->unitDirectory();
    m_paths.unitTemplate = QStringLiteral(NIMB_UNIT_TEMPLATE);
    m_paths.vsftpdConfig = m_dir.filePath(QStringLiteral("etc/vsftpd.conf"));
    m_paths.sourcesList = m_dir.filePath(QStringLiteral("etc/apt/sources.list.d/nimb-admin-repo.list"));
    m_paths.systemctl = FakeSystemd::program();
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("etc/apt/sources.list.d"))));

    QVERIFY2(m_helper.start(HelperProcess::helperProgram(),
                            {QStringLiteral("--unit-dir"), m_paths.unitDirectory,
                             QStringLiteral("--unit-template"), m_paths.unitTemplate,
                             QStringLiteral("--vsftpd-config"), m_paths.vsftpdConfig,
                             QStringLiteral("--sources-list"), m_paths.sourcesList,
                             QStringLiteral("--systemctl"),
                             m_paths.systemctl, QStringLiteral("--idle-timeout"), QStringLiteral("0")}),
             qPrintable(m_helper.error()));

    m_repo = std::make_unique<TempRepo>(m_dir.filePath(QStringLiteral("published")));
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    DebSpec hello;
    hello.name = QStringLiteral("hello-nimb");
    hello.version = QStringLiteral("1.0-1");
    hello.section = QStringLiteral("utils");
    hello.priority = QStringLiteral("optional");
    QString error;
    const QString deb = DebBuilder::build(hello, m_dir.filePath(QStringLiteral("debs")), &error);
    QVERIFY2(!deb.isEmpty(), qPrintable(error));
    QVERIFY2(m_repo->include(deb, QStringLiteral("main")), qPrintable(m_repo->lastError()));

    m_shell = std::make_unique<RepoShell>();
    m_shell->setPublicationPaths(m_paths);
    m_shell->openRepo(m_repo->path());
    QVERIFY(waitForJobs(*m_shell));
    QCOMPARE(m_shell->repoPath(), m_repo->path());

    m_validRepo = makeRepoDir(QStringLiteral("valid"));
}

void TestHelperService::cleanupTestCase()
{
    m_shell.reset();
    m_helper.stop();
    m_systemd.reset();
}

void TestHelperService::init()
{
    m_polkit.setAllowed(true);
    QVERIFY2(m_helper.isRunning(), qPrintable(m_helper.output()));
}

QString TestHelperService::makeRepoDir(const QString &name) const
{
    const QString path = m_dir.filePath(QStringLiteral("repos/") + name);
    DebBuilder::writeTextFile(path + QStringLiteral("/conf/distributions"),
                              QStringLiteral("Codename: bookworm\n"));
    return path;
}

QString TestHelperService::snapshot() const
{
    QString text = QStringLiteral("sources: ") + readFile(m_paths.sourcesList);
    text += QStringLiteral("\nvsftpd: ") + readFile(m_paths.vsftpdConfig);
    const QDir units(m_paths.unitDirectory);
    for (const QString &name : units.entryList(QDir::Files, QDir::Name)) {
        text += QStringLiteral("\nunit %1: %2").arg(name, readFile(units.filePath(name)));
    }
    const QDir state(m_systemd->stateDirectory());
    for (const QString &name :
         state.entryList({QStringLiteral("*.pid"), QStringLiteral("*.enabled")}, QDir::Files, QDir::Name)) {
        text += QStringLiteral("\nstate ") + name;
    }
    return text;
}

void TestHelperService::deniedCallChangesNothing_data()
{
    addHelperOperationRows();
}

void TestHelperService::deniedCallChangesNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    const QString present = QStringLiteral("deb http://10.1.1.1:8000/ bookworm main");
    const QString absent = QStringLiteral("deb http://10.1.1.2:8000/ bookworm main");
    // Something for remove and unpublish to take away: a line and a running publication on 8090.
    QVERIFY(DebBuilder::writeTextFile(m_paths.sourcesList, present + QLatin1Char('\n')));
    QVERIFY(DebBuilder::writeTextFile(
        m_paths.unitDirectory + QStringLiteral("/public-repo-8090.service"),
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/sleep infinity 8090\n")
            .arg(m_validRepo)));
    QVERIFY(m_systemd->run({QStringLiteral("start"), QStringLiteral("public-repo-8090.service")}));
    const QString before = snapshot();

    m_polkit.clearRequests();
    m_polkit.setAllowed(false);
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    QSignalSpy criticalNimb(m_shell.get(), &RepoShell::criticalNimb);
    bool result = true;
    if (operation == QLatin1String("add")) {
        result = m_shell->addLocalSource(absent);
    } else if (operation == QLatin1String("remove")) {
        result = m_shell->removeLocalSource(present);
    } else if (operation == QLatin1String("publish")) {
        result = m_shell->publishRepo(8091, HTTP);
    } else {
        result = m_shell->unpublishRepo(8090, HTTP);
    }
    QVERIFY(!result);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.at(0).at(0).toString(), text);
    QCOMPARE(critical.at(0).at(1).toString(), QStringLiteral("Authorization error."));
    QCOMPARE(criticalNimb.count(), 0);
    QCOMPARE(snapshot(), before);
    // polkit was asked about the helper's action for this caller's bus name.
    QCOMPARE(m_polkit.requests(), QStringList({QStringLiteral("%1 system-bus-name %2")
                                                   .arg(QLatin1String(HelperPolkitAction),
                                                        QDBusConnection::systemBus().baseService())}));

    m_systemd->stopAll();
    QFile::remove(m_paths.unitDirectory + QStringLiteral("/public-repo-8090.service"));
    QFile::remove(m_paths.sourcesList);
}

void TestHelperService::invalidArguments_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("errorName");

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString repo = makeRepoDir(QStringLiteral("checked"));
    auto publish = [&](const char *tag, const QString &path, int port = 8100, int protocol = 0,
                       const QString &error = QString()) {
        QTest::newRow(tag) << "PublishRepo" << QVariantList{path, port, protocol}
                           << (error.isEmpty() ? invalid : error);
    };
    publish("relative path", QStringLiteral("repos/checked"));
    publish("empty path", QString());
    publish("dot segment", repo + QStringLiteral("/."));
    publish("parent segment", repo + QStringLiteral("/../checked"));
    publish("double slash", QLatin1Char('/') + repo);
    publish("trailing slash", repo + QLatin1Char('/'));
    publish("missing directory", m_dir.filePath(QStringLiteral("repos/none")));
    publish("no conf/distributions", m_dir.filePath(QStringLiteral("repos")));
    publish("a file", repo + QStringLiteral("/conf/distributions"));
    const QStringList names{"per%1cent", "com,ma",    "semi;colon",  "quo\"te", "back\\slash",
                            "hash#sign", "new\nline", "tab\tulator", "del\x7f", "trailing blank "};
    for (const QString &name : names) {
        QString shown = name;
        shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
            .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        shown.replace(QChar(0x7f), QStringLiteral("\\x7f"));
        publish(qPrintable(QStringLiteral("character in \"%1\"").arg(shown)), makeRepoDir(name));
    }
    publish("port 0", repo, 0);
    publish("port 65536", repo, 65536);
    publish("port -1", repo, -1);
    publish("protocol 2 (LOCAL)", repo, 8100, 2);
    publish("protocol -1", repo, 8100, -1);
    publish("protocol 7", repo, 8100, 7);
    QTest::newRow("publish with wrong signature")
        << "PublishRepo" << QVariantList{repo, QStringLiteral("8100"), 0}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

    QTest::newRow("unpublish port 0") << "UnpublishRepo" << QVariantList{0, 0} << invalid;
    QTest::newRow("unpublish port 70000") << "UnpublishRepo" << QVariantList{70000, 1} << invalid;
    QTest::newRow("unpublish protocol 2") << "UnpublishRepo" << QVariantList{8100, 2} << invalid;

    const QStringList lines{"",
                            "deb http://:8000/ bookworm main",
                            "deb http://h:8000/ bookworm main\ndeb http://e:1/ x main",
                            "deb http://h:8000/ bookworm main\n",
                            "hello",
                            "deb [signed-by=/x] http://h:8000/ bookworm main",
                            "deb http://h:8000/ bookworm"};
    for (int i = 0; i < lines.size(); ++i) {
        QTest::newRow(qPrintable(QStringLiteral("add line %1").arg(i)))
            << "AddLocalSource" << QVariantList{lines.at(i)} << invalid;
        QTest::newRow(qPrintable(QStringLiteral("remove line %1").arg(i)))
            << "RemoveLocalSource" << QVariantList{lines.at(i)} << invalid;
    }
}

void TestHelperService::invalidArguments()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, errorName);
    QVERIFY(
        DebBuilder::writeTextFile(m_paths.sourcesList, QStringLiteral("deb http://h:8000/ bookworm main\n")));
    const QString before = snapshot();
    m_systemd->clearCalls();

    QDBusInterface helper(QString::fromLatin1(HelperServiceName), QString::fromLatin1(HelperObjectPath),
                          QString::fromLatin1(HelperInterfaceName), QDBusConnection::systemBus());
    const QDBusMessage reply = helper.callWithArgumentList(QDBus::Block, method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), errorName);
    QCOMPARE(snapshot(), before);
    QCOMPARE(m_systemd->calls(), QStringList());
    QFile::remove(m_paths.sourcesList);
}

void TestHelperService::failedStepSendsErrorFirst()
{
    // Removing from a sources list that does not exist fails in the helper.
    QFile::remove(m_paths.sourcesList);
    RepoShell other;
    QStringList order;
    connect(m_shell.get(), &RepoShell::criticalNimb, this,
            [&order](const QString &text, const QString &detail) {
                order << QStringLiteral("Error: ") + text + " | " + detail;
            });
    connect(m_shell.get(), &RepoShell::critical, this, [&order](const QString &text, const QString &detail) {
        order << QStringLiteral("critical: ") + text + " | " + detail;
    });
    QSignalSpy otherNimb(&other, &RepoShell::criticalNimb);

    QVERIFY(!m_shell->removeLocalSource(QStringLiteral("deb http://10.1.1.1:8000/ bookworm main")));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    disconnect(m_shell.get(), nullptr, this, nullptr);
    QCOMPARE(order.size(), 2);
    QVERIFY2(order.at(0).startsWith(
                 QStringLiteral("Error: Cannot remove the line from the local sources list | ")),
             qPrintable(order.at(0)));
    QVERIFY2(order.at(0).contains(m_paths.sourcesList), qPrintable(order.at(0)));
    QCOMPARE(order.at(1),
             QStringLiteral("critical: Failed to remove repository from local sources list! | "));
    QCOMPARE(otherNimb.count(), 0);
}

void TestHelperService::publishOnBusyPortFails()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 0));
    const int port = squatter.serverPort();
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    QSignalSpy criticalNimb(m_shell.get(), &RepoShell::criticalNimb);

    QVERIFY(!m_shell->publishRepo(port, HTTP));
    QCoreApplication::processEvents();
    // A false reply gives no message of the engine's own; the helper's Error says why.
    QCOMPARE(critical.count(), 0);
    QCOMPARE(criticalNimb.count(), 1);
    QCOMPARE(criticalNimb.at(0).at(0).toString(),
             QStringLiteral("Cannot publish %1 on port %2").arg(m_repo->path()).arg(port));
    QVERIFY(!criticalNimb.at(0).at(1).toString().isEmpty());
    // Nothing half-made stays behind.
    QVERIFY(!m_shell->isPublished(port, HTTP));
    QVERIFY(!QFileInfo::exists(HttpServer(m_paths).unitFilePath(port)));
    QCOMPARE(m_shell->publishedRepos().size(), 0);
}

void TestHelperService::ftpPublication()
{
    const int port = freePort();
    QVERIFY(port > 0);
    QVERIFY(m_shell->publishRepo(port, FTP));
    QVERIFY(readFile(m_paths.vsftpdConfig).contains(QStringLiteral("\nanon_root=%1\n").arg(m_repo->path())));
    QVERIFY(m_shell->isPublished(port, FTP));
    QVERIFY(!m_shell->isPublished(port, HTTP));
    QVERIFY(!m_shell->isPublished(port + 1, FTP));
    QCOMPARE(m_shell->publishedRepos().size(), 1);
    QCOMPARE(m_shell->publishedRepos().at(0), (PublishedRepo{port, QStringLiteral("FTP"), m_repo->path()}));

    QVERIFY(m_shell->unpublishRepo(port, FTP));
    QVERIFY(!m_shell->isPublished(port, FTP));
    QCOMPARE(m_shell->publishedRepos().size(), 0);
}

void TestHelperService::httpPublicationReadByApt()
{
    const int port = freePort();
    QVERIFY(port > 0);
    QSignalSpy critical(m_shell.get(), &RepoShell::critical);
    QSignalSpy criticalNimb(m_shell.get(), &RepoShell::criticalNimb);
    QVERIFY2(m_shell->publishRepo(port, HTTP), qPrintable(m_systemd->unitLog(HttpServer::serviceName(port)) +
                                                          criticalNimb.value(0).value(1).toString()));
    QCOMPARE(critical.count(), 0);
    QVERIFY(m_shell->isPublished(port, HTTP));
    QCOMPARE(m_shell->publishedRepos(),
             QList<PublishedRepo>({PublishedRepo{port, QStringLiteral("HTTP"), m_repo->path()}}));
    QVERIFY(m_systemd->isEnabled(HttpServer::serviceName(port)));

    const QString line = m_shell->sourcesListEntry(true, QString(), port, HTTP, QStringLiteral("127.0.0.1"));
    QCOMPARE(line, QStringLiteral("deb [trusted=yes] http://127.0.0.1:%1/ bookworm main").arg(port));
    AptRoot apt;
    QVERIFY2(apt.isValid(), qPrintable(apt.lastError()));
    QVERIFY(apt.setOption(QStringLiteral("Acquire::http::Proxy"), QStringLiteral("DIRECT")));
    QVERIFY(apt.addSource(line));
    QVERIFY2(apt.update(), qPrintable(apt.lastError() + m_systemd->unitLog(HttpServer::serviceName(port))));
    QCOMPARE(apt.candidate(QStringLiteral("hello-nimb")), QStringLiteral("1.0-1"));
    QVERIFY2(apt.run(QStringLiteral("apt-get"),
                     {QStringLiteral("install"), QStringLiteral("--simulate"), QStringLiteral("hello-nimb")}),
             qPrintable(apt.lastError()));
    QVERIFY2(apt.lastOutput().contains(QStringLiteral("Inst hello-nimb (1.0-1")),
             qPrintable(apt.lastOutput()));

    // The same line into the local sources list and out again.
    QVERIFY(!m_shell->isInLocalSources(line));
    QVERIFY(m_shell->addLocalSource(line));
    QVERIFY(m_shell->isInLocalSources(line));
    QCOMPARE(readFile(m_paths.sourcesList), line + QLatin1Char('\n'));
    QVERIFY(m_shell->addLocalSource(line));
    QCOMPARE(readFile(m_paths.sourcesList), line + QLatin1Char('\n'));
    QVERIFY(m_shell->removeLocalSource(line));
    QVERIFY(!m_shell->isInLocalSources(line));

    QVERIFY(m_shell->unpublishRepo(port, HTTP));
    QVERIFY(!m_shell->isPublished(port, HTTP));
    QCOMPARE(m_shell->publishedRepos().size(), 0);
    QVERIFY(!m_systemd->isEnabled(HttpServer::serviceName(port)));
    QVERIFY(!portAnswers(port));
    QCOMPARE(critical.count(), 0);
    QCOMPARE(criticalNimb.count(), 0);
}

QTEST_GUILESS_MAIN(TestHelperService)
#include "tst_helperservice.moc"
