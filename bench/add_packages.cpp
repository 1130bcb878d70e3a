// Adds 500 new packages (made with the test kit) to a repository that already holds 2,000, through the add
// job, and compares it with the anchor: one `reprepro includedeb <codename> *.deb` of the same files into a
// copy of the same repository. The same is measured with 500 and with 5,000 packages already there, to show
// that the time per added file does not grow with the size of the repository, and with 20,000 signed
// packages already there (each with its signer record in packages.conf), where the signer records must not
// cost a read of packages.conf per package.
#include "bench/benchpackages.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Serves three purposes: the number of new packages built, the divisor for the time per file, and
// the count of packageAdded signals a run must reach.
const int newCount = 500;
const int mainExisting = 2000;
const int largestExisting = 5000;
// Has to be the largest of the sizes: main builds this many old packages once, and the smaller
// repositories take the first part of that same list.
const int signedExisting = 20000;
const QString codename = QStringLiteral("bench");

// What one call of measure found. Times are wall-clock seconds. The signal handlers in measure
// write addedSignals and message through a pointer, so the object must outlive the shell they are
// connected to.
struct Run
{
    int existing = 0;
    double jobSeconds = 0;
    double anchorSeconds = 0;
    int processes = 0;
    // Counted by listing the repository after the job, independently of the engine's signals, so
    // that the two can be held against each other.
    int listed = 0;
    int addedSignals = 0;
    QString message;
};

// Puts all existing packages in with a single includedeb, outside any timing. With an empty list
// the call is skipped, since includedeb needs at least one file.
bool makeRepository(TempRepo &repo, const QStringList &existing)
{
    repo.setCodename(codename);
    repo.setArchitectures({QStringLiteral("amd64")});
    repo.setComponents({QStringLiteral("main")});
    if (!repo.create()) {
        std::fprintf(stderr, "%s\n", qPrintable(repo.lastError()));
        return false;
    }
    if (!existing.isEmpty() && !repo.reprepro(QStringList{QStringLiteral("-C"), QStringLiteral("main"),
                                                          QStringLiteral("includedeb"), codename} +
                                              existing)) {
        std::fprintf(stderr, "%s\n", qPrintable(repo.lastError()));
        return false;
    }
    return true;
}

