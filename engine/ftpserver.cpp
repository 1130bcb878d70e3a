#include "engine/ftpserver.h"

#include "platform/systemdservice.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

using NimbAdmin::SystemdService;

FtpServer::FtpServer(const PublicationPaths &paths)
    : m_paths(paths)
    , m_service(std::make_unique<SystemdService>(QStringLiteral("vsftpd"), paths.systemctl))
{
}

FtpServer::~FtpServer() = default;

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

    const bool started = m_service->isActive() ? m_service->restart() : m_service->start();
    const QString startError = started ? QString() : m_service->errorString();
    QThread::sleep(1);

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

bool FtpServer::unpublish(int port)
{
    m_errorString.clear();
    if (m_service->isActive()) {
        const int configured = configuredPort();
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
    m_service->disable();
    return !isPublished(port) && m_errorString.isEmpty();
}

int FtpServer::configuredPort() const
{
    QFile file(m_paths.vsftpdConfig);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    file.close();
    const QSettings settings(m_paths.vsftpdConfig, QSettings::IniFormat);
    return portFromWord(settings.value(QStringLiteral("listen_port")).toString());
}

bool FtpServer::isPublished(int port) const
{
    if (!m_service->isActive()) {
        return false;
    }
    const int configured = configuredPort();
    return configured > 0 && configured == port;
}

QList<PublishedRepo> FtpServer::publishedRepos() const
{
    if (!QFileInfo::exists(m_paths.vsftpdConfig) || !m_service->isActive()) {
        return {};
    }
    const QSettings settings(m_paths.vsftpdConfig, QSettings::IniFormat);
    PublishedRepo repo;
    repo.port = portFromWord(settings.value(QStringLiteral("listen_port")).toString());
    repo.serverType = QStringLiteral("FTP");
    repo.repoPath = settings.value(QStringLiteral("anon_root")).toString();
    return {repo};
}
