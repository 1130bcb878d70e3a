/*
 * Holds signer records in two maps: m_entries is the file's content with this job's changes
 * applied, and m_changes is just what still has to be written. Reading, saving and removing load
 * the file on first use and then work in memory. write replays m_changes onto a fresh copy of the
 * file and swaps that in. With an empty path, all of them do nothing.
 */
#include "engine/signerrecords.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

namespace {

const QString keyInfoGroup = QStringLiteral("KeyInfo");

} // namespace

SignerRecords::SignerRecords(const QString &packagesConf, const QString &workDirectory)
    : m_path(packagesConf)
    , m_workDirectory(workDirectory)
{
}

QString SignerRecords::key(const PackageInfo &record)
{
    // Component main, architecture amd64 and name foo give "main_amd64_foo".
    return QStringLiteral("%1_%2_%3").arg(record.component, record.architecture, record.name);
}

void SignerRecords::load()
{
    if (m_loaded) {
        return;
    }
    // Set before the file is looked for, so a missing file is not looked for again; one that
    // appears later is not loaded.
    m_loaded = true;
    if (m_path.isEmpty() || !QFileInfo::exists(m_path)) {
        return;
    }
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(keyInfoGroup);
    const QStringList names = settings.childKeys();
    m_entries.reserve(names.size());
    for (const QString &name : names) {
        m_entries.insert(name, settings.value(name).toString());
    }
}

QString SignerRecords::read(const PackageInfo &record)
{
    if (m_path.isEmpty()) {
        return QString();
    }
    load();
    // An unknown key gives a null string.
    return m_entries.value(key(record));
}

void SignerRecords::save(const PackageInfo &record)
{
    if (m_path.isEmpty()) {
        return;
    }
    load();
    const QString name = key(record);
    // A null value would read as a removal; an empty signer is written as one write per package wrote it.
    const QString value = record.keyInfo.isNull() ? QStringLiteral("") : record.keyInfo;
    const auto present = m_entries.constFind(name);
    // A signer that is already on record needs no write. When a change is pending for the key, it
    // is recorded again, so the latest call wins.
    if (present != m_entries.constEnd() && *present == value && !m_changes.contains(name)) {
        return;
    }
    m_entries.insert(name, value);
    m_changes.insert(name, value);
}

void SignerRecords::remove(const PackageInfo &record)
{
    if (m_path.isEmpty()) {
        return;
    }
    load();
    const QString name = key(record);
    // A key that is neither known nor pending needs no removal.
    if (!m_entries.remove(name) && !m_changes.contains(name)) {
        return;
    }
    // The null marker also replaces a save still pending for this key, as the file may hold an
    // older signer that has to go.
    m_changes.insert(name, QString());
}

bool SignerRecords::write(QString *error)
{
    if (m_changes.isEmpty() || m_path.isEmpty()) {
        return true;
    }
    // The new text is made by QSettings from a copy of the file as it is now, so that it reads and looks as
    // the file always has; it then replaces the file in one step.
    QTemporaryFile text(m_workDirectory + QStringLiteral("/packages-XXXXXX.conf"));
    if (!text.open()) {
        *error = text.errorString();
        return false;
    }
    QFile current(m_path);
    if (current.open(QIODevice::ReadOnly)) {
        text.write(current.readAll());
        current.close();
    }
    // Closing flushes the copy so that QSettings can read it by name. The temporary file itself
    // lives until this function returns.
    text.close();
    {
        QSettings settings(text.fileName(), QSettings::IniFormat);
        settings.beginGroup(keyInfoGroup);
        for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
            if (it.value().isNull()) {
                settings.remove(it.key());
            } else {
                settings.setValue(it.key(), it.value());
            }
        }
        settings.endGroup();
        // sync writes the changes out at once, so that status reports on them and the file is
        // complete before it is read back.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = QStringLiteral("%1: QSettings status %2").arg(text.fileName()).arg(settings.status());
            return false;
        }
    }
    // Opened anew by name, since QSettings may replace the file instead of writing into the one
    // created above.
    QFile made(text.fileName());
    if (!made.open(QIODevice::ReadOnly)) {
        *error = made.errorString();
        return false;
    }
    const QByteArray data = made.readAll();
    made.close();
    QSaveFile target(m_path);
    // A short write counts as a failure. Until commit succeeds the old file stays in place, and
    // without it QSaveFile drops the new text.
    if (!target.open(QIODevice::WriteOnly) || target.write(data) != data.size() || !target.commit()) {
        *error = target.errorString();
        return false;
    }
    // Cleared only after the commit, so a failed write can be repeated. m_entries already contains
    // these changes.
    m_changes.clear();
    return true;
}
