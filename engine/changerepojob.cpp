/*
 * Changes the description and, if asked, the path of an open reprepro repository. run() checks the
 * input, lets buildNewState() prepare the result through a ChangeStage, renames the directory when
 * the path differs, and then commits the stage. The shell's m_repoInfo keeps the old description
 * until the commit has succeeded, and the unused pool files and a replaced target directory are
 * deleted only after that. The methods share their state through the RepoShell reference: its
 * path, its description, and the output and error text of the last reprepro run. The renames
 * report failure through errno, which the moving methods turn into messages.
 */
#include "engine/changerepojob.h"

#include "engine/changestage.h"
#include "engine/engineconstants.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"
#include "engine/validation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// Works on the text of the path only and leaves symbolic links unresolved: "/srv/a/../repo/"
// becomes "/srv/repo". A relative path is taken from the current working directory.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Where a path leads: the canonical path when it exists, else the canonical parent and the last name.
QString canonicalTarget(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    const QFileInfo info(clean);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, which includes a dangling
    // symbolic link.
    if (!canonical.isEmpty()) {
        return canonical;
    }
    // The last name may be new while its parent is reached through a link: with /srv/link pointing
    // to /data, "/srv/link/new" leads to "/data/new".
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) {
        return clean;
    }
    // cleanPath() folds the double slash that arises when the parent is the root directory: "/"
    // and "new" give "//new", then "/new".
    return QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
}

// Strictly below: a directory is not below itself. The added slash keeps "/srv/repo2" from
// counting as below "/srv/repo"; the root needs its own case because appending a slash would give
// "//", with which no clean path starts.
bool isBelow(const QString &path, const QString &directory)
{
    return directory == QLatin1String("/") ? path != directory
                                           : path.startsWith(directory + QLatin1Char('/'));
}

// Repeated spaces produce no empty word, and an empty text gives an empty set.
QSet<QString> wordSet(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

// rename(2) that never replaces what is at `to`; errno is kept for the caller.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these two errors mean that the flag or the call itself is not supported; any other one
    // is a real failure and goes to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: look first (nobody else works in the repository's parent).
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        // The same error that renameat2() gives for an occupied target, so that callers such as
        // the retry loop in moveRepository() need not know which way was taken. The link test
        // beside exists() is needed because exists() is false for a dangling link.
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

} // namespace

ChangeRepoJob::ChangeRepoJob(RepoShell &shell)
    : m_shell(shell)
{
}

