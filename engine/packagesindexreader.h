#pragma once

#include "engine/packageinfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Reads the records of one Packages index. Large indexes are read in parts on the thread pool; the result is
// in file order either way.
class PackagesIndexReader
{
public:
    struct Result
    {
        QList<PackageInfoPtr> packages;
        // Names of the stanzas left out: cut short (no version or file), with a name or version that is
        // not Debian's, or with a file that does not lie below the repository.
        QStringList damaged;
    };

    // repoPath prefixes each Filename; signers maps "component_architecture_name" to the signer text.
    static Result read(const QString &indexFile, const QString &repoPath, const QString &architecture,
                       const QString &component, const QHash<QString, QString> &signers);
};
