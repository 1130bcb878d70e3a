#include "engine/removepackagesjob.h"

#include "engine/addpackagesjob.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"

#include <QFileInfo>

RemovePackagesJob::RemovePackagesJob(RepoShell &shell)
    : m_shell(shell)
{
}

QString RemovePackagesJob::shownName(const PackageInfoPtr &package)
{
    return package->filePath.isEmpty() ? package->name : QFileInfo(package->filePath).fileName();
}

int RemovePackagesJob::run(const QList<PackageInfoPtr> &packages)
{
    JobFrame frame(&m_shell, packages.size() == 1 ? RepoShell::tr("Removing package")
                                                  : RepoShell::tr("Removing packages"));
    AddPackagesJob remover(m_shell);
    QStringList removed;
    bool stopped = !packages.isEmpty() && frame.stopRequested();
    for (int i = 0; !stopped && i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        // A package that reprepro did not remove is reported and neither announced nor counted as removed.
        if (package && remover.removePackage(package->name, package->component, package->architecture)) {
            emit m_shell.packageRemoved(package);
            removed.append(shownName(package));
        }
        frame.itemDone();
        if (m_shell.processedCount() == 1) {
            frame.setRange(packages.size());
        }
        if (i + 1 < packages.size() && frame.stopRequested()) {
            stopped = true;
        }
    }
    remover.exportIndexes();

    const QString joined = removed.join(QStringLiteral(", "));
    if (stopped) {
        return frame.end(
            JOB_GENERAL,
            RepoShell::tr("Operation stopped. %1 of %n packages(s) removed: %2", nullptr, packages.size())
                .arg(QString::number(removed.size()), joined),
            RepoShell::CANCEL);
    }
    return frame.end(JOB_GENERAL,
                     RepoShell::tr("%n packages removed: %1", nullptr, removed.size()).arg(joined),
                     RepoShell::SUCCESS);
}
