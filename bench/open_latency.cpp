// The event loop of a shown main window (offscreen) while it opens bench/open_repo's index (the machine's
// Debian main index, or a generated one of its size): a 10 ms timer on the GUI thread records how late each
// tick comes. Printed: the longest stall, the 99th percentile of the gaps, and the time until every package
// is in the tree against the headless open of the same index (the anchor). Each run is a child process of
// its own.
#include "app/mainwindow.h"
#include "bench/childruns.h"
#include "bench/debianindex.h"
#include "bench/tabready.h"
#include "engine/reposhell.h"
#include "platform/nimbintegration.h"
#include "tests/support/enginetestutils.h"
#include "view/repomodel.h"
#include "view/repowidget.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using ChildRuns::seconds;
using ChildRuns::settle;

// The program's names, and the address probe at the loopback address.
void useProgramSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
    QSettings().setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
}

// Shows the widget and leaves it up for a moment, as when a user goes to the menu and picks a directory.
void showForAMoment(QWidget &widget)
{
    widget.resize(1200, 800);
    widget.show();
    QElapsedTimer up;
    up.start();
    while (up.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

int runAnchor(const QString &repo)
{
    RepoShell shell;
    QElapsedTimer timer;
    timer.start();
    shell.openRepo(repo);
    waitForJobs(shell, 3600 * 1000);
    std::printf("open %.3f\npackages %d\n", seconds(timer), shell.packagesCount());
    return 0;
}

int runWindow(const QString &repo)
{
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    useProgramSettings();
    MainWindow window;
    showForAMoment(window);
    // "Open repository...": the directory dialog is answered as a user would, and the clock starts then.
    auto *openAction = window.findChild<QAction *>(QStringLiteral("m_openRepoAction"));
    if (!openAction) {
        std::fprintf(stderr, "no open action\n");
        return 1;
    }
    std::vector<double> gaps;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!clock.isValid()) {
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back((now - last) / 1e6);
        last = now;
    });
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        answer.stop();
        dialog->setDirectory(repo);
        clock.start();
        last = 0;
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(10);
    ticker.start(10);
    openAction->trigger();
    const double synchronous = seconds(clock);
    RepoWidget *tab = window.findChild<RepoWidget *>();
    if (!tab) {
        std::fprintf(stderr, "no tab\n");
        return 1;
    }
    // Every package is in the tree once the engine is idle and its signals are delivered.
    while (tab->repoShell()->isRunning() || tab->packagesCount() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ChildRuns::settleUntil([tab] { return tabReady(*tab); });
    window.grab();
    const double open = seconds(clock);
    ticker.stop();
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double longest = sorted.empty() ? 0 : sorted.back();
    const double p99 = sorted.empty() ? 0 : sorted.at(std::min(sorted.size() - 1, sorted.size() * 99 / 100));
    std::printf("open %.3f\nlongest %.1f\np99 %.1f\npackages %d\nsynchronous %.3f\n", open, longest, p99,
                tab->packagesCount(), synchronous);
    return 0;
}

// The same open in a repository tab alone, without the window: what of the stall is the tab's own.
int runTab(const QString &repo)
{
    useProgramSettings();
    RepoWidget tab;
    showForAMoment(tab);
    double longest = 0;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, (now - last) / 1e6);
        last = now;
    });
    clock.start();
    ticker.start(10);
    tab.openRepo(repo);
    while (tab.repoShell()->isRunning() || tab.packagesCount() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ChildRuns::settleUntil([&tab] { return tabReady(tab); });
    tab.grab();
    std::printf("open %.3f\nlongest %.1f\n", seconds(clock), longest);
    return 0;
}

int measure(const QTemporaryDir &work)
{
    const QString repo = work.filePath(QStringLiteral("repo"));
    const BenchIndex::Source source = BenchIndex::makeRepository(repo);

    QMap<QString, QString> anchor;
    QMap<QString, QString> window;
    QMap<QString, QString> tab;
    for (int i = 0; i < 3; ++i) {
        // The tab alone is an aside: a failed run of it leaves the best one kept so far.
        ChildRuns::keepFastest(tab, ChildRuns::run(QStringLiteral("tab"), repo, i),
                               QStringLiteral("longest"));
        const QMap<QString, QString> a = ChildRuns::run(QStringLiteral("anchor"), repo, i);
        const QMap<QString, QString> w = ChildRuns::run(QStringLiteral("window"), repo, i);
        if (!ChildRuns::keepFastest(anchor, a) || !ChildRuns::keepFastest(window, w)) {
            return 1;
        }
    }
    const double windowOpen = window.value(QStringLiteral("open")).toDouble();
    const double anchorOpen = anchor.value(QStringLiteral("open")).toDouble();
    std::printf("index: %s, %s packages\n", source == BenchIndex::MachineIndex ? "machine's" : "generated",
                qPrintable(window.value(QStringLiteral("packages"))));
    std::printf("longest stall %s ms (target <= 100), 99th percentile %s ms\n",
                qPrintable(window.value(QStringLiteral("longest"))),
                qPrintable(window.value(QStringLiteral("p99"))));
    std::printf("the tab alone, without the window: longest stall %s ms, open %s s\n",
                qPrintable(tab.value(QStringLiteral("longest"))),
                qPrintable(tab.value(QStringLiteral("open"))));
    std::printf("of which the open command itself (GUI thread, before returning) %s s\n",
                qPrintable(window.value(QStringLiteral("synchronous"))));
    std::printf("window open until every package is in the tree %.3f s, headless open %.3f s\n", windowOpen,
                anchorOpen);
    std::printf("ratio %.2f\n", anchorOpen > 0 ? windowOpen / anchorOpen : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return ChildRuns::program(argc, argv,
                              {
                                  {QStringLiteral("anchor"), runAnchor},
                                  {QStringLiteral("window"), runWindow},
                                  {QStringLiteral("tab"), runTab},
                              },
                              measure);
}
