/*
 * Serves each repository directory through a systemd unit of its own and keeps no list in memory:
 * the unit files in the unit directory are the record. publish() writes the unit file, starts the
 * service and lets the observed running state decide, undoing its steps when the service is not
 * running. unpublish() stops the service before it touches the file. Both clear m_errorString
 * first and ask PublicationPaths whether the file may be replaced before they change anything.
 */
#include "engine/httpserver.h"

#include "platform/systemdservice.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

using NimbAdmin::SystemdService;

HttpServer::HttpServer(const PublicationPaths &paths)
    : m_paths(paths)
{
    // A template that cannot be opened stays empty here and becomes an error only in publish();
    // unpublish() and the queries work without it.
    QFile file(m_paths.unitTemplate);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_unitTemplate = QString::fromUtf8(file.readAll());
    }
}

QString HttpServer::serviceName(int port)
{
    return QStringLiteral("public-repo-%1").arg(port);
}

QString HttpServer::unitFileName(int port)
{
    return QStringLiteral("%1.service").arg(serviceName(port));
}

QString HttpServer::unitFilePath(int port) const
{
    return QStringLiteral("%1/%2").arg(m_paths.unitDirectory, unitFileName(port));
}

QString HttpServer::unitText(const QString &unitTemplate, const QString &path, int port)
{
    return unitTemplate.arg(path, QString::number(port));
}

bool HttpServer::publish(const QString &path, int port)
{
    m_errorString.clear();
    m_log.clear();
    if (m_unitTemplate.trimmed().isEmpty()) {
        m_errorString = QStringLiteral("The unit template %1 cannot be read.").arg(m_paths.unitTemplate);
        return false;
    }

    const QString target = unitFilePath(port);
    // Asked before the file is opened, because QSaveFile follows a link and would write to its
    // target.
    const QString refusal = PublicationPaths::replacementRefusal(target);
    if (!refusal.isEmpty()) {
        m_errorString = refusal;
        return false;
    }
    // The text goes to a temporary file that commit() renames over the target, so a failure leaves
    // an older unit whole. A failed write() also makes commit() fail, which is why its result is
    // not tested on its own.
    QSaveFile unit(target);
    if (!unit.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(target, unit.errorString());
        return false;
    }
    // Mode 0644, set before commit() so that the unit does not appear in the directory with the
    // temporary file's mode.
    unit.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    unit.write(unitText(m_unitTemplate, path, port).toUtf8());
    if (!unit.commit()) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(target, unit.errorString());
        return false;
    }

    // A unit of this port that runs already serves the directory it was started with: restart it so
    // that the new unit file counts.
    const SystemdService service(serviceName(port), m_paths.systemctl);
    const bool started = service.isActive() ? service.restart() : service.start();
    const QString startError = started ? QString() : service.errorString();
    QThread::sleep(1);

    // The running state counts, not the result of the start call. The unit is enabled only once it
    // runs.
    if (isPublished(port)) {
        if (!service.isEnabled()) {
            service.enable();
        }
        return true;
    }
    m_errorString =
        startError.isEmpty()
            ? QStringLiteral("The service %1 stopped right after its start.").arg(serviceName(port))
            : startError;
    // What systemd knows of the failure, asked before the unit is taken down again.
    m_log = service.status(LogLines);
    // Stopped and disabled while the unit file still exists; the reload after the removal makes
    // systemd forget it.
    service.stop();
    service.disable();
    QFile::remove(target);
    service.daemonReload();
    return false;
}

bool HttpServer::unpublish(int port)
{
    m_errorString.clear();
    const QString target = unitFilePath(port);
    const QString refusal = PublicationPaths::replacementRefusal(target);
    if (!refusal.isEmpty()) {
        // A masked unit is the administrator's: neither stopped nor unmasked here.
        m_errorString = refusal;
        return false;
    }
    const SystemdService service(serviceName(port), m_paths.systemctl);
    // A failed stop matters only while the unit file exists: for a port with neither a running
    // service nor a file, the method goes on and returns true.
    const bool stopped = service.stop();
    // Kept now, because isActive() below uses the same object.
    const QString stopError = service.errorString();
    // A unit that did not stop keeps its file: the publication goes on and stays listed.
    if (service.isActive() || (!stopped && QFileInfo::exists(target))) {
        m_errorString = stopError.isEmpty()
                            ? QStringLiteral("The service %1 is still running.").arg(serviceName(port))
                            : stopError;
        return false;
    }
    service.disable();
    QFile unit(target);
    // A failed removal does not return early: systemd is reloaded all the same, and the file check
    // at the end gives false.
    if (unit.exists() && !unit.remove()) {
        m_errorString = QStringLiteral("Cannot remove %1: %2").arg(target, unit.errorString());
    }
    service.daemonReload();
    return !QFileInfo::exists(target);
}

bool HttpServer::isPublished(int port) const
{
    return SystemdService(serviceName(port), m_paths.systemctl).isActive();
}

QList<PublishedRepo> HttpServer::publishedRepos() const
{
    QList<PublishedRepo> repos;
    const QDir directory(m_paths.unitDirectory);
    // Sorted by name as text, so port 10000 comes before port 8080.
    const QFileInfoList units =
        directory.entryInfoList({QStringLiteral("public-repo*.service")}, QDir::Files, QDir::Name);
    for (const QFileInfo &unit : units) {
        const QHash<QString, QString> service = iniSection(unit.filePath(), QStringLiteral("Service"));
        PublishedRepo repo;
        // A key missing from the unit gives an empty string, so such a unit is still listed, with
        // an empty path.
        repo.repoPath = service.value(QStringLiteral("WorkingDirectory"));
        repo.port = portFromWord(service.value(QStringLiteral("ExecStart")));
        repo.serverType = QStringLiteral("HTTP");
        repos.append(repo);
    }
    return repos;
}

QString HttpServer::log() const
{
    return m_log;
}
