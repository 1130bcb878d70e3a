// The main window's job supervision and repository commands with real engines on reprepro repositories:
// stopping an add, closing under a job (close button and Exit), the error boxes, the question of an open
// that finds no repository and the import it leads to, create, open, change, remove (with the recording
// stand-in helper on the private system bus) and export.

#include "app/mainwindow.h"
#include "tests/publication/helperprocess.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "view/repomodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"
#include "windowfixture.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <list>
#include <memory>

using namespace WindowFixture;

// addColumn() and QFETCH need the type to be known to Qt's meta-type system. The "answer" columns
// of close, openNonRepository and remove carry StandardButton values through QVariant, so the
// declaration has to precede them.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class TestMainWindowJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void stopAdd();
    void busyUntilOuterEnd_data();
    void busyUntilOuterEnd();
    void close_data();
    void close();
    void closeStopsTablessImport();
    void closeAnswersPendingQuestion();
    void showCritical_data();
    void showCritical();
    void openNonRepository_data();
    void openNonRepository();
    void preferences_data();
    void preferences();
    void createOverOpenTab();
    void openOpenPath();
    void change_data();
    void change();
    void remove_data();
    void remove();
    void exportProposal();
    void exportSelectedWithoutSelection();

private:
    static bool waitIdle(MainWindow &window, int timeoutMs = 120000);
    // Returns false on timeout, so callers wrap it in QVERIFY. It is called straight after
    // starting a job, because the window turns busy only once events are processed.
    static bool waitBusy(MainWindow &window, int timeoutMs = 30000);
    static QStringList logLines(MainWindow &window);
    QString makeRepo(const QString &name, const QStringList &debs = QStringList());
    QStringList list(const QString &repoPath);
    // Opens `path` in the window through the Open action and waits for the open job.
    bool open(MainWindow &window, const QString &path);

    // Holds the packages, the repositories and the substitute home directory. It is declared first
    // and so destroyed last, after the TempRepo objects and environments that use paths below it.
    QTemporaryDir m_work;
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<GnupgHome> m_gnupg;
    std::unique_ptr<PrivatePublication> m_publication;
    // Keeps the TempRepo objects alive until the test object goes. Test functions hold only the
    // path strings that makeRepo returns.
    std::list<std::unique_ptr<TempRepo>> m_repos;
    QStringList m_manyDebs;
    QStringList m_twoDebs;
    // Numbers the directories. Test functions run once per data row, so a fixed name would collide
    // on the second row.
    int m_serial = 0;
};

// Prepares what the tests share, in an order that matters: the private publication, apt and GnuPG
// environments are in place before any window or engine is created. A QVERIFY that fails here
// makes QTest skip the test functions.
void TestMainWindowJobs::initTestCase()
{
    QVERIFY(m_work.isValid());
    useProgramNames();
    m_publication = std::make_unique<PrivatePublication>();
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    m_gnupg = std::make_unique<GnupgHome>();
    m_gnupg->setAsEnvironment();
    QString error;
    // Two hundred packages give an add or import enough work to be interrupted midway. The stop
    // and close tests rely on this when they demand fewer than 200 packages afterwards. The
    // packages share a directory of their own because the import tests take the whole directory as
    // their source.
    for (int i = 0; i < 200; ++i) {
        DebSpec spec;
        spec.name = QStringLiteral("many%1").arg(i);
        spec.version = QStringLiteral("1.0");
        spec.section = QStringLiteral("utils");
        spec.priority = QStringLiteral("optional");
        const QString deb = DebBuilder::build(spec, m_work.filePath(QStringLiteral("many")), &error);
        QVERIFY2(!deb.isEmpty(), qPrintable(error));
        m_manyDebs.append(deb);
    }
    // These two also get a directory to themselves: preferences() imports it as a whole and
    // expects exactly two packages in the result.
    for (const QString &name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
        DebSpec spec;
        spec.name = name;
        spec.version = QStringLiteral("2.0");
        spec.section = QStringLiteral("net");
        spec.priority = QStringLiteral("optional");
        const QString deb = DebBuilder::build(spec, m_work.filePath(QStringLiteral("two")), &error);
        QVERIFY2(!deb.isEmpty(), qPrintable(error));
        m_twoDebs.append(deb);
    }
    // QDir::homePath() follows HOME on Unix, so the archive proposed in exportProposal lands under
    // the work directory. The other tests use the same directory as the parent of the repositories
    // they create through the dialog.
    qputenv("HOME", m_work.filePath(QStringLiteral("home")).toLocal8Bit());
    QDir().mkpath(m_work.filePath(QStringLiteral("home")));
}

// QTest calls this before every data row as well as every test function. Without it, the recent
// list left by one window would make the next one reopen those repositories at start.
void TestMainWindowJobs::init()
{
    resetSettings();
}

