// The main window with real tabs and engines: its actions, menus and tool bar (also on systems whose default
// repository version turns signing or the sources-list editor off), the status bar and log, drops and the
// package files that arrive from outside, the start-action dialog from end to end, the recent list and the
// window geometry across restarts, and how tab signals and closed tabs are handled.

#include "app/mainwindow.h"
#include "dialogs/newrepodialog.h"
#include "dialogs/startselectactiondialog.h"
#include "platform/nimbintegration.h"
#include "tests/app/windowfixture.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/networkguard.h"
#include "tests/support/smalldisk.h"
#include "tests/support/temprepo.h"
#include "view/dependsproxymodel.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <functional>
#include <memory>

using WindowFixture::action;

namespace {

// Every theme icon the window uses, each one solid colour, so that pixels tell which icon was drawn where.
const QStringList &iconNames()
{
    // The position of a name in this list picks its colour through iconColour(), and colourName()
    // searches the same list backwards from pixel to name. An icon the window uses but that is
    // left out here gets no image in the test theme, so describeIcon() cannot name it. Each name
    // may appear once, or the two entries would write the same file in different colours.
    static const QStringList names = {
        QStringLiteral("document-new"),
        QStringLiteral("document-open"),
        QStringLiteral("edit-delete"),
        QStringLiteral("application-exit"),
        QStringLiteral("list-add"),
        QStringLiteral("list-remove"),
        QStringLiteral("media-playback-start"),
        QStringLiteral("media-playback-stop"),
        QStringLiteral("folder"),
        QStringLiteral("applications-system"),
        QStringLiteral("view-list-text"),
        QStringLiteral("nimb-admin-alternatives"),
        QStringLiteral("application-pgp-signature"),
        QStringLiteral("view-refresh"),
        QStringLiteral("dialog-close"),
        QStringLiteral("archive-insert"),
        QStringLiteral("utilities-file-archiver"),
        QStringLiteral("edit-rename"),
        QStringLiteral("download"),
        QStringLiteral("process-stop"),
        QStringLiteral("view-filter"),
        QStringLiteral("document-export"),
        QStringLiteral("document-import"),
        QStringLiteral("server-database"),
    };
    return names;
}

QColor iconColour(int index)
{
    // Spreads the hues evenly over the list and cycles the brightness through 80, 160 and 240 so
    // that neighbours differ clearly. With 24 names the step is 15 degrees: index 5 gives hue 75
    // and value 240, and the last index, 23, gives 345, still below the 360 that fromHsv()
    // requires.
    return QColor::fromHsv((index * 360) / iconNames().size(), 255, 80 + (index % 3) * 80);
}

// Builds a throwaway icon theme on disk and makes it the application's theme. QIcon loads theme
// images from their files when they are needed, so the object has to outlive the windows that draw
// from it; the fixture keeps it in m_theme for the whole run.
class IconTheme
{
public:
    IconTheme()
    {
        const QString root = m_dir.filePath(QStringLiteral("windowtest"));
        const QString directory = QStringLiteral("24x24/apps");
        // QImage::save() and QFile::open() do not create missing directories, so the whole path is
        // made before the first image is written.
        QDir().mkpath(root + QLatin1Char('/') + directory);
        for (int i = 0; i < iconNames().size(); ++i) {
            QImage image(24, 24, QImage::Format_ARGB32);
            image.fill(iconColour(i));
            image.save(QStringLiteral("%1/%2/%3.png").arg(root, directory, iconNames().at(i)));
        }
        QFile index(root + QStringLiteral("/index.theme"));
        index.open(QIODevice::WriteOnly);
        // The Directories entry must match the subdirectory the images were saved to, and the
        // fixed size of 24 matches the 24-pixel pixmap that describeIcon() asks for. A scaled
        // image could blend colours at the edge of an overlay, and colourName() matches exact
        // values.
        index.write(
            "[Icon Theme]\nName=windowtest\nDirectories=24x24/apps\n\n[24x24/apps]\nSize=24\nType=Fixed\n");
        index.close();
        // This replaces the search paths instead of adding to them, so an icon theme installed on
        // the machine cannot supply a picture in place of a coloured square. The theme name set
        // next has to equal the directory name below this path.
        QIcon::setThemeSearchPaths({m_dir.path()});
        QIcon::setThemeName(QStringLiteral("windowtest"));
    }

private:
    QTemporaryDir m_dir;
};

// Turns one pixel back into an icon name. A fully transparent pixel gives "none", and a colour
// that matches no entry gives "?", so a foreign or blended picture shows up in the failed
// comparison as text instead of passing unnoticed.
QString colourName(const QImage &image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    if (colour.alpha() == 0) {
        return QStringLiteral("none");
    }
    for (int i = 0; i < iconNames().size(); ++i) {
        // rgb() leaves the alpha value out, so what counts is the colour alone; full transparency
        // was already answered above.
        if (iconColour(i).rgb() == colour.rgb()) {
            return iconNames().at(i);
        }
    }
    return QStringLiteral("?");
}

// "base", or "base+overlay" for an overlay drawn in the bottom right corner at two thirds of the edge; an
// overlay of another size shows as "base+overlay@other size".
QString describeIcon(const QIcon &icon)
{
    // A null icon becomes an empty string, which compares equal to the "" that the table rows give
    // for actions without an icon.
    if (icon.isNull()) {
        return QString();
    }
    const QImage image = icon.pixmap(24, 24).toImage();
    const QString base = colourName(image, 2, 2);
    // The point (2, 2) lies outside an overlay in the bottom right corner, and (22, 22) lies
    // inside it, for either overlay size. If both points have one colour the icon counts as plain,
    // so an overlay made from the same picture as its base cannot be told apart from no overlay.
    const QString corner = colourName(image, 22, 22);
    if (corner == base) {
        return base;
    }
    // A 16-pixel overlay starts at 8; a 12-pixel one at 12.
    const bool twoThirds = colourName(image, 9, 9) == corner && colourName(image, 7, 7) == base;
    // Two thirds of 24 is 16, so a right-sized overlay covers pixels 8 to 23: (9, 9) has the
    // overlay's colour and (7, 7) still has the base's. A 12-pixel overlay leaves (9, 9) in the
    // base's colour, and the result reads, for example, "folder+list-add@other size".
    return base + QLatin1Char('+') + corner + (twoThirds ? QString() : QStringLiteral("@other size"));
}

// Answers modal dialogs in order: each handler is offered the active modal widget until it takes it.
class ModalDriver : public QObject
{
public:
    using Handler = std::function<bool(QWidget *)>;
    // The polling works because a modal dialog runs its own nested event loop, in which this timer
    // keeps firing while the test's code is blocked in the call that opened the dialog. Handlers
    // therefore have to be added before that call is made.
    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // A dialog that was already taken can stay the active modal widget for some ticks,
            // until its answer has run and it has closed. Without the comparison with m_last the
            // next handler in the queue would be offered that same dialog.
            if (!modal || m_handlers.isEmpty() || modal == m_last) {
                return;
            }
            // A handler that returns false stays at the head and is asked again on the next tick.
            // The order is strict: an unexpected dialog is not passed on to later handlers, so it
            // stays open until something else closes it.
            if (m_handlers.first()(modal)) {
                m_last = modal;
                m_handlers.removeFirst();
                ++m_handled;
            }
        });
        m_timer.start(20);
    }
    void add(const Handler &handler) { m_handlers.append(handler); }
    int handled() const { return m_handled; }
    // True once each queued handler has taken a dialog. With onDialog() the answer itself may
    // still be waiting in the event loop at that moment, so check this after the call that opened
    // the dialogs has returned.
    bool done() const { return m_handlers.isEmpty(); }

private:
    QTimer m_timer;
    QList<Handler> m_handlers;
    // A QPointer, because it turns null when the dialog is destroyed. A plain pointer could match
    // a later dialog allocated at the same address, which would then be skipped.
    QPointer<QWidget> m_last;
    int m_handled = 0;
};

// Wraps an answer for one dialog type as a handler. The handler takes the dialog at once by
// returning true and runs the answer afterwards, so the queue has already moved on when the answer
// opens a further modal dialog.
template <class T>
ModalDriver::Handler onDialog(const std::function<void(T *)> &answer)
{
    return [answer](QWidget *widget) {
        // The cast gives null for a widget of another type, and the handler then turns it down and
        // stays queued. The guarded pointer is also copied into the delayed call, since the dialog
        // may be gone by the time that call runs.
        QPointer<T> dialog = qobject_cast<T *>(widget);
        if (!dialog) {
            return false;
        }
        // Answered from the event loop: an answer that opens the next modal dialog must not run inside the
        // driver's timer, which would not fire again until it returned.
        QTimer::singleShot(0, dialog, [answer, dialog] {
            if (dialog) {
                answer(dialog);
            }
        });
        return true;
    };
}

