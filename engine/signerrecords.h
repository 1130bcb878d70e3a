#pragma once

#include "engine/packageinfo.h"

#include <QHash>
#include <QString>

// The signer records of packages.conf as one job sees them: the file is read once, at the first look-up,
// and the job's changes are written once, at its end (write), in the form one QSettings write per package
// gives (group "KeyInfo", keys "component_architecture_name"). The write starts from the file as it is then,
// so entries written meanwhile by others are kept, and goes through QSaveFile: the file is replaced whole or
// not at all. Not thread-safe: the job's thread only.
class SignerRecords
{
public:
    // packagesConf: the repository's packages.conf ("" when none is open: nothing is read or written);
    // workDirectory: a private directory for the new file's text.
    SignerRecords(const QString &packagesConf, const QString &workDirectory);

    QString read(const PackageInfo &record);
    void save(const PackageInfo &record);
    void remove(const PackageInfo &record);
    bool isChanged() const { return !m_changes.isEmpty(); }
    // Writes the changes made since the last write; true when there were none. False, with the reason in
    // *error, when the file could not be replaced (it is left as it was, and the changes wait for the next
    // write).
    bool write(QString *error);

    // The key of a record within the group "KeyInfo".
    static QString key(const PackageInfo &record);

private:
    void load();

    QString m_path;
    QString m_workDirectory;
    bool m_loaded = false;
    QHash<QString, QString> m_entries;
    // Key -> new signer; a null string removes the key.
    QHash<QString, QString> m_changes;
};
