#pragma once

#include "engine/repoinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

class RepoShell;

// A working copy of a repository's conf/, db/ and the index tree of its distribution, in a hidden directory
// inside the repository. reprepro works on the copy (through --confdir, --dbdir and --distdir) while the
// repository itself stays as it is, locked against other reprepro runs; commit() then exchanges the copy
// with the repository's own files by renames, and undo() puts the old ones back. Whatever is not committed
// is removed with the stage, so a failure anywhere before the commit leaves the repository untouched.
class ChangeStage
{
public:
    ChangeStage(RepoShell &shell, const QString &repoPath);
    // Releases the lock and removes the stage directory with what it still holds.
    ~ChangeStage();
    ChangeStage(const ChangeStage &) = delete;
    ChangeStage &operator=(const ChangeStage &) = delete;

    // Takes reprepro's lock of the repository (db/lockfile), so no other reprepro changes the database
    // while the copy is worked on. False when it is held already.
    bool lock();
    // Makes the stage directory and copies conf/ and db/ into it.
    bool prepare();
    // The repository's own conf/distributions as it stands.
    QString currentDistributions() const { return m_currentDistributions; }
    // Replaces the stage's conf/distributions.
    bool writeDistributions(const QString &text);
    // reprepro on the repository's pool with the stage's configuration, database and index tree; the
    // engine's runner keeps its output. The exit code (0 is success).
    int reprepro(const QStringList &arguments);
    // The pool files the stage's database knows but nothing uses ("dumpunreferenced"); false on failure.
    bool unreferencedFiles(QStringList *files);

    // conf/options asks reprepro to keep the pool files that nothing uses.
    bool keepsUnreferencedFiles() const;

    // The repository directory was renamed (the stage moved with it).
    void relocate(const QString &repoPath);
    // Puts the stage's conf/distributions, database and index tree of `codename` in place of the
    // repository's; the repository's index tree of `oldCodename` is taken out when the codename changes.
    // On failure what was exchanged already is put back (see undone()).
    bool commit(const QString &oldCodename, const QString &codename);
    // After a failed commit: true when the repository holds its old files again.
    bool undone() const { return m_undone; }
    // Puts back what commit exchanged; false when a rename failed.
    bool undo();
    // Removes the stage directory (after a commit it holds the old files); false when that failed.
    bool remove();

    QString path() const { return m_path; }
    // Why the last step failed: the tool's or the file system's message.
    QString error() const { return m_error; }

private:
    struct Exchange
    {
        QString first;
        QString second;
        bool swapped; // both existed and were exchanged; otherwise `first` was renamed to `second`
    };
    bool copyTree(const QString &from, const QString &to, bool skipLock);
    bool copyFile(const QString &from, const QString &to);
    // Exchanges the two paths (or renames `from` to `to` when `to` does not exist) and records it.
    bool exchange(const QString &from, const QString &to);
    void unlock();
    void rebase(QString &path, const QString &from, const QString &to) const;

    RepoShell &m_shell;
    QString m_repoPath;
    QString m_path;
    QString m_lockPath;
    QString m_currentDistributions;
    QString m_error;
    QList<Exchange> m_done;
    bool m_undone = false;
    bool m_kept = false;
};
