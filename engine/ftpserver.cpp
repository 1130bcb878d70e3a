/*
 * Points vsftpd at one repository by rewriting its configuration file and driving its systemd
 * service. publish checks the file, keeps a copy of the original, replaces the configuration and
 * only then starts the service, so a refusal or write error leaves the service alone. The object
 * does not remember what it published: isPublished, unpublish and publishedRepos read the state
 * back from the service and the file. Publishing again on another port therefore replaces the
 * earlier publication.
 */
#include "engine/ftpserver.h"

#include "platform/systemdservice.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

using NimbAdmin::SystemdService;

FtpServer::FtpServer(const PublicationPaths &paths)
    : m_paths(paths)
    , m_service(std::make_unique<SystemdService>(QStringLiteral("vsftpd"), paths.systemctl))
{
}

// Defined here because the header only declares SystemdService, and unique_ptr needs the complete
// type to delete it.
FtpServer::~FtpServer() = default;

// listen_port and anon_root are read back by configuredPort and publishedRepos, so these names
// must stay the same in all three places. vsftpd accepts no spaces around "=".
QString FtpServer::configText(const QString &path, int port)
{
    const QStringList lines = {
        QStringLiteral("listen=yes"),
        QStringLiteral("listen_ipv6=no"),
        QStringLiteral("listen_port=%1").arg(port),
        QStringLiteral("anonymous_enable=yes"),
        QStringLiteral("local_enable=no"),
        QStringLiteral("anon_root=%1").arg(path),
        QStringLiteral("no_anon_password=yes"),
        QStringLiteral("hide_ids=yes"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool FtpServer::publish(const QString &path, int port)
{
    m_errorString.clear();
    const QString refusal = PublicationPaths::replacementRefusal(m_paths.vsftpdConfig);
    if (!refusal.isEmpty()) {
        m_errorString = refusal;
        return false;
    }
    if (!keepOriginal()) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the configuration in commit, so a failure
    // before that leaves the old file whole. commit also reports earlier write errors, which is
    // why the write below is not checked.
    QSaveFile config(m_paths.vsftpdConfig);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(m_paths.vsftpdConfig, config.errorString());
        return false;
    }
    config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                          QFileDevice::ReadOther);
    config.write(configText(path, port).toUtf8());
    if (!config.commit()) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(m_paths.vsftpdConfig, config.errorString());
        return false;
    }

    // vsftpd takes a new port and directory from its configuration at start, so a running service
    // has to be restarted.
    const bool started = m_service->isActive() ? m_service->restart() : m_service->start();
    const QString startError = started ? QString() : m_service->errorString();
    // Gives a vsftpd that rejects its configuration time to exit, so that it is not taken for
    // running. The calling thread is blocked meanwhile.
    QThread::sleep(1);

    // Success depends on the state read back, not on what the start call returned.
    if (isPublished(port)) {
        if (!m_service->isEnabled()) {
            m_service->enable();
        }
        return true;
    }
    m_errorString =
        startError.isEmpty() ? QStringLiteral("vsftpd stopped right after its start.") : startError;
    return false;
}

QString FtpServer::originalCopyPath() const
{
    return m_paths.vsftpdConfig + QStringLiteral(".nimb-admin-repo.orig");
}

bool FtpServer::keepOriginal()
{
    if (!QFileInfo::exists(m_paths.vsftpdConfig)) {
        return true;
    }
    QFile original(m_paths.vsftpdConfig);
    if (!original.open(QIODevice::ReadOnly)) {
        m_errorString =
            QStringLiteral("Cannot read %1: %2").arg(m_paths.vsftpdConfig, original.errorString());
        return false;
    }
    // Made once and never replaced: it holds the administrator's own settings. Anything already there
    // (even a link) counts as made, so nothing is ever written through a name planted there.
    QFile copy(originalCopyPath());
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // NewOnly makes the open fail when the name is taken, which is no error here. The link
        // test is needed besides exists, which follows links and is false for a dangling one.
        if (QFileInfo(originalCopyPath()).isSymLink() || QFileInfo::exists(originalCopyPath())) {
            return true;
        }
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(originalCopyPath(), copy.errorString());
        return false;
    }
    // Set while the copy is still empty, so its content is not written under wider permissions
    // than the original has.
    copy.setPermissions(QFileInfo(m_paths.vsftpdConfig).permissions());
    // The flush brings out errors such as a full disk now. A partial copy must be removed, or the
    // next call would take it for the finished original.
    if (copy.write(original.readAll()) < 0 || !copy.flush()) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(originalCopyPath(), copy.errorString());
        copy.close();
        copy.remove();
        return false;
    }
    copy.close();
    return true;
}

bool FtpServer::unpublish(int port)
{
    m_errorString.clear();
    if (m_service->isActive()) {
        const int configured = configuredPort();
        // With port 21 asked for and 2121 configured, vsftpd keeps running and the call succeeds.
        // When no port can be read, the service is stopped all the same.
        if (configured > 0 && configured != port) {
            // vsftpd serves another port: that publication is not this one.
            return true;
        }
        m_service->stop();
        if (m_service->isActive()) {
            m_errorString = m_service->errorString().isEmpty() ? QStringLiteral("vsftpd is still running.")
                                                               : m_service->errorString();
        }
    }
    // Also done when vsftpd was not running, so that it does not come back at the next boot.
    m_service->disable();
    return !isPublished(port) && m_errorString.isEmpty();
}

int FtpServer::configuredPort() const
{
    QFile file(m_paths.vsftpdConfig);
    // The open only tests whether the file can be read; iniSection then reads it by its path.
    if (!QFileInfo(m_paths.vsftpdConfig).isFile() || !file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    file.close();
    return portFromWord(iniSection(m_paths.vsftpdConfig, QString()).value(QStringLiteral("listen_port")));
}

bool FtpServer::isPublished(int port) const
{
    if (!m_service->isActive()) {
        return false;
    }
    const int configured = configuredPort();
    // The test for a positive port keeps the -1 of an unreadable configuration from matching a
    // caller's -1.
    return configured > 0 && configured == port;
}

QList<PublishedRepo> FtpServer::publishedRepos() const
{
    if (!QFileInfo::exists(m_paths.vsftpdConfig) || !m_service->isActive()) {
        return {};
    }
    const QHash<QString, QString> config = iniSection(m_paths.vsftpdConfig, QString());
    PublishedRepo repo;
    repo.port = portFromWord(config.value(QStringLiteral("listen_port")));
    repo.serverType = QStringLiteral("FTP");
    repo.repoPath = config.value(QStringLiteral("anon_root"));
    return {repo};
}
