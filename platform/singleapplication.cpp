/*
 * Settles at construction whether this process is the primary, a second start or on its own, by
 * way of a directory check and a non-blocking file lock. A second start goes through sendMessage,
 * which blocks on its socket and needs no event loop. The primary works from signals:
 * acceptConnections registers each socket in m_incoming, readIncoming collects its bytes, and the
 * socket leaves the table either through dropIncoming or with a whole message that goes on to
 * deliver. Messages without a receiver wait in m_queued until connectNotify schedules
 * deliverQueued.
 */
#include "platform/singleapplication.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The array's size counts the terminating null, so both ends use sizeof(ackText) - 1, which is 3
// bytes.
const char ackText[] = "ack";
constexpr int headerSize = 4;

// Takes a connection only from a process of this user; the test runs on the bare descriptor, before Qt
// reads from it.
class PeerCheckingServer : public QLocalServer
{
public:
    using QLocalServer::QLocalServer;

protected:
    // A refused descriptor never reaches the base class, so no QLocalSocket takes ownership of it
    // and it has to be closed here.
    void incomingConnection(quintptr socketDescriptor) override
    {
        const int fd = int(socketDescriptor);
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof(credentials) || credentials.uid != ::geteuid()) {
            qWarning("single instance: refused a connection from uid %d (pid %d)", int(credentials.uid),
                     int(credentials.pid));
            ::close(fd);
            return;
        }
        QLocalServer::incomingConnection(socketDescriptor);
    }
};

// The user's own directory for the lock and the socket, made when missing; empty when it is not safe.
QString instanceDirectory()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        qWarning("single instance: no runtime directory");
        return QString();
    }
    const QString path = runtime + QStringLiteral("/nimb-si");
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted at this point whatever it is; the lstat below judges it. Since
    // lstat does not follow links, a symbolic link fails the directory test. A mode of 0750 fails
    // as well: 0750 & 077 is 050, not 0.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("single instance: cannot make %s: %s", native.constData(), std::strerror(errno));
        return QString();
    }
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        qWarning("single instance: %s is not a directory of this user closed to others; running on its own",
                 native.constData());
        return QString();
    }
    return path;
}

// The name is 16 hexadecimal digits of a hash, so its length does not grow with the executable's
// path, which helps the socket path fit its limit. The canonical path gives a start through a
// symbolic link the same name as a direct one.
QString instanceName()
{
    QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executable.isEmpty()) {
        executable = QCoreApplication::applicationFilePath();
    }
    const QByteArray identity =
        QByteArray::number(qulonglong(::geteuid())) + '\0' + QFile::encodeName(executable);
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

// False for invalid bytes and also for text that breaks off inside a character, such as a lone
// 0xC3 at the end, which is counted in remainingChars.
bool decodeUtf8(const QByteArray &data, QString *text)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    *text = codec->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, bool gui)
    : QApplication(argc, argv)
{
    // instanceName() needs applicationFilePath(), so the role is settled only after the
    // QApplication base is constructed; isRunning() can be asked as soon as the constructor
    // returns.
    Q_UNUSED(gui)
    becomePrimaryOrSecondary();
}

SingleApplication::~SingleApplication()
{
    // The server closes, and removes its socket file, while the lock is still held. In the other
    // order a new primary could already be listening under the same path and would lose its socket
    // file.
    if (m_server) {
        m_server->close();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

void SingleApplication::becomePrimaryOrSecondary()
{
    const QString directory = instanceDirectory();
    if (directory.isEmpty()) {
        return;
    }
    const QString name = instanceName();
    const QString socketPath = directory + QLatin1Char('/') + name;
    // The path must leave room for the terminating null in sun_path: with Linux's 108 bytes, 107
    // fit and 108 are refused.
    if (QFile::encodeName(socketPath).size() >= int(sizeof(sockaddr_un::sun_path))) {
        qWarning("single instance: the socket path %s is too long; running on its own",
                 QFile::encodeName(socketPath).constData());
        return;
    }
    const QByteArray lockPath =
        QFile::encodeName(directory + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // A flock belongs to the open file description, so a child program that inherited the
    // descriptor would keep the lock after this process ends; O_CLOEXEC prevents that.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("single instance: cannot open %s: %s; running on its own", lockPath.constData(),
                 std::strerror(errno));
        return;
    }
    // Set before the lock is tried, because a second start needs the path too, in sendMessage.
    m_socketPath = socketPath;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            m_running = true;
        } else {
            qWarning("single instance: cannot lock %s: %s; running on its own", lockPath.constData(),
                     std::strerror(error));
            m_socketPath.clear();
        }
        return;
    }
    m_lockFd = fd;

    // The lock is ours: a socket left there belongs to an instance that has ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = new PeerCheckingServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("single instance: cannot listen on %s: %s", QFile::encodeName(m_socketPath).constData(),
                 qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnections);
}

bool SingleApplication::isRunning() const
{
    return m_running;
}

