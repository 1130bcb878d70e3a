// The repository model: its tree from a real engine's open, the insertions and counts it announces for
// hand-made records sent through the engine's signals, the folder states and icons, and pruning.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/view/viewfixture.h"
#include "view/repoitem.h"
#include "view/repomodel.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QtTest>

#include <thread>

using namespace ViewFixture;

// Drives a RepoModel mostly through the RepoShell it follows, either by a real openRepo or by
// emitting the shell's package signals with hand-made records. initTestCase builds the packages
// and the two filled repositories once, and openedShape reads them. The other tests start from a
// fresh empty repository through openEmpty, apart from noRepository, which opens none. Additions
// and changes emitted on the model's own thread are checked straight after the emit. Removals, and
// whatever a worker thread emits, need the event loop to turn first, unless a later addition from
// the model's thread brings the worker's records in.
class TestRepoModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openedShape_data();
    void openedShape();
    void emptyRepository();
    void insertionsOfANewArchitecture();
    void batchFromAnotherThread();
    void largeRunThenLaterAnnouncements_data();
    void largeRunThenLaterAnnouncements();
    void modelGoesDuringLargeRun();
    void folderStates_data();
    void folderStates();
    void climbAndStop();
    void unknownState();
    void packageIcons_data();
    void packageIcons();
    void pruning();
    void removalWithoutRow();
    void showVersion();
    void setDataRefusals();
    void noRepository();

private:
    // An engine with an empty single-architecture repository open, and a model following it.
    struct Open
    {
        // Members are destroyed in reverse order, so the tester goes before the model it watches,
        // and the model before the shell it was built on. Keep this order when adding members.
        RepoShell shell;
        std::unique_ptr<TempRepo> repo;
        std::unique_ptr<RepoModel> model;
        std::unique_ptr<QAbstractItemModelTester> tester;
    };
    // Gives false when the repository can't be created or opened. Callers wrap it in QVERIFY so
    // that a test ends there instead of using a half-filled Open.
    bool openEmpty(Open &open, const QStringList &architectures = {QStringLiteral("amd64")});
    // The tree with siblings in name order (the engine reads its indexes in directory order).
    static QStringList sortedTree(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex(),
                                  const QString &indent = QString());

    // Declared ahead of the repositories created inside it, so the directory is removed after
    // their TempRepo objects are destroyed.
    QTemporaryDir m_work;
    std::unique_ptr<IconTheme> m_theme;
    // Shared by the openedShape rows, which only open and read it. A test that changed it would
    // alter what later rows see.
    std::unique_ptr<TempRepo> m_twoArchitectures;
    std::unique_ptr<TempRepo> m_oneArchitecture;
};

// Builds one block of lines for each child, made of its own line followed by its sorted subtree,
// then sorts the blocks and joins them. Sorting whole blocks keeps descendants under their parent,
// which sorting the finished lines would not.
QStringList TestRepoModel::sortedTree(const QAbstractItemModel *model, const QModelIndex &parent,
                                      const QString &indent)
{
    QList<QStringList> children;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // Two spaces are added for each level, so a package below repository, architecture and
        // component starts after six spaces, as in "      foo".
        children.append(QStringList{indent + index.data().toString()} +
                        sortedTree(model, index, indent + QStringLiteral("  ")));
    }
    // Siblings share one indent, so comparing first lines compares names. A block holds at least
    // its own line, so first() is never called on an empty list.
    std::sort(children.begin(), children.end(),
              [](const QStringList &a, const QStringList &b) { return a.first() < b.first(); });
    QStringList lines;
    for (const QStringList &child : qAsConst(children)) {
        lines.append(child);
    }
    return lines;
}

