// The external package search on a large index: a private apt whose file: source offers the machine's
// Debian main index (or a generated one of that size) for amd64 and for i386. The searcher searches "libssl"
// and "python3-" for a repository of both architectures, each timed from startSearch to its last row, beside
// the anchor "apt-cache search --names-only ^<prefix>" in the same run. Also printed: how long the
// "python3-" search takes to end after a stop requested 0.5 s into it, and the search widget's destructor
// during a search (target under 0.2 s each).
#include "bench/debianindex.h"
#include "bench/filesource.h"
#include "dialogs/delayedlineedit.h"
#include "dialogs/packagesearcher.h"
#include "dialogs/searchpackagewidget.h"
#include "tests/support/aptroot.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// About 63,000 stanzas with a name mix like Debian's: a few "libssl", thousands of "python3-".
QByteArray generatedIndex()
{
    QByteArray text;
    for (int i = 0; i < 63000; ++i) {
        QByteArray name;
        if (i < 6) {
            name = "libssl" + QByteArray::number(i);
        } else if (i % 15 == 0) {
            name = "python3-module" + QByteArray::number(i);
        } else {
            name = "pkg" + QByteArray::number(i);
        }
        text += "Package: " + name + "\nVersion: 1." + QByteArray::number(i % 17) +
                "-1\nArchitecture: " + (i % 10 == 0 ? "all" : "amd64") +
                "\nMaintainer: Bench <b@example.org>\nDepends: libc6 (>= 2.34)\nSection: misc\n"
                "Priority: optional\nFilename: pool/main/p/" +
                name + "/" + name + "_1.0_amd64.deb\nSize: 1000\nSHA256: " + QByteArray(64, 'a') +
                "\nDescription: package " + QByteArray::number(i) + "\n\n";
    }
    return text;
}

// A file: source "ext" offering the index for amd64 and, with the architecture changed, for i386.
bool writeSource(const QString &root, QString *origin)
{
    // The machine's index goes through a file beside the source's, which goes once it is read.
    QDir().mkpath(root);
    const QString machineCopy = root + QStringLiteral("/machine-Packages");
    QByteArray amd64;
    QFile copied(machineCopy);
    if (BenchIndex::copyMachineIndex(machineCopy) && copied.open(QIODevice::ReadOnly)) {
        amd64 = copied.readAll();
        *origin = QStringLiteral("the machine's Debian main index");
    } else {
        amd64 = generatedIndex();
        *origin = QStringLiteral("a generated index");
    }
    copied.close();
    QFile::remove(machineCopy);
    QByteArray i386 = amd64;
    i386.replace("\nArchitecture: amd64\n", "\nArchitecture: i386\n");
    return FileSource::writeSuite(
        root, "ext", "amd64 i386", "main",
        {{"main/binary-amd64/Packages", amd64}, {"main/binary-i386/Packages", i386}});
}

double anchorSeconds(const QString &prefix, int *names)
{
    QProcess search;
    search.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    search.start(QStringLiteral("apt-cache"),
                 {QStringLiteral("search"), QStringLiteral("--names-only"), QLatin1Char('^') + prefix});
    search.waitForFinished(-1);
    const QByteArray output = search.readAllStandardOutput();
    const double seconds = timer.nsecsElapsed() / 1e9;
    *names = output.count('\n');
    return search.exitStatus() == QProcess::NormalExit && search.exitCode() == 0 ? seconds : -1;
}

