/*
 * Serves the calls of a privileged D-Bus helper that edits the local apt sources list and
 * publishes repositories over HTTP or FTP. A call enters through one of the four scriptable slots,
 * which copy their arguments into a step and hand it to authorizeThen(). The slot returns at once;
 * when polkit agrees, the event loop later runs the step, which checks its arguments, does the
 * work through a SourcesListFile or a RepoServer, and ends in reply(), refuse() or fail(). A step
 * has to send one answer on each of its paths, because the delayed reply leaves nobody else to do
 * it. The idle timer and the count of open authorisations are shared by the calls and decide when
 * the process quits.
 */
#include "helper/helpermanager.h"

#include "engine/enginetypes.h"
#include "engine/helperservice.h"
#include "engine/sourceslistfile.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QVariantMap>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char PolkitService[] = "org.freedesktop.PolicyKit1";
const char PolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
const char PolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user (an authentication agent) for a password.
constexpr quint32 AllowUserInteraction = 1;

using StringMap = QMap<QString, QString>;

// True when each of the given bits is set, not just one of them: with S_IROTH | S_IXOTH (0005) a
// mode of 0755 passes, while 0754 fails for lack of the search bit. stat() follows symbolic links,
// so the target's mode counts, and a path that cannot be examined gives false.
bool hasModeBits(const QString &path, mode_t bits)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & bits) == bits;
}
} // namespace

