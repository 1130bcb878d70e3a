#pragma once

#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>

// The helper's object on the system bus ("/", interface "<bus name>.Manager"). Every call is authorised
// through polkit for the calling bus name and every argument is checked before anything changes; a
// refused caller gets AccessDenied, a bad argument InvalidArgs. A step that fails sends Error(title,
// detail) to the caller first and then replies false.
class HelperManager : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    // `idleTimeoutMs` > 0 ends the event loop after that long without a call.
    HelperManager(const PublicationPaths &paths, const QDBusConnection &connection, int idleTimeoutMs,
                  QObject *parent = nullptr);

    // Registers the object and then the bus name; false (with the reason in `*error`) when either fails.
    bool registerOnBus(QString *error);

    // Why a repository path is refused ("" when it is acceptable): it must be absolute, clean, free of
    // control characters and of "% , ; \" \\ #" (they break the unit file, vsftpd.conf or their reading
    // back), and an existing directory holding conf/distributions.
    static QString pathRefusal(const QString &path);

public slots:
    Q_SCRIPTABLE bool AddLocalSource(const QString &entry);
    Q_SCRIPTABLE bool RemoveLocalSource(const QString &entry);
    Q_SCRIPTABLE bool PublishRepo(const QString &path, int port, int protocol);
    Q_SCRIPTABLE bool UnpublishRepo(int port, int protocol);

private:
    // Asks polkit whether the caller may use the helper; replies AccessDenied when not.
    bool authorize();
    // Replies InvalidArgs with the reason.
    bool refuse(const QString &reason);
    // Sends the Error signal to the caller of the current call.
    void sendError(const QString &title, const QString &detail);
    RepoServer *server(int protocol);
    void touch();

    PublicationPaths m_paths;
    QDBusConnection m_connection;
    HttpServer m_httpServer;
    FtpServer m_ftpServer;
    QTimer m_idleTimer;
};