int ChangeRepoJob::run(const QString &newPath, const RepoInfo &info)
{
    JobFrame frame(&m_shell, RepoShell::tr("Repository changing"));
    // A stop asked for before the job began: nothing is changed. Once the change has begun it is carried to
    // its end, so that the repository is never left half changed.
    if (frame.stopRequested()) {
        return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Operation stopped. Repository is not changed."),
                         RepoShell::CANCEL);
    }
    // Sent before the description is checked, so it goes out even when the change is then refused.
    emit m_shell.requestForSavingPackages(m_shell.m_packages);

    const QString invalid = invalidDescription(info);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Failed to change repository!"), invalid, RepoShell::CRITICAL);
        return frame.end(JOB_GENERAL, RepoShell::tr("Repository not changed"), RepoShell::ERROR);
    }

    // A copy, because m_repoPath is set to the new path further down and the old one is still
    // needed to move back.
    const QString from = m_shell.m_repoPath;
    // Compares the spelling only. "/srv/repo/" for an open "/srv/repo" counts as a move here, and
    // moveRefusal() then turns it down as the repository itself.
    const bool moving = newPath != from;
    const QString to = moving ? cleanAbsolute(newPath) : from;
    if (moving) {
        const QString refusal = moveRefusal(to);
        if (!refusal.isEmpty()) {
            emit m_shell.critical(RepoShell::tr("The repository cannot be moved."), refusal,
                                  RepoShell::CRITICAL);
            return frame.end(JOB_GENERAL, RepoShell::tr("Repository not changed"), RepoShell::ERROR);
        }
    }

    // The new state is built on a copy while the repository keeps serving its old one.
    RepoInfo target = info;
    ChangeStage stage(m_shell, from);
    QStringList unusedFiles;
    int missingAll = 0;
    // The order matters and each step runs only if the one before it succeeded: lock, prepare the
    // copy, then build on it. Nothing has been moved yet, so a failure only needs the stage
    // removed.
    if (!stage.lock() || !stage.prepare() || !buildNewState(stage, target, &unusedFiles, &missingAll)) {
        return notChanged(frame, stage, stage.error());
    }

    QString aside;
    if (moving) {
        if (!moveRepository(from, to, &aside)) {
            // moveRepository() has already told the reason, so the end goes without notChanged(),
            // which would add a second message.
            stage.remove();
            return frame.end(JOB_GENERAL, RepoShell::tr("Repository not changed"), RepoShell::ERROR);
        }
        // The stage and the shell must both know the new place before the commit, which works on
        // the moved repository.
        stage.relocate(to);
        m_shell.m_repoPath = to;
    }

    // m_repoInfo still describes the old state here and so supplies the old codename; target
    // supplies the new one.
    if (!stage.commit(m_shell.m_repoInfo.codename, target.codename)) {
        // The commit failed and could not be taken back. The stage is deliberately not removed on
        // this path, since it holds the previous files that the message tells the user to restore,
        // and the directory stays where it is now.
        if (!stage.undone()) {
            emit m_shell.critical(
                RepoShell::tr("The repository %1 is left half changed.").arg(to),
                stage.error() + QLatin1Char('\n') +
                    RepoShell::tr("Its previous configuration, database and indexes are kept in %1; move "
                                  "conf/distributions, db and dists/%2 from there back into the repository.")
                        .arg(stage.path(), m_shell.m_repoInfo.codename),
                RepoShell::CRITICAL);
            if (moving) {
                RepoShell::packagesConfPath(m_shell.m_packagesConfPath, to);
                emit m_shell.pathChanged(to);
            }
            return frame.end(JOB_CHANGE_REPO,
                             RepoShell::tr("Repository is half changed; its previous state is kept in %1.")
                                 .arg(stage.path()),
                             RepoShell::ERROR);
        }
        // Kept before the cleanup below, so that the final message gives the reason for the failed
        // commit.
        const QString reason = stage.error();
        if (moving) {
            // The stage was told that the repository is at the new path, so it is removed before
            // the directory leaves that path.
            removeStage(stage);
            if (!moveBack(to, from, aside)) {
                // Nothing of it changed, but it stays where it was moved to.
                RepoShell::packagesConfPath(m_shell.m_packagesConfPath, to);
                emit m_shell.pathChanged(to);
                emit m_shell.critical(RepoShell::tr("Failed to change repository!"), reason,
                                      RepoShell::CRITICAL);
                return frame.end(JOB_CHANGE_REPO,
                                 RepoShell::tr("Repository is not changed, but it was moved to %1.").arg(to),
                                 RepoShell::ERROR);
            }
            // Only after the directory is really back; when moveBack() fails, m_repoPath rightly
            // stays at the new path.
            m_shell.m_repoPath = from;
        }
        return notChanged(frame, stage, reason);
    }

    // The new state is in place: what the old one alone needed can go now.
    m_shell.m_repoInfo = target;
    if (moving) {
        // The signer records live in the moved directory.
        RepoShell::packagesConfPath(m_shell.m_packagesConfPath, to);
        removeAside(aside);
    }
    // Must follow the commit: reprepro now runs on the repository itself, at the path in
    // m_repoPath, and checks the files against the new database. A failure only warns and does not
    // alter the result of the job.
    removeUnusedFiles(unusedFiles);
    removeStage(stage);

    emit m_shell.pathChanged(to);
    // The change is complete by now, so whatever the opening returns, the end messages say that
    // the repository is changed.
    const int opened = m_shell.openRepoJob(to);
    if (opened == RepoShell::CANCEL) {
        return frame.end(JOB_CHANGE_REPO,
                         RepoShell::tr("Operation stopped. Repository is changed, but not opened."),
                         RepoShell::CANCEL);
    }
    if (opened != RepoShell::SUCCESS) {
        return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is changed, but not opened."),
                         RepoShell::ERROR);
    }
    // Packages that could not be added do not undo the change, but the job ends with ERROR so that
    // they are noticed.
    if (missingAll > 0) {
        return frame.end(JOB_CHANGE_REPO,
                         RepoShell::tr("Repository is changed, but %n package(s) of architecture all are "
                                       "missing for the new architectures.",
                                       "", missingAll),
                         RepoShell::ERROR);
    }
    return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is changed."), RepoShell::SUCCESS);
}