bool SingleApplication::sendMessage(const QString &message, int timeout)
{
    if (!m_running) {
        return false;
    }
    const QByteArray payload = message.toUtf8();
    if (payload.size() > MaxMessageSize) {
        qWarning("single instance: a message of %d bytes is longer than %d", int(payload.size()),
                 MaxMessageSize);
        return false;
    }
    // One deadline covers connecting, writing and the answer; each wait below gets only what is
    // left of it. A negative timeout counts as 0.
    QDeadlineTimer deadline(qMax(timeout, 0));
    QLocalSocket socket;
    // The primary may have taken the lock an instant ago and not listen yet: try again until the time is up.
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0)))) {
            break;
        }
        socket.abort();
        if (deadline.hasExpired()) {
            return false;
        }
        // Pauses 50 ms between attempts, or less when less time remains.
        QThread::msleep(quint64(qMin<qint64>(50, deadline.remainingTime())));
        if (deadline.hasExpired()) {
            return false;
        }
    }
    // The text "hi" becomes the six bytes 00 00 00 02 68 69.
    QByteArray frame(headerSize, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;
    if (socket.write(frame) != frame.size()) {
        return false;
    }
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            return false;
        }
    }
    QByteArray answer;
    // The answer may arrive in pieces; each read asks only for the bytes still lacking. A primary
    // that drops the connection without answering ends the wait with false.
    while (answer.size() < int(sizeof(ackText) - 1)) {
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))) {
            return false;
        }
        answer += socket.read(qint64(sizeof(ackText) - 1) - answer.size());
    }
    socket.disconnectFromServer();
    return answer == ackText;
}

void SingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    // Held in a QPointer, which turns null when the window is destroyed, so the window may go
    // before the application does.
    m_activationWindow = window;
    m_activateOnMessage = activateOnMessage;
}

QWidget *SingleApplication::activationWindow() const
{
    return m_activationWindow;
}

void SingleApplication::connectNotify(const QMetaMethod &signal)
{
    QApplication::connectNotify(signal);
    // The flag keeps several connections made in a row from scheduling more than one delivery.
    if (signal == QMetaMethod::fromSignal(&SingleApplication::messageReceived) && !m_queued.isEmpty() &&
        !m_flushScheduled) {
        // After the connecting code has finished, so that the receiver is wholly set up.
        m_flushScheduled = true;
        QMetaObject::invokeMethod(this, &SingleApplication::deliverQueued, Qt::QueuedConnection);
    }
}

void SingleApplication::acceptConnections()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        Incoming &incoming = m_incoming[socket];
        incoming.timer = new QTimer(socket);
        incoming.timer->setSingleShot(true);
        connect(incoming.timer, &QTimer::timeout, socket, [this, socket] {
            qWarning("single instance: dropped a message that did not arrive whole in %d ms", MessageTimeout);
            dropIncoming(socket);
        });
        incoming.timer->start(MessageTimeout);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readIncoming(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropIncoming(socket); });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read now. The call may remove the entry from m_incoming; the reference `incoming` must
        // not be used after it.
        readIncoming(socket);
    }
}

// Runs again for each arrival and picks up where the collected data ends: first the header, then
// the message. Returning early just means waiting for the next readyRead or the timer.
void SingleApplication::readIncoming(QLocalSocket *socket)
{
    auto it = m_incoming.find(socket);
    if (it == m_incoming.end()) {
        return;
    }
    QByteArray &data = it->data;
    // Never more than the header and the message it announces: what a peer sends beyond is not read.
    auto readTo = [socket, &data](int size) {
        if (data.size() < size) {
            data += socket->read(size - data.size());
        }
        return data.size() >= size;
    };
    if (!readTo(headerSize)) {
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(data.constData());
    // Tested before the length is cast to int and added to the header size, so that sum cannot
    // overflow.
    if (length > quint32(MaxMessageSize)) {
        qWarning("single instance: dropped a message of %u bytes (at most %d)", length, MaxMessageSize);
        dropIncoming(socket);
        return;
    }
    if (!readTo(headerSize + int(length))) {
        return;
    }
    QString message;
    const bool valid = decodeUtf8(data.mid(headerSize), &message);
    if (!valid) {
        qWarning("single instance: dropped a message that is not UTF-8");
        dropIncoming(socket);
        return;
    }
    // The timer's handler has the socket as its context, so the disconnect(this) below does not
    // remove it; unstopped, it could still report a dropped message while the socket is closing.
    // After the erase, neither `it` nor `data` may be used.
    it->timer->stop();
    m_incoming.erase(it);
    socket->disconnect(this);
    socket->write(ackText, qint64(sizeof(ackText) - 1));
    socket->flush();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
    // The connection may already have closed by now; a repeated deleteLater does no harm.
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    }
    // Comes last because receivers may run any code, even an event loop of their own; the sender
    // has its answer without waiting for them.
    deliver(message);
}

void SingleApplication::dropIncoming(QLocalSocket *socket)
{
    // The entry goes first and the signals next, because abort() can emit disconnected, which
    // would lead back here. deleteLater is needed since the call may come from one of the socket's
    // own signals.
    if (m_incoming.remove(socket) == 0) {
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SingleApplication::deliver(const QString &message)
{
    // The window is raised even when the message itself has to wait in the queue.
    if (m_activateOnMessage) {
        activateWindow();
    }
    if (!isSignalConnected(QMetaMethod::fromSignal(&SingleApplication::messageReceived))) {
        m_queued.append(message);
        return;
    }
    if (!m_queued.isEmpty()) {
        // Those that came first go first.
        m_queued.append(message);
        deliverQueued();
        return;
    }
    emit messageReceived(message);
}

void SingleApplication::deliverQueued()
{
    // Cleared first, so that a connection made during delivery can schedule another round.
    m_flushScheduled = false;
    while (!m_queued.isEmpty() &&
           isSignalConnected(QMetaMethod::fromSignal(&SingleApplication::messageReceived))) {
        // The message leaves the queue before it is emitted, so a nested delivery cannot send it
        // twice; the connection is tested again each time because a receiver may disconnect.
        emit messageReceived(m_queued.takeFirst());
    }
}

void SingleApplication::activateWindow()
{
    QWidget *window = m_activationWindow;
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        // Clears only the minimized bit, so a window that was maximized before comes back
        // maximized.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->raise();
    window->activateWindow();
}
