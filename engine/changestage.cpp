/*
 * Prepares a change in a private directory next to the repository's files and then puts it in
 * place by renaming. The calls follow an order: lock(), prepare(), writeDistributions() and
 * reprepro() runs, commit(), then remove() or undo(). m_path is empty until prepare() has made the
 * directory, and m_lockPath is empty while no lock is held. exchange() records completed renames
 * in m_done, which undo() works off from the end. A step that fails leaves its reason in m_error.
 */
#include "engine/changestage.h"

#include "engine/reposhell.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// lock() creates a file of this name and copyTree() leaves it out of the copy, so both must go by
// the same constant.
const QString lockName = QStringLiteral("lockfile");

// Takes the number as an argument, so that callers can save errno before a later call overwrites
// it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// The repository and the stage have the same layout, so this serves for both; commit() and undo()
// use it to follow the lock when the database changes places.
QString lockPathOf(const QString &directory)
{
    return directory + QStringLiteral("/db/") + lockName;
}

} // namespace

ChangeStage::ChangeStage(RepoShell &shell, const QString &repoPath)
    : m_shell(shell)
    , m_repoPath(repoPath)
{
}

ChangeStage::~ChangeStage()
{
    // The lock goes first, because its file may lie in the repository's db/, which removing the
    // stage does not reach.
    unlock();
    // After a commit that could not be undone the stage holds the repository's old files: it stays.
    if (!m_path.isEmpty() && !m_kept) {
        // Before a commit this drops the unused copy, after a successful one the repository's
        // former files.
        QDir(m_path).removeRecursively();
    }
}

bool ChangeStage::lock()
{
    const QString db = m_repoPath + QStringLiteral("/db");
    if (!QFileInfo(db).isDir()) {
        // No database yet: reprepro makes one in the stage.
        return true;
    }
    const QString lockPath = lockPathOf(m_repoPath);
    // O_EXCL makes the test for an existing lock and its creation one step, so two processes
    // cannot both succeed. The existence of the file is the lock, so the descriptor is closed at
    // once.
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved before the message is built, as the calls for that may change errno.
        const int error = errno;
        m_error = error == EEXIST ? RepoShell::tr("The repository is locked: %1 exists, another reprepro "
                                                  "may be working on it.")
                                        .arg(lockPath)
                                  : RepoShell::tr("Impossible to lock the repository (%1): %2")
                                        .arg(lockPath, systemError(error));
        return false;
    }
    ::close(fd);
    // Set only once the file was created here; otherwise unlock() would remove a lock that belongs
    // to another process.
    m_lockPath = lockPath;
    return true;
}

void ChangeStage::unlock()
{
    if (!m_lockPath.isEmpty()) {
        QFile::remove(m_lockPath);
        // Clearing the path makes a second unlock() do nothing, so it cannot delete a lock that
        // somebody else has taken since.
        m_lockPath.clear();
    }
}

bool ChangeStage::prepare()
{
    // The stage lies inside the repository because commit() works with rename(), which cannot
    // cross file systems.
    QTemporaryDir directory(m_repoPath + QStringLiteral("/.nimb-change-XXXXXX"));
    if (!directory.isValid()) {
        m_error = RepoShell::tr("Impossible to create a working directory in %1: %2")
                      .arg(m_repoPath, directory.errorString());
        return false;
    }
    // QTemporaryDir would otherwise delete the directory at the end of this function. From here on
    // m_path stands for it, and the destructor or remove() deletes it, also when a later step here
    // fails.
    directory.setAutoRemove(false);
    m_path = directory.path();

    QFile distributions(RepoShell::distributionsPath(m_repoPath));
    if (!distributions.open(QIODevice::ReadOnly)) {
        m_error = RepoShell::tr("Impossible to read %1: %2")
                      .arg(distributions.fileName(), distributions.errorString());
        return false;
    }
    // Decoded with the local 8-bit codec, the one writeDistributions() encodes with.
    m_currentDistributions = QString::fromLocal8Bit(distributions.readAll());

    if (!QDir().mkpath(m_path + QStringLiteral("/dists"))) {
        m_error = RepoShell::tr("Impossible to create directory %1!").arg(m_path + QStringLiteral("/dists"));
        return false;
    }
    if (!copyTree(m_repoPath + QStringLiteral("/conf"), m_path + QStringLiteral("/conf"), false)) {
        return false;
    }
    const QString db = m_repoPath + QStringLiteral("/db");
    if (QFileInfo(db).isDir()) {
        // The lock file is skipped: a copy of it would make the stage's database look locked, and
        // after commit() the repository's too.
        return copyTree(db, m_path + QStringLiteral("/db"), true);
    }
    return true;
}

