// Every command of the main window driven from its action or button, as the user reaches it (trigger() and
// clicks, never the slot), against real reprepro repositories, dpkg-built packages, a private apt root, a
// temporary GNUPGHOME and the real helper on a private bus.
#include "app/mainwindow.h"
#include "engine/enginetypes.h"
#include "platform/nimbintegration.h"
#include "tests/app/windowfixture.h"
#include "tests/publication/fakepolkitauthority.h"
#include "tests/publication/helperprocess.h"
#include "tests/publication/publictree.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"
#include "tests/upgrade/aptworld.h"
#include "view/dependsmodel.h"
#include "view/dependsproxymodel.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

using WindowFixture::action;

namespace {

// Records and rejects every modal dialog that is not a message box, for as long as it lives.
class DialogCanceller
{
public:
    // A modal dialog spins its own event loop inside trigger(), so the test cannot act until it
    // closes. The timer fires in that nested loop, looks for the dialog and rejects it, which lets
    // trigger() return. The object must therefore exist before the action is triggered.
    DialogCanceller()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Message boxes are left to MessageBoxDriver, so the two helpers can run side by side.
            // A dialog that is not visible is one still to be shown or one already rejected, and
            // counting it would record it twice.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || qobject_cast<QMessageBox *>(dialog) || !dialog->isVisible()) {
                return;
            }
            // The dynamic class name is recorded, so a subclass appears under its own name as long
            // as it declares Q_OBJECT. A dialog opened after the first is closed adds a second
            // entry, which makes a comparison with a one-element list fail.
            m_classes.append(QString::fromLatin1(dialog->metaObject()->className()));
            dialog->reject();
        });
        m_timer.start(20);
    }
    QStringList classes() const { return m_classes; }

private:
    QTimer m_timer;
    QStringList m_classes;
};

// Null when the current page is not a RepoWidget or no tab is open. The window must have a
// QTabWidget, as the lookup is dereferenced unchecked.
RepoWidget *currentTab(const MainWindow &window)
{
    return qobject_cast<RepoWidget *>(window.findChild<QTabWidget *>()->currentWidget());
}

// The row of the package `name` in the tab's repository model (invalid when there is none).
QModelIndex packageRow(RepoWidget *tab, const QString &name)
{
    // The search goes through the source model, below its first top-level row, so a package is
    // found whether or not the tree's proxy shows it.
    const QModelIndexList leaves = RepoModel::leafIndexes(tab->repoModel(), tab->repoModel()->index(0, 0));
    for (const QModelIndex &leaf : leaves) {
        // A leaf that carries no PackageInfoPtr under role 256 converts to a null pointer and is
        // passed over. Names are compared whole: "app" does not match "libapp".
        const PackageInfoPtr info = leaf.data(256).value<PackageInfoPtr>();
        if (info && info->name == name) {
            return leaf;
        }
    }
    return QModelIndex();
}

// Selects the package `name` in the tab's tree, as a click on its row would.
bool selectPackage(RepoWidget *tab, const QString &name)
{
    const QModelIndex row = packageRow(tab, name);
    if (!row.isValid()) {
        return false;
    }
    // The view's selection model belongs to the proxy, so the source index has to be mapped before
    // use. ClearAndSelect makes the row both current and the sole selection. The true returned
    // afterwards says that the package was found in the source model.
    tab->repoTreeView()->selectionModel()->setCurrentIndex(tab->repoProxyModel()->mapFromSource(row),
                                                           QItemSelectionModel::ClearAndSelect);
    return true;
}

// The paths inside an archive.
QStringList archiveEntries(const QString &archive)
{
    // A failure returns one entry holding tar's error text instead of an empty list, so the
    // comparison that fails on it prints the reason.
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0) {
        return {QStringLiteral("tar failed: ") + QString::fromLocal8Bit(tar.readAllStandardError())};
    }
    return QString::fromLocal8Bit(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The names of the .deb files inside an archive.
QStringList debsIn(const QString &archive)
{
    QStringList debs;
    const QStringList lines = archiveEntries(archive);
    for (const QString &line : lines) {
        if (line.endsWith(QLatin1String(".deb"))) {
            // "pool/main/f/foo/foo_1.0_amd64.deb" is cut at its last slash to "foo_1.0_amd64.deb",
            // then at the first underscore to "foo".
            debs.append(line.section(QLatin1Char('/'), -1).section(QLatin1Char('_'), 0, 0));
        }
    }
    // Sorted so that the order inside the archive does not matter; expected lists must be written
    // in sorted order too. Duplicates are kept, so a package packed twice shows up as a
    // difference.
    debs.sort();
    return debs;
}

// Reduces lines of the repository listing to "name version". A line ending in "|contrib|amd64:
// placed 3.0" splits at the spaces: field 0, with component and architecture, is dropped, and
// fields 1 and 2 give "placed 3.0". A test that cares about the component has to look at the raw
// line.
QStringList names(const QStringList &listLines)
{
    QStringList found;
    for (const QString &line : listLines) {
        found.append(line.section(QLatin1Char(' '), 1, 1).remove(QLatin1Char(':')) + QLatin1Char(' ') +
                     line.section(QLatin1Char(' '), 2, 2));
    }
    return found;
}

} // namespace

class TestMainWindowActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cancelledDialogs_data();
    void cancelledDialogs();
    void messageBoxes_data();
    void messageBoxes();
    void exportThenImportArchive();
    void exportSelection_data();
    void exportSelection();
    void checkDependsFromMenu_data();
    void checkDependsFromMenu();
    void addDependencyFromDependsView();
    void addFromExternalRepo();
    void settingsAccepted();
    void parametersAccepted();
    void treeContextMenu_data();
    void treeContextMenu();
    void viewActions();
    void contents();
    void recentEntryThenExit();
    void publishButtons();

private:
    // Returns the path of the built file, or an empty string when the build failed.
    QString buildDeb(const QString &name, const QString &version, const QString &depends = QString());
    bool fill(TempRepo &repo, const QList<QStringList> &packages);
    QString freshRepoPath(const QString &stem);

    // Holds the built packages, most repositories and the exported archives. It has to outlive the
    // TempRepo objects, as some tests open repositories by path after the TempRepo that made them
    // is gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_public;
    std::unique_ptr<WindowFixture::PrivatePublication> m_publication;
    FakePolkitAuthority m_polkit;
    std::unique_ptr<World> m_world;
    std::unique_ptr<GnupgHome> m_gnupg;
    // Number of paths handed out by freshRepoPath(). Archive names use it as well, which ties an
    // archive to the repository made just before it.
    int m_repos = 0;
};

