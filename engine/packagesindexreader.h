#pragma once

#include "engine/packageinfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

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
        // With KeepDependsText: the Depends value of each package as the index holds it (empty where it has
        // none), in the order of packages; their dependency maps stay empty until parseDepends.
        QVector<QByteArray> depends;
    };

    enum DependsMode {
        ParseDepends,
        // The dependency trees are left for later: an open replaces most of them by stored ones.
        KeepDependsText,
    };

    // repoPath prefixes each Filename; signers maps "component_architecture_name" to the signer text.
    static Result read(const QString &indexFile, const QString &repoPath, const QString &architecture,
                       const QString &component, const QHash<QString, QString> &signers,
                       DependsMode mode = ParseDepends);

    // Builds the dependency maps of packages from the Depends values a KeepDependsText read kept (one per
    // package, in order), leaving out each package whose entry in skip is true (skip may be shorter). Large
    // lists are parsed in parts on the thread pool.
    static void parseDepends(const QList<PackageInfoPtr> &packages, const QVector<QByteArray> &depends,
                             const QVector<bool> &skip);
};
