// The main window's commands on packages and dependencies, driven from their slots and actions against
// real reprepro repositories: the replacement question and the rule it stores, adding with the package-add
// settings and the file dialog, the context menu of the package tree by row kind, and the dependency-check
// scope with its warning.
#include "app/mainwindow.h"
#include "dialogs/addpkgsettingsdialog.h"
#include "dialogs/editexternalreposdialog.h"
#include "dialogs/gpgkeysdialog.h"
#include "dialogs/sourcesselectorwidget.h"
#include "dialogs/upgraderepodialog.h"
#include "engine/enginetypes.h"
#include "engine/httpserver.h"
#include "tests/app/windowfixture.h"
#include "tests/publication/fakepolkitauthority.h"
#include "tests/publication/helperprocess.h"
#include "tests/publication/publictree.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "tests/upgrade/aptworld.h"
#include "view/dependsmodel.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// The watches still waiting; a test's end drops them with the variables they refer to.
QList<QPointer<QTimer>> pendingWatches;

// Called from cleanup(), because a failing QVERIFY returns early from a test and would leave a
// watch whose action holds references to locals that are gone.
void dropPendingWatches()
{
    // A watch that has already fired or given up has deleted its own timer. Its QPointer then
    // reads null, and deleting null does nothing, so the list may hold finished and waiting
    // entries side by side.
    for (const QPointer<QTimer> &timer : qAsConst(pendingWatches)) {
        delete timer.data();
    }
    pendingWatches.clear();
}

// Runs `action` on the first visible window of type T once it is shown (the code under test runs its
// dialogs with exec); gives up after ten seconds.
template <class T>
void whenShown(std::function<void(T *)> action)
{
    // The timer has no parent. It is freed by its own deleteLater once it has fired or given up,
    // or by dropPendingWatches() if the test ends first.
    auto *timer = new QTimer;
    // Shared and captured by value, because the lambda keeps running after this function has
    // returned.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    pendingWatches.append(timer);
    // The watch has to be set before the command that opens the dialog. exec() blocks the test
    // function, but its nested event loop still delivers this timeout every 20 ms, and that is how
    // the action gets to run.
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *found = qobject_cast<T *>(window);
            if (found && found->isVisible()) {
                // Stopped before the action runs, so one call of whenShown handles one window at
                // most, even if the action itself lets events run. A second dialog of the same
                // type needs a second call.
                timer->stop();
                timer->deleteLater();
                action(found);
                return;
            }
        }
        // Giving up reports nothing. A test notices it through the captured variables, which then
        // still hold their initial values.
        if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// isHidden() is true for a button that was hidden explicitly, so the result does not depend on
// whether the box itself is on the screen yet. The order is whatever QMessageBox::buttons()
// returns, which is why the caller checks two buttons by size and contains() and not as an ordered
// list.
QStringList visibleButtonTexts(QMessageBox *box)
{
    QStringList texts;
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (!button->isHidden()) {
            texts.append(button->text());
        }
    }
    return texts;
}

// Takes the actions in menu order without filtering. A separator would appear as an empty text and
// a hidden action with its own text, so an exact comparison with an expected list notices both.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        texts.append(action->text());
    }
    return texts;
}

} // namespace

// Each test opens its own window on repositories made for it, mostly under m_dir. The publication,
// the polkit authority, the private apt and the GnuPG home are created once in initTestCase() and
// shared, so a test that adds something to them must either remove it again or be the only one to
// depend on it.
class TestMainWindowCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void replacementQuestion_data();
    void replacementQuestion();
    void replacementEndToEnd();
    void addingSettingsCancelled();
    void addingFileDialog_data();
    void addingFileDialog();
    void contextMenu_data();
    void contextMenu();
    void scopeDisabled();
    void publication();
    void qualifyingCells_data();
    void qualifyingCells();
    void upgrade();
    void downloadThenCheck_data();
    void downloadThenCheck();
    void tabSwitchReadsStateOnce();
    void removeAndSign_data();
    void removeAndSign();
    void signFolderWithChosenKey();
    void externalSourcesReachEveryTab();

private:
    QString buildDeb(const QString &name, const QString &version, const QString &section = QString());

    // Members are destroyed in reverse order of declaration, so the two directories outlive
    // everything declared after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Published repositories are read by the HTTP server as another user: a tree everyone may enter.
    std::unique_ptr<QTemporaryDir> m_public;
    // Supplies the helper's arguments and the paths that publication() reads, and takes the extra
    // units that tabSwitchReadsStateOnce() adds.
    std::unique_ptr<WindowFixture::PrivatePublication> m_publication;
    FakePolkitAuthority m_polkit;
    // The private apt every window of this test asks: set before the first window reads the sources.
    std::unique_ptr<World> m_world;
    // Holds the one key that signFolderWithChosenKey() expects the key dialog to offer.
    std::unique_ptr<GnupgHome> m_gnupg;
};

// Prepares the shared surroundings before the first window exists. QVERIFY2 prints the failing
// part's own error text, and a failure here makes Qt Test skip all the test functions.
void TestMainWindowCommands::initTestCase()
{
    WindowFixture::useProgramNames();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_public = PublicTree::make(QStringLiteral("nimb-commands-test"));
    QVERIFY(m_public);
    m_gnupg = std::make_unique<GnupgHome>();
    // The name in this user ID is searched for later in the key information of the signed package,
    // so the two texts have to change together.
    QVERIFY2(m_gnupg->generateKey(QStringLiteral("Nimb Signer <signer@example.org>")),
             qPrintable(m_gnupg->lastError()));
    m_gnupg->setAsEnvironment();
    m_publication = std::make_unique<WindowFixture::PrivatePublication>();
    m_world = std::make_unique<World>();
    QVERIFY(m_world->isValid());
    // The versions are chosen for upgrade(). The local repository starts with foo 1.0 and baz 1.0,
    // and each of the next two sources offers 2.0 of just one of them, so leaving one source out
    // shows up as one package not upgraded.
    QVERIFY2(m_world->makeLocal({{QStringLiteral("foo"), QStringLiteral("1.0")},
                                 {QStringLiteral("baz"), QStringLiteral("1.0")}}),
             qPrintable(m_world->error()));
    QVERIFY2(m_world->addSource({{QStringLiteral("foo"), QStringLiteral("2.0")}}),
             qPrintable(m_world->error()));
    // The second source added, which upgrade() finds by the text "source-1". Adding another source
    // before it would make that test uncheck the wrong one.
    QVERIFY2(m_world->addSource({{QStringLiteral("baz"), QStringLiteral("2.0")}}),
             qPrintable(m_world->error()));
    // Only downloadThenCheck() needs this package. It exists in version 1.0 alone, so asking for
    // 9.9 must fail.
    QVERIFY2(m_world->addSource({{QStringLiteral("libdep"), QStringLiteral("1.0")}}),
             qPrintable(m_world->error()));
    // Runs after the last addSource(), since apt knows only the packages of sources whose indexes
    // it has fetched.
    QVERIFY2(m_world->update(), qPrintable(m_world->error()));
    QVERIFY2(m_polkit.start(), qPrintable(m_polkit.error()));
}

void TestMainWindowCommands::init()
{
    // Every tab probes the loopback address: nothing may leave this machine.
    WindowFixture::resetSettings();
    // With the settings dialog off, the add command goes straight to the file dialog, as
    // addingFileDialog() expects. addingSettingsCancelled() turns it back on for itself. sync()
    // writes the values out before any window is opened.
    QSettings settings;
    settings.setValue(QStringLiteral("showAddPkgSettings"), false);
    settings.setValue(QStringLiteral("addPkgCheckDepends"), false);
    settings.sync();
}

