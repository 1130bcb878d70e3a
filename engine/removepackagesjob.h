#pragma once

#include "engine/packageinfo.h"

#include <QList>

class RepoShell;

// The remove job: takes packages out of the open repository. Each removal goes to reprepro's database; the
// indexes are exported once at the end, however the job ends.
class RemovePackagesJob
{
public:
    explicit RemovePackagesJob(RepoShell &shell);

    int run(const QList<PackageInfoPtr> &packages);

    // The name of a package in the end messages: its pool file's name when the record came from the index,
    // else the package name.
    static QString shownName(const PackageInfoPtr &package);

private:
    RepoShell &m_shell;
};
