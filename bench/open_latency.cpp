// The event loop of a shown main window (offscreen) while it opens bench/open_repo's index (the machine's
// Debian main index, or a generated one of its size): a 10 ms timer on the GUI thread records how late each
// tick comes. Printed: the longest stall, the 99th percentile of the gaps, and the time until every package
// is in the tree against the headless open of the same index (the anchor). Each run is a child process of
// its own.
#include "app/mainwindow.h"
#include "bench/childruns.h"
#include "bench/debianindex.h"
#include "engine/reposhell.h"
#include "platform/nimbintegration.h"
#include "tests/support/enginetestutils.h"
#include "view/repomodel.h"
#include "view/repowidget.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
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
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
    QSettings().setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    // The first recent action opens the path of its text, as a click in the menu does.
    auto *recent = window.findChild<QAction *>(QStringLiteral("m_recentAction0"));
    if (!recent) {
        return 1;
    }
    recent->setText(repo);

    std::vector<double> gaps;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back((now - last) / 1e6);
        last = now;
    });
    clock.start();
    ticker.start(10);
    recent->trigger();
    RepoWidget *tab = window.findChild<RepoWidget *>();
    if (!tab) {
        return 1;
    }
    // Every package is in the tree once the engine is idle and its signals are delivered.
    while (tab->repoShell()->isRunning() || tab->packagesCount() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    window.grab();
    const double open = seconds(clock);
    ticker.stop();
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double longest = sorted.empty() ? 0 : sorted.back();
    const double p99 = sorted.empty() ? 0 : sorted.at(std::min(sorted.size() - 1, sorted.size() * 99 / 100));
    std::printf("open %.3f\nlongest %.1f\np99 %.1f\npackages %d\n", open, longest, p99, tab->packagesCount());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3) {
        if (arguments.at(1) == QLatin1String("anchor")) {
            return runAnchor(arguments.at(2));
        }
        if (arguments.at(1) == QLatin1String("window")) {
            return runWindow(arguments.at(2));
        }
        return 2;
    }
    QTemporaryDir work;
    ChildRuns::usePrivateHome(work);
    const QString repo = work.filePath(QStringLiteral("repo"));
    const BenchIndex::Source source = BenchIndex::makeRepository(repo);

    QMap<QString, QString> anchor;
    QMap<QString, QString> window;
    for (int i = 0; i < 3; ++i) {
        const QMap<QString, QString> a = ChildRuns::run(QStringLiteral("anchor"), repo, i);
        const QMap<QString, QString> w = ChildRuns::run(QStringLiteral("window"), repo, i);
        if (a.isEmpty() || w.isEmpty()) {
            return 1;
        }
        if (anchor.isEmpty() ||
            a.value(QStringLiteral("open")).toDouble() < anchor.value(QStringLiteral("open")).toDouble()) {
            anchor = a;
        }
        if (window.isEmpty() ||
            w.value(QStringLiteral("open")).toDouble() < window.value(QStringLiteral("open")).toDouble()) {
            window = w;
        }
    }
    const double windowOpen = window.value(QStringLiteral("open")).toDouble();
    const double anchorOpen = anchor.value(QStringLiteral("open")).toDouble();
    std::printf("index: %s, %s packages\n", source == BenchIndex::MachineIndex ? "machine's" : "generated",
                qPrintable(window.value(QStringLiteral("packages"))));
    std::printf("longest stall %s ms (target <= 100), 99th percentile %s ms\n",
                qPrintable(window.value(QStringLiteral("longest"))),
                qPrintable(window.value(QStringLiteral("p99"))));
    std::printf("window open until every package is in the tree %.3f s, headless open %.3f s\n", windowOpen,
                anchorOpen);
    std::printf("ratio %.2f\n", anchorOpen > 0 ? windowOpen / anchorOpen : 0.0);
    return 0;
}
