#pragma once

#include <QString>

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
    RepoShell &m_shell;
};
