// Checks, headless, a repository of 1,000 packages for upgrades against an apt source (through a private
// apt) that offers every one of them, a third in a newer version, and compares the check job with one
// apt-cache policy call naming all 1,000 packages.
#include "bench/aptcachetime.h"
#include "bench/filesource.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"
#include "tests/support/enginetestutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int packageCount = 1000;

QByteArray index(const QString &component, bool newer)
{
    QByteArray text;
    for (int i = 0; i < packageCount; ++i) {
        const QByteArray name = "bench" + QByteArray::number(i);
        // Every third package is offered in a newer version; epochs, revisions and "~" in the mix.
        QByteArray version = i % 3 == 0 && newer ? "1:1.0-1" : (i % 2 ? "2.0-1" : "2.0~rc1-3");
        text += "Package: " + name + "\nVersion: " + version +
                "\nArchitecture: amd64\nMaintainer: Bench <b@e.org>\n" + "Section: " + component.toLatin1() +
                "\nPriority: optional\nFilename: pool/main/b/" + name + "/" + name + "_" + version +
                "_amd64.deb\nSize: 1000\n" +
                "SHA256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n" +
                "Description: bench package\n\n";
    }
    return text;
}

// A file: apt source "ext" with a main/binary-amd64 index and its Release file.
bool writeSource(const QString &root)
{
    return FileSource::writeSuite(root, "ext", "amd64", "main",
                                  {{"main/binary-amd64/Packages", index(QStringLiteral("misc"), true)}});
}

// The repository to check: its configuration and its index (the check reads no pool file).
bool writeRepository(const QString &root)
{
    return FileSource::writeFile(
               root + QStringLiteral("/conf/distributions"),
               "Origin: Debian\nCodename: bench\nSuite: stable\nVersion: 1\nArchitectures: amd64\n"
               "Components: main\nUDebComponents: main\n") &&
           FileSource::writeFile(root + QStringLiteral("/dists/bench/main/binary-amd64/Packages"),
                                 index(QStringLiteral("misc"), false));
}

double anchorSeconds(const AptRoot &apt, QString *error)
{
    QStringList arguments{QStringLiteral("policy")};
    for (int i = 0; i < packageCount; ++i) {
        arguments.append(QStringLiteral("bench%1").arg(i));
    }
    return aptCacheSeconds(apt, arguments, error);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration; a benchmark never writes there.
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString source = work.filePath(QStringLiteral("source"));
    const QString repo = work.filePath(QStringLiteral("repo"));
    if (!writeSource(source) || !writeRepository(repo)) {
        std::fprintf(stderr, "cannot write the fixtures in %s\n", qPrintable(work.path()));
        return 1;
    }
    AptRoot apt(QStringList{});
    if (!apt.addSource(QStringLiteral("deb [trusted=yes] file:%1 ext main").arg(source)) || !apt.update()) {
        std::fprintf(stderr, "apt: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    apt.setAsEnvironment();

    RepoShell shell;
    shell.openRepo(repo);
    waitForJobs(shell, 3600 * 1000);
    if (shell.packagesCount() != packageCount) {
        std::fprintf(stderr, "the repository holds %d packages, not %d\n", shell.packagesCount(),
                     packageCount);
        return 1;
    }

    // Three rounds of each, the best of each counts.
    QList<double> anchors;
    QList<double> checks;
    int processes = 0;
    int upgradable = 0;
    for (int round = 0; round < 3; ++round) {
        QString error;
        const double anchor = anchorSeconds(apt, &error);
        if (anchor < 0) {
            std::fprintf(stderr, "apt-cache policy failed: %s\n", qPrintable(error));
            return 1;
        }
        anchors.append(anchor);

        const int startedBefore = ProcessUtils::startedCount();
        QElapsedTimer timer;
        timer.start();
        shell.checkUpgrades();
        waitForJobs(shell, 3600 * 1000);
        checks.append(timer.nsecsElapsed() / 1e9);
        processes = ProcessUtils::startedCount() - startedBefore;
        upgradable = shell.upgradablePackages().size();
        if (shell.result() != RepoShell::SUCCESS) {
            std::fprintf(stderr, "the check ended with %d\n", shell.result());
            return 1;
        }
    }
    const double anchor = *std::min_element(anchors.cbegin(), anchors.cend());
    const double check = *std::min_element(checks.cbegin(), checks.cend());

    std::printf("repository: %d packages; apt source: all of them, %d in a newer version\n", packageCount,
                (packageCount + 2) / 3);
    std::printf("check job: %.3f s (rounds %.3f %.3f %.3f), %d processes started, %d packages upgradable\n",
                check, checks.at(0), checks.at(1), checks.at(2), processes, upgradable);
    std::printf("anchor apt-cache policy with %d names: %.3f s (rounds %.3f %.3f %.3f)\n", packageCount,
                anchor, anchors.at(0), anchors.at(1), anchors.at(2));
    std::printf("target: the check within 3 times the anchor\n");
    if (upgradable != (packageCount + 2) / 3) {
        std::fprintf(stderr, "wrong result: %d upgradable\n", upgradable);
        return 1;
    }
    std::printf("ratio %.3f\n", check / anchor);
    return 0;
}
