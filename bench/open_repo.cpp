// Opens, headless, a repository whose main/binary-amd64 index is the machine's own Debian main index (or a
// generated one of the same size and field mix), and compares the open job with grep-dctrl reading the same
// file.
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

// The machine's Debian main index, decompressed; false when there is none.
bool copyMachineIndex(const QString &target)
{
    const QDir lists(QStringLiteral("/var/lib/apt/lists"));
    const QStringList candidates =
        lists.entryList({QStringLiteral("*_dists_*_main_binary-amd64_Packages*")}, QDir::Files, QDir::Size);
    for (const QString &candidate : candidates) {
        if (candidate.contains(QStringLiteral("security")) || candidate.contains(QStringLiteral("updates"))) {
            continue;
        }
        QProcess cat;
        cat.setStandardInputFile(QProcess::nullDevice());
        cat.setStandardOutputFile(target);
        cat.start(QStringLiteral("/usr/lib/apt/apt-helper"),
                  {QStringLiteral("cat-file"), lists.filePath(candidate)});
        if (cat.waitForFinished(-1) && cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0 &&
            QFileInfo(target).size() > 1000000) {
            return true;
        }
    }
    return false;
}

// About 63,000 stanzas with the field mix of a Debian index.
void generateIndex(const QString &target)
{
    QFile file(target);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    QRandomGenerator random(42);
    const QStringList sections = {QStringLiteral("admin"), QStringLiteral("libs"),  QStringLiteral("net"),
                                  QStringLiteral("utils"), QStringLiteral("devel"), QStringLiteral("python"),
                                  QStringLiteral("doc"),   QStringLiteral("x11")};
    for (int i = 0; i < 63000; ++i) {
        const QString name = QStringLiteral("pkg%1").arg(i);
        out << "Package: " << name << "\nSource: src" << i / 3 << "\nVersion: 1." << i % 17 << "-" << i % 5
            << "\nInstalled-Size: " << random.bounded(100000) << "\nMaintainer: Maint " << i % 300 << " <m"
            << i % 300 << "@example.org>\nArchitecture: amd64\nDepends: libc6 (>= 2.34), pkg"
            << random.bounded(63000) << " | pkg" << random.bounded(63000) << ", libfoo" << i % 50
            << " (<< 3)\nDescription: package number " << i
            << "\nMulti-Arch: foreign\nHomepage: https://example.org/" << name
            << "\nDescription-md5: 0123456789abcdef0123456789abcdef\nTag: role::program, use::testing\n"
            << "Section: " << sections.at(i % sections.size())
            << "\nPriority: optional\nFilename: pool/main/p/" << name << "/" << name
            << "_1.0_amd64.deb\nSize: " << random.bounded(1000000)
            << "\nMD5sum: 0123456789abcdef0123456789abcdef\nSHA256: "
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n\n";
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration; a benchmark never writes there.
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString repo = work.filePath(QStringLiteral("repo"));
    const QString indexDir = repo + QStringLiteral("/dists/bench/main/binary-amd64");
    QDir().mkpath(indexDir);
    QDir().mkpath(repo + QStringLiteral("/conf"));
    const QString index = indexDir + QStringLiteral("/Packages");
    {
        QFile conf(repo + QStringLiteral("/conf/distributions"));
        conf.open(QIODevice::WriteOnly);
        conf.write("Origin: Debian\nCodename: bench\nSuite: stable\nVersion: 1\nArchitectures: amd64\n"
                   "Components: main\nUDebComponents: main\n");
    }
    const bool machineIndex = copyMachineIndex(index);
    if (!machineIndex) {
        generateIndex(index);
    }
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
