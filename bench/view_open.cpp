// Opens, in a window, a repository whose main/binary-amd64 index is the machine's Debian main index (or a
// generated one of the same size): the repository model, its proxy, the tree view (shown offscreen at
// 1000 x 700, expanded as the tab does) and the status line, from openRepo until the engine is idle, its
// signals are delivered and a frame is painted. The anchor is the engine's open job alone in the same run.
// Also printed: each keystroke typed into a search line holding the proxy, 63,440 (as many as the index
// has) changed records announced from a worker thread, and the peak memory of each run, each run in a child
// process of its own.
#include "bench/childruns.h"
#include "bench/debianindex.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "view/packagestatusline.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"

#include <KFilterProxySearchLine>

#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using ChildRuns::seconds;
using ChildRuns::settle;

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runAnchor(const QString &repo)
{
    RepoShell shell;
    int added = 0;
    QObject::connect(&shell, &RepoShell::packageAdded, &shell, [&added](PackageInfoPtr) { ++added; });
    QElapsedTimer timer;
    timer.start();
    shell.openRepo(repo);
    waitForJobs(shell, 3600 * 1000);
    const double open = seconds(timer);
    std::printf("open %.3f\npackages %d\nsignals %d\nresult %d\npeak %ld\n", open, shell.packagesCount(),
                added, shell.result(), peakRssKiB());
    return 0;
}

// KFilterProxySearchLine is deprecated since KF 5.50, but it is the search line the repository tab uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Tab
{
    RepoShell shell;
    RepoModel model{&shell};
    RepoProxyModel proxy;
    RepoTreeView view;
    PackageStatusLine statusLine;
    KFilterProxySearchLine searchLine;

    Tab()
    {
        proxy.setSourceModel(&model);
        view.setModel(&proxy);
        view.setSortingEnabled(true);
        view.sortByColumn(0, Qt::AscendingOrder);
        view.header()->hide();
        view.setIconSize(QSize(24, 24));
        view.setAutoExpandDelay(-1);
        view.resize(1000, 700);
        view.show();
        statusLine.setModel(&model);
        statusLine.show();
        searchLine.setProxy(&proxy);
        // What the tab does: the level for a single architecture, and folders that receive packages open.
        QObject::connect(&shell, &RepoShell::pathChanged, &proxy, [this] {
            if (shell.isSingleArchitecture()) {
                proxy.hideFirstLevel();
            } else {
                proxy.showFirstLevel();
            }
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &view,
                         [this](const QModelIndex &parent) { view.expand(proxy.mapFromSource(parent)); });
    }

    void paint() { view.grab(); }
};
#pragma GCC diagnostic pop

double openTab(Tab &tab, const QString &repo)
{
    QElapsedTimer timer;
    timer.start();
    tab.shell.openRepo(repo);
    waitForJobs(tab.shell, 3600 * 1000);
    ChildRuns::settleUntil([&tab] { return tab.statusLine.total() >= tab.shell.packagesCount(); });
    tab.paint();
    return seconds(timer);
}

int runView(const QString &repo)
{
    Tab tab;
    const double open = openTab(tab, repo);
    const long peak = peakRssKiB();
    std::printf("open %.3f\npackages %d\nshown %d\nresult %d\npeak %ld\n", open, tab.shell.packagesCount(),
                tab.statusLine.total(), tab.shell.result(), peak);

    // Typed into the search line.
    QLineEdit *edit = tab.searchLine.findChild<QLineEdit *>();
    QTimer *pause = tab.searchLine.findChild<QTimer *>();
    if (!edit || !pause) {
        std::fprintf(stderr, "the search line has no line edit or timer\n");
        return 1;
    }
    const QStringList keystrokes = {
        QStringLiteral("l"),   QStringLiteral("li"), QStringLiteral("lib"), QStringLiteral("libx"),
        QStringLiteral("lib"), QStringLiteral("li"), QStringLiteral("l"),   QString()};
    for (const QString &text : keystrokes) {
        QElapsedTimer timer;
        timer.start();
        edit->setText(text);
        // The search line waits for a pause in typing; the pause is left out.
        pause->start(0);
        settle();
        tab.paint();
        std::printf("keystroke \"%s\" %.3f %d\n", qPrintable(text), seconds(timer),
                    tab.proxy.rowCount(tab.proxy.index(0, 0, tab.proxy.index(0, 0))));
    }
    return 0;
}

int runChanges(const QString &repo)
{
    Tab tab;
    openTab(tab, repo);
    std::atomic<int> delivered{0};
    QObject::connect(&tab.model, &RepoModel::packageChanged, &tab.model, [&delivered] { ++delivered; });
    QList<PackageInfoPtr> packages;
    for (int i = 0; i < tab.shell.packagesCount(); ++i) {
        packages.append(tab.shell.packageAt(i));
    }
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&] {
        // The dependency check announces a changed copy of every record.
        for (int i = 0; i < packages.size(); ++i) {
            PackageInfoPtr copy(new PackageInfo(*packages.at(i)));
            copy->dependsStatus = i % 3 - 1;
            emit tab.shell.packageChanged(copy);
        }
    });
    while (delivered.load() < packages.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker.join();
    settle();
    tab.paint();
    const double changes = seconds(timer);
    std::printf("changes %.3f\ncounted %d %d %d\npeak %ld\n", changes, tab.statusLine.count(-1),
                tab.statusLine.count(0), tab.statusLine.count(1), peakRssKiB());
    return 0;
}