// Qt Test runs this once before the other slots, and a failure here skips them all. The order
// matters: the packages must exist as files before a repository can include them.
void TestRepoModel::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Held in a member so that it lasts through all the tests, including those that compare icon
    // names.
    m_theme = std::make_unique<IconTheme>();
    const QString debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    // Returns an empty path on failure and prints the reason at once, because the later check
    // covers three packages together and could not say which one failed or why.
    const auto build = [&](const DebSpec &spec) {
        const QString path = DebBuilder::build(spec, debs, &error);
        if (path.isEmpty()) {
            qWarning("%s", qPrintable(error));
        }
        return path;
    };
    // foo sets no architecture and keeps the default of DebSpec. openedShape expects it below
    // amd64 only.
    DebSpec foo;
    foo.name = QStringLiteral("foo");
    foo.version = QStringLiteral("1.0");
    foo.section = QStringLiteral("net");
    foo.depends = QStringLiteral("libc6 (>= 2.14), bar | baz");
    DebSpec bar;
    bar.name = QStringLiteral("bar");
    bar.version = QStringLiteral("2.0");
    // One file that belongs to every architecture: including it once in the two-architecture
    // repository yields two rows, one below amd64 and one below i386.
    bar.architecture = QStringLiteral("all");
    bar.section = QStringLiteral("contrib/net");
    DebSpec baz;
    baz.name = QStringLiteral("baz");
    // The version has an epoch (1) and a revision (2) around the upstream part 1.5, so the real
    // open also meets a version with a colon in it.
    baz.version = QStringLiteral("1:1.5-2");
    // The only package bound to i386, and so left out of the single-architecture repository below.
    baz.architecture = QStringLiteral("i386");
    baz.section = QStringLiteral("admin");
    for (DebSpec *spec : {&foo, &bar, &baz}) {
        spec->priority = QStringLiteral("optional");
    }
    const QString fooDeb = build(foo);
    const QString barDeb = build(bar);
    const QString bazDeb = build(baz);
    QVERIFY(!fooDeb.isEmpty() && !barDeb.isEmpty() && !bazDeb.isEmpty());

    // The directory name is also the text openedShape expects on the repository row, so "two" here
    // and in the expected tree must change together.
    m_twoArchitectures = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("two")));
    m_twoArchitectures->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    m_twoArchitectures->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(m_twoArchitectures->create(), qPrintable(m_twoArchitectures->lastError()));
    // The component is given explicitly and must be one of those set before create().
    QVERIFY2(m_twoArchitectures->include(fooDeb, QStringLiteral("main")),
             qPrintable(m_twoArchitectures->lastError()));
    QVERIFY2(m_twoArchitectures->include(barDeb, QStringLiteral("contrib")),
             qPrintable(m_twoArchitectures->lastError()));
    QVERIFY2(m_twoArchitectures->include(bazDeb, QStringLiteral("main")),
             qPrintable(m_twoArchitectures->lastError()));

    // Sets no architectures and relies on the TempRepo default, which openedShape expects to show
    // as a single amd64 folder.
    m_oneArchitecture = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("one")));
    m_oneArchitecture->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(m_oneArchitecture->create(), qPrintable(m_oneArchitecture->lastError()));
    QVERIFY2(m_oneArchitecture->include(fooDeb, QStringLiteral("main")),
             qPrintable(m_oneArchitecture->lastError()));
    QVERIFY2(m_oneArchitecture->include(barDeb, QStringLiteral("contrib")),
             qPrintable(m_oneArchitecture->lastError()));
}

