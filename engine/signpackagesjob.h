#pragma once

#include "engine/addpackagesjob.h"
#include "engine/packageinfo.h"

#include <QList>
#include <QString>

class RepoShell;

// The signing job: signs packages of the open repository in place. The signed copy replaces the package
// through the add operation, so a package whose signed copy cannot be included stays as it was.
class SignPackagesJob
{
public:
    explicit SignPackagesJob(RepoShell &shell);

    int run(const QList<PackageInfoPtr> &packages, const QString &keyId);

    // Signs one package of the repository and puts the signed file in its place; every architecture whose
    // entry shares that pool file gets the signed file too. SUCCESS when the repository now holds the signed
    // package, PACKAGE_UNSIGNED when signing failed, ERROR when the signed copy could not be included.
    int signRepoPackage(const PackageInfoPtr &package, const QString &keyId);

private:
    RepoShell &m_shell;
    AddPackagesJob m_adder;
};