// Clicks the real button, so that the dialog's own button handling runs as it does for a user. The
// dialog must hold a button box that has the given standard button, as neither lookup is checked
// for null.
void pressStartButton(StartSelectActionDialog *dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox *>()->button(which)->click();
}

ModalDriver::Handler chooseDirectory(const QString &path)
{
    return onDialog<QFileDialog>([path](QFileDialog *dialog) {
        // A directory dialog with nothing typed gives its current directory. Its own accept checks the
        // selection against the directory model, which fills in the background; the caller only reads it.
        dialog->setDirectory(path);
        // QFileDialog makes done() protected while QDialog has it public, so the cast is what
        // allows the call. The function is virtual, and QFileDialog's own version still runs.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    });
}

// The index of the package row of that name.
QModelIndex findPackage(const QAbstractItemModel *model, const QString &name,
                        const QModelIndex &parent = QModelIndex())
{
    // Searches depth first, looking at each row before its children, and returns the first match.
    // Where the same package name occurs in several branches, the topmost one wins.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // Rows that stand for something other than a package yield a null pointer here, because
        // value() gives a default-constructed result when the stored type does not fit. The null
        // check below is what lets the search walk across them.
        const PackageInfoPtr package = index.data(256).value<PackageInfoPtr>();
        if (package && package->name == name) {
            return index;
        }
        // Children are looked up under column 0, the column from which the index was made. An
        // invalid result means that this branch has no match, and the loop goes on with the next
        // sibling.
        const QModelIndex found = findPackage(model, name, index);
        if (found.isValid()) {
            return found;
        }
    }
    return QModelIndex();
}

} // namespace

// Qt Test calls initTestCase() once, then runs each test for each row of its _data table, with
// init() before and cleanup() after. The tests share packages, environment and theme but build
// their own windows, mostly after seeding the settings, because a window opens its tabs from the
// list it finds there when it is made.
class TestMainWindow : public QObject
{
    Q_OBJECT
public:
    // The flag is passed in because the mount namespace has to be entered in main(), before the
    // application object exists, which is earlier than any slot of this class can run.
    explicit TestMainWindow(bool privateMounts)
        : m_privateMounts(privateMounts)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void actions_data();
    void actions();
    void order_data();
    void order();
    void frame_data();
    void frame();
    void appendLogAndExtendedLog();
    void messageBoxes_data();
    void messageBoxes();
    void drops_data();
    void drops();
    void packageFiles_data();
    void packageFiles();
    void startAction_data();
    void startAction();
    void filesWhileStartDialogOpen();
    void createReplaces_data();
    void createReplaces();
    void recentSixthOpen();
    void recentStaleAndRestart();
    void recentTabClose();
    void geometryRoundTrip();
    void tabSignalsActOnTheirTab();
    void lastTabClosed();
    void filterFollowsTabs();
    void hideStatusLine();

private:
    // A fresh repository with one architecture, under the work directory.
    QString makeRepo(const QString &name);
    QStringList makeRepos(int count, const QString &name);
    // Tabs open and their engines idle.
    static bool waitForTabs(MainWindow &window);
    // Finds the widget by its object name on each call, so a caller holds no pointer beyond the
    // life of its window. The result is dereferenced unchecked throughout; renaming the widget
    // breaks nearly every test here.
    static QTabWidget *tabs(MainWindow &window)
    {
        return window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    }
    // Gives null for an index out of range or a page that is not a RepoWidget, and callers use the
    // result directly. Check the tab count first, since closing a tab shifts the indices behind
    // it.
    static RepoWidget *tab(MainWindow &window, int index)
    {
        return qobject_cast<RepoWidget *>(tabs(window)->widget(index));
    }
    // Must be called before the window is constructed; a window that already exists does not pick
    // up the change.
    static void seedRecent(const QStringList &paths);
    static QStringList packageNames(const QString &repoPath);
    // Binds a file with the given text over /etc/telvra_version until the returned object goes.
    std::shared_ptr<void> systemVersion(const QString &version);

    // Read by order(), which refuses its rows with a faked system version when this is false, so
    // that nothing is ever mounted over the real /etc of the machine.
    bool m_privateMounts;
    // Root for the repositories, the built packages and the mount points of the /etc layers. The
    // directory goes away with this object, so paths below it are valid for the length of the run
    // only.
    QTemporaryDir m_work;
    std::unique_ptr<IconTheme> m_theme;
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<GnupgHome> m_gnupg;
    QString m_debs;
    QString m_fooDeb;
    QString m_barDeb;
    // Numbers the directories made by makeRepo() and also those that startAction() and
    // createReplaces() place in the home directory. It is not reset between rows, so one row never
    // finds the leavings of another under its own path.
    int m_repoCount = 0;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Theme and environment are set up before the first window is built. Both are process-wide,
    // and a window created earlier could already have looked up its icons or started tools with
    // the user's own apt and GnuPG settings.
    m_theme = std::make_unique<IconTheme>();
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    m_gnupg = std::make_unique<GnupgHome>();
    m_gnupg->setAsEnvironment();

    m_debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    DebSpec foo;
    foo.name = QStringLiteral("foo");
    foo.version = QStringLiteral("1.0");
    foo.architecture = QStringLiteral("amd64");
    // This single dependency is what filterFollowsTabs() counts as its one row. The bar package
    // built below has version 2.0 and would satisfy it, but neither repository of that test
    // contains bar.
    foo.depends = QStringLiteral("bar (>= 1.0)");
    m_fooDeb = DebBuilder::build(foo, m_debs, &error);
    QVERIFY2(!m_fooDeb.isEmpty(), qPrintable(error));
    DebSpec bar;
    bar.name = QStringLiteral("bar");
    bar.version = QStringLiteral("2.0");
    bar.architecture = QStringLiteral("amd64");
    m_barDeb = DebBuilder::build(bar, m_debs, &error);
    QVERIFY2(!m_barDeb.isEmpty(), qPrintable(error));
    // Names a drop has to decode, and names no drop may take.
    QVERIFY(QFile::copy(m_fooDeb, m_debs + QStringLiteral("/a.deb")));
    // The content is that of bar while the file has another name, so a successful drop shows up as
    // the package "bar". The space has to arrive as %20 in a URI and be decoded on the way.
    QVERIFY(QFile::copy(m_barDeb, m_debs + QStringLiteral("/my pkg.deb")));
    // Also a copy of bar, under an ending that must be refused. If a drop did accept it, "bar"
    // would appear in the repository in the row that expects an empty list.
    QVERIFY(QFile::copy(m_barDeb, m_debs + QStringLiteral("/c.udeb")));
}

void TestMainWindow::init()
{
    // Every tab probes the loopback address: nothing may leave this machine.
    WindowFixture::resetSettings();
}

void TestMainWindow::cleanup()
{
    // No dialog of a failed row may outlive it.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Rejecting ends a nested event loop that a failed row may have left waiting, and it keeps
        // the dialog from being the active modal widget that the next row's ModalDriver would
        // find.
        if (auto *dialog = qobject_cast<QDialog *>(widget)) {
            dialog->reject();
        }
    }
    QCoreApplication::processEvents();
}

// A failure to create the repository is only logged, and the path is returned all the same; the
// test then fails at its tab count. The counter keeps paths apart even for equal names, for
// example repos/recent-4 and repos/recent-5.
QString TestMainWindow::makeRepo(const QString &name)
{
    const QString path = m_work.filePath(QStringLiteral("repos/%1-%2").arg(name).arg(++m_repoCount));
    TempRepo repo(path);
    if (!repo.create()) {
        qWarning("%s", qPrintable(repo.lastError()));
    }
    return path;
}

// The order of the returned paths matters to the callers: they seed it as the recent list, and the
// tests rely on tab i showing path i.
QStringList TestMainWindow::makeRepos(int count, const QString &name)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths.append(makeRepo(name));
    }
    return paths;
}

// Handles pending events first, so that queued calls can open tabs and start jobs, then waits for
// each tab's engine, then handles events again so that results queued by finished jobs reach the
// window. It stops with false at the first engine whose wait fails, and with no tabs it returns
// true.
bool TestMainWindow::waitForTabs(MainWindow &window)
{
    QCoreApplication::processEvents();
    for (int i = 0; i < tabs(window)->count(); ++i) {
        if (!waitForJobs(*tab(window, i)->repoShell())) {
            return false;
        }
    }
    QCoreApplication::processEvents();
    return true;
}

void TestMainWindow::seedRecent(const QStringList &paths)
{
    // The default constructor picks the store by the organisation and application names, which
    // main() sets before the tests run. The window reads the same key from the same store.
    QSettings().setValue(QStringLiteral("recentOpennedRepos"), paths);
}

