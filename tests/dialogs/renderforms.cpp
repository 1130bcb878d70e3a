// Shows each dialog form and the main window on the display it is given (scripts/render-forms.sh runs it
// under Xvfb) and saves what the X server shows of its window as <output directory>/<class name>.png, for a
// person to look at. Uses the signing keys of the current GNUPGHOME.
#include "app/mainwindow.h"
#include "dialogs/addpackagedialog.h"
#include "dialogs/addpkgsettingsdialog.h"
#include "dialogs/editexternalreposdialog.h"
#include "dialogs/gpgkeysdialog.h"
#include "dialogs/gpgkeyswidget.h"
#include "dialogs/newrepodialog.h"
#include "dialogs/parametersdialog.h"
#include "dialogs/publishedreposdialog.h"

#include "dialogs/sourcesselectorwidget.h"
#include "dialogs/startselectactiondialog.h"
#include "dialogs/upgraderepodialog.h"
#include "engine/reposhell.h"
#include "platform/nimbaboutdialog.h"
#include "platform/nimbintegration.h"
#include "view/repowidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Runs a local event loop instead of sleeping, because the show, expose and paint events that put
// a window on the display are handled while a loop runs. Timers and queued calls of the rest of
// the program fire during the wait too, which matters to renderModal().
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes one picture of a top-level widget. The widget is raised and given 400 ms to paint, since
// the picture is read from the screen and would show anything lying over it. False means an empty
// grab or a failed save; main() folds that into its exit code and goes on with the next form.
bool render(QWidget *widget, const QString &file)
{
    widget->move(40, 40);
    widget->show();
    widget->raise();
    settle(400);
    // A widget has a window handle only once its native window exists, so the primary screen
    // serves as the fallback.
    QScreen *screen =
        widget->windowHandle() ? widget->windowHandle()->screen() : QGuiApplication::primaryScreen();
    // The pixels come from the display, not from asking the widget to paint itself, so this has to
    // happen before hide().
    const QPixmap shot = screen->grabWindow(widget->winId());
    // Windows are all placed at 40,40; one left visible could cover the next.
    widget->hide();
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "render-forms: could not save %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(file), shot.width(), shot.height());
    return true;
}

// Creates or truncates the file but makes no directories, so callers run mkpath() first. An empty
// text counts as success, because write() then returns 0.
bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// The face exec() gives the dialog, rendered from inside exec().
bool renderRunning(NewRepoDialog *dialog, const QString &file)
{
    bool ok = false;
    // A zero timer queued here fires once exec() has started its event loop, when the dialog is
    // already set up. Capturing the local `ok` by reference is sound because exec() returns only
    // after the lambda has finished.
    QTimer::singleShot(0, dialog, [&] {
        ok = render(dialog, file);
        dialog->reject();
    });
    dialog->exec();
    return ok;
}

// The modal window `open` runs, rendered from inside its exec() and then rejected.
bool renderModal(const std::function<void()> &open, const QString &file)
{
    // Stays false when `open` returns without a modal window having been seen, so a question that
    // never appears counts as a failure.
    bool ok = false;
    QTimer watch;
    // The timer is stopped before render() because settle() spins an event loop for 400 ms; with a
    // 50 ms interval the timer would fire again in there and start rendering the same window a
    // second time.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            watch.stop();
            ok = render(modal, file);
            if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                dialog->reject();
            }
        }
    });
    // Has to start before open(), which blocks until the window is closed; the ticks are then
    // delivered by the modal window's own event loop.
    watch.start(50);
    open();
    return ok;
}

} // namespace