// The model and its tester are attached before the repository is opened, so they follow the
// opening itself and do not start from a finished state. The temporary repository stays in Open
// because the shell goes on using its path after this returns.
bool TestRepoModel::openEmpty(Open &open, const QStringList &architectures)
{
    open.repo = std::make_unique<TempRepo>();
    open.repo->setArchitectures(architectures);
    if (!open.repo->create()) {
        qWarning("%s", qPrintable(open.repo->lastError()));
        return false;
    }
    open.model = std::make_unique<RepoModel>(&open.shell);
    open.tester = std::make_unique<QAbstractItemModelTester>(
        open.model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    open.shell.openRepo(open.repo->path());
    // openRepo runs as a job, so the result means something only after the wait. The short circuit
    // keeps it from being read when the wait fails.
    return waitForJobs(open.shell) && open.shell.result() == RepoShell::SUCCESS;
}

void TestRepoModel::openedShape_data()
{
    QTest::addColumn<bool>("two");
    QTest::addColumn<QStringList>("expected");
    // The engine announces the packages of each index in turn (architecture, then component).
    // The "all" package is in both architectures; the section "contrib/net" names its component.
    QTest::newRow("two architectures")
        << true << QStringList{QStringLiteral("two"),         QStringLiteral("  amd64"),
                               QStringLiteral("    contrib"), QStringLiteral("      bar"),
                               QStringLiteral("    main"),    QStringLiteral("      foo"),
                               QStringLiteral("  i386"),      QStringLiteral("    contrib"),
                               QStringLiteral("      bar"),   QStringLiteral("    main"),
                               QStringLiteral("      baz")};
    QTest::newRow("one architecture")
        << false
        << QStringList{QStringLiteral("one"),       QStringLiteral("  amd64"),  QStringLiteral("    contrib"),
                       QStringLiteral("      bar"), QStringLiteral("    main"), QStringLiteral("      foo")};
}

// Checks the tree after a real open, then the roles at each level, and last that the three ways to
// a package agree: walking the leaves, looking up by record and asking the repository item.
void TestRepoModel::openedShape()
{
    QFETCH(bool, two);
    QFETCH(QStringList, expected);
    RepoShell shell;
    RepoModel model(&shell);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Connected before openRepo, since the packages are announced while the repository opens and a
    // later spy would miss them.
    QSignalSpy added(&model, &RepoModel::packageAdded);
    shell.openRepo((two ? m_twoArchitectures : m_oneArchitecture)->path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    // Compared in sorted form because the row order after a real open depends on the directory
    // order of the indexes. Tests with hand-made records use tree() and do check row order.
    QCOMPARE(sortedTree(&model), expected);
    // With two architectures foo and baz count once and bar twice, which makes 4. With one, foo
    // and bar make 2.
    QCOMPARE(added.size(), two ? 4 : 2);
    QCOMPARE(model.columnCount(), 1);

    const QModelIndex repo = model.index(0, 0);
    QCOMPARE(repo.data(RepoModel::RepoInfoRole).value<RepoInfo>().codename, QStringLiteral("bookworm"));
    // The repository row answers StatusRole with -1 whatever its packages are. The state gathered
    // from them shows in the icon and in RepoItem::status().
    QCOMPARE(repo.data(RepoModel::StatusRole).toInt(), -1);
    // Rows that are not packages still answer with a non-null record whose name is empty, so the
    // pointer can be followed here without a check.
    QVERIFY(repo.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>()->name.isEmpty());
    const QFont font = repo.data(Qt::FontRole).value<QFont>();
    // 75 is QFont::Bold on the 0 to 99 weight scale. Only the repository row has a font of its
    // own, one point larger than the default.
    QCOMPARE(font.weight(), 75);
    QCOMPARE(font.pointSize(), QFont().pointSize() + 1);
    const QModelIndex architecture = model.index(0, 0, repo);
    QVERIFY(!architecture.data(Qt::FontRole).isValid());
    QVERIFY(architecture.data(RepoModel::RepoInfoRole).value<RepoInfo>().codename.isEmpty());
    // A package folder is one that holds packages directly, so the component folder qualifies and
    // the architecture folder above it does not.
    QVERIFY(!model.isPackageFolder(architecture));
    QVERIFY(model.isPackageFolder(model.index(0, 0, architecture)));

    const QList<QModelIndex> leaves = RepoModel::leafIndexes(&model, QModelIndex());
    QCOMPARE(leaves.size(), two ? 4 : 2);
    for (const QModelIndex &leaf : leaves) {
        const PackageInfoPtr package = leaf.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>();
        QVERIFY(package);
        QCOMPARE(leaf.data().toString(), package->name);
        QCOMPARE(leaf.data(RepoModel::StatusRole).toInt(), package->dependsStatus);
        QVERIFY(leaf.data(RepoModel::RepoInfoRole).value<RepoInfo>().codename.isEmpty());
        QCOMPARE(leaf.parent().data().toString(), package->component);
        // The record of an "all" package carries the architecture of the index it was read from.
        // The bar row below i386 therefore says i386, not "all".
        QCOMPARE(leaf.parent().parent().data().toString(), package->architecture);
        // Proves that the lookup tells the two bar rows apart: they share name and component and
        // differ only in architecture.
        QCOMPARE(model.indexForPackage(package), leaf);
    }
    // The tab takes every package through the repository item's leaves.
    QCOMPARE(model.repoItem()->leafItems().size(), leaves.size());
    // Section 0 is the single real column and section 1 lies past the end; both must give an
    // invalid variant.
    for (int section = 0; section < 2; ++section) {
        QVERIFY(!model.headerData(section, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(section, Qt::Vertical).isValid());
    }
}

// Opening a repository without packages still makes the repository row. With no children to judge
// by, its state is the undefined one, hence the question mark.
void TestRepoModel::emptyRepository()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex repo = model.index(0, 0);
    QCOMPARE(model.rowCount(repo), 0);
    QCOMPARE(repo.data().toString(), QFileInfo(open.repo->path()).fileName());
    QCOMPARE(describeIcon(repo.data(Qt::DecorationRole).value<QIcon>()),
             QStringLiteral("folder+dialog-question"));
    QCOMPARE(repo.data(Qt::FontRole).value<QFont>().weight(), 75);
    QVERIFY(RepoModel::leafIndexes(&model, QModelIndex()).isEmpty());
    QVERIFY(model.repoItem()->leafItems().isEmpty());
}

// Checks the order of announcements: a missing folder is inserted empty, from the top down, then
// the package row, and packageAdded comes last, when the row can already be found. All of it
// happens within the emit, as no event loop runs before the comparisons.
void TestRepoModel::insertionsOfANewArchitecture()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    QStringList events;
    // Both connections write to one list so that the order between rowsInserted and packageAdded
    // is recorded too. Two separate spies would lose it.
    connect(
        &model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &parent, int first, int last) {
            events.append(
                QStringLiteral("insert below '%1' %2-%3").arg(parent.data().toString()).arg(first).arg(last));
        });
    connect(&model, &RepoModel::packageAdded, this,
            [&](int status) { events.append(QStringLiteral("packageAdded %1").arg(status)); });
    const QString repoName = QFileInfo(open.repo->path()).fileName();

    emit open.shell.packageAdded(
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("main"), 1));
    QCOMPARE(events,
             (QStringList{QStringLiteral("insert below '%1' 0-0").arg(repoName),
                          QStringLiteral("insert below 'amd64' 0-0"),
                          QStringLiteral("insert below 'main' 0-0"), QStringLiteral("packageAdded 1")}));
    events.clear();
    emit open.shell.packageAdded(
        record(QStringLiteral("bar"), QStringLiteral("amd64"), QStringLiteral("main"), 0));
    // Both folders exist by now, so one insertion is left, at row 1 behind foo. Rows are appended
    // in the order announced and not sorted by name.
    QCOMPARE(events,
             (QStringList{QStringLiteral("insert below 'main' 1-1"), QStringLiteral("packageAdded 0")}));
    events.clear();
    // The repository was opened with amd64 alone, yet an i386 folder appears: folders are made
    // from what the record says. The new "main" below it is separate from the one below amd64.
    emit open.shell.packageAdded(
        record(QStringLiteral("baz"), QStringLiteral("i386"), QStringLiteral("main"), -1));
    QCOMPARE(events,
             (QStringList{QStringLiteral("insert below '%1' 1-1").arg(repoName),
                          QStringLiteral("insert below 'i386' 0-0"),
                          QStringLiteral("insert below 'main' 0-0"), QStringLiteral("packageAdded -1")}));
    QCOMPARE(tree(&model),
             (QStringList{repoName, QStringLiteral("  amd64"), QStringLiteral("    main"),
                          QStringLiteral("      foo"), QStringLiteral("      bar"), QStringLiteral("  i386"),
                          QStringLiteral("    main"), QStringLiteral("      baz")}));
    // A second record of the same name gets a row of its own; the name then leads to the newer row.
    const PackageInfoPtr again = record(QStringLiteral("foo"), QStringLiteral("amd64"),
                                        QStringLiteral("main"), 1, QStringLiteral("2.0"));
    emit open.shell.packageAdded(again);
    // The amd64 main folder now holds foo, bar and the second foo, so the newer record sits at row
    // 2.
    QCOMPARE(model.rowCount(model.index(0, 0, model.index(0, 0, model.index(0, 0)))), 3);
    QCOMPARE(model.indexForPackage(again).row(), 2);
}