void ChangeRepoJob::removeStage(ChangeStage &stage)
{
    // Read before the removal so that the warning can still name the directory.
    const QString stagePath = stage.path();
    if (!stage.remove()) {
        emit m_shell.critical(RepoShell::tr("Impossible to delete directory %1!").arg(stagePath), QString(),
                              RepoShell::WARNING);
    }
}

int ChangeRepoJob::notChanged(JobFrame &frame, ChangeStage &stage, const QString &reason)
{
    // The working copy goes before the end is announced.
    removeStage(stage);
    emit m_shell.critical(RepoShell::tr("Failed to change repository!"), reason, RepoShell::CRITICAL);
    return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is not changed."), RepoShell::ERROR);
}

bool ChangeRepoJob::buildNewState(ChangeStage &stage, RepoInfo &target, QStringList *unusedFiles,
                                  int *missingAll)
{
    const RepoInfo &current = m_shell.m_repoInfo;
    // Pool files that nothing used before the change are not this job's to delete.
    QStringList unusedBefore;
    // Must be taken before the first reprepro command alters the copy. Files listed here are left
    // out of *unusedFiles at the end: with a.deb unused before and a.deb and b.deb unused after,
    // only b.deb is handed on.
    if (!stage.unreferencedFiles(&unusedBefore)) {
        return false;
    }
    if (target.codename != current.codename) {
        // Both distributions for the time of the copy: reprepro copies only between distributions it knows.
        QString both = stage.currentDistributions();
        // Paragraphs in conf/distributions are separated by an empty line. Ending the last line
        // first makes sure that the newline added next really produces one.
        if (!both.endsWith(QLatin1Char('\n'))) {
            both += QLatin1Char('\n');
        }
        both += QLatin1Char('\n') + RepoShell::distributionsText(target);
        // No indexes are written for this intermediate state; exportIndexes() writes them once at
        // the end. The pattern "*" matches every package name.
        if (!stage.writeDistributions(both) ||
            stage.reprepro({QStringLiteral("--export=silent-never"), QStringLiteral("copymatched"),
                            target.codename, current.codename, QStringLiteral("*")}) != 0) {
            return false;
        }
    }
    // The pool files of what vanishes stay until the new state has taken the old one's place.
    if (!stage.writeDistributions(RepoShell::distributionsText(target)) ||
        stage.reprepro({QStringLiteral("--export=silent-never"), QStringLiteral("--keepunreferencedfiles"),
                        QStringLiteral("--delete"), QStringLiteral("clearvanished")}) != 0) {
        return false;
    }
    // The packages have to be added before the export, or the indexes of the new architectures
    // would lack them.
    if (!addAllPackages(stage, target, missingAll) || !exportIndexes(stage, target)) {
        return false;
    }
    QStringList unusedAfter;
    if (!stage.unreferencedFiles(&unusedAfter)) {
        return false;
    }
    // *unusedFiles stays empty in this case, so removeUnusedFiles() later has nothing to do.
    if (stage.keepsUnreferencedFiles()) {
        // The repository's own options keep what nothing uses.
        return true;
    }
    const QSet<QString> before(unusedBefore.begin(), unusedBefore.end());
    for (const QString &file : qAsConst(unusedAfter)) {
        if (!before.contains(file)) {
            unusedFiles->append(file);
        }
    }
    return true;
}