// Qt Test calls this after every data row, whether it passed or returned early on a failure.
void TestMainWindowCommands::cleanup()
{
    dropPendingWatches();
}

// Returns the path of the built package, or an empty string after a warning with the builder's
// error. An empty section becomes "utils".
QString TestMainWindowCommands::buildDeb(const QString &name, const QString &version, const QString &section)
{
    DebSpec spec;
    spec.name = name;
    spec.version = version;
    spec.section = section.isEmpty() ? QStringLiteral("utils") : section;
    spec.priority = QStringLiteral("optional");
    QString error;
    // The directory is named after the version, so foo 1.0 goes to debs-1.0 and foo 2.0 to
    // debs-2.0, and both files can exist at once for a test that adds the two together.
    const QString deb =
        DebBuilder::build(spec, m_dir->filePath(QStringLiteral("debs-%1").arg(version)), &error);
    if (deb.isEmpty()) {
        qWarning("%s", qPrintable(error));
    }
    return deb;
}

// Each row pairs an error code with the text the question must show, and a way of answering with
// the rule the slot must store. The digit in "apply2" or "escape0" is the number of the radio
// button clicked first.
void TestMainWindowCommands::replacementQuestion_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("single");
    // "yes", "escape", "close", or "apply<radio id>".
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rule");

    const QString newer = QStringLiteral("The repository already contains a package foo (amd64) of a newer "
                                         "version. Do you want to replace it?");
    const QString older =
        QStringLiteral("The repository already contains a package foo (amd64) of an earlier "
                       "version. Do you want to replace it?");
    const QString exists =
        QStringLiteral("The package foo (amd64) already exists. Do you want to replace it?");
    // Code 2 means the repository holds a newer version, 3 an earlier one and 4 the same package.
    // Yes replaces this one package; Escape and closing the box both keep the old one.
    QTest::newRow("newer, one file, Yes") << 2 << true << "yes" << newer << int(RULE_REPLACE);
    QTest::newRow("older, one file, Escape") << 3 << true << "escape" << older << int(RULE_KEEP);
    QTest::newRow("exists, one file, closed") << 4 << true << "close" << exists << int(RULE_KEEP);
    // A code outside those three still asks, with an empty text, and Yes still counts.
    QTest::newRow("other code, one file, Yes") << 0 << true << "yes" << QString() << int(RULE_REPLACE);
    QTest::newRow("several, Yes") << 4 << false << "yes" << exists << int(RULE_REPLACE);
    QTest::newRow("several, higher") << 4 << false << "apply0" << exists << int(RULE_PREFER_HIGHER);
    QTest::newRow("several, lower") << 4 << false << "apply1" << exists << int(RULE_PREFER_LOWER);
    QTest::newRow("several, replace all") << 4 << false << "apply2" << exists << int(RULE_ALWAYS_REPLACE);
    QTest::newRow("several, never") << 3 << false << "apply3" << older << int(RULE_NEVER_REPLACE);
    // A chosen radio button has no effect until it is applied. Button 0 would mean
    // RULE_PREFER_HIGHER, but Escape after clicking it must still give RULE_KEEP.
    QTest::newRow("several, radio then Escape") << 2 << false << "escape0" << newer << int(RULE_KEEP);
    QTest::newRow("several, closed") << 2 << false << "close" << newer << int(RULE_KEEP);
}

// Calls the slot directly with a made-up package. The slot runs the box modally and writes its
// rule through the pointer before it returns, so the box is inspected and answered from the watch,
// and the results are compared afterwards.
void TestMainWindowCommands::replacementQuestion()
{
    QFETCH(int, code);
    QFETCH(bool, single);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, rule);

    MainWindow window;
    PackageInfoPtr package = PackageInfoPtr::create();
    package->name = QStringLiteral("foo");
    package->architecture = QStringLiteral("amd64");

    QString shownTitle;
    QString shownText;
    QStringList buttonsBefore;
    // These start at the opposite of what is expected. If no box appears, the later checks fail
    // instead of passing on untouched values.
    bool applyEnabledBefore = true;
    bool applyEnabledAfterRadio = false;
    QStringList radioTexts;
    bool parentless = false;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        shownTitle = box->windowTitle();
        shownText = box->text();
        parentless = box->parentWidget() == nullptr;
        buttonsBefore = visibleButtonTexts(box);
        auto *apply = box->findChild<QPushButton *>(QStringLiteral("m_applyToAllButton"));
        applyEnabledBefore = apply && apply->isEnabled();
        // findChild returns null for a button the box does not have, so the list stays empty for
        // the single-file form of the question and holds four texts for the other.
        for (int id = 0; id < 4; ++id) {
            if (auto *radio = box->findChild<QRadioButton *>(QStringLiteral("m_ruleRadioButton%1").arg(id))) {
                radioTexts.append(radio->text());
            }
        }
        if (answer == QLatin1String("yes")) {
            box->findChild<QPushButton *>(QStringLiteral("m_replaceYesButton"))->click();
        } else if (answer == QLatin1String("close")) {
            box->close();
        } else if (answer.startsWith(QLatin1String("escape"))) {
            // "escape" alone is six characters long. "escape0" is longer, and mid(6) gives "0", so
            // m_ruleRadioButton0 is clicked before the key is sent.
            if (answer.size() > 6) {
                box->findChild<QRadioButton *>(QStringLiteral("m_ruleRadioButton") + answer.mid(6))->click();
            }
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // "apply" has five characters, so mid(5) of "apply2" is "2" and names
            // m_ruleRadioButton2.
            box->findChild<QRadioButton *>(QStringLiteral("m_ruleRadioButton") + answer.mid(5))->click();
            // Read between the two clicks, because the first click is what must enable the button
            // and the second one closes the box.
            applyEnabledAfterRadio = apply->isEnabled();
            apply->click();
        }
    });

    // No row expects RULE_ASK, so a slot that never writes through the pointer is caught by the
    // comparison below.
    PackageReplacementRules stored = RULE_ASK;
    // The slot is looked up by name and argument types at run time. If it is renamed or its
    // signature changes, this still compiles, and invokeMethod returns false.
    QVERIFY(QMetaObject::invokeMethod(&window, "packagesReplacementHandler", Qt::DirectConnection,
                                      Q_ARG(RepoShell::ErrorCode, RepoShell::ErrorCode(code)),
                                      Q_ARG(PackageReplacementRules *, &stored),
                                      Q_ARG(PackageInfoPtr, package), Q_ARG(bool, single)));
    QCOMPARE(int(stored), rule);
    QCOMPARE(shownTitle, QStringLiteral("Package replacement"));
    QCOMPARE(shownText, text);
    QVERIFY(parentless);
    if (single) {
        // With a single file there is nothing to apply a rule to, so Yes is the only visible
        // button and there are no radio buttons.
        QCOMPARE(buttonsBefore, QStringList{QStringLiteral("Yes")});
        QVERIFY(radioTexts.isEmpty());
    } else {
        // Size and contents are checked separately because the order of the buttons in the box is
        // not part of what is tested.
        QCOMPARE(buttonsBefore.size(), 2);
        QVERIFY(buttonsBefore.contains(QStringLiteral("Yes")));
        QVERIFY(buttonsBefore.contains(QStringLiteral("Apply to all")));
        QVERIFY(!applyEnabledBefore);
        QCOMPARE(radioTexts, QStringList({QStringLiteral("Give preference to versions higer"),
                                          QStringLiteral("Give preference to versions lower"),
                                          QStringLiteral("Replace all packages"),
                                          QStringLiteral("Do not replace packages")}));
        if (answer.startsWith(QLatin1String("apply"))) {
            QVERIFY(applyEnabledAfterRadio);
        }
    }
}

