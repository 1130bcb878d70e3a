#pragma once

#include <QString>
#include <QStringList>

// The user's signing keys, named everywhere by the key entry "name [last 8 characters of the id]".

// Entries of the keys whose secret part is in the user's GnuPG key ring (only they can sign), in the order
// QCA's "qca-gnupg" key store lists them. Blocks until the key store has been scanned (about a tenth of a
// second): call it from a worker thread. Safe from any thread; calls from several threads run one at a time.
QStringList getGpgKeys();

// The key id of an entry: the text inside its final "[...]" when that is hexadecimal, else everything from
// the first "[" to the last "]"; empty without brackets.
QString keyIdFromEntry(const QString &entry);

// The first element of list whose key id is the given id (compared as text), or an empty string.
QString findFirstMatching(const QStringList &list, const QString &pattern);

QStringList copyStringList(const QStringList &list);