// Sorts the target's architectures into kept ones (sources) and new ones (added), floods each new
// one, then lists the "all" packages and compares. From "amd64" to "amd64 arm64", sources is
// {amd64} and added is [arm64].
bool ChangeRepoJob::addAllPackages(ChangeStage &stage, const RepoInfo &target, int *missing)
{
    const QStringList architectures = target.architectures.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QSet<QString> currentArchitectures = wordSet(m_shell.m_repoInfo.architectures);
    QStringList added;
    QSet<QString> sources;
    for (const QString &architecture : architectures) {
        if (currentArchitectures.contains(architecture)) {
            sources.insert(architecture);
        } else if (!added.contains(architecture)) {
            added.append(architecture);
        }
    }
    // Without a new architecture nothing is to be added, and without a kept one there is nothing
    // to copy from.
    if (added.isEmpty() || sources.isEmpty()) {
        return true;
    }
    // reprepro copies the index entries of the architecture-independent packages: the same pool files.
    QString floodError;
    for (const QString &architecture : qAsConst(added)) {
        // A failed flood does not stop the loop. Its error text is collected and shown with each
        // package that turns out to be missing, so the listing below decides what really failed.
        if (stage.reprepro({QStringLiteral("--export=silent-never"), QStringLiteral("flood"), target.codename,
                            architecture}) != 0) {
            floodError += m_shell.m_lastError;
        }
    }
    if (stage.reprepro({QStringLiteral("--list-format"),
                        QStringLiteral("${$type}|${$component}|${$architecture}|${package}|${version}\n"),
                        QStringLiteral("listfilter"), target.codename,
                        QStringLiteral("Architecture (== all)")}) != 0) {
        return false;
    }
    // type|component|name -> version, of the packages already there; and what each new architecture has.
    QMap<QString, QString> wanted;
    QSet<QString> present;
    const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        // The format prints exactly five fields; a line with another count cannot be assigned and
        // is skipped.
        if (fields.size() != 5) {
            continue;
        }
        // The architecture is left out of the key, so a package present in several kept
        // architectures is wanted once. "deb|main|amd64|foo|1.0" gives the key "deb|main|foo" with
        // version 1.0, and the same package under arm64 gives the present entry
        // "deb|main|foo|arm64".
        const QString key = QStringList{fields.at(0), fields.at(1), fields.at(3)}.join(QLatin1Char('|'));
        if (sources.contains(fields.at(2))) {
            wanted.insert(key, fields.at(4));
        } else {
            present.insert(key + QLatin1Char('|') + fields.at(2));
        }
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('|'));
        for (const QString &architecture : qAsConst(added)) {
            // Presence goes by type, component, name and architecture; the version serves only the
            // message.
            if (present.contains(it.key() + QLatin1Char('|') + architecture)) {
                continue;
            }
            // Counts pairs of package and architecture: one package lacking in two new
            // architectures adds 2.
            ++*missing;
            emit m_shell.critical(
                RepoShell::tr("Package %1 %2 (architecture all, component %3) is not added for %4.")
                    .arg(key.at(2), it.value(), key.at(1), architecture),
                floodError.isEmpty() ? RepoShell::tr("reprepro did not copy it.") : floodError,
                RepoShell::CRITICAL);
        }
    }
    return true;
}

void ChangeRepoJob::removeUnusedFiles(const QStringList &files)
{
    // Splits the names over several runs to keep each command line short: 450 files make runs of
    // 200, 200 and 50. An empty list starts none.
    const int batch = 200;
    for (int first = 0; first < files.size(); first += batch) {
        if (m_shell.runReprepro(QStringList{QStringLiteral("deleteifunreferenced")} +
                                files.mid(first, batch)) != 0) {
            emit m_shell.critical(
                RepoShell::tr("Package files that the repository no longer uses are left in "
                              "its pool."),
                m_shell.m_lastError + QLatin1Char('\n') +
                    RepoShell::tr("Run \"reprepro -b %1 deleteunreferenced\" to remove them.")
                        .arg(m_shell.m_repoPath),
                RepoShell::WARNING);
            // The first failure ends the work, as the command named in the warning clears all that
            // is left.
            return;
        }
    }
}

QString ChangeRepoJob::invalidDescription(const RepoInfo &info) const
{
    if (m_shell.m_repoPath.isEmpty()) {
        return RepoShell::tr("No repository is open.");
    }
    // The same rules as for a new repository: every field is written to conf/distributions again.
    return RepoShell::descriptionError(info);
}

QString ChangeRepoJob::moveRefusal(const QString &to) const
{
    const QString from = m_shell.m_repoPath;
    // Both sides are resolved, so that a symbolic link cannot hide that the target is, holds or
    // lies in the repository.
    const QString repository = canonicalTarget(from);
    const QString target = canonicalTarget(to);
    // Nothing is deleted for a target that is the repository itself, holds it or lies inside it.
    if (target == repository) {
        return RepoShell::tr("%1 is the repository %2 itself.").arg(to, from);
    }
    if (isBelow(repository, target)) {
        return RepoShell::tr("%1 holds the repository %2.").arg(to, from);
    }
    if (isBelow(target, repository)) {
        return RepoShell::tr("%1 lies inside the repository %2.").arg(to, from);
    }
    const QFileInfo targetInfo(to);
    // Looks at the path itself, not at what it leads to. A symbolic link passes without further
    // checks because only the link is put aside and deleted later, never the directory behind it.
    if (targetInfo.exists() && !targetInfo.isSymLink()) {
        if (!targetInfo.isDir()) {
            return RepoShell::tr("%1 exists and is not a directory.").arg(to);
        }
        // An existing directory will be deleted once the change is complete, so the shell decides
        // whether it may be.
        return m_shell.removalRefusal(to);
    }
    return QString();
}

