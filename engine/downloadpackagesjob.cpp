/*
 * Fetches the packages one by one, then passes the files to the add job in a single run and turns
 * the outcome into one closing message and result code. While the add job runs, signals of the
 * shell tell which records went in and whether a failure was reported. These are matched to the
 * files by name and version, through two lists kept in step by index.
 */
#include "engine/downloadpackagesjob.h"

#include "engine/addpackagesjob.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"

#include <QFileInfo>
#include <QSet>

namespace {

QString recordKey(const QString &name, const QString &version)
{
    return name + QLatin1Char('|') + version;
}

} // namespace

DownloadPackagesJob::DownloadPackagesJob(RepoShell &shell)
    : m_shell(shell)
{
}

int DownloadPackagesJob::run(const QList<PackageInfo> &packages)
{
    JobFrame frame(&m_shell, packages.size() == 1 ? RepoShell::tr("Downloading package")
                                                  : RepoShell::tr("Downloading packages"));
    QStringList files;
    // The name and version each downloaded file was fetched for.
    QList<QString> fileKeys;
    bool failed = false;
    bool stopped = false;
    for (const PackageInfo &package : packages) {
        if (frame.stopRequested()) {
            stopped = true;
            break;
        }
        const QString path = m_shell.downloadPackage(package.name, package.version, package.architecture);
        frame.itemDone();
        if (m_shell.processedCount() == 1) {
            frame.setRange(packages.size());
        }
        // A failed download ends the loop, but files fetched before it are still added below; the
        // job then ends with ERROR all the same.
        if (path.isEmpty()) {
            failed = true;
            break;
        }
        // Two packages may yield the same path. It is kept once, and its key is appended in the
        // same step, so that files and fileKeys keep equal indexes.
        if (!files.contains(path)) {
            files.append(path);
            fileKeys.append(recordKey(package.name, package.version));
        }
    }
    // Catches a stop requested during the last download, after the check at the head of the loop.
    // A stop at this point means that nothing is added.
    stopped = stopped || frame.stopRequested();

    int added = 0;
    QStringList addedNames;
    bool addFailed = false;
    if (!stopped && !files.isEmpty()) {
        // Which files went in: the add job announces each included record; a failure it reports.
        QSet<QString> announced;
        int failures = 0;
        auto announce = [&announced](const PackageInfoPtr &record) {
            announced.insert(recordKey(record->name, record->version));
        };
        // The lambdas hold references to locals of this block, so the three connections must be
        // cut before it ends.
        const QMetaObject::Connection addedConnection =
            QObject::connect(&m_shell, &RepoShell::packageAdded, announce);
        const QMetaObject::Connection changedConnection =
            QObject::connect(&m_shell, &RepoShell::packageChanged, announce);
        const QMetaObject::Connection criticalConnection =
            QObject::connect(&m_shell, &RepoShell::critical, [&failures] { ++failures; });
        int result = RepoShell::ERROR;
        {
            AddPackagesJob add(m_shell);
            result = add.run(files, QString(), false, QString());
            added = add.addedCount();
        }
        QObject::disconnect(addedConnection);
        QObject::disconnect(changedConnection);
        QObject::disconnect(criticalConnection);

        for (int i = 0; i < files.size(); ++i) {
            if (announced.contains(fileKeys.at(i))) {
                addedNames.append(QFileInfo(files.at(i)).fileName());
            }
        }
        // A plain assignment loses nothing, as this block is entered only with stopped false.
        stopped = result == RepoShell::CANCEL;
        // Fewer files added is no error by itself: with 3 files, 2 added and no critical signal,
        // the job ends in SUCCESS and reports 2.
        addFailed = added < files.size() && failures > 0;
    }

    // The order decides which result wins: a failed download, then a stop, then a failed add.
    if (failed) {
        return frame.end(JOB_DOWNLOAD_PACKAGES,
                         RepoShell::tr("An error occured while downloading package(s)"), RepoShell::ERROR);
    }
    if (stopped) {
        return frame.end(JOB_DOWNLOAD_PACKAGES,
                         RepoShell::tr("Operation stopped. %1 of %n package(s) added to local repo: %2",
                                       nullptr, packages.size())
                             .arg(added)
                             .arg(addedNames.join(QStringLiteral(", "))),
                         RepoShell::CANCEL);
    }
    if (addFailed) {
        // The total here is the number of distinct files, while the message for a stop counts the
        // packages asked for.
        return frame.end(
            JOB_DOWNLOAD_PACKAGES,
            RepoShell::tr("An error occured while adding package(s). %1 of %n package(s) added to "
                          "local repo: %2",
                          nullptr, files.size())
                .arg(added)
                .arg(addedNames.join(QStringLiteral(", "))),
            RepoShell::ERROR);
    }
    return frame.end(JOB_DOWNLOAD_PACKAGES,
                     RepoShell::tr("Added %n package(s) to local repo: %1", nullptr, added)
                         .arg(addedNames.join(QStringLiteral(", "))),
                     RepoShell::SUCCESS);
}