// Adds two versions of a package to a repository that already holds the older one. The rule chosen
// for the first conflict has to settle the second without another question.
void TestMainWindowCommands::replacementEndToEnd()
{
    TempRepo repo(m_dir->filePath(QStringLiteral("replace")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    const QString old = buildDeb(QStringLiteral("foo"), QStringLiteral("1.0"));
    const QString newer = buildDeb(QStringLiteral("foo"), QStringLiteral("2.0"));
    QVERIFY(!old.isEmpty() && !newer.isEmpty());
    QVERIFY2(repo.include(old, QStringLiteral("main")), qPrintable(repo.lastError()));

    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QCOMPARE(tab->repoPath(), repo.path());

    int questions = 0;
    // Button 0 is the preference for higher versions. The watch fires once, so the counter can
    // only reach 0 or 1: a second box would not be counted but left without an answer.
    std::function<void(QMessageBox *)> answer = [&](QMessageBox *box) {
        ++questions;
        box->findChild<QRadioButton *>(QStringLiteral("m_ruleRadioButton0"))->click();
        box->findChild<QPushButton *>(QStringLiteral("m_applyToAllButton"))->click();
    };
    whenShown<QMessageBox>(answer);
    // The newer file comes first on purpose. 2.0 meets 1.0 in the repository, the question is
    // asked and 2.0 goes in. Then 1.0 meets 2.0, and the stored preference must turn it down.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "addPackages",
                                      Q_ARG(QStringList, QStringList({newer, old}))));
    QVERIFY(waitForJobs(*tab->repoShell()));
    // Lets events that arrive after the last job's end run before the repository is read.
    QTest::qWait(300);
    QCOMPARE(questions, 1);
    const QStringList list = repo.list();
    QCOMPARE(list.size(), 1);
    // A single entry at 2.0 shows both halves: the first file replaced the old package, and the
    // second did not undo that.
    QVERIFY2(list.first().endsWith(QLatin1String("foo 2.0")), qPrintable(list.join(QLatin1Char('\n'))));
    QCOMPARE(NetworkGuard::violations(), 0);
}

// Rejecting the settings dialog must end the whole command: no file dialog follows and the shell
// starts nothing.
void TestMainWindowCommands::addingSettingsCancelled()
{
    TempRepo repo(m_dir->filePath(QStringLiteral("cancel")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    // init() has just switched this off, so it is turned on here, before the window opens.
    QSettings().setValue(QStringLiteral("showAddPkgSettings"), true);
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);

    bool settingsShown = false;
    whenShown<AddPkgSettingsDialog>([&](AddPkgSettingsDialog *dialog) {
        settingsShown = true;
        dialog->reject();
    });
    bool fileDialogShown = false;
    // This watch is expected to find nothing. It is still waiting when the test ends, and
    // cleanup() removes it before its references go stale.
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        fileDialogShown = true;
        dialog->reject();
    });
    QSignalSpy started(tab->repoShell(), &RepoShell::started);
    window->findChild<QAction *>(QStringLiteral("m_addPackagesAction"))->trigger();
    // Time for a file dialog that wrongly followed to be found by its watch.
    QTest::qWait(300);
    QVERIFY(settingsShown);
    QVERIFY(!fileDialogShown);
    QCOMPARE(started.count(), 0);
}

void TestMainWindowCommands::addingFileDialog_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("title");
    QTest::newRow("no component") << QString() << "Adding Packages";
    QTest::newRow("contrib") << "contrib"
                             << "Adding Packages (contrib)";
}

void TestMainWindowCommands::addingFileDialog()
{
    QFETCH(QString, component);
    QFETCH(QString, title);

    // Each row gets a repository of its own, "dialog-" without a component and "dialog-contrib"
    // with one. Both repositories know the two components, so the stored current component alone
    // makes the titles differ.
    TempRepo repo(m_dir->filePath(QStringLiteral("dialog-%1").arg(component)));
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QSettings().setValue(QStringLiteral("currentComponent"), component);
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);

    QString shownTitle;
    QString directory;
    QStringList filters;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        shownTitle = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        QMetaObject::invokeMethod(dialog, "reject", Qt::DirectConnection);
    });
    QSignalSpy started(tab->repoShell(), &RepoShell::started);
    window->findChild<QAction *>(QStringLiteral("m_addPackagesAction"))->trigger();
    QTest::qWait(100);
    QCOMPARE(shownTitle, title);
    QCOMPARE(directory, QDir::homePath());
    QCOMPARE(filters, QStringList{QStringLiteral("Packages (*.deb *.udeb)")});
    // Nothing chosen, nothing added.
    QCOMPARE(started.count(), 0);
}

// The texts are compared as complete lists, in menu order. A new, renamed or moved menu entry has
// to be entered here for each kind of row that shows it.
void TestMainWindowCommands::contextMenu_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("repository")
        << "repository"
        << QStringList({QStringLiteral("Change repository..."), QStringLiteral("Export"),
                        QStringLiteral("Dependences checking"), QStringLiteral("Sign package(s)"),
                        QStringLiteral("Remove repository"), QStringLiteral("Add package from external repo"),
                        QStringLiteral("Upgrade Repository"), QStringLiteral("Add packages..."),
                        QStringLiteral("Hide status line")});
    QTest::newRow("folder") << "folder"
                            << QStringList({QStringLiteral("Sign package(s)"),
                                            QStringLiteral("Add packages..."),
                                            QStringLiteral("Hide status line")});
    QTest::newRow("package") << "package"
                             << QStringList(
                                    {QStringLiteral("Dependences checking"),
                                     QStringLiteral("Export selected packages"),
                                     QStringLiteral("Export package with depends"),
                                     QStringLiteral("Sign package(s)"), QStringLiteral("Remove packages..."),
                                     QStringLiteral("Add packages..."), QStringLiteral("Hide status line")});
}

// Puts the repository, a folder or a package row under the cursor and compares the menu that
// opens.
void TestMainWindowCommands::contextMenu()
{
    QFETCH(QString, row);
    QFETCH(QStringList, texts);

    TempRepo repo(m_dir->filePath(QStringLiteral("menu-%1").arg(row)));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    const QString deb = buildDeb(QStringLiteral("baz"), QStringLiteral("3.0"));
    QVERIFY2(repo.include(deb, QStringLiteral("main")), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);

    RepoModel *model = tab->repoModel();
    const QModelIndex repoRow = model->index(0, 0);
    const QList<QModelIndex> leaves = RepoModel::leafIndexes(model, repoRow);
    // One package was included, so there is exactly one leaf, and its parent is a folder row. The
    // check further down makes sure that parent is not the repository row itself.
    QCOMPARE(leaves.size(), 1);
    QModelIndex target = repoRow;
    if (row == QLatin1String("package")) {
        target = leaves.first();
    } else if (row == QLatin1String("folder")) {
        target = leaves.first().parent();
        QVERIFY(target != repoRow);
    }
    // The leaf indexes belong to the source model while the view shows the proxy, so an index must
    // be mapped before the view can use it.
    tab->repoTreeView()->setCurrentIndex(tab->repoProxyModel()->mapFromSource(target));
    // Written as an implication: if the action for exporting the selection is visible, the row
    // must be a package.
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("m_exportSelectedPackagesAction"))->isVisible() ||
            row == QLatin1String("package"));

    QStringList shown;
    whenShown<QMenu>([&](QMenu *menu) {
        shown = menuTexts(menu);
        menu->close();
    });
    // The point is the same for every data row and yet the menus differ, so it is the current row
    // that decides the entries and not the position.
    emit tab->contextMenuRequested(QPoint(2, 2));
    QTest::qWait(100);
    QCOMPARE(shown, texts);
}

