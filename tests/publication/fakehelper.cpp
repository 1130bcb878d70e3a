// A scripted stand-in for the helper service, for the client's tests: it owns the helper's bus name, writes
// every call it gets to a log file, and answers each call the way its mode says.
//
//   nimb-fake-helper <mode> <log file>
//   mode: true | false | false-with-error | access-denied | no-reply | wrong-type
//         slow-true (answers true after 2 s, as a helper waiting for a password does)
#include "engine/helperservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

class FakeHelperObject : public QDBusVirtualObject
{
public:
    FakeHelperObject(const QString &mode, const QString &logPath)
        : m_mode(mode)
        , m_logPath(logPath)
    {
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String(HelperInterfaceName)) {
            return false;
        }
        QStringList words{message.member(), message.signature()};
        for (const QVariant &argument : message.arguments()) {
            words.append(argument.toString());
        }
        QFile log(m_logPath);
        if (log.open(QIODevice::Append | QIODevice::Text)) {
            log.write((words.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
            log.close();
        }

        if (m_mode == QLatin1String("slow-true")) {
            const QDBusMessage reply = message.createReply(QVariant::fromValue(true));
            QTimer::singleShot(2000, [connection, reply]() { QDBusConnection(connection).send(reply); });
            return true;
        }
        if (m_mode == QLatin1String("no-reply")) {
            // Leave the bus without a reply: the bus answers the caller with NoReply.
            ::_exit(0);
        }
        if (m_mode == QLatin1String("access-denied")) {
            connection.send(
                message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed")));
            return true;
        }
        if (m_mode == QLatin1String("wrong-type")) {
            connection.send(message.createReply(QVariant::fromValue(QStringLiteral("yes"))));
            return true;
        }
        if (m_mode == QLatin1String("false-with-error")) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QString::fromLatin1(HelperObjectPath),
                                           QString::fromLatin1(HelperInterfaceName), QStringLiteral("Error"));
            signal << QStringLiteral("Stand-in failure of %1").arg(message.member())
                   << QStringLiteral("the stand-in was told to fail");
            connection.send(signal);
        }
        connection.send(message.createReply(QVariant::fromValue(m_mode == QLatin1String("true"))));
        return true;
    }

private:
    QString m_mode;
    QString m_logPath;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: nimb-fake-helper <mode> <log file>\n");
        return 2;
    }
    FakeHelperObject object(arguments.at(1), arguments.at(2));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerVirtualObject(QString::fromLatin1(HelperObjectPath), &object) ||
        !bus.registerService(QString::fromLatin1(HelperServiceName))) {
        std::fprintf(stderr, "nimb-fake-helper: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}
