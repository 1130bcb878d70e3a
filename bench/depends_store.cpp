// The dependency store at the size of Debian: a repository whose main/binary-amd64 index is the machine's
// Debian main index (or a generated one of the same size), with check results stored for every package
// (found versions of the repository and two apt sources, providers for the virtual names), beside the
// entries of two smaller repositories. Each phase runs in a process of its own, so that its peak memory is
// its own:
//   - the open without a store (the anchor) and the open with the store;
//   - the save at the engine's end after a check of 100 packages;
//   - the save at the engine's end after an open with no check (nothing may be written);
// and prints the store's size.
#include "bench/debianindex.h"
#include "engine/dependsdata.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

const QString localKey = QStringLiteral("Local");
const QString mainSource = QStringLiteral("http://deb.debian.org/debian bookworm/main amd64");
const QString securitySource =
    QStringLiteral("http://deb.debian.org/debian-security bookworm-security/main amd64");

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

ino_t inodeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

QString storeFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ostvik/nimb-admin-repo-dependencies.json");
}

// Results as a full check leaves them. The answers for an alternative depend on the alternative alone (its
// name and constraints), as a check's do: every alternative is answered by the repository, every second one
// by the main apt source, every eighth by the security source too, and every tenth has a provider with its
// own answer. Every seventh package and every eleventh entry is unsatisfied.
void fillResults(PackageInfo &package, int seed)
{
    package.dependsStatus = seed % 7 == 0 ? DEPENDS_ERROR : DEPENDS_SUCCESS;
    for (auto it = package.dependMap.begin(); it != package.dependMap.end(); ++it) {
        const uint entryHash = qHash(it.key());
        it->dependStatus = entryHash % 11 == 0 ? DEPENDS_ERROR : DEPENDS_SUCCESS;
        for (Package &alternative : it->packages) {
            const uint n = qHash(alternative.toString());
            alternative.setStatus(it->dependStatus);
            const QString version = QStringLiteral("%1.%2-%3").arg(n % 5).arg(n % 13).arg(n % 3 + 1);
            alternative.foundedVersions.insert(localKey, FoundVersion{version, 1});
            if (n % 2 == 0) {
                alternative.foundedVersions.insert(mainSource, FoundVersion{version, 1});
            }
            if (n % 8 == 0) {
                alternative.foundedVersions.insert(securitySource, FoundVersion{QString(), 0});
            }
            if (n % 10 == 0) {
                Package provider(alternative.name() + QStringLiteral("-provider"));
                provider.setStatus(DEPENDS_SUCCESS);
                provider.foundedVersions.insert(mainSource, FoundVersion{version, 1});
                alternative.addProvider(provider);
            }
        }
    }
}

QList<PackageInfoPtr> smallRepository(const QString &prefix, int count)
{
    QList<PackageInfoPtr> packages;
    for (int i = 0; i < count; ++i) {
        PackageInfoPtr package = PackageInfoPtr::create();
        package->name = QStringLiteral("%1%2").arg(prefix).arg(i);
        package->version = QStringLiteral("1.%1").arg(i);
        package->architecture = QStringLiteral("amd64");
        Package libc(QStringLiteral("libc6 (>= 2.36)"));
        package->dependMap[QStringLiteral("libc6")].packages.append(libc);
        fillResults(*package, i);
        packages.append(package);
    }
    return packages;
}

void result(double seconds, long extra = 0)
{
    std::printf("result %.6f %ld %ld\n", seconds, peakRssKiB(), extra);
    std::fflush(stdout);
}

int countMerged(const RepoShell &shell)
{
    int merged = 0;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        merged += shell.packageAt(i)->dependsStatus != DEPENDS_UNDEFINED ? 1 : 0;
    }
    return merged;
}

// One phase, in this process.
int phase(const QString &name, const QString &repo)
{
    if (name == QLatin1String("fill")) {
        // The store as a full check of the repository leaves it, and two smaller repositories' entries.
        QList<PackageInfoPtr> packages;
        {
            RepoShell shell;
            shell.openRepo(repo);
            if (!waitForJobs(shell, 3600 * 1000)) {
                return 1;
            }
            for (int i = 0; i < shell.packagesCount(); ++i) {
                PackageInfoPtr copy = PackageInfoPtr::create(*shell.packageAt(i));
                fillResults(*copy, i);
                packages.append(copy);
            }
        }
        DependsData store(storeFile());
        store.loadData(QStringLiteral("/srv/small-one"));
        store.savePackages(smallRepository(QStringLiteral("one"), 2000));
        store.loadData(QStringLiteral("/srv/small-two"));
        store.savePackages(smallRepository(QStringLiteral("two"), 500));
        store.loadData(repo);
        store.savePackages(packages);
        result(0, packages.size());
        return 0;
    }
    auto shell = std::make_unique<RepoShell>();
    shell->setDependsRepoType(DEPENDS_REPO_LOCAL);
    QElapsedTimer timer;
    timer.start();
    shell->openRepo(repo);
    if (!waitForJobs(*shell, 3600 * 1000) || shell->result() != RepoShell::SUCCESS) {
        return 1;
    }
    const double openSeconds = timer.nsecsElapsed() / 1e9;
    if (name == QLatin1String("open")) {
        result(openSeconds, countMerged(*shell));
        return 0;
    }
    if (name == QLatin1String("check")) {
        QList<PackageInfoPtr> checked;
        for (int i = 0; i < 100 && i < shell->packagesCount(); ++i) {
            checked.append(shell->packageAt(i * (shell->packagesCount() / 100)));
        }
        shell->checkDepends(checked);
        if (!waitForJobs(*shell, 3600 * 1000)) {
            return 1;
        }
    }
    const ino_t before = inodeOf(storeFile());
    timer.restart();
    shell.reset();
    const double saveSeconds = timer.nsecsElapsed() / 1e9;
    result(saveSeconds, inodeOf(storeFile()) != before ? 1 : 0);
    return 0;
}