// Records sent by a worker thread are taken in as one run and inserted in blocks, with
// packageAdded still sent for each package in the order announced.
void TestRepoModel::batchFromAnotherThread()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    int insertions = 0;
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { ++insertions; });
    QSignalSpy added(&model, &RepoModel::packageAdded);
    const QStringList architectures = {QStringLiteral("amd64"), QStringLiteral("i386")};
    const QStringList components = {QStringLiteral("main"), QStringLiteral("contrib")};
    const int count = 2000;
    // The lambda captures locals by reference, which is sound because the thread is joined before
    // they go out of scope.
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            // i % 2 picks the architecture and (i / 2) % 2 the component, so p0 to p3 go to
            // amd64/main, i386/main, amd64/contrib and i386/contrib, and p4 is back in the first.
            // Each of the four folders gets 500 packages.
            emit open.shell.packageAdded(record(QStringLiteral("p%1").arg(i), architectures.at(i % 2),
                                                components.at((i / 2) % 2), (i % 3) - 1));
        }
    });
    // Joining without turning the event loop means the whole run waits before the model starts on
    // it. If the loop ran meanwhile, the run could arrive in pieces and the insertion count would
    // vary.
    worker.join();
    QTRY_COMPARE(added.size(), count);
    // Everything was queued before the model looked: two architecture and four component folders, then one
    // insertion per component folder.
    QCOMPARE(insertions, 6 + 4);
    QCOMPARE(RepoModel::leafIndexes(&model, QModelIndex()).size(), count);
    const QModelIndex main = model.index(0, 0, model.index(0, 0, model.index(0, 0)));
    QCOMPARE(main.data().toString(), QStringLiteral("main"));
    QCOMPARE(model.index(0, 0, main).data().toString(), QStringLiteral("p0"));
    // The second row of amd64/main is p4, since p1 to p3 belong to the other three folders.
    QCOMPARE(model.index(1, 0, main).data().toString(), QStringLiteral("p4"));
    // Statuses repeat as -1, 0, 1, so a signal out of order shows up even though the rows were
    // inserted by folder and not in the order of i.
    for (int i = 0; i < added.size(); ++i) {
        QCOMPARE(added.at(i).at(0).toInt(), (i % 3) - 1);
    }
}