// Switches through the three scopes, comparing tool tips and icons in the window and in both tabs,
// and then starts a check while checking is disabled.
void TestMainWindowCommands::scopeDisabled()
{
    TempRepo repo(m_dir->filePath(QStringLiteral("scope")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    const QString deb = buildDeb(QStringLiteral("qux"), QStringLiteral("1.0"));
    QVERIFY2(repo.include(deb, QStringLiteral("main")), qPrintable(repo.lastError()));
    TempRepo second(m_dir->filePath(QStringLiteral("scope-second")));
    QVERIFY2(second.create(), qPrintable(second.lastError()));
    auto window = WindowFixture::openWindow({repo.path(), second.path()});
    const QList<RepoWidget *> tabs = window->findChildren<RepoWidget *>();
    QCOMPARE(tabs.size(), 2);

    auto *check = window->findChild<QAction *>(QStringLiteral("m_checkDependsAction"));
    // Icons are compared as rendered images, against pictures taken before any scope is chosen.
    // This relies on the window starting in a scope without the mark; otherwise every comparison
    // below would come out reversed.
    const QImage plain = check->icon().pixmap(32, 32).toImage();
    QMap<RepoWidget *, QImage> tabPlain;
    for (RepoWidget *tab : tabs) {
        auto *button = tab->findChild<QToolButton *>(QStringLiteral("m_checkDependsToolButton"));
        QVERIFY(button);
        tabPlain.insert(tab, button->icon().pixmap(32, 32).toImage());
    }
    const struct
    {
        const char *action;
        int type;
        const char *toolTip;
    } scopes[] = {
        {"m_checkDependsLocalAction", DEPENDS_REPO_LOCAL, "Check depends in local repo"},
        {"m_checkDependsPublicAction", DEPENDS_REPO_PUBLIC, "Check depends in public repos"},
        {"m_checkDependsNoAction", DEPENDS_REPO_NONE, "Dependces checking disabled"},
    };
    for (const auto &scope : scopes) {
        auto *action = window->findChild<QAction *>(QLatin1String(scope.action));
        QVERIFY(action);
        action->trigger();
        QVERIFY(action->isChecked());
        QCOMPARE(check->toolTip(), QLatin1String(scope.toolTip));
        QCOMPARE(window->findChild<QAction *>(QStringLiteral("m_checkDependStartAction"))->toolTip(),
                 QLatin1String(scope.toolTip));
        const bool marked = check->icon().pixmap(32, 32).toImage() != plain;
        // Only the disabled scope changes the icon. Going from local to public must leave it as it
        // was.
        QCOMPARE(marked, scope.type == DEPENDS_REPO_NONE);
        // Every tab checks in the scope the window shows: its own check button carries the same mark.
        for (RepoWidget *tab : tabs) {
            auto *button = tab->findChild<QToolButton *>(QStringLiteral("m_checkDependsToolButton"));
            QVERIFY(button);
            QCOMPARE(button->icon().pixmap(32, 32).toImage() != tabPlain.value(tab), marked);
        }
    }

    QString warning;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        warning = box->windowTitle() + QStringLiteral(": ") + box->text();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY(!box->parentWidget());
        box->button(QMessageBox::Yes)->click();
    });
    auto *current = qobject_cast<RepoWidget *>(window->findChild<QTabWidget *>()->currentWidget());
    QVERIFY(current);
    QSignalSpy started(current->repoShell(), &RepoShell::started);
    // Triggering a disabled QAction does nothing, so the action is enabled first, whatever state
    // the window has left it in.
    check->setEnabled(true);
    check->trigger();
    QTest::qWait(200);
    QCOMPARE(warning, QStringLiteral("Warning!: Dependences checking is disabled."));
    // Even after Yes in the warning, no job may start, because there is no scope to check in.
    QCOMPARE(started.count(), 0);
}

