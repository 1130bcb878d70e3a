// The HTTP and FTP publication servers over a private tree and the systemd stand-in: what they read back
// from unit files and vsftpd's configuration, and what publish and unpublish leave behind.
#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "platform/systemdservice.h"
#include "tests/support/debbuilder.h"
#include "tests/support/fakesystemd.h"
#include "tests/support/toolrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(QList<PublishedRepo>)

namespace {
QString recordText(const PublishedRepo &repo)
{
    // The path is filled in last, so a "%1" inside a directory name is not taken for a
    // placeholder. A record with no port and no path gives "HTTP 0 " with the blank at the end,
    // and the expected texts below rely on that blank.
    return QStringLiteral("%1 %2 %3").arg(repo.serverType).arg(repo.port).arg(repo.repoPath);
}

// Keeps the order of the list, so a comparison with expected texts checks the order of the records
// as well as their content.
QStringList recordTexts(const QList<PublishedRepo> &repos)
{
    QStringList texts;
    for (const PublishedRepo &repo : repos) {
        texts.append(recordText(repo));
    }
    return texts;
}

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A marker instead of an empty string, so that a missing file is not mistaken for an empty
        // one in a comparison.
        return QStringLiteral("<unreadable>");
    }
    return QString::fromUtf8(file.readAll());
}

// A template whose server is a plain sleep, so publishing needs no network.
const char SleepTemplate[] =
    "[Unit]\nDescription=test publication on %2\n\n[Service]\nWorkingDirectory=%1\n"
    "ExecStart=/usr/bin/sleep infinity %2\n\n[Install]\nWantedBy=multi-user.target\n";
} // namespace

// Qt Test calls init and cleanup around each test function, and once per row where a _data
// function supplies rows. The helpers are plain private methods, not slots, because Qt Test would
// run a private slot as a test.
class TestPublicationServers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaultPaths();
    void httpPublishedRepos_data();
    void httpPublishedRepos();
    void httpIsPublishedOnlyWhileRunning();
    void httpUnitTextOnePass_data();
    void httpUnitTextOnePass();
    void httpPublishAndUnpublish();
    void httpPublishRestartsRunningUnit();
    void httpPublishThatDoesNotRunLeavesNothing();
    void httpPublishWithoutTemplate();
    void httpShippedTemplate();
    void ftpState_data();
    void ftpState();
    void ftpPublishAndUnpublish();
    void ftpUnpublishOtherPort();

private:
    PublicationPaths paths(const QString &unitTemplate = QString()) const;
    QString makeRepoDir(const QString &name) const;
    void writeUnit(int port, const QString &text) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeSystemd> m_systemd;
};

void TestPublicationServers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_systemd = std::make_unique<FakeSystemd>(m_dir->path());
    // This is the template paths() falls back to. The port is the last word of its ExecStart, the
    // place where the HTTP server looks for it when it reads a unit back; sleep adds up its
    // arguments, so "infinity 8000" still never ends.
    QVERIFY(DebBuilder::writeTextFile(m_dir->filePath(QStringLiteral("sleep.service")),
                                      QString::fromLatin1(SleepTemplate)));
}

void TestPublicationServers::cleanup()
{
    m_systemd.reset();
    m_dir.reset();
}

// Collects the private locations for one server. It can be called only between init and cleanup,
// as it reads both members. The vsftpd configuration and the sources list are only named here, not
// created, so a test that needs one of them on disk has to write it or publish.
PublicationPaths TestPublicationServers::paths(const QString &unitTemplate) const
{
    PublicationPaths p;
    p.unitDirectory = m_systemd->unitDirectory();
    // An empty argument means the sleep template, so a test for a missing template has to pass the
    // name of a file that does not exist, not an empty path.
    p.unitTemplate = unitTemplate.isEmpty() ? m_dir->filePath(QStringLiteral("sleep.service")) : unitTemplate;
    p.vsftpdConfig = m_dir->filePath(QStringLiteral("vsftpd.conf"));
    p.sourcesList = m_dir->filePath(QStringLiteral("nimb-admin-repo.list"));
    p.systemctl = FakeSystemd::program();
    return p;
}

