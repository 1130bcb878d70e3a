#include "engine/gpgkeys.h"

#include <QRegularExpression>
#include <QtCrypto>

#include <mutex>

QStringList getGpgKeys()
{
    // QCA's plugins and key store manager are shared by the whole process, and the reload below swaps them
    // under every other user: one listing at a time, whichever engine or thread asks.
    static std::mutex listingMutex;
    const std::lock_guard<std::mutex> lock(listingMutex);
    QStringList keys;
    // QCA keeps its own state once initialised; the initializer object would tear it down when it goes.
    static QCA::Initializer *initializer = new QCA::Initializer;
    Q_UNUSED(initializer)
    if (!QCA::isSupported("keystorelist", QStringLiteral("qca-gnupg"))) {
        return keys;
    }
    // QCA's gnupg store keeps the key list of its first scan for the life of its plugin and does not see
    // keys made since (gpg replaces pubring.kbx, which the plugin does not follow). Reloading the plugins
    // makes every call scan the key ring afresh; nothing else in the program uses QCA.
    static bool scannedBefore = false;
    if (scannedBefore) {
        QCA::unloadAllPlugins();
        QCA::scanForPlugins();
    }
    scannedBefore = true;
    QCA::KeyStoreManager::start(QStringLiteral("qca-gnupg"));
    QCA::KeyStoreManager manager;
    manager.waitForBusyFinished();
    QCA::KeyStore store(QStringLiteral("qca-gnupg"), &manager);
    if (!store.isValid()) {
        return keys;
    }
    const QList<QCA::KeyStoreEntry> entries = store.entryList();
    for (const QCA::KeyStoreEntry &entry : entries) {
        if (entry.type() != QCA::KeyStoreEntry::TypePGPSecretKey) {
            continue;
        }
        keys.append(QStringLiteral("%1 [%2]").arg(entry.name(), entry.id().right(8)));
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