// What apt itself needs for the search's queries: apt-cache policy with the pattern for amd64 and for i386,
// side by side, writing to /dev/null (a floor for the search, which reads their output through pipes).
double policySeconds(const QString &prefix)
{
    QProcess native;
    QProcess foreign;
    for (QProcess *process : {&native, &foreign}) {
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    QElapsedTimer timer;
    timer.start();
    native.start(QStringLiteral("apt-cache"), {QStringLiteral("policy"), QLatin1Char('^') + prefix});
    foreign.start(QStringLiteral("apt-cache"),
                  {QStringLiteral("policy"), QLatin1Char('^') + prefix + QStringLiteral(".*:i386")});
    native.waitForFinished(-1);
    foreign.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

struct Run
{
    double seconds = 0;
    double stopSeconds = -1;
    int rows = 0;
};

// One search on the searcher's thread, from startSearch to its end (its last row is emitted just before);
// with stopAfterMs >= 0, a stop is requested that long after the start and the time to the end is kept.
Run searchOnce(PackageSearcher &searcher, const QString &prefix, int stopAfterMs = -1)
{
    Run run;
    std::atomic<int> rows{0};
    auto found = QObject::connect(
        &searcher, &PackageSearcher::newPackageFound, &searcher,
        [&rows](const QList<PackageInfo> &packages) { rows += packages.size(); }, Qt::DirectConnection);
    std::atomic<bool> done{false};
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&searcher, "startSearch", Qt::QueuedConnection, Q_ARG(QString, prefix));
    QMetaObject::invokeMethod(
        &searcher, [&done] { done = true; }, Qt::QueuedConnection);
    bool stopped = false;
    qint64 stopAt = 0;
    while (!done) {
        if (stopAfterMs >= 0 && !stopped && timer.elapsed() >= stopAfterMs) {
            searcher.requestStop();
            stopped = true;
            stopAt = timer.nsecsElapsed();
        }
        QThread::usleep(200);
    }
    run.seconds = timer.nsecsElapsed() / 1e9;
    if (stopped) {
        run.stopSeconds = (timer.nsecsElapsed() - stopAt) / 1e9;
    }
    run.rows = rows;
    QObject::disconnect(found);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString source = work.filePath(QStringLiteral("source"));
    QString origin;
    if (!writeSource(source, &origin)) {
        std::fprintf(stderr, "cannot write the source in %s\n", qPrintable(work.path()));
        return 1;
    }
    AptRoot apt({QStringLiteral("i386")});
    if (!apt.addSource(QStringLiteral("deb [trusted=yes] file:%1 ext main").arg(source)) || !apt.update()) {
        std::fprintf(stderr, "apt: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    apt.setAsEnvironment();
    std::printf("index: %s, for amd64 and i386\n", qPrintable(origin));

    const QString key = QStringLiteral("file:%1 ext amd64 i386").arg(source);
    const QSet<QString> architectures{QStringLiteral("amd64"), QStringLiteral("i386")};
    PackageSearcher searcher;
    searcher.setSearchFilters(architectures, {key}, {});
    // apt builds its cache once; that first run counts for neither side.
    searchOnce(searcher, QStringLiteral("libssl"));

    double worst = 0;
    double longest = 0;
    for (const QString &prefix : {QStringLiteral("libssl"), QStringLiteral("python3-")}) {
        // Three rounds, the best of each side counts.
        double anchor = 1e9;
        double best = 1e9;
        double policy = 1e9;
        int names = 0;
        int rows = 0;
        for (int round = 0; round < 3; ++round) {
            const double a = anchorSeconds(prefix, &names);
            if (a < 0) {
                std::fprintf(stderr, "apt-cache search failed\n");
                return 1;
            }
            anchor = std::min(anchor, a);
            const Run run = searchOnce(searcher, prefix);
            best = std::min(best, run.seconds);
            policy = std::min(policy, policySeconds(prefix));
            rows = run.rows;
        }
        longest = std::max(longest, best);
        const double ratio = best / anchor;
        worst = std::max(worst, ratio);
        std::printf("search \"%s\": %d names, %d rows, %.3f s; anchor apt-cache search %.3f s; ratio %.2f "
                    "(target 1.5); apt-cache policy alone (to /dev/null) %.3f s\n",
                    qPrintable(prefix), names, rows, best, anchor, ratio, policy);
    }

    // 0.5 s into the search, or half-way when it takes less than a second.
    const int stopAfterMs = std::min(500, int(longest * 500));
    const Run stopped = searchOnce(searcher, QStringLiteral("python3-"), stopAfterMs);
    std::printf("stop %d ms into the \"python3-\" search: ended %.3f s after it, %d rows (target 0.2 s)\n",
                stopAfterMs, stopped.stopSeconds, stopped.rows);

    auto *widget = new SearchPackageWidget;
    widget->setSearchFilters(architectures, {key}, {});
    auto *line = widget->findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    if (!line) {
        std::fprintf(stderr, "no search line\n");
        return 1;
    }
    emit line->textEditingStoped(QStringLiteral("python3-"));
    QThread::msleep(stopAfterMs);
    QElapsedTimer timer;
    timer.start();
    delete widget;
    std::printf("search widget destroyed %d ms into a search: %.3f s (target 0.2 s)\n", stopAfterMs,
                timer.nsecsElapsed() / 1e9);

    std::printf("ratio %.3f\n", worst);
    return 0;
}