// Copies a directory recursively and stops at the first failure. What was copied until then stays
// in the stage and goes away with it.
bool ChangeStage::copyTree(const QString &from, const QString &to, bool skipLock)
{
    if (!QDir().mkpath(to)) {
        m_error = RepoShell::tr("Impossible to create directory %1!").arg(to);
        return false;
    }
    // Hidden and System bring in dot files and dangling links, which the listing would otherwise
    // leave out.
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (skipLock && entry.fileName() == lockName) {
            continue;
        }
        bool ok;
        // Links are tested before directories, because isDir() follows a link and would copy the
        // tree behind it.
        if (entry.isSymLink()) {
            // symLinkTarget() gives an absolute path, so a link that was relative still leads to
            // the same place from inside the stage.
            ok = QFile::link(entry.symLinkTarget(), target);
            if (!ok) {
                m_error = RepoShell::tr("Impossible to copy %1 to %2: %3")
                              .arg(entry.filePath(), target, systemError(errno));
            }
        } else if (entry.isDir()) {
            // skipLock holds for the top directory alone; a file of that name further down is
            // copied like others.
            ok = copyTree(entry.filePath(), target, false);
        } else {
            ok = copyFile(entry.filePath(), target);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool ChangeStage::copyFile(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    // Stores the message with both paths and returns false, so that an error exit is a single
    // return.
    auto failed = [&](const QString &reason) {
        m_error = RepoShell::tr("Impossible to copy %1 to %2: %3").arg(from, to, reason);
        return false;
    };
    if (!source.open(QIODevice::ReadOnly)) {
        return failed(source.errorString());
    }
    // Unbuffered, so that a full disk shows at the write that meets it.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return failed(target.errorString());
    }
    QByteArray buffer;
    while (!source.atEnd()) {
        // Reads at most 1 MiB (1 << 20 bytes) at a time, so large database files are not held in
        // memory whole.
        buffer = source.read(1 << 20);
        if (buffer.isEmpty() && source.error() != QFileDevice::NoError) {
            return failed(source.errorString());
        }
        // A short write is followed by one that tells why.
        for (qint64 done = 0; done < buffer.size();) {
            // If 400000 of 1048576 bytes are accepted, done becomes 400000 and the next turn
            // offers the remaining 648576.
            const qint64 written = target.write(buffer.constData() + done, buffer.size() - done);
            if (written <= 0) {
                return failed(target.errorString());
            }
            done += written;
        }
    }
    // commit() puts this copy in the original's place, so it must carry the original's mode. Set
    // after the writing, on the file that is already open.
    target.setPermissions(source.permissions());
    target.close();
    // close() can fail as well, so the error is looked at once more after it.
    if (target.error() != QFileDevice::NoError) {
        return failed(target.errorString());
    }
    return true;
}

bool ChangeStage::writeDistributions(const QString &text)
{
    QFile file(m_path + QStringLiteral("/conf/distributions"));
    // Truncating the file that prepare() copied keeps its permissions, which commit() then brings
    // into the repository.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = RepoShell::tr("Impossible to create file %1!").arg(file.fileName()) + QLatin1Char(' ') +
                  file.errorString();
        return false;
    }
    const QByteArray data = text.toLocal8Bit();
    for (qint64 done = 0; done < data.size();) {
        const qint64 written = file.write(data.constData() + done, data.size() - done);
        if (written <= 0) {
            m_error = RepoShell::tr("Impossible to create file %1!").arg(file.fileName()) + QLatin1Char(' ') +
                      file.errorString();
            return false;
        }
        done += written;
    }
    file.close();
    return true;
}

int ChangeStage::reprepro(const QStringList &arguments)
{
    // The three directory options come before the arguments, since these begin with the reprepro
    // command. They point reprepro at the stage instead of the repository's own conf/, db/ and
    // dists/.
    const int code =
        m_shell.runReprepro(QStringList{QStringLiteral("--confdir"), m_path + QStringLiteral("/conf"),
                                        QStringLiteral("--dbdir"), m_path + QStringLiteral("/db"),
                                        QStringLiteral("--distdir"), m_path + QStringLiteral("/dists")} +
                            arguments);
    if (code != 0) {
        m_error = m_shell.lastError();
    }
    return code;
}