// A signer record for every package of the repository, as signing them left it.
bool recordSigners(TempRepo &repo)
{
    bool ok = false;
    const QList<RepoEntry> entries = repo.entries(&ok);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(repo.lastError()));
        return false;
    }
    // The slash in the key makes KeyInfo the section of the ini file, and the rest is component,
    // architecture and name joined by underscores, such as main_amd64_old7 for package old7 under
    // amd64.
    QSettings settings(repo.path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    for (const RepoEntry &entry : entries) {
        settings.setValue(
            QStringLiteral("KeyInfo/%1_%2_%3").arg(entry.component, entry.architecture, entry.name),
            QStringLiteral("Bench Signer <bench@example.org> [0123ABCD]"));
    }
    // QSettings writes lazily. Syncing here puts the records on disk before the status is read, so
    // a failed write shows up in the return value, and before measure copies the directory.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Times the same new files twice from one starting state: first with plain reprepro on a copy,
// then with the add job on the original. Returns false when a step fails or does not end in time.
// Whether every package really arrived is left to the caller, which compares the counts in *run.
bool measure(const QString &work, const QStringList &existing, const QStringList &newFiles, Run *run,
             bool signedPackages = false)
{
    run->existing = existing.size();
    // Size and suffix keep the directories of the runs apart inside one work directory, for
    // example repo-5000 and repo-20000-signed.
    TempRepo repo(QStringLiteral("%1/repo-%2%3")
                      .arg(work)
                      .arg(existing.size())
                      .arg(signedPackages ? QLatin1String("-signed") : QLatin1String("")));
    if (!makeRepository(repo, existing) || (signedPackages && !recordSigners(repo))) {
        return false;
    }
    const QString anchorPath = QStringLiteral("%1/anchor-%2%3")
                                   .arg(work)
                                   .arg(existing.size())
                                   .arg(signedPackages ? QLatin1String("-signed") : QLatin1String(""));
    // The copy has to be taken after the signer records are written and before anything is added;
    // otherwise the two sides would not start from equal repositories.
    const ToolResult copy =
        ToolRunner::run(QStringLiteral("cp"), {QStringLiteral("-a"), repo.path(), anchorPath});
    if (!copy.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(copy.error));
        return false;
    }

    // The anchor: one reprepro run for all new files (it exports the indexes at its end).
    QElapsedTimer timer;
    timer.start();
    const ToolResult anchor = ToolRunner::run(
        QStringLiteral("reprepro"),
        QStringList{QStringLiteral("-b"), anchorPath, QStringLiteral("includedeb"), codename} + newFiles,
        QProcessEnvironment(), QString(), 600000);
    // Read before the result is examined, so that error handling does not count towards the
    // anchor.
    run->anchorSeconds = timer.nsecsElapsed() / 1e9;
    if (!anchor.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(anchor.error));
        return false;
    }

    RepoShell shell;
    shell.openRepo(repo.path());
    // Opening is also a job. It is waited for here, before the timer restarts, so that jobSeconds
    // covers the add alone.
    if (!waitForJobs(shell, 600000) || shell.result() != RepoShell::SUCCESS) {
        std::fprintf(stderr, "the repository with %d packages did not open\n", int(existing.size()));
        return false;
    }
    // Connected only after the repository is open, so nothing emitted while opening can enter the
    // count.
    QObject::connect(&shell, &RepoShell::packageAdded, &shell,
                     [run](PackageInfoPtr) { ++run->addedSignals; });
    QObject::connect(&shell, &RepoShell::finished, &shell,
                     [run](JobId, const QString &message) { run->message = message; });
    // The counter runs for the whole process, so only the difference across the job is meaningful.
    const int processesBefore = ProcessUtils::startedCount();
    timer.restart();
    shell.addPackages(newFiles, QString(), false, QString());
    // False here means that the job did not end in time. A job that ended without adding
    // everything gets past this point and is caught by the count check in main.
    if (!waitForJobs(shell, 600000)) {
        std::fprintf(stderr, "the add job did not end\n");
        return false;
    }
    run->jobSeconds = timer.nsecsElapsed() / 1e9;
    // Taken before the repository is listed, which keeps that listing out of the job's process
    // count.
    run->processes = ProcessUtils::startedCount() - processesBefore;
    run->listed = repo.list().size();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // Comes before any package is built or engine made, because it redirects the home and
    // configuration variables that they read.
    if (!BenchPackages::useOwnHome(work)) {
        return 1;
    }

    QElapsedTimer setup;
    setup.start();
    const QStringList existing = BenchPackages::buildPackages(QStringLiteral("old"), signedExisting,
                                                              work.filePath(QStringLiteral("old")));
    const QStringList newFiles =
        BenchPackages::buildPackages(QStringLiteral("new"), newCount, work.filePath(QStringLiteral("new")));
    // A failed build leaves an empty name in the list, and an empty string compares equal to
    // QString(), so this finds a failure anywhere in either list.
    if (existing.contains(QString()) || newFiles.contains(QString())) {
        return 1;
    }
    std::printf("built %d packages in %.1f s (%d threads)\n", signedExisting + newCount,
                setup.nsecsElapsed() / 1e9, QThread::idealThreadCount());

    QList<Run> runs;
    // The order matters: the closing lines read the runs by position, the first for the ratio to
    // the anchor, and the second and third for the growth from 500 to 5,000.
    for (const int size : {mainExisting, 500, largestExisting}) {
        Run run;
        if (!measure(work.path(), existing.mid(0, size), newFiles, &run)) {
            return 1;
        }
        runs.append(run);
        std::printf("%d new into %d existing: add job %.3f s (%.2f ms per file), %d processes started, "
                    "%d packageAdded; anchor reprepro includedeb %.3f s; reprepro list: %d packages\n",
                    newCount, run.existing, run.jobSeconds, 1000 * run.jobSeconds / newCount, run.processes,
                    run.addedSignals, run.anchorSeconds, run.listed);
        std::printf("  end message: %.80s...\n", qPrintable(run.message));
        // With 2,000 existing packages the listing must show 2,500 and the engine must have
        // signalled 500 additions. A run that skipped files would look fast, so its time is not
        // accepted.
        if (run.listed != run.existing + newCount || run.addedSignals != newCount) {
            std::fprintf(stderr, "the add job did not add every package\n");
            return 1;
        }
    }
    // Kept out of the list of runs, whose positions are used below.
    Run signedRun;
    if (!measure(work.path(), existing, newFiles, &signedRun, true)) {
        return 1;
    }
    std::printf("%d new into %d existing signed packages: add job %.3f s (%.2f ms per file), %d processes "
                "started, %d packageAdded; anchor reprepro includedeb %.3f s; reprepro list: %d packages\n",
                newCount, signedRun.existing, signedRun.jobSeconds, 1000 * signedRun.jobSeconds / newCount,
                signedRun.processes, signedRun.addedSignals, signedRun.anchorSeconds, signedRun.listed);
    if (signedRun.listed != signedRun.existing + newCount || signedRun.addedSignals != newCount) {
        std::fprintf(stderr, "the add job did not add every package\n");
        return 1;
    }
    std::printf("signed run: %.3f times the anchor (target: within 2 times)\n",
                signedRun.jobSeconds / signedRun.anchorSeconds);
    const Run &main = runs.first();
    // A quotient near 1 means that ten times as many existing packages leave the cost per file
    // unchanged.
    std::printf("time per added file: %.2f ms with 500 existing, %.2f ms with 5000 existing (%.2f times)\n",
                1000 * runs.at(1).jobSeconds / newCount, 1000 * runs.at(2).jobSeconds / newCount,
                runs.at(2).jobSeconds / runs.at(1).jobSeconds);
    std::printf("target: the add job within 4 times the anchor (%d new into %d existing)\n", newCount,
                main.existing);
    // The targets are only printed; the exit code stays 0 whatever the ratio is.
    std::printf("ratio %.3f\n", main.jobSeconds / main.anchorSeconds);
    return 0;
}
