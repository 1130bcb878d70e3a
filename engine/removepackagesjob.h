#pragma once

#include "engine/packageinfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class RepoShell;

// The remove job: takes packages out of the open repository. The packages go in batches, one reprepro run
// for each batch of one component and architecture; when reprepro fails, what it still lists afterwards was
// not removed and is reported, each package on its own. The indexes are exported once at the end, however
// the job ends.
class RemovePackagesJob
{
public:
    explicit RemovePackagesJob(RepoShell &shell);

    int run(const QList<PackageInfoPtr> &packages);

    // The name of a package in the end messages: its pool file's name when the record came from the index,
    // else the package name.
    static QString shownName(const PackageInfoPtr &package);

private:
    // One reprepro remove of the names; for each name whether it is gone from the repository afterwards.
    // Each name that is not is reported.
    QVector<bool> removeBatch(const QString &component, const QString &architecture,
                              const QStringList &names);
    // The names reprepro lists for the codename in that component and architecture.
    bool listNames(const QString &component, const QString &architecture, QSet<QString> *names);

    RepoShell &m_shell;
};
