/*
 * Holds the parsing the servers share: a port number out of a text of words, and one section of an
 * INI-style file as a key table.
 */
#include "engine/reposerver.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

RepoServer::~RepoServer() = default;

int RepoServer::portFromWord(const QString &text)
{
    bool ok = false;
    const int port = text.split(QLatin1Char(' ')).constLast().trimmed().toInt(&ok, 10);
    return ok ? port : 0;
}

QHash<QString, QString> RepoServer::iniSection(const QString &file, const QString &section)
{
    QHash<QString, QString> values;
    // Only a regular file is read: a FIFO or a device in its place must not block or feed the caller.
    if (!QFileInfo(file).isFile()) {
        return values;
    }
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        return values;
    }
    // Reading stops at the size limit, so a larger file is parsed as far as that.
    const QStringList lines = QString::fromUtf8(input.read(MaxIniFileSize)).split(QLatin1Char('\n'));
    QString current;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // "[Service]" has its closing bracket at 8, so seven characters from 1 give "Service".
            current = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
            continue;
        }
        if (current != section || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // A line without "=" or without a key before it is skipped.
        if (equals > 0) {
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    return values;
}