// Opens the directory with a fresh TempRepo and so reads what is really in the repository,
// independent of the models the window holds. The names are sorted because the order in which
// packages were added is not under test; two packages always compare as bar, foo.
QStringList TestMainWindow::packageNames(const QString &repoPath)
{
    TempRepo repo(repoPath);
    QStringList names;
    const QList<RepoEntry> entries = repo.entries();
    for (const RepoEntry &entry : entries) {
        names.append(entry.name);
    }
    names.sort();
    return names;
}

// The result is a guard: while it lives, /etc/telvra_version holds the given text. It is null for
// an empty version and also when a mount fails, so a caller that passed a version must treat null
// as failure. Call it only inside a private mount namespace.
std::shared_ptr<void> TestMainWindow::systemVersion(const QString &version)
{
    if (version.isEmpty()) {
        return nullptr;
    }
    // An overlay of /etc whose upper layer holds the one file; both layers live on a tmpfs of the test.
    const QString layers = m_work.filePath(QStringLiteral("etc-%1").arg(version));
    QDir().mkpath(layers);
    // The upper and work directories of an overlay must be on one file system, and not each file
    // system can serve as an upper layer. A small tmpfs meets both conditions wherever the
    // temporary directory happens to lie.
    if (::mount("tmpfs", QFile::encodeName(layers).constData(), "tmpfs", 0, "size=1m") != 0) {
        qWarning("tmpfs: %s", strerror(errno));
        return nullptr;
    }
    // Made after the tmpfs is mounted. Directories created earlier would be hidden beneath the
    // mount, and the overlay would not find its layers.
    QDir().mkpath(layers + QStringLiteral("/upper"));
    QDir().mkpath(layers + QStringLiteral("/work"));
    QFile file(layers + QStringLiteral("/upper/telvra_version"));
    file.open(QIODevice::WriteOnly);
    // Written before the overlay is mounted, because changing an upper layer from outside while it
    // is in use has undefined results. For "8.40" the file holds that text and a line break.
    file.write(version.toUtf8() + '\n');
    file.close();
    // A single arg() call fills both places of %1. The option string is split at commas, so the
    // path of the layers must not contain one.
    const QByteArray options =
        QStringLiteral("lowerdir=/etc,upperdir=%1/upper,workdir=%1/work").arg(layers).toLocal8Bit();
    // /etc is both the lower layer and the mount point, so the other files there stay readable and
    // just the version file is added or covered. On failure the tmpfs is taken down again, so no
    // half-made state remains.
    if (::mount("overlay", "/etc", "overlay", 0, options.constData()) != 0) {
        qWarning("overlay: %s", strerror(errno));
        ::umount2(QFile::encodeName(layers).constData(), MNT_DETACH);
        return nullptr;
    }
    const QByteArray layersPath = QFile::encodeName(layers);
    // The allocated int carries no meaning; it makes the pointer non-null, so the caller can test
    // for success and the deleter runs with the last copy. The overlay is detached before the
    // tmpfs that holds its layers. The lazy detach also succeeds while a file below is still open,
    // where a plain unmount would report busy.
    return std::shared_ptr<void>(new int(0), [layersPath](void *mark) {
        delete static_cast<int *>(mark);
        ::umount2("/etc", MNT_DETACH);
        ::umount2(layersPath.constData(), MNT_DETACH);
    });
}

// ---------------------------------------------------------------------------------------------------------

void TestMainWindow::actions_data()
{
    // The expected values describe a window without any tab, since init() resets the settings
    // before each row. Actions that need a repository are therefore disabled here, and those that
    // depend on its state or on a selection are hidden as well.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    // The strings pass through fromLatin1(), so a row must stay within Latin-1. The first argument
    // serves both as row name and as the object name by which the action is found; the icon column
    // uses the notation of describeIcon().
    const auto row = [](const char *name, const char *text, const char *toolTip, const char *shortcut,
                        const char *icon, bool checkable, bool enabled, bool visible) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text)
                            << QString::fromLatin1(toolTip) << QString::fromLatin1(shortcut)
                            << QString::fromLatin1(icon) << checkable << enabled << visible;
    };
    // An action without a tool tip of its own shows its text without the dots; a hidden action reports
    // itself disabled.
    row("m_newRepoAction", "New repository...", "New repository", "Ctrl+N", "document-new", false, true,
        true);
    row("m_openRepoAction", "Open repository...", "Open repository", "Ctrl+O", "document-open", false, true,
        true);
    row("m_removeRepoAction", "Remove repository", "Remove repository", "", "edit-delete", false, false,
        true);
    row("m_quitAction", "Exit", "Exit", "Ctrl+Q", "application-exit", false, true, true);
    row("m_addPackagesAction", "Add packages...", "Add packages", "Ctrl+A", "list-add", false, false, true);
    row("m_removePackagesAction", "Remove packages...", "Remove packages", "Ctrl+D", "list-remove", false,
        false, true);
    row("m_publishRepoAction", "Publish repository", "Publish repository", "", "media-playback-start", false,
        false, true);
    row("m_unpublishRepoAction", "Unpublish repository", "Unpublish repository", "", "media-playback-stop",
        false, false, false);
    row("m_aboutAction", "About", "About", "", "", false, true, true);
    row("m_changeRepoAction", "Change repository...", "Change repository...", "",
        "folder+applications-system", false, false, true);
    // Text and tool tip differ on purpose in this row and the next: the tool tip names the local
    // sources list, while the text is the short form that also appears in the tool bar's order.
    row("m_addSrcListAction", "Add src list", "Add repository to local sources list", "",
        "view-list-text+list-add", false, false, false);
    row("m_removeSrcListAction", "Remove src list", "Remove repository from local sources list", "",
        "view-list-text+list-remove", false, false, false);
    row("m_addPkgSettingsAction", "Package add settings...", "Package add settings", "",
        "nimb-admin-alternatives+list-add", false, false, true);
    row("m_parametersAction", "Parameters...", "Parameters...", "", "nimb-admin-alternatives", false, false,
        true);
    row("m_signPackagesAction", "Sign package(s)", "Sign package(s)", "", "application-pgp-signature", false,
        false, true);
    row("m_checkDependsLocalAction", "Local repository", "Local repository", "", "", true, true, true);
    row("m_checkDependsPublicAction", "Public repositories", "Public repositories", "", "", true, true, true);
    row("m_checkDependsAllAction", "All repositories", "All repositories", "", "", true, true, true);
    row("m_checkDependsNoAction", "Disable", "Disable", "", "", true, true, true);
    row("m_checkDependStartAction", "Check depends", "Check depends in all repos", "", "view-refresh", false,
        true, true);
    // Has the same text, tool tip and icon as the row before but is another action: this one
    // carries the scope menu in the tool bar and is disabled without a repository, while
    // m_checkDependStartAction is the menu entry and stays enabled inside a disabled submenu.
    row("m_checkDependsAction", "Check depends", "Check depends in all repos", "", "view-refresh", false,
        false, true);
    row("m_addToLocalRepoAction", "Add package to local repository", "Add package to local repository", "",
        "list-add", false, true, true);
    row("m_helpAction", "Contents", "Contents", "F1", "", false, true, true);
    row("m_exportAllPackagesAction", "Export all packages", "Export all packages", "", "archive-insert",
        false, true, true);
    row("m_exportFullRepoAction", "Export repository", "Export repository", "", "archive-insert", false, true,
        true);
    row("m_exportSelectedPackagesAction", "Export selected packages", "Export selected packages", "",
        "archive-insert", false, false, false);
    row("m_exportWithDependsAction", "Export package with depends", "Export package with depends", "",
        "archive-insert", false, false, false);
    row("m_importRepoAction", "Import repository", "Import repository", "", "document-open", false, true,
        true);
    row("m_importPackagesAction", "Import packages from archive", "Import packages from archive", "",
        "utilities-file-archiver", false, true, true);
    row("m_sourceListAction", "Edit sources lists", "Edit sources lists", "", "view-list-text+edit-rename",
        false, true, true);
    row("m_addPackageFromExtRepoAction", "Add package from external repo", "Add package from external repo",
        "", "list-add+download", false, false, true);
    row("m_editExternalReposAction", "Edit external repos...", "Edit external repos...", "",
        "nimb-admin-alternatives", false, false, true);
    row("m_showPublishedReposAction", "Show published repos", "Show published repos", "", "view-list-text",
        false, true, true);
    row("m_upgradeRepoAction", "Upgrade Repository", "Upgrade Repository", "", "download", false, false,
        true);
    // Not checkable, so its text is what tells the state. This is the text at the start;
    // hideStatusLine() covers the change to "Show status line" and back.
    row("m_hideStatusLineAction", "Hide status line",
        "Changes the visibility of widget with dependencies counter", "", "", false, true, true);
    row("m_showExtendedLogAction", "Show extended log", "Show extended log", "", "", true, true, true);
    row("m_showDependsUndefinedAction", "Show depends undefined", "Show depends undefined", "", "", true,
        true, true);
    row("m_showDependsErrorAction", "Show depends error", "Show depends error", "", "", true, true, true);
    row("m_showDependsSuccessAction", "Show depends success", "Show depends success", "", "", true, true,
        true);
}

