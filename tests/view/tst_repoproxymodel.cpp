// The package tree's proxy and view: the hidden architecture level, the search filter that keeps folders,
// the model tester through additions, removals and level switches in both modes, and dropped files.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/view/viewfixture.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QtTest>

using namespace ViewFixture;

namespace {

// The view's drag handlers, called as Qt's drag and drop machinery calls them.
class DropTarget : public RepoTreeView
{
public:
    using RepoTreeView::dragEnterEvent;
    using RepoTreeView::dropEvent;
};

} // namespace

// The tree tests build a Tab on the stack and let open() load one of three small repositories that
// initTestCase() makes once. After that, packages come and go by emitting the shell's signals by
// hand, so the packages on disk stay as built and the tests can share them. The drag and drop
// tests need no shell or model, only mime data and a bare view.
class TestRepoProxyModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void levels_data();
    void levels();
    void emptySingleArchitecture();
    void filterKeepsFolders_data();
    void filterKeepsFolders();
    void testerThroughChanges_data();
    void testerThroughChanges();
    void newComponentAnnouncedUnderTop();
    void removeRowsBelowTop();
    void levelSwitchKeepsExpansion();
    void dragEntries_data();
    void dragEntries();
    void dropEmitsPaths_data();
    void dropEmitsPaths();

private:
    // Members are destroyed from last to first: the view before the tester, then the proxy, then
    // its source model, and the shell at the end, because the model is built on the shell's
    // address. A new member has to be placed with this order in mind.
    struct Tab
    {
        RepoShell shell;
        std::unique_ptr<TempRepo> repo;
        std::unique_ptr<RepoModel> model;
        std::unique_ptr<RepoProxyModel> proxy;
        std::unique_ptr<QAbstractItemModelTester> tester;
        std::unique_ptr<RepoTreeView> view;
    };
    // Opens a repository the way the tab does: proxy sorted by column 0, level hidden for one architecture,
    // the view shown and expanded.
    bool open(Tab &tab, const QString &path, bool withView = true);

    // Declared first and so destroyed last: the repositories below this directory are released
    // before it is deleted.
    QTemporaryDir m_work;
    std::unique_ptr<IconTheme> m_theme;
    // m_two has the architectures amd64 and i386, m_one only amd64, and both hold the same three
    // packages. m_empty has amd64 and no package.
    std::unique_ptr<TempRepo> m_two;
    std::unique_ptr<TempRepo> m_one;
    std::unique_ptr<TempRepo> m_empty;
};

// Qt Test calls this once before the tests and does not run them if it fails.
void TestRepoProxyModel::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_theme = std::make_unique<IconTheme>();
    const QString debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    QStringList files;
    // The order matters, since the packages are picked by index below: 0 is foo, 1 is bar, 2 is
    // libfoo. Being of architecture "all", bar is listed under both amd64 and i386 in the
    // repository "two", while foo and libfoo appear under amd64 only.
    const QList<QStringList> specs = {{QStringLiteral("foo"), QStringLiteral("amd64")},
                                      {QStringLiteral("bar"), QStringLiteral("all")},
                                      {QStringLiteral("libfoo"), QStringLiteral("amd64")}};
    for (const QStringList &fields : specs) {
        DebSpec spec;
        spec.name = fields.at(0);
        spec.version = QStringLiteral("1.0");
        spec.architecture = fields.at(1);
        spec.section = QStringLiteral("net");
        spec.priority = QStringLiteral("optional");
        files.append(DebBuilder::build(spec, debs, &error));
        QVERIFY2(!files.last().isEmpty(), qPrintable(error));
    }
    // QVERIFY2 leaves the enclosing function with a plain return, so the lambda must return
    // nothing. A failed check ends the work on that one repository; the calls for the next ones
    // still run, and the failure is recorded for initTestCase().
    const auto make = [&](std::unique_ptr<TempRepo> &repo, const QString &name,
                          const QStringList &architectures, bool fill) {
        repo = std::make_unique<TempRepo>(m_work.filePath(name));
        repo->setArchitectures(architectures);
        // main is given before contrib, yet the expected trees list contrib first: their order
        // comes from the proxy's ascending sort, not from the configuration.
        repo->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
        QVERIFY2(repo->create(), qPrintable(repo->lastError()));
        if (fill) {
            QVERIFY2(repo->include(files.at(0), QStringLiteral("main")), qPrintable(repo->lastError()));
            QVERIFY2(repo->include(files.at(1), QStringLiteral("contrib")), qPrintable(repo->lastError()));
            QVERIFY2(repo->include(files.at(2), QStringLiteral("main")), qPrintable(repo->lastError()));
        }
    };
    make(m_two, QStringLiteral("two"), {QStringLiteral("amd64"), QStringLiteral("i386")}, true);
    make(m_one, QStringLiteral("one"), {QStringLiteral("amd64")}, true);
    make(m_empty, QStringLiteral("empty"), {QStringLiteral("amd64")}, false);
}

