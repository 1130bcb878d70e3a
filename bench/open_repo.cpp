// Opens, headless, a repository whose main/binary-amd64 index is the machine's own Debian main index (or a
// generated one of the same size and field mix), and compares the open job with grep-dctrl reading the same
// file.
#include "bench/debianindex.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration; a benchmark never writes there.
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString repo = work.filePath(QStringLiteral("repo"));
    const bool machineIndex = BenchIndex::makeRepository(repo) == BenchIndex::MachineIndex;
    const QString index = BenchIndex::indexFile(repo);
    const qint64 indexSize = QFileInfo(index).size();

    // Anchor: grep-dctrl reading the same file.
    QElapsedTimer timer;
    timer.start();
    QProcess grep;
    grep.setStandardInputFile(QProcess::nullDevice());
    grep.setStandardOutputFile(QProcess::nullDevice());
    grep.start(QStringLiteral("grep-dctrl"), {QStringLiteral("-n"), QStringLiteral("-s"),
                                              QStringLiteral("Package,Version,Depends"), QString(), index});
    grep.waitForFinished(-1);
    const double anchorSeconds = timer.nsecsElapsed() / 1e9;
    if (grep.exitStatus() != QProcess::NormalExit || grep.exitCode() != 0) {
        std::fprintf(stderr, "grep-dctrl failed: %s\n", grep.readAllStandardError().constData());
        return 1;
    }

    const long rssBefore = peakRssKiB();
    RepoShell shell;
    int added = 0;
    QObject::connect(&shell, &RepoShell::packageAdded, &shell, [&added](PackageInfoPtr) { ++added; });
    timer.restart();
    shell.openRepo(repo);
    waitForJobs(shell, 3600 * 1000);
    const double openSeconds = timer.nsecsElapsed() / 1e9;
    const long rssAfter = peakRssKiB();

    std::printf("index: %s, %lld bytes, %d packages\n",
                machineIndex ? "machine's Debian main index" : "generated", static_cast<long long>(indexSize),
                shell.packagesCount());
    std::printf("open job: %.3f s, %d packageAdded signals, result %d\n", openSeconds, added, shell.result());
    std::printf("anchor grep-dctrl -n -s Package,Version,Depends: %.3f s\n", anchorSeconds);
    std::printf("peak memory: %.1f MiB (%.1f MiB before the open), %.2f times the index size\n",
                rssAfter / 1024.0, rssBefore / 1024.0, (rssAfter * 1024.0) / double(indexSize));
    std::printf("target: open within 3 times the anchor, peak memory within 4 times the index size\n");
    std::printf("ratio %.3f\n", openSeconds / anchorSeconds);
    return 0;
}
