/*
 * Hands out numbered working directories below one temporary directory, and uses them to hold
 * copies of package files while an entry is replaced. copyToWork makes the backup, restoreEntry
 * includes it again through the reprepro steps, and keepBackup saves it under conf when that
 * fails. The temporary directory is made on first demand and goes with this object unless
 * keepWorkFiles was called.
 */
#include "engine/oldpoolfiles.h"

#include "engine/debfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

OldPoolFiles::OldPoolFiles(RepoShell &shell, RepreproSteps &steps)
    : m_shell(shell)
    , m_steps(steps)
{
}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the complete
// type to delete it.
OldPoolFiles::~OldPoolFiles() = default;

QString OldPoolFiles::newWorkDirectory()
{
    // Without the engine's own directory there is no private place for the copies.
    if (!m_shell.hasWorkingDirectory()) {
        return QString();
    }
    if (!m_work) {
        m_work = std::make_unique<QTemporaryDir>(m_shell.tempDir() + QStringLiteral("work-XXXXXX"));
    }
    // A temporary directory that could not be made stays in m_work, so later calls end here too,
    // without another try.
    if (!m_work->isValid()) {
        return QString();
    }
    // The number grows with each call, even when mkdir fails, so a removed directory's path is not
    // used again.
    const QString path = m_work->path() + QLatin1Char('/') + QString::number(++m_workCount);
    return QDir().mkdir(path) ? path : QString();
}

void OldPoolFiles::keepWorkFiles()
{
    // Has no effect before the first newWorkDirectory call, as there is no directory to mark yet.
    if (m_work) {
        m_work->setAutoRemove(false);
    }
}

QString OldPoolFiles::copyToWork(const QString &file, QString *error)
{
    const QString directory = newWorkDirectory();
    if (directory.isEmpty()) {
        *error = RepoShell::tr("The engine's working directory %1 is not usable.").arg(m_shell.tempDir());
        return QString();
    }
    // The copy keeps its file name; a directory of its own keeps equal names from colliding.
    const QString target = directory + QLatin1Char('/') + QFileInfo(file).fileName();
    QFile source(file);
    if (!source.copy(target)) {
        *error = RepoShell::tr("%1 cannot be copied: %2").arg(file, source.errorString());
        QDir(directory).removeRecursively();
        return QString();
    }
    return target;
}

bool OldPoolFiles::restoreEntry(const QString &backup, const QString &type, const QString &component,
                                const RepreproSteps::Entry &old, QString *error)
{
    const QString section = DebFile::isSection(old.section) ? old.section : QStringLiteral("misc");
    const QString priority = DebFile::isSection(old.priority) ? old.priority : QString();
    return m_steps.includeFile(backup, type, component, old.architecture, section, priority, error) ==
           RepoShell::SUCCESS;
}

QString OldPoolFiles::keepBackup(const QString &backup, const QString &name, const QString &version,
                                 const QString &reason)
{
    const QString kept =
        QStringLiteral("%1/conf/kept-%2").arg(m_shell.m_repoPath, QFileInfo(backup).fileName());
    // QFile::copy does not overwrite, so a file kept earlier under the same name has to go first.
    QFile::remove(kept);
    const bool copied = QFile::copy(backup, kept);
    return RepoShell::tr("The package %1 %2 that was there before could not be put back: %3\n%4")
        .arg(name, version, reason,
             copied ? RepoShell::tr("Its file is kept as %1.").arg(kept)
                    : RepoShell::tr("Its file could not be kept either."));
}

RepoShell::ErrorCode OldPoolFiles::keepAsideFailed(const QString &name, const QString &error)
{
    emit m_shell.critical(
        RepoShell::tr("Error adding package %1!").arg(name),
        RepoShell::tr("The file of the package in the repository could not be kept aside, so "
                      "it was not replaced: %1")
            .arg(error),
        RepoShell::CRITICAL);
    return RepoShell::ERROR;
}
