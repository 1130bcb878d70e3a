/*
 * Imports packages in one pass: the path is used as it is when it is a directory and mounted as an
 * archive otherwise, the package files are collected, and an add job takes them all. Files from an
 * archive are first filtered by where they really lead. A JobFrame announces start and end, and a
 * guard object ties the mount to the scope of run(). The outcome rests on the add job's result and
 * on its count of added packages.
 */
#include "engine/importrepojob.h"

#include "engine/addpackagesjob.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Unmounts the archive however the import ends.
class MountGuard
{
public:
    explicit MountGuard(RepoShell &shell)
        : m_shell(shell)
    {
    }
    ~MountGuard() { unmount(); }
    MountGuard(const MountGuard &) = delete;
    MountGuard &operator=(const MountGuard &) = delete;

    QString mount(const QString &archive)
    {
        const QString directory = m_shell.mountArchive(archive);
        // Set only after a successful mount, so unmount() does nothing when there was none, and
        // nothing on a second call.
        m_mounted = !directory.isEmpty();
        return directory;
    }
    void unmount()
    {
        if (m_mounted) {
            // A failure is reported by the mounter; the engine tries again when it is destroyed.
            m_shell.unmountArchive();
            m_mounted = false;
        }
    }

private:
    RepoShell &m_shell;
    bool m_mounted = false;
};

} // namespace

ImportRepoJob::ImportRepoJob(RepoShell &shell)
    : m_shell(shell)
{
}

QStringList ImportRepoJob::archiveFiles(const QString &mountPoint, const QStringList &found)
{
    QStringList files;
    const QString root = QFileInfo(mountPoint).canonicalFilePath();
    if (root.isEmpty()) {
        return files;
    }
    // The closing slash keeps out siblings with a longer name: with the root /run/a, the target
    // /run/ab/x.deb does not match.
    const QString prefix = root + QLatin1Char('/');
    for (const QString &file : found) {
        const QFileInfo info(file);
        const QString target = info.canonicalFilePath();
        // The canonical path is empty for a link that leads nowhere, so that is skipped as well,
        // as is a link to a directory.
        if (!target.isEmpty() && target.startsWith(prefix) && QFileInfo(target).isFile()) {
            // A link to another member of the archive is read there (the mount is read-only).
            files.append(file);
            continue;
        }
        const QString member = QDir(mountPoint).relativeFilePath(file);
        emit m_shell.critical(RepoShell::tr("%1 points outside the archive and is skipped").arg(member),
                              info.isSymLink() ? info.symLinkTarget() : QString(), RepoShell::WARNING);
    }
    return files;
}

int ImportRepoJob::run(const QString &path, bool removeRepoOnStop)
{
    JobFrame frame(&m_shell, RepoShell::tr("Start repo import"));
    // Declared after the frame and so destroyed before it: on an early exit the archive is
    // released before the frame announces the end.
    MountGuard mount(m_shell);
    QString directory = path;
    if (!QFileInfo(path).isDir()) {
        directory = mount.mount(path);
        if (directory.isEmpty()) {
            return frame.end(JOB_GENERAL, RepoShell::tr("Import error!"), RepoShell::ERROR);
        }
    }

    QStringList files = RepoShell::findDebFiles(directory);
    // Only a mounted archive is filtered; in a directory given by the user, links that lead
    // elsewhere are kept.
    if (directory != path) {
        files = archiveFiles(directory, files);
    }
    if (files.isEmpty()) {
        mount.unmount();
        return frame.end(JOB_GENERAL, RepoShell::tr("Import failed: there are no packages by selected path"),
                         RepoShell::CANCEL);
    }

    // The imported packages are not checked one by one; the setting is back for the packages added later.
    const bool checkOnAdd = m_shell.m_jobSettings.checkDependsOnAdd;
    // This changes the job's copy, not the engine's m_settings. A frame nested in this one does
    // not copy the settings again, so the change holds during the add job.
    m_shell.m_jobSettings.checkDependsOnAdd = false;
    int result = RepoShell::ERROR;
    int added = 0;
    {
        AddPackagesJob add(m_shell);
        result = add.run(files, QString(), false, QString());
        added = add.addedCount();
    }
    m_shell.m_jobSettings.checkDependsOnAdd = checkOnAdd;
    // Unmounted before frame.end(), so the archive is free when the finished signal goes out; the
    // add job has already been destroyed.
    mount.unmount();

    // Tested before the count, so an import stopped halfway is a cancel even if packages were
    // added. Any other result with at least one added package counts as success.
    if (result == RepoShell::CANCEL) {
        if (removeRepoOnStop) {
            m_shell.removeRepo();
        }
        return frame.end(JOB_GENERAL, RepoShell::tr("Package(s) not imported"), RepoShell::CANCEL);
    }
    if (added == 0) {
        return frame.end(JOB_GENERAL, RepoShell::tr("Import failed: no package could be added"),
                         RepoShell::ERROR);
    }
    return frame.end(JOB_GENERAL, RepoShell::tr("%n package(s) imported", nullptr, added),
                     RepoShell::SUCCESS);
}