// Creates a repository on disk and includes the given packages one by one. The result is an empty
// string when the creation or any include fails; the TempRepo is then dropped instead of being
// kept in m_repos.
QString TestMainWindowJobs::makeRepo(const QString &name, const QStringList &debs)
{
    // The number goes straight onto the name: with m_serial at 4, "close" becomes "close5", and
    // the next row gets "close6".
    auto repo = std::make_unique<TempRepo>(m_work.filePath(name + QString::number(++m_serial)));
    if (!repo->create()) {
        return QString();
    }
    for (const QString &deb : debs) {
        if (!repo->include(deb)) {
            return QString();
        }
    }
    // The path has to be taken before the move, which leaves repo null.
    const QString path = repo->path();
    m_repos.push_back(std::move(repo));
    return path;
}

// Reads the repository through a new TempRepo and not through the window's engine, so the tests
// compare what is on disk with what the window claims. Sorting makes the result independent of the
// listing order.
QStringList TestMainWindowJobs::list(const QString &repoPath)
{
    TempRepo reader(repoPath);
    QStringList lines = reader.list();
    lines.sort();
    return lines;
}

bool TestMainWindowJobs::waitIdle(MainWindow &window, int timeoutMs)
{
    return WindowTestAccess::waitIdle(window, timeoutMs);
}

// Polls m_busy while running the event loop in slices of up to 5 ms. A job that started and ended
// within one slice would go unnoticed and end in a timeout, which is one reason the callers give
// it long work.
bool TestMainWindowJobs::waitBusy(MainWindow &window, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.m_busy) {
            return true;
        }
    }
    return false;
}

// Empty parts are kept, so an empty log yields one empty line and not an empty list. Differences
// between two counts have to allow for that.
QStringList TestMainWindowJobs::logLines(MainWindow &window)
{
    return window.m_logView->toPlainText().split(QLatin1Char('\n'));
}

bool TestMainWindowJobs::open(MainWindow &window, const QString &path)
{
    // The script must be filled before the action is triggered, since the directory dialog is
    // answered while trigger() is still running. A step left pending means that no matching dialog
    // appeared, and open() then fails without waiting for a job.
    DialogScript script;
    script.add(DialogScript::chooseDirectory(path));
    window.ui->m_openRepoAction->trigger();
    return script.pending() == 0 && waitIdle(window);
}

// Interrupts an add of 200 packages with the stop button and checks both sides of the busy state:
// the menu bar is locked and the button shown during the job, and everything is back afterwards.
void TestMainWindowJobs::stopAdd()
{
    const QString repo = makeRepo(QStringLiteral("stop"));
    MainWindow window;
    window.show();
    QVERIFY(open(window, repo));
    // The call only sets the job going; the window reports busy later, from the event loop.
    // Checking the menu bar without waitBusy would look at the idle window.
    window.currentTab()->addPackages(m_manyDebs);
    QVERIFY(waitBusy(window));
    QVERIFY(!window.ui->menuBar->isEnabled());
    QVERIFY(window.m_stopButton->isVisible());
    window.m_stopButton->click();
    QVERIFY(waitIdle(window));
    QVERIFY2(window.m_statusLabel->text().startsWith(QLatin1String("Operation stopped.")),
             qPrintable(window.m_statusLabel->text()));
    // The status text must also reach the log. The label's own text is searched for, so the check
    // holds whatever follows the words "Operation stopped.".
    QVERIFY(window.m_logView->toPlainText().contains(window.m_statusLabel->text()));
    QVERIFY(window.ui->menuBar->isEnabled());
    QVERIFY(window.ui->mainToolBar->isEnabled());
    QVERIFY(window.ui->centralWidget->isEnabled());
    QVERIFY(!window.m_stopButton->isVisible());
    // An empty repository was the target, so a count below 200 shows that the add was cut short
    // and did not merely finish before the click.
    QVERIFY(list(repo).size() < m_manyDebs.size());
}

void TestMainWindowJobs::busyUntilOuterEnd_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("import then add") << QStringLiteral("import");
    QTest::newRow("change then open") << QStringLiteral("change");
}

