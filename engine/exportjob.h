#pragma once

#include "engine/packageinfo.h"

#include <QList>
#include <QString>

class KTar;
class RepoShell;

// Writes the repository, or chosen package files (optionally with the repository's packages they depend
// on), into a gzip-compressed tar archive. Every addition and the closing of the archive are checked: an
// export that could not write everything ends with ERROR and leaves no archive behind.
class ExportJob
{
public:
    explicit ExportJob(RepoShell &shell);

    // The whole repository directory: every non-hidden regular file, named "/" plus its path inside it.
    int exportRepo(const QString &archivePath);
    // The package files, one folder per architecture (no folder in a single-architecture repository).
    int exportPackages(const QString &archivePath, const QList<PackageInfoPtr> &packages, bool withDepends);
    // exportPackages with every package of the repository.
    int exportAllPackages(const QString &archivePath, bool withDepends);

    // The repository's packages that the package needs, directly or indirectly: a depth-first walk in
    // pre-order, each package listed and expanded once, the package itself never listed.
    QList<PackageInfoPtr> collectDependencies(const PackageInfoPtr &package);
    // For each Depends entry, in key order, the first alternative the repository holds (each listed once).
    QList<PackageInfoPtr> localDependencies(const PackageInfoPtr &package);
    // The repository's package of that name for the record's architecture (the shared record), or an empty
    // record when the repository lacks it.
    PackageInfoPtr findLocalPackageFor(const PackageInfoPtr &record);

    // The part of a path after its last "/" ("" when it ends with "/").
    static QString fileName(const QString &path);

private:
    // Whether an archive can be written for the open repository at archivePath; when not, the reason has
    // been reported.
    bool checkTargets(const QString &archivePath);
    QString packageFile(const PackageInfoPtr &package);
    bool addFile(KTar &tar, const QString &file, const QString &name);
    // addFile for a package file of the repository, refused after a message when it is no regular file
    // inside the repository (an index or a pool link of a received repository may name any file).
    bool addPackageFile(KTar &tar, const QString &file, const QString &name);
    bool closeArchive(KTar &tar, const QString &archivePath);
    static void discardArchive(KTar &tar, const QString &archivePath);

    RepoShell &m_shell;
};