void TestMainWindowActions::initTestCase()
{
    WindowFixture::useProgramNames();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Published repositories are read by the HTTP server as another user: a tree everyone may enter.
    m_public = PublicTree::make(QStringLiteral("nimb-actions-test"));
    QVERIFY(m_public);
    m_gnupg = std::make_unique<GnupgHome>();
    // The key is made before the environment points at this home, and both precede the first
    // window, so that processes started from then on inherit a GNUPGHOME that already has its
    // signer.
    QVERIFY2(m_gnupg->generateKey(QStringLiteral("Nimb Signer <signer@example.org>")),
             qPrintable(m_gnupg->lastError()));
    m_gnupg->setAsEnvironment();
    m_publication = std::make_unique<WindowFixture::PrivatePublication>();
    // The private apt every window of this test asks: set before the first window reads the sources.
    m_world = std::make_unique<World>();
    QVERIFY(m_world->isValid());
    // The dependency tests rest on this package: "needy" and "placed" depend on libdep, which is
    // not put in their repositories, so a check can find it in these sources alone, and a download
    // has to bring exactly "libdep 1.0".
    QVERIFY2(m_world->addSource({{QStringLiteral("libdep"), QStringLiteral("1.0")}}),
             qPrintable(m_world->error()));
    // apt knows a source's packages only after an update, so this has to follow addSource().
    QVERIFY2(m_world->update(), qPrintable(m_world->error()));
    QVERIFY2(m_polkit.start(), qPrintable(m_polkit.error()));
}

void TestMainWindowActions::init()
{
    // The reset comes first, as it would otherwise undo the two values set below.
    WindowFixture::resetSettings();
    QSettings settings;
    // With these two off, "Add packages..." goes straight to the file chooser, which is what
    // cancelledDialogs() expects of it, and adding does not bring a dependency check along.
    // settingsAccepted() switches the check on again through the dialog.
    settings.setValue(QStringLiteral("showAddPkgSettings"), false);
    settings.setValue(QStringLiteral("addPkgCheckDepends"), false);
    // Written out now, before the test opens a window that reads them.
    settings.sync();
}

// The build directory is named after package and version, without the depends. "needy" 1.0 is
// built with libdep in some tests and with libmissing in another, each time into debs-needy-1.0,
// so the returned file should be used before the same name and version is built again. fill() does
// so by including it at once.
QString TestMainWindowActions::buildDeb(const QString &name, const QString &version, const QString &depends)
{
    // reprepro wants a section and a priority for a package it includes; fixed values spare each
    // test from giving them.
    DebSpec package;
    package.name = name;
    package.version = version;
    package.section = QStringLiteral("utils");
    package.priority = QStringLiteral("optional");
    package.depends = depends;
    QString error;
    const QString deb =
        DebBuilder::build(package, m_dir->filePath(QStringLiteral("debs-%1-%2").arg(name, version)), &error);
    // The empty path does not say what went wrong, so the builder's reason goes into the test log
    // here.
    if (deb.isEmpty()) {
        qWarning("%s", qPrintable(error));
    }
    return deb;
}

// Creates the repository and includes into main a package built for each entry (name, version and, where
// given, depends). False when a step failed: repo.lastError() says which.
bool TestMainWindowActions::fill(TempRepo &repo, const QList<QStringList> &packages)
{
    if (!repo.create()) {
        return false;
    }
    for (const QStringList &package : packages) {
        // value() gives an empty string for a missing index, so {"foo", "1.0"} builds a package
        // without dependencies, and a third element becomes the depends field.
        if (!repo.include(buildDeb(package.value(0), package.value(1), package.value(2)),
                          QStringLiteral("main"))) {
            return false;
        }
    }
    return true;
}

QString TestMainWindowActions::freshRepoPath(const QString &stem)
{
    // The counter is shared by all stems and is not reset between tests: a full run begins with
    // cancel-1 to cancel-14, then export-15 and import-16. Data rows of one test thus get
    // different directories even though they pass the same stem.
    return m_dir->filePath(QStringLiteral("%1-%2").arg(stem).arg(++m_repos));
}

void TestMainWindowActions::cancelledDialogs_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    // The action's name doubles as the row's tag, so a failure names the action. The second value
    // is the dialog's class name, in the form DialogCanceller records it.
    const auto row = [](const char *name, const char *dialog) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(dialog);
    };
    row("m_newRepoAction", "NewRepoDialog");
    row("m_openRepoAction", "QFileDialog");
    row("m_importRepoAction", "QFileDialog");
    row("m_importPackagesAction", "QFileDialog");
    row("m_exportFullRepoAction", "QFileDialog");
    row("m_exportAllPackagesAction", "QFileDialog");
    row("m_exportSelectedPackagesAction", "QFileDialog");
    row("m_exportWithDependsAction", "QFileDialog");
    // A file chooser and not the settings dialog, because init() has turned showAddPkgSettings
    // off.
    row("m_addPackagesAction", "QFileDialog");
    row("m_addPkgSettingsAction", "AddPkgSettingsDialog");
    row("m_parametersAction", "ParametersDialog");
    row("m_editExternalReposAction", "EditExternalReposDialog");
    row("m_addPackageFromExtRepoAction", "AddPackageDialog");
    row("m_showPublishedReposAction", "PublishedReposDialog");
}