// Both rows start work that leads to a second job. The window must not turn idle in the gap
// between the two, since the menus would be usable while an engine is still at work.
void TestMainWindowJobs::busyUntilOuterEnd()
{
    QFETCH(QString, work);
    std::unique_ptr<MainWindow> window;
    QStringList repos;
    {
        repos.append(makeRepo(QStringLiteral("outer"), {m_twoDebs.first()}));
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(open(*window, repos.first()));
        RepoWidget *tab = window->currentTab();
        if (work == QLatin1String("import")) {
            // The import is started on the tab's own engine, and its source is the directory of
            // the 200 packages, into a repository that already has one.
            tab->repoShell()->importRepo(m_work.filePath(QStringLiteral("many")), false);
        } else {
            // The repository's description is passed back unchanged, so the only change asked for
            // is the new path.
            tab->changeRepo(repos.first() + QStringLiteral("-moved"), tab->repoInfo());
        }
    }
    // Once busy, the window stays busy while any of its engines has work, nested jobs included.
    QVERIFY(waitBusy(*window));
    QElapsedTimer timer;
    timer.start();
    int finishedSeen = 0;
    // Counted once the window is busy, so lines logged by the earlier open do not pass for results
    // of this job.
    const int logLinesAtStart = logLines(*window).size();
    while (timer.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Leaves the loop at the first idle moment and does not wait for a lasting one. If the
        // window went idle between the outer and the nested job, runningShell() below would still
        // return an engine and the test would fail.
        if (!window->m_busy) {
            break;
        }
    }
    QVERIFY(!window->m_busy);
    QVERIFY2(!window->runningShell(), "the window went idle while an engine still had work");
    QVERIFY(window->ui->menuBar->isEnabled());
    finishedSeen = logLines(*window).size() - logLinesAtStart;
    QVERIFY(finishedSeen >= 1);
    if (work == QLatin1String("import")) {
        // The 200 imported packages join the one included by makeRepo, which makes 201. A nested
        // add that had not finished would leave fewer.
        QCOMPARE(list(repos.first()).size(), m_manyDebs.size() + 1);
    } else {
        // The tab has to follow the move, and its single package has to be readable at the new
        // path.
        QCOMPARE(window->currentTab()->repoPath(), repos.first() + QStringLiteral("-moved"));
        QCOMPARE(list(repos.first() + QStringLiteral("-moved")).size(), 1);
    }
}

void TestMainWindowJobs::close_data()
{
    QTest::addColumn<bool>("exitAction");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("close button, No") << false << QMessageBox::No;
    QTest::newRow("close button, Yes") << false << QMessageBox::Yes;
    QTest::newRow("Exit, No") << true << QMessageBox::No;
    QTest::newRow("Exit, Yes") << true << QMessageBox::Yes;
}

// Both ways out of the program must ask the same question while a job runs. No leaves window and
// job alone, while Yes stops the job first and then closes.
void TestMainWindowJobs::close()
{
    QFETCH(bool, exitAction);
    QFETCH(QMessageBox::StandardButton, answer);
    const QString repo = makeRepo(QStringLiteral("close"));
    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(open(*window, repo));
    RepoShell *shell = window->currentTab()->repoShell();
    window->currentTab()->addPackages(m_manyDebs);
    QVERIFY(waitBusy(*window));
    // Read while the add is running, because the box quotes the message of the job in progress.
    const QString startMessage = shell->startMessage();

    // The driver has to exist with its answer before the close is requested: the box is modal, and
    // close() or trigger() does not return until it has been answered.
    MessageBoxDriver boxes;
    boxes.setAnswers({answer});
    if (exitAction) {
        window->ui->m_quitAction->trigger();
    } else {
        window->close();
    }
    // Exactly one box may appear; a second would mean that the exit asked twice for one request.
    QCOMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().first().title, QStringLiteral("Warning"));
    QCOMPARE(boxes.shown().first().text,
             QStringLiteral("%1 is in progress, do you really want to close the program?").arg(startMessage));
    QCOMPARE(boxes.shown().first().parent.data(), window.get());
    if (answer == QMessageBox::No) {
        QVERIFY(window->isVisible());
        QVERIFY(shell->isRunning());
        // The add goes on after No, so the test stops it and waits. Otherwise the window would be
        // destroyed at the return with a job still running.
        window->m_stopButton->click();
        QVERIFY(waitIdle(*window));
        return;
    }
    // Closed only once the job has ended.
    QVERIFY(!window->isVisible());
    QVERIFY(!shell->isRunning());
    // Yes must interrupt the add and not sit through it, so part of the 200 packages has to be
    // absent.
    QVERIFY(list(repo).size() < m_manyDebs.size());
    // The window is destroyed before the store is read, so the comparison sees what a complete
    // exit leaves behind. The repository must stay in the recent list although its job was
    // stopped.
    window.reset();
    QCOMPARE(QSettings().value(QStringLiteral("recentOpennedRepos")).toStringList(), QStringList{repo});
}

