#pragma once

#include "engine/repoinfo.h"

#include <QString>

class JobFrame;
class RepoShell;

// Applies an edited description to the open repository: moves its directory when the path changed, drops
// the index folders the new description no longer produces, rewrites conf/distributions, lets reprepro drop
// what vanished (after copying the packages to a new codename) and export again, and opens it anew.
class ChangeRepoJob
{
public:
    explicit ChangeRepoJob(RepoShell &shell);

    // The job body: SUCCESS, CANCEL (stopped before it began, or the reopening was stopped) or ERROR.
    int run(const QString &newPath, const RepoInfo &info);

    // Deletes, below newPath, the index folders of the architectures and components that `info` drops
    // compared with the engine's current description (same codename). Only folders inside the repository's
    // dists/<codename> are touched; a folder that is missing or a link leading out of the repository is left.
    void removeVanishedDists(const QString &newPath, const RepoInfo &info);

private:
    enum class Move { Unchanged, Moved, Failed };
    Move moveRepository(const QString &newPath);
    // A reason why the change cannot go on with this description, or "".
    QString invalidDescription(const RepoInfo &info) const;
    // Copies every package of the current codename to info's codename (both in conf/distributions for the
    // time of the copy); on failure conf/distributions is put back as it was.
    bool copyToNewCodename(const RepoInfo &info);
    bool exportIndexes();
    bool removeIndexFolder(const QString &folder);
    int fail(JobFrame &frame);

    RepoShell &m_shell;
};