// Gives back the absolute path of a new repository directory. The directory comes into being only
// as a parent of the conf/distributions file written into it. It has to exist before publishing,
// because the unit's process is started with it as working directory.
QString TestPublicationServers::makeRepoDir(const QString &name) const
{
    const QString path = m_dir->filePath(name);
    DebBuilder::writeTextFile(path + QStringLiteral("/conf/distributions"),
                              QStringLiteral("Codename: kavren\n"));
    return path;
}

// Puts a unit where the HTTP server expects the one for this port, without publishing, so nothing
// is started or enabled. QVERIFY returns only from this helper: a failed write marks the test as
// failed, but the caller carries on.
void TestPublicationServers::writeUnit(int port, const QString &text) const
{
    QVERIFY(DebBuilder::writeTextFile(HttpServer(paths()).unitFilePath(port), text));
}

void TestPublicationServers::defaultPaths()
{
    const QString applicationName = QCoreApplication::applicationName();
    // The defaults are worked out when PublicationPaths is constructed, so the helper's name has
    // to be in place before that line.
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo-helper"));
    const PublicationPaths p;
    // Put back before the first comparison: a failing QCOMPARE returns at once and would leave the
    // changed name to the tests that follow.
    QCoreApplication::setApplicationName(applicationName);
    QCOMPARE(p.unitDirectory, QStringLiteral("/etc/systemd/system"));
    QCOMPARE(p.vsftpdConfig, QStringLiteral("/etc/vsftpd.conf"));
    QCOMPARE(p.sourcesList, QStringLiteral("/etc/apt/sources.list.d/nimb-admin-repo.list"));
    // A bare program name, unlike the absolute paths above, so the default is left to the search
    // path.
    QCOMPARE(p.systemctl, QStringLiteral("systemctl"));
    // The helper finds the program's template: the build tree's copy is among the data locations here.
    QCOMPARE(QFileInfo(p.unitTemplate).canonicalFilePath(),
             QFileInfo(QStringLiteral(NIMB_UNIT_TEMPLATE)).canonicalFilePath());

    QCOMPARE(HttpServer::serviceName(8000), QStringLiteral("public-repo-8000"));
    QCOMPARE(HttpServer::unitFileName(8000), QStringLiteral("public-repo-8000.service"));
}