void TestMainWindow::actions()
{
    QFETCH(QString, name);
    MainWindow window;
    QAction *item = action(window, name);
    QVERIFY2(item, qPrintable(name));
    QTEST(item->text(), "text");
    QTEST(item->toolTip(), "toolTip");
    QTEST(item->shortcut().toString(), "shortcut");
    QTEST(describeIcon(item->icon()), "icon");
    QTEST(item->isCheckable(), "checkable");
    QTEST(item->isEnabled(), "enabled");
    QTEST(item->isVisible(), "visible");
    // The filters start checked; the scope action of the default scope is checked.
    if (name.startsWith(QLatin1String("m_showDepends")) || name == QLatin1String("m_checkDependsAllAction")) {
        // The prefix matches the three dependency filters but neither m_showExtendedLogAction nor
        // m_showPublishedReposAction, which belong to the other branch. An action that is not
        // checkable reports unchecked, so it passes there too.
        QVERIFY(item->isChecked());
    } else {
        QVERIFY(!item->isChecked());
    }
}

void TestMainWindow::order_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("expected");
    // Items joined by " | ": "-" a separator, "name>" a submenu, "(text)" an item that is hidden, "[text]"
    // one that is disabled.
    const QString file = QStringLiteral(
        "New repository... | Open repository... | [Remove repository] | [Recent repositories>] | - | "
        "[Dependences checking>] | [Export>] | Import> | - | Exit");
    const QString edit = QStringLiteral("[Add package from external repo] | [Add packages...] | [Remove "
                                        "packages...] | - | [Upgrade Repository] | "
                                        "%1 | - | Check depends | [Change repository...]");
    const QString publication =
        QStringLiteral("[Publish repository] | ([Unpublish repository]) | %1 | Show published repos");
    // %1 takes the sources-list action and %2 the signing action, because these two change with
    // the system version. In the strings for the Edit and Publication menus the one varying item
    // is %1.
    const QString toolBar = QStringLiteral(
        "New repository... | Open repository... | [Change repository...] | [Remove repository] | - | "
        "([Add src list]) | [Upgrade Repository] | %1 | ([Remove src list]) | [Publish repository] | "
        "[Check depends>] | ([Unpublish repository]) | - | %2 | [Add package from external repo] | "
        "[Add packages...] | [Remove packages...] | - | [Package add settings...] | [Parameters...] | - | "
        "filter button");
    struct System
    {
        const char *tag;
        QString version;
        QString sign;
        QString sources;
    };
    // An empty version mounts nothing and uses the machine's /etc as it is. With 8.40 the signing
    // action is hidden, with 9.3 the sources-list action. Hidden actions are also disabled, hence
    // the nested form "([Sign package(s)])", which stands for both marks.
    const System systems[] = {
        {"plain", QString(), QStringLiteral("[Sign package(s)]"), QStringLiteral("Edit sources lists")},
        {"8.40", QStringLiteral("8.40"), QStringLiteral("([Sign package(s)])"),
         QStringLiteral("Edit sources lists")},
        {"9.3", QStringLiteral("9.3"), QStringLiteral("[Sign package(s)]"),
         QStringLiteral("([Edit sources lists])")},
    };
    for (const System &system : systems) {
        // Captures the loop variable by reference, which holds because each call is made within
        // the same pass. The row names combine both parts, for example "9.3 tool bar".
        const auto row = [&system](const char *container, const QString &expected) {
            QTest::addRow("%s %s", system.tag, container)
                << system.version << QString::fromLatin1(container) << expected;
        };
        row("menu bar", QStringLiteral("File> | [Edit>] | Publication> | Settings> | View> | Help>"));
        row("File", file);
        row("Edit", edit.arg(system.sign));
        row("Publication", publication.arg(system.sources));
        row("Settings",
            QStringLiteral("[Edit external repos...] | [Package add settings...] | [Parameters...]"));
        row("View", QStringLiteral("Show depends undefined | Show depends error | Show depends success | "
                                   "Show extended log"));
        row("Help", QStringLiteral("Contents | About"));
        row("Dependences checking",
            QStringLiteral("Check depends | - | All repositories | Public repositories | "
                           "Local repository | Disable"));
        row("Export",
            QStringLiteral("Export repository | Export all packages | ([Export selected packages])"));
        row("Import", QStringLiteral("Import repository | Import packages from archive"));
        // The two-argument form of arg() replaces both markers in one step, so text inserted for
        // the first is not searched for the second. The order is sources, then sign, matching %1
        // and %2 above.
        row("tool bar", toolBar.arg(system.sources, system.sign));
        // The same four scope actions as in the "Dependences checking" menu, but in the opposite
        // order and without the start action.
        row("scope menu",
            QStringLiteral("Disable | Local repository | Public repositories | All repositories"));
        row("filter menu",
            QStringLiteral("Show depends undefined | Show depends error | Show depends success"));
    }
}

void TestMainWindow::order()
{
    QFETCH(QString, version);
    QFETCH(QString, container);
    std::shared_ptr<void> mounted;
    if (!version.isEmpty()) {
        // Checked before mounting: without a namespace of its own, the process would put the
        // overlay over the machine's /etc. The row fails with this message instead of being
        // skipped.
        QVERIFY2(m_privateMounts, "no private mount namespace");
        mounted = systemVersion(version);
        QVERIFY2(mounted, "the overlay over /etc could not be mounted");
        // Makes sure that the file can be read through the overlay before the window is built.
        // Otherwise a mount without effect would look like a wrong menu order.
        QFile check(QStringLiteral("/etc/telvra_version"));
        QVERIFY(check.open(QIODevice::ReadOnly));
    }
    MainWindow window;
    // The overlay is taken away as soon as the window is constructed, so whatever depends on the
    // version has to be decided in the constructor. It also keeps the real /etc in place for the
    // rest of the row.
    mounted.reset();

    // Builds the notation that order_data() explains. The brackets for disabled go on first and
    // the parentheses for hidden around them, so an item that is both reads "([text])", not
    // "[(text)]".
    const auto describe = [](QAction *item, QWidget *widget = nullptr) {
        // A submenu is shown by the title of its menu, not by the text of the action that opens
        // it, and gets the ">" mark.
        const bool submenu = item->menu() && item->menu()->menuAction() == item;
        QString text = item->isSeparator() ? QStringLiteral("-")
                       : submenu           ? item->menu()->title() + QLatin1Char('>')
                                           : item->text();
        // The filter button is a widget placed in the tool bar, and the action that stands for it
        // there has no text of its own, so a fixed name is used for it.
        if (widget) {
            text = QStringLiteral("filter button");
        }
        if (!item->isEnabled()) {
            text = QLatin1Char('[') + text + QLatin1Char(']');
        }
        if (!item->isVisible()) {
            text = QLatin1Char('(') + text + QLatin1Char(')');
        }
        return text;
    };
    QList<QAction *> items;
    QToolBar *toolBar = window.findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    if (container == QLatin1String("menu bar")) {
        items = window.menuBar()->actions();
    } else if (container == QLatin1String("tool bar")) {
        items = toolBar->actions();
    } else if (container == QLatin1String("scope menu")) {
        // The scope and filter menus are reached through the action and the button that own them.
        // The fallback below finds menus by title and, when titles repeat, keeps the last one
        // found.
        items = action(window, QStringLiteral("m_checkDependsAction"))->menu()->actions();
    } else if (container == QLatin1String("filter menu")) {
        items = window.findChild<QToolButton *>(QStringLiteral("m_filterButton"))->menu()->actions();
    } else {
        for (QMenu *menu : window.findChildren<QMenu *>()) {
            if (menu->title() == container) {
                items = menu->actions();
            }
        }
        // Guards against a renamed title: an unknown menu gives an empty list, and the failure
        // then names the container instead of showing an empty string.
        QVERIFY2(!items.isEmpty(), qPrintable(container));
    }
    QStringList texts;
    for (QAction *item : items) {
        // widgetForAction() also returns a widget for plain actions, namely the tool button the
        // bar made for them. The object name therefore has to be compared as well before the item
        // may be called the filter button.
        QWidget *widget = container == QLatin1String("tool bar") ? toolBar->widgetForAction(item) : nullptr;
        const bool filterButton = widget && qobject_cast<QToolButton *>(widget) &&
                                  widget->objectName() == QLatin1String("m_filterButton");
        texts.append(describe(item, filterButton ? widget : nullptr));
    }
    QTEST(texts.join(QStringLiteral(" | ")), "expected");
}