// Builds the chain from shell to model, proxy, tester and optional view, then opens the path and
// waits for the result. QVERIFY cannot be used in a function that returns bool, so failure is
// reported as false and callers wrap the call in QVERIFY. The connected lambda keeps a reference
// to tab, which therefore has to stay in place while the shell can emit.
bool TestRepoProxyModel::open(Tab &tab, const QString &path, bool withView)
{
    tab.model = std::make_unique<RepoModel>(&tab.shell);
    tab.proxy = std::make_unique<RepoProxyModel>();
    tab.proxy->setSourceModel(tab.model.get());
    // Attached while the model is still empty, so the tester also follows the changes made by the
    // opening. In QtTest mode a broken model rule counts as a failure of the running test.
    tab.tester = std::make_unique<QAbstractItemModelTester>(
        tab.proxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (withView) {
        tab.view = std::make_unique<RepoTreeView>();
        // The model has to be set before the sorting calls, because a tree view sorts by calling
        // sort() on its model.
        tab.view->setModel(tab.proxy.get());
        tab.view->setSortingEnabled(true);
        tab.view->sortByColumn(0, Qt::AscendingOrder);
        tab.view->resize(400, 300);
        tab.view->show();
    } else {
        // Without a view nobody else sorts the proxy; this gives the rows the same order in both
        // modes.
        tab.proxy->sort(0, Qt::AscendingOrder);
    }
    // The tab switches the level when the path changes, before the packages arrive.
    connect(&tab.shell, &RepoShell::pathChanged, tab.proxy.get(), [&tab] {
        // With the proxy as context object this runs in the proxy's thread, even if the signal is
        // emitted from a job thread, and the connection ends when the proxy is destroyed. The
        // repository "one" takes the first branch, "two" the second.
        if (tab.shell.isSingleArchitecture()) {
            tab.proxy->hideFirstLevel();
        } else {
            tab.proxy->showFirstLevel();
        }
    });
    // The connection above must exist by now, or the path change would be missed and the level
    // would keep its default state.
    tab.shell.openRepo(path);
    if (!waitForJobs(tab.shell) || tab.shell.result() != RepoShell::SUCCESS) {
        return false;
    }
    if (tab.view) {
        // expandAll() reaches only rows that already exist, so it has to come after the wait.
        tab.view->expandAll();
    }
    // Work that the proxy or the view put off to the event loop is done before the caller looks at
    // the tree.
    QCoreApplication::processEvents();
    return true;
}

// The expected lines are indented by two spaces per level below the repository: "    bar" is a row
// two levels down, inside contrib. Under i386 there is no main line, since foo and libfoo are
// amd64 packages and a component without packages gets no folder.
void TestRepoProxyModel::levels_data()
{
    QTest::addColumn<bool>("two");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one architecture: components below the repository")
        << false
        << QStringList{QStringLiteral("one"),    QStringLiteral("  contrib"), QStringLiteral("    bar"),
                       QStringLiteral("  main"), QStringLiteral("    foo"),   QStringLiteral("    libfoo")};
    QTest::newRow("two architectures: architecture folders first")
        << true << QStringList{QStringLiteral("two"),          QStringLiteral("  amd64"),
                               QStringLiteral("    contrib"),  QStringLiteral("      bar"),
                               QStringLiteral("    main"),     QStringLiteral("      foo"),
                               QStringLiteral("      libfoo"), QStringLiteral("  i386"),
                               QStringLiteral("    contrib"),  QStringLiteral("      bar")};
}

void TestRepoProxyModel::levels()
{
    QFETCH(bool, two);
    QFETCH(QStringList, expected);
    Tab tab;
    QVERIFY(open(tab, (two ? m_two : m_one)->path()));
    QCOMPARE(tab.proxy->isFirstLevelHidden(), !two);
    QCOMPARE(tree(tab.proxy.get()), expected);
    // Every index the view gets maps back to the repository model's own.
    const QModelIndex top = tab.proxy->index(0, 0);
    // For "two" this is the architecture amd64, for "one" the component contrib.
    const QModelIndex first = tab.proxy->index(0, 0, top);
    // With the level hidden, parent() has to skip a step: in the source model contrib lies below
    // amd64, but here its parent must be the repository row.
    QCOMPARE(first.parent(), top);
    const QModelIndex source = tab.proxy->mapToSource(first);
    QCOMPARE(source.model(), static_cast<const QAbstractItemModel *>(tab.model.get()));
    QCOMPARE(source.data().toString(), two ? QStringLiteral("amd64") : QStringLiteral("contrib"));
    // Despite the name, this is a package only for "one", where it is bar. For "two" it is the
    // folder contrib below amd64.
    const QModelIndex package = tab.proxy->index(0, 0, first);
    QCOMPARE(package.parent(), first);
    QCOMPARE(tab.proxy->mapToSource(package).model(),
             static_cast<const QAbstractItemModel *>(tab.model.get()));
}

// With one architecture and no packages, the hidden level leaves the repository row with nothing
// to show below it.
void TestRepoProxyModel::emptySingleArchitecture()
{
    Tab tab;
    QVERIFY(open(tab, m_empty->path()));
    RepoProxyModel &proxy = *tab.proxy;
    QVERIFY(proxy.isFirstLevelHidden());
    const QModelIndex top = proxy.index(0, 0);
    QVERIFY(top.isValid());
    // rowCount(), hasChildren() and index() have to agree that the top is a leaf; a view that got
    // a different answer from one of them would try to descend.
    QCOMPARE(proxy.rowCount(top), 0);
    QVERIFY(!proxy.hasChildren(top));
    QVERIFY(!proxy.index(0, 0, top).isValid());
    // expandAll must come back: the top never becomes its own child.
    tab.view->expandAll();
    QCOMPARE(tree(&proxy), QStringList{QStringLiteral("empty")});

    // The first package of a component shows its folder below the top at once.
    emit tab.shell.packageAdded(
        record(QStringLiteral("p"), QStringLiteral("amd64"), QStringLiteral("main"), 1));
    // The emit runs the connected slots directly, as sender and receivers live in one thread, so
    // the tree is read without processing events first. The outer parentheses keep the commas of
    // the list from splitting the macro's arguments.
    QCOMPARE(tree(&proxy),
             (QStringList{QStringLiteral("empty"), QStringLiteral("  main"), QStringLiteral("    p")}));
}

void TestRepoProxyModel::filterKeepsFolders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no match") << QStringLiteral("zzz")
                              << QStringList{QStringLiteral("one"), QStringLiteral("  contrib"),
                                             QStringLiteral("  main")};
    // The text is searched as a substring, so "foo" also keeps libfoo. The folder contrib stays
    // although its only package, bar, is hidden.
    QTest::newRow("foo") << QStringLiteral("foo")
                         << QStringList{QStringLiteral("one"), QStringLiteral("  contrib"),
                                        QStringLiteral("  main"), QStringLiteral("    foo"),
                                        QStringLiteral("    libfoo")};
    QTest::newRow("upper case") << QStringLiteral("BAR")
                                << QStringList{QStringLiteral("one"), QStringLiteral("  contrib"),
                                               QStringLiteral("    bar"), QStringLiteral("  main")};
    QTest::newRow("cleared") << QString()
                             << QStringList{QStringLiteral("one"),     QStringLiteral("  contrib"),
                                            QStringLiteral("    bar"), QStringLiteral("  main"),
                                            QStringLiteral("    foo"), QStringLiteral("    libfoo")};
}

