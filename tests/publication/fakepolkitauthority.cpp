/*
 * Answers polkit's CheckAuthorization from a worker thread, with the verdict and delay that a test
 * sets from its own thread. start() moves the bus object to that thread, puts it on a connection
 * with its own name, and claims the service name last. Each check then records itself and reads
 * its settings under m_mutex, the lock that the setters and requests() take too. Destruction goes
 * the other way: first the name and object leave the bus, then the connection closes, then the
 * thread ends.
 */
#include "tests/publication/fakepolkitauthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutexLocker>
#include <QTimer>
#include <QVariantMap>

namespace {
// The destructor finds the connection again by this name. It also keeps the connection separate
// from QDBusConnection::systemBus(), which other code in the process may be using.
const char ConnectionName[] = "fake-polkit-authority";
const char ServiceName[] = "org.freedesktop.PolicyKit1";
const char ObjectPath[] = "/org/freedesktop/PolicyKit1/Authority";
const char InterfaceName[] = "org.freedesktop.PolicyKit1.Authority";
} // namespace

class FakePolkitAuthorityObject : public QDBusVirtualObject
{
public:
    explicit FakePolkitAuthorityObject(FakePolkitAuthority *owner)
        : m_owner(owner)
    {
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"%1\"><method name=\"CheckAuthorization\">"
                              "<arg type=\"(sa{sv})\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"a{ss}\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"(bba{ss})\" direction=\"out\"/>"
                              "</method></interface>")
            .arg(QLatin1String(InterfaceName));
    }

    // Runs in the thread the object lives in, m_thread after start(). Returning false makes Qt
    // send the caller an error, so true must mean that a reply has been sent or is scheduled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // A client proxy may load all properties when it is created; an empty map lets that
        // succeed without offering any.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
            return true;
        }
        if (message.interface() != QLatin1String(InterfaceName) ||
            message.member() != QLatin1String("CheckAuthorization")) {
            return false;
        }
        // polkitd answers only this form: subject, action id, details, flags, cancellation id.
        if (message.signature() != QLatin1String("(sa{sv})sa{ss}us")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                         QStringLiteral("CheckAuthorization takes (sa{sv})sa{ss}us, not %1")
                                             .arg(message.signature())));
            return true;
        }
        // The signature check above guarantees that arguments 0 and 1 exist and have these types.
        // The subject must be read in its wire order, kind before details. A subject without a
        // "name" entry gives an empty name, which then finds no delay. For example, action "a.b",
        // kind "system-bus-name" and name ":1.7" are recorded as "a.b system-bus-name :1.7".
        QString kind;
        QString name;
        const QDBusArgument subject = message.arguments().at(0).value<QDBusArgument>();
        QVariantMap details;
        subject.beginStructure();
        subject >> kind >> details;
        subject.endStructure();
        name = details.value(QStringLiteral("name")).toString();
        const QString action = message.arguments().at(1).toString();

        bool allowed;
        int delayMs = 0;
        {
            // The verdict, the delay and the record are taken in one locked step, so a setter
            // cannot come between them. The lock is released before anything is sent.
            QMutexLocker locker(&m_owner->m_mutex);
            m_owner->m_requests.append(QStringLiteral("%1 %2 %3").arg(action, kind, name));
            allowed = m_owner->m_allowed;
            delayMs = m_owner->m_delays.value(name, 0);
        }
        // Builds the (bba{ss}) reply: the verdict, false for "a challenge is needed", and no
        // details. A refusal is therefore final and does not ask the client to authenticate.
        QDBusArgument result;
        result.beginStructure();
        result << allowed << false << QMap<QString, QString>();
        result.endStructure();
        const QDBusMessage reply = message.createReply(QVariant::fromValue(result));
        if (delayMs > 0) {
            // As a password dialog that stays open: the answer comes later, and others are served meanwhile.
            QTimer::singleShot(delayMs, [connection, reply]() { QDBusConnection(connection).send(reply); });
        } else {
            connection.send(reply);
        }
        // True for a delayed answer as well: the call counts as handled although its reply goes
        // out later.
        return true;
    }

private:
    // Not owned: the authority owns this object through m_object and so outlives it.
    FakePolkitAuthority *m_owner;
};

FakePolkitAuthority::FakePolkitAuthority()
    : m_object(std::make_unique<FakePolkitAuthorityObject>(this))
{
}

FakePolkitAuthority::~FakePolkitAuthority()
{
    {
        // The scope drops this handle before the connection is closed by name below.
        QDBusConnection connection{QString::fromLatin1(ConnectionName)};
        connection.unregisterService(QLatin1String(ServiceName));
        connection.unregisterObject(QLatin1String(ObjectPath));
    }
    QDBusConnection::disconnectFromBus(QLatin1String(ConnectionName));
    // A QThread must not be destroyed while it runs, and m_object may be deleted from here only
    // once its thread has stopped. Both calls return at once if start() never ran.
    m_thread.quit();
    m_thread.wait();
}

bool FakePolkitAuthority::start()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    m_thread.start();
    // The move comes before registration, so even the first call is handled in the worker thread.
    // A later failure leaves the thread running, and the destructor ends it.
    m_object->moveToThread(&m_thread);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QLatin1String(ConnectionName));
    if (!connection.isConnected()) {
        m_error = QStringLiteral("No system bus: %1").arg(connection.lastError().message());
        return false;
    }
    if (!connection.registerVirtualObject(QLatin1String(ObjectPath), m_object.get())) {
        m_error =
            QStringLiteral("Cannot register the authority object: %1").arg(connection.lastError().message());
        return false;
    }
    // Claimed last, so a client that sees the name also finds the object behind it.
    if (!connection.registerService(QLatin1String(ServiceName))) {
        m_error = QStringLiteral("Cannot own %1: %2")
                      .arg(QLatin1String(ServiceName), connection.lastError().message());
        return false;
    }
    return true;
}

void FakePolkitAuthority::setAllowed(bool allowed)
{
    QMutexLocker locker(&m_mutex);
    m_allowed = allowed;
}

void FakePolkitAuthority::setDelay(const QString &busName, int delayMs)
{
    QMutexLocker locker(&m_mutex);
    // A negative delay counts as zero. A check that has already read its delay keeps it.
    if (delayMs > 0) {
        m_delays.insert(busName, delayMs);
    } else {
        m_delays.remove(busName);
    }
}

QStringList FakePolkitAuthority::requests() const
{
    // The list is copied under the lock, so later checks do not change what the test holds.
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

void FakePolkitAuthority::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}
