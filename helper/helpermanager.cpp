#include "helper/helpermanager.h"

#include "engine/enginetypes.h"
#include "engine/helperservice.h"
#include "engine/sourceslistfile.h"

#include <PolkitQt1/Authority>
#include <PolkitQt1/Subject>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

HelperManager::HelperManager(const PublicationPaths &paths, const QDBusConnection &connection,
                             int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_connection(connection)
    , m_httpServer(paths)
    , m_ftpServer(paths)
{
    m_idleTimer.setSingleShot(true);
    if (idleTimeoutMs > 0) {
        m_idleTimer.setInterval(idleTimeoutMs);
        connect(&m_idleTimer, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
        m_idleTimer.start();
    }
}

bool HelperManager::registerOnBus(QString *error)
{
    if (!m_connection.isConnected()) {
        *error = QStringLiteral("No system bus: %1").arg(m_connection.lastError().message());
        return false;
    }
    if (!m_connection.registerObject(QString::fromLatin1(HelperObjectPath),
                                     QString::fromLatin1(HelperInterfaceName), this,
                                     QDBusConnection::ExportScriptableSlots)) {
        *error = QStringLiteral("Cannot register the object: %1").arg(m_connection.lastError().message());
        return false;
    }
    if (!m_connection.registerService(QString::fromLatin1(HelperServiceName))) {
        *error = QStringLiteral("Cannot own the name %1: %2")
                     .arg(QString::fromLatin1(HelperServiceName), m_connection.lastError().message());
        return false;
    }
    return true;
}

QString HelperManager::pathRefusal(const QString &path)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\x00-\\x1f\\x7f%,;\"\\\\#]"));
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("The path \"%1\" is not absolute.").arg(path);
    }
    if (path.contains(forbidden)) {
        return QStringLiteral("The path \"%1\" holds a character that is not allowed.").arg(path);
    }
    if (QDir::cleanPath(path) != path || path != path.trimmed()) {
        return QStringLiteral("The path \"%1\" is not in its clean form.").arg(path);
    }
    if (!QFileInfo(path).isDir()) {
        return QStringLiteral("%1 is not a directory.").arg(path);
    }
    if (!QFileInfo(path + QStringLiteral("/conf/distributions")).isFile()) {
        return QStringLiteral("%1 is not a repository: it has no conf/distributions.").arg(path);
    }
    return QString();
}

void HelperManager::touch()
{
    if (m_idleTimer.interval() > 0) {
        m_idleTimer.start();
    }
}

bool HelperManager::authorize()
{
    touch();
    const QString caller = message().service();
    PolkitQt1::Authority *authority = PolkitQt1::Authority::instance();
    const PolkitQt1::Authority::Result result = authority->checkAuthorizationSync(
        QString::fromLatin1(HelperPolkitAction), PolkitQt1::SystemBusNameSubject(caller),
        PolkitQt1::Authority::AllowUserInteraction);
    if (result == PolkitQt1::Authority::Yes) {
        return true;
    }
    QString reason = QStringLiteral("Not authorized for %1.").arg(QString::fromLatin1(HelperPolkitAction));
    if (authority->hasError()) {
        reason += QLatin1Char(' ') + authority->errorDetails();
        authority->clearError();
    }
    sendErrorReply(QDBusError::AccessDenied, reason);
    return false;
}

bool HelperManager::refuse(const QString &reason)
{
    sendErrorReply(QDBusError::InvalidArgs, reason);
    return false;
}

void HelperManager::sendError(const QString &title, const QString &detail)
{
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(message().service(), QString::fromLatin1(HelperObjectPath),
                                           QString::fromLatin1(HelperInterfaceName), QStringLiteral("Error"));
    signal << title << detail;
    m_connection.send(signal);
}

RepoServer *HelperManager::server(int protocol)
{
    switch (protocol) {
    case HTTP:
        return &m_httpServer;
    case FTP:
        return &m_ftpServer;
    default:
        return nullptr;
    }
}

bool HelperManager::AddLocalSource(const QString &entry)
{
    if (!authorize()) {
        return false;
    }
    if (!SourcesListFile::isValidEntry(entry)) {
        return refuse(QStringLiteral("Not an apt source line of a repository: \"%1\"").arg(entry));
    }
    SourcesListFile file(m_paths.sourcesList);
    if (!file.addEntry(entry)) {
        sendError(tr("Cannot add the line to the local sources list"), file.errorString());
        return false;
    }
    return true;
}

bool HelperManager::RemoveLocalSource(const QString &entry)
{
    if (!authorize()) {
        return false;
    }
    if (!SourcesListFile::isValidEntry(entry)) {
        return refuse(QStringLiteral("Not an apt source line of a repository: \"%1\"").arg(entry));
    }
    SourcesListFile file(m_paths.sourcesList);
    if (!file.removeEntry(entry)) {
        sendError(tr("Cannot remove the line from the local sources list"), file.errorString());
        return false;
    }
    return true;
}

bool HelperManager::PublishRepo(const QString &path, int port, int protocol)
{
    if (!authorize()) {
        return false;
    }
    RepoServer *target = server(protocol);
    if (!target) {
        return refuse(QStringLiteral("Unknown protocol %1.").arg(protocol));
    }
    if (port < 1 || port > 65535) {
        return refuse(QStringLiteral("The port %1 is not between 1 and 65535.").arg(port));
    }
    const QString refusal = pathRefusal(path);
    if (!refusal.isEmpty()) {
        return refuse(refusal);
    }
    if (!target->publish(path, port)) {
        QString detail = target->errorString();
        const QString log = target->log().trimmed();
        if (!log.isEmpty()) {
            detail += QLatin1Char('\n') + log;
        }
        sendError(tr("Cannot publish %1 on port %2").arg(path).arg(port), detail);
        return false;
    }
    return true;
}

bool HelperManager::UnpublishRepo(int port, int protocol)
{
    if (!authorize()) {
        return false;
    }
    RepoServer *target = server(protocol);
    if (!target) {
        return refuse(QStringLiteral("Unknown protocol %1.").arg(protocol));
    }
    if (port < 1 || port > 65535) {
        return refuse(QStringLiteral("The port %1 is not between 1 and 65535.").arg(port));
    }
    if (!target->unpublish(port)) {
        sendError(tr("Cannot end the publication on port %1").arg(port), target->errorString());
        return false;
    }
    return true;
}
