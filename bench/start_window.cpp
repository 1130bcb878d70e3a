// The start of the main window with five repositories of 10,000 packages in its recent list, the machine's
// apt as it is: from the window's construction to the shown window with five filled tabs and every engine
// idle. The anchor, in the same run: five headless engines opening the same repositories at once, plus one
// apt-cache policy run. Also printed: how many times apt-cache ran during the window's start (an apt-cache
// on PATH that counts its runs and hands over to the real one). Each run is a child process of its own.
#include "app/mainwindow.h"
#include "bench/childruns.h"
#include "bench/tabready.h"
#include "engine/engineconstants.h"
#include "engine/reposhell.h"
#include "platform/nimbintegration.h"
#include "view/repowidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using ChildRuns::seconds;
using ChildRuns::settle;

const int repoCount = 5;
const int packageCount = 10000;

// Writes conf/distributions and one Packages index by hand, so 10,000 entries exist without any
// .deb file or reprepro run. The serial goes into each package name and keeps the names of the
// five repositories apart.
void makeRepository(const QString &path, int serial)
{
    const QString index = path + QStringLiteral("/dists/bench/main/binary-amd64/Packages");
    QDir().mkpath(path + QStringLiteral("/dists/bench/main/binary-amd64"));
    QDir().mkpath(path + QStringLiteral("/conf"));
    QFile conf(path + QStringLiteral("/conf/distributions"));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write("Origin: Bench\nCodename: bench\nSuite: stable\nVersion: 1\nArchitectures: amd64\n"
                   "Components: main\n");
    }
    QFile file(index);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    QTextStream out(&file);
    for (int i = 0; i < packageCount; ++i) {
        const QString name = QStringLiteral("r%1pkg%2").arg(serial).arg(i);
        // For serial 2 and i = 7 this gives r2pkg7, version 1.7-2, depending on r2pkg49. The
        // modulo keeps each dependency inside the same repository: i = 9999 leads to 69993 % 10000
        // = 9993.
        out << "Package: " << name << "\nVersion: 1." << i % 17 << "-" << i % 5
            << "\nInstalled-Size: 100\nMaintainer: Maint <m@example.org>\nArchitecture: amd64"
            << "\nDepends: libc6 (>= 2.34), r" << serial << "pkg" << (i * 7) % packageCount
            << "\nDescription: package number " << i << "\nSection: utils\nPriority: optional"
            << "\nFilename: pool/main/p/" << name << "/" << name << "_1.0_amd64.deb\nSize: 1000"
            << "\nSHA256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n\n";
    }
}

// The process that writes the repositories and the children that open them derive the same paths
// from root, so only root has to be handed over.
QStringList repositories(const QString &root)
{
    QStringList paths;
    for (int i = 0; i < repoCount; ++i) {
        paths.append(QStringLiteral("%1/repo%2").arg(root).arg(i));
    }
    return paths;
}

// Every tab is there, its engine idle with all packages read, and the tab shows them all.
bool everyEngineIdle(MainWindow &window)
{
    const QList<RepoWidget *> tabs = window.findChildren<RepoWidget *>();
    if (tabs.size() < repoCount) {
        return false;
    }
    for (RepoWidget *tab : tabs) {
        // The exact count matters: an engine that is idle with 0 packages would satisfy tabReady
        // alone, as 0 >= 0.
        if (tab->packagesCount() != packageCount || !tabReady(*tab)) {
            return false;
        }
    }
    return true;
}

int runWindow(const QString &root)
{
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    // A QSettings built without arguments finds its storage through these two names, so they have
    // to be set before it.
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
        // Nothing below opens a repository: the tabs come from this list, so it has to be stored
        // before the window is constructed.
        settings.setValue(QStringLiteral("recentOpennedRepos"), repositories(root));
    }
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<MainWindow>();
    window->show();
    // There is no exec() here, so events are pumped by hand, in passes of about 5 ms, to test the
    // condition often and stop the clock close to the real end.
    while (!everyEngineIdle(*window)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    settle();
    // Draws the window into a pixmap, so that painting is part of the measured time.
    window->grab();
    const double elapsed = seconds(timer);
    std::printf("window %.3f\ntabs %d\n", elapsed, int(window->findChildren<RepoWidget *>().size()));
    return 0;
}