void TestRepoProxyModel::filterKeepsFolders()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    Tab tab;
    QVERIFY(open(tab, m_one->path()));
    // As the search line sets it.
    tab.proxy->setFilterKeyColumn(-1);
    tab.proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A first filter is put in force and its events are run, so each data row replaces an active
    // filter; the row "cleared" in particular has something to undo.
    tab.proxy->setFilterFixedString(QStringLiteral("o"));
    QCoreApplication::processEvents();
    tab.proxy->setFilterFixedString(text);
    // The spy starts before the events run, so removals sent by deferred filter work are counted.
    QSignalSpy removed(tab.proxy.get(), &QAbstractItemModel::rowsRemoved);
    QCoreApplication::processEvents();
    QCOMPARE(tree(tab.proxy.get()), expected);
    // One layout change, not a removal per run of hidden rows.
    QCOMPARE(removed.size(), 0);
    // A package added under the filter is filtered too; its new folder stays.
    emit tab.shell.packageAdded(
        record(QStringLiteral("zzz"), QStringLiteral("amd64"), QStringLiteral("non-free"), 1));
    const QStringList after = tree(tab.proxy.get());
    QVERIFY(after.contains(QStringLiteral("  non-free")));
    // The new package shows up in two of the rows: with the filter cleared, and with "zzz", which
    // matched nothing until now. With "foo" or "BAR" only its folder non-free appears.
    QCOMPARE(after.contains(QStringLiteral("    zzz")), text.isEmpty() || text == QStringLiteral("zzz"));
}