// The window's own m_repoShell can run a job without any tab. Closing has to find that engine too,
// ask, and stop its import just as it would a tab's add.
void TestMainWindowJobs::closeStopsTablessImport()
{
    // The window's own engine imports into a repository it has read, no tab open.
    const QString target = m_work.filePath(QStringLiteral("tabless%1").arg(++m_serial));
    MessageBoxDriver boxes;
    boxes.setAnswers({QMessageBox::Yes});
    MainWindow window;
    window.show();
    // Creating the repository also leaves the engine pointed at it, which the next check confirms.
    // The import then has a target without an open tab.
    QCOMPARE(window.m_repoShell->createRepo(target, window.m_repoShell->defaultRepoInfo()), 0);
    QCOMPARE(window.m_repoShell->repoPath(), target);
    window.m_repoShell->importRepo(m_work.filePath(QStringLiteral("many")), false);
    QVERIFY2(waitBusy(window), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QVERIFY(window.m_stopButton->isVisible());
    window.close();
    // The count covers everything since the driver was made, so it also proves that neither the
    // creation nor the import raised a box. The summaries are printed to show which one came up
    // otherwise.
    QVERIFY2(boxes.shown().size() == 1, qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.shown().first().title, QStringLiteral("Warning"));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.m_repoShell->isRunning());
    QVERIFY(list(target).size() < m_manyDebs.size());
}

void TestMainWindowJobs::closeAnswersPendingQuestion()
{
    // An open of a directory that is not a repository asks; the window is closed before the question has
    // reached it, and the wait answers it.
    const QString plain = m_work.filePath(QStringLiteral("asking%1").arg(++m_serial));
    QVERIFY(QDir().mkpath(plain));
    MessageBoxDriver boxes;
    // Answers are used in order of appearance: Yes goes to the warning about the running job, No
    // to the engine's question about the directory.
    boxes.setAnswers({QMessageBox::Yes, QMessageBox::No});
    MainWindow window;
    window.show();
    DialogScript script;
    script.add(DialogScript::chooseDirectory(plain));
    window.ui->m_openRepoAction->trigger();
    // The tab closes once its open has ended: it is held by a guarded pointer.
    QPointer<RepoWidget> tab = window.currentTab();
    QVERIFY(tab);
    // The job reaches its question while the GUI thread handles nothing.
    QThread::msleep(1500);
    // msleep is used and not QTest::qWait, which would run the event loop and deliver the question
    // before close(). The engine must still be running here, since it is waiting for an answer
    // that nobody has given yet.
    QVERIFY(tab->repoShell()->isRunning());
    window.close();
    QVERIFY2(boxes.shown().size() == 2, qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.shown().at(0).title, QStringLiteral("Warning"));
    QVERIFY(boxes.shown().at(1).text.contains(QStringLiteral("conf/distributions not found")));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.runningShell());
    // Either outcome is fine: the guarded pointer is null if the tab has been deleted, and a tab
    // that still exists must have an idle engine.
    QVERIFY(!tab || !tab->repoShell()->isRunning());
}

// The rows fix three rules. A warning drops the detail text from the box, a critical error with a
// detail shows it in a box without a parent, and a critical error without one belongs to the
// window.
void TestMainWindowJobs::showCritical_data()
{
    QTest::addColumn<RepoShell::ErrorType>("type");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("parented");
    QTest::addColumn<QString>("shownDetail");
    QTest::newRow("WARNING with detail") << RepoShell::WARNING << QStringLiteral("the detail")
                                         << int(QMessageBox::Warning) << true << QString();
    QTest::newRow("CRITICAL with detail")
        << RepoShell::CRITICAL << QStringLiteral("the detail") << int(QMessageBox::Critical) << false
        << QStringLiteral("the detail");
    QTest::newRow("CRITICAL without detail")
        << RepoShell::CRITICAL << QString() << int(QMessageBox::Critical) << true << QString();
}

void TestMainWindowJobs::showCritical()
{
    QFETCH(RepoShell::ErrorType, type);
    QFETCH(QString, detail);
    QFETCH(int, icon);
    QFETCH(bool, parented);
    QFETCH(QString, shownDetail);
    MainWindow window;
    window.show();
    // The box exists only while showCritical() runs, so its properties are copied here for
    // checking afterwards.
    struct Seen
    {
        bool shown = false;
        QString title;
        QString text;
        QString detail;
        int icon = 0;
        QWidget *parent = nullptr;
        Qt::TextFormat format = Qt::AutoText;
    } seen;
    // showCritical() blocks in the modal box's own event loop, so the test cannot inspect the box
    // after the call. A timer still fires inside that loop and does the reading and closing from
    // there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer may fire before the box is up; such ticks are ignored and the next one tries
        // again 20 ms later.
        if (!box || !box->isVisible()) {
            return;
        }
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.detail = box->detailedText();
        seen.icon = box->icon();
        seen.parent = box->parentWidget();
        seen.format = box->textFormat();
        // Ends the modal loop, which lets showCritical() return. Everything has to be read before
        // this, as the box may not outlive the call.
        box->done(QMessageBox::Ok);
    });
    poll.start(20);
    window.showCritical(QStringLiteral("<b>the text</b>"), detail, type);
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Nimb admin repo"));
    QCOMPARE(seen.text, QStringLiteral("<b>the text</b>"));
    // With plain text format the tags in the message appear as typed and are not taken as bold.
    // Messages can thus contain angle brackets without being altered.
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.parent == &window, parented);
    // Together with the line above, this rules out a third case: a box owned by some widget other
    // than the window.
    QCOMPARE(seen.parent == nullptr, !parented);
    QCOMPARE(seen.detail, shownDetail);
}