bool ChangeStage::unreferencedFiles(QStringList *files)
{
    // The list is taken from the output the shell keeps of this very run, so no other run may come
    // between. An empty output gives an empty list and true; on failure *files is not touched.
    if (reprepro({QStringLiteral("dumpunreferenced")}) != 0) {
        return false;
    }
    *files = m_shell.lastOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}

bool ChangeStage::keepsUnreferencedFiles() const
{
    // Read from the repository and not from the stage, so this works before prepare() too. A
    // missing or unreadable file counts as "not set".
    QFile options(m_repoPath + QStringLiteral("/conf/options"));
    if (!options.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    const QStringList lines = QString::fromLocal8Bit(options.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString option = line.trimmed();
        // The whole trimmed line must match, so a commented line such as "# keepunreferencedfiles"
        // does not count.
        if (option == QLatin1String("keepunreferencedfiles") ||
            option == QLatin1String("--keepunreferencedfiles")) {
            return true;
        }
    }
    return false;
}

void ChangeStage::rebase(QString &path, const QString &from, const QString &to) const
{
    // The slash makes whole path components match: with from "/srv/repo", "/srv/repo/db/lockfile"
    // becomes "/srv/new/db/lockfile", while "/srv/repo2/db" stays. An empty path, such as that of
    // a lock not held, stays empty.
    if (path == from || path.startsWith(from + QLatin1Char('/'))) {
        path = to + path.mid(from.size());
    }
}

void ChangeStage::relocate(const QString &repoPath)
{
    const QString from = m_repoPath;
    rebase(m_path, from, repoPath);
    rebase(m_lockPath, from, repoPath);
    // The recorded renames are rewritten as well, so undo() still finds its files after the
    // repository has moved.
    for (Exchange &done : m_done) {
        rebase(done.first, from, repoPath);
        rebase(done.second, from, repoPath);
    }
    m_repoPath = repoPath;
}

bool ChangeStage::exchange(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const QFileInfo targetInfo(to);
    // exists() follows links and is false for a dangling one, which still occupies the name; hence
    // the second test.
    if (!targetInfo.exists() && !targetInfo.isSymLink()) {
        // RENAME_NOREPLACE fails if something has appeared at the target since the test above.
        // EINVAL and ENOSYS mean that the flag or the call is not supported here, and then a plain
        // rename() does the move.
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0 &&
            ((errno != EINVAL && errno != ENOSYS) || ::rename(source.constData(), target.constData()) != 0)) {
            m_error = RepoShell::tr("Impossible to move %1 to %2: %3").arg(from, to, systemError(errno));
            return false;
        }
        m_done.append({from, to, false});
        return true;
    }
    // RENAME_EXCHANGE swaps both names in one step, so at no moment is the target missing.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        m_done.append({from, to, true});
        return true;
    }
    // Other errors, such as missing permission, are real failures and do not lead to the three
    // renames below.
    if (errno != EINVAL && errno != ENOSYS) {
        m_error = RepoShell::tr("Impossible to exchange %1 and %2: %3").arg(from, to, systemError(errno));
        return false;
    }
    // A file system without atomic exchange: three renames through a name inside the stage.
    const QByteArray aside = QFile::encodeName(m_path + QStringLiteral("/exchanging"));
    if (::rename(target.constData(), aside.constData()) != 0) {
        m_error = RepoShell::tr("Impossible to exchange %1 and %2: %3").arg(from, to, systemError(errno));
        return false;
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        // The rename that puts the target back may overwrite errno, so the cause is saved first.
        const int error = errno;
        ::rename(aside.constData(), target.constData());
        m_error = RepoShell::tr("Impossible to exchange %1 and %2: %3").arg(from, to, systemError(error));
        return false;
    }
    // At this point the new content is at the target and the old one aside. If the last step
    // fails, the two earlier renames are taken back in reverse order.
    if (::rename(aside.constData(), source.constData()) != 0) {
        const int error = errno;
        ::rename(target.constData(), source.constData());
        ::rename(aside.constData(), target.constData());
        m_error = RepoShell::tr("Impossible to exchange %1 and %2: %3").arg(from, to, systemError(error));
        return false;
    }
    // Recorded after the last rename, so undo() never meets a half-done exchange.
    m_done.append({from, to, true});
    return true;
}

