/*
 * Starts the program or, if an instance is already running, hands it this command line's package
 * files and exits. The running instance gets one string, which MainWindow::onMessageReceived takes
 * apart: the absolute paths joined with '&', or "raise" when no file was named. The window is
 * built after the organization and application names are set, as its settings are stored under
 * them.
 */
#include "app/mainwindow.h"
#include "platform/nimbintegration.h"
#include "platform/singleapplication.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>

namespace {

// Paths as the running instance must read them: its working directory is not this one.
QStringList absolutePaths(const QStringList &paths)
{
    QStringList result;
    result.reserve(paths.size());
    const QDir current = QDir::current();
    for (const QString &path : paths) {
        // Run in /srv, "a.deb" becomes "/srv/a.deb", while an absolute path is returned unchanged.
        // An empty argument stays empty, since absoluteFilePath would turn it into the directory.
        result.append(path.isEmpty() ? path : current.absoluteFilePath(path));
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    SingleApplication app(argc, argv, true);
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    // Set before any engine exists: the engines name their data directory after the application.
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0+zu112"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main", "Nimb admin repo tool"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        QCommandLineOption({QStringLiteral("p"), QStringLiteral("packages")},
                           QCoreApplication::translate("main", "List of packages to add to the repository")));
    parser.process(app);
    const QStringList packages = parser.positionalArguments();

    if (app.isRunning()) {
        const QString message =
            packages.isEmpty() ? QStringLiteral("raise") : absolutePaths(packages).join(QLatin1Char('&'));
        app.sendMessage(message, 5000);
        return -1;
    }

    MainWindow window;
    QObject::connect(&app, &SingleApplication::messageReceived, &window, &MainWindow::onMessageReceived);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("server-database")));
    window.show();
    // The constructor has already reopened the earlier tabs, so with several of them this asks for
    // one.
    if (!packages.isEmpty()) {
        window.addPackageFiles(packages, false);
    }
    app.setActivationWindow(&window, true);
    return app.exec();
}
