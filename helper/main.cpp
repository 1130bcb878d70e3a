#include "engine/publicationpaths.h"
#include "helper/helpermanager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The unit template is looked for in the data directory named after the application without
    // "-helper", the one the program itself uses.
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo-helper"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0"));

    PublicationPaths paths;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Privileged helper of nimb-admin-repo on the system bus. The options point it at another "
        "tree than the machine's own, for tests."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    const QCommandLineOption logPrefix(QStringLiteral("log-prefix"),
                                       QStringLiteral("Prefix of the HTTP log files."),
                                       QStringLiteral("prefix"), paths.logPrefix);
    const QCommandLineOption systemctl(QStringLiteral("systemctl"), QStringLiteral("The systemctl program."),
                                       QStringLiteral("program"), paths.systemctl);
    const QCommandLineOption idle(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds without a call after which the helper ends (0: never)."),
        QStringLiteral("seconds"), QStringLiteral("300"));
    parser.addOptions({unitDir, unitTemplate, vsftpdConfig, sourcesList, logPrefix, systemctl, idle});
    parser.process(app);

    paths.unitDirectory = parser.value(unitDir);
    paths.unitTemplate = parser.value(unitTemplate);
    paths.vsftpdConfig = parser.value(vsftpdConfig);
    paths.sourcesList = parser.value(sourcesList);
    paths.logPrefix = parser.value(logPrefix);
    paths.systemctl = parser.value(systemctl);
    bool ok = false;
    const int idleSeconds = parser.value(idle).toInt(&ok);
    if (!ok || idleSeconds < 0) {
        std::fprintf(stderr, "nimb-admin-repo-helper: --idle-timeout takes a number of seconds\n");
        return 2;
    }

    HelperManager manager(paths, QDBusConnection::systemBus(), idleSeconds * 1000);
    QString error;
    if (!manager.registerOnBus(&error)) {
        std::fprintf(stderr, "nimb-admin-repo-helper: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