// Each dialog the action opens, cancelled, changes nothing: no job, no tab, no setting, the repository as
// it was.
void TestMainWindowActions::cancelledDialogs()
{
    QFETCH(QString, action);
    QFETCH(QString, dialog);

    TempRepo repo(freshRepoPath(QStringLiteral("cancel")));
    QVERIFY2(fill(repo, {{QStringLiteral("foo"), QStringLiteral("1.0")}}), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    // The actions that export selected packages need a selection to be enabled; with one made
    // here, a single setup serves all rows.
    QVERIFY(selectPackage(tab, QStringLiteral("foo")));
    // The fetched variable named "action" hides the helper function of the same name, so the
    // global scope has to be spelled out.
    QAction *triggered = ::action(*window, action);
    QVERIFY(triggered);
    QVERIFY2(triggered->isEnabled(), "the action is offered with a package selected");
    const QStringList before = repo.list();
    // The baseline is taken after the window has opened, so keys written while opening do not
    // count as a change made by the cancelled dialog.
    QSettings().sync();
    const QStringList keysBefore = QSettings().allKeys();

    // Both helpers have to be running before trigger(), which does not return while a modal dialog
    // waits for an answer.
    MessageBoxDriver boxes;
    DialogCanceller canceller;
    // Created once the tab is open, so jobs started by the opening are not counted.
    QSignalSpy started(tab->repoShell(), &RepoShell::started);
    triggered->trigger();
    // Gives work that the action might have queued for the event loop time to begin; without it,
    // the checks below could pass before a wrongly started job shows itself.
    QTest::qWait(100);
    QVERIFY(waitForJobs(*tab->repoShell()));

    // An exact list: the expected dialog, once, and no other before or after it.
    QCOMPARE(canceller.classes(), QStringList{dialog});
    QCOMPARE(boxes.summaries(), QStringList());
    QCOMPARE(started.count(), 0);
    QCOMPARE(window->findChild<QTabWidget *>()->count(), 1);
    QCOMPARE(repo.list(), before);
    // Flushes pending writes, then compares the names of the keys with the baseline.
    QSettings().sync();
    QCOMPARE(QSettings().allKeys(), keysBefore);
}

void TestMainWindowActions::messageBoxes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("summary");
    // The expected text is a prefix in the form "title: text". It ends at "Version", so the test
    // does not depend on what follows that word.
    QTest::newRow("About") << "m_aboutAction"
                           << "About Nimb admin repo: Nimb admin repo\nVersion";
    // Debian has no editor of the sources lists: its installation is offered, and nothing runs.
    QTest::newRow("Edit sources lists")
        << "m_sourceListAction"
        << "Error: Package nimb-admin-sourcelist is not installed! Do you want to install it?";
}

void TestMainWindowActions::messageBoxes()
{
    QFETCH(QString, action);
    QFETCH(QString, summary);

    // No repository is open here: both actions have to be available without a tab.
    auto window = WindowFixture::openWindow({});
    QAction *triggered = ::action(*window, action);
    QVERIFY(triggered);
    QVERIFY(triggered->isEnabled() && triggered->isVisible());
    MessageBoxDriver boxes;
    // Declines the offered installation. The answer is set before trigger(), which blocks until
    // the box is closed.
    boxes.setAnswers({QMessageBox::No});
    triggered->trigger();
    QTest::qWait(100);
    // Exactly one box. A failed comparison leaves the test, so first() below is not reached when
    // no box was shown.
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.summaries().first().startsWith(summary), qPrintable(boxes.summaries().first()));
}

// "Export all packages" writes an archive that "Import packages from archive" takes into another repository.
void TestMainWindowActions::exportThenImportArchive()
{
    TempRepo source(freshRepoPath(QStringLiteral("export")));
    QVERIFY2(fill(source, {{QStringLiteral("foo"), QStringLiteral("1.0")},
                           {QStringLiteral("bar"), QStringLiteral("2.0")}}),
             qPrintable(source.lastError()));
    TempRepo target(freshRepoPath(QStringLiteral("import")));
    QVERIFY2(target.create(), qPrintable(target.lastError()));
    // A fixed name is enough, since this test has no data rows and runs once.
    const QString archive = m_dir->filePath(QStringLiteral("all-packages.tgz"));

    auto window = WindowFixture::openWindow({source.path(), target.path()});
    auto *tabs = window->findChild<QTabWidget *>();
    QCOMPARE(tabs->count(), 2);
    // The tabs are expected in the order of the paths given to openWindow(); the check of
    // sourceTab's path guards that assumption.
    auto *sourceTab = qobject_cast<RepoWidget *>(tabs->widget(0));
    auto *targetTab = qobject_cast<RepoWidget *>(tabs->widget(1));
    QCOMPARE(sourceTab->repoPath(), source.path());
    // Export and import act on the current tab, so each half of the test selects its tab first.
    tabs->setCurrentWidget(sourceTab);

    MessageBoxDriver boxes;
    WindowFixture::DialogScript script;
    // The answer is queued before trigger(), because the file chooser blocks the call.
    script.add(WindowFixture::DialogScript::chooseFile(archive));
    action(*window, QStringLiteral("m_exportAllPackagesAction"))->trigger();
    // Zero pending steps proves that the chooser was shown and answered. A step left over would
    // mean the action never asked, and would also be handed to the next dialog.
    QCOMPARE(script.pending(), 0);
    // trigger() returns once the job is started, not when it is done; the archive may be looked at
    // only after the wait.
    QVERIFY(waitForJobs(*sourceTab->repoShell()));
    QVERIFY2(QFileInfo::exists(archive), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    // In sorted order, as debsIn() returns them.
    QCOMPARE(debsIn(archive), (QStringList{QStringLiteral("bar"), QStringLiteral("foo")}));

    tabs->setCurrentWidget(targetTab);
    script.add(WindowFixture::DialogScript::chooseFile(archive));
    action(*window, QStringLiteral("m_importPackagesAction"))->trigger();
    QCOMPARE(script.pending(), 0);
    QVERIFY(waitForJobs(*targetTab->repoShell()));
    // The driver has been alive since before the export, so this covers both halves: neither
    // showed a message box.
    QCOMPARE(boxes.summaries(), QStringList());
    QStringList imported = names(target.list());
    imported.sort();
    QCOMPARE(imported, (QStringList{QStringLiteral("bar 2.0"), QStringLiteral("foo 1.0")}));
    // The import went into the current tab, no new one.
    QCOMPARE(tabs->count(), 2);
    // Both packages are still in the source: the export took nothing out of it.
    QCOMPARE(names(source.list()).size(), 2);
}

void TestMainWindowActions::exportSelection_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("debs");
    // The expected names are in sorted order, to match debsIn().
    QTest::newRow("selected") << "m_exportSelectedPackagesAction" << QStringList{QStringLiteral("app")};
    QTest::newRow("with depends") << "m_exportWithDependsAction"
                                  << QStringList{QStringLiteral("app"), QStringLiteral("libapp")};
}

