#pragma once

#include <QDBusAbstractInterface>
#include <QDBusError>
#include <QDBusPendingReply>
#include <QString>

// Proxy of the privileged helper service on the system bus (object "/", interface "<bus name>.Manager").
// Each method makes an asynchronous call and returns the pending reply; the caller waits for it.
class NimbAdminRepoInterface : public QDBusAbstractInterface
{
    Q_OBJECT
public:
    explicit NimbAdminRepoInterface(QObject *parent = nullptr);

    // The text shown for a failed call of the given error type.
    static QString errorMessage(QDBusError::ErrorType type);

    // How long a call may wait for the helper's reply. The helper may first have polkit ask the user for
    // the administrator's password, which takes longer than the bus's default of 25 seconds; a call that
    // ended early would report a failure while the helper goes on and does the work.
    static constexpr int CallTimeoutMs = 120000;

public slots:
    QDBusPendingReply<bool> AddLocalSource(const QString &entry);
    QDBusPendingReply<bool> RemoveLocalSource(const QString &entry);
    QDBusPendingReply<bool> PublishRepo(const QString &path, int port, int protocol);
    QDBusPendingReply<bool> UnpublishRepo(int port, int protocol);

signals:
    // Sent by the helper when one of its steps fails: a title and the details.
    void Error(const QString &error, const QString &message);
};