HelperManager::HelperManager(const PublicationPaths &paths, const QDBusConnection &connection,
                             int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_connection(connection)
    , m_httpServer(paths)
    , m_ftpServer(paths)
{
    // The a{ss} type must be known to QtDBus before authorizeThen() can send its empty details map
    // in a polkit call.
    qDBusRegisterMetaType<StringMap>();
    m_idleTimer.setSingleShot(true);
    // With 0 the interval stays 0 and the timer is never started; touch() reads that interval as
    // "no idle limit".
    if (idleTimeoutMs > 0) {
        m_idleTimer.setInterval(idleTimeoutMs);
        connect(&m_idleTimer, &QTimer::timeout, this, &HelperManager::idleTimeout);
        m_idleTimer.start();
    }
}

bool HelperManager::registerOnBus(QString *error)
{
    if (!m_connection.isConnected()) {
        *error = QStringLiteral("No system bus: %1").arg(m_connection.lastError().message());
        return false;
    }
    // The object comes before the name, so a client that sees the name appear on the bus finds the
    // object already there. Only members marked scriptable are exported, which keeps the other
    // methods of this class out of reach of the bus.
    if (!m_connection.registerObject(
            QString::fromLatin1(HelperObjectPath), QString::fromLatin1(HelperInterfaceName), this,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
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

// The checks on the text come first and the ones that ask the file system last, so a malformed
// path is refused without being looked up. The first failing check decides the message.
QString HelperManager::pathRefusal(const QString &path)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\x00-\\x1f\\x7f%,;\"\\\\#]"));
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("The path \"%1\" is not absolute.").arg(path);
    }
    if (path.contains(forbidden)) {
        return QStringLiteral("The path \"%1\" holds a character that is not allowed.").arg(path);
    }
    // cleanPath() drops a trailing slash and resolves "." and "..", so "/srv/repo/" and
    // "/srv/a/../repo" are refused while "/srv/repo" passes. It keeps outer spaces, which is why
    // trimmed() is compared as well.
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

// Looks at the permission bits for others alone, since the helper's own access says nothing about
// what the web server's user may read. The flag `readable` only goes from true to false, and once
// it is false the remaining lookups are skipped.
QString HelperManager::readabilityRefusal(const QString &path)
{
    bool readable = hasModeBits(path, S_IROTH | S_IXOTH);
    for (const char *inner : {"dists", "pool"}) {
        const QString directory = path + QLatin1Char('/') + QLatin1String(inner);
        // A repository without dists or pool is not refused for that; just the ones that exist are
        // checked.
        if (readable && QFileInfo(directory).isDir()) {
            readable = hasModeBits(directory, S_IROTH | S_IXOTH);
        }
    }
    // Climbs from the parent to the root: for /srv/repos/debian it looks at /srv/repos, /srv and
    // /. Passing through a directory needs the search bit only, so the read bit is not asked for
    // here. The break at "/" is what ends the climb, because the parent of "/" is "/" again.
    for (QString directory = QFileInfo(path).path(); readable; directory = QFileInfo(directory).path()) {
        readable = hasModeBits(directory, S_IXOTH);
        if (directory == QLatin1String("/")) {
            break;
        }
    }
    if (readable) {
        return QString();
    }
    return tr("The web server runs as an unprivileged user and cannot read %1. Make it readable by others "
              "or publish a repository outside your home directory.")
        .arg(path);
}

// Finds out by trying to bind the port, then closes the socket, so the answer holds for that
// moment only and the port is not reserved. Without a socket to try with, the answer is false and
// publishRepo() goes on to the server's own attempt.
bool HelperManager::isPortInUse(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    // Like the servers themselves, accept a port whose last connections still linger.
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    // The wildcard address also collides with a listener that is bound to a single address of this
    // machine.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only EADDRINUSE counts as in use; a bind that fails for another reason, such as EACCES on a
    // low port, gives false. errno is read before close(), which could overwrite it.
    const bool inUse = ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    ::close(socket);
    return inUse;
}

// Runs apt-config and waits for it, so the helper's thread handles no other call meanwhile;
// starting and finishing may each take up to 15 seconds. A program that is absent, too slow or
// fails counts as "no ftp method".
bool HelperManager::aptHasFtpMethod()
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fixes the locale for output that is parsed below. LANGUAGE is removed too, because gettext
    // can prefer it when choosing messages.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("apt-config"), {QStringLiteral("dump")});
    if (!process.waitForStarted(15000) || !process.waitForFinished(15000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // After a timeout the process is still running, and it must be gone before the QProcess is
        // destroyed at the return.
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    // The value must not be empty: a line Dir::Bin::Methods::ftp "ftp"; matches, one with "" does
    // not. MultilineOption makes ^ and $ apply to each line of the dump instead of to the whole
    // output.
    static const QRegularExpression method(QStringLiteral("^Dir::Bin::Methods::ftp \"([^\"]+)\";$"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::MultilineOption);
    return method.match(QString::fromUtf8(process.readAllStandardOutput())).hasMatch();
}

// Starting a running timer begins its interval anew, so each call pushes the end of the helper
// back by the full time.
void HelperManager::touch()
{
    if (m_idleTimer.interval() > 0) {
        m_idleTimer.start();
    }
}

void HelperManager::idleTimeout()
{
    // A caller whose authorisation is still open gets its answer first.
    if (m_pendingAuthorizations > 0) {
        // The timer is single-shot and has just fired; without this start it would not come back
        // to end the helper later.
        m_idleTimer.start();
        return;
    }
    QCoreApplication::quit();
}

// The slots' common path. The part before asyncCall() runs inside the D-Bus call, the lambda runs
// later from the event loop, when the slot has long returned; what the lambda needs is therefore
// captured by value.
void HelperManager::authorizeThen(const Step &step)
{
    touch();
    // Tells QtDBus to drop the slot's return value. It must be set before the slot returns, or the
    // caller would get that value as its answer before polkit has spoken.
    setDelayedReply(true);
    // message() is valid only while the slot runs, so the call is copied here for the later
    // answer.
    const QDBusMessage call = message();

    QDBusMessage check =
        QDBusMessage::createMethodCall(QLatin1String(PolkitService), QLatin1String(PolkitPath),
                                       QLatin1String(PolkitInterface), QStringLiteral("CheckAuthorization"));
    // Builds polkit's subject structure (sa{sv}). The name in it is the sender that the bus itself
    // put on the message, for instance ":1.42", not something taken from the caller's arguments.
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name") << QVariantMap{{QStringLiteral("name"), call.service()}};
    subject.endStructure();
    check << QVariant::fromValue(subject) << QString::fromLatin1(HelperPolkitAction)
          << QVariant::fromValue(StringMap()) << QVariant::fromValue(AllowUserInteraction) << QString();

    // Goes up once for each check and down once in the handler, which also runs on an error or a
    // timeout. A missed decrement would keep idleTimeout() from ever quitting.
    ++m_pendingAuthorizations;
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(check, AuthorizationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, call, step](QDBusPendingCallWatcher *w) {
                // The watcher is still emitting its signal here, so it may only be deleted once
                // control is back in the event loop.
                w->deleteLater();
                --m_pendingAuthorizations;
                // Time spent at a password dialog does not count as idle: the full interval starts
                // again with the answer.
                touch();
                const QDBusMessage answer = w->reply();
                // Starts as refused and is changed only by a well-formed answer, so an error, a
                // timeout or a reply of another shape denies the call.
                bool allowed = false;
                QString reason =
                    QStringLiteral("Not authorized for %1.").arg(QString::fromLatin1(HelperPolkitAction));
                // The signature is compared before unpacking, because the fields are then read in
                // exactly that order and with those types: two booleans and a string map inside
                // one structure.
                if (answer.type() == QDBusMessage::ReplyMessage &&
                    answer.signature() == QLatin1String("(bba{ss})")) {
                    bool challenge = false;
                    StringMap details;
                    const QDBusArgument result = answer.arguments().at(0).value<QDBusArgument>();
                    result.beginStructure();
                    result >> allowed >> challenge >> details;
                    result.endStructure();
                } else if (answer.type() == QDBusMessage::ErrorMessage) {
                    reason += QLatin1Char(' ') + answer.errorMessage();
                }
                if (!allowed) {
                    m_connection.send(call.createErrorReply(QDBusError::AccessDenied, reason));
                    return;
                }
                // From here on the step owns the call and has to answer it; a path that returns
                // without sending would leave the caller waiting until its own timeout.
                step(call);
            });
}

void HelperManager::reply(const QDBusMessage &call, bool value)
{
    m_connection.send(call.createReply(QVariant::fromValue(value)));
}

void HelperManager::refuse(const QDBusMessage &call, const QString &reason)
{
    m_connection.send(call.createErrorReply(QDBusError::InvalidArgs, reason));
}

// The signal goes out before the reply on the same connection, and the bus keeps that order, so
// the caller has the reason in hand when it reads false.
void HelperManager::fail(const QDBusMessage &call, const QString &title, const QString &detail)
{
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(call.service(), QString::fromLatin1(HelperObjectPath),
                                           QString::fromLatin1(HelperInterfaceName), QStringLiteral("Error"));
    signal << title << detail;
    m_connection.send(signal);
    reply(call, false);
}

// Gives a borrowed pointer to a member, or null for a number that is neither protocol. The number
// comes straight from the bus, so a caller must test for null, as checkedServer() does.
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
    authorizeThen([this, entry](const QDBusMessage &call) { changeLocalSource(call, entry, true); });
    // This value never reaches the D-Bus caller, since authorizeThen() has switched to a delayed
    // reply; the real result is sent by the step. The same holds for the three slots below.
    return false;
}

bool HelperManager::RemoveLocalSource(const QString &entry)
{
    authorizeThen([this, entry](const QDBusMessage &call) { changeLocalSource(call, entry, false); });
    return false;
}

bool HelperManager::PublishRepo(const QString &path, int port, int protocol)
{
    authorizeThen(
        [this, path, port, protocol](const QDBusMessage &call) { publishRepo(call, path, port, protocol); });
    return false;
}

bool HelperManager::UnpublishRepo(int port, int protocol)
{
    authorizeThen([this, port, protocol](const QDBusMessage &call) { unpublishRepo(call, port, protocol); });
    return false;
}

// Adding and removing share the check of the entry, so a malformed line is refused with
// InvalidArgs before the sources list is touched in either direction.
void HelperManager::changeLocalSource(const QDBusMessage &call, const QString &entry, bool add)
{
    if (!SourcesListFile::isValidEntry(entry)) {
        refuse(call, QStringLiteral("Not an apt source line of a repository: \"%1\"").arg(entry));
        return;
    }
    SourcesListFile file(m_paths.sourcesList);
    if (!add) {
        if (!file.removeEntry(entry)) {
            fail(call, tr("Cannot remove the line from the local sources list"), file.errorString());
            return;
        }
        reply(call, true);
        return;
    }
    const QString title = tr("Cannot add the line to the local sources list");
    static const QRegularExpression ftpLine(QStringLiteral("^deb (?:\\[[^\\]]*\\] )?ftp://"));
    // The cheap text test stands first, so apt-config is run for ftp lines only. Removal has
    // already returned above, so an ftp line can be taken out even where apt lacks the method.
    if (entry.contains(ftpLine) && !aptHasFtpMethod()) {
        // Debian's apt refuses ftp sources: with such a line every "apt-get update" of the machine fails.
        fail(call, title,
             tr("apt on this machine has no ftp method (Debian's apt disables it by default), so with this "
                "line every \"apt-get update\" would fail. Enable the method by setting "
                "Dir::Bin::Methods::ftp to \"ftp\" in a file under /etc/apt/apt.conf.d/, or publish the "
                "repository over HTTP. Other machines whose apt has the ftp method can still use the "
                "line."));
        return;
    }
    if (!file.addEntry(entry)) {
        fail(call, title, file.errorString());
        return;
    }
    reply(call, true);
}

// On null the refusal has already been sent; the caller must return without another answer, or the
// call would be answered twice.
RepoServer *HelperManager::checkedServer(const QDBusMessage &call, int port, int protocol)
{
    RepoServer *target = server(protocol);
    if (!target) {
        refuse(call, QStringLiteral("Unknown protocol %1.").arg(protocol));
        return nullptr;
    }
    if (port < 1 || port > 65535) {
        refuse(call, QStringLiteral("The port %1 is not between 1 and 65535.").arg(port));
        return nullptr;
    }
    return target;
}

// The order runs from bad arguments, answered with InvalidArgs, to conditions of the machine,
// answered with the Error signal and false. The server is asked to change something only after
// these checks have passed.
void HelperManager::publishRepo(const QDBusMessage &call, const QString &path, int port, int protocol)
{
    RepoServer *target = checkedServer(call, port, protocol);
    if (!target) {
        return;
    }
    const QString refusal = pathRefusal(path);
    if (!refusal.isEmpty()) {
        refuse(call, refusal);
        return;
    }
    const QString title = tr("Cannot publish %1 on port %2").arg(path).arg(port);
    // The permission and port checks apply to HTTP alone; an FTP publication goes straight on to
    // publish(), whose failure is reported below.
    if (protocol == HTTP) {
        const QString unreadable = readabilityRefusal(path);
        if (!unreadable.isEmpty()) {
            fail(call, title, unreadable);
            return;
        }
        // A running unit of this port holds the port itself: it is restarted on the new directory.
        if (!target->isPublished(port) && isPortInUse(port)) {
            fail(call, title, tr("Port %1 is in use").arg(port));
            return;
        }
    }
    if (!target->publish(path, port)) {
        QString detail = target->errorString();
        // The log is trimmed first, so one of blank lines adds nothing; otherwise it follows the
        // error text on a new line.
        const QString log = target->log().trimmed();
        if (!log.isEmpty()) {
            detail += QLatin1Char('\n') + log;
        }
        fail(call, title, detail);
        return;
    }
    reply(call, true);
}

// A publication is identified by protocol and port, so no path is needed, and one whose directory
// has since vanished is not held up by a path check.
void HelperManager::unpublishRepo(const QDBusMessage &call, int port, int protocol)
{
    RepoServer *target = checkedServer(call, port, protocol);
    if (!target) {
        return;
    }
    if (!target->unpublish(port)) {
        fail(call, tr("Cannot end the publication on port %1").arg(port), target->errorString());
        return;
    }
    reply(call, true);
}