void TestMainWindow::frame_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    // The property column holds real Qt property names, apart from "className", "visible" and
    // "icon", which frame() handles itself. Enum and flag values are given as int, and frame()
    // converts the property before comparing.
    const auto row = [](const char *name, const char *property, const QVariant &value) {
        QTest::addRow("%s.%s", name, property)
            << QString::fromLatin1(name) << QString::fromLatin1(property) << value;
    };
    row("MainWindow", "windowTitle", QStringLiteral("nimb-admin-repo"));
    row("MainWindow", "acceptDrops", true);
    row("verticalLayout", "spacing", 1);
    row("tabWidget", "acceptDrops", true);
    row("tabWidget", "documentMode", true);
    row("tabWidget", "tabsClosable", true);
    row("tabWidget", "movable", true);
    row("tabWidget", "tabBarAutoHide", true);
    // -1 is what QTabWidget reports when it has no pages, so this row also shows that a start with
    // reset settings opens no tab.
    row("tabWidget", "currentIndex", -1);
    row("menuBar", "contextMenuPolicy", int(Qt::PreventContextMenu));
    row("mainToolBar", "contextMenuPolicy", int(Qt::PreventContextMenu));
    row("mainToolBar", "floatable", false);
    row("mainToolBar", "allowedAreas", int(Qt::TopToolBarArea));
    row("m_editMenu", "tearOffEnabled", false);
    row("m_progressBar", "minimum", 0);
    row("m_progressBar", "format", QStringLiteral("%v/%m"));
    row("m_progressBar", "visible", false);
    row("m_stopButton", "text", QString());
    // The progress bar and the stop button are expected to be hidden while no job runs; the status
    // label beside them is visible from the start.
    row("m_stopButton", "visible", false);
    row("m_statusLabel", "textFormat", int(Qt::PlainText));
    row("m_statusLabel", "visible", true);
    row("logDockWidget", "windowTitle", QStringLiteral("Extended log"));
    // The dock begins hidden, in line with the unchecked "Show extended log" action. The status
    // label takes its place until then.
    row("logDockWidget", "visible", false);
    row("logDockWidget", "allowedAreas", int(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea));
    row("logDockWidget", "minimumHeight", 100);
    row("logDockWidget", "maximumHeight", 150);
    row("m_logView", "className", QStringLiteral("QPlainTextEdit"));
    row("m_filterButton", "popupMode", int(QToolButton::InstantPopup));
    row("m_filterButton", "toolTip", QStringLiteral("Packet Filter"));
    row("m_filterButton", "icon", QStringLiteral("view-filter"));
    row("m_stopButton", "icon", QStringLiteral("process-stop"));
    row("m_recentReposMenu", "enabled", false);
    row("m_recentReposMenu", "icon", QStringLiteral("document-open"));
    row("m_exportRepoMenu", "icon", QStringLiteral("document-export"));
    row("m_importMenu", "icon", QStringLiteral("document-import"));
    row("m_dependsCheckMenu", "icon", QStringLiteral("view-refresh"));
}

void TestMainWindow::frame()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    MainWindow window;
    window.show();
    // isVisible() is false for children as long as the window itself is not shown, so the
    // "visible" rows need the window on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // findChild() searches below the object it is called on and does not return the object itself,
    // so the window needs a case of its own.
    QObject *object = name == QLatin1String("MainWindow") ? &window : window.findChild<QObject *>(name);
    QVERIFY2(object, qPrintable(name));
    QVariant value;
    if (property == QLatin1String("className")) {
        value = QString::fromLatin1(object->metaObject()->className());
    } else if (property == QLatin1String("visible")) {
        value = qobject_cast<QWidget *>(object)->isVisible();
    } else if (property == QLatin1String("icon")) {
        value = describeIcon(object->property("icon").value<QIcon>());
    } else {
        // A name that is no property gives an invalid variant, which then fails the comparison; a
        // typing error in a row does not pass silently.
        value = object->property(property.toLatin1().constData());
    }
    // Two variants of different types would not compare as equal here, even for the same number.
    // The conversion turns, for example, the Qt::PreventContextMenu that the menu bar reports into
    // the int of the row.
    if (value.userType() != expected.userType() && value.canConvert(expected.userType())) {
        value.convert(expected.userType());
    }
    QCOMPARE(value, expected);
}

void TestMainWindow::appendLogAndExtendedLog()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QLabel *>(QStringLiteral("m_statusLabel"));
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("m_logView"));
    auto *dock = window.findChild<QDockWidget *>(QStringLiteral("logDockWidget"));
    // Markup and an ampersand show whether the text is taken literally: as rich text the label
    // would print it in bold and lose the tags.
    const QString message = QStringLiteral("<b>/srv/a&b.deb</b>");
    // Called by name through the meta-object system, which does not depend on the slot being
    // public. The call returns false when no slot of that name and signature exists, and QVERIFY
    // reports it.
    QVERIFY(QMetaObject::invokeMethod(&window, "appendLog", Q_ARG(QString, message)));
    QCOMPARE(label->text(), message);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The log line is the message after a time stamp in brackets, such as "[12:34:56] ". Both ends
    // of the pattern are anchored, so extra lines or markup turned into formatting would fail the
    // match.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] <b>/srv/a&b\\.deb</b>$"))
                 .match(log->toPlainText())
                 .hasMatch(),
             qPrintable(log->toPlainText()));

    QAction *extended = action(window, QStringLiteral("m_showExtendedLogAction"));
    // Dock and label are alternatives: showing the extended log hides the one-line status label,
    // and hiding the log brings the label back.
    extended->setChecked(true);
    QTRY_VERIFY(dock->isVisible());
    QVERIFY(!label->isVisible());
    extended->setChecked(false);
    QTRY_VERIFY(!dock->isVisible());
    QVERIFY(label->isVisible());
    // Closing the dock itself unchecks the action.
    extended->setChecked(true);
    QTRY_VERIFY(dock->isVisible());
    // Goes the opposite way from the steps above, from the dock to the action. If the action
    // stayed checked after this, the next click on it would uncheck it and show nothing.
    dock->close();
    QTRY_VERIFY(!extended->isChecked());
    QVERIFY(label->isVisible());
}

void TestMainWindow::messageBoxes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("parented");
    // The parented column tells two kinds of box apart. A critical error with details is expected
    // in a box without the window as parent; the other two rows expect the window as parent, the
    // warning even though it was given details.
    QTest::newRow("critical") << int(RepoShell::CRITICAL) << QString() << int(QMessageBox::Critical) << true;
    QTest::newRow("critical with details") << int(RepoShell::CRITICAL) << QStringLiteral("tool <i>said</i>")
                                           << int(QMessageBox::Critical) << false;
    QTest::newRow("warning, details not shown")
        << int(RepoShell::WARNING) << QStringLiteral("tool said") << int(QMessageBox::Warning) << true;
}