// Returns 2 for wrong arguments, 1 when the output directory or any picture fails, and 0
// otherwise. Results are gathered with `ok &= ...`, which evaluates its right side even when `ok`
// is already false, so one failure does not skip the later forms.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: render_forms <output directory>\n");
        return 2;
    }
    // mkpath(".") creates the output directory itself, with its missing parents, and succeeds if
    // it is already there.
    const QDir output(arguments.at(1));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render-forms: cannot make %s\n", qPrintable(output.path()));
        return 1;
    }
    bool ok = true;

    GpgKeysWidget widget;
    ok &= render(&widget, output.filePath(QStringLiteral("GpgKeysWidget.png")));

    GpgKeysDialog keys;
    ok &= render(&keys, output.filePath(QStringLiteral("GpgKeysDialog.png")));

    AddPkgSettingsDialog settings;
    settings.setComponents(QStringLiteral("main contrib non-free"));
    settings.setComponent(QStringLiteral("main"));
    settings.setCheckDepends(true);
    settings.setShowDialog(true);
    ok &= render(&settings, output.filePath(QStringLiteral("AddPkgSettingsDialog.png")));

    ParametersDialog parameters;
    // As the main window shows it for a repository with a signing key: the first key.
    auto *combo = parameters.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    // Without keys in the key ring the list is empty and the dialog is rendered with no key set.
    if (combo && combo->count() > 0) {
        parameters.setSignKeyId(combo->itemData(0).toString());
    }
    parameters.adjustSize();
    ok &= render(&parameters, output.filePath(QStringLiteral("ParametersDialog.png")));

    StartSelectActionDialog start;
    ok &= render(&start, output.filePath(QStringLiteral("StartSelectActionDialog.png")));

    // The repository dialog reads its items and the publication state from a private tree, never /etc.
    QTemporaryDir tree;
    const QString repo = tree.filePath(QStringLiteral("repos/stable-repo"));
    // The template, vsftpd and sources paths name files that are never created in the tree, and
    // /bin/false stands in for systemctl, so a call to it fails and changes nothing on the
    // machine.
    PublicationPaths paths;
    paths.unitDirectory = tree.filePath(QStringLiteral("units"));
    paths.unitTemplate = tree.filePath(QStringLiteral("no-template.service"));
    paths.vsftpdConfig = tree.filePath(QStringLiteral("no-vsftpd.conf"));
    paths.sourcesList = tree.filePath(QStringLiteral("no-sources.list"));
    paths.systemctl = QStringLiteral("/bin/false");
    // The directories come first, since writeFile() below cannot create them.
    ok &= QDir().mkpath(repo) && QDir().mkpath(paths.unitDirectory);
    ok &= writeFile(tree.filePath(QStringLiteral("architectures.conf")),
                    QStringLiteral("amd64\ni386\narm64\n"));
    ok &= writeFile(tree.filePath(QStringLiteral("components.conf")),
                    QStringLiteral("main\ncontrib\nnon-free\n"));
    // This unit marks repos/stable-repo as published on port 8000. Its working directory must
    // equal the path the locked dialog is given further down: the "repos" directory plus the name
    // in `info`.
    ok &=
        writeFile(paths.unitDirectory + QStringLiteral("/public-repo-8000.service"),
                  QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/true 8000\n").arg(repo));
    // A static setting, made before either repository dialog is constructed.
    NewRepoDialog::setConfDirectory(tree.path());
    // Falls back to Adwaita when the current theme lacks the warning icon, so that the pictures do
    // not miss their icons.
    if (!QIcon::hasThemeIcon(QStringLiteral("dialog-warning"))) {
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    RepoInfo info;
    info.name = QStringLiteral("stable-repo");
    info.codename = QStringLiteral("kavren");
    info.suite = QStringLiteral("stable");
    info.version = QStringLiteral("1.0.2");
    info.architectures = QStringLiteral("amd64 i386");
    info.components = QStringLiteral("main contrib");

    NewRepoDialog create(false);
    create.setPublicationPaths(paths);
    create.setRepoPath(tree.filePath(QStringLiteral("repos")));
    ok &= renderRunning(&create, output.filePath(QStringLiteral("NewRepoDialog.png")));

    // Gets the same paths as the dialog above, but also the `info` whose name, stable-repo,
    // matches the unit file.
    NewRepoDialog locked(true);
    locked.setPublicationPaths(paths);
    locked.setRepoPath(tree.filePath(QStringLiteral("repos")));
    locked.setRepoInfo(info);
    ok &= renderRunning(&locked, output.filePath(QStringLiteral("NewRepoDialog-published.png")));

    PublishedReposDialog published;
    PublishedRepo http;
    http.port = 8000;
    http.serverType = QStringLiteral("HTTP");
    http.repoPath = repo;
    PublishedRepo ftp;
    ftp.port = 2121;
    ftp.serverType = QStringLiteral("FTP");
    ftp.repoPath = QStringLiteral("/srv/repos/testing-repo");
    published.setPublishedRepos({http, ftp});
    ok &= render(&published, output.filePath(QStringLiteral("PublishedReposDialog.png")));

    // Beginnings of source keys. The external repositories dialog gets them with architectures
    // appended, the sources selector with architectures and components. Aliases and enabled
    // entries refer to a repository by its whole key, so the same suffix is repeated in the three
    // setters.
    const QString debian = QStringLiteral("http://deb.debian.org/debian bookworm");
    const QString extra = QStringLiteral("file:/srv/extra stable");
    EditExternalReposDialog repos;
    repos.setRepos({debian + QStringLiteral(" amd64 i386"), extra + QStringLiteral(" amd64")});
    repos.setAliases({{debian + QStringLiteral(" amd64 i386"), QStringLiteral("debian")}});
    repos.setEnabledRepos({debian + QStringLiteral(" amd64 i386")});
    ok &= render(&repos, output.filePath(QStringLiteral("EditExternalReposDialog.png")));

    RepoShell shell;
    AddPackageDialog add(&shell);
    ok &= render(&add, output.filePath(QStringLiteral("AddPackageDialog.png")));

    SourcesSelectorWidget sources;
    sources.setSources(
        {debian + QStringLiteral(" amd64 i386 main contrib"), extra + QStringLiteral(" amd64 main")});
    ok &= render(&sources, output.filePath(QStringLiteral("SourcesSelectorWidget.png")));

    UpgradeRepoDialog upgrade;
    QList<PackageInfoPtr> upgradable;
    // Entries are name, present version and new version, in that order.
    for (const auto &versions :
         {QStringList{QStringLiteral("mc"), QStringLiteral("4.8.26-1"), QStringLiteral("4.8.29-2")},
          QStringList{QStringLiteral("tool"), QStringLiteral("1.0"), QStringLiteral("2.0")}}) {
        auto package = PackageInfoPtr::create();
        package->name = versions.at(0);
        package->version = versions.at(1);
        package->newVersion = versions.at(2);
        upgradable.append(package);
    }
    upgrade.setPackages(upgradable);
    ok &= render(&upgrade, output.filePath(QStringLiteral("UpgradeRepoDialog.png")));

    // The tab of a new repository, on its publication panel.
    // Nothing is published in its tree.
    PublicationPaths tabPaths = paths;
    // The directory used above already holds the unit for port 8000, so the tab gets an empty one
    // of its own.
    tabPaths.unitDirectory = tree.filePath(QStringLiteral("tab-units"));
    ok &= QDir().mkpath(tabPaths.unitDirectory);
    RepoWidget tab;
    tab.repoShell()->setPublicationPaths(tabPaths);
    // A non-zero result is recorded as a failure, but the tab is still rendered, which helps to
    // see what went wrong.
    if (tab.createRepo(tree.filePath(QStringLiteral("repos/tab-repo")), info) != 0) {
        std::fprintf(stderr, "render-forms: the tab's repository was not created\n");
        ok = false;
    }
    // As the main window leaves it for an unpublished repository.
    tab.setPublishState(!tab.isPublished(tab.portNumber(), tab.currentServerType()));
    tab.resize(924, 475);
    ok &= render(&tab, output.filePath(QStringLiteral("RepoWidget.png")));

    // The main window as it starts without repositories: most actions off, the tab bar hidden.
    MainWindow window;
    ok &= render(&window, output.filePath(QStringLiteral("MainWindow.png")));

    // The replacement question of an add, for one file and for several (with its rules), on a long name.
    PackageInfoPtr package(new PackageInfo);
    package->name = QStringLiteral("libnimb-extraordinarily-long-package-name-for-layout0");
    package->architecture = QStringLiteral("amd64");
    for (const bool single : {true, false}) {
        // Declared inside the loop so that the second question starts from RULE_ASK again,
        // whatever the first one left in it.
        PackageReplacementRules rule = RULE_ASK;
        ok &= renderModal(
            [&] {
                // The call goes by name through the meta-object, so the argument types must be
                // spelled as in the slot's signature. A mismatch makes invokeMethod() return at
                // once, no modal window appears and renderModal() reports false. The direct
                // connection keeps the call synchronous, so `rule` outlives it.
                QMetaObject::invokeMethod(&window, "packagesReplacementHandler", Qt::DirectConnection,
                                          Q_ARG(RepoShell::ErrorCode, RepoShell::PACKAGE_EXISTS_NEW_VERSION),
                                          Q_ARG(PackageReplacementRules *, &rule),
                                          Q_ARG(PackageInfoPtr, package), Q_ARG(bool, single));
            },
            output.filePath(single ? QStringLiteral("ReplacementQuestion-one.png")
                                   : QStringLiteral("ReplacementQuestion-several.png")));
    }
    ok &= renderModal(
        [&] { NimbAboutDialog::about(&window, QString(), QString(), QString(), -1, 2020, Qt::Dialog); },
        output.filePath(QStringLiteral("AboutBox.png")));
    // The help window ("Contents"): a window of its own, not modal.
    nimbHelpShow(QString());
    // The help window is found by its object name among the top-level widgets; if none carries
    // that name, the run counts as failed.
    bool helpShown = false;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("nimbHelpWindow")) {
            helpShown = render(top, output.filePath(QStringLiteral("HelpWindow.png")));
        }
    }
    ok &= helpShown;

    return ok ? 0 : 1;
}
