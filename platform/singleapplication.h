#pragma once

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QTimer;

// One running instance per user and executable. The first start (the primary) holds a lock for its
// lifetime and listens on a local socket; a later start finds the lock taken, hands its message to the
// primary with sendMessage and exits.
//
// Both live in a 0700 directory of the user below the runtime location ($XDG_RUNTIME_DIR); the instance's
// identity is the user and the canonical path of the executable. When that directory is not the user's or
// is open to others, or the lock cannot be taken for another reason, the program runs on its own: no
// instance is reported as running and no messages are received.
//
// The primary accepts a connection only from a process of its own user (checked on the socket before a
// byte is read). A message is its length (4 bytes, big endian) and that many bytes of UTF-8, at most 1 MiB;
// it is read without blocking, a connection that has not brought its whole message after 5 s is dropped,
// and the primary answers "ack" once it has the whole message. It then raises the activation window, when
// one is set to activate on messages, and emits messageReceived; messages that come while nothing is
// connected to messageReceived wait for the first connection.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    // The largest message, in bytes of UTF-8.
    static constexpr int MaxMessageSize = 1024 * 1024;
    // How long the primary waits for a connection's whole message.
    static constexpr int MessageTimeout = 5000;

    // gui is there for the callers of the single-application classes that went before; this class is
    // always a widget application.
    SingleApplication(int &argc, char **argv, bool gui = true);
    ~SingleApplication() override;

    // True when another instance is the primary (this one is then the second start).
    bool isRunning() const;

    // Sends the message to the primary and waits, at most timeout ms in all (connecting, writing, and the
    // primary's "ack"). True when the primary acknowledged the whole message. Meant for the second start,
    // before it has windows: it blocks this thread for that long at most.
    bool sendMessage(const QString &message, int timeout = 5000);

    // The window a message raises and activates when activateOnMessage is set.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const;

signals:
    void messageReceived(const QString &message);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    struct Incoming
    {
        QTimer *timer = nullptr;
        QByteArray data;
    };

    void becomePrimaryOrSecondary();
    void acceptConnections();
    void readIncoming(QLocalSocket *socket);
    void dropIncoming(QLocalSocket *socket);
    void deliver(const QString &message);
    void deliverQueued();
    void activateWindow();

    QString m_socketPath;
    int m_lockFd = -1;
    bool m_running = false;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, Incoming> m_incoming;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = false;
    QStringList m_queued;
    bool m_flushScheduled = false;
};
