/*
 * Starts the helper process: it reads the command line, puts a HelperManager on the system bus and
 * runs the event loop until that manager quits it. The publication paths start from their
 * defaults, and just the test build lets options replace them before the manager is built. The
 * exit status is 2 for a bad idle timeout, 1 when the bus registration fails, and otherwise the
 * one of the event loop.
 */
#include "engine/publicationpaths.h"
#include "helper/helpermanager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Has to exist before the bus connection is opened and the manager's timer is started, since
    // both depend on the application object.
    QCoreApplication app(argc, argv);
    // The unit template is looked for in the data directory named after the application without
    // "-helper", the one the program itself uses.
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo-helper"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0"));

    PublicationPaths paths;
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption idle(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds without a call after which the helper ends (0: never)."),
        QStringLiteral("seconds"), QStringLiteral("300"));
    parser.addOption(idle);
#ifdef NIMB_HELPER_TEST_BUILD
    // Only the tests' build of the helper can be pointed at another tree and another systemctl: the
    // installed helper runs as root and takes no program or path from its command line.
    parser.setApplicationDescription(
        QStringLiteral("Test build of the nimb-admin-repo helper. The options point it at another tree "
                       "than the machine's own."));
    // Each of these options takes its default from `paths`, so reading them back further down
    // leaves a path unchanged when its option is not given.
    const QCommandLineOption unitDir(QStringLiteral("unit-dir"),
                                     QStringLiteral("Directory of the HTTP units."), QStringLiteral("dir"),
                                     paths.unitDirectory);
    const QCommandLineOption unitTemplate(QStringLiteral("unit-template"),
                                          QStringLiteral("The HTTP unit template."), QStringLiteral("file"),
                                          paths.unitTemplate);
    const QCommandLineOption vsftpdConfig(QStringLiteral("vsftpd-config"),
                                          QStringLiteral("vsftpd's configuration."), QStringLiteral("file"),
                                          paths.vsftpdConfig);
    const QCommandLineOption sourcesList(QStringLiteral("sources-list"),
                                         QStringLiteral("The local apt sources list."),
                                         QStringLiteral("file"), paths.sourcesList);
    const QCommandLineOption systemctl(QStringLiteral("systemctl"), QStringLiteral("The systemctl program."),
                                       QStringLiteral("program"), paths.systemctl);
    parser.addOptions({unitDir, unitTemplate, vsftpdConfig, sourcesList, systemctl});
#else
    parser.setApplicationDescription(
        QStringLiteral("Privileged helper of nimb-admin-repo on the system bus."));
#endif
    // Ends the process by itself for --help, --version or an unknown option, so what follows sees
    // a command line that was parsed.
    parser.process(app);

#ifdef NIMB_HELPER_TEST_BUILD
    paths.unitDirectory = parser.value(unitDir);
    paths.unitTemplate = parser.value(unitTemplate);
    paths.vsftpdConfig = parser.value(vsftpdConfig);
    paths.sourcesList = parser.value(sourcesList);
    paths.systemctl = parser.value(systemctl);
#endif
    bool ok = false;
    const int idleSeconds = parser.value(idle).toInt(&ok);
    // toInt() clears `ok` for text such as "5m" or an empty value. A negative number parses but is
    // turned down here, while 0 is let through and means no limit.
    if (!ok || idleSeconds < 0) {
        std::fprintf(stderr, "nimb-admin-repo-helper: --idle-timeout takes a number of seconds\n");
        return 2;
    }

    // The manager counts in milliseconds: the default of 300 seconds becomes 300000. It lives on
    // this stack frame and so outlasts exec(), during which the bus calls into it.
    HelperManager manager(paths, QDBusConnection::systemBus(), idleSeconds * 1000);
    QString error;
    // Without the object and the name no call could arrive, so the process ends here instead of
    // waiting in an event loop.
    if (!manager.registerOnBus(&error)) {
        std::fprintf(stderr, "nimb-admin-repo-helper: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