// The selected package alone, or with what it depends on from the repository; an unrelated package never.
void TestMainWindowActions::exportSelection()
{
    QFETCH(QString, action);
    QFETCH(QStringList, debs);

    TempRepo repo(freshRepoPath(QStringLiteral("selection")));
    // libapp 1.2 satisfies ">= 1.0", so it belongs to the export with dependencies; "other" is
    // related to neither and is there to be left out.
    QVERIFY2(fill(repo, {{QStringLiteral("app"), QStringLiteral("1.0"), QStringLiteral("libapp (>= 1.0)")},
                         {QStringLiteral("libapp"), QStringLiteral("1.2")},
                         {QStringLiteral("other"), QStringLiteral("1.0")}}),
             qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QVERIFY(selectPackage(tab, QStringLiteral("app")));
    QAction *exporting = ::action(*window, action);
    QVERIFY(exporting->isVisible() && exporting->isEnabled());

    // The number is that of the repository just made, so the two rows write selection-17.tgz and
    // selection-18.tgz in a full run. An archive left by the first row cannot satisfy the
    // existence check of the second.
    const QString archive = m_dir->filePath(QStringLiteral("selection-%1.tgz").arg(m_repos));
    MessageBoxDriver boxes;
    WindowFixture::DialogScript script;
    script.add(WindowFixture::DialogScript::chooseFile(archive));
    exporting->trigger();
    QCOMPARE(script.pending(), 0);
    QVERIFY(waitForJobs(*tab->repoShell()));
    QVERIFY2(QFileInfo::exists(archive), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QCOMPARE(debsIn(archive), debs);
}

void TestMainWindowActions::checkDependsFromMenu_data()
{
    QTest::addColumn<QString>("scope");
    // The scope is carried as an int, because that is how it is compared with dependsRepoType(),
    // and QCOMPARE needs both sides to be of one type.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("trigger");
    // The rows pair the scopes with the two actions that start a check: the tool bar's with the
    // local scope, the menu's with the public and the full one.
    QTest::newRow("local, tool bar") << "m_checkDependsLocalAction" << int(DEPENDS_REPO_LOCAL)
                                     << "m_checkDependsAction";
    QTest::newRow("public, menu") << "m_checkDependsPublicAction" << int(DEPENDS_REPO_PUBLIC)
                                  << "m_checkDependStartAction";
    QTest::newRow("all, menu") << "m_checkDependsAllAction" << int(DEPENDS_REPO_ALL)
                               << "m_checkDependStartAction";
}

// The scope chosen in the menu is the scope the tab's check runs in; either check action runs it.
void TestMainWindowActions::checkDependsFromMenu()
{
    QFETCH(QString, scope);
    QFETCH(int, type);
    QFETCH(QString, trigger);

    TempRepo repo(freshRepoPath(QStringLiteral("check")));
    QVERIFY2(fill(repo, {{QStringLiteral("needy"), QStringLiteral("1.0"), QStringLiteral("libdep")}}),
             qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QVERIFY(selectPackage(tab, QStringLiteral("needy")));

    action(*window, scope)->trigger();
    QVERIFY(action(*window, scope)->isChecked());
    // The shell takes over the scope as soon as the entry is chosen, before a check has been
    // started.
    QCOMPARE(tab->repoShell()->dependsRepoType(), type);

    MessageBoxDriver boxes;
    // Created before the check is triggered, so its end cannot be missed however fast it comes.
    QSignalSpy finished(tab->repoShell(), &RepoShell::finished);
    QAction *check = action(*window, trigger);
    QVERIFY(check->isEnabled());
    check->trigger();
    // Waits for the first job to end, then for whatever is still running, so that the list of
    // finished jobs read next is complete.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    QVERIFY(waitForJobs(*tab->repoShell()));
    const QList<int> jobs = WindowFixture::finishedJobs(finished);
    // Looks for the check among the finished jobs instead of comparing the whole list, as other
    // jobs may end in the same stretch.
    QVERIFY2(jobs.contains(int(JOB_CHECK_DEPENDS)), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QCOMPARE(tab->repoShell()->dependsRepoType(), type);
    // The shown package's result comes back with the columns of that scope.
    QTRY_COMPARE(tab->dependsModel()->dependsRepoType(), type);
}

// A dependency found in the apt sources, selected in the dependency view, is downloaded into the
// repository by "Add package to local repository".
void TestMainWindowActions::addDependencyFromDependsView()
{
    TempRepo repo(freshRepoPath(QStringLiteral("depview")));
    QVERIFY2(fill(repo, {{QStringLiteral("needy"), QStringLiteral("1.0"), QStringLiteral("libdep")}}),
             qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path(), true);
    QVERIFY(tab);
    QVERIFY(selectPackage(tab, QStringLiteral("needy")));
    action(*window, QStringLiteral("m_checkDependsPublicAction"))->trigger();
    MessageBoxDriver boxes;
    action(*window, QStringLiteral("m_checkDependStartAction"))->trigger();
    // Waits for the whole window and not just for the first finished job: the view's rows are read
    // right afterwards and must be those of the completed check.
    QVERIFY(WindowTestAccess::waitIdle(*window, 240000));

    QTreeView *view = tab->dependsTreeView();
    QAbstractItemModel *model = view->model();
    QModelIndex libdep;
    for (int row = 0; row < model->rowCount(); ++row) {
        // Matched by prefix, so that text following the name in the row does not matter. Without a
        // match the index stays invalid and the test stops at the check after the loop.
        if (model->index(row, 0).data().toString().startsWith(QLatin1String("libdep"))) {
            libdep = model->index(row, 0);
        }
    }
    QVERIFY2(libdep.isValid(), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    // The menu is requested over column 1 further down, so that column has to exist.
    QVERIFY(model->columnCount() >= 2);
    // Selects the entire row, as a user's click in a row-selecting view would.
    view->selectionModel()->select(libdep, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // The view's context menu offers the action for the selected row; its entry starts the download.
    QSignalSpy finished(tab->repoShell(), &RepoShell::finished);
    QString offered;
    QTimer menuWatch;
    // The handler of customContextMenuRequested is expected to keep control until the menu is
    // closed, so the menu is served from a timer that fires inside its event loop.
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || menu->objectName() != QLatin1String("dependsContextMenu")) {
            return;
        }
        // Stopped before the menu is touched, since events processed below could let the timer
        // fire again and trigger the entry twice.
        menuWatch.stop();
        const QList<QAction *> entries = menu->actions();
        for (QAction *entry : entries) {
            // The entries are joined without a separator, so a second entry of any name makes the
            // comparison with the single expected text fail.
            offered += entry->objectName() + QLatin1Char(':') + entry->text();
        }
        // Closed before the entry is triggered, so that the command does not run with the popup
        // still open.
        menu->close();
        if (!entries.isEmpty()) {
            entries.first()->trigger();
        }
    });
    menuWatch.start(20);
    // The position is the centre of the selected row's second cell, in the viewport coordinates
    // that visualRect() returns.
    emit view->customContextMenuRequested(view->visualRect(model->index(libdep.row(), 1)).center());
    // Compared right after the emit, without retries: the text has to be collected by the time the
    // signal's handler returns.
    QCOMPARE(offered, QStringLiteral("m_addToLocalRepoAction:Add package to local repository"));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    // The download's end queues the check of what it brought: idle once both have ended.
    QVERIFY(WindowTestAccess::waitIdle(*window, 240000));
    // The proof is the repository's own listing and not the view; version 1.0 is the one offered
    // by the private apt sources.
    QVERIFY2(names(repo.list()).contains(QStringLiteral("libdep 1.0")),
             qPrintable(repo.list().join(QLatin1Char('\n')) + boxes.summaries().join(QLatin1Char('\n'))));
}

// A package found in the apt sources by the search of "Add package from external repo" is downloaded into
// the repository; the dialog stays open for more.
void TestMainWindowActions::addFromExternalRepo()
{
    TempRepo repo(freshRepoPath(QStringLiteral("external")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QAction *add = action(*window, QStringLiteral("m_addPackageFromExtRepoAction"));
    QVERIFY(add->isEnabled());

    MessageBoxDriver boxes;
    QSignalSpy finished(tab->repoShell(), &RepoShell::finished);
    // Holds a reason from the start, so the test also fails if the timer never meets the dialog.
    // Each early exit replaces the text and only the full path through the lambda clears it.
    QString failure = QStringLiteral("the dialog was not shown");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("AddPackageDialog")) {
            return;
        }
        // qWait() below processes events; a running timer would enter this lambda again while the
        // first call is still waiting.
        watch.stop();
        auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("m_searchLine"));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("m_addPackagePushButton"));
        // Every way out of the lambda from here on rejects the dialog; otherwise add->trigger()
        // would not return and the test would hang.
        if (!line || !table || !button) {
            failure = QStringLiteral("the dialog lacks its widgets");
            dialog->reject();
            return;
        }
        QTest::keyClicks(line, QStringLiteral("libdep"));
        QElapsedTimer clock;
        clock.start();
        // The search result arrives while events are processed, so the table is polled in steps of
        // 50 ms for at most 20 seconds.
        while (table->rowCount() == 0 && clock.elapsed() < 20000) {
            QTest::qWait(50);
        }
        if (table->rowCount() == 0) {
            failure = QStringLiteral("the search found nothing");
            dialog->reject();
            return;
        }
        table->selectRow(0);
        QTest::mouseClick(button, Qt::LeftButton);
        clock.restart();
        // The dialog is kept open while the download runs. A wait that times out is not reported
        // here; the listing checked after the dialog is closed decides whether the package
        // arrived.
        while (finished.isEmpty() && clock.elapsed() < 60000) {
            QTest::qWait(50);
        }
        failure.clear();
        dialog->reject();
    });
    watch.start(20);
    // Returns only when the lambda above has rejected the dialog, so the reason is final when it
    // is checked.
    add->trigger();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The download's end queues the check of what it brought: idle once both have ended.
    QVERIFY(WindowTestAccess::waitIdle(*window, 240000));
    QVERIFY2(names(repo.list()).contains(QStringLiteral("libdep 1.0")),
             qPrintable(repo.list().join(QLatin1Char('\n')) + boxes.summaries().join(QLatin1Char('\n'))));
}