void TestMainWindow::messageBoxes()
{
    QFETCH(int, error);
    QFETCH(QString, detail);
    MainWindow window;
    MessageBoxDriver boxes;
    // A link and an ampersand in the text show that paths and tool output are displayed as they
    // are and are not read as markup.
    const QString text = QStringLiteral("Can't add <a href=\"x\">/tmp/a&b.deb</a>");
    // The driver is created before this call, since the box is shown and answered while the call
    // is still running; its record is read on the next line.
    QVERIFY(QMetaObject::invokeMethod(&window, "showCritical", Q_ARG(QString, text), Q_ARG(QString, detail),
                                      Q_ARG(RepoShell::ErrorType, RepoShell::ErrorType(error))));
    QCOMPARE(boxes.shown().size(), 1);
    const ShownMessageBox box = boxes.shown().first();
    QCOMPARE(box.title, QStringLiteral("Nimb admin repo"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QTEST(int(box.icon), "icon");
    QTEST(box.parent.data() == &window, "parented");
}

// ---------------------------------------------------------------------------------------------------------

void TestMainWindow::drops_data()
{
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<bool>("uriList");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("added");
    // Only %1 is filled in later by arg(), which replaces the lowest-numbered marker. The "%20"
    // also has the form of a marker and survives just because one single arg() is applied; a
    // second one would overwrite it. The lines end in CR LF as in a text/uri-list.
    const QString both = QStringLiteral("file://%1/a.deb\r\nfile://%1/my%20pkg.deb\r\nfile://%1/c.udeb\r\n"
                                        "http://example.org/x.deb\r\n");
    for (int tabs : {0, 1, 2}) {
        QTest::addRow("%d tabs: a.deb, my pkg.deb, udeb, http", tabs)
            << tabs << true << both << QStringList{QStringLiteral("bar"), QStringLiteral("foo")};
        QTest::addRow("%d tabs: udeb and http only", tabs)
            << tabs << true << QStringLiteral("file://%1/c.udeb\r\nhttp://example.org/x.deb")
            << QStringList();
        // The path names a package that would be taken, but it is offered as plain text alone. The
        // window must refuse it for the lack of the uri-list format, not for its content.
        QTest::addRow("%d tabs: no uri-list", tabs)
            << tabs << false << QStringLiteral("file://%1/a.deb") << QStringList();
    }
}

void TestMainWindow::drops()
{
    QFETCH(int, tabCount);
    QFETCH(bool, uriList);
    QFETCH(QString, text);
    QFETCH(QStringList, added);
    const QStringList repos = makeRepos(tabCount, QStringLiteral("drop"));
    seedRecent(repos);
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->count(), tabCount);
    // The current tab is the first after the start; the drop goes to the current one, so make it the last.
    if (tabCount == 2) {
        tabs(window)->setCurrentIndex(1);
    }

    ModalDriver modals;
    QStringList pendingSeen;
    // Queued in each row, though it is used just where files meet a window without tabs. Elsewhere
    // it stays waiting, and the empty pendingSeen shows that no start dialog was answered.
    modals.add(onDialog<StartSelectActionDialog>([&](StartSelectActionDialog *dialog) {
        pendingSeen.append(QStringLiteral("start dialog"));
        pressStartButton(dialog, QDialogButtonBox::Cancel);
    }));

    QMimeData data;
    const QString list = text.arg(m_debs);
    data.setText(list);
    if (uriList) {
        data.setData(QStringLiteral("text/uri-list"), list.toUtf8());
    }
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts from the refused state, so an accepted event can only come from the window's own
    // handling.
    enter.setAccepted(false);
    QApplication::sendEvent(&window, &enter);
    QCOMPARE(enter.isAccepted(), uriList);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(waitForTabs(window));

    if (tabCount == 0) {
        // Files open the start-action dialog; no files open nothing.
        QCOMPARE(pendingSeen, added.isEmpty() ? QStringList() : QStringList{QStringLiteral("start dialog")});
        return;
    }
    QCOMPARE(pendingSeen, QStringList());
    // With two tabs the last one is current and must receive the files. With one tab, first and
    // last are the same repository.
    QCOMPARE(packageNames(repos.last()), added);
    if (tabCount == 2) {
        QCOMPARE(packageNames(repos.first()), QStringList());
    }
}

void TestMainWindow::packageFiles_data()
{
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<bool>("sameTitles");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("choose");
    QTest::addColumn<QString>("expected");
    // message: "files" hands foo.deb and bar.deb to addPackageFiles with the to-current flag cleared;
    // otherwise it is a single-instance message. choose: the tab the "Choose repository" answer names, -1
    // for Cancel. expected: which tab got the files ("tab 0", "tab 1"), "start dialog" or "nothing".
    const QString two = QStringLiteral("%1&%2");
    // The two paths of a message are joined by "&", the form in which onMessageReceived() is given
    // several files. Such a message goes to the current tab without asking, so the two-tab rows
    // expect tab 1, which the test makes current.
    for (int tabs : {0, 1, 2}) {
        QTest::addRow("message, %d tabs", tabs)
            << tabs << false << two << 0
            << (tabs == 0 ? QStringLiteral("start dialog") : QStringLiteral("tab 1"));
        // "raise" carries no file, so neither a dialog nor a package may appear, whatever the
        // number of tabs.
        QTest::addRow("raise, %d tabs", tabs)
            << tabs << false << QStringLiteral("raise") << 0 << QStringLiteral("nothing");
    }
    QTest::newRow("files, 0 tabs") << 0 << false << QStringLiteral("files") << 0
                                   << QStringLiteral("start dialog");
    // "tab 1" in a row with one tab means that single tab; packageFiles() maps it to index 0.
    QTest::newRow("files, 1 tab") << 1 << false << QStringLiteral("files") << 0 << QStringLiteral("tab 1");
    QTest::newRow("files, 2 tabs, first chosen")
        << 2 << false << QStringLiteral("files") << 0 << QStringLiteral("tab 0");
    QTest::newRow("files, 2 tabs, second chosen")
        << 2 << false << QStringLiteral("files") << 1 << QStringLiteral("tab 1");
    QTest::newRow("files, 2 tabs, cancelled")
        << 2 << false << QStringLiteral("files") << -1 << QStringLiteral("nothing");
    // The dialog returns a text, not an index. With two equal titles the second entry cannot be
    // told from the first, and the files go to the first tab with that title.
    QTest::newRow("files, 2 tabs of one title")
        << 2 << true << QStringLiteral("files") << 1 << QStringLiteral("tab 0");
}

void TestMainWindow::packageFiles()
{
    QFETCH(int, tabCount);
    QFETCH(bool, sameTitles);
    QFETCH(QString, message);
    QFETCH(int, choose);
    QFETCH(QString, expected);
    const QStringList repos = makeRepos(tabCount, QStringLiteral("files"));
    seedRecent(repos);
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->count(), tabCount);
    if (tabCount == 2) {
        // The last tab is current: the to-current rows must not pick the first one.
        tabs(window)->setCurrentIndex(1);
        if (sameTitles) {
            // Gives both tabs the same title, so that the offered list contains the same text
            // twice. The repositories behind them stay different, which lets the test see where
            // the files went.
            tabs(window)->setTabText(1, tabs(window)->tabText(0));
        }
    }

    ModalDriver modals;
    QStringList seen;
    QStringList offered;
    QString label;
    // One handler for either dialog, so the row records what really appeared instead of what was
    // expected. It answers directly, without onDialog(), because neither answer opens another
    // dialog from inside the handler.
    modals.add([&](QWidget *widget) {
        if (auto *dialog = qobject_cast<StartSelectActionDialog *>(widget)) {
            seen.append(QStringLiteral("start dialog"));
            pressStartButton(dialog, QDialogButtonBox::Cancel);
            return true;
        }
        if (auto *dialog = qobject_cast<QInputDialog *>(widget)) {
            seen.append(dialog->windowTitle());
            // Label and entries are copied before the dialog is closed, as it may no longer exist
            // when they are compared.
            label = dialog->labelText();
            offered = dialog->comboBoxItems();
            if (choose < 0) {
                dialog->reject();
            } else {
                dialog->setTextValue(offered.value(choose));
                dialog->accept();
            }
            return true;
        }
        return false;
    });

    const QStringList files = {m_fooDeb, m_barDeb};
    if (message == QLatin1String("files")) {
        window.addPackageFiles(files, false);
    } else {
        // arg() is applied only to a message with markers; on "raise" it would have nothing to
        // replace and Qt would print a warning.
        window.onMessageReceived(message.contains(QLatin1Char('%')) ? message.arg(m_fooDeb, m_barDeb)
                                                                    : message);
    }
    QVERIFY(waitForTabs(window));

    if (tabCount == 2 && message == QLatin1String("files")) {
        QCOMPARE(seen, QStringList{QStringLiteral("Choose repository")});
        QCOMPARE(label, QStringLiteral("Select the repository to add the package(s) to:"));
        QCOMPARE(offered, (QStringList{tabs(window)->tabText(0), tabs(window)->tabText(1)}));
    } else {
        QCOMPARE(seen, expected == QLatin1String("start dialog") ? QStringList{expected} : QStringList());
    }
    const QStringList both = {QStringLiteral("bar"), QStringLiteral("foo")};
    for (int i = 0; i < tabCount; ++i) {
        // For one tab the row says "tab 1" although the index is 0, hence the second condition.
        // Each other tab is checked to be still empty, so files added twice or to the wrong place
        // are noticed.
        const bool receives = expected == QStringLiteral("tab %1").arg(i) ||
                              (tabCount == 1 && expected == QLatin1String("tab 1"));
        QCOMPARE(packageNames(repos.at(i)), receives ? both : QStringList());
        if (receives) {
            // The repository that received the files must also be the current tab afterwards, so a
            // choice of the first tab has to switch away from the second.
            QCOMPARE(tabs(window)->currentIndex(), i);
        }
    }
}

void TestMainWindow::startAction_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("Create repo") << QStringLiteral("Create repo");
    QTest::newRow("Open repo") << QStringLiteral("Open repo");
    QTest::newRow("Cancel") << QStringLiteral("Cancel");
}

