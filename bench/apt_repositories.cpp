// Fifteen calls of aptRepositories, as the start of five tabs makes them (three each), against one
// apt-cache policy in the same run, through a private apt whose lists are of a Debian release's size and
// which, like Debian's container images, keeps no binary cache file (so apt-cache reads the lists each time).
#include "bench/aptcachetime.h"
#include "bench/filesource.h"
#include "engine/aptsourcescache.h"
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int packageCount = 60000;
constexpr int tabs = 5;
constexpr int callsPerTab = 3;
constexpr int rounds = 7;

// A file: apt source with one suite and two components, amd64 and all, of about a Debian release's size.
bool writeSource(const QString &root, const QString &suite, int count)
{
    QList<QPair<QByteArray, QByteArray>> indexes;
    for (const QByteArray &component : {QByteArray("main"), QByteArray("contrib")}) {
        QByteArray text;
        const int inComponent = component == "main" ? count : count / 20;
        text.reserve(inComponent * 420);
        for (int i = 0; i < inComponent; ++i) {
            const QByteArray name = component + "-package" + QByteArray::number(i);
            const QByteArray version =
                QByteArray::number(1 + i % 7) + "." + QByteArray::number(i % 13) + "-1";
            text += "Package: " + name + "\nVersion: " + version +
                    "\nInstalled-Size: " + QByteArray::number(100 + i % 5000) +
                    "\nMaintainer: Bench <bench@example.org>\n" +
                    "Architecture: " + (i % 4 ? "amd64" : "all") + "\nDepends: libc6 (>= 2.34), " +
                    component + "-package" + QByteArray::number((i + 1) % inComponent) +
                    "\nDescription: bench package\nSection: misc\nPriority: optional\nFilename: pool/" +
                    component + "/" + name + "_" + version + "_amd64.deb\nSize: 10000\nSHA256: " +
                    QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex() + "\n\n";
        }
        indexes.append({component + "/binary-amd64/Packages", text});
    }
    return FileSource::writeSuite(root, suite.toLatin1(), "amd64", "main contrib", indexes);
}

double policySeconds(const AptRoot &apt, QString *error)
{
    return aptCacheSeconds(apt, {QStringLiteral("policy")}, error);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration; a benchmark never writes there.
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString source = work.filePath(QStringLiteral("source"));
    AptRoot apt(QStringList{});
    if (!apt.setOption(QStringLiteral("Dir::Cache::pkgcache"), QString()) ||
        !apt.setOption(QStringLiteral("Dir::Cache::srcpkgcache"), QString())) {
        std::fprintf(stderr, "apt: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    for (const QString &suite :
         {QStringLiteral("release"), QStringLiteral("updates"), QStringLiteral("security")}) {
        const int count = suite == QLatin1String("release") ? packageCount : packageCount / 30;
        if (!writeSource(source, suite, count) ||
            !apt.addSource(QStringLiteral("deb [trusted=yes] file:%1 %2 main contrib").arg(source, suite))) {
            std::fprintf(stderr, "cannot write the source %s in %s\n", qPrintable(suite),
                         qPrintable(work.path()));
            return 1;
        }
    }
    if (!apt.update()) {
        std::fprintf(stderr, "apt: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    apt.setAsEnvironment();

    // Five tabs, each with its engine, as the main window makes them at its start; each asks three times (its
    // dependency view, its package search and its upgrade sources).
    std::vector<std::unique_ptr<RepoShell>> shells;
    for (int i = 0; i < tabs; ++i) {
        shells.push_back(std::make_unique<RepoShell>());
    }
    QString error;
    // The first apt-cache run of the process reads the lists cold.
    if (policySeconds(apt, &error) < 0) {
        std::fprintf(stderr, "apt-cache policy: %s\n", qPrintable(error));
        return 1;
    }
    // Rounds of a start of the five tabs between two anchors, each start after the lists changed (as after
    // an update), so that every start asks apt-cache once more. The machine is shared: the ratio is the
    // median of the rounds' ratios, each against the mean of its own two anchors.
    QList<double> anchors;
    QList<double> starts;
    QList<double> ratios;
    int runs = 0;
    for (int round = 0; round < rounds; ++round) {
        const double before = policySeconds(apt, &error);
        const QString marker = apt.listsPath() + QStringLiteral("/bench-round");
        if (!FileSource::writeFile(marker, QByteArray()) || !QFile::remove(marker)) {
            std::fprintf(stderr, "cannot change %s\n", qPrintable(apt.listsPath()));
            return 1;
        }
        const int runsBefore = AptSourcesCache::policyRuns();
        QElapsedTimer timer;
        timer.start();
        int sources = 0;
        for (int call = 0; call < callsPerTab; ++call) {
            for (const auto &shell : shells) {
                sources += shell->aptRepositories().size();
            }
        }
        const double start = timer.nsecsElapsed() / 1e9;
        const double after = policySeconds(apt, &error);
        starts.append(start);
        anchors.append((before + after) / 2);
        ratios.append(start / ((before + after) / 2));
        runs += AptSourcesCache::policyRuns() - runsBefore;
        if (sources != tabs * callsPerTab * 3) {
            std::fprintf(stderr, "the engines listed %d sources in %d calls, not 3 each\n", sources,
                         tabs * callsPerTab);
            return 1;
        }
    }
    std::sort(anchors.begin(), anchors.end());
    std::sort(starts.begin(), starts.end());
    std::sort(ratios.begin(), ratios.end());
    const double anchor = anchors.at(rounds / 2);
    const double calls = starts.at(rounds / 2);
    std::printf("apt-cache policy, once: %.3f s (median of %d)\n", anchor, rounds);
    std::printf(
        "%d calls of aptRepositories: %.3f s (median of %d; apt-cache policy ran %d time(s) in all)\n",
        tabs * callsPerTab, calls, rounds, runs);
    std::printf("ratio %.3f\n", ratios.at(rounds / 2));
    return 0;
}