void TestRepoProxyModel::testerThroughChanges_data()
{
    QTest::addColumn<bool>("two");
    QTest::addColumn<bool>("withView");
    QTest::newRow("hidden level") << false << false;
    QTest::newRow("hidden level, shown in a view") << false << true;
    QTest::newRow("two levels") << true << false;
    QTest::newRow("two levels, shown in a view") << true << true;
}

// The tester attached in open() does most of the checking here; the row counts at the end confirm
// that the tree is back to its first contents after the removals.
void TestRepoProxyModel::testerThroughChanges()
{
    QFETCH(bool, two);
    QFETCH(bool, withView);
    Tab tab;
    QVERIFY(open(tab, (two ? m_two : m_one)->path(), withView));
    RepoProxyModel &proxy = *tab.proxy;
    const PackageInfoPtr a =
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("non-free"), 1);
    const PackageInfoPtr b = record(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("aaa"), 0);
    const PackageInfoPtr c = record(QStringLiteral("c"), QStringLiteral("amd64"), QStringLiteral("main"), -1);
    // armhf is in neither repository, so this record adds a new architecture folder. In the
    // "hidden level" rows the source model thereby gets a second architecture while the proxy
    // still hides that level, because only a path change makes open()'s lambda switch it.
    const PackageInfoPtr d = record(QStringLiteral("d"), QStringLiteral("armhf"), QStringLiteral("main"), -1);
    for (const PackageInfoPtr &package : {a, b, c, d}) {
        emit tab.shell.packageAdded(package);
        if (tab.view) {
            // Rows inserted after an earlier expandAll() may sit in collapsed folders, so the view
            // is expanded again after each addition.
            tab.view->expandAll();
        }
    }
    emit tab.shell.packageChanged(withStatus(c, 1));
    proxy.setFilterFixedString(QStringLiteral("a"));
    // Events run after each filter text; otherwise clearing it could overtake deferred work for
    // "a", and that state would not be tested.
    QCoreApplication::processEvents();
    proxy.setFilterFixedString(QString());
    QCoreApplication::processEvents();
    for (const PackageInfoPtr &package : {b, a, d, c}) {
        emit tab.shell.packageRemoved(package);
        QCoreApplication::processEvents();
    }
    // Level switches both ways, with rows present.
    proxy.showFirstLevel();
    // Folders emptied by the removals are gone: non-free, aaa and armhf no longer count, which
    // leaves amd64 and i386 for "two" and amd64 alone for "one".
    QCOMPARE(proxy.rowCount(proxy.index(0, 0)), two ? 2 : 1);
    proxy.hideFirstLevel();
    // The two rows are contrib and main of amd64. This holds for "two" as well, where hiding the
    // level shows the components of amd64; i386 would give just one row, contrib.
    QCOMPARE(proxy.rowCount(proxy.index(0, 0)), 2);
    emit tab.shell.packageAdded(
        record(QStringLiteral("e"), QStringLiteral("amd64"), QStringLiteral("aaa"), 1));
    QCOMPARE(proxy.rowCount(proxy.index(0, 0)), 3);
    // A second record() call with the same values is used, not the one that was added. The count
    // falling back to 2 shows that the row is found by what the record says, not by its pointer.
    emit tab.shell.packageRemoved(
        record(QStringLiteral("e"), QStringLiteral("amd64"), QStringLiteral("aaa"), 1));
    QCoreApplication::processEvents();
    QCOMPARE(proxy.rowCount(proxy.index(0, 0)), 2);
    if (two) {
        proxy.showFirstLevel();
        QCOMPARE(proxy.rowCount(proxy.index(0, 0)), 2);
    }
}