int runAnchor(const QString &root)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<RepoShell>> shells;
    // All five opens are started before the first wait. Waiting inside this loop would run them
    // one after another.
    for (const QString &path : repositories(root)) {
        shells.push_back(std::make_unique<RepoShell>());
        shells.back()->openRepo(path);
    }
    for (auto &shell : shells) {
        shell->waitForFinished();
    }
    const double engines = seconds(timer);
    QElapsedTimer policy;
    policy.start();
    QProcess apt;
    apt.setStandardInputFile(QProcess::nullDevice());
    apt.start(QStringLiteral("apt-cache"), {QStringLiteral("policy")});
    apt.waitForFinished(-1);
    // The anchor is the sum; the policy part is printed beside it so that measure can subtract it
    // again.
    std::printf("anchor %.3f\npolicy %.3f\n", engines + seconds(policy), seconds(policy));
    return 0;
}

int measure(const QTemporaryDir &work)
{
    const QString root = work.filePath(QStringLiteral("repos"));
    int serial = 0;
    for (const QString &path : repositories(root)) {
        makeRepository(path, serial++);
    }
    // An apt-cache first on PATH that counts its runs.
    const QString bin = work.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString counter = work.filePath(QStringLiteral("apt-cache-runs"));
    QFile wrapper(bin + QStringLiteral("/apt-cache"));
    if (wrapper.open(QIODevice::WriteOnly)) {
        // The absolute path matters: a search through PATH would find this script again. exec
        // replaces the shell, so the caller gets the real program's output and exit code.
        wrapper.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\nexec /usr/bin/apt-cache \"$@\"\n")
                          .arg(counter)
                          .toUtf8());
        wrapper.close();
        wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Changed in the parent, so the children inherit it, the anchor's apt-cache run included.
    qputenv("PATH", (bin + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH"))).toLocal8Bit());

    double best = 0;
    double anchor = 0;
    double policy = 0;
    int runs = 0;
    for (int i = 0; i < 3; ++i) {
        const QMap<QString, QString> a = ChildRuns::run(QStringLiteral("anchor"), root, i);
        // The anchor's own apt-cache run was counted too. Removing the file here leaves only the
        // window's runs in it.
        QFile::remove(counter);
        const QMap<QString, QString> w = ChildRuns::run(QStringLiteral("window"), root, i);
        if (a.isEmpty() || w.isEmpty()) {
            return 1;
        }
        QFile count(counter);
        int thisRuns = 0;
        // Without a file apt-cache was not run, and thisRuns stays 0.
        if (count.open(QIODevice::ReadOnly)) {
            thisRuns = QString::fromUtf8(count.readAll()).count(QLatin1Char('\n'));
        }
        const double windowTime = w.value(QStringLiteral("window")).toDouble();
        // 0 stands for no result yet. The count comes from the same run as the fastest time, so
        // the two printed figures belong together.
        if (best == 0 || windowTime < best) {
            best = windowTime;
            runs = thisRuns;
        }
        const double anchorTime = a.value(QStringLiteral("anchor")).toDouble();
        // policy follows the fastest sum, so anchor - policy is the open time of one real run.
        // Sums of 2.4 and 2.1 s with policies of 0.3 and 0.4 s keep 2.1 and 0.4, giving 1.7.
        if (anchor == 0 || anchorTime < anchor) {
            anchor = anchorTime;
            policy = a.value(QStringLiteral("policy")).toDouble();
        }
    }
    std::printf("five tabs of %d packages, window shown and every engine idle: %.3f s\n", packageCount, best);
    std::printf("anchor: five headless opens at once %.3f s plus one apt-cache policy %.3f s\n",
                anchor - policy, policy);
    std::printf("apt-cache runs during the window's start: %d\n", runs);
    std::printf("ratio %.2f\n", anchor > 0 ? best / anchor : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The names have to match those that measure passes to ChildRuns::run.
    return ChildRuns::program(argc, argv,
                              {
                                  {QStringLiteral("window"), runWindow},
                                  {QStringLiteral("anchor"), runAnchor},
                              },
                              measure);
}