void TestMainWindowJobs::openNonRepository_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("No") << QMessageBox::No;
    QTest::newRow("Yes: import") << QMessageBox::Yes;
}

// No must leave only the tab that was open before. Yes must lead on through the directory and
// repository dialogs to a new repository holding the two packages, without touching the one
// already open.
void TestMainWindowJobs::openNonRepository()
{
    QFETCH(QMessageBox::StandardButton, answer);
    // A directory of package files that is not a repository, opened beside an open repository.
    const QString plain = m_work.filePath(QStringLiteral("plain%1").arg(++m_serial));
    QVERIFY(QDir().mkpath(plain));
    for (const QString &deb : qAsConst(m_twoDebs)) {
        QVERIFY(QFile::copy(deb, plain + QLatin1Char('/') + QFileInfo(deb).fileName()));
    }
    const QString other = makeRepo(QStringLiteral("beside"));
    MainWindow window;
    window.show();
    QVERIFY(open(window, other));

    MessageBoxDriver boxes;
    boxes.setAnswers({answer});
    DialogScript script;
    QStringList titles;
    const QString parent = m_work.filePath(QStringLiteral("home"));
    // makeRepo has raised m_serial since the plain directory was named: for "plain7" the neighbour
    // is "beside8" and the import becomes "imported8". The name is still unique, as the number
    // only grows.
    const QString name = QStringLiteral("imported%1").arg(m_serial);
    script.add(DialogScript::chooseDirectory(plain));
    if (answer == QMessageBox::Yes) {
        // Following Yes, the directory is asked for again, now for the import. The title is
        // recorded to tell this dialog from that of the open.
        script.add(DialogScript::chooseDirectory(plain, &titles));
        script.add(DialogScript::repository(parent, name));
    }
    window.ui->m_openRepoAction->trigger();
    // The question comes from the open job after trigger() has returned, so it has to be waited
    // for with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.shown().size() >= 1, 30000);
    QVERIFY(boxes.shown().first().text.contains(QStringLiteral("conf/distributions not found")));
    QVERIFY(waitIdle(window));
    if (answer == QMessageBox::No) {
        QCOMPARE(script.pending(), 0);
        QCOMPARE(WindowFixture::tabTitles(window), QStringList{other});
        return;
    }
    // The import dialogs follow the end of the open job and may come after the window was first
    // idle. Hence the retrying check, and a second waitIdle below for the import itself.
    QTRY_COMPARE_WITH_TIMEOUT(script.pending(), 0, 30000);
    QCOMPARE(titles, QStringList{QStringLiteral("Select directory")});
    QCOMPARE(script.titles().last(), QStringLiteral("Repository import"));
    QVERIFY(waitIdle(window));
    const QString created = parent + QLatin1Char('/') + name;
    QCOMPARE(WindowFixture::tabTitles(window), (QStringList{other, created}));
    QCOMPARE(list(created).size(), 2);
    // The repository opened beside it must remain empty: the import may not go to the tab that was
    // current when the question came.
    QCOMPARE(list(other).size(), 0);
}

void TestMainWindowJobs::preferences_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("create") << QStringLiteral("create");
    QTest::newRow("open") << QStringLiteral("open");
    QTest::newRow("import") << QStringLiteral("import");
}

