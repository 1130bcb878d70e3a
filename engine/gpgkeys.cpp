#include "engine/gpgkeys.h"

#include "engine/processutils.h"

#include <QRegularExpression>

namespace {

// A field of gpg's colon listing: "\xHH" stands for a byte (a colon, say) of the UTF-8 text.
QString colonField(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && field.at(i + 1) == 'x') {
            bool ok = false;
            const int value = field.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field.at(i));
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QStringList getGpgKeys()
{
    // gpg itself, at every call: a key made since the last listing is there (a key store kept for the
    // process would still show its first listing).
    QStringList keys;
    ProcessUtils gpg;
    if (!gpg.run(QStringLiteral("gpg"),
                 {QStringLiteral("--batch"), QStringLiteral("--no-tty"), QStringLiteral("--with-colons"),
                  QStringLiteral("--fixed-list-mode"), QStringLiteral("--list-secret-keys")},
                 QString())) {
        return keys;
    }
    QString keyId;
    bool named = true;
    const QByteArray output = gpg.standardOutput().toUtf8();
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        const QByteArray &type = fields.first();
        if (type == "sec") {
            keyId = QString::fromLatin1(fields.value(4));
            named = false;
        } else if (type == "uid" && !named && !keyId.isEmpty()) {
            // The key's first user id names it.
            named = true;
            keys.append(QStringLiteral("%1 [%2]").arg(colonField(fields.value(9)), keyId.right(8)));
        }
    }
    return keys;
}

QString keyIdFromEntry(const QString &entry)
{
    static const QRegularExpression hexId(QStringLiteral("\\[([0-9A-Fa-f]+)\\]$"));
    const QRegularExpressionMatch hex = hexId.match(entry);
    if (hex.hasMatch()) {
        return hex.captured(1);
    }
    static const QRegularExpression anyId(QStringLiteral("\\[(.+)\\]"));
    const QRegularExpressionMatch any = anyId.match(entry);
    return any.hasMatch() ? any.captured(1) : QString();
}

QString findFirstMatching(const QStringList &list, const QString &pattern)
{
    if (pattern.isEmpty()) {
        return QString();
    }
    for (const QString &entry : list) {
        const QString id = keyIdFromEntry(entry);
        // A long id given by the caller ends with the entry's 8 characters.
        if (!id.isEmpty() && (id == pattern || (pattern.size() > id.size() && pattern.endsWith(id)))) {
            return entry;
        }
    }
    return QString();
}

QStringList copyStringList(const QStringList &list)
{
    return QStringList(list);
}
