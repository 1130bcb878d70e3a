#pragma once

#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The helper's object on the system bus ("/", interface "<bus name>.Manager"). Every call is authorised
// through polkit for the calling bus name before anything else, and every argument is checked before
// anything changes; a refused caller gets AccessDenied, a bad argument InvalidArgs. A step that fails
// sends Error(title, detail) to the caller first and then replies false.
//
// polkit is asked without blocking and each call is answered (a delayed D-Bus reply) when its own check
// ends, so a caller whose password dialog stays open holds up nobody else. The steps themselves run one
// at a time in the helper's thread, so two calls never change a file or a port at once.
class HelperManager : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    // `idleTimeoutMs` > 0 ends the event loop after that long without a call (never while an
    // authorisation is pending).
    HelperManager(const PublicationPaths &paths, const QDBusConnection &connection, int idleTimeoutMs,
                  QObject *parent = nullptr);

    // Registers the object and then the bus name; false (with the reason in `*error`) when either fails.
    bool registerOnBus(QString *error);

    // Why a repository path is refused ("" when it is acceptable): it must be absolute, clean, free of
    // control characters and of "% , ; \" \\ #" (they break the unit file, vsftpd.conf or their reading
    // back), and an existing directory holding conf/distributions.
    static QString pathRefusal(const QString &path);
    // Why the unprivileged HTTP server could not serve `path` ("" when it can): every directory above it
    // must be searchable by others, the repository (and its dists and pool) readable and searchable.
    static QString readabilityRefusal(const QString &path);
    // Something listens on the TCP port already (IPv4, any address).
    static bool isPortInUse(int port);
    // apt on this machine has an ftp method (`apt-config dump` sets Dir::Bin::Methods::ftp); Debian's
    // apt has none by default.
    static bool aptHasFtpMethod();

signals:
    // Sent to the caller alone (a targeted signal) when one of its steps fails; declared here so that
    // the introspection data lists it.
    Q_SCRIPTABLE void Error(const QString &error, const QString &message);

public slots:
    Q_SCRIPTABLE bool AddLocalSource(const QString &entry);
    Q_SCRIPTABLE bool RemoveLocalSource(const QString &entry);
    Q_SCRIPTABLE bool PublishRepo(const QString &path, int port, int protocol);
    Q_SCRIPTABLE bool UnpublishRepo(int port, int protocol);

private:
    using Step = std::function<void(const QDBusMessage &call)>;

    // Takes over the reply of the current call, asks polkit whether its caller may use the helper and
    // runs `step` with the call when it may; replies AccessDenied when not.
    void authorizeThen(const Step &step);
    void reply(const QDBusMessage &call, bool value);
    // Replies InvalidArgs with the reason.
    void refuse(const QDBusMessage &call, const QString &reason);
    // Sends the Error signal to the caller and replies false.
    void fail(const QDBusMessage &call, const QString &title, const QString &detail);

    void changeLocalSource(const QDBusMessage &call, const QString &entry, bool add);
    void publishRepo(const QDBusMessage &call, const QString &path, int port, int protocol);
    void unpublishRepo(const QDBusMessage &call, int port, int protocol);

    RepoServer *server(int protocol);
    // The server of the protocol when the protocol and the port are valid; otherwise null after an
    // InvalidArgs reply.
    RepoServer *checkedServer(const QDBusMessage &call, int port, int protocol);
    void touch();
    void idleTimeout();

    // How long polkit may take to answer (it may wait for the administrator's password).
    static constexpr int AuthorizationTimeoutMs = 150000;

    PublicationPaths m_paths;
    QDBusConnection m_connection;
    HttpServer m_httpServer;
    FtpServer m_ftpServer;
    QTimer m_idleTimer;
    int m_pendingAuthorizations = 0;
};