// Stored preferences must reach a tab whichever command opens it. Every value differs from the
// default that a first exit writes, so a tab that ignored the store would be noticed.
void TestMainWindowJobs::preferences()
{
    QFETCH(QString, command);
    {
        // The block destroys the QSettings object, and so writes its changes out, before the
        // window is built and reads them.
        QSettings settings;
        settings.setValue(QStringLiteral("dependsRepoType"), 1);
        settings.setValue(QStringLiteral("addPkgCheckDepends"), false);
        settings.setValue(QStringLiteral("showPkgVersion"), false);
        settings.setValue(QStringLiteral("signKeyID"), QStringLiteral("FEDCBA9876543210"));
        settings.setValue(QStringLiteral("Aliases/my alias"), QStringLiteral("some source"));
    }
    MainWindow window;
    window.show();
    DialogScript script;
    const QString parent = m_work.filePath(QStringLiteral("home"));
    const QString name = QStringLiteral("prefs%1").arg(++m_serial);
    if (command == QLatin1String("create")) {
        script.add(DialogScript::repository(parent, name));
        window.ui->m_newRepoAction->trigger();
    } else if (command == QLatin1String("open")) {
        // This branch uses a repository made beforehand; the dialog name above serves only create
        // and import.
        QVERIFY(open(window, makeRepo(QStringLiteral("prefs"))));
    } else {
        script.add(DialogScript::chooseDirectory(m_work.filePath(QStringLiteral("two"))));
        script.add(DialogScript::repository(parent, name));
        window.ui->m_importRepoAction->trigger();
    }
    QVERIFY(waitIdle(window));
    RepoWidget *tab = window.currentTab();
    QVERIFY(tab);
    QCOMPARE(tab->repoShell()->dependsRepoType(), 1);
    QCOMPARE(tab->repoShell()->checkDependsOnAdd(), false);
    QCOMPARE(tab->repoModel()->showPackageVersion(), false);
    QCOMPARE(tab->signKeyId(), QStringLiteral("FEDCBA9876543210"));
    // The map runs the other way round from the store. In the settings the alias is the key and
    // the source its value, while the engine looks up the alias by source.
    const QMap<QString, QString> aliases{{QStringLiteral("some source"), QStringLiteral("my alias")}};
    QCOMPARE(tab->repoShell()->aliases(), aliases);
    if (command == QLatin1String("import")) {
        QCOMPARE(list(parent + QLatin1Char('/') + name).size(), 2);
    }
}

// Creating a repository at a path that is already open must not leave two tabs for it, nor a tab
// still listing the old packages.
void TestMainWindowJobs::createOverOpenTab()
{
    const QString parent = m_work.filePath(QStringLiteral("home"));
    const QString name = QStringLiteral("again%1").arg(++m_serial);
    const QString path = parent + QLatin1Char('/') + name;
    MainWindow window;
    window.show();
    MessageBoxDriver boxes;
    DialogScript script;
    script.add(DialogScript::repository(parent, name));
    window.ui->m_newRepoAction->trigger();
    QVERIFY(waitIdle(window));
    QCOMPARE(WindowFixture::tabTitles(window), QStringList{path});
    // Only the end of the line is compared, because a log line has a prefix before its message.
    QVERIFY(logLines(window).last().endsWith(QLatin1String("Repository is created.")));
    window.currentTab()->addPackages(m_twoDebs);
    QVERIFY(waitIdle(window));
    QCOMPARE(list(path).size(), 2);

    // The same path again: the open tab closes and the new, empty repository is shown.
    boxes.setAnswers({QMessageBox::Yes, QMessageBox::Yes});
    // The old repository holds two packages at this point, so the count of zero below can only
    // come from its replacement.
    script.add(DialogScript::repository(parent, name));
    window.ui->m_newRepoAction->trigger();
    QVERIFY(waitIdle(window));
    QCOMPARE(WindowFixture::tabTitles(window), QStringList{path});
    QCOMPARE(list(path).size(), 0);
    // The list on disk and the tab's own count are checked separately: a stale model would still
    // report two.
    QCOMPARE(window.currentTab()->packagesCount(), 0);
}

void TestMainWindowJobs::openOpenPath()
{
    const QString first = makeRepo(QStringLiteral("first"));
    const QString second = makeRepo(QStringLiteral("second"));
    MainWindow window;
    window.show();
    QVERIFY(open(window, first));
    QVERIFY(open(window, second));
    // Taken before the second open of the same path. Finding the same widget current afterwards
    // shows that the tab was selected again, not replaced.
    RepoWidget *firstTab = qobject_cast<RepoWidget *>(window.ui->tabWidget->widget(0));
    QVERIFY(open(window, first));
    QCOMPARE(WindowFixture::tabTitles(window), (QStringList{first, second}));
    QCOMPARE(window.currentTab(), firstTab);
}

void TestMainWindowJobs::change_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<bool>("moved");
    QTest::newRow("rename") << QStringLiteral("renamed") << QString() << true;
    QTest::newRow("codename") << QString() << QStringLiteral("trixie") << false;
    // The repository's own parent as the target, replacing it confirmed: the engine refuses.
    QTest::newRow("refused target") << QStringLiteral("..") << QString() << false;
}

