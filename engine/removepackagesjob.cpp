/*
 * Removes a selection of packages in two passes. The first sorts out null and refused records and
 * groups the rest by component and architecture; the second runs reprepro batch by batch and
 * announces each package that is gone. Results are kept by position in the selection, so the end
 * message lists names in the order given. A stop takes effect between batches, and the index
 * export and the end message follow in either case.
 */
#include "engine/removepackagesjob.h"

#include "engine/addpackagesjob.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"
#include "engine/repreprosteps.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVector>

namespace {

// The first batch holds one package, so that a stop right after the start keeps the rest of the selection;
// every later one up to this many. Each reprepro run costs about as much again as removing a hundred names in
// it, so a large removal takes few runs.
constexpr int largestBatch = 500;

// The packages of one component and architecture, in the order given.
struct Group
{
    QString component;
    QString architecture;
    QVector<int> positions;
};

} // namespace

RemovePackagesJob::RemovePackagesJob(RepoShell &shell)
    : m_shell(shell)
{
}

QString RemovePackagesJob::shownName(const PackageInfoPtr &package)
{
    return package->filePath.isEmpty() ? package->name : QFileInfo(package->filePath).fileName();
}

bool RemovePackagesJob::listNames(const QString &component, const QString &architecture, QSet<QString> *names)
{
    QStringList arguments = RepreproSteps::scopeArguments(component, architecture);
    arguments << QStringLiteral("--list-format") << QStringLiteral("${package}\\n") << QStringLiteral("list")
              << m_shell.m_repoInfo.codename;
    // On a failed run the set is left as it was; the caller must not read an empty set as "nothing
    // is listed".
    if (m_shell.runReprepro(arguments) != 0) {
        return false;
    }
    const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        names->insert(line.trimmed());
    }
    return true;
}

QVector<bool> RemovePackagesJob::removeBatch(const QString &component, const QString &architecture,
                                             const QStringList &names)
{
    QStringList arguments = RepreproSteps::removeArguments(component, architecture);
    arguments << QStringLiteral("remove") << m_shell.m_repoInfo.codename;
    // A name selected twice goes to reprepro once, while the result still has one entry for each
    // name given, in the same order.
    QStringList unique;
    QSet<QString> seen;
    for (const QString &name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            unique.append(name);
        }
    }
    const int code = m_shell.runReprepro(arguments + unique);
    // Kept now: listNames runs reprepro again, which overwrites the engine's last error.
    const QString removeError = m_shell.m_lastError;
    // Success means every name is gone: removed, or not there in the first place.
    if (code == 0) {
        return QVector<bool>(names.size(), true);
    }

    // A failure says that something went wrong, not what: what is still listed did not go.
    QSet<QString> left;
    const bool listed = listNames(component, architecture, &left);
    QString detail;
    // When the listing fails as well, no name can be shown to be gone: all count as not removed,
    // and the listing's error is the one reported.
    if (!listed) {
        detail = m_shell.m_lastError;
    } else if (!removeError.trimmed().isEmpty()) {
        detail = removeError;
    } else {
        detail = RepoShell::tr("reprepro ended with the exit code %1.").arg(code);
    }
    QVector<bool> removed(names.size(), false);
    QSet<QString> reported;
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        if (listed && !left.contains(name)) {
            removed[i] = true;
            continue;
        }
        // A name that occurs twice in the batch gets one message, though both its entries stay
        // false.
        if (!reported.contains(name)) {
            reported.insert(name);
            emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(name), detail,
                                  RepoShell::CRITICAL);
        }
    }
    return removed;
}

int RemovePackagesJob::run(const QList<PackageInfoPtr> &packages)
{
    JobFrame frame(&m_shell, packages.size() == 1 ? RepoShell::tr("Removing package")
                                                  : RepoShell::tr("Removing packages"));
    AddPackagesJob remover(m_shell);

    // Packages that cannot be removed are reported first; the others go in batches, one reprepro run per
    // component and architecture for each batch.
    QList<Group> groups;
    QHash<QString, int> groupOf;
    QVector<bool> removed(packages.size(), false);
    bool stopped = !packages.isEmpty() && frame.stopRequested();
    int pending = 0;
    for (int i = 0; !stopped && i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        if (!package) {
            continue;
        }
        const QString invalid =
            remover.removalRefusal(package->name, package->component, package->architecture);
        if (!invalid.isEmpty()) {
            emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(package->name), invalid,
                                  RepoShell::CRITICAL);
            continue;
        }
        // Packages for all architectures get an empty architecture and thus a group of their own:
        // the key is "main|" for them and "main|amd64" for amd64 packages of main.
        const QString architecture =
            package->architecture == QLatin1String("all") ? QString() : package->architecture;
        const QString key = package->component + QLatin1Char('|') + architecture;
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            // The index is taken before the append, so it is the position the new group is about
            // to get.
            found = groupOf.insert(key, groups.size());
            groups.append(Group{package->component, architecture, {}});
        }
        groups[*found].positions.append(i);
        ++pending;
    }

    // Items that never reach reprepro count as processed at once.
    auto itemsDone = [&](int count) {
        for (int n = 0; n < count; ++n) {
            frame.itemDone();
            // The range is set once, when the first item of the job is counted, whether that item
            // was refused or went through reprepro.
            if (m_shell.processedCount() == 1) {
                frame.setRange(packages.size());
            }
        }
    };
    if (!stopped) {
        // Of ten packages with one null and two refused, pending is seven and three are counted
        // here, so the progress still reaches ten.
        itemsDone(packages.size() - pending);
    }

    int batchSize = 1;
    for (const Group &group : qAsConst(groups)) {
        for (int start = 0; !stopped && start < group.positions.size();) {
            const QVector<int> batch = group.positions.mid(start, batchSize);
            // The batch size changes after the first batch of the job, not of each group: 1201
            // packages in one group go as 1, 500, 500 and 200.
            start += batch.size();
            batchSize = largestBatch;
            QStringList names;
            for (const int position : batch) {
                names.append(packages.at(position)->name);
            }
            const QVector<bool> gone = removeBatch(group.component, group.architecture, names);
            for (int k = 0; k < batch.size(); ++k) {
                const PackageInfoPtr &package = packages.at(batch.at(k));
                if (gone.at(k)) {
                    // Called with the package's own architecture, "all" included, and not with the
                    // group's emptied one.
                    remover.forgetPackage(package->name, package->component, package->architecture);
                    removed[batch.at(k)] = true;
                    emit m_shell.packageRemoved(package);
                }
                itemsDone(1);
            }
            pending -= batch.size();
            // A stop that comes with the last batch is not reported as one, since nothing was left
            // undone.
            if (pending > 0 && frame.stopRequested()) {
                stopped = true;
            }
        }
    }
    // Reached after a stop too, as the batches already removed must show in the indexes.
    remover.exportIndexes();

    QStringList removedNames;
    for (int i = 0; i < packages.size(); ++i) {
        if (removed.at(i)) {
            removedNames.append(shownName(packages.at(i)));
        }
    }
    const QString joined = removedNames.join(QStringLiteral(", "));
    if (stopped) {
        return frame.end(
            JOB_GENERAL,
            RepoShell::tr("Operation stopped. %1 of %n packages(s) removed: %2", nullptr, packages.size())
                .arg(QString::number(removedNames.size()), joined),
            RepoShell::CANCEL);
    }
    return frame.end(JOB_GENERAL,
                     RepoShell::tr("%n packages removed: %1", nullptr, removedNames.size()).arg(joined),
                     RepoShell::SUCCESS);
}