void TestRepoModel::largeRunThenLaterAnnouncements_data()
{
    // How long the model may work on the run before the last record comes from this thread (which must
    // see every row at once, the run's first): from nothing done yet to everything done.
    QTest::addColumn<int>("waitMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("during the run") << 5;
    QTest::newRow("after the run") << -1;
}

// A record from the model's own thread must not overtake what a worker announced earlier, however
// much of that run is still pending. The three waits put the last record at different stages of
// the work, and the outcome must be the same.
void TestRepoModel::largeRunThenLaterAnnouncements()
{
    QFETCH(int, waitMs);
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    QSignalSpy added(&model, &RepoModel::packageAdded);
    const int count = 40000;
    // Made up front so that the worker and the later lookups use the same record. p9 is first
    // added with status -1, as 9 % 3 is 0, and this turns it into an error.
    const PackageInfoPtr changed =
        record(QStringLiteral("p9"), QStringLiteral("amd64"), QStringLiteral("main"), DEPENDS_ERROR);
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            emit open.shell.packageAdded(record(QStringLiteral("p%1").arg(i), QStringLiteral("amd64"),
                                                QStringLiteral("main"), (i % 3) - 1));
        }
        // Behind the run: a removal and a change of rows the run adds.
        emit open.shell.packageRemoved(
            record(QStringLiteral("p7"), QStringLiteral("amd64"), QStringLiteral("main"), 0));
        emit open.shell.packageChanged(changed);
    });
    worker.join();
    if (waitMs > 0) {
        QTest::qWait(waitMs);
    } else if (waitMs < 0) {
        // The change is announced behind all additions and the removal, so waiting for the
        // additions alone is not enough; the second wait looks for the new status of p9.
        QTRY_COMPARE(added.size(), count);
        QTRY_VERIFY(model.indexForPackage(changed).isValid() &&
                    model.indexForPackage(changed).data(RepoModel::StatusRole).toInt() == DEPENDS_ERROR);
    }
    const PackageInfoPtr last =
        record(QStringLiteral("zlast"), QStringLiteral("amd64"), QStringLiteral("main"), DEPENDS_SUCCESS);
    emit open.shell.packageAdded(last);
    // No turn of the event loop since: everything announced so far is in, in the order announced.
    const QModelIndex main = model.index(0, 0, model.index(0, 0, model.index(0, 0)));
    QCOMPARE(main.data().toString(), QStringLiteral("main"));
    // The run adds 40000 rows, the removal takes p7 away and the last record adds one, which comes
    // back to 40000.
    QCOMPARE(model.rowCount(main), count);
    QCOMPARE(model.index(0, 0, main).data().toString(), QStringLiteral("p0"));
    // p7 has left, so p8 moved up to row 7.
    QCOMPARE(model.index(7, 0, main).data().toString(), QStringLiteral("p8"));
    QCOMPARE(model.index(count - 1, 0, main).data().toString(), QStringLiteral("zlast"));
    QVERIFY(!model
                 .indexForPackage(
                     record(QStringLiteral("p7"), QStringLiteral("amd64"), QStringLiteral("main"), 0))
                 .isValid());
    QCOMPARE(model.indexForPackage(changed).data(RepoModel::StatusRole).toInt(), int(DEPENDS_ERROR));
    // Additions alone are counted: p7 was announced when it was added, and its removal takes
    // nothing back. That gives 40001.
    QCOMPARE(added.size(), count + 1);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(added.at(i).at(0).toInt(), (i % 3) - 1);
    }
    QCOMPARE(added.last().at(0).toInt(), int(DEPENDS_SUCCESS));
    // The folder counts the rows it holds: p7 (an error) went, p9 moved from undefined to error, and the
    // last record is a success.
    int errors = 0;
    int successes = 0;
    // For 40000 records this gives 13333 errors (i % 3 is 1) and 13333 successes (i % 3 is 2),
    // leaving 13334 undefined.
    for (int i = 0; i < count; ++i) {
        errors += (i % 3) - 1 == DEPENDS_ERROR;
        successes += (i % 3) - 1 == DEPENDS_SUCCESS;
    }
    RepoItem *folder = model.itemForIndex(main);
    // The removed p7 and the changed p9 cancel out, so errors stay at 13333. Successes become
    // 13334 and undefined ones 13333, which adds up to the 40000 rows.
    QCOMPARE(folder->statusCount(DEPENDS_ERROR), errors - 1 + 1);
    QCOMPARE(folder->statusCount(DEPENDS_SUCCESS), successes + 1);
    QCOMPARE(folder->statusCount(DEPENDS_UNDEFINED), count - errors - successes - 1);
}

// Destroys the model while a large run may still be in progress. There is no comparison at the
// end: the test passes if the leftover work and one more emit do no harm.
void TestRepoModel::modelGoesDuringLargeRun()
{
    Open open;
    QVERIFY(openEmpty(open));
    std::thread worker([&] {
        for (int i = 0; i < 40000; ++i) {
            emit open.shell.packageAdded(
                record(QStringLiteral("p%1").arg(i), QStringLiteral("amd64"), QStringLiteral("main"), 0));
        }
    });
    worker.join();
    QTest::qWait(5);
    // Gone with rows half built or inserted and not yet announced: nothing of it runs later.
    open.tester.reset();
    open.model.reset();
    // Turns the event loop so that work left pending by the destroyed model would run now, inside
    // this test, and not in a later one.
    QTest::qWait(50);
    emit open.shell.packageAdded(
        record(QStringLiteral("late"), QStringLiteral("amd64"), QStringLiteral("main"), 0));
}

