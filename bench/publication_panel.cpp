// The publication panel of an open repository tab while the user steps the port: 200 steps of the port
// spin box, each rebuilding the source line (and looking it up in the local sources list) and then
// re-evaluating the publish buttons as the main window does (setPublishState), with 50 HTTP unit files
// and a vsftpd configuration in a private tree and the systemd stand-in running vsftpd. The anchor is one
// stand-in "systemctl is-active vsftpd.service", run between the steps in the same process.
#include "bench/childruns.h"
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/fakesystemd.h"
#include "tests/support/temprepo.h"
#include "view/repowidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Steps = 200;
constexpr int UnitFiles = 50;
// One anchor run after this many steps.
constexpr int StepsPerAnchor = 10;

double anchorRun(const FakeSystemd &systemd)
{
    QElapsedTimer timer;
    timer.start();
    const bool active = systemd.run({QStringLiteral("is-active"), QStringLiteral("vsftpd.service")});
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (!active) {
        std::fprintf(stderr, "vsftpd is not running in the stand-in\n");
    }
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    ChildRuns::usePrivateHome(work);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("publication_panel"));
    QSettings().setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
    AptRoot apt;
    if (!apt.isValid()) {
        std::fprintf(stderr, "no apt root: %s\n", qPrintable(apt.lastError()));
        return 1;
    }
    apt.setAsEnvironment();

    FakeSystemd systemd(work.path());
    systemd.addVsftpdUnit();
    PublicationPaths paths;
    paths.unitDirectory = systemd.unitDirectory();
    paths.vsftpdConfig = work.filePath(QStringLiteral("etc/vsftpd.conf"));
    paths.sourcesList = work.filePath(QStringLiteral("etc/nimb-admin-repo.list"));
    paths.systemctl = FakeSystemd::program();

    TempRepo repo(work.filePath(QStringLiteral("repo")));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    if (!repo.create()) {
        std::fprintf(stderr, "no repository: %s\n", qPrintable(repo.lastError()));
        return 1;
    }
    // Other repositories published over HTTP on ports the steps pass, and vsftpd serving one more.
    for (int i = 0; i < UnitFiles; ++i) {
        const int port = 8000 + 2 * i;
        DebBuilder::writeTextFile(
            QStringLiteral("%1/%2").arg(paths.unitDirectory, HttpServer::unitFileName(port)),
            QStringLiteral("[Unit]\nDescription=publication %1\n\n[Service]\nType=simple\n"
                           "WorkingDirectory=%2/other-%1\nExecStart=/usr/bin/python3 -I -m http.server %1\n"
                           "\n[Install]\nWantedBy=multi-user.target\n")
                .arg(port)
                .arg(work.path()));
    }
    DebBuilder::writeTextFile(
        paths.vsftpdConfig,
        QStringLiteral("listen=yes\nlisten_ipv6=no\nlisten_port=2121\nanonymous_enable=yes\n"
                       "anon_root=%1/ftp-other\n")
            .arg(work.path()));
    QString sources;
    for (int i = 0; i < 20; ++i) {
        sources += QStringLiteral("deb [trusted=yes] http://192.0.2.1:%1/ bookworm main\n").arg(9000 + i);
    }
    DebBuilder::writeTextFile(paths.sourcesList, sources);
    if (!systemd.run({QStringLiteral("start"), QStringLiteral("vsftpd.service")})) {
        std::fprintf(stderr, "the stand-in did not start vsftpd\n");
        return 1;
    }

    RepoWidget tab;
    tab.repoShell()->setPublicationPaths(paths);
    tab.openRepo(repo.path());
    if (!waitForJobs(*tab.repoShell()) || tab.repoShell()->result() != RepoShell::SUCCESS) {
        std::fprintf(stderr, "the open failed\n");
        return 1;
    }
    QCoreApplication::processEvents();
    auto *spinBox = tab.findChild<QSpinBox *>(QStringLiteral("m_httpPortSpinBox"));
    if (!spinBox) {
        return 1;
    }
    spinBox->setValue(8000);

    double stepTotal = 0;
    double anchorTotal = 0;
    int anchors = 0;
    int blocked = 0;
    anchorRun(systemd); // warm the stand-in's files into the cache
    for (int step = 0; step < Steps; ++step) {
        QElapsedTimer timer;
        timer.start();
        spinBox->stepUp(); // rebuilds the source line
        tab.setPublishState(true);
        stepTotal += timer.nsecsElapsed() / 1e6;
        if (!tab.findChild<QWidget *>(QStringLiteral("m_publishPushButton"))->isEnabled()) {
            ++blocked;
        }
        if ((step + 1) % StepsPerAnchor == 0) {
            anchorTotal += anchorRun(systemd);
            ++anchors;
        }
    }
    const double stepMean = stepTotal / Steps;
    const double anchorMean = anchorTotal / anchors;
    std::printf("steps %d (port %d to %d, %d of them on a port another repository holds)\n", Steps, 8001,
                spinBox->value(), blocked);
    std::printf("step mean %.3f ms\n", stepMean);
    std::printf("anchor (systemctl stand-in is-active vsftpd.service) mean %.3f ms over %d runs\n",
                anchorMean, anchors);
    std::printf("target: a step within 3 times the anchor\n");
    std::printf("ratio %.3f\n", stepMean / anchorMean);
    return 0;
}