// Follows one repository through publishing, entry in the apt sources, unpublishing and a second
// publication, with an empty repository in the other tab for the refusals. Each stage starts from
// the state the previous one left, so the blocks cannot be reordered.
void TestMainWindowCommands::publication()
{
    const PublicationPaths paths = m_publication->paths();
    HelperProcess helper;
    // Started before the window, since the command that adds the source line writes through this
    // process.
    QVERIFY2(helper.start(HelperProcess::helperProgram(), m_publication->helperArguments()),
             qPrintable(helper.error()));

    TempRepo repo(m_public->filePath(QStringLiteral("published")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    DebSpec hello;
    hello.name = QStringLiteral("hello-nimb");
    hello.version = QStringLiteral("1.0-1");
    hello.section = QStringLiteral("utils");
    hello.priority = QStringLiteral("optional");
    const QString deb = DebBuilder::build(hello, m_dir->filePath(QStringLiteral("hello")));
    QVERIFY(!deb.isEmpty());
    QVERIFY2(repo.include(deb, QStringLiteral("main")), qPrintable(repo.lastError()));
    TempRepo empty(m_public->filePath(QStringLiteral("empty")));
    QVERIFY2(empty.create(), qPrintable(empty.lastError()));

    // Listening on port 0 makes the system pick a free port. The probe is closed at once, because
    // the repository's own HTTP server has to bind the same number later.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();

    auto window = WindowFixture::openWindow({repo.path(), empty.path()});
    QTabWidget *tabWidget = window->ui->tabWidget;
    QCOMPARE(tabWidget->count(), 2);
    auto *tab = qobject_cast<RepoWidget *>(tabWidget->widget(0));
    auto *emptyTab = qobject_cast<RepoWidget *>(tabWidget->widget(1));
    QCOMPARE(tab->repoPath(), repo.path());
    tabWidget->setCurrentWidget(tab);
    QAction *publish = window->ui->m_publishRepoAction;
    QAction *unpublish = window->ui->m_unpublishRepoAction;
    QAction *addSource = window->ui->m_addSrcListAction;

    // The source line names the loopback address: the private apt root reads it from this machine.
    auto *addresses = tab->findChild<QComboBox *>(QStringLiteral("m_ipAddrComboBox"));
    // Placed first and selected, so the tab uses this address whatever others the machine has.
    addresses->insertItem(0, QStringLiteral("127.0.0.1"));
    addresses->setCurrentIndex(0);
    tab->findChild<QSpinBox *>(QStringLiteral("m_httpPortSpinBox"))->setValue(port);
    // Setting the value in code does not finish an edit as a user leaving the field would. The
    // signal is emitted by hand so that the window evaluates the new port and updates its actions.
    emit tab->portEditingFinished();
    QVERIFY(publish->isVisible() && publish->isEnabled());
    QVERIFY(!unpublish->isVisible());

    // A repository with packages is published without a question.
    MessageBoxDriver boxes;
    publish->trigger();
    QCOMPARE(boxes.summaries(), QStringList());
    QVERIFY(tab->isPublished(port, HTTP));
    QCOMPARE(window->m_statusLabel->text(), QStringLiteral("Repository is published."));
    QVERIFY(!publish->isVisible());
    QVERIFY(unpublish->isVisible() && unpublish->isEnabled());
    // The port must be recorded exactly once, and the group named after it must point back to this
    // repository. Both entries are checked again after the publication ends.
    QCOMPARE(QSettings().value(QStringLiteral("busyHttpPorts")).toStringList().count(QString::number(port)),
             1);
    QCOMPARE(QSettings().value(QStringLiteral("Published%1/repoPath").arg(port)).toString(), repo.path());

    // The tab's line goes into the machine's sources through the helper, and apt reads the repository there.
    QVERIFY(addSource->isVisible() && addSource->isEnabled());
    addSource->trigger();
    QVERIFY(!addSource->isVisible());
    QVERIFY(window->ui->m_removeSrcListAction->isVisible());
    QFile list(paths.sourcesList);
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(list.readAll()).trimmed();
    QCOMPARE(line, QStringLiteral("deb [trusted=yes] http://127.0.0.1:%1/ bookworm main").arg(port));
    {
        AptRoot apt;
        QVERIFY2(apt.isValid(), qPrintable(apt.lastError()));
        // DIRECT tells apt to use no proxy, so a proxy configured on the machine cannot come
        // between it and the loopback address.
        QVERIFY(apt.setOption(QStringLiteral("Acquire::http::Proxy"), QStringLiteral("DIRECT")));
        QVERIFY(apt.addSource(line));
        QVERIFY2(apt.update(), qPrintable(apt.lastError()));
        // Simulating resolves the package from the downloaded index and prints an "Inst" line, but
        // installs nothing.
        QVERIFY2(apt.run(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("--simulate"),
                                                     QStringLiteral("hello-nimb")}),
                 qPrintable(apt.lastError()));
        // The closing bracket is left out of the text on purpose, since apt prints the package's
        // origin after the version inside the same brackets.
        QVERIFY2(apt.lastOutput().contains(QStringLiteral("Inst hello-nimb (1.0-1")),
                 qPrintable(apt.lastOutput()));
    }

    // Another repository on that port: Publish shown but disabled.
    tabWidget->setCurrentWidget(emptyTab);
    // The same port that the first tab is serving, so the window has to tell "this port is busy"
    // from "this repository is published".
    emptyTab->findChild<QSpinBox *>(QStringLiteral("m_httpPortSpinBox"))->setValue(port);
    emit emptyTab->portEditingFinished();
    QVERIFY(publish->isVisible());
    QVERIFY(!publish->isEnabled());
    QCOMPARE(publish->toolTip(), QStringLiteral("Another repo already published"));
    QVERIFY(!unpublish->isVisible());
    // Its Unpublish (the tab's button, whatever it shows) never ends the other repository's publication.
    emit emptyTab->unpublishRepoTriggered();
    QVERIFY(tab->isPublished(port, HTTP));

    // An empty repository asks before it is published; No publishes nothing.
    emptyTab->findChild<QSpinBox *>(QStringLiteral("m_httpPortSpinBox"))->setValue(port + 1);
    emit emptyTab->portEditingFinished();
    QVERIFY(publish->isEnabled());
    boxes.setAnswers({QMessageBox::No});
    publish->trigger();
    QCOMPARE(
        boxes.summaries(),
        QStringList{QStringLiteral("Publication confirmation: Do you want to publish an empty repository?")});
    QVERIFY(!emptyTab->isPublished(port + 1, HTTP));

    // FTP without vsftpd: the installation is offered and nothing is published.
    auto *types = emptyTab->findChild<QComboBox *>(QStringLiteral("m_srvTypeComboBox"));
    // findText gives -1 for an unknown name, which would leave no type selected. The next check
    // confirms that the tab really switched to FTP.
    types->setCurrentIndex(types->findText(QStringLiteral("FTP")));
    QCOMPARE(emptyTab->currentServerType(), int(FTP));
    boxes.clear();
    boxes.setAnswers({QMessageBox::No});
    publish->trigger();
    // The repository is still empty here, yet only the vsftpd question appears, so the missing
    // server is noticed before the question about an empty repository could be asked.
    QCOMPARE(boxes.summaries(), QStringList{QStringLiteral(
                                    "Error: Package vsftpd is not installed! Do you want to install it?")});
    QVERIFY(!emptyTab->isPublished(port + 1, FTP));

    // Unpublish on the published tab.
    tabWidget->setCurrentWidget(tab);
    QVERIFY(unpublish->isVisible());
    unpublish->trigger();
    QVERIFY(!tab->isPublished(port, HTTP));
    QVERIFY(publish->isVisible() && publish->isEnabled());
    QVERIFY(
        !QSettings().value(QStringLiteral("busyHttpPorts")).toStringList().contains(QString::number(port)));

    // Published again, then every tab closed: the list of published repositories still unpublishes it.
    publish->trigger();
    QVERIFY(tab->isPublished(port, HTTP));
    // Closing a tab moves the others down by one, so index 0 is closed until none is left.
    while (tabWidget->count() > 0) {
        window->closeTab(0);
    }
    QVERIFY(window->ui->m_publicationMenu->menuAction()->isEnabled());
    // The watch takes any visible dialog, so it looks for the tree of published repositories first
    // and rejects a dialog that lacks it, rather than leaving it open and the test blocked.
    whenShown<QDialog>([&](QDialog *dialog) {
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("m_publishedReposTreeView"));
        if (!view) {
            dialog->reject();
            return;
        }
        QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Unchecking a row marks its publication to be ended; the change is carried out when
            // the dialog is accepted.
            model->setData(model->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
        }
        dialog->accept();
    });
    window->ui->m_showPublishedReposAction->trigger();
    QTest::qWait(100);
    // The tabs and their shells are gone, so a new shell is asked about the port.
    RepoShell probeShell;
    QVERIFY(!probeShell.isPublished(port, HTTP));
    QVERIFY(
        !QSettings().value(QStringLiteral("busyHttpPorts")).toStringList().contains(QString::number(port)));
    QVERIFY(!QSettings().childGroups().contains(QStringLiteral("Published%1").arg(port)));
    QCOMPARE(NetworkGuard::violations(), 0);
}

// The scope decides what column 1 means. In scope 2 it is a source that can be downloaded from; in
// scopes 1 and 3 it is the repository itself, which already has the package.
void TestMainWindowCommands::qualifyingCells_data()
{
    QTest::addColumn<int>("scope");
    // The cells selected, as "row,column".
    QTest::addColumn<QStringList>("cells");
    // What would be downloaded: "name version" each.
    QTest::addColumn<QStringList>("packages");

    // Rows of the table below: "libfoo (>= 1.0)" | "1.0" | "1.0" and "libbar" | " - " | "2.0".
    QTest::newRow("scope 2, column 1 is an apt source")
        << 2 << QStringList{QStringLiteral("0,1")} << QStringList{QStringLiteral("libfoo 1.0")};
    QTest::newRow("scope 1, column 1 is the repository's own")
        << 1 << QStringList({QStringLiteral("0,1")}) << QStringList();
    QTest::newRow("scope 3, column 1 is the repository's own")
        << 3 << QStringList({QStringLiteral("0,1"), QStringLiteral("1,1")}) << QStringList();
    QTest::newRow("the name column is never downloaded")
        << 2 << QStringList({QStringLiteral("0,0"), QStringLiteral("1,0")}) << QStringList();
    QTest::newRow("a missing version") << 2 << QStringList({QStringLiteral("1,1")}) << QStringList();
    // Both cells give "libfoo 1.0", and a package must not be requested twice.
    QTest::newRow("one version in two sources, once")
        << 2 << QStringList({QStringLiteral("0,1"), QStringLiteral("0,2")})
        << QStringList({QStringLiteral("libfoo 1.0")});
    // The name ends before the bracket: "libfoo (>= 1.0)" becomes "libfoo", while "libbar" has no
    // relation and is used as it stands. The result keeps the order of the selected cells.
    QTest::newRow("the name before the relation")
        << 3 << QStringList({QStringLiteral("0,2"), QStringLiteral("1,2")})
        << QStringList({QStringLiteral("libfoo 1.0"), QStringLiteral("libbar 2.0")});
}