// The expected icons give the order of precedence: one 0 decides the folder, otherwise one -1
// does, and only children that are all 1 give the success icon. So 1, 0, -1 shows the close icon
// and 1, -1 the question mark.
void TestRepoModel::folderStates_data()
{
    QTest::addColumn<QList<int>>("main");
    QTest::addColumn<QList<int>>("contrib");
    QTest::addColumn<QString>("mainIcon");
    QTest::addColumn<QString>("architectureIcon");
    QTest::newRow("1 1 1") << QList<int>{1, 1, 1} << QList<int>() << "folder+dialog-ok-apply"
                           << "folder+dialog-ok-apply";
    QTest::newRow("1 0 -1") << QList<int>{1, 0, -1} << QList<int>() << "folder+dialog-close"
                            << "folder+dialog-close";
    QTest::newRow("1 -1") << QList<int>{1, -1} << QList<int>() << "folder+dialog-question"
                          << "folder+dialog-question";
    QTest::newRow("architecture over 1 and -1") << QList<int>{1} << QList<int>{-1} << "folder+dialog-ok-apply"
                                                << "folder+dialog-question";
    // contrib holds 0 and 1 and is therefore in state 0, which the architecture takes over
    // although main is in state 1.
    QTest::newRow("architecture over 1 and 0")
        << QList<int>{1} << QList<int>{0, 1} << "folder+dialog-ok-apply"
        << "folder+dialog-close";
}

void TestRepoModel::folderStates()
{
    QFETCH(QList<int>, main);
    QFETCH(QList<int>, contrib);
    QFETCH(QString, mainIcon);
    QFETCH(QString, architectureIcon);
    Open open;
    QVERIFY(openEmpty(open));
    // The counter runs on through both loops, so names stay unique: {1} and {0, 1} give m0, c1 and
    // c2.
    int n = 0;
    for (int status : main) {
        emit open.shell.packageAdded(
            record(QStringLiteral("m%1").arg(n++), QStringLiteral("amd64"), QStringLiteral("main"), status));
    }
    for (int status : contrib) {
        emit open.shell.packageAdded(record(QStringLiteral("c%1").arg(n++), QStringLiteral("amd64"),
                                            QStringLiteral("contrib"), status));
    }
    const RepoModel &model = *open.model;
    const QModelIndex architecture = model.index(0, 0, model.index(0, 0));
    // Row 0 is main because its packages are announced first; every data row has at least one
    // package for it.
    const QModelIndex mainFolder = model.index(0, 0, architecture);
    QCOMPARE(describeIcon(mainFolder.data(Qt::DecorationRole).value<QIcon>()), mainIcon);
    QCOMPARE(describeIcon(architecture.data(Qt::DecorationRole).value<QIcon>()), architectureIcon);
    // The architecture is the only child of the repository item, so both must show the same state.
    QCOMPARE(describeIcon(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>()), architectureIcon);
    // Folders answer StatusRole with -1 even where the icon shows success, so code that needs the
    // state of a folder can't take it from this role.
    QCOMPARE(mainFolder.data(RepoModel::StatusRole).toInt(), -1);
}

// Follows a status change up the tree: each folder works out its state again, and the climb ends
// at the first one whose state stays the same.
void TestRepoModel::climbAndStop()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    const PackageInfoPtr only =
        record(QStringLiteral("only"), QStringLiteral("amd64"), QStringLiteral("main"), -1);
    emit open.shell.packageAdded(only);
    RepoItem *repo = model.repoItem();
    // Raw pointers into the tree, usable to the end because nothing in this test removes a folder.
    RepoItem *architecture = repo->child(0);
    RepoItem *main = architecture->child(0);
    QCOMPARE(repo->status(), -1);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy packageChanged(&model, &RepoModel::packageChanged);
    // The engine announces a changed copy; the row takes it.
    const PackageInfoPtr checked = withStatus(only, 1);
    emit open.shell.packageChanged(checked);
    QCOMPARE(packageChanged.size(), 1);
    // The status went from -1 to 1, yet only the row itself is announced. No dataChanged comes for
    // the folders above it.
    QCOMPARE(changed.size(), 1);
    const QModelIndex row = model.indexForPackage(checked);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), row);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), row);
    // The text stays: the display role is not announced (the proxy would sort the folder again).
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(),
             (QVector<int>{RepoModel::PackageInfoRole, Qt::DecorationRole}));
    // Another copy with only the version changed. It still reaches the same row, since a package
    // is looked up by name, architecture and component and not by version.
    const PackageInfoPtr upgraded(new PackageInfo(*checked));
    upgraded->version = QStringLiteral("2.0");
    emit open.shell.packageChanged(upgraded);
    // The version can be part of the row's text, so a change of it adds the display role, even
    // while versions are not being shown.
    QCOMPARE(changed.last().at(2).value<QVector<int>>(),
             (QVector<int>{RepoModel::PackageInfoRole, Qt::DecorationRole, Qt::DisplayRole}));
    emit open.shell.packageChanged(checked);
    // The row holds the very record that was announced, compared here by pointer.
    QCOMPARE(row.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>(), checked);
    QCOMPARE(main->status(), 1);
    QCOMPARE(architecture->status(), 1);
    QCOMPARE(repo->status(), 1);
    QCOMPARE(describeIcon(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>()),
             QStringLiteral("folder+dialog-ok-apply"));

    // A second component in state -1 turns the architecture to -1; a change inside main that keeps main's
    // state stops there and touches nothing above.
    emit open.shell.packageAdded(
        record(QStringLiteral("other"), QStringLiteral("amd64"), QStringLiteral("contrib"), -1));
    emit open.shell.packageAdded(
        record(QStringLiteral("second"), QStringLiteral("amd64"), QStringLiteral("main"), 1));
    QCOMPARE(architecture->status(), -1);
    // Noted before the next change so that the comparison shows whether anything above main was
    // counted again.
    const int architectureSuccess = architecture->statusCount(1);
    const int repoSuccess = repo->statusCount(1);
    emit open.shell.packageChanged(withStatus(checked, 1));
    // main holds two packages in state 1, checked and second, and replacing one 1 by another
    // leaves that at 2.
    QCOMPARE(main->statusCount(1), 2);
    QCOMPARE(architecture->statusCount(1), architectureSuccess);
    QCOMPARE(repo->statusCount(1), repoSuccess);
    // main goes to 0: the architecture follows, and so does the repository item.
    emit open.shell.packageChanged(withStatus(checked, 0));
    QCOMPARE(main->status(), 0);
    QCOMPARE(architecture->status(), 0);
    QCOMPARE(repo->status(), 0);
}