// "Package add settings..." accepted: the next "Add packages..." asks for files for the chosen component,
// adds them there without asking again and checks their dependencies.
void TestMainWindowActions::settingsAccepted()
{
    TempRepo repo(freshRepoPath(QStringLiteral("settings")));
    // With two components, "contrib" is a real choice, and a package landing in "main" would be
    // noticed.
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QAction *settings = action(*window, QStringLiteral("m_addPkgSettingsAction"));
    QVERIFY(settings->isEnabled());

    WindowFixture::DialogScript script;
    // Returning false for a dialog of another name leaves it unhandled by this step; true reports
    // that the step has done its work.
    script.add([](QDialog *dialog) {
        if (dialog->objectName() != QLatin1String("AddPkgSettingsDialog")) {
            return false;
        }
        auto *components = dialog->findChild<QComboBox *>(QStringLiteral("m_componentComboBox"));
        // If "contrib" were not offered, findText() would give -1 and clear the choice; the title
        // and listing checks further down would then fail.
        components->setCurrentIndex(components->findText(QStringLiteral("contrib")));
        dialog->findChild<QCheckBox *>(QStringLiteral("m_checkDependsCheckBox"))->setChecked(true);
        // Keeps the settings dialog from opening again before files are added, so the next dialog
        // can be the file chooser.
        dialog->findChild<QCheckBox *>(QStringLiteral("m_showCheckBox"))->setChecked(false);
        dialog->findChild<QCheckBox *>(QStringLiteral("m_signPackageCheckBox"))->setChecked(false);
        dialog->accept();
        return true;
    });
    settings->trigger();
    // One dialog has been met so far: the settings were accepted and nothing else asked.
    QCOMPARE(script.titles().size(), 1);

    const QString deb = buildDeb(QStringLiteral("placed"), QStringLiteral("3.0"), QStringLiteral("libdep"));
    QVERIFY(!deb.isEmpty());
    MessageBoxDriver boxes;
    script.add(WindowFixture::DialogScript::chooseFile(deb));
    action(*window, QStringLiteral("m_addPackagesAction"))->trigger();
    QCOMPARE(script.pending(), 0);
    // The chooser's title carries the component, which shows that the accepted choice reached the
    // next command before a file was added.
    QCOMPARE(script.titles().last(), QStringLiteral("Adding Packages (contrib)"));
    // The add job checks what it added before it ends.
    QVERIFY(WindowTestAccess::waitIdle(*window, 240000));
    // The raw line is searched and not the result of names(), which would drop the component.
    QVERIFY2(repo.list().join(QLatin1Char('\n')).contains(QLatin1String("|contrib|amd64: placed 3.0")),
             qPrintable(repo.list().join(QLatin1Char('\n')) + boxes.summaries().join(QLatin1Char('\n'))));
    // Its dependency, offered by the apt sources, was checked as it was added.
    const PackageInfoPtr placed = packageRow(tab, QStringLiteral("placed")).data(256).value<PackageInfoPtr>();
    // Null when the row is missing: an invalid index yields an empty value, which converts to a
    // null pointer. It has to be ruled out before the status is read.
    QVERIFY(placed);
    QCOMPARE(placed->dependsStatus, int(DEPENDS_SUCCESS));
}