void TestMainWindow::startAction()
{
    QFETCH(QString, choice);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString existing = makeRepo(QStringLiteral("start"));
    // Placed in the home directory because the dialog below is given just a name, and the
    // repository is expected at that name under the home directory.
    const QString made = QDir::homePath() + QStringLiteral("/made-%1").arg(++m_repoCount);

    MessageBoxDriver boxes;
    ModalDriver modals;
    modals.add(onDialog<StartSelectActionDialog>([choice](StartSelectActionDialog *dialog) {
        // "Create repo" is the dialog's Ok button and "Open repo" its Open button, so the mapping
        // goes by standard button and not by label.
        pressStartButton(dialog, choice == QLatin1String("Create repo") ? QDialogButtonBox::Ok
                                 : choice == QLatin1String("Open repo") ? QDialogButtonBox::Open
                                                                        : QDialogButtonBox::Cancel);
    }));
    if (choice == QLatin1String("Create repo")) {
        // Queued second because this dialog opens after the start dialog has been answered. The
        // driver works strictly in order, so swapping the two would leave both dialogs unanswered.
        modals.add(onDialog<NewRepoDialog>([made](NewRepoDialog *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("m_nameLineEdit"))
                ->setText(QFileInfo(made).fileName());
            dialog->accept();
        }));
    } else if (choice == QLatin1String("Open repo")) {
        modals.add(chooseDirectory(existing));
    }

    QMimeData data;
    const QString list =
        QStringLiteral("%1\r\n%2\r\n")
            .arg(QUrl::fromLocalFile(m_fooDeb).toString(), QUrl::fromLocalFile(m_barDeb).toString());
    data.setData(QStringLiteral("text/uri-list"), list.toUtf8());
    // A drop reaches the widget that took the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(waitForTabs(window));
    // Shows that the second dialog really came up. Without it, a start dialog that closed without
    // any further step would be noticed later and with a less clear message.
    QVERIFY(modals.done());
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));

    const QStringList both = {QStringLiteral("bar"), QStringLiteral("foo")};
    if (choice == QLatin1String("Cancel")) {
        QCOMPARE(tabs(window)->count(), 0);
        // The dropped files are gone: a repository opened next gets none of them.
        ModalDriver open;
        // A driver of its own for the second part; the first one has an empty queue by now and
        // ignores the dialog.
        open.add(chooseDirectory(existing));
        action(window, QStringLiteral("m_openRepoAction"))->trigger();
        QVERIFY(waitForTabs(window));
        QCOMPARE(tabs(window)->count(), 1);
        QCOMPARE(packageNames(existing), QStringList());
        return;
    }
    const QString path = choice == QLatin1String("Create repo") ? made : existing;
    QCOMPARE(tabs(window)->count(), 1);
    QCOMPARE(tabs(window)->tabText(0), path);
    QCOMPARE(window.windowTitle(), QStringLiteral("Nimb admin repo: ") + path);
    // Polled, because adding the files may begin after the new tab's first jobs are done, and
    // waitForTabs() can return in between.
    QTRY_COMPARE(packageNames(path), both);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::filesWhileStartDialogOpen()
{
    MainWindow window;
    const QString existing = makeRepo(QStringLiteral("joined"));
    ModalDriver modals;
    int dialogs = 0;
    // The lambda may capture by reference: the window and the counter live in this function, which
    // does not return before the dialog is closed.
    modals.add(onDialog<StartSelectActionDialog>([&](StartSelectActionDialog *dialog) {
        ++dialogs;
        // A second start hands over a file while the dialog is open: it joins the pending files.
        window.onMessageReceived(m_barDeb);
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == dialog);
        pressStartButton(dialog, QDialogButtonBox::Open);
    }));
    modals.add(chooseDirectory(existing));
    window.addPackageFiles({m_fooDeb}, false);
    QVERIFY(waitForTabs(window));
    // A second start dialog would be offered to the directory handler, which turns it down. One
    // dialog in total means that the message joined the pending files, and the next check finds
    // both packages in the one repository.
    QCOMPARE(dialogs, 1);
    QTRY_COMPARE(packageNames(existing), (QStringList{QStringLiteral("bar"), QStringLiteral("foo")}));
}

void TestMainWindow::createReplaces_data()
{
    QTest::addColumn<int>("answerValue");
    QTest::newRow("Replace it? Yes") << int(QMessageBox::Yes);
    QTest::newRow("Replace it? No") << int(QMessageBox::No);
}

void TestMainWindow::createReplaces()
{
    QFETCH(int, answerValue);
    // The table holds the button as int, a type Qt Test can store without registering the enum,
    // and it is converted back here.
    const auto answer = QMessageBox::StandardButton(answerValue);
    // A directory of other files where the new repository goes: only the user's Yes may replace it.
    const QString path = QDir::homePath() + QStringLiteral("/taken-%1").arg(++m_repoCount);
    QVERIFY(QDir().mkpath(path));
    QFile other(path + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    MainWindow window;
    MessageBoxDriver boxes;
    boxes.setAnswers({answer});
    ModalDriver modals;
    modals.add(onDialog<NewRepoDialog>([path, answer](NewRepoDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("m_nameLineEdit"))->setText(QFileInfo(path).fileName());
        // accept() returns after the "Replace it?" box has been answered by the message box
        // driver. The ModalDriver leaves that box alone, since its only handler was removed before
        // this answer started.
        dialog->accept();
        if (answer != QMessageBox::Yes) {
            // After No the dialog stays open so that the user can choose another name; it has to
            // be closed here or the triggered action below would not return.
            dialog->reject();
        }
    }));
    action(window, QStringLiteral("m_newRepoAction"))->trigger();
    QVERIFY(waitForTabs(window));
    QVERIFY(modals.done());
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.shown().first().text.contains(QLatin1String("Replace it?")),
             qPrintable(boxes.shown().first().text));
    if (answer == QMessageBox::Yes) {
        QCOMPARE(tabs(window)->count(), 1);
        // conf/distributions marks a finished repository, and the missing notes.txt proves that
        // the old directory was replaced and not merely filled up.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/conf/distributions")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/notes.txt")));
        QCOMPARE(WindowFixture::recentTexts(window), QStringList{path});
    } else {
        QCOMPARE(tabs(window)->count(), 0);
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/notes.txt")));
        // After No not even a part of a repository may have been written beside the user's file.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/conf")));
    }
}

// ---------------------------------------------------------------------------------------------------------

void TestMainWindow::recentSixthOpen()
{
    const QStringList repos = makeRepos(6, QStringLiteral("recent"));
    // The recent list holds five entries. Five are seeded and the sixth repository is kept back,
    // so that opening it has to push one out.
    seedRecent(repos.mid(0, 5));
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->count(), 5);
    QCOMPARE(WindowFixture::recentTexts(window), repos.mid(0, 5));
    ModalDriver modals;
    modals.add(chooseDirectory(repos.last()));
    action(window, QStringLiteral("m_openRepoAction"))->trigger();
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->count(), 6);
    QCOMPARE(tabs(window)->currentIndex(), 5);
    // The new path goes to the end and the oldest drops off the front: entries 1 to 5 remain of
    // the paths 0 to 5. The tab of path 0 stays open all the same.
    QCOMPARE(WindowFixture::recentTexts(window), repos.mid(1, 5));
    // Stored under a key of its own, apart from the list of open repositories that seedRecent()
    // writes, and already up to date while the window is still open.
    QCOMPARE(QSettings().value(QStringLiteral("recentRepoList")).toStringList(), repos.mid(1, 5));
    // The actions are named by their place.
    QCOMPARE(window.findChild<QAction *>(QStringLiteral("m_recentAction0"))->text(), repos.at(1));
    QCOMPARE(window.findChild<QAction *>(QStringLiteral("m_recentAction4"))->text(), repos.at(5));

    // A recent action opens its path; one already open switches to its tab.
    tabs(window)->setCurrentIndex(0);
    // Place 2 of the list, which now begins with path 1, is path 3. Tab 0 was made current first,
    // so the switch can be seen, and the tab count shows that nothing was opened twice.
    window.findChild<QAction *>(QStringLiteral("m_recentAction2"))->trigger();
    QCOMPARE(tabs(window)->count(), 6);
    QCOMPARE(tabs(window)->tabText(tabs(window)->currentIndex()), repos.at(3));
}

void TestMainWindow::recentStaleAndRestart()
{
    const QString first = makeRepo(QStringLiteral("restart"));
    const QString stale = makeRepo(QStringLiteral("stale"));
    const QString second = makeRepo(QStringLiteral("restart"));
    // Without conf/distributions the directory is no longer a repository, though it still exists.
    // The stale entry stands in the middle to show that the one behind it is still opened.
    QVERIFY(QFile::remove(stale + QStringLiteral("/conf/distributions")));
    seedRecent({first, stale, second});
    {
        MainWindow window;
        QVERIFY(waitForTabs(window));
        QCOMPARE(tabs(window)->count(), 2);
        QCOMPARE(tabs(window)->tabText(0), first);
        QCOMPARE(tabs(window)->tabText(1), second);
        QCOMPARE(tabs(window)->currentIndex(), 0);
        QCOMPARE(window.windowTitle(), QStringLiteral("Nimb admin repo: ") + first);
        QCOMPARE(WindowFixture::recentTexts(window), (QStringList{first, second}));
        // Two tabs show the tab bar.
        QVERIFY(tabs(window)->tabBar()->isVisibleTo(&window));
    }
    // Read after the first window is destroyed, so that a list written on closing counts as well.
    // The stale path must be gone from it, and the order kept, for the next start.
    QCOMPARE(QSettings().value(QStringLiteral("recentOpennedRepos")).toStringList(),
             (QStringList{first, second}));
    MainWindow again;
    QVERIFY(waitForTabs(again));
    QCOMPARE(tabs(again)->count(), 2);
    QCOMPARE(tabs(again)->currentIndex(), 0);
    // A repository opened shows its actions.
    QVERIFY(action(again, QStringLiteral("m_addPackagesAction"))->isEnabled());
    QVERIFY(action(again, QStringLiteral("m_changeRepoAction"))->isEnabled());
    QVERIFY(again.findChild<QMenu *>(QStringLiteral("m_editMenu"))->menuAction()->isEnabled());
}

