#pragma once

#include <QString>
#include <QStringList>

class RepoShell;

// Adds every package file found in a directory, or in an archive mounted read-only for the purpose in the
// engine's private directory, to the open repository through the add job.
class ImportRepoJob
{
public:
    explicit ImportRepoJob(RepoShell &shell);

    // SUCCESS when at least one package was added, CANCEL when the add job was stopped or there was nothing
    // to import, ERROR when the archive could not be mounted or no package could be added. With
    // removeRepoOnStop a stopped import removes the repository (one made for the import).
    int run(const QString &path, bool removeRepoOnStop);

private:
    // The package files of a mounted archive: only regular files whose canonical path stays below the
    // mount point. A link that leaves the archive would pull any package file of the machine into the
    // repository; each is reported once and skipped.
    QStringList archiveFiles(const QString &mountPoint, const QStringList &found);

    RepoShell &m_shell;
};