// A status outside -1, 0 and 1 is kept and returned as it is, but has no icon for the package. The
// folder above falls back to the undefined state.
void TestRepoModel::unknownState()
{
    Open open;
    QVERIFY(openEmpty(open));
    emit open.shell.packageAdded(
        record(QStringLiteral("odd"), QStringLiteral("amd64"), QStringLiteral("main"), 7));
    const RepoModel &model = *open.model;
    const QModelIndex main = model.index(0, 0, model.index(0, 0, model.index(0, 0)));
    const QModelIndex row = model.index(0, 0, main);
    QVERIFY(row.data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(row.data(RepoModel::StatusRole).toInt(), 7);
    QCOMPARE(describeIcon(main.data(Qt::DecorationRole).value<QIcon>()),
             QStringLiteral("folder+dialog-question"));
}

// The base picture depends on whether the package is signed, and the emblem on its status alone.
void TestRepoModel::packageIcons_data()
{
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("icon");
    QTest::newRow("unsigned 1") << false << 1 << "synaptic+dialog-ok-apply";
    QTest::newRow("unsigned 0") << false << 0 << "synaptic+dialog-close";
    QTest::newRow("unsigned -1") << false << -1 << "synaptic+dialog-question";
    QTest::newRow("signed 1") << true << 1 << "signed-package+dialog-ok-apply";
    QTest::newRow("signed -1") << true << -1 << "signed-package+dialog-question";
}

void TestRepoModel::packageIcons()
{
    QFETCH(bool, isSigned);
    QFETCH(int, status);
    QFETCH(QString, icon);
    Open open;
    QVERIFY(openEmpty(open));
    const PackageInfoPtr package = record(QStringLiteral("p"), QStringLiteral("amd64"),
                                          QStringLiteral("main"), status, QStringLiteral("1.0"), isSigned);
    emit open.shell.packageAdded(package);
    const QModelIndex row = open.model->indexForPackage(package);
    // Several sizes are tried because an icon put together from two pictures could be right at one
    // size and lack a part at another.
    for (int size : {16, 24, 48}) {
        QCOMPARE(describeIcon(row.data(Qt::DecorationRole).value<QIcon>(), size), icon);
    }
}

// Removing the last package of a folder removes the folder too, and then its parent if that is
// left empty, but never the repository item.
void TestRepoModel::pruning()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    const PackageInfoPtr a = record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("main"), 1);
    const PackageInfoPtr b =
        record(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("contrib"), 0);
    const PackageInfoPtr c = record(QStringLiteral("c"), QStringLiteral("i386"), QStringLiteral("main"), -1);
    for (const PackageInfoPtr &package : {a, b, c}) {
        emit open.shell.packageAdded(package);
    }
    QSignalSpy removed(&model, &RepoModel::packageRemoved);
    const QString repoName = QFileInfo(open.repo->path()).fileName();
    // Removals reach the model queued.
    emit open.shell.packageRemoved(b);
    // Zero straight after the emit: unlike additions and changes, a removal waits for the event
    // loop even on the same thread.
    QCOMPARE(removed.size(), 0);
    QTRY_COMPARE(removed.size(), 1);
    // The signal carries the status of the package that went, 0 for b.
    QCOMPARE(removed.at(0).at(0).toInt(), 0);
    QCOMPARE(tree(&model), (QStringList{repoName, QStringLiteral("  amd64"), QStringLiteral("    main"),
                                        QStringLiteral("      a"), QStringLiteral("  i386"),
                                        QStringLiteral("    main"), QStringLiteral("      c")}));
    // With contrib gone, its 0 no longer counts and the architecture rises from 0 to the 1 of
    // main.
    QCOMPARE(model.repoItem()->child(0)->status(), 1);
    emit open.shell.packageRemoved(a);
    QTRY_COMPARE(removed.size(), 2);
    // a was the last package below amd64, so main and then amd64 itself went with it. i386 moves
    // up to row 0.
    QCOMPARE(tree(&model), (QStringList{repoName, QStringLiteral("  i386"), QStringLiteral("    main"),
                                        QStringLiteral("      c")}));
    QVERIFY(!model.repoItem()->child(QStringLiteral("amd64")));
    emit open.shell.packageRemoved(c);
    QTRY_COMPARE(removed.size(), 3);
    QCOMPARE(tree(&model), QStringList{repoName});
    // An empty repository item returns to -1, the state it had before the first package.
    QCOMPARE(model.repoItem()->status(), -1);
    // The repository item is never removed through removeRows.
    QVERIFY(!model.removeRows(0, 1, QModelIndex()));
    QCOMPARE(model.rowCount(), 1);
}