// A component added below the hidden architecture must be announced as a row of the repository
// item. The handlers note the row count at the time of each signal, which has to be the old count
// before a change and the new one after it.
void TestRepoProxyModel::newComponentAnnouncedUnderTop()
{
    Tab tab;
    QVERIFY(open(tab, m_one->path()));
    RepoProxyModel &proxy = *tab.proxy;
    const QModelIndex top = proxy.index(0, 0);
    QStringList events;
    connect(&proxy, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [&](const QModelIndex &parent, int first, int last) {
                // Signals for other parents are left out, so the list holds only changes directly
                // below the repository row.
                if (parent == top) {
                    events.append(
                        QStringLiteral("about %1-%2, %3 rows").arg(first).arg(last).arg(proxy.rowCount(top)));
                }
            });
    connect(
        &proxy, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &parent, int first, int last) {
            if (parent == top) {
                events.append(
                    QStringLiteral("inserted %1-%2, %3 rows").arg(first).arg(last).arg(proxy.rowCount(top)));
            }
        });
    connect(
        &proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [&](const QModelIndex &parent, int first, int last) {
            if (parent == top) {
                events.append(
                    QStringLiteral("removing %1-%2, %3 rows").arg(first).arg(last).arg(proxy.rowCount(top)));
            }
        });
    connect(
        &proxy, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex &parent, int first, int last) {
            if (parent == top) {
                events.append(
                    QStringLiteral("removed %1-%2, %3 rows").arg(first).arg(last).arg(proxy.rowCount(top)));
            }
        });
    // A persistent index is needed because it has to follow its row; a plain QModelIndex would
    // keep row 1.
    const QPersistentModelIndex main = proxy.index(1, 0, top);
    QCOMPARE(main.data().toString(), QStringLiteral("main"));
    QVERIFY(tab.view->isExpanded(main));
    const PackageInfoPtr first =
        record(QStringLiteral("x"), QStringLiteral("amd64"), QStringLiteral("dev"), 1);
    emit tab.shell.packageAdded(first);
    // "dev" sorts between contrib (row 0) and main (row 1), so it goes in at row 1. The count is
    // still 2 when the insertion is announced and 3 when it is done.
    QCOMPARE(events,
             (QStringList{QStringLiteral("about 1-1, 2 rows"), QStringLiteral("inserted 1-1, 3 rows")}));
    QCOMPARE(proxy.index(1, 0, top).data().toString(), QStringLiteral("dev"));
    // What the view holds moved with the rows.
    QCOMPARE(main.row(), 2);
    QCOMPARE(main.data().toString(), QStringLiteral("main"));
    QVERIFY(tab.view->isExpanded(main));
    events.clear();
    emit tab.shell.packageRemoved(first);
    // The addition was checked right after its emit; the removal is checked only once the events
    // have run.
    QCoreApplication::processEvents();
    QCOMPARE(events,
             (QStringList{QStringLiteral("removing 1-1, 3 rows"), QStringLiteral("removed 1-1, 2 rows")}));
    QCOMPARE(main.row(), 1);
    QVERIFY(tab.view->isExpanded(main));
}

