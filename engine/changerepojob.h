#pragma once

#include "engine/repoinfo.h"

#include <QString>

class ChangeStage;
class JobFrame;
class RepoShell;

// Applies an edited description to the open repository and opens it anew. The changed repository is built
// on a copy of its configuration, database and indexes (ChangeStage) while the repository stays as it was;
// only when the new state is complete is the directory moved (when the path changed) and the copy put in
// place of the old files. A failure before that point leaves the repository exactly as it was.
class ChangeRepoJob
{
public:
    explicit ChangeRepoJob(RepoShell &shell);

    // The job body: SUCCESS, CANCEL (stopped before it began, or the reopening was stopped) or ERROR.
    int run(const QString &newPath, const RepoInfo &info);

private:
    // A reason why the change cannot go on with this description, or "".
    QString invalidDescription(const RepoInfo &info) const;
    // Why the repository cannot be moved to `to` (a clean absolute path), or "".
    QString moveRefusal(const QString &to) const;
    // Renames the repository; an existing target is first renamed aside (*aside) and kept until the change
    // is complete. False after a message, with everything where it was.
    bool moveRepository(const QString &from, const QString &to, QString *aside);
    bool moveBack(const QString &to, const QString &from, const QString &aside);
    void putAsideBack(const QString &aside, const QString &to);
    void removeAside(const QString &aside);
    // Builds the changed repository in the stage: the packages copied to a new codename, what vanished
    // dropped (its pool files kept), the "all" packages added for new architectures, the indexes exported.
    // `target` loses SignWith when signing failed; *unusedFiles are the pool files only the old state used.
    bool buildNewState(ChangeStage &stage, RepoInfo &target, QStringList *unusedFiles, int *missingAll);
    // Every architecture-independent package of the repository for each architecture that `target` adds;
    // one message for each package that could not be added (*missing counts them). False when the stage
    // could not be read.
    bool addAllPackages(ChangeStage &stage, const RepoInfo &target, int *missing);
    bool exportIndexes(ChangeStage &stage, RepoInfo &target);
    // Deletes the pool files that only the old state used (the new one is in place).
    void removeUnusedFiles(const QStringList &files);
    // Removes the working copy; a warning names it when it stays.
    void removeStage(ChangeStage &stage);
    // Removes the working copy and ends with "Repository is not changed." and the reason.
    int notChanged(JobFrame &frame, ChangeStage &stage, const QString &reason);

    RepoShell &m_shell;
};
