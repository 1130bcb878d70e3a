// Checks the dependencies of every package of a 20,000-package repository against the repository itself and
// one enabled apt source of 15,000 packages (a second repository, through a private apt root), and compares
// the check with dose-debcheck over the union of both indexes: time, processes started (and the mean time
// to start one at the engine's size), and whether both find the same packages with an unsatisfiable direct
// dependency.
#include "engine/dependschecker.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>

namespace {

// The fixture of 2,000 repository packages, scaled by ten: names of every kind (virtual ones too) grow with
// it, so each name keeps about as many providers and users as at the small size.
constexpr int scale = 10;
// Gives 20,000 packages. The numbers built by pkgName run from 0 to one less than this.
constexpr int repositoryPackages = 2000 * scale;
constexpr int sourcePackages = 1500 * scale;
// Virtual names offered by the apt source (each of the two kinds) and by the repository itself.
constexpr int sourceVirtuals = 5 * scale;
// Gives 40 names. Every twentieth repository package provides one, so 1,000 providers share them,
// 25 for each name.
constexpr int localVirtuals = 2 * scale;

// Pads to four digits but never cuts: 7 becomes lib0007 and 12345 becomes lib12345. Specs and
// dependencies both take their names from here, so they agree.
QString libName(int i)
{
    return QStringLiteral("lib%1").arg(i, 4, 10, QLatin1Char('0'));
}

QString pkgName(int i)
{
    return QStringLiteral("pkg%1").arg(i, 4, 10, QLatin1Char('0'));
}

// Fills in what both repositories have in common. An empty depends or provides stands for a
// package without that relation.
DebSpec makeSpec(const QString &name, const QString &version, const QString &depends, const QString &provides)
{
    DebSpec spec;
    spec.name = name;
    spec.version = version;
    spec.depends = depends;
    spec.provides = provides;
    spec.section = QStringLiteral("misc");
    spec.priority = QStringLiteral("optional");
    spec.description = QStringLiteral("benchmark package");
    return spec;
}

// The apt source: libNNNN 1.k, a tenth with a versioned Provides, a tenth with an unversioned one.
QList<DebSpec> sourceSpecs(QVector<int> *libVersions)
{
    // Fixed seeds, here and in repositorySpecs, make the same fixture on each run.
    QRandomGenerator random(7);
    QList<DebSpec> specs;
    for (int i = 0; i < sourcePackages; ++i) {
        const int k = int(random.bounded(10));
        // Entry i holds the minor version of library i, from 0 to 9. repositorySpecs needs it to
        // write version bounds that the library really meets.
        libVersions->append(k);
        QString provides;
        if (i % 10 == 0) {
            // The remainder folds the numbers onto 50 names: i = 510 provides virtv10, as i = 10
            // does. That gives 30 providers for each name, in versions from 1.0 to 1.9.
            provides = QStringLiteral("virtv%1 (= 1.%2)").arg(i % (10 * sourceVirtuals)).arg(k);
        } else if (i % 10 == 1) {
            // The same folding for numbers ending in 1: i = 511 provides virtu11, without a
            // version.
            provides = QStringLiteral("virtu%1").arg(i % (10 * sourceVirtuals));
        }
        specs.append(makeSpec(libName(i), QStringLiteral("1.%1").arg(k), QString(), provides));
    }
    return specs;
}

// The repository: five Depends entries each (a library, a package of the repository, alternatives, a
// virtual name), and for every tenth package one that nothing satisfies.
QList<DebSpec> repositorySpecs(const QVector<int> &libVersions)
{
    QRandomGenerator random(11);
    QList<DebSpec> specs;
    const QStringList virtuals = {QStringLiteral("virtv%1 (>= 1.0)"), QStringLiteral("virtu%1"),
                                  QStringLiteral("localvirt%1")};
    for (int i = 0; i < repositoryPackages; ++i) {
        QStringList depends;
        const int lib = int(random.bounded(sourcePackages));
        // The bound is the library's own version, so it is met exactly: a library at 1.7 is asked
        // for as (>= 1.7). Every third package asks without a version instead.
        depends.append(i % 3 == 0
                           ? libName(lib)
                           : QStringLiteral("%1 (>= 1.%2)").arg(libName(lib)).arg(libVersions.at(lib)));
        int other = int(random.bounded(repositoryPackages));
        // A package that drew itself takes its neighbour, and the remainder wraps the last one
        // round to 0. This keeps the entry a dependency on another package.
        if (other == i) {
            other = (other + 1) % repositoryPackages;
        }
        depends.append(QStringLiteral("%1 (>= 1.0)").arg(pkgName(other)));
        const int first = int(random.bounded(sourcePackages));
        const int second = int(random.bounded(sourcePackages));
        // The first alternative holds only for libraries at 1.9, about one in ten. The second has
        // no version and names an existing library, so the entry can be satisfied while the check
        // often has to look past the first.
        depends.append(QStringLiteral("%1 (>= 1.9) | %2").arg(libName(first), libName(second)));
        const int kind = i % 3;
        // These numbers must follow the same steps as the providers: 0, 10 to 490 for virtv, 1, 11
        // to 491 for virtu, and 0, 20 to 780 for localvirt. Any other number would name something
        // nobody provides and make packages broken that are meant to be satisfiable.
        const int virtualIndex = kind == 0   ? 10 * int(random.bounded(sourceVirtuals))
                                 : kind == 1 ? 10 * int(random.bounded(sourceVirtuals)) + 1
                                             : 20 * int(random.bounded(localVirtuals));
        depends.append(virtuals.at(kind).arg(virtualIndex));
        if (i % 10 == 0) {
            // The 2,000 packages with a number divisible by ten share four kinds of failure, 500
            // each. For example, i = 30 gives 3 and so the default case.
            switch ((i / 10) % 4) {
            case 0:
                depends.append(QStringLiteral("missing%1").arg(i));
                break;
            case 1:
                // The library exists, but no version in the source is above 1.9, so this fails on
                // the version and not on the name.
                depends.append(QStringLiteral("%1 (>= 99)").arg(libName(lib)));
                break;
            case 2:
                // An unversioned Provides meets no versioned dependency.
                depends.append(
                    QStringLiteral("virtu%1 (>= 1.0)").arg(10 * int(random.bounded(sourceVirtuals)) + 1));
                break;
            default:
                // One arg call replaces both markers, so package 30 gets gone30 | nothing30 and
                // neither alternative exists.
                depends.append(QStringLiteral("gone%1 | nothing%1").arg(i));
                break;
            }
        } else {
            // The other packages get one more plain library here, so that each package has five
            // entries whether or not it is meant to fail.
            depends.append(libName(int(random.bounded(sourcePackages))));
        }
        // Only multiples of 20 get here, and the remainder by 800 folds them onto the 40 names:
        // package 820 provides localvirt20.
        const QString provides =
            i % 20 == 0 ? QStringLiteral("localvirt%1").arg(i % (20 * localVirtuals)) : QString();
        specs.append(
            makeSpec(pkgName(i), QStringLiteral("1.0"), depends.join(QStringLiteral(", ")), provides));
    }
    return specs;
}

// Builds the packages in parallel and then includes them one batch after another. *error must be
// empty on entry, because a failed build is recognised only by the text it leaves there.
bool buildRepository(TempRepo &repo, const QList<DebSpec> &specs, const QString &debDir, QString *error)
{
    if (!repo.create()) {
        *error = repo.lastError();
        return false;
    }
    // Given its full size beforehand, so that each worker writes its own element and nothing is
    // reallocated while they run.
    QVector<QString> files(specs.size());
    // blockingMap walks a container, so this one carries the indexes that tie each spec to its
    // place in the file list.
    QVector<int> positions(specs.size());
    for (int i = 0; i < specs.size(); ++i) {
        positions[i] = i;
    }
    // Guards only the shared error text. When several builds fail, the last one to write it is
    // reported.
    QMutex errorMutex;
    QtConcurrent::blockingMap(positions, [&](int i) {
        QString buildError;
        // Spreads the files at 100 to a directory: package 250 goes into subdirectory 2.
        files[i] =
            DebBuilder::build(specs.at(i), QStringLiteral("%1/%2").arg(debDir).arg(i / 100), &buildError);
        if (files[i].isEmpty()) {
            QMutexLocker locker(&errorMutex);
            *error = buildError;
        }
    });
    // Read without the lock, which is fine here because blockingMap returns only after all workers
    // are done.
    if (!error->isEmpty()) {
        return false;
    }
    // Batches keep the command line short: 20,000 files go in as 40 reprepro runs of 500 files
    // each.
    for (int start = 0; start < files.size(); start += 500) {
        QStringList arguments{QStringLiteral("-C"), QStringLiteral("main"), QStringLiteral("includedeb"),
                              repo.codename()};
        // The upper limit is cut to the number of files, so a last batch may be shorter.
        for (int i = start; i < qMin(files.size(), start + 500); ++i) {
            arguments.append(files.at(i));
        }
        if (!repo.reprepro(arguments)) {
            *error = repo.lastError();
            return false;
        }
    }
    return true;
}

// The uncompressed index of the main component, which dose-debcheck can read as it is.
QString indexOf(const TempRepo &repo)
{
    return QStringLiteral("%1/dists/%2/main/binary-amd64/Packages").arg(repo.path(), repo.codename());
}

// Packages dose-debcheck reports broken for a dependency of their own that nothing satisfies.
QSet<QString> directlyMissing(const QString &report)
{
    // The two patterns differ only in indentation: two spaces introduce the package being
    // reported, six a package named inside its explanation.
    static const QRegularExpression reportPackage(QStringLiteral("^  package: (\\S+)$"));
    static const QRegularExpression missingPackage(QStringLiteral("^      package: (\\S+)$"));
    QSet<QString> result;
    QString current;
    bool inMissing = false;
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        QRegularExpressionMatch match = reportPackage.match(line);
        if (match.hasMatch()) {
            current = match.captured(1);
            inMissing = false;
            continue;
        }
        if (line.startsWith(QLatin1String("    missing:"))) {
            inMissing = true;
            continue;
        }
        // A line indented by exactly four spaces starts another section of the same report, so the
        // missing block ends there. Deeper lines still belong to it.
        if (line.startsWith(QLatin1String("    ")) && !line.startsWith(QLatin1String("     "))) {
            inMissing = false;
        }
        match = missingPackage.match(line);
        // In a missing block dose names the package whose own dependency fails. If that is not the
        // reported package, the fault lies further down the chain and does not count here.
        if (inMissing && match.hasMatch() && match.captured(1) == current) {
            result.insert(current);
        }
    }
    return result;
}