int measure(const QTemporaryDir &work)
{
    const QString repo = work.filePath(QStringLiteral("repo"));
    // A generated index has names with Debian's common prefixes, which the search keystrokes filter on,
    // and leaves out the descriptive fields.
    const BenchIndex::Source source = BenchIndex::makeRepository(repo, BenchIndex::windowShape());

    // The machine is shared: the anchor and the open in the window each run three times, alternating, and
    // the fastest run of each counts (peak memory: the largest).
    QMap<QString, QString> anchor;
    QMap<QString, QString> view;
    QStringList keystrokes;
    const auto keep = [](QMap<QString, QString> &best, const QMap<QString, QString> &run) {
        const double peak =
            qMax(best.value(QStringLiteral("peak")).toDouble(), run.value(QStringLiteral("peak")).toDouble());
        if (!ChildRuns::keepFastest(best, run)) {
            return false;
        }
        best.insert(QStringLiteral("peak"), QString::number(peak));
        return true;
    };
    for (int i = 0; i < 3; ++i) {
        if (!keep(anchor, ChildRuns::run(QStringLiteral("anchor"), repo, i)) ||
            !keep(view, ChildRuns::run(QStringLiteral("view"), repo, i, i == 0 ? &keystrokes : nullptr))) {
            return 1;
        }
    }
    const QMap<QString, QString> changes = ChildRuns::run(QStringLiteral("changes"), repo, 0);
    if (changes.isEmpty()) {
        return 1;
    }
    const double anchorOpen = anchor.value(QStringLiteral("open")).toDouble();
    const double viewOpen = view.value(QStringLiteral("open")).toDouble();
    const double anchorPeak = anchor.value(QStringLiteral("peak")).toDouble() / 1024.0;
    std::printf("index: %s, %s packages\n",
                source == BenchIndex::MachineIndex ? "machine's Debian main index" : "generated",
                qPrintable(anchor.value(QStringLiteral("packages"))));
    std::printf("anchor, the engine's open job alone: %.3f s, peak memory %.1f MiB\n", anchorOpen,
                anchorPeak);
    std::printf("open in the window (model, proxy, tree view, status line; fastest of 3): %.3f s, %s "
                "packages counted, "
                "peak memory %.1f MiB (%.2f times the anchor's; target at most 1.3)\n",
                viewOpen, qPrintable(view.value(QStringLiteral("shown"))),
                view.value(QStringLiteral("peak")).toDouble() / 1024.0,
                view.value(QStringLiteral("peak")).toDouble() / 1024.0 / anchorPeak);
    double slowest = 0;
    for (const QString &keystroke : qAsConst(keystrokes)) {
        const QStringList parts = keystroke.split(QLatin1Char(' '));
        slowest = qMax(slowest, parts.value(parts.size() - 2).toDouble());
        std::printf("keystroke %s: %s s, %s rows below the first folder\n",
                    qPrintable(parts.mid(0, parts.size() - 2).join(QLatin1Char(' '))),
                    qPrintable(parts.value(parts.size() - 2)), qPrintable(parts.value(parts.size() - 1)));
    }
    std::printf("slowest keystroke: %.3f s (target: at most the anchor's %.3f s)\n", slowest, anchorOpen);
    std::printf("changed records from a worker thread until the window is idle: %s s (target: at most the "
                "open's %.3f s), counted -1/0/1: %s, peak memory %.1f MiB (%.2f times the anchor's)\n",
                qPrintable(changes.value(QStringLiteral("changes"))), viewOpen,
                qPrintable(changes.value(QStringLiteral("counted"))),
                changes.value(QStringLiteral("peak")).toDouble() / 1024.0,
                changes.value(QStringLiteral("peak")).toDouble() / 1024.0 / anchorPeak);
    std::printf("target: open in the window within 1.5 times the anchor\n");
    std::printf("ratio %.3f\n", viewOpen / anchorOpen);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return ChildRuns::program(argc, argv,
                              {
                                  {QStringLiteral("anchor"), runAnchor},
                                  {QStringLiteral("view"), runView},
                                  {QStringLiteral("changes"), runChanges},
                              },
                              measure);
}