void TestPublicationServers::httpPublishedRepos_data()
{
    // unitNames and unitTexts run in parallel: text i is the content of the file with name i.
    QTest::addColumn<QStringList>("unitNames");
    QTest::addColumn<QStringList>("unitTexts");
    QTest::addColumn<QStringList>("expected");

    const QString unit =
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/python3 -m http.server %2\n");
    QTest::newRow("none") << QStringList() << QStringList() << QStringList();
    QTest::newRow("two stopped units")
        << QStringList{QStringLiteral("public-repo-8000.service"), QStringLiteral("public-repo-8001.service")}
        << QStringList{unit.arg(QStringLiteral("/srv/a"), QStringLiteral("8000")),
                       unit.arg(QStringLiteral("/srv/b c"), QStringLiteral("8001"))}
        << QStringList{QStringLiteral("HTTP 8000 /srv/a"), QStringLiteral("HTTP 8001 /srv/b c")};
    // A port that cannot be read gives 0 and the unit is still listed, so its directory stays
    // visible.
    QTest::newRow("port word not a number")
        << QStringList{QStringLiteral("public-repo-8000.service")}
        << QStringList{unit.arg(QStringLiteral("/srv/a"), QStringLiteral("eighty"))}
        << QStringList{QStringLiteral("HTTP 0 /srv/a")};
    // The port is the last word of ExecStart. Splitting at blanks without dropping empty parts
    // would find an empty word after "8000 " and report port 0.
    QTest::newRow("port after trailing blank")
        << QStringList{QStringLiteral("public-repo-8000.service")}
        << QStringList{QStringLiteral(
               "[Service]\nWorkingDirectory=/srv/a\nExecStart=/usr/bin/python3 -m http.server 8000 "
               "\n")}
        << QStringList{QStringLiteral("HTTP 8000 /srv/a")};
    QTest::newRow("no service keys") << QStringList{QStringLiteral("public-repo-8000.service")}
                                     << QStringList{QStringLiteral("[Unit]\nDescription=x\n")}
                                     << QStringList{QStringLiteral("HTTP 0 ")};
    // Each unit has its own directory and port, so a wrongly listed one can be told from the
    // output. The ".bak" name catches a match on the beginning only, and the ".timer" name one
    // that ignores the suffix.
    QTest::newRow("other names are not publications")
        << QStringList{QStringLiteral("public-repo-8000.service.bak"), QStringLiteral("other.service"),
                       QStringLiteral("public-repo-8000.timer"), QStringLiteral("public-repo-8002.service")}
        << QStringList{unit.arg(QStringLiteral("/srv/x"), QStringLiteral("1")),
                       unit.arg(QStringLiteral("/srv/y"), QStringLiteral("2")),
                       unit.arg(QStringLiteral("/srv/z"), QStringLiteral("3")),
                       unit.arg(QStringLiteral("/srv/c"), QStringLiteral("8002"))}
        << QStringList{QStringLiteral("HTTP 8002 /srv/c")};
}

void TestPublicationServers::httpPublishedRepos()
{
    QFETCH(QStringList, unitNames);
    QFETCH(QStringList, unitTexts);
    QFETCH(QStringList, expected);
    for (int i = 0; i < unitNames.size(); ++i) {
        QVERIFY(DebBuilder::writeTextFile(m_systemd->unitDirectory() + QLatin1Char('/') + unitNames.at(i),
                                          unitTexts.at(i)));
    }
    // A directory of a matching name is not a unit file.
    QVERIFY(QDir().mkpath(m_systemd->unitDirectory() + QStringLiteral("/public-repo-9.service")));
    // The whole list is compared, so the extra directory must add no record in any row, including
    // "none", where it is the only entry the test has made.
    QCOMPARE(recordTexts(HttpServer(paths()).publishedRepos()), expected);
}

void TestPublicationServers::httpIsPublishedOnlyWhileRunning()
{
    const QString a = makeRepoDir(QStringLiteral("a"));
    const QString b = makeRepoDir(QStringLiteral("b"));
    const QString unit =
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/sleep infinity %2\n");
    writeUnit(8000, unit.arg(a, QStringLiteral("8000")));
    writeUnit(8001, unit.arg(b, QStringLiteral("8001")));
    const HttpServer server(paths());
    QVERIFY(!server.isPublished(8000));
    QVERIFY(m_systemd->run({QStringLiteral("start"), QStringLiteral("public-repo-8001.service")}));
    QVERIFY(!server.isPublished(8000));
    QVERIFY(server.isPublished(8001));
    // 800 is the beginning of both 8000 and 8001, so a lookup by partial name would answer true
    // here.
    QVERIFY(!server.isPublished(800));
    // Both units are listed, running or not.
    QCOMPARE(recordTexts(server.publishedRepos()),
             QStringList({QStringLiteral("HTTP 8000 ") + a, QStringLiteral("HTTP 8001 ") + b}));
}

void TestPublicationServers::httpUnitTextOnePass_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/srv/repo";
    // Two chained arg calls would fail on these rows. With "/srv/%1/repo" the second call takes
    // the path's own %1 as the lowest placeholder, giving "/srv/8042/repo" and leaving %2
    // unfilled; with "/srv/%2" it gives "/srv/8042".
    QTest::newRow("placeholder one") << "/srv/%1/repo";
    QTest::newRow("placeholder two") << "/srv/%2";
    QTest::newRow("blank") << "/srv/my repo";
}

