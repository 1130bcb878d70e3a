#pragma once

#include "engine/packageinfo.h"

#include <QString>

class RepoShell;

// What the add operations read of a package file without running a tool: whether it is a complete Debian
// package archive, its control data, and the names reprepro and the engine give it.
class DebFile
{
public:
    // Whether path is a complete Debian package archive (an ar archive with debian-binary, control and data
    // members, none cut short): "" when it is, else what is wrong. *hasOriginSignature tells whether it
    // carries a debsigs origin signature (the member "_gpgorigin").
    static QString check(const QString &path, bool *hasOriginSignature = nullptr);
    // The record of a package file as readPackageInfo makes it, read in-process from the control member (the
    // add job reads many files; dpkg would start a process for each). Null when the file cannot be read that
    // way; readPackageInfo is the judge then. With withSigner false the signer fields stay empty (the add job
    // fills them from its own signer records).
    static PackageInfoPtr readControl(const RepoShell &shell, const QString &path, const QString &component,
                                      bool withSigner = true);

    // "deb" or "udeb".
    static bool isPackageSuffix(const QString &suffix);
    // A Debian section (the part after a "/"): a word that cannot be read as an option.
    static bool isSection(const QString &section);
    // The name reprepro gives a package file in the pool: name_version_architecture.suffix, version without
    // epoch.
    static QString poolFileName(const QString &name, const QString &version, const QString &architecture,
                                const QString &type);
    // Same size and the same SHA-256 sum.
    static bool sameContent(const QString &left, const QString &right);
};