// Exchanges in this order: the new index tree, the old codename's tree if the name changed, the
// database, and conf/distributions last. A failure before the first exchange sets m_undone
// directly, because the repository has not been touched yet.
bool ChangeStage::commit(const QString &oldCodename, const QString &codename)
{
    m_undone = false;
    // What the stage holds is on the disk before it takes the place of the repository's files.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    // Saved before close(), which may change errno; it is used only when the open or the sync
    // failed.
    const int syncError = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        m_error = RepoShell::tr("Impossible to write %1 to the disk: %2").arg(m_path, systemError(syncError));
        m_undone = true;
        return false;
    }

    const QString dists = m_repoPath + QStringLiteral("/dists");
    const QString newIndexes = m_path + QStringLiteral("/dists/") + codename;
    if (!QFileInfo(newIndexes).isDir()) {
        m_error = RepoShell::tr("reprepro wrote no indexes for %1.").arg(codename);
        m_undone = true;
        return false;
    }
    if (!QFileInfo(dists).isDir() && !QDir().mkpath(dists)) {
        m_error = RepoShell::tr("Impossible to create directory %1!").arg(dists);
        m_undone = true;
        return false;
    }
    const QString oldIndexes = dists + QLatin1Char('/') + oldCodename;
    bool ok = exchange(newIndexes, dists + QLatin1Char('/') + codename);
    if (ok && oldCodename != codename &&
        (QFileInfo(oldIndexes).exists() || QFileInfo(oldIndexes).isSymLink())) {
        // When "stable" becomes "testing", dists/stable moves to "dists-stable" in the stage,
        // where undo() can fetch it back.
        ok = exchange(oldIndexes, m_path + QStringLiteral("/dists-") + oldCodename);
    }
    ok = ok && exchange(m_path + QStringLiteral("/db"), m_repoPath + QStringLiteral("/db"));
    if (ok && !m_lockPath.isEmpty()) {
        // The lock went into the stage with the old database.
        m_lockPath = lockPathOf(m_path);
    }
    ok = ok &&
         exchange(m_path + QStringLiteral("/conf/distributions"), RepoShell::distributionsPath(m_repoPath));
    if (!ok) {
        // If the old state could not be restored, m_kept keeps the destructor and remove() from
        // deleting the stage, which may hold the sole copy of old files.
        m_undone = undo();
        m_kept = !m_undone;
        return false;
    }
    return true;
}

bool ChangeStage::undo()
{
    bool ok = true;
    // Works from the last rename to the first, since later ones build on earlier ones. A failed
    // step is noted and the loop goes on, to restore as much as possible.
    while (!m_done.isEmpty()) {
        const Exchange done = m_done.takeLast();
        const QByteArray first = QFile::encodeName(done.first);
        const QByteArray second = QFile::encodeName(done.second);
        bool back;
        if (done.swapped) {
            back =
                ::renameat2(AT_FDCWD, second.constData(), AT_FDCWD, first.constData(), RENAME_EXCHANGE) == 0;
            if (!back && (errno == EINVAL || errno == ENOSYS)) {
                // Undo through the same three renames.
                back = exchange(done.second, done.first);
                if (back) {
                    // exchange() has recorded this reverse swap as a new entry; left in the list,
                    // the loop would take it up and swap the files again.
                    m_done.removeLast();
                }
            }
        } else {
            back = ::rename(second.constData(), first.constData()) == 0;
        }
        if (!back) {
            ok = false;
            // Appended, so that the message which made the commit fail stays in front.
            m_error += QLatin1Char('\n') + RepoShell::tr("Impossible to move %1 back to %2: %3")
                                               .arg(done.second, done.first, systemError(errno));
        }
        // The lock file lies in the old database and has just come back with it, so unlock() must
        // look in the repository again.
        if (back && done.second == m_repoPath + QStringLiteral("/db") && !m_lockPath.isEmpty()) {
            m_lockPath = lockPathOf(m_repoPath);
        }
    }
    return ok;
}

bool ChangeStage::remove()
{
    if (m_path.isEmpty() || m_kept) {
        // Without a stage there is nothing to remove, which is success; a kept stage is refused
        // with false.
        return m_path.isEmpty();
    }
    unlock();
    if (!QDir(m_path).removeRecursively()) {
        return false;
    }
    // Cleared only after success, so that the destructor tries again if the removal failed.
    m_path.clear();
    return true;
}