// Removing row 0 below the top must be translated to the component contrib in the source model,
// not to row 0 below its repository item, which is the architecture amd64.
void TestRepoProxyModel::removeRowsBelowTop()
{
    Tab tab;
    QVERIFY(open(tab, m_one->path()));
    RepoProxyModel &proxy = *tab.proxy;
    const QModelIndex top = proxy.index(0, 0);
    QCOMPARE(proxy.index(0, 0, top).data().toString(), QStringLiteral("contrib"));
    QVERIFY(proxy.removeRows(0, 1, top));
    QCOMPARE(tree(&proxy), (QStringList{QStringLiteral("one"), QStringLiteral("  main"),
                                        QStringLiteral("    foo"), QStringLiteral("    libfoo")}));
    // Counting leaves in the source model shows that bar was really removed there and is not just
    // hidden by the proxy: foo and libfoo remain.
    QCOMPARE(RepoModel::leafIndexes(tab.model.get(), QModelIndex()).size(), 2);
}

// A level switch has to be one layout change that moves persistent indexes along. The view keeps
// its expanded state in such indexes, so a reset would collapse the tree.
void TestRepoProxyModel::levelSwitchKeepsExpansion()
{
    Tab tab;
    QVERIFY(open(tab, m_one->path()));
    RepoProxyModel &proxy = *tab.proxy;
    int layouts = 0;
    connect(&proxy, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
    const QPersistentModelIndex main = proxy.index(1, 0, proxy.index(0, 0));
    proxy.showFirstLevel();
    QCOMPARE(layouts, 1);
    // The same index now has the architecture as its parent, without having been looked up again.
    QCOMPARE(main.parent().data().toString(), QStringLiteral("amd64"));
    // The six lines seen with the level hidden, plus one for amd64.
    QCOMPARE(tree(&proxy).size(), 7);
    proxy.hideFirstLevel();
    QCOMPARE(layouts, 2);
    QCOMPARE(main.parent(), proxy.index(0, 0));
    QVERIFY(tab.view->isExpanded(main));
    // Nothing to announce without rows.
    RepoProxyModel empty;
    int emptyLayouts = 0;
    connect(&empty, &QAbstractItemModel::layoutChanged, this, [&emptyLayouts] { ++emptyLayouts; });
    empty.hideFirstLevel();
    QCOMPARE(emptyLayouts, 0);
}

// These rows cover debFiles(), which returns entries as they stand in the text: still URLs, with
// percent escapes and a carriage return left at the end. The row without the uri-list format
// yields nothing, although its plain text names a .deb file.
void TestRepoProxyModel::dragEntries_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    const QStringList uriList = {QStringLiteral("text/uri-list")};
    QTest::newRow("no uri-list") << QStringList() << QStringLiteral("file:///tmp/a.deb") << QStringList();
    QTest::newRow("only b.txt") << uriList << QStringLiteral("file:///tmp/b.txt") << QStringList();
    QTest::newRow("a.deb and b.txt") << uriList << QStringLiteral("file:///tmp/a.deb\nfile:///tmp/b.txt")
                                     << QStringList{QStringLiteral("file:///tmp/a.deb")};
    QTest::newRow("percent escape kept") << uriList << QStringLiteral("file:///tmp/my%20pkg.deb")
                                         << QStringList{QStringLiteral("file:///tmp/my%20pkg.deb")};
    QTest::newRow("CRLF kept") << uriList << QStringLiteral("file:///tmp/a.deb\r\nfile:///tmp/b.deb\r\n")
                               << QStringList{QStringLiteral("file:///tmp/a.deb\r"),
                                              QStringLiteral("file:///tmp/b.deb\r")};
    // The wildcard "*.deb" matches no ".udeb" file name.
    QTest::newRow("udeb") << uriList << QStringLiteral("file:///tmp/c.udeb") << QStringList();
}