void TestMainWindow::recentTabClose()
{
    const QStringList repos = makeRepos(3, QStringLiteral("close"));
    seedRecent(repos);
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->count(), 3);
    // Emits the signal that the close button of a tab would cause. The tab leaves the widget at
    // once, even if its object is deleted later.
    emit tabs(window)->tabCloseRequested(1);
    QCOMPARE(tabs(window)->count(), 2);
    // The closed repository leaves the recent list too, and the tabs behind it move up: path 2 is
    // now at index 1.
    QCOMPARE(WindowFixture::recentTexts(window), (QStringList{repos.at(0), repos.at(2)}));
    QCOMPARE(tabs(window)->tabText(0), repos.at(0));
    QCOMPARE(tabs(window)->tabText(1), repos.at(2));
}

void TestMainWindow::geometryRoundTrip()
{
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The default size, seen because init() has cleared any stored geometry.
        QCOMPARE(window.size(), QSize(1000, 500));
        window.setGeometry(150, 120, 800, 420);
        // Lets the move and resize events arrive before the window is destroyed, so that the
        // geometry it stores is the new one.
        QCoreApplication::processEvents();
    }
    MainWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry().size(), QSize(800, 420));
    QCOMPARE(again.geometry().topLeft(), QPoint(150, 120));
}

// ---------------------------------------------------------------------------------------------------------

void TestMainWindow::tabSignalsActOnTheirTab()
{
    const QStringList repos = makeRepos(2, QStringLiteral("signal"));
    seedRecent(repos);
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QCOMPARE(tabs(window)->currentIndex(), 0);
    RepoWidget *background = tab(window, 1);
    // The background tab's signals change neither the title nor the actions of the current one, and its
    // model's index never reaches the current tab's proxy.
    const QString title = window.windowTitle();
    // The signals are emitted from outside on the background tab, with values that would visibly
    // change the window if it did not check which tab sent them.
    emit background->newTabTitle(QStringLiteral("/elsewhere"));
    QCOMPARE(window.windowTitle(), title);
    emit background->enableRemovePackagesAction(true);
    QVERIFY(!action(window, QStringLiteral("m_removePackagesAction"))->isEnabled());
    emit background->srcListActionSetVisible(true);
    QVERIFY(!action(window, QStringLiteral("m_removeSrcListAction"))->isVisible());
    emit background->currItemChanged(background->repoProxyModel()->index(0, 0));
    // needCloseRepo closes the tab that sent it.
    QPointer<RepoWidget> gone = background;
    // The sender is in the middle of its own signal here. The tab is removed at once, but its
    // object must live on until the signal has returned and its engine is idle, so the pointer is
    // checked by polling further down.
    emit background->needCloseRepo();
    QCOMPARE(tabs(window)->count(), 1);
    QCOMPARE(tabs(window)->tabText(0), repos.at(0));
    // The closed tab is deleted once its engine is idle.
    QTRY_VERIFY(!gone);
}

void TestMainWindow::lastTabClosed()
{
    const QString repo = makeRepo(QStringLiteral("last"));
    seedRecent({repo});
    MainWindow window;
    QVERIFY(waitForTabs(window));
    QVERIFY(action(window, QStringLiteral("m_addPackagesAction"))->isEnabled());
    QPointer<RepoWidget> closed = tab(window, 0);
    emit tabs(window)->tabCloseRequested(0);
    QCOMPARE(tabs(window)->count(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("Nimb admin repo"));
    // Each of these works on the current repository and has to go back to its disabled state, or a
    // click would act on a tab that no longer exists.
    for (const char *name : {"m_addPackagesAction", "m_removeRepoAction", "m_changeRepoAction",
                             "m_removePackagesAction", "m_checkDependsAction", "m_publishRepoAction"}) {
        QVERIFY2(!action(window, QString::fromLatin1(name))->isEnabled(), name);
    }
    QVERIFY(!window.findChild<QMenu *>(QStringLiteral("m_editMenu"))->menuAction()->isEnabled());
    // This menu stays enabled, unlike Edit, because it holds "Show published repos", which needs
    // no open repository.
    QVERIFY(window.findChild<QMenu *>(QStringLiteral("m_publicationMenu"))->menuAction()->isEnabled());
    QVERIFY(action(window, QStringLiteral("m_showPublishedReposAction"))->isEnabled());
    QVERIFY(WindowFixture::recentTexts(window).isEmpty());
    QTRY_VERIFY(!closed);
}

void TestMainWindow::filterFollowsTabs()
{
    // foo's one Depends entry is unchecked (undefined) in both tabs.
    const QStringList repos = makeRepos(2, QStringLiteral("filter"));
    for (const QString &path : repos) {
        // The package is put into the repositories on disk before the window exists, so the tabs
        // find it when they load and no add job is involved.
        TempRepo repo(path);
        QVERIFY2(repo.include(m_fooDeb, QStringLiteral("main"), QString(), QStringLiteral("misc"),
                              QStringLiteral("optional")),
                 qPrintable(repo.lastError()));
    }
    seedRecent(repos);
    MainWindow window;
    QVERIFY(waitForTabs(window));
    // Selects foo as a click in the tree would, since the dependency list follows the current row.
    // The source index has to be mapped first, as the view works on the proxy. If foo is missing,
    // the invalid index selects nothing and the false result stops the test.
    const auto showFoo = [](RepoWidget *repoTab) {
        const QModelIndex foo = findPackage(repoTab->repoModel(), QStringLiteral("foo"));
        const QModelIndex proxyIndex = repoTab->repoProxyModel()->mapFromSource(foo);
        repoTab->repoTreeView()->selectionModel()->setCurrentIndex(proxyIndex,
                                                                   QItemSelectionModel::ClearAndSelect);
        return foo.isValid();
    };
    QVERIFY(showFoo(tab(window, 0)));
    QVERIFY(showFoo(tab(window, 1)));
    QTRY_COMPARE(tab(window, 0)->dependsProxyModel()->rowCount(), 1);
    QTRY_COMPARE(tab(window, 1)->dependsProxyModel()->rowCount(), 1);

    QAction *undefined = action(window, QStringLiteral("m_showDependsUndefinedAction"));
    // The filter actions belong to the window, but each tab has its own filter model. A change is
    // applied to the current tab at once and to another tab when that becomes current, which the
    // counts below follow step by step.
    undefined->setChecked(false);
    QCOMPARE(tab(window, 0)->dependsProxyModel()->rowCount(), 0);
    // The other tab gets the states when it becomes current.
    QCOMPARE(tab(window, 1)->dependsProxyModel()->rowCount(), 1);
    tabs(window)->setCurrentIndex(1);
    QCOMPARE(tab(window, 1)->dependsProxyModel()->rowCount(), 0);
    // The other states leave undefined rows hidden.
    action(window, QStringLiteral("m_showDependsErrorAction"))->setChecked(false);
    QCOMPARE(tab(window, 1)->dependsProxyModel()->rowCount(), 0);
    // Tab 1 is current now, so its row comes back, while tab 0 keeps the filter it got before and
    // still shows none.
    undefined->setChecked(true);
    QCOMPARE(tab(window, 1)->dependsProxyModel()->rowCount(), 1);
    QCOMPARE(tab(window, 0)->dependsProxyModel()->rowCount(), 0);
}

void TestMainWindow::hideStatusLine()
{
    const QString repo = makeRepo(QStringLiteral("status"));
    seedRecent({repo});
    MainWindow window;
    window.show();
    QVERIFY(waitForTabs(window));
    QAction *hide = action(window, QStringLiteral("m_hideStatusLineAction"));
    // The action works as a switch and names the next step: after hiding it offers to show, and
    // the second trigger returns to the first text.
    hide->trigger();
    QCOMPARE(hide->text(), QStringLiteral("Show status line"));
    hide->trigger();
    QCOMPARE(hide->text(), QStringLiteral("Hide status line"));
}

int main(int argc, char *argv[])
{
    // Before any thread exists: a mount namespace of this process alone, whose mounts do not propagate.
    const bool privateMounts = SmallDisk::enterPrivateMountNamespace();
    // Comes after the namespace call because the application object may start threads, and a
    // thread that already exists keeps the mounts it was started with.
    QApplication app(argc, argv);
    // Sets the names that choose the settings store. It has to happen before the tests, as init()
    // resets that store and the windows read from it.
    WindowFixture::useProgramNames();
    TestMainWindow test(privateMounts);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