void TestMainWindowCommands::qualifyingCells()
{
    QFETCH(int, scope);
    QFETCH(QStringList, cells);
    QFETCH(QStringList, packages);

    TempRepo repo(m_dir->filePath(QStringLiteral("cells")));
    // All rows use the directory "cells", so only the first row that runs creates the repository
    // and the rest open it again.
    if (!QFileInfo::exists(repo.path() + QStringLiteral("/conf/distributions"))) {
        QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    }
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    // The scope and the architecture are set on the tab's own model, while the cells come from a
    // separate table. So selectedPackagesInfo() has to read the texts through the indexes it is
    // given and take the rest from the tab.
    tab->dependsModel()->setDependsRepoType(scope);
    tab->dependsModel()->setSourceKey(QStringLiteral("amd64"));

    QStandardItemModel table(2, 3);
    const char *texts[2][3] = {{"libfoo (>= 1.0)", "1.0", "1.0"}, {"libbar", " - ", "2.0"}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            table.setItem(row, column, new QStandardItem(QString::fromUtf8(texts[row][column])));
        }
    }
    QModelIndexList indexes;
    for (const QString &cell : qAsConst(cells)) {
        // "1,2" becomes row 1, column 2, which holds "2.0" in the libbar row.
        const QStringList parts = cell.split(QLatin1Char(','));
        indexes.append(table.index(parts.at(0).toInt(), parts.at(1).toInt()));
    }
    QStringList found;
    const QList<PackageInfo> infos = window->selectedPackagesInfo(indexes);
    for (const PackageInfo &info : infos) {
        QCOMPARE(info.architecture, QStringLiteral("amd64"));
        found.append(info.name + QLatin1Char(' ') + info.version);
    }
    QCOMPARE(found, packages);
}

namespace {

// Looks in the system's temporary directory, which other processes share, so a list left by one of
// them would be counted too. That is why upgrade() first checks that there is none.
QStringList temporaryLists()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("far-sources.list*")}, QDir::Files);
}

// Only visible dialogs count, since a closed one may exist a little longer until it is deleted.
// Returning a list and not the first match lets upgrade() notice a second dialog.
QList<UpgradeRepoDialog *> shownUpgradeDialogs()
{
    QList<UpgradeRepoDialog *> dialogs;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *dialog = qobject_cast<UpgradeRepoDialog *>(window);
        if (dialog && dialog->isVisible()) {
            dialogs.append(dialog);
        }
    }
    return dialogs;
}

} // namespace

// Four runs on one repository, each needing the result of the one before. Cancelling leaves foo
// and baz at 1.0, the second run brings foo to 2.0, the third brings baz to 2.0, and the fourth
// then has nothing left to offer. The shared local repository stays upgraded, so another test must
// not expect the old versions in it.
void TestMainWindowCommands::upgrade()
{
    TempRepo &local = m_world->local();
    auto window = WindowFixture::openWindow({local.path()});
    auto *tab = window->findChild<RepoWidget *>();
    QVERIFY(tab);
    QVERIFY(temporaryLists().isEmpty());
    MessageBoxDriver boxes;

    // Runs the upgrade command with the source holding `unchecked` (if any) unchecked in the selector.
    const auto start = [&](const QString &unchecked) {
        // The watch is set anew for every run because it fires only once. Column 1 holds the
        // source's text and column 0 the widget with its check box.
        whenShown<SourcesSelectorWidget>([unchecked](SourcesSelectorWidget *selector) {
            auto *table = selector->findChild<QTableWidget *>();
            for (int row = 0; table && row < table->rowCount(); ++row) {
                if (!unchecked.isEmpty() && table->item(row, 1)->text().contains(unchecked)) {
                    table->cellWidget(row, 0)->findChild<QCheckBox *>()->setChecked(false);
                }
            }
            // Queued, so the selector closes from its own event loop after this callback has
            // returned.
            QMetaObject::invokeMethod(selector, "accept", Qt::QueuedConnection);
        });
        window->ui->m_upgradeRepoAction->trigger();
    };
    const QString bazSource = QStringLiteral("source-1");

    // One source unchecked: the temporary list is there while the dialog offers; Cancel drops it.
    start(bazSource);
    // The dialog appears only after apt has worked out the candidates, hence the long limit. The
    // macro keeps events running and goes on as soon as the condition holds.
    QTRY_COMPARE_WITH_TIMEOUT(shownUpgradeDialogs().size(), 1, 60000);
    QCOMPARE(temporaryLists().size(), 1);
    shownUpgradeDialogs().first()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(waitForJobs(*tab->repoShell()));
    // Removing the list and closing the dialog may come shortly after the last job has ended, so
    // both are waited for and not read once.
    QTRY_VERIFY(temporaryLists().isEmpty());
    QTRY_VERIFY(shownUpgradeDialogs().isEmpty());

    // Again, upgraded this time: one dialog, the list gone after the job, the new version in the repository.
    start(bazSource);
    QTRY_COMPARE_WITH_TIMEOUT(shownUpgradeDialogs().size(), 1, 60000);
    // A pause in which a wrongly opened second dialog could appear; the wait above ends at the
    // first one.
    QTest::qWait(200);
    QCOMPARE(shownUpgradeDialogs().size(), 1);
    QCOMPARE(temporaryLists().size(), 1);
    shownUpgradeDialogs().first()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // The upgrade job starts from the dialog's OK; reprepro is read once it has ended.
    QVERIFY(waitForJobs(*tab->repoShell()));
    QVERIFY2(local.list().join(QLatin1Char('\n')).contains(QLatin1String("foo 2.0")),
             qPrintable(local.list().join(QLatin1Char('\n')) + local.lastError()));
    QTRY_VERIFY(temporaryLists().isEmpty());
    // The source with baz 2.0 was unchecked, so baz must have stayed behind while foo moved on.
    // This is also the starting point of the next run.
    QVERIFY(local.list().join(QLatin1Char('\n')).contains(QLatin1String("baz 1.0")));

    // Nothing unchecked: every source, no temporary list at any time.
    start(QString());
    QTRY_COMPARE_WITH_TIMEOUT(shownUpgradeDialogs().size(), 1, 60000);
    QVERIFY(temporaryLists().isEmpty());
    shownUpgradeDialogs().first()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // The upgrade job starts from the dialog's OK; reprepro is read once it has ended.
    QVERIFY(waitForJobs(*tab->repoShell()));
    QVERIFY2(local.list().join(QLatin1Char('\n')).contains(QLatin1String("baz 2.0")),
             qPrintable(local.list().join(QLatin1Char('\n')) + local.lastError()));

    // A check that finds nothing says so and drops its list.
    boxes.clear();
    // foo is already at 2.0, and the only other source of an upgrade, the one for baz, is
    // unchecked again.
    start(bazSource);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown().isEmpty(), 60000);
    QVERIFY(waitForJobs(*tab->repoShell()));
    QCOMPARE(boxes.shown().first().text, QStringLiteral("Nothing to upgrade"));
    QTRY_VERIFY(temporaryLists().isEmpty());
    QVERIFY(shownUpgradeDialogs().isEmpty());
    QCOMPARE(NetworkGuard::violations(), 0);
}