// Drives the change dialog for one row and then compares tab title, window title, recent list and
// disk. A refused change must leave all of them at the old path.
void TestMainWindowJobs::change()
{
    QFETCH(QString, newName);
    QFETCH(QString, codename);
    QFETCH(bool, moved);
    // Each row gets a parent directory of its own. The refused row aims at that parent, so nothing
    // but this row's repository is at stake.
    const QString parent = m_work.filePath(QStringLiteral("change%1").arg(++m_serial));
    QVERIFY(QDir().mkpath(parent));
    const QString path = parent + QStringLiteral("/orig");
    TempRepo repo(path);
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QVERIFY(repo.include(m_twoDebs.first()));
    MainWindow window;
    window.show();
    QVERIFY(open(window, path));

    MessageBoxDriver boxes;
    boxes.setAnswers({QMessageBox::Yes, QMessageBox::Yes});
    DialogScript script;
    // Returning false tells the script that the dialog is not the one meant. Fields are changed
    // only where the row gives a value, so the others keep what the dialog was opened with.
    script.add([&](QDialog *dialog) {
        if (!qobject_cast<NewRepoDialog *>(dialog)) {
            return false;
        }
        if (!newName.isEmpty()) {
            dialog->findChild<QLineEdit *>(QStringLiteral("m_nameLineEdit"))->setText(newName);
        }
        if (!codename.isEmpty()) {
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("m_codeNameComboBox"));
            combo->setCurrentText(codename);
        }
        dialog->accept();
        // The dialog can decline accept() and stay open. Rejecting it then ends its modal loop,
        // without which trigger() would not return.
        if (dialog->isVisible()) {
            dialog->reject();
        }
        return true;
    });
    window.ui->m_changeRepoAction->trigger();
    QCOMPARE(script.titles(), QStringList{QStringLiteral("Repository change")});
    QVERIFY(waitIdle(window));
    QCoreApplication::processEvents();
    // With "renamed" the result is the sibling directory parent/renamed. In the other two rows the
    // repository stays at parent/orig.
    const QString expected = moved ? parent + QLatin1Char('/') + newName : path;
    QCOMPARE(WindowFixture::tabTitles(window), QStringList{expected});
    QCOMPARE(window.windowTitle(), QStringLiteral("Nimb admin repo: ") + expected);
    QCOMPARE(window.m_openedRepos, QStringList{expected});
    TempRepo reader(expected);
    // A new TempRepo knows nothing of the changed codename and has to be told, or it would list
    // under its own default one.
    if (!codename.isEmpty()) {
        reader.setCodename(codename);
    }
    QCOMPARE(reader.list().size(), 1);
    if (!codename.isEmpty()) {
        QVERIFY2(
            window.currentTab()->repoShell()->repoInfo().codename == codename,
            qPrintable(logLines(window).join(QLatin1Char('\n')) + boxes.summaries().join(QLatin1Char('\n'))));
    }
}

// The calls column is the helper's expected log: the method, its D-Bus signature "ii" and the two
// arguments. Here 8000 and 0 match the port and type that remove() stores. An unpublished
// repository must cause no call at all.
void TestMainWindowJobs::remove_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("helperMode");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("No") << QStringLiteral("unpublished") << QStringLiteral("true") << QMessageBox::No << false
                        << QStringList();
    QTest::newRow("unpublished beside a published one")
        << QStringLiteral("unpublished") << QStringLiteral("true") << QMessageBox::Yes << true
        << QStringList();
    QTest::newRow("published, helper agrees")
        << QStringLiteral("published") << QStringLiteral("true") << QMessageBox::Yes << true
        << QStringList{QStringLiteral("UnpublishRepo ii 8000 0")};
    QTest::newRow("published, helper refuses")
        << QStringLiteral("published") << QStringLiteral("false") << QMessageBox::Yes << false
        << QStringList{QStringLiteral("UnpublishRepo ii 8000 0")};
}

