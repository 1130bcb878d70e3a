#include "engine/changerepojob.h"

#include "engine/engineconstants.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"
#include "engine/validation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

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
    if (!canonical.isEmpty()) {
        return canonical;
    }
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) {
        return clean;
    }
    return QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
}

bool isBelow(const QString &path, const QString &directory)
{
    return directory == QLatin1String("/") ? path != directory
                                           : path.startsWith(directory + QLatin1Char('/'));
}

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
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: look first (nobody else works in the repository's parent).
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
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
    emit m_shell.requestForSavingPackages(m_shell.m_packages);

    const QString invalid = invalidDescription(info);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Failed to change repository!"), invalid, RepoShell::CRITICAL);
        return frame.end(JOB_GENERAL, RepoShell::tr("Repository not changed"), RepoShell::ERROR);
    }

    const Move move = moveRepository(newPath);
    if (move == Move::Failed) {
        return frame.end(JOB_GENERAL, RepoShell::tr("Repository not changed"), RepoShell::ERROR);
    }
    const QString path = m_shell.m_repoPath;
    if (move == Move::Moved) {
        // The signer records live in the moved directory. The dependency store and the views are told of
        // the new path whichever way the job ends.
        RepoShell::packagesConfPath(m_shell.m_packagesConfPath, path);
    }

    const RepoInfo current = m_shell.m_repoInfo;
    if (info.codename != current.codename) {
        if (!copyToNewCodename(info)) {
            if (move == Move::Moved) {
                emit m_shell.pathChanged(path);
            }
            return fail(frame);
        }
        if (!removeIndexFolder(QStringLiteral("%1/dists/%2").arg(path, current.codename))) {
            emit m_shell.critical(RepoShell::tr("Impossible to delete directory %1!")
                                      .arg(QStringLiteral("%1/dists/%2").arg(path, current.codename)),
                                  QString(), RepoShell::WARNING);
        }
    } else if (info.architectures != current.architectures || info.components != current.components) {
        removeVanishedDists(path, info);
    }

    m_shell.m_repoInfo = info;
    bool ok = m_shell.writeDistributions(path, m_shell.m_repoInfo) == 0;
    ok = ok && m_shell.runReprepro({QStringLiteral("--delete"), QStringLiteral("clearvanished")}) == 0;
    ok = ok && exportIndexes();
    if (!ok) {
        if (move == Move::Moved) {
            emit m_shell.pathChanged(path);
        }
        return fail(frame);
    }

    emit m_shell.pathChanged(path);
    const int opened = m_shell.openRepoJob(path);
    if (opened == RepoShell::CANCEL) {
        return frame.end(JOB_CHANGE_REPO,
                         RepoShell::tr("Operation stopped. Repository is changed, but not opened."),
                         RepoShell::CANCEL);
    }
    if (opened != RepoShell::SUCCESS) {
        return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is changed, but not opened."),
                         RepoShell::ERROR);
    }
    return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is changed."), RepoShell::SUCCESS);
}

int ChangeRepoJob::fail(JobFrame &frame)
{
    emit m_shell.critical(RepoShell::tr("Failed to change repository!"), m_shell.m_lastError,
                          RepoShell::CRITICAL);
    return frame.end(JOB_CHANGE_REPO, RepoShell::tr("Repository is not changed."), RepoShell::ERROR);
}

QString ChangeRepoJob::invalidDescription(const RepoInfo &info) const
{
    if (m_shell.m_repoPath.isEmpty()) {
        return RepoShell::tr("No repository is open.");
    }
    // These words become paths below dists/ and reprepro arguments.
    if (!Validation::isArchiveWord(info.codename)) {
        return RepoShell::tr("The codename \"%1\" is not valid.").arg(info.codename);
    }
    if (info.architectures.trimmed().isEmpty() || !Validation::isArchiveWordList(info.architectures)) {
        return RepoShell::tr("The architectures \"%1\" are not valid.").arg(info.architectures);
    }
    if (info.components.trimmed().isEmpty() || !Validation::isArchiveWordList(info.components)) {
        return RepoShell::tr("The components \"%1\" are not valid.").arg(info.components);
    }
    return QString();
}

ChangeRepoJob::Move ChangeRepoJob::moveRepository(const QString &newPath)
{
    const QString from = m_shell.m_repoPath;
    if (newPath == from) {
        return Move::Unchanged;
    }
    const QString to = cleanAbsolute(newPath);
    const QString repository = canonicalTarget(from);
    const QString target = canonicalTarget(to);

    auto refuse = [this](const QString &reason) {
        emit m_shell.critical(RepoShell::tr("The repository cannot be moved."), reason, RepoShell::CRITICAL);
        return Move::Failed;
    };
    // Nothing is deleted for a target that is the repository itself, holds it or lies inside it.
    if (target == repository) {
        return refuse(RepoShell::tr("%1 is the repository %2 itself.").arg(newPath, from));
    }
    if (isBelow(repository, target)) {
        return refuse(RepoShell::tr("%1 holds the repository %2.").arg(newPath, from));
    }
    if (isBelow(target, repository)) {
        return refuse(RepoShell::tr("%1 lies inside the repository %2.").arg(newPath, from));
    }

    const QFileInfo targetInfo(to);
    const bool isLink = targetInfo.isSymLink();
    const bool exists = isLink || targetInfo.exists();
    if (exists && !isLink) {
        if (!targetInfo.isDir()) {
            return refuse(RepoShell::tr("%1 exists and is not a directory.").arg(to));
        }
        const QString refusal = m_shell.removalRefusal(to);
        if (!refusal.isEmpty()) {
            return refuse(refusal);
        }
    }

    // An existing target is moved aside and deleted only once the repository has taken its place.
    QString aside;
    if (exists) {
        const QString parent = targetInfo.absolutePath();
        for (int attempt = 0; attempt < 16 && aside.isEmpty(); ++attempt) {
            const QString candidate =
                QStringLiteral("%1/.%2.replaced-%3")
                    .arg(parent, targetInfo.fileName())
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            if (renameNoReplace(to, candidate)) {
                aside = candidate;
            } else if (errno != EEXIST && errno != ENOTEMPTY) {
                break;
            }
        }
        if (aside.isEmpty()) {
            return refuse(RepoShell::tr("Impossible to move %1 aside: %2")
                              .arg(to, QString::fromLocal8Bit(strerror(errno))));
        }
    }

    if (!renameNoReplace(from, to)) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        if (!aside.isEmpty() && !renameNoReplace(aside, to)) {
            emit m_shell.critical(RepoShell::tr("Impossible to move directory %1 back to %2!").arg(aside, to),
                                  QString::fromLocal8Bit(strerror(errno)), RepoShell::CRITICAL);
        }
        emit m_shell.critical(RepoShell::tr("Impossible to move directory %1 to %2!").arg(from, to), reason,
                              RepoShell::CRITICAL);
        return Move::Failed;
    }
    m_shell.m_repoPath = to;

    if (!aside.isEmpty()) {
        const QFileInfo asideInfo(aside);
        const bool removed = asideInfo.isSymLink() ? QFile::remove(aside) : QDir(aside).removeRecursively();
        if (!removed) {
            emit m_shell.critical(RepoShell::tr("Impossible to delete directory %1!").arg(aside), QString(),
                                  RepoShell::WARNING);
        }
    }
    return Move::Moved;
}