void TestMainWindowCommands::downloadThenCheck_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("checked");
    QTest::newRow("downloaded") << "1.0" << true;
    QTest::newRow("no such version") << "9.9" << false;
}

// A dependency check must follow a download that brought something, and must not follow one that
// failed.
void TestMainWindowCommands::downloadThenCheck()
{
    QFETCH(QString, version);
    QFETCH(bool, checked);

    // Each version has its own repository, so the row that must find nothing cannot see the
    // package downloaded by the other.
    TempRepo repo(m_dir->filePath(QStringLiteral("download-%1").arg(version)));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    MessageBoxDriver boxes;
    // Set before the download starts, so that it records the end of every job, including one that
    // follows by itself.
    QSignalSpy finished(tab->repoShell(), &RepoShell::finished);

    PackageInfo wanted;
    wanted.name = QStringLiteral("libdep");
    wanted.version = version;
    wanted.architecture = QStringLiteral("amd64");
    tab->repoShell()->downloadPackages({wanted});
    // The check, when there is one, is queued behind the download's end: idle once both have ended.
    QVERIFY(WindowTestAccess::waitIdle(*window, 240000));
    const QList<int> jobs = WindowFixture::finishedJobs(finished);
    // The download job ends in both rows, even when the version does not exist. Only the check job
    // and the package in the repository tell them apart.
    QVERIFY2(jobs.contains(int(JOB_DOWNLOAD_PACKAGES)),
             qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QCOMPARE(jobs.contains(int(JOB_CHECK_DEPENDS)), checked);
    QCOMPARE(repo.list().join(QLatin1Char('\n')).contains(QLatin1String("libdep 1.0")), checked);
}

// Counts how often systemctl runs during a tab switch and compares a machine with few publications
// against one with many.
void TestMainWindowCommands::tabSwitchReadsStateOnce()
{
    TempRepo first(m_dir->filePath(QStringLiteral("switch-a")));
    QVERIFY2(first.create(), qPrintable(first.lastError()));
    TempRepo second(m_dir->filePath(QStringLiteral("switch-b")));
    QVERIFY2(second.create(), qPrintable(second.lastError()));
    auto window = WindowFixture::openWindow({first.path(), second.path()});
    QTabWidget *tabWidget = window->ui->tabWidget;
    QCOMPARE(tabWidget->count(), 2);
    const QString calls =
        QString::fromLocal8Bit(qgetenv("NIMB_FAKE_SYSTEMD_STATE")) + QStringLiteral("/calls.log");
    // "/calls.log" alone is ten characters, so a longer path means that the environment variable
    // was set.
    QVERIFY(calls.size() > 10);

    // The systemctl runs of one tab switch, with `units` publications of other repositories on the machine.
    const auto runsOfSwitch = [&](int units) {
        for (int i = 0; i < units; ++i) {
            m_publication->addHttpUnit(9100 + i, m_dir->filePath(QStringLiteral("elsewhere")));
        }
        // The log is removed after the units are added and right before the switch, so it holds
        // only the calls that the switch makes.
        QFile::remove(calls);
        // With two tabs this turns index 0 into 1 and 1 into 0, so each call is a real change of
        // tab.
        tabWidget->setCurrentIndex(1 - tabWidget->currentIndex());
        QCoreApplication::processEvents();
        QFile file(calls);
        if (!file.open(QIODevice::ReadOnly)) {
            // No file means that nothing was run. Otherwise every line of the log stands for one
            // call.
            return 0;
        }
        return file.readAll().count('\n');
    };
    const int withOne = runsOfSwitch(1);
    const int withTwenty = runsOfSwitch(19);
    // However many records there are, the evaluation reads the publication state a fixed number of times.
    QCOMPARE(withTwenty, withOne);
    // The publication is shared by the whole test class, so the unit files are taken away again.
    for (int i = 0; i < 20; ++i) {
        QFile::remove(QStringLiteral("%1/public-repo-%2.service")
                          .arg(m_publication->paths().unitDirectory)
                          .arg(9100 + i));
    }
}

void TestMainWindowCommands::removeAndSign_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("left");
    const QString remove = QStringLiteral("Remove confirmation: Do you want to remove selected packages?");
    QTest::newRow("remove, No") << "remove" << int(QMessageBox::No) << QStringList{remove} << 1;
    QTest::newRow("remove, Yes") << "remove" << int(QMessageBox::Yes) << QStringList{remove} << 0;
    // Without a key the key dialog comes first; cancelled, nothing is asked and nothing signed.
    QTest::newRow("sign, key dialog cancelled") << "sign" << int(QMessageBox::Yes) << QStringList() << 1;
}

