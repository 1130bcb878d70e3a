// Opens the index of bench/open_repo (the machine's Debian main index, or a generated one of the same size)
// in a repository tab built beforehand (private configuration, an empty private apt root, the address probe
// at the loopback address), timed from openRepo until the engine is idle, its signals are delivered, the
// repository row is current and a frame is painted. The anchor is the engine's open job alone in the same
// run. Also printed: the tab's construction beside one apt-cache policy run on the same apt root, and
// 63,440 changed records announced from a worker thread while a package row is current, until the window is
// idle. Each run is a child process of its own.
#include "bench/aptcachetime.h"
#include "bench/childruns.h"
#include "bench/debianindex.h"
#include "bench/tabready.h"
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"
#include "tests/support/enginetestutils.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using ChildRuns::seconds;
using ChildRuns::settle;

void prepareSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("tab_open"));
    QSettings().setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
}

int runAnchor(const QString &repo)
{
    RepoShell shell;
    QElapsedTimer timer;
    timer.start();
    shell.openRepo(repo);
    waitForJobs(shell, 3600 * 1000);
    std::printf("open %.3f\npackages %d\nresult %d\n", seconds(timer), shell.packagesCount(), shell.result());
    return 0;
}

bool repoRowCurrent(RepoWidget &tab)
{
    const QModelIndex current = tab.repoTreeView()->selectionModel()->currentIndex();
    return tab.repoProxyModel()->mapToSource(current) == tab.repoModel()->index(0, 0);
}

double openTab(RepoWidget &tab, const QString &repo)
{
    QElapsedTimer timer;
    timer.start();
    tab.openRepo(repo);
    waitForJobs(*tab.repoShell(), 3600 * 1000);
    ChildRuns::settleUntil([&tab] { return tabReady(tab); });
    tab.grab();
    return seconds(timer);
}

int runTab(const QString &repo)
{
    prepareSettings();
    QElapsedTimer construction;
    construction.start();
    RepoWidget tab;
    const double built = seconds(construction);
    tab.resize(1000, 700);
    tab.show();
    settle();
    const double open = openTab(tab, repo);
    std::printf("construction %.3f\nopen %.3f\npackages %d\nresult %d\ncurrent %d\n", built, open,
                tab.packagesCount(), tab.repoShell()->result(), repoRowCurrent(tab) ? 1 : 0);
    return 0;
}

int runChanges(const QString &repo)
{
    prepareSettings();
    RepoWidget tab;
    tab.resize(1000, 700);
    tab.show();
    openTab(tab, repo);
    RepoShell *shell = tab.repoShell();
    QList<PackageInfoPtr> packages;
    for (int i = 0; i < shell->packagesCount(); ++i) {
        packages.append(shell->packageAt(i));
    }
    if (packages.isEmpty()) {
        return 1;
    }
    // A package row is current: each change of it refills the package page.
    const QModelIndex row = tab.repoModel()->indexForPackage(packages.first());
    tab.repoTreeView()->selectionModel()->setCurrentIndex(tab.repoProxyModel()->mapFromSource(row),
                                                          QItemSelectionModel::ClearAndSelect);
    std::atomic<int> delivered{0};
    QObject::connect(tab.repoModel(), &RepoModel::packageChanged, tab.repoModel(),
                     [&delivered] { ++delivered; });
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&] {
        for (int i = 0; i < packages.size(); ++i) {
            PackageInfoPtr copy(new PackageInfo(*packages.at(i)));
            copy->dependsStatus = i % 3 - 1;
            emit shell->packageChanged(copy);
        }
    });
    while (delivered.load() < packages.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker.join();
    settle();
    tab.grab();
    std::printf("changes %.3f\ncount %d\n", seconds(timer), int(packages.size()));
    return 0;
}

int measure(const QTemporaryDir &work)
{
    // An empty apt root of our own: the children inherit APT_CONFIG.
    AptRoot apt;
    if (!apt.isValid()) {
        std::fprintf(stderr, "no apt root: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    apt.setAsEnvironment();
    const QString repo = work.filePath(QStringLiteral("repo"));
    const BenchIndex::Source source = BenchIndex::makeRepository(repo, BenchIndex::windowShape());

    // The machine is shared: each run three times, alternating; the fastest counts.
    QMap<QString, QString> anchor;
    QMap<QString, QString> tab;
    double policy = 0;
    double construction = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ChildRuns::keepFastest(anchor, ChildRuns::run(QStringLiteral("anchor"), repo, i))) {
            return 1;
        }
        const QMap<QString, QString> run = ChildRuns::run(QStringLiteral("tab"), repo, i);
        if (!ChildRuns::keepFastest(tab, run)) {
            return 1;
        }
        const double built = run.value(QStringLiteral("construction")).toDouble();
        construction = i == 0 ? built : qMin(construction, built);
        // One apt-cache policy run on the private apt root, as the engine's construction starts it.
        QString error;
        const double once = aptCacheSeconds(apt, {QStringLiteral("policy")}, &error);
        if (once < 0) {
            std::fprintf(stderr, "apt-cache policy: %s\n", qPrintable(error));
            return 1;
        }
        policy = i == 0 ? once : qMin(policy, once);
    }
    const QMap<QString, QString> changes = ChildRuns::run(QStringLiteral("changes"), repo, 0);
    if (changes.isEmpty()) {
        return 1;
    }
    const double anchorOpen = anchor.value(QStringLiteral("open")).toDouble();
    const double tabOpen = tab.value(QStringLiteral("open")).toDouble();
    std::printf("index: %s, %s packages\n",
                source == BenchIndex::MachineIndex ? "machine's Debian main index" : "generated",
                qPrintable(anchor.value(QStringLiteral("packages"))));
    std::printf("anchor, the engine's open job alone: %.3f s\n", anchorOpen);
    std::printf("open in a tab built beforehand (fastest of 3): %.3f s, %s packages, repository row current: "
                "%s\n",
                tabOpen, qPrintable(tab.value(QStringLiteral("packages"))),
                tab.value(QStringLiteral("current")) == QLatin1String("1") ? "yes" : "no");
    std::printf("tab construction: %.3f s beside one apt-cache policy of %.3f s (target: at most %.3f s)\n",
                construction, policy, policy + 0.2);
    std::printf("%s changed records from a worker thread, a package row current, until the window is idle: "
                "%s s (target: at most the open's %.3f s)\n",
                qPrintable(changes.value(QStringLiteral("count"))),
                qPrintable(changes.value(QStringLiteral("changes"))), tabOpen);
    std::printf("target: open in a tab within 1.5 times the anchor\n");
    std::printf("ratio %.3f\n", tabOpen / anchorOpen);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return ChildRuns::program(argc, argv,
                              {
                                  {QStringLiteral("anchor"), runAnchor},
                                  {QStringLiteral("tab"), runTab},
                                  {QStringLiteral("changes"), runChanges},
                              },
                              measure);
}