// Removes the current repository while port 8000 serves either that one or its neighbour. Files,
// tab and settings group may go only together, and for a published repository only once the helper
// has agreed.
void TestMainWindowJobs::remove()
{
    QFETCH(QString, which);
    QFETCH(QString, helperMode);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, deleted);
    QFETCH(QStringList, calls);
    const QString published = makeRepo(QStringLiteral("pubA"));
    const QString unpublished = makeRepo(QStringLiteral("pubB"));
    const QString target = which == QLatin1String("published") ? published : unpublished;
    // The published state is set up twice, as a service unit and as a settings group, and both
    // name the same port and path.
    QVERIFY(m_publication->addHttpUnit(8000, published));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("busyHttpPorts"), QStringList{QStringLiteral("8000")});
        settings.setValue(QStringLiteral("Published8000/repoPath"), published);
        settings.setValue(QStringLiteral("Published8000/type"), 0);
    }
    const QString log = m_work.filePath(QStringLiteral("helper%1.log").arg(++m_serial));
    // Started before the window and declared outside its block, so the helper is there for the
    // whole life of the window.
    HelperProcess helper;
    QVERIFY2(helper.start(HelperProcess::fakeHelperProgram(), {helperMode, log}), qPrintable(helper.error()));
    {
        MainWindow window;
        window.show();
        QVERIFY(open(window, published));
        // The removal acts on the current tab, so the target is opened last. When the target is
        // the published repository itself, this only selects its tab again.
        QVERIFY(open(window, target));
        MessageBoxDriver boxes;
        boxes.setAnswers({answer});
        window.ui->m_removeRepoAction->trigger();
        QVERIFY(waitIdle(window));
        QCoreApplication::processEvents();
        QCOMPARE(boxes.shown().first().title, QStringLiteral("Remove confirmation"));
        QCOMPARE(boxes.shown().first().text,
                 QStringLiteral("Do you want to delete a repository %1?").arg(target));
        QCOMPARE(QFileInfo::exists(target + QStringLiteral("/conf/distributions")), !deleted);
        if (answer == QMessageBox::Yes) {
            // Cuts off everything up to the first space, which is the prefix of the log line, and
            // leaves the bare message.
            QCOMPARE(logLines(window).last().section(QLatin1Char(' '), 1),
                     deleted ? QStringLiteral("Repository is deleted.")
                             : QStringLiteral("Repository is not deleted."));
        }
        if (answer == QMessageBox::Yes && !deleted) {
            QCOMPARE(boxes.summaries().last(), QStringLiteral("Error: Repository is not deleted"));
        }
        QCOMPARE(WindowFixture::tabTitles(window).contains(target), !deleted);
    }
    QFile file(log);
    QStringList lines;
    // If the log file does not exist the list stays empty, which is just what the rows without a
    // helper call expect.
    if (file.open(QIODevice::ReadOnly)) {
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QCOMPARE(lines, calls);
    // The published repository's group survives the exit unless that repository itself went.
    const bool groupKept = !(deleted && target == published);
    QCOMPARE(QSettings().value(QStringLiteral("Published8000/repoPath")).toString(),
             groupKept ? published : QString());
    // Takes the unit away again, so that the next row or test does not find port 8000 in use.
    QFile::remove(m_publication->paths().unitDirectory + QStringLiteral("/public-repo-8000.service"));
}

// Checks what the save dialog offers, then cancels it. With a repository named "main-repo9", the
// proposal is "main-repo9_export.tgz" in the home directory.
void TestMainWindowJobs::exportProposal()
{
    const QString path = makeRepo(QStringLiteral("main-repo"));
    // The repository's name is that of its directory.
    MainWindow window;
    window.show();
    QVERIFY(open(window, path));
    const QString name = window.currentTab()->repoShell()->repoInfo().name;
    QVERIFY(!name.isEmpty());
    DialogScript script;
    QString proposal;
    QStringList filters;
    script.add([&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            return false;
        }
        // The proposal and the filters have to be read while the dialog is open; they are compared
        // after trigger() has returned.
        proposal = files->selectedFiles().value(0);
        filters = files->nameFilters();
        files->reject();
        return true;
    });
    window.ui->m_exportFullRepoAction->trigger();
    QCOMPARE(script.titles(), QStringList{QStringLiteral("Select export archive")});
    QCOMPARE(proposal, QStringLiteral("%1/%2_export.tgz").arg(QDir::homePath(), name));
    QCOMPARE(filters, QStringList{QStringLiteral("Archives (*.tgz *.tar.gzip)")});
    // Cancelled: nothing runs.
    QVERIFY(!window.m_busy);
}

// With nothing selected, the export of selected packages must cover the whole repository and not
// yield an empty archive.
void TestMainWindowJobs::exportSelectedWithoutSelection()
{
    const QString path = makeRepo(QStringLiteral("exp"), m_twoDebs);
    MainWindow window;
    window.show();
    QVERIFY(open(window, path));
    // Cleared explicitly, so that the case does not depend on whether the view selects something
    // after loading.
    window.currentTab()->repoTreeView()->clearSelection();
    const QString archive = m_work.filePath(QStringLiteral("selected%1.tgz").arg(++m_serial));
    DialogScript script;
    script.add(DialogScript::chooseFile(archive));
    window.ui->m_exportSelectedPackagesAction->trigger();
    QCOMPARE(script.pending(), 0);
    QVERIFY(waitIdle(window));
    QVERIFY2(QFileInfo::exists(archive),
             qPrintable(logLines(window).join(QLatin1Char('\n')) +
                        QDir(m_work.path()).entryList().join(QLatin1Char(' ')) +
                        QDir(QDir::homePath()).entryList().join(QLatin1Char(' '))));
    QProcess tar;
    // The archive is listed by the tar program and not by the engine that wrote it. Exit code 0
    // also confirms a readable gzip archive.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
    QVERIFY(tar.waitForFinished(30000));
    QCOMPARE(tar.exitCode(), 0);
    const QString names = QString::fromUtf8(tar.readAllStandardOutput());
    QVERIFY2(names.contains(QLatin1String("alpha_2.0")), qPrintable(names));
    QVERIFY2(names.contains(QLatin1String("beta_2.0")), qPrintable(names));
}

QTEST_MAIN(TestMainWindowJobs)
#include "tst_mainwindowjobs.moc"