bool ChangeRepoJob::copyToNewCodename(const RepoInfo &info)
{
    const QString path = m_shell.m_repoPath;
    const RepoInfo current = m_shell.m_repoInfo;
    // Both distributions for the time of the copy: reprepro copies only between distributions it knows.
    QSaveFile file(RepoShell::distributionsPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        emit m_shell.critical(RepoShell::tr("Impossible to create file %1!").arg(file.fileName()),
                              file.errorString(), RepoShell::CRITICAL);
        return false;
    }
    file.write(RepoShell::distributionsText(current).toLocal8Bit());
    file.write("\n");
    file.write(RepoShell::distributionsText(info).toLocal8Bit());
    if (!file.commit()) {
        emit m_shell.critical(RepoShell::tr("Impossible to create file %1!").arg(file.fileName()),
                              file.errorString(), RepoShell::CRITICAL);
        return false;
    }

    const int copied =
        m_shell.runReprepro({QStringLiteral("--export=silent-never"), QStringLiteral("copymatched"),
                             info.codename, current.codename, QStringLiteral("*")});
    if (copied == 0) {
        return true;
    }
    // Back to the old description; what was copied already is dropped again, the old codename keeps all.
    const QString copyError = m_shell.m_lastError;
    if (m_shell.writeDistributions(path, current) == 0) {
        m_shell.runReprepro({QStringLiteral("--delete"), QStringLiteral("clearvanished")});
    }
    m_shell.m_lastError = copyError;
    return false;
}

bool ChangeRepoJob::exportIndexes()
{
    if (m_shell.runReprepro({QStringLiteral("export")}) == 0) {
        return true;
    }
    if (!m_shell.m_lastError.contains(EngineConstants::gpgmeError)) {
        return false;
    }
    // Signing failed: the repository goes on unsigned.
    emit m_shell.critical(RepoShell::tr("Failed to sign repository!"), m_shell.m_lastError,
                          RepoShell::CRITICAL);
    m_shell.m_repoInfo.signWith = false;
    if (m_shell.writeDistributions(m_shell.m_repoPath, m_shell.m_repoInfo) != 0) {
        return false;
    }
    return m_shell.runReprepro({QStringLiteral("export")}) == 0;
}

void ChangeRepoJob::removeVanishedDists(const QString &newPath, const RepoInfo &info)
{
    const RepoInfo &current = m_shell.m_repoInfo;
    const QSet<QString> currentArchitectures = wordSet(current.architectures);
    const QSet<QString> droppedArchitectures = currentArchitectures - wordSet(info.architectures);
    const QSet<QString> currentComponents = wordSet(current.components);
    const QSet<QString> droppedComponents = currentComponents - wordSet(info.components);
    if (!Validation::isArchiveWord(info.codename)) {
        return;
    }
    const QString base = QStringLiteral("%1/dists/%2").arg(cleanAbsolute(newPath), info.codename);
    for (const QString &component : currentComponents) {
        if (!Validation::isArchiveWord(component)) {
            continue;
        }
        for (const QString &architecture : droppedArchitectures) {
            if (!Validation::isArchiveWord(architecture)) {
                continue;
            }
            removeIndexFolder(QStringLiteral("%1/%2/binary-%3").arg(base, component, architecture));
            // The udeb index of that architecture goes with it.
            removeIndexFolder(
                QStringLiteral("%1/%2/debian-installer/binary-%3").arg(base, component, architecture));
        }
    }
    for (const QString &component : droppedComponents) {
        if (Validation::isArchiveWord(component)) {
            removeIndexFolder(QStringLiteral("%1/%2").arg(base, component));
        }
    }
}

bool ChangeRepoJob::removeIndexFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        return QFile::remove(folder);
    }
    if (!info.isDir()) {
        return true;
    }
    // Only what really lies below the repository's dists/ is deleted.
    const QString dists = canonicalTarget(m_shell.m_repoPath + QStringLiteral("/dists"));
    const QString canonical = info.canonicalFilePath();
    if (!isBelow(canonical, dists) || !isBelow(dists, canonicalTarget(m_shell.m_repoPath))) {
        return false;
    }
    return QDir(canonical).removeRecursively();
}
