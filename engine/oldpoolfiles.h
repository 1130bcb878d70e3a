#pragma once

#include "engine/reposhell.h"
#include "engine/repreprosteps.h"

#include <QString>

#include <memory>

class QTemporaryDir;

// Keeping and restoring old pool files: before an old entry is removed to make room for its replacement, its
// pool file is copied to a working directory of its own under the engine's private directory, and included
// again when the new file cannot be. A copy that cannot be put back is kept beside the repository's
// configuration. Signed copies of package files live in these working directories too.
class OldPoolFiles
{
public:
    OldPoolFiles(RepoShell &shell, RepreproSteps &steps);
    ~OldPoolFiles();
    OldPoolFiles(const OldPoolFiles &) = delete;
    OldPoolFiles &operator=(const OldPoolFiles &) = delete;

    // A new, empty working directory; "" when the engine's directory is not usable.
    QString newWorkDirectory();
    // Files written into the working directories (a signed copy handed to a caller) stay when this object
    // goes; the engine's directory goes with the engine.
    void keepWorkFiles();
    // Copies file into a new working directory: the copy's path, or "" with *error set.
    QString copyToWork(const QString &file, QString *error);
    // Includes the kept file of an old entry again.
    bool restoreEntry(const QString &backup, const QString &type, const QString &component,
                      const RepreproSteps::Entry &old, QString *error);
    // The old package could not be put back: its file is kept beside the repository's configuration. The
    // text says so (or that even that failed).
    QString keepBackup(const QString &backup, const QString &name, const QString &version,
                       const QString &reason);
    // Reports that the old pool file could not be copied aside, so nothing was replaced.
    RepoShell::ErrorCode keepAsideFailed(const QString &name, const QString &error);

private:
    RepoShell &m_shell;
    RepreproSteps &m_steps;
    std::unique_ptr<QTemporaryDir> m_work;
    int m_workCount = 0;
};