void TestPublicationServers::httpUnitTextOnePass()
{
    QFETCH(QString, path);
    const QString text = HttpServer::unitText(QString::fromLatin1(SleepTemplate), path, 8042);
    // The line breaks on both sides pin the complete line, so nothing may be added to the path or
    // cut from it, not even quotes around a blank.
    QVERIFY2(text.contains(QStringLiteral("\nWorkingDirectory=") + path + QLatin1Char('\n')),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nExecStart=/usr/bin/sleep infinity 8042\n")), qPrintable(text));
    // The template holds %2 twice, here and in ExecStart, and both places have to be filled.
    QVERIFY(text.contains(QStringLiteral("Description=test publication on 8042\n")));
}

void TestPublicationServers::httpPublishAndUnpublish()
{
    const QString repo = makeRepoDir(QStringLiteral("repo"));
    HttpServer server(paths());
    const QString unitPath = server.unitFilePath(8000);
    // The recorded calls are searched further down, so they must begin with this publish.
    m_systemd->clearCalls();

    QVERIFY2(server.publish(repo, 8000), qPrintable(server.errorString()));
    QVERIFY(server.isPublished(8000));
    QVERIFY(m_systemd->isEnabled(QStringLiteral("public-repo-8000")));
    QCOMPARE(readFile(unitPath), HttpServer::unitText(QString::fromLatin1(SleepTemplate), repo, 8000));
    // Masks out the other bits: other users may read the unit file but not write it. ReadOther
    // alone has to remain.
    QCOMPARE(QFileInfo(unitPath).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::ReadOther);
    QCOMPARE(recordTexts(server.publishedRepos()), QStringList({QStringLiteral("HTTP 8000 ") + repo}));
    // The unit is written in the unit directory itself, never through a fixed name in /tmp.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/public-repo-8000.service")));
    QCOMPARE(QDir(m_systemd->unitDirectory()).entryList(QDir::Files),
             QStringList({QStringLiteral("public-repo-8000.service")}));
    // The new unit file is read by systemd before the unit starts.
    const QStringList calls = m_systemd->calls();
    // indexOf gives -1 for a missing call. As daemon-reload must be at 0 or later and before the
    // start, a missing start fails this check too. Entries are matched whole, so a "restart" does
    // not count as the start.
    QVERIFY2(calls.indexOf(QStringLiteral("daemon-reload")) >= 0 &&
                 calls.indexOf(QStringLiteral("daemon-reload")) <
                     calls.indexOf(QStringLiteral("start public-repo-8000.service")),
             qPrintable(calls.join(QLatin1String(", "))));
    // The unit's process runs in the published directory.
    const QString pid =
        readFile(m_systemd->stateDirectory() + QStringLiteral("/public-repo-8000.service.pid")).trimmed();
    // The kernel reports the working directory with symbolic links resolved, so this equality
    // needs a temporary path without links in it. If the pid file cannot be read, the marker text
    // leads to a path that does not exist and the comparison fails.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), repo);

    // Unpublishing undoes each effect checked above: the unit is stopped, disabled, and its file
    // removed, which also takes it out of the list.
    QVERIFY2(server.unpublish(8000), qPrintable(server.errorString()));
    QVERIFY(!server.isPublished(8000));
    QVERIFY(!m_systemd->isEnabled(QStringLiteral("public-repo-8000")));
    QVERIFY(!QFileInfo::exists(unitPath));
    QCOMPARE(server.publishedRepos().size(), 0);

    // Unpublishing a port where nothing is published ends with nothing published: true.
    QVERIFY(server.unpublish(8001));
}

void TestPublicationServers::httpPublishRestartsRunningUnit()
{
    const QString first = makeRepoDir(QStringLiteral("first"));
    const QString second = makeRepoDir(QStringLiteral("second"));
    HttpServer server(paths());
    QVERIFY2(server.publish(first, 8000), qPrintable(server.errorString()));
    // Drops the calls of the first publish, so the restart found below can only belong to the
    // second.
    m_systemd->clearCalls();
    QVERIFY2(server.publish(second, 8000), qPrintable(server.errorString()));
    // A plain start of the running unit would keep serving the first directory.
    QVERIFY2(m_systemd->calls().contains(QStringLiteral("restart public-repo-8000.service")),
             qPrintable(m_systemd->calls().join(QLatin1String(", "))));
    QCOMPARE(recordTexts(server.publishedRepos()), QStringList({QStringLiteral("HTTP 8000 ") + second}));
    // Read again after the second publish, because a restart replaces the process and with it the
    // pid.
    const QString pid =
        readFile(m_systemd->stateDirectory() + QStringLiteral("/public-repo-8000.service.pid")).trimmed();
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), second);
}