struct Measured
{
    double seconds = -1;
    long peakKiB = 0;
    long extra = 0;
};

Measured runPhase(const QString &name, const QString &repo, const QString &config)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--phase"), name, repo});
    child.waitForFinished(-1);
    Measured measured;
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words.at(0) == "result") {
            measured.seconds = words.at(1).toDouble();
            measured.peakKiB = words.at(2).toLong();
            measured.extra = words.at(3).toLong();
        }
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || measured.seconds < 0) {
        std::fprintf(stderr, "the phase %s failed\n", qPrintable(name));
        measured.seconds = -1;
    }
    return measured;
}

// The median of three runs of a phase (time; the peak of the same run).
Measured median(const QString &name, const QString &repo, const QString &config)
{
    QList<Measured> runs;
    for (int i = 0; i < 3; ++i) {
        runs.append(runPhase(name, repo, config));
        if (runs.last().seconds < 0) {
            return runs.last();
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const Measured &a, const Measured &b) { return a.seconds < b.seconds; });
    return runs.at(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--phase") == 0) {
        return phase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration; a benchmark never writes there.
    const QString plainConfig = work.filePath(QStringLiteral("plain-config"));
    const QString storeConfig = work.filePath(QStringLiteral("store-config"));
    QDir().mkpath(plainConfig);
    QDir().mkpath(storeConfig);
    qputenv("XDG_CONFIG_HOME", storeConfig.toLocal8Bit());
    const QString repo = work.filePath(QStringLiteral("repo"));
    const bool machineIndex = BenchIndex::makeRepository(repo) == BenchIndex::MachineIndex;

    const Measured fill = runPhase(QStringLiteral("fill"), repo, storeConfig);
    if (fill.seconds < 0) {
        return 1;
    }
    const QString store = storeConfig + QStringLiteral("/ostvik/nimb-admin-repo-dependencies.json");
    const qint64 storeSize = QFileInfo(store).size();
    const Measured plain = median(QStringLiteral("open"), repo, plainConfig);
    const Measured stored = median(QStringLiteral("open"), repo, storeConfig);
    const Measured unchanged = median(QStringLiteral("close"), repo, storeConfig);
    const Measured checked = median(QStringLiteral("check"), repo, storeConfig);
    if (plain.seconds < 0 || stored.seconds < 0 || unchanged.seconds < 0 || checked.seconds < 0) {
        return 1;
    }

    std::printf("index: %s, %ld packages with stored results; store file %.1f MiB (and two smaller "
                "repositories' entries)\n",
                machineIndex ? "machine's Debian main index" : "generated", fill.extra,
                storeSize / 1048576.0);
    std::printf("open without a store (anchor): %.3f s, peak %.1f MiB\n", plain.seconds,
                plain.peakKiB / 1024.0);
    std::printf(
        "open with the store: %.3f s, peak %.1f MiB (%.2f times the anchor's), %ld packages got their "
        "results\n",
        stored.seconds, stored.peakKiB / 1024.0, double(stored.peakKiB) / plain.peakKiB, stored.extra);
    // The engine's end frees its records as well; the end after an open with no check (which writes nothing)
    // measures that part, and the rest is the save.
    const double saveSeconds = checked.seconds - unchanged.seconds;
    std::printf(
        "engine end after a check of 100 packages: %.3f s, %s; the save in it: %.3f s (%.2f times the "
        "open with the store); process peak %.1f MiB (%.2f times the anchor's)\n",
        checked.seconds, checked.extra ? "file written" : "FILE NOT WRITTEN", saveSeconds,
        saveSeconds / stored.seconds, checked.peakKiB / 1024.0, double(checked.peakKiB) / plain.peakKiB);
    std::printf("engine end after an open with no check: %.3f s, %s\n", unchanged.seconds,
                unchanged.extra ? "FILE WRITTEN" : "no write");
    std::printf("targets: open with the store within 1.3 times the open without; the save after a check "
                "within the open's time; peak memory of open and save within 1.5 times the open's own\n");
    std::printf("ratio %.3f\n", stored.seconds / plain.seconds);
    return 0;
}