void TestMainWindowCommands::removeAndSign()
{
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(int, left);

    // The row's name becomes part of the directory: "remove, No" turns into "remove-No", which
    // gives "remove-remove-No". Every row therefore starts with its own repository holding one
    // package.
    TempRepo repo(m_dir->filePath(QStringLiteral("remove-%1")
                                      .arg(QString::fromLatin1(QTest::currentDataTag())
                                               .replace(QLatin1Char(' '), QLatin1Char('-'))
                                               .remove(QLatin1Char(',')))));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QVERIFY2(repo.include(buildDeb(QStringLiteral("gone"), QStringLiteral("1.0")), QStringLiteral("main")),
             qPrintable(repo.lastError()));
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    // Without a key, the sign command has to open the key dialog first.
    tab->setSignKeyId(QString());
    const QModelIndex package = tab->repoProxyModel()->mapFromSource(
        RepoModel::leafIndexes(tab->repoModel(), tab->repoModel()->index(0, 0)).first());
    // Makes the package row both current and selected, so the commands find exactly one package to
    // work on.
    tab->repoTreeView()->selectionModel()->setCurrentIndex(package, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(tab->selectedPackageIndexes().size(), 1);

    MessageBoxDriver driver;
    driver.setAnswers({QMessageBox::StandardButton(answer)});
    bool keyDialog = false;
    // Set in every row, though only the sign row may meet it. A key dialog during a removal would
    // fail the comparison below.
    whenShown<GpgKeysDialog>([&](GpgKeysDialog *dialog) {
        keyDialog = true;
        dialog->reject();
    });
    QSignalSpy started(tab->repoShell(), &RepoShell::started);
    if (command == QLatin1String("remove")) {
        window->ui->m_removePackagesAction->setEnabled(true);
        window->ui->m_removePackagesAction->trigger();
    } else {
        window->ui->m_signPackagesAction->setEnabled(true);
        window->ui->m_signPackagesAction->trigger();
    }
    QVERIFY(waitForJobs(*tab->repoShell()));
    QTest::qWait(100);
    QCOMPARE(driver.summaries(), boxes);
    QCOMPARE(keyDialog, command == QLatin1String("sign"));
    QCOMPARE(repo.list().size(), left);
    // Only the confirmed removal leaves no package, so it is the one row in which a job may start.
    QCOMPARE(started.count(), left == 0 ? 1 : 0);
}

// Signs through the folder row with a key chosen in the dialog, then opens a second window to see
// that the choice was kept.
void TestMainWindowCommands::signFolderWithChosenKey()
{
    TempRepo repo(m_dir->filePath(QStringLiteral("sign")));
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QVERIFY2(repo.include(buildDeb(QStringLiteral("signme"), QStringLiteral("1.0")), QStringLiteral("main")),
             qPrintable(repo.lastError()));
    QString chosen;
    {
        auto [window, tab] = WindowFixture::openTab(repo.path());
        QVERIFY(tab);
        QVERIFY(tab->signKeyId().isEmpty());
        // The folder of the package is current, nothing is selected: every package below it is signed.
        const QModelIndex package =
            RepoModel::leafIndexes(tab->repoModel(), tab->repoModel()->index(0, 0)).first();
        // NoUpdate moves the current row without selecting it. The command must then fall back to
        // the folder and the packages below it.
        tab->repoTreeView()->selectionModel()->clearSelection();
        tab->repoTreeView()->selectionModel()->setCurrentIndex(
            tab->repoProxyModel()->mapFromSource(package.parent()), QItemSelectionModel::NoUpdate);
        QVERIFY(tab->selectedPackageIndexes().isEmpty());

        whenShown<GpgKeysDialog>([&](GpgKeysDialog *dialog) {
            auto *keys = dialog->findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
            if (keys && keys->count() > 0) {
                keys->setCurrentIndex(0);
            }
            // Read before the dialog closes, so that the tab's key can be compared with what was
            // really chosen.
            chosen = dialog->selectedKeyId();
            dialog->accept();
        });
        MessageBoxDriver boxes;
        boxes.setAnswers({QMessageBox::Yes});
        window->ui->m_signPackagesAction->setEnabled(true);
        window->ui->m_signPackagesAction->trigger();
        QVERIFY(waitForJobs(*tab->repoShell()));
        QTest::qWait(100);
        QVERIFY(!chosen.isEmpty());
        // Only the last eight characters are compared, which match whether the dialog gives a
        // short or a long form of the key ID.
        QVERIFY(m_gnupg->keyId().endsWith(chosen.right(8)));
        QCOMPARE(boxes.summaries(),
                 QStringList{QStringLiteral("Sign confirmation: Do you want to sign selected packages?")});
        QCOMPARE(tab->signKeyId(), chosen);
        const PackageInfoPtr signedPackage = tab->repoShell()->packageAt(0);
        QVERIFY(signedPackage);
        QVERIFY2(signedPackage->isSigned, qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
        QVERIFY2(signedPackage->keyInfo.contains(QLatin1String("Nimb Signer")),
                 qPrintable(signedPackage->keyInfo));
    }
    // After a restart the key is the tab's at once: no key dialog.
    auto [window, tab] = WindowFixture::openTab(repo.path());
    QVERIFY(tab);
    QCOMPARE(tab->signKeyId(), chosen);
    bool keyDialog = false;
    whenShown<GpgKeysDialog>([&](GpgKeysDialog *dialog) {
        keyDialog = true;
        dialog->reject();
    });
    MessageBoxDriver boxes;
    boxes.setAnswers({QMessageBox::No});
    // Index 0,0 of the proxy is the repository row, made current without being selected.
    tab->repoTreeView()->selectionModel()->setCurrentIndex(tab->repoProxyModel()->index(0, 0),
                                                           QItemSelectionModel::NoUpdate);
    window->ui->m_signPackagesAction->setEnabled(true);
    window->ui->m_signPackagesAction->trigger();
    QTest::qWait(200);
    QVERIFY(!keyDialog);
    // The single box is the confirmation, answered with No, so the package is not signed a second
    // time.
    QCOMPARE(boxes.shown().size(), 1);
}

// A change made in the dialog for external sources must reach the shells of both tabs, not just
// the current one, and must survive a restart.
void TestMainWindowCommands::externalSourcesReachEveryTab()
{
    TempRepo first(m_dir->filePath(QStringLiteral("sources-a")));
    QVERIFY2(first.create(), qPrintable(first.lastError()));
    TempRepo second(m_dir->filePath(QStringLiteral("sources-b")));
    QVERIFY2(second.create(), qPrintable(second.lastError()));
    QString key;
    QString aliasedKey;
    {
        auto window = WindowFixture::openWindow({first.path(), second.path()});
        QTabWidget *tabWidget = window->ui->tabWidget;
        QCOMPARE(tabWidget->count(), 2);
        auto *current = qobject_cast<RepoWidget *>(tabWidget->currentWidget());
        auto *other = qobject_cast<RepoWidget *>(tabWidget->widget(1 - tabWidget->currentIndex()));
        QVERIFY(current && other);
        const int sources = current->repoShell()->enabledRepos().size();
        // Two sources are needed: the first row receives an alias and the second is disabled.
        QVERIFY2(sources >= 2, qPrintable(current->repoShell()->aptRepositories().join(QLatin1Char('\n'))));

        whenShown<EditExternalReposDialog>([&](EditExternalReposDialog *dialog) {
            auto *view = dialog->findChild<QAbstractItemView *>();
            QAbstractItemModel *model = view->model();
            // Column 0 carries the check box, column 1 the alias and column 2 the key under which
            // the shells know the source. The keys are read here because they are needed after the
            // dialog has gone.
            aliasedKey = model->index(0, 2).data().toString();
            model->setData(model->index(0, 1), QStringLiteral("far"), Qt::EditRole);
            key = model->index(1, 2).data().toString();
            model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
            dialog->accept();
        });
        window->ui->m_editExternalReposAction->setEnabled(true);
        window->ui->m_editExternalReposAction->trigger();
        QTest::qWait(100);
        QVERIFY(!key.isEmpty());
        for (RepoWidget *tab : {current, other}) {
            QCOMPARE(tab->repoShell()->aliases().value(aliasedKey), QStringLiteral("far"));
            QVERIFY(!tab->repoShell()->enabledRepos().contains(key));
            // Exactly one source fewer: giving the first one an alias must not disable it.
            QCOMPARE(tab->repoShell()->enabledRepos().size(), sources - 1);
        }
        // Written at once, not at the exit.
        QSettings settings;
        QVERIFY(settings.childGroups().contains(QStringLiteral("Aliases")));
        // QSettings reports a plain value through contains() and an array or group through
        // childGroups(), so either form of storage is accepted.
        QVERIFY(settings.contains(QStringLiteral("DisabledRepos")) ||
                settings.childGroups().contains(QStringLiteral("DisabledRepos")));
    }
    // A restart gives both to the reopened tabs.
    auto window = WindowFixture::openWindow({first.path(), second.path()});
    const QList<RepoWidget *> tabs = window->findChildren<RepoWidget *>();
    QCOMPARE(tabs.size(), 2);
    for (RepoWidget *tab : tabs) {
        QCOMPARE(tab->repoShell()->aliases().value(aliasedKey), QStringLiteral("far"));
        QVERIFY(!tab->repoShell()->enabledRepos().contains(key));
    }
}

// The class with Q_OBJECT is defined in this .cpp, so the code moc generates for it must be
// included after it, or the program does not link.
QTEST_MAIN(TestMainWindowCommands)
#include "tst_mainwindowcommands.moc"