// The resident size of this process (the engine with its records), from /proc/self/status.
double residentMebibytes()
{
    // Returns 0 when the file or the line cannot be read; the value is used only for display.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // The kernel gives this value in kB after a tab and padding: a line with 204800 kB
            // becomes 200. Cutting six characters removes the label.
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        }
    }
    return 0;
}

} // namespace

// Builds both repositories, opens one in the engine and times its check, then runs dose on the
// same indexes and compares the results. Measurements of process starts and of single lookups
// follow. They come after the timed check so that they cannot influence it, and they run while the
// engine still holds all its records.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The engine keeps dependency results in the user's configuration: a private one here.
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    QString error;
    QElapsedTimer timer;
    timer.start();

    QVector<int> libVersions;
    // Must run before repositorySpecs, which reads the versions collected here.
    const QList<DebSpec> source = sourceSpecs(&libVersions);
    const QList<DebSpec> repository = repositorySpecs(libVersions);
    TempRepo sourceRepo(work.filePath(QStringLiteral("source")));
    // The codename is part of the source line enabled in the shell below, so the two must agree.
    sourceRepo.setCodename(QStringLiteral("sid"));
    TempRepo repo(work.filePath(QStringLiteral("repo")));
    repo.setCodename(QStringLiteral("kavren"));
    if (!buildRepository(sourceRepo, source, work.filePath(QStringLiteral("debs/source")), &error) ||
        !buildRepository(repo, repository, work.filePath(QStringLiteral("debs/repo")), &error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    // Starts with an empty source list, so the second repository added next is the only one.
    AptRoot apt(QStringList{});
    if (!apt.addRepo(sourceRepo) || !apt.update()) {
        std::fprintf(stderr, "apt: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    // Done before the engine is made, so that apt programs started from this process use the
    // private root and not the machine's configuration.
    apt.setAsEnvironment();
    const double fixtureSeconds = timer.nsecsElapsed() / 1e9;

    RepoShell shell;
    shell.openRepo(repo.path());
    if (!waitForJobs(shell, 3600 * 1000) || shell.result() != RepoShell::SUCCESS) {
        std::fprintf(stderr, "the repository did not open\n");
        return 1;
    }
    shell.setDependsRepoType(DEPENDS_REPO_ALL);
    // Names the one enabled source by location, codename and architecture.
    shell.setEnabledRepos({QStringLiteral("file:%1 sid amd64").arg(sourceRepo.path())});
    QList<PackageInfoPtr> packages;
    int entries = 0;
    int alternatives = 0;
    QSet<QString> names;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        packages.append(shell.packageAt(i));
        // Counts the work in three units: Depends entries, the alternatives within them, and
        // distinct names. Alternatives scale the estimate at the end, while distinct names are
        // what the number of processes should follow.
        entries += packages.last()->dependMap.size();
        for (const PackageDepend &entry : qAsConst(packages.last()->dependMap)) {
            alternatives += entry.packages.size();
            for (const Package &alternative : entry.packages) {
                names.insert(alternative.name());
            }
        }
    }

    // The check, as the GUI starts it.
    const int processesBefore = ProcessUtils::startedCount();
    // Like the count of started processes, this is a running total, so the mean start time is
    // worked out from the differences across the check.
    const qint64 startBefore = ProcessUtils::startNanoseconds();
    timer.restart();
    shell.checkDepends(packages);
    waitForJobs(shell, 3600 * 1000);
    const double checkSeconds = timer.nsecsElapsed() / 1e9;
    const int processes = ProcessUtils::startedCount() - processesBefore;
    // A check that started no process would otherwise divide by zero.
    const double meanStartMs =
        processes > 0 ? (ProcessUtils::startNanoseconds() - startBefore) / 1e6 / processes : 0.0;
    // Read straight after the check, because the start times are reported together with the size
    // of the process at that moment.
    const double residentMiB = residentMebibytes();
    QSet<QString> unsatisfied;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        if (shell.packageAt(i)->dependsStatus == DEPENDS_ERROR) {
            unsatisfied.insert(shell.packageAt(i)->name);
        }
    }

    // The anchor, on the same package set.
    const auto runDose = [](const QStringList &arguments, QString *output, double *seconds) {
        // Output is taken only after the program has ended, so the measured time covers the whole
        // run, including its reading of the indexes.
        QProcess dose;
        dose.setStandardInputFile(QProcess::nullDevice());
        QElapsedTimer doseTimer;
        doseTimer.start();
        dose.start(QStringLiteral("dose-debcheck"),
                   QStringList{QStringLiteral("--deb-native-arch=amd64")} + arguments);
        dose.waitForFinished(-1);
        *seconds = doseTimer.nsecsElapsed() / 1e9;
        *output = QString::fromUtf8(dose.readAllStandardOutput());
        // Exit code 1 only means that some packages are broken, which is expected with this
        // fixture. Higher codes are real failures.
        if (dose.exitStatus() != QProcess::NormalExit || dose.exitCode() > 1) {
            std::fprintf(stderr, "dose-debcheck failed: %s\n", dose.readAllStandardError().constData());
            return false;
        }
        return true;
    };
    const QStringList universe{QStringLiteral("--fg=%1").arg(indexOf(repo)),
                               QStringLiteral("--bg=%1").arg(indexOf(sourceRepo))};
    QString summary;
    double doseSeconds = 0;
    if (!runDose(universe, &summary, &doseSeconds)) {
        return 1;
    }
    // The multiline option lets the anchors match at each line of the summary and not just at its
    // ends.
    static const QRegularExpression brokenLine(QStringLiteral("^broken-packages: (\\d+)$"),
                                               QRegularExpression::MultilineOption);
    const int broken = brokenLine.match(summary).captured(1).toInt();

    // dose calls a package broken when anything below it is (here nearly every package, through the
    // repository's own dependencies), while the check judges the direct dependencies. To compare the two,
    // each package is checked once more as "check-<name>" against the packages of both indexes with their own
    // dependencies left out, which are all installable.
    QString flatReport;
    double flatSeconds = 0;
    {
        // Makes two copies of the repository's index. A package pkg0010 appears in the first as
        // check-pkg0010 with its Depends line, and in the second under its own name without one.
        // Breakage in the first can then come only from the package's own entries.
        QFile index(indexOf(repo));
        index.open(QIODevice::ReadOnly);
        const QStringList lines = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'));
        QString checked;
        QString stripped;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("Package: "))) {
                checked += QStringLiteral("Package: check-") + line.mid(9) + QLatin1Char('\n');
                stripped += line + QLatin1Char('\n');
                continue;
            }
            checked += line + QLatin1Char('\n');
            // Only the Depends line is dropped. Provides and Version stay, so the stripped
            // packages still answer for virtual names and version bounds.
            if (!line.startsWith(QLatin1String("Depends:"))) {
                stripped += line + QLatin1Char('\n');
            }
        }
        DebBuilder::writeTextFile(work.filePath(QStringLiteral("checked")), checked);
        DebBuilder::writeTextFile(work.filePath(QStringLiteral("stripped")), stripped);
        // The index of the source goes in unchanged, since its packages were made without
        // dependencies. The failures and explain options produce the report that directlyMissing
        // reads.
        if (!runDose({QStringLiteral("--failures"), QStringLiteral("--explain"),
                      QStringLiteral("--fg=%1").arg(work.filePath(QStringLiteral("checked"))),
                      QStringLiteral("--bg=%1").arg(work.filePath(QStringLiteral("stripped"))),
                      QStringLiteral("--bg=%1").arg(indexOf(sourceRepo))},
                     &flatReport, &flatSeconds)) {
            return 1;
        }
    }
    QSet<QString> flatMissing;
    for (const QString &name : directlyMissing(flatReport)) {
        // Removes the six characters of "check-", so that the names can be compared with those
        // from the engine.
        flatMissing.insert(name.mid(6));
    }

    // Starting a program at the engine's present size: the runner against a QProcess start (a fork).
    constexpr int starts = 50;
    double runnerStartMs = 0;
    double forkStartMs = 0;
    {
        ProcessUtils runner;
        // Both loops run the same trivial program to its end, so the difference between them comes
        // from how it is started and awaited.
        timer.restart();
        for (int i = 0; i < starts; ++i) {
            runner.run(QStringLiteral("true"), {}, QString());
        }
        runnerStartMs = timer.nsecsElapsed() / 1e6 / starts;
        timer.restart();
        for (int i = 0; i < starts; ++i) {
            QProcess process;
            process.setStandardInputFile(QProcess::nullDevice());
            process.start(QStringLiteral("true"), QStringList());
            process.waitForFinished(-1);
        }
        forkStartMs = timer.nsecsElapsed() / 1e6 / starts;
    }

    // The lookups one at a time (reprepro and dpkg for each repository answer, apt-cache for each name, dpkg
    // for each version test), on a sample.
    constexpr int sample = 10;
    int sampleAlternatives = 0;
    // Holds the count before the sample at first, and the difference once the sample is done.
    int sampleProcesses = ProcessUtils::startedCount();
    timer.restart();
    {
        // The enclosing block destroys the checker before the time is read, so its setup and
        // cleanup are part of the measurement.
        DependsChecker direct(shell, DependsChecker::Direct);
        for (int i = 0; i < sample; ++i) {
            // A step of 97 spreads the sample over the first 874 packages. Each is checked as a
            // copy, so the results are not written into the records held by the shell.
            PackageInfo copy = *packages.at(i * 97);
            for (const PackageDepend &entry : qAsConst(copy.dependMap)) {
                sampleAlternatives += entry.packages.size();
            }
            direct.checkPackageDepends(copy);
        }
    }
    const double directSeconds = timer.nsecsElapsed() / 1e9;
    sampleProcesses = ProcessUtils::startedCount() - sampleProcesses;
    // The lower limit of 1 avoids dividing by zero when the sample has no dependencies.
    const double perAlternative = directSeconds / qMax(1, sampleAlternatives);

    std::printf(
        "fixture: %d packages in the repository (%d Depends entries, %d alternatives, %d distinct names), "
        "%d in the apt source; built in %.1f s\n",
        int(packages.size()), entries, alternatives, int(names.size()), sourcePackages, fixtureSeconds);
    std::printf(
        "check, scope 3 (repository and apt source): %.3f s, %d processes started, %d packages unsatisfied\n",
        checkSeconds, processes, int(unsatisfied.size()));
    std::printf("process starts during the check: %d, mean start time %.3f ms, with the engine's process at "
                "%.0f MiB resident; a whole run of `true` at that size: %.3f ms through the runner, %.3f ms "
                "through QProcess (fork)\n",
                processes, meanStartMs, residentMiB, runnerStartMs, forkStartMs);
    std::printf("anchor dose-debcheck --fg repository --bg source: %.3f s, %d packages broken (also through "
                "dependencies further down)\n",
                doseSeconds, broken);
    // QSet::intersect changes the set it is called on, so both counts work on temporary copies.
    // The first shows what the check missed, the second what it reported beyond dose.
    std::printf(
        "direct dependencies alone (dose on each package against dependency-free copies of both indexes, "
        "%.3f s): %d broken; also unsatisfied in the check: %d of %d; unsatisfied in the check, also broken "
        "there: %d of %d\n",
        flatSeconds, int(flatMissing.size()), int(QSet<QString>(flatMissing).intersect(unsatisfied).size()),
        int(flatMissing.size()), int(QSet<QString>(unsatisfied).intersect(flatMissing).size()),
        int(unsatisfied.size()));
    // The time for the whole repository is an extrapolation, the mean cost of one sampled
    // alternative times the number of all alternatives.
    std::printf(
        "lookups one at a time (sample of %d packages, %d alternatives): %.3f s, %d processes, %.3f s per "
        "alternative, about %.0f s for the whole repository\n",
        sample, sampleAlternatives, directSeconds, sampleProcesses, perAlternative,
        perAlternative * alternatives);
    std::printf(
        "target: at most the anchor's time; processes grow with the distinct names asked, in batches\n");
    // Measured against the first dose run, over the full indexes, and not the run on the stripped
    // copies. A value of 1 or less meets the target, but the exit code does not depend on it.
    std::printf("ratio %.3f\n", checkSeconds / doseSeconds);
    return 0;
}