// Records that match no row must change nothing and announce nothing, so listeners that keep
// counts from these signals stay right.
void TestRepoModel::removalWithoutRow()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    emit open.shell.packageAdded(
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("main"), 1));
    QSignalSpy removed(&model, &RepoModel::packageRemoved);
    QSignalSpy rowsRemoved(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &RepoModel::packageChanged);
    // Each stranger differs from the one existing row in a single part of its identity:
    // architecture, component or name. A lookup that ignored one of them would hit the existing
    // row.
    const QList<PackageInfoPtr> strangers = {
        record(QStringLiteral("a"), QStringLiteral("i386"), QStringLiteral("main"), 1),
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("contrib"), 1),
        record(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("main"), 1)};
    for (const PackageInfoPtr &stranger : strangers) {
        emit open.shell.packageRemoved(stranger);
        emit open.shell.packageChanged(stranger);
    }
    // Removals are queued, so without turning the loop the zero counts below would prove nothing.
    // The second pass takes up anything the first one posted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(removed.size(), 0);
    QCOMPARE(rowsRemoved.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(RepoModel::leafIndexes(&model, QModelIndex()).size(), 1);
}

// With versions on, a package row reads name, underscore, version. Folder and repository rows have
// no version and keep their text.
void TestRepoModel::showVersion()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    const PackageInfoPtr bash = record(QStringLiteral("bash"), QStringLiteral("amd64"),
                                       QStringLiteral("main"), 1, QStringLiteral("5.0-4"));
    emit open.shell.packageAdded(bash);
    const QModelIndex row = model.indexForPackage(bash);
    QCOMPARE(row.data().toString(), QStringLiteral("bash"));
    // The index taken before the switch is used again after it, as turning versions on changes the
    // text and not the rows.
    model.setShowPackageVersion(true);
    QCOMPARE(row.data().toString(), QStringLiteral("bash_5.0-4"));
    QCOMPARE(row.parent().data().toString(), QStringLiteral("main"));
    QCOMPARE(row.parent().parent().data().toString(), QStringLiteral("amd64"));
    QCOMPARE(model.index(0, 0).data().toString(), QFileInfo(open.repo->path()).fileName());
}

// setData accepts a package record, in PackageInfoRole, on a package row. The four refusals break
// one condition each: no valid index, wrong role, a value of another type, and a folder row.
void TestRepoModel::setDataRefusals()
{
    Open open;
    QVERIFY(openEmpty(open));
    RepoModel &model = *open.model;
    const PackageInfoPtr a = record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("main"), 1);
    emit open.shell.packageAdded(a);
    const QModelIndex row = model.indexForPackage(a);
    const QVariant other = QVariant::fromValue(withStatus(a, 0));
    QVERIFY(!model.setData(QModelIndex(), other, RepoModel::PackageInfoRole));
    QVERIFY(!model.setData(row, other, Qt::EditRole));
    QVERIFY(!model.setData(row, QStringLiteral("text"), RepoModel::PackageInfoRole));
    QVERIFY(!model.setData(row.parent(), other, RepoModel::PackageInfoRole));
    // Read before the accepted call to show that none of the refused ones left a trace.
    QCOMPARE(row.data(RepoModel::StatusRole).toInt(), 1);
    QVERIFY(model.setData(row, other, RepoModel::PackageInfoRole));
    QCOMPARE(row.data(RepoModel::StatusRole).toInt(), 0);
    // A record set this way counts in the folders too: the 0 climbs through main and amd64 to the
    // repository item.
    QCOMPARE(model.repoItem()->status(), 0);
}

// Without an open repository there is no top row to hang folders on, so an announced package is
// dropped: no row appears and packageAdded is not passed on.
void TestRepoModel::noRepository()
{
    RepoShell shell;
    RepoModel model(&shell);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy added(&model, &RepoModel::packageAdded);
    emit shell.packageAdded(record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("main"), 1));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(added.size(), 0);
    QVERIFY(!model.index(0, 0).isValid());
    QVERIFY(RepoModel::leafIndexes(&model, QModelIndex()).isEmpty());
}

// The fonts and icons used above need a GUI application object, which this macro creates before it
// runs the slots. The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(TestRepoModel)
#include "tst_repomodel.moc"