// "Parameters..." accepted without versions: the package rows of every tab name the package alone.
void TestMainWindowActions::parametersAccepted()
{
    QStringList paths;
    // The TempRepo object ends with each turn of the loop, yet its path is opened afterwards. The
    // directory lies in m_dir, which lasts as long as the test object.
    for (int i = 0; i < 2; ++i) {
        TempRepo repo(freshRepoPath(QStringLiteral("parameters")));
        QVERIFY2(fill(repo, {{QStringLiteral("foo"), QStringLiteral("1.0")}}), qPrintable(repo.lastError()));
        paths.append(repo.path());
    }
    auto window = WindowFixture::openWindow(paths);
    const QList<RepoWidget *> tabs = window->findChildren<RepoWidget *>();
    QCOMPARE(tabs.size(), 2);
    // The text of the tab's first leaf, or an empty string when there is none. Each repository
    // holds one package, so the first leaf is that package.
    const auto rowText = [](RepoWidget *tab) {
        const QModelIndexList leaves =
            RepoModel::leafIndexes(tab->repoModel(), tab->repoModel()->index(0, 0));
        return leaves.isEmpty() ? QString() : leaves.first().data().toString();
    };
    // The starting point: after the reset in init(), versions are shown, so foo 1.0 reads
    // "foo_1.0". Without this check the shorter text could not be credited to the dialog.
    for (RepoWidget *tab : tabs) {
        QCOMPARE(rowText(tab), QStringLiteral("foo_1.0"));
    }
    WindowFixture::DialogScript script;
    script.add([](QDialog *dialog) {
        if (dialog->objectName() != QLatin1String("ParametersDialog")) {
            return false;
        }
        dialog->findChild<QCheckBox *>(QStringLiteral("m_showPkgVersionCheckBox"))->setChecked(false);
        dialog->accept();
        return true;
    });
    action(*window, QStringLiteral("m_parametersAction"))->trigger();
    QCOMPARE(script.pending(), 0);
    for (RepoWidget *tab : tabs) {
        // Retried, as a tab may redraw its rows some time after the dialog was accepted. Going
        // through both tabs shows that the change is not limited to the current one.
        QTRY_COMPARE(rowText(tab), QStringLiteral("foo"));
    }
}

// "row" says what is selected, "entry" is the path of texts from the menu down through its
// submenus, and "effect" picks the checks made at the end. The texts must match the menu's
// exactly, spelling included.
void TestMainWindowActions::treeContextMenu_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("entry");
    QTest::addColumn<QString>("effect");
    QTest::newRow("remove package") << "package" << QStringList{QStringLiteral("Remove packages...")}
                                    << "removed";
    QTest::newRow("export repository")
        << "repository" << QStringList{QStringLiteral("Export"), QStringLiteral("Export repository")}
        << "repository archive";
    QTest::newRow("export all packages")
        << "repository" << QStringList{QStringLiteral("Export"), QStringLiteral("Export all packages")}
        << "package archive";
    QTest::newRow("export selected") << "package" << QStringList{QStringLiteral("Export selected packages")}
                                     << "package archive";
    QTest::newRow("check depends") << "package"
                                   << QStringList{QStringLiteral("Dependences checking"),
                                                  QStringLiteral("Check depends")}
                                   << "checked";
}