void TestPublicationServers::httpPublishThatDoesNotRunLeavesNothing()
{
    const QString repo = makeRepoDir(QStringLiteral("repo"));
    // The command exits at once with a failure whatever its arguments are, so the unit is written
    // and started but does not stay running. publish has to notice this itself and take back what
    // it did.
    QVERIFY(DebBuilder::writeTextFile(
        m_dir->filePath(QStringLiteral("failing.service")),
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/false %2\n")));
    HttpServer server(paths(m_dir->filePath(QStringLiteral("failing.service"))));
    QVERIFY(!server.publish(repo, 8000));
    QVERIFY(!server.errorString().isEmpty());
    // What systemd said of the unit before it was taken down, and no file of a fixed name read.
    QVERIFY2(server.log().contains(QStringLiteral("Active: inactive (dead)")), qPrintable(server.log()));
    QVERIFY(!server.isPublished(8000));
    QVERIFY(!m_systemd->isEnabled(QStringLiteral("public-repo-8000")));
    QVERIFY(!QFileInfo::exists(server.unitFilePath(8000)));
    QCOMPARE(server.publishedRepos().size(), 0);
}

void TestPublicationServers::httpPublishWithoutTemplate()
{
    const QString repo = makeRepoDir(QStringLiteral("repo"));
    HttpServer server(paths(m_dir->filePath(QStringLiteral("missing.service"))));
    // unitTemplate() gives the text of the template, not its path, so a file that is not there
    // shows as an empty string.
    QCOMPARE(server.unitTemplate(), QString());
    m_systemd->clearCalls();
    QVERIFY(!server.publish(repo, 8000));
    QVERIFY2(server.errorString().contains(QStringLiteral("missing.service")),
             qPrintable(server.errorString()));
    // No empty unit that would be listed as a publication with port 0.
    QCOMPARE(QDir(m_systemd->unitDirectory()).entryList(QDir::Files), QStringList());
    // publish gives up before its first systemctl call, so there is nothing to roll back.
    QCOMPARE(m_systemd->calls(), QStringList());
}

void TestPublicationServers::httpShippedTemplate()
{
    // Uses the template from the build definition instead of the sleep one. Nothing is published
    // here: the server only loads the text, and unitText fills it in.
    HttpServer server(paths(QStringLiteral(NIMB_UNIT_TEMPLATE)));
    QVERIFY(!server.unitTemplate().isEmpty());
    // The directory holds blanks and a "%1", so this also shows that the real template is filled
    // in one pass.
    const QString unit = HttpServer::unitText(server.unitTemplate(), QStringLiteral("/srv/a %1 b"), 8123);
    const QString unitPath = m_dir->filePath(QStringLiteral("public-repo-8123.service"));
    QVERIFY(DebBuilder::writeTextFile(unitPath, unit));
    // Reads the unit back as an INI file, with the section as the group part of the key:
    // "Service/ExecStart" is ExecStart under [Service].
    const QSettings settings(unitPath, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Service/WorkingDirectory")).toString(),
             QStringLiteral("/srv/a %1 b"));
    QCOMPARE(
        settings.value(QStringLiteral("Service/ExecStart")).toString().split(QLatin1Char(' ')).constLast(),
        QStringLiteral("8123"));
    // systemd itself accepts the unit as it is filled in: no unknown key, no value it cannot parse.
    const QString checked = m_dir->filePath(QStringLiteral("verify/public-repo-8123.service"));
    QVERIFY(
        DebBuilder::writeTextFile(checked, HttpServer::unitText(server.unitTemplate(), m_dir->path(), 8123)));
    // The options keep the check to this unit: manual pages named in it need not be installed, and
    // errors in units it depends on do not count.
    const ToolResult verify = ToolRunner::run(QStringLiteral("systemd-analyze"),
                                              {QStringLiteral("verify"), QStringLiteral("--man=no"),
                                               QStringLiteral("--recursive-errors=no"), checked});
    QVERIFY2(verify.ok, qPrintable(verify.error));
    // The output is checked besides the exit status, so that a mere warning fails the test too.
    QVERIFY2(verify.errorOutput.trimmed().isEmpty(), qPrintable(verify.errorOutput));
    // Unprivileged, read-only, and nothing of systemd's own "%" specifiers left over.
    QVERIFY(unit.contains(QStringLiteral("\nDynamicUser=yes\n")));
    QVERIFY(unit.contains(QStringLiteral("\nProtectSystem=strict\n")));
    // Looks only at the text after "[Unit]", so a comment at the head of the template may mention
    // the placeholders. The directory is removed first because its own "%1" is there on purpose.
    QVERIFY(!unit.section(QStringLiteral("[Unit]"), 1)
                 .remove(QStringLiteral("/srv/a %1 b"))
                 .contains(QLatin1Char('%')));
}

void TestPublicationServers::ftpState_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("published");
    QTest::addColumn<QStringList>("records");

    // Made by the server's own writer, so these rows also check that what configText writes can be
    // read back, including a path with a blank.
    const QString conf = FtpServer::configText(QStringLiteral("/srv/ftp repo"), 8000);
    QTest::newRow("running, asked port")
        << true << conf << 8000 << true << QStringList{QStringLiteral("FTP 8000 /srv/ftp repo")};
    // 800 is the beginning of 8000, so a text search for the port in the configuration would
    // wrongly match.
    QTest::newRow("running, port 800 against 8000")
        << true << conf << 800 << false << QStringList{QStringLiteral("FTP 8000 /srv/ftp repo")};
    // Unlike an HTTP unit, which is listed even when stopped, vsftpd's configuration counts only
    // while the service runs.
    QTest::newRow("stopped with a configuration") << false << conf << 8000 << false << QStringList();
    // The unreadable port is recorded as 0, and asking for port 0 must still answer false, or the
    // failed reading would pass for a publication.
    QTest::newRow("running, port word not a number")
        << true << QStringLiteral("listen_port=ftp\nanon_root=/srv/a\n") << 0 << false
        << QStringList{QStringLiteral("FTP 0 /srv/a")};
    // Of "21 2121" the last word is used, so the port is 2121.
    QTest::newRow("running, several words, last one counts")
        << true << QStringLiteral("listen_port=21 2121\nanon_root=/srv/a\n") << 2121 << true
        << QStringList{QStringLiteral("FTP 2121 /srv/a")};
    // A null config means that no file is written. A running vsftpd without a configuration gives
    // no record, while one whose configuration exists but cannot be read gives "FTP 0 ".
    QTest::newRow("running, no configuration") << true << QString() << 8000 << false << QStringList();
    QTest::newRow("running, configuration unreadable")
        << true << QStringLiteral("<directory>") << 8000 << false << QStringList{QStringLiteral("FTP 0 ")};
}

void TestPublicationServers::ftpState()
{
    QFETCH(bool, running);
    QFETCH(QString, config);
    QFETCH(int, port);
    QFETCH(bool, published);
    QFETCH(QStringList, records);
    QVERIFY(m_systemd->addVsftpdUnit());
    const PublicationPaths p = paths();
    // A directory in place of the file makes reading fail whatever rights the test runs with;
    // taking away read permission would not stop root.
    if (config == QLatin1String("<directory>")) {
        QVERIFY(QDir().mkpath(p.vsftpdConfig));
    } else if (!config.isNull()) {
        QVERIFY(DebBuilder::writeTextFile(p.vsftpdConfig, config));
    }
    if (running) {
        QVERIFY(m_systemd->run({QStringLiteral("start"), QStringLiteral("vsftpd.service")}));
    }
    const FtpServer server(p);
    QCOMPARE(server.isPublished(port), published);
    QCOMPARE(recordTexts(server.publishedRepos()), records);
    // Asking for the state leaves the log empty, even in the row where the configuration cannot be
    // read.
    QCOMPARE(server.log(), QString());
}

void TestPublicationServers::ftpPublishAndUnpublish()
{
    // Here the unit has to be set up first, whereas an HTTP publish writes its own unit file.
    QVERIFY(m_systemd->addVsftpdUnit());
    const QString repo = makeRepoDir(QStringLiteral("repo"));
    const PublicationPaths p = paths();
    FtpServer server(p);
    QVERIFY2(server.publish(repo, 2121), qPrintable(server.errorString()));
    // The complete file is compared, including the order of the keys, so a change to what publish
    // writes has to be repeated here.
    QCOMPARE(
        readFile(p.vsftpdConfig),
        QStringLiteral("listen=yes\nlisten_ipv6=no\nlisten_port=2121\nanonymous_enable=yes\nlocal_enable=no\n"
                       "anon_root=%1\nno_anon_password=yes\nhide_ids=yes\n")
            .arg(repo));
    QVERIFY(server.isPublished(2121));
    QVERIFY(m_systemd->isEnabled(QStringLiteral("vsftpd")));
    QCOMPARE(recordTexts(server.publishedRepos()), QStringList({QStringLiteral("FTP 2121 ") + repo}));

    // A second publish moves vsftpd: it is restarted to read its new configuration.
    const QString other = makeRepoDir(QStringLiteral("other"));
    m_systemd->clearCalls();
    QVERIFY2(server.publish(other, 2122), qPrintable(server.errorString()));
    QVERIFY(m_systemd->calls().contains(QStringLiteral("restart vsftpd.service")));
    // There is one vsftpd with one configuration, so publishing on 2122 replaces the publication
    // on 2121. HTTP differs in having a unit for each port.
    QVERIFY(!server.isPublished(2121));
    QVERIFY(server.isPublished(2122));

    // Stops and disables the service. The configuration left behind yields no record once vsftpd
    // is stopped, as the stopped row of ftpState shows.
    QVERIFY2(server.unpublish(2122), qPrintable(server.errorString()));
    QVERIFY(!server.isPublished(2122));
    QVERIFY(!m_systemd->isActive(QStringLiteral("vsftpd")));
    QVERIFY(!m_systemd->isEnabled(QStringLiteral("vsftpd")));
    // The configuration stays.
    QVERIFY(readFile(p.vsftpdConfig).contains(QStringLiteral("anon_root=") + other));
}

void TestPublicationServers::ftpUnpublishOtherPort()
{
    QVERIFY(m_systemd->addVsftpdUnit());
    const QString repo = makeRepoDir(QStringLiteral("repo"));
    FtpServer server(paths());
    QVERIFY2(server.publish(repo, 2121), qPrintable(server.errorString()));
    // Nothing is published on 21: the publication on 2121 stays.
    QVERIFY(server.unpublish(21));
    QVERIFY(server.isPublished(2121));
    QVERIFY(m_systemd->isActive(QStringLiteral("vsftpd")));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPublicationServers)
#include "tst_publicationservers.moc"
