// Removes 500 of the 2,000 packages of a repository through the remove job, and compares it with the anchor:
// one `reprepro remove <codename> <the same 500 names>` in a copy of the same repository (it exports the
// indexes at its end, as the job does once).
#include "bench/benchpackages.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// The loop that picks the packages steps by four, so 500 picks reach index 1996 and just fit into
// 2000. Raising removedCount alone would leave fewer picks than each round's check expects.
const int existingCount = 2000;
const int removedCount = 500;
// An odd number, so that index rounds / 2 of a sorted list is its true median: 3 / 2 is index 1,
// the middle of three.
const int rounds = 3;
const QString codename = QStringLiteral("bench");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!BenchPackages::useOwnHome(work)) {
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    const QStringList files = BenchPackages::buildPackages(QStringLiteral("pkg"), existingCount,
                                                           work.filePath(QStringLiteral("debs")));
    if (files.contains(QString())) {
        return 1;
    }
    TempRepo repo(work.filePath(QStringLiteral("repo")));
    repo.setCodename(codename);
    repo.setArchitectures({QStringLiteral("amd64")});
    repo.setComponents({QStringLiteral("main")});
    if (!repo.create()) {
        std::fprintf(stderr, "%s\n", qPrintable(repo.lastError()));
        return 1;
    }
    // The 2000 files go in with four includedeb calls, starting at 0, 500, 1000 and 1500, which
    // bounds the length of each command line.
    for (int start = 0; start < files.size(); start += 500) {
        if (!repo.reprepro(QStringList{QStringLiteral("-C"), QStringLiteral("main"),
                                       QStringLiteral("includedeb"), codename} +
                           files.mid(start, 500))) {
            std::fprintf(stderr, "%s\n", qPrintable(repo.lastError()));
            return 1;
        }
    }
    std::printf("fixture: %d packages in one component and architecture, built in %.1f s\n", existingCount,
                timer.nsecsElapsed() / 1e9);

    // Three rounds, each on fresh copies of the repository; the medians are compared.
    QVector<double> jobTimes;
    QVector<double> anchorTimes;
    for (int round = 0; round < rounds; ++round) {
        // The round number gives paths that do not exist yet. cp -a into an existing directory
        // would put the copy inside it, and the job would then run on the wrong tree.
        const QString jobPath = work.filePath(QStringLiteral("job-%1").arg(round));
        const QString anchorPath = work.filePath(QStringLiteral("anchor-%1").arg(round));
        for (const QString &target : {jobPath, anchorPath}) {
            const ToolResult copy =
                ToolRunner::run(QStringLiteral("cp"), {QStringLiteral("-a"), repo.path(), target});
            if (!copy.ok) {
                std::fprintf(stderr, "%s\n", qPrintable(copy.error));
                return 1;
            }
        }
        RepoShell shell;
        shell.openRepo(jobPath);
        // The open is finished and checked before the timed steps, so its cost stays out of the
        // job's time. The wait is limited to 600,000 ms, ten minutes.
        if (!waitForJobs(shell, 600000) || shell.result() != RepoShell::SUCCESS ||
            shell.packagesCount() != existingCount) {
            std::fprintf(stderr, "the repository did not open\n");
            return 1;
        }
        // Every fourth package, so the removed names are spread over the whole repository.
        QList<PackageInfoPtr> selection;
        QStringList names;
        for (int i = 0; i < shell.packagesCount() && selection.size() < removedCount; i += 4) {
            selection.append(shell.packageAt(i));
            names.append(shell.packageAt(i)->name);
        }
        // Connected only after the open has ended, so what the open itself announced is not
        // counted.
        int removedSignals = 0;
        int criticals = 0;
        QString message;
        QObject::connect(&shell, &RepoShell::packageRemoved, &shell,
                         [&](PackageInfoPtr) { ++removedSignals; });
        QObject::connect(&shell, &RepoShell::critical, &shell, [&] { ++criticals; });
        QObject::connect(&shell, &RepoShell::finished, &shell,
                         [&](JobId, const QString &text) { message = text; });

        timer.restart();
        // The anchor works on its own copy, so the job below still finds all 500 packages in
        // place.
        const ToolResult anchor = ToolRunner::run(
            QStringLiteral("reprepro"),
            QStringList{QStringLiteral("-b"), anchorPath, QStringLiteral("remove"), codename} + names,
            QProcessEnvironment(), QString(), 600000);
        anchorTimes.append(timer.nsecsElapsed() / 1e9);
        if (!anchor.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(anchor.error));
            return 1;
        }

        // The job's share is a difference of two readings. They are taken after the anchor and
        // before copy.list(), which keeps both of those out of the count.
        const int processesBefore = ProcessUtils::startedCount();
        timer.restart();
        shell.removePackages(selection);
        if (!waitForJobs(shell, 600000)) {
            std::fprintf(stderr, "the remove job did not end\n");
            return 1;
        }
        jobTimes.append(timer.nsecsElapsed() / 1e9);
        const int processes = ProcessUtils::startedCount() - processesBefore;
        // What is left is asked through a separate TempRepo on the same path, so the check does
        // not rest on the shell's own package list.
        TempRepo copy(jobPath);
        copy.setCodename(codename);
        const int left = copy.list().size();

        std::printf(
            "round %d: remove job %d of %d packages in %.3f s, %d processes started, %d packageRemoved, "
            "%d critical, reprepro list: %d left; anchor, one reprepro remove of the same %d names: "
            "%.3f s\n",
            round + 1, int(selection.size()), existingCount, jobTimes.last(), processes, removedSignals,
            criticals, left, int(names.size()), anchorTimes.last());
        if (round == 0) {
            std::printf("  end message: %.60s...\n", qPrintable(message));
        }
        // The round's figures are printed first, so a failed round still shows them. A pass needs
        // 500 removal signals, no critical one and 2000 - 500 = 1500 packages left.
        if (removedSignals != removedCount || criticals != 0 || left != existingCount - removedCount) {
            std::fprintf(stderr, "the remove job did not remove every package\n");
            return 1;
        }
    }
    // Each list is sorted by itself, so the two medians can come from different rounds.
    std::sort(jobTimes.begin(), jobTimes.end());
    std::sort(anchorTimes.begin(), anchorTimes.end());
    const double jobSeconds = jobTimes.at(rounds / 2);
    const double anchorSeconds = anchorTimes.at(rounds / 2);
    std::printf("median: remove job %.3f s, anchor %.3f s\n", jobSeconds, anchorSeconds);
    std::printf("target: the remove job within 2 times the anchor\n");
    // The target is only printed: a job of 1.5 s against an anchor of 1.0 s gives 1.500, within
    // the limit, but a higher ratio also ends with exit code 0.
    std::printf("ratio %.3f\n", jobSeconds / anchorSeconds);
    return 0;
}