// An entry of the package tree's context menu, chosen as a click would, runs its command on the row.
void TestMainWindowActions::treeContextMenu()
{
    QFETCH(QString, row);
    QFETCH(QStringList, entry);
    QFETCH(QString, effect);

    TempRepo repo(freshRepoPath(QStringLiteral("menu")));
    QVERIFY2(fill(repo, {{QStringLiteral("baz"), QStringLiteral("3.0")}}), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    if (row == QLatin1String("package")) {
        QVERIFY(selectPackage(tab, QStringLiteral("baz")));
    } else {
        // The model's first top-level row stands for the repository, the row its export entries
        // are offered on.
        tab->repoTreeView()->selectionModel()->setCurrentIndex(
            tab->repoProxyModel()->mapFromSource(tab->repoModel()->index(0, 0)),
            QItemSelectionModel::ClearAndSelect);
    }

    // A guarded pointer: should the action be deleted along with its menu, it turns null and the
    // check below fails, instead of a dangling action being triggered.
    QPointer<QAction> chosen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        // One menu is served and no more; the stopped timer is also the sign that the wait after
        // the emit looks for.
        watch.stop();
        QMenu *level = menu;
        // Walks the path one menu at a time. For {"Export", "Export repository"} the first turn
        // finds "Export" and steps into its submenu, the second finds the entry there. A text that
        // is missing, disabled or hidden leaves the level null, so later turns see no actions and
        // the final choice is null.
        for (const QString &text : qAsConst(entry)) {
            QAction *found = nullptr;
            const QList<QAction *> actions = level ? level->actions() : QList<QAction *>();
            for (QAction *each : actions) {
                if (each->text() == text && each->isEnabled() && each->isVisible()) {
                    found = each;
                }
            }
            chosen = found;
            level = found ? found->menu() : nullptr;
        }
        // The entry is only remembered here. It is triggered after the message box and dialog
        // helpers are set up, since the command may ask something.
        menu->close();
    });
    watch.start(20);
    emit tab->contextMenuRequested(QPoint(2, 2));
    // Waits until the timer has met the menu, whether the signal's handler blocks or returns at
    // once.
    QTRY_VERIFY(!watch.isActive());
    QVERIFY2(chosen, "the entry is offered and enabled");

    const QString archive = m_dir->filePath(QStringLiteral("menu-%1.tgz").arg(m_repos));
    MessageBoxDriver boxes;
    boxes.setAnswers({QMessageBox::Yes});
    WindowFixture::DialogScript script;
    // Queued whatever the effect, but used only by the exports. For the removal and the check it
    // stays pending, which is why pending() is compared in the last branch alone.
    script.add(WindowFixture::DialogScript::chooseFile(archive));
    QSignalSpy finished(tab->repoShell(), &RepoShell::finished);
    chosen->trigger();
    QTest::qWait(100);
    QVERIFY(waitForJobs(*tab->repoShell()));
    const QString failure = boxes.summaries().join(QLatin1Char('\n'));

    if (effect == QLatin1String("removed")) {
        // The whole list is compared: one confirmation, and no error after it.
        QCOMPARE(boxes.summaries(), QStringList{QStringLiteral(
                                        "Remove confirmation: Do you want to remove selected packages?")});
        QCOMPARE(repo.list(), QStringList());
    } else if (effect == QLatin1String("checked")) {
        const QList<int> jobs = WindowFixture::finishedJobs(finished);
        QVERIFY2(jobs.contains(int(JOB_CHECK_DEPENDS)), qPrintable(failure));
    } else {
        QCOMPARE(script.pending(), 0);
        QVERIFY2(QFileInfo::exists(archive), qPrintable(failure));
        QCOMPARE(debsIn(archive), QStringList{QStringLiteral("baz")});
        // A repository archive carries the repository's configuration; a package archive does not.
        QCOMPARE(!archiveEntries(archive)
                      .filter(QRegularExpression(QStringLiteral("(^|/)conf/distributions$")))
                      .isEmpty(),
                 effect == QLatin1String("repository archive"));
        // Exporting leaves the package in the repository.
        QCOMPARE(names(repo.list()), QStringList{QStringLiteral("baz 3.0")});
    }
}

// The filters act on the current tab, "Show extended log" on the window.
void TestMainWindowActions::viewActions()
{
    TempRepo repo(freshRepoPath(QStringLiteral("view")));
    QVERIFY2(fill(repo, {{QStringLiteral("needy"), QStringLiteral("1.0"), QStringLiteral("libmissing")}}),
             qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path(), true);
    QVERIFY(tab);
    QVERIFY(selectPackage(tab, QStringLiteral("needy")));
    // Retried because the entries of the selected package may come in after the selection has
    // changed.
    QTRY_COMPARE(tab->dependsProxyModel()->rowCount(), 1);

    // The one entry is undefined before a check: only its own filter hides it.
    const struct
    {
        const char *name;
        int rows;
    } filters[] = {{"m_showDependsErrorAction", 1},
                   {"m_showDependsSuccessAction", 1},
                   {"m_showDependsUndefinedAction", 0}};
    // Each filter is switched off and on again, so the next one starts from the same state, with
    // its one row shown.
    for (const auto &filter : filters) {
        QAction *toggle = action(*window, QLatin1String(filter.name));
        toggle->trigger();
        QVERIFY(!toggle->isChecked());
        // Compared without retries: the proxy has to have filtered by the time trigger() returns.
        QCOMPARE(tab->dependsProxyModel()->rowCount(), filter.rows);
        toggle->trigger();
        QVERIFY(toggle->isChecked());
        QCOMPARE(tab->dependsProxyModel()->rowCount(), 1);
    }

    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("logDockWidget"));
    QVERIFY(dock);
    QAction *extended = action(*window, QStringLiteral("m_showExtendedLogAction"));
    QVERIFY(!dock->isVisible());
    extended->trigger();
    QVERIFY(extended->isChecked());
    // Visibility is retried, as showing and hiding the dock may take a turn of the event loop; the
    // action's own check mark is expected at once.
    QTRY_VERIFY(dock->isVisible());
    extended->trigger();
    QTRY_VERIFY(!dock->isVisible());
    QVERIFY(!extended->isChecked());
}

// "Contents" (F1) shows the help window, without a tab, and leaves the main window usable.
void TestMainWindowActions::contents()
{
    auto window = WindowFixture::openWindow({});
    QAction *help = action(*window, QStringLiteral("m_helpAction"));
    QVERIFY(help->isEnabled());
    help->trigger();
    QPointer<QWidget> shown;
    // The lambda is called anew on each retry, so the list of top-level windows is fresh each
    // time. The guarded pointer keeps the window for the checks below.
    QTRY_VERIFY([&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *each : windows) {
            if (each->objectName() == QLatin1String("nimbHelpWindow") && each->isVisible()) {
                shown = each;
            }
        }
        return !shown.isNull();
    }());
    QVERIFY(!shown->isModal());
    QVERIFY(shown->windowTitle().contains(nimbAppDescription()));
    // Closed so that it does not remain as a visible top-level window during the tests that
    // follow.
    shown->close();
}