bool ChangeRepoJob::moveRepository(const QString &from, const QString &to, QString *aside)
{
    const QFileInfo targetInfo(to);
    // An existing target is moved aside and deleted only once the changed repository has taken its place.
    if (targetInfo.isSymLink() || targetInfo.exists()) {
        const QString parent = targetInfo.absolutePath();
        // Expects *aside to be empty on entry, and fills it only when the rename succeeded.
        for (int attempt = 0; attempt < 16 && aside->isEmpty(); ++attempt) {
            // A sibling of the target, so the rename stays in the same directory: for /srv/repo
            // and the random number 0xbeef it is "/srv/.repo.replaced-0000beef".
            const QString candidate =
                QStringLiteral("%1/.%2.replaced-%3")
                    .arg(parent, targetInfo.fileName())
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            if (renameNoReplace(to, candidate)) {
                *aside = candidate;
            } else if (errno != EEXIST && errno != ENOTEMPTY) {
                // Only a name already taken is worth another random number; other errors would
                // come back with each name.
                break;
            }
        }
        if (aside->isEmpty()) {
            emit m_shell.critical(RepoShell::tr("The repository cannot be moved."),
                                  RepoShell::tr("Impossible to move %1 aside: %2")
                                      .arg(to, QString::fromLocal8Bit(strerror(errno))),
                                  RepoShell::CRITICAL);
            return false;
        }
    }
    // A rename only, with no copying as a fallback: a target on another file system fails here and
    // is reported.
    if (!renameNoReplace(from, to)) {
        // Must be read before putAsideBack(), whose own rename can overwrite errno.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        putAsideBack(*aside, to);
        emit m_shell.critical(RepoShell::tr("Impossible to move directory %1 to %2!").arg(from, to), reason,
                              RepoShell::CRITICAL);
        return false;
    }
    return true;
}

bool ChangeRepoJob::moveBack(const QString &to, const QString &from, const QString &aside)
{
    // If this fails, the repository still occupies the new path, so what was put aside cannot
    // return there and is left alone.
    if (!renameNoReplace(to, from)) {
        emit m_shell.critical(RepoShell::tr("Impossible to move directory %1 back to %2!").arg(to, from),
                              QString::fromLocal8Bit(strerror(errno)), RepoShell::CRITICAL);
        return false;
    }
    // The result tells only about the repository: true even when the old target could not be put
    // back, which has its own message.
    putAsideBack(aside, to);
    return true;
}

void ChangeRepoJob::putAsideBack(const QString &aside, const QString &to)
{
    // An empty name means that nothing stood at the target and there is nothing to restore.
    if (!aside.isEmpty() && !renameNoReplace(aside, to)) {
        emit m_shell.critical(RepoShell::tr("Impossible to move directory %1 back to %2!").arg(aside, to),
                              QString::fromLocal8Bit(strerror(errno)), RepoShell::CRITICAL);
    }
}

void ChangeRepoJob::removeAside(const QString &aside)
{
    if (aside.isEmpty()) {
        return;
    }
    const QFileInfo asideInfo(aside);
    // A link is removed as a file, which leaves the directory it points to untouched; a directory
    // goes with all its content.
    const bool removed = asideInfo.isSymLink() ? QFile::remove(aside) : QDir(aside).removeRecursively();
    if (!removed) {
        emit m_shell.critical(RepoShell::tr("Impossible to delete directory %1!").arg(aside), QString(),
                              RepoShell::WARNING);
    }
}

bool ChangeRepoJob::exportIndexes(ChangeStage &stage, RepoInfo &target)
{
    if (stage.reprepro({QStringLiteral("export")}) == 0) {
        return true;
    }
    // Only a signing error is worth a second try without a signature; any other failure ends the
    // building of the new state.
    if (!m_shell.m_lastError.contains(EngineConstants::gpgmeError)) {
        return false;
    }
    // Signing failed: the repository goes on unsigned.
    emit m_shell.critical(RepoShell::tr("Failed to sign repository!"), m_shell.m_lastError,
                          RepoShell::CRITICAL);
    // target belongs to run(), so this also reaches m_repoInfo after the commit. The configuration
    // has to be written again first, because reprepro takes the signing option from it.
    target.signWith = false;
    return stage.writeDistributions(RepoShell::distributionsText(target)) &&
           stage.reprepro({QStringLiteral("export")}) == 0;
}