// Checks the entry list and the drag handler on the same data: the drag may be accepted only if
// there is at least one entry.
void TestRepoProxyModel::dragEntries()
{
    QFETCH(QStringList, formats);
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QMimeData data;
    data.setText(text);
    for (const QString &format : formats) {
        data.setData(format, text.toUtf8());
    }
    QCOMPARE(RepoTreeView::debFiles(&data), entries);

    DropTarget view;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The flag is cleared first, so an accepted event afterwards can only be the handler's doing.
    // The drop test does the same.
    enter.setAccepted(false);
    view.dragEnterEvent(&enter);
    QCOMPARE(enter.isAccepted(), !entries.isEmpty());
}

void TestRepoProxyModel::dropEmitsPaths_data()
{
    QTest::addColumn<bool>("uriList");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("files");
    // The local files of the URL list: decoded, without line ends; other schemes and text that is no URL
    // are skipped, then the names are filtered on ".deb".
    QTest::newRow("deb and txt") << true << QStringLiteral("file:///tmp/a.deb\nfile:///tmp/b.txt\n")
                                 << QStringList{QStringLiteral("/tmp/a.deb")};
    QTest::newRow("CRLF") << true << QStringLiteral("file:///t/a.deb\r\nfile:///t/b.deb\r\n")
                          << QStringList{QStringLiteral("/t/a.deb"), QStringLiteral("/t/b.deb")};
    QTest::newRow("percent escape") << true << QStringLiteral("file:///tmp/my%20pkg.deb")
                                    << QStringList{QStringLiteral("/tmp/my pkg.deb")};
    QTest::newRow("udeb") << true << QStringLiteral("file:///tmp/c.udeb") << QStringList();
    // The name filter looks for ".deb" anywhere in the name, so x.deb.txt passes, while c.udeb
    // does not contain that text.
    QTest::newRow(".deb inside the name")
        << true << QStringLiteral("file:///tmp/x.deb.txt") << QStringList{QStringLiteral("/tmp/x.deb.txt")};
    QTest::newRow("http") << true << QStringLiteral("http://example.org/a.deb") << QStringList();
    QTest::newRow("no URL") << true << QStringLiteral("/srv/file://x.deb") << QStringList();
    QTest::newRow("no uri-list") << false << QStringLiteral("file:///tmp/a.deb") << QStringList();
}

void TestRepoProxyModel::dropEmitsPaths()
{
    QFETCH(bool, uriList);
    QFETCH(QString, text);
    QFETCH(QStringList, files);
    QMimeData data;
    data.setText(text);
    if (uriList) {
        data.setData(QStringLiteral("text/uri-list"), text.toUtf8());
    }
    QCOMPARE(RepoTreeView::localDebFiles(&data), files);
    DropTarget view;
    QSignalSpy added(&view, &RepoTreeView::addPackages);
    // The event keeps a pointer to the mime data and does not own it, so data has to outlive the
    // event.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    view.dropEvent(&drop);
    // Nothing to add: no signal, the drop is not taken.
    QCOMPARE(added.size(), files.isEmpty() ? 0 : 1);
    if (!files.isEmpty()) {
        // The first index picks the signal, the second its argument: the whole list arrives in one
        // emission, not one per file.
        QCOMPARE(added.at(0).at(0).toStringList(), files);
    }
    QCOMPARE(drop.isAccepted(), !files.isEmpty());
}

// Creates the application object that the view, being a widget, needs, then runs the private
// slots; a slot ending in _data supplies the rows for the test of the same name.
QTEST_MAIN(TestRepoProxyModel)
#include "tst_repoproxymodel.moc"
