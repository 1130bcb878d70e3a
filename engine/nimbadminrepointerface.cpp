/*
 * Forwards each slot to the helper as a D-Bus method call and turns D-Bus error types into
 * translated text. The constructor binds the proxy to the system bus and sets the timeout that the
 * calls then run under. A slot packs its arguments into a QVariant list in the order of the D-Bus
 * signature and returns at once, so a refusal or an unreachable helper shows up only in the
 * pending reply. A caller takes the error type from that reply and passes it to errorMessage,
 * which is static and needs no proxy.
 */
#include "engine/nimbadminrepointerface.h"

#include "engine/helperservice.h"

#include <QDBusConnection>
#include <QVariant>

NimbAdminRepoInterface::NimbAdminRepoInterface(QObject *parent)
    : QDBusAbstractInterface(QString::fromLatin1(HelperServiceName), QString::fromLatin1(HelperObjectPath),
                             HelperInterfaceName, QDBusConnection::systemBus(), parent)
{
    // Applies to the calls made through this object only; other users of the shared system bus
    // connection keep their own timeout.
    setTimeout(CallTimeoutMs);
}

QDBusPendingReply<bool> NimbAdminRepoInterface::AddLocalSource(const QString &entry)
{
    // The string is the method name sent over the bus, so it must match the helper's method
    // exactly; renaming the C++ slot alone changes nothing there. A reply that carries something
    // other than one bool turns into an error in the pending reply.
    return asyncCallWithArgumentList(QStringLiteral("AddLocalSource"), {QVariant::fromValue(entry)});
}

QDBusPendingReply<bool> NimbAdminRepoInterface::RemoveLocalSource(const QString &entry)
{
    return asyncCallWithArgumentList(QStringLiteral("RemoveLocalSource"), {QVariant::fromValue(entry)});
}

QDBusPendingReply<bool> NimbAdminRepoInterface::PublishRepo(const QString &path, int port, int protocol)
{
    // Goes out with the signature "sii". Port and protocol are both int, so D-Bus cannot notice
    // the two being swapped.
    return asyncCallWithArgumentList(
        QStringLiteral("PublishRepo"),
        {QVariant::fromValue(path), QVariant::fromValue(port), QVariant::fromValue(protocol)});
}

QDBusPendingReply<bool> NimbAdminRepoInterface::UnpublishRepo(int port, int protocol)
{
    return asyncCallWithArgumentList(QStringLiteral("UnpublishRepo"),
                                     {QVariant::fromValue(port), QVariant::fromValue(protocol)});
}

QString NimbAdminRepoInterface::errorMessage(QDBusError::ErrorType type)
{
    // Without a default label the compiler can warn about an enumerator that has no text; the
    // return after the switch serves values outside the enumeration.
    switch (type) {
    case QDBusError::NoError:
    // Qt reports an error name it does not know, such as one a service defines itself, as Other,
    // so the type alone says nothing more here.
    case QDBusError::Other:
        return tr("Unknown error.");
    case QDBusError::Failed:
        return tr("The call failed.");
    case QDBusError::NoMemory:
        return tr("Out of memory.");
    case QDBusError::ServiceUnknown:
        return tr("The called service is not known.");
    // NoReply, Timeout and TimedOut are separate types in Qt but share one text, so the user
    // cannot tell them apart.
    case QDBusError::NoReply:
        return tr("Timeout reply.");
    case QDBusError::BadAddress:
        return tr("The address given is not valid.");
    case QDBusError::NotSupported:
        return tr("The call/operation is not supported.");
    case QDBusError::LimitsExceeded:
        return tr("The limits allocated to this process/call/connection exceeded the pre-defined values.");
    case QDBusError::AccessDenied:
        return tr("Authorization error.");
    case QDBusError::NoServer:
        return tr("No server found.");
    case QDBusError::Timeout:
        return tr("Timeout reply.");
    case QDBusError::NoNetwork:
        return tr("No network found.");
    case QDBusError::AddressInUse:
        return tr("QDBusServer tried to bind to an address that is already in use.");
    case QDBusError::Disconnected:
        return tr("The call/process/message was sent after QDBusConnection disconnected.");
    case QDBusError::InvalidArgs:
        return tr("The arguments passed to this call/operation are not valid.");
    case QDBusError::UnknownMethod:
        return tr("The method called was not found in this object/interface with the given parameters.");
    case QDBusError::TimedOut:
        return tr("Timeout reply.");
    case QDBusError::InvalidSignature:
        return tr("The type signature is not valid or compatible.");
    case QDBusError::UnknownInterface:
        return tr("The interface is not known in this object.");
    case QDBusError::UnknownObject:
        return tr("The object path points to an object that does not exist.");
    case QDBusError::UnknownProperty:
        return tr("The property does not exist in this interface.");
    case QDBusError::PropertyReadOnly:
        return tr("The property set failed because the property is read-only.");
    case QDBusError::InternalError:
        return tr("An internal error occurred.");
    case QDBusError::InvalidService:
        return tr("The service requested is invalid.");
    case QDBusError::InvalidObjectPath:
        return tr("The object path provided is invalid.");
    case QDBusError::InvalidInterface:
        return tr("The interface is invalid.");
    case QDBusError::InvalidMember:
        return tr("The member is invalid.");
    }
    return tr("Unknown error.");
}