// A recent entry switches to its repository's tab; Exit with nothing running closes the window at once,
// and the next start opens what was open when it closed.
void TestMainWindowActions::recentEntryThenExit()
{
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        TempRepo repo(freshRepoPath(QStringLiteral("recent")));
        QVERIFY2(repo.create(), qPrintable(repo.lastError()));
        paths.append(repo.path());
    }
    {
        // The inner scope destroys the window before the settings are read, so what is compared is
        // what the closed window left behind.
        auto window = WindowFixture::openWindow(paths);
        // Shown explicitly, because the later check that Exit hides the window would mean nothing
        // for a window never seen.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *tabs = window->findChild<QTabWidget *>();
        QCOMPARE(tabs->count(), 3);
        // Sends the signal of the tab's close button. The third repository now serves as the
        // counterexample: it may appear neither among the recent entries nor in the saved list.
        emit tabs->tabCloseRequested(2);
        QCOMPARE(tabs->count(), 2);
        // Puts the first tab in front, so that choosing the second repository's entry causes a
        // visible switch.
        tabs->setCurrentIndex(0);

        QStringList offered;
        QAction *entry = nullptr;
        const QList<QAction *> actions = window->findChildren<QAction *>();
        for (QAction *each : actions) {
            if (each->objectName().startsWith(QLatin1String("m_recentAction")) && each->isVisible()) {
                offered.append(each->text());
                if (each->text() == paths.at(1)) {
                    entry = each;
                }
            }
        }
        // Compared with the unsorted paths, which works because the numbers in them have equally
        // many digits: 33 to 35 in a full run, 1 to 3 alone. Names such as recent-9 and recent-10
        // would sort the other way round.
        offered.sort();
        QCOMPARE(offered, paths.mid(0, 2));
        QVERIFY(entry);
        entry->trigger();
        // Still two tabs: the entry went to the open one instead of opening the repository again.
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(currentTab(*window)->repoPath(), paths.at(1));

        MessageBoxDriver boxes;
        action(*window, QStringLiteral("m_quitAction"))->trigger();
        QCOMPARE(boxes.summaries(), QStringList());
        QVERIFY(!window->isVisible());
    }
    // The key is spelled as the program stores it, and has to stay so here. Sorted, since the
    // order of the entries is not what is tested.
    QStringList reopened = QSettings().value(QStringLiteral("recentOpennedRepos")).toStringList();
    reopened.sort();
    QCOMPARE(reopened, paths.mid(0, 2));
}

// The tab's own Publish and Unpublish buttons publish and end the publication through the helper.
void TestMainWindowActions::publishButtons()
{
    const PublicationPaths paths = m_publication->paths();
    // Started before the window is opened and kept to the end of the test, as both publishing and
    // unpublishing go through it.
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::helperProgram(), m_publication->helperArguments()),
             qPrintable(helper.error()));

    TempRepo repo(m_public->filePath(QStringLiteral("buttons")));
    QVERIFY2(fill(repo, {{QStringLiteral("hello-nimb"), QStringLiteral("1.0-1")}}),
             qPrintable(repo.lastError()));
    // Listening on port 0 makes the system pick a free port. The probe is closed at once, so that
    // the port can be taken by the publication.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();

    auto [window, tab] = WindowFixture::openTab(repo.path(), true);
    QVERIFY(tab);
    tab->findChild<QSpinBox *>(QStringLiteral("m_httpPortSpinBox"))->setValue(port);
    // setValue() does not count as finished editing in a QSpinBox, so the signal that follows a
    // user's input is sent by hand.
    emit tab->portEditingFinished();
    auto *publish = tab->findChild<QPushButton *>(QStringLiteral("m_publishPushButton"));
    auto *unpublish = tab->findChild<QPushButton *>(QStringLiteral("m_unpublishPushButton"));
    QVERIFY(publish && unpublish);
    // isVisible() is true only when the window itself is shown too. Exactly one of the two buttons
    // is visible at a time, and the test follows that swap through publishing and back.
    QVERIFY(publish->isVisible() && publish->isEnabled());
    QVERIFY(!unpublish->isVisible());

    MessageBoxDriver boxes;
    QTest::mouseClick(publish, Qt::LeftButton);
    QTRY_VERIFY(tab->isPublished(port, HTTP));
    QCOMPARE(boxes.summaries(), QStringList());
    QTRY_VERIFY(unpublish->isVisible() && unpublish->isEnabled());
    QVERIFY(!publish->isVisible());
    QVERIFY(action(*window, QStringLiteral("m_unpublishRepoAction"))->isVisible());
    // The port is part of the key: for 8080 it would be "Published8080/repoPath".
    QCOMPARE(QSettings().value(QStringLiteral("Published%1/repoPath").arg(port)).toString(), repo.path());

    // The machine's sources list gets the tab's line and loses it again.
    QAction *addSource = action(*window, QStringLiteral("m_addSrcListAction"));
    QAction *removeSource = action(*window, QStringLiteral("m_removeSrcListAction"));
    QVERIFY(addSource->isVisible() && addSource->isEnabled());
    addSource->trigger();
    // Opens the file on each call, so each check sees its present content; an unreadable or absent
    // file reads as empty.
    const auto listed = [&paths] {
        QFile list(paths.sourcesList);
        return list.open(QIODevice::ReadOnly) ? QString::fromUtf8(list.readAll()) : QString();
    };
    // The colon and the slash around the number keep 8080 from matching inside 18080. The line has
    // to be there when trigger() returns, while the visibility of the two actions may follow
    // later.
    QVERIFY2(listed().contains(QStringLiteral(":%1/").arg(port)), qPrintable(listed()));
    QTRY_VERIFY(removeSource->isVisible());
    QVERIFY(!addSource->isVisible());
    removeSource->trigger();
    QVERIFY2(!listed().contains(QStringLiteral(":%1/").arg(port)), qPrintable(listed()));
    QTRY_VERIFY(addSource->isVisible());
    QVERIFY(!removeSource->isVisible());

    QTest::mouseClick(unpublish, Qt::LeftButton);
    QTRY_VERIFY(!tab->isPublished(port, HTTP));
    QCOMPARE(boxes.summaries(), QStringList());
    QTRY_VERIFY(publish->isVisible() && publish->isEnabled());
    QVERIFY(!unpublish->isVisible());
    QVERIFY(
        !QSettings().value(QStringLiteral("busyHttpPorts")).toStringList().contains(QString::number(port)));
    // A second shell that had no part in this publication gives the same answer, so the result
    // does not rest on the state kept by the tab.
    RepoShell probeShell;
    QVERIFY(!probeShell.isPublished(port, HTTP));
    QCOMPARE(NetworkGuard::violations(), 0);
}

// Provides the QApplication that the widgets need and runs the test slots in the order of their
// declaration. The moc file is included below because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(TestMainWindowActions)
#include "tst_mainwindowactions.moc"
