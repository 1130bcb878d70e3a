// The dependency model and its state filter: columns from the scope and the enabled sources, headers and
// aliases, the tree's shape, cells and texts, and a tree that outlives the record it was made from.
#include "engine/engineconstants.h"
#include "engine/packageinfo.h"
#include "tests/view/viewfixture.h"
#include "view/dependsitem.h"
#include "view/dependsmodel.h"
#include "view/dependsproxymodel.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QtTest>

// Lets the data tables carry QList<int> in their path and shown columns, which addColumn and
// QFETCH handle as a metatype.
Q_DECLARE_METATYPE(QList<int>)

class TestDependsModel : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once before the first test function, so the icon theme object is
    // there for all tests and lives as long as the test object.
    void initTestCase() { m_theme = std::make_unique<ViewFixture::IconTheme>(); }
    void columns_data();
    void columns();
    void headersAndAliases();
    void emptyMap();
    void treeShapes();
    void cells_data();
    void cells();
    void texts();
    void treeOutlivesItsRecord();
    void statusFilter_data();
    void statusFilter();

private:
    std::unique_ptr<ViewFixture::IconTheme> m_theme;
};

namespace {

// A source line holds an address, a suite and then one or more architectures. sourceB lists two,
// so it gets a column for either key, while sourceA answers only to amd64 and sourceC only to
// i386.
const QString sourceA = QStringLiteral("http://a.test/debian bookworm amd64");
const QString sourceB = QStringLiteral("http://b.test/debian sid i386 amd64");
const QString sourceC = QStringLiteral("http://c.test/debian stable i386");

// The text may carry a version condition, as in "libc6 (>= 2.34)". The found map is keyed by the
// whole source line, or by EngineConstants::localSourceKey for the Local column. States are 1 for
// satisfied, 0 for not satisfied and -1 for undecided.
Package alternative(const QString &text, int status, const QMap<QString, FoundVersion> &found = {})
{
    Package package(text);
    package.setStatus(status);
    package.foundedVersions = found;
    return package;
}

// This state belongs to one version in one source and is independent of the state of the
// alternative that holds it.
FoundVersion found(const QString &version, int status)
{
    FoundVersion result;
    result.version = version;
    result.status = status;
    return result;
}

// The entry's state is set by hand and not worked out from the packages, so a test can pair any
// state with any list, even an empty one.
PackageDepend depend(int status, const QList<Package> &packages)
{
    PackageDepend result;
    result.dependStatus = status;
    result.packages = packages;
    return result;
}

// libc6: one alternative with two providers; mail: two alternatives, the second with a provider;
// zlib1g: one alternative without providers; empty: no alternative.
QMap<QString, PackageDepend> sampleMap()
{
    // QMap sorts by key, so the insertion order below does not matter. The rows are 0 for "empty",
    // 1 for "exim4 | postfix", 2 for "libc6" and 3 for "zlib1g", and the tests address them by
    // these numbers.
    QMap<QString, PackageDepend> map;
    Package libc = alternative(QStringLiteral("libc6 (>= 2.34)"), 1);
    // Providers are added before depend() is called, because the list passed to it holds a copy of
    // libc.
    libc.addProvider(
        alternative(QStringLiteral("libc6-a"), 1, {{sourceA, found(QStringLiteral("2.36"), 1)}}));
    libc.addProvider(alternative(QStringLiteral("libc6-b"), 0));
    map.insert(QStringLiteral("libc6"), depend(1, {libc}));
    Package exim = alternative(QStringLiteral("exim4"), 0, {{sourceA, found(QStringLiteral("4.96"), 0)}});
    // Satisfied in sourceA but not locally, so the same entry yields a different icon in each of
    // the two columns.
    Package postfix = alternative(QStringLiteral("postfix"), 1,
                                  {{sourceA, found(QStringLiteral("3.7"), 1)},
                                   {EngineConstants::localSourceKey, found(QStringLiteral("3.6"), 0)}});
    postfix.addProvider(alternative(QStringLiteral("postfix-lite"), 1));
    map.insert(QStringLiteral("exim4 | postfix"), depend(1, {exim, postfix}));
    // The alternative's own state is 0 although the local version has state 1. This shows whether
    // a source cell follows the version found there or the alternative as a whole.
    map.insert(
        QStringLiteral("zlib1g"),
        depend(0, {alternative(QStringLiteral("zlib1g (>= 1:1.2)"), 0,
                               {{EngineConstants::localSourceKey, found(QStringLiteral("1:1.2.13"), 1)},
                                {sourceB, found(QStringLiteral("1:1.2.11"), -1)}})}));
    map.insert(QStringLiteral("empty"), depend(-1, {}));
    return map;
}

// A variant without an icon gives a null QIcon with an empty name, so the comparison with the
// expected name fails cleanly.
QString iconName(const QVariant &value)
{
    return value.value<QIcon>().name();
}

} // namespace

// The scope acts as two bits: 1 adds the Local column and 2 adds the matching sources, so 3 gives
// both, with Local first. The Package column is there in all four cases.
void TestDependsModel::columns_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("sourceKey");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("headers");
    const QStringList sources = {sourceA, sourceB, sourceC};
    const QString package = QStringLiteral("Package");
    const QString local = QStringLiteral("Local");
    QTest::newRow("scope 0") << 0 << "amd64" << sources << QStringList{package};
    QTest::newRow("scope 1") << 1 << "amd64" << sources << QStringList{package, local};
    QTest::newRow("scope 2, amd64") << 2 << "amd64" << sources << QStringList{package, sourceA, sourceB};
    QTest::newRow("scope 3, amd64") << 3 << "amd64" << sources
                                    << QStringList{package, local, sourceA, sourceB};
    // The key i386 picks sourceB by its third word and sourceC likewise, and drops sourceA. The
    // order of the source list is kept.
    QTest::newRow("scope 3, i386") << 3 << "i386" << sources << QStringList{package, local, sourceB, sourceC};
    QTest::newRow("scope 3, armhf") << 3 << "armhf" << sources << QStringList{package, local};
    // Architectures count from the third word on. These lines have two words and one, so the key
    // amd64 is in them but not in a place where it counts.
    QTest::newRow("fewer than three words")
        << 2 << "amd64" << QStringList{QStringLiteral("http://d.test amd64"), QStringLiteral("amd64")}
        << QStringList{package};
    // Split at every single blank: a double blank makes an empty word, so the architectures start later.
    QTest::newRow("double blanks") << 2 << "amd64"
                                   << QStringList{QStringLiteral("http://e.test  amd64"),
                                                  QStringLiteral("http://f.test sid  amd64"),
                                                  QStringLiteral("http://g.test sid i386  amd64 ")}
                                   << QStringList{package, QStringLiteral("http://e.test  amd64"),
                                                  QStringLiteral("http://f.test sid  amd64"),
                                                  QStringLiteral("http://g.test sid i386  amd64 ")};
    // The key "amd" is only the beginning of the word amd64, so a search for a substring would
    // wrongly add sourceA.
    QTest::newRow("the key must match a whole word")
        << 2 << "amd" << QStringList{sourceA} << QStringList{package};
}

void TestDependsModel::columns()
{
    QFETCH(int, scope);
    QFETCH(QString, sourceKey);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, headers);
    DependsModel model;
    // Attached before the setters run, so the tester also follows the changes they cause and
    // reports broken model rules as test failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setSourceKey(sourceKey);
    model.setSources(sources);
    model.setDependsRepoType(scope);
    // The headers follow from the settings alone and are checked before there is a map.
    // columnCount() and headerData() wait until the map is set, because an empty map gives one
    // column and no header.
    QCOMPARE(model.headers(), headers);
    QCOMPARE(model.dependsRepoType(), scope);
    QCOMPARE(model.sourceKey(), sourceKey);
    model.setDependencies(sampleMap());
    QCOMPARE(model.columnCount(), headers.size());
    for (int section = 0; section < headers.size(); ++section) {
        QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), headers.at(section));
    }
}

void TestDependsModel::headersAndAliases()
{
    DependsModel model;
    model.setSourceKey(QStringLiteral("amd64"));
    // Three cases: an alias replaces the source line, an empty alias falls back to the source
    // line, and an alias for "Local" has no effect on that column.
    model.setSourceAliases({{sourceA, QStringLiteral("Debian")},
                            {sourceB, QString()},
                            {QStringLiteral("Local"), QStringLiteral("Never shown")}});
    model.setSources({sourceA, sourceB});
    model.setDependsRepoType(3);
    model.setDependencies(sampleMap());
    const QStringList expected = {QStringLiteral("Package"), QStringLiteral("Local"),
                                  QStringLiteral("Debian"), sourceB};
    for (int section = 0; section < expected.size(); ++section) {
        QCOMPARE(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), expected.at(section));
        QCOMPARE(model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(), expected.at(section));
        QVERIFY(!model.headerData(section, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(section, Qt::Horizontal, Qt::DecorationRole).isValid());
    }
    // The columns run from 0 to 3, so section 4 is the first one past the end.
    QVERIFY(!model.headerData(expected.size(), Qt::Horizontal).isValid());
}

void TestDependsModel::emptyMap()
{
    DependsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
    model.setDependsRepoType(3);
    model.setDependencies(sampleMap());
    // One row for each map entry, including the one without alternatives.
    QCOMPARE(model.rowCount(), 4);
    // The scope is still 3 here, so the drop to a single column without a header comes from the
    // empty map and not from the settings.
    model.setDependencies({});
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
}

void TestDependsModel::treeShapes()
{
    DependsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDependsRepoType(1);
    model.setDependencies(sampleMap());
    const QString provided = QStringLiteral("Provided by ... ");
    // An entry with one alternative has no level for it: the providers of libc6 hang directly
    // below the entry. With two alternatives each gets a row, and postfix-lite sits one level
    // deeper. Entry texts end in a blank after the dots, alternative texts do not, and the leading
    // blanks show the depth.
    QCOMPARE(ViewFixture::tree(&model),
             (QStringList{QString(), QStringLiteral("exim4 | postfix ") + provided, QStringLiteral("  exim4"),
                          QStringLiteral("  postfix Provided by ..."), QStringLiteral("    postfix-lite"),
                          QStringLiteral("libc6 (>= 2.34) ") + provided, QStringLiteral("  libc6-a"),
                          QStringLiteral("  libc6-b"), QStringLiteral("zlib1g (>= 1:1.2)")}));
    const QModelIndex libc = model.index(2, 0);
    // The entry row and the provider row differ in item type, although both show a package here.
    QCOMPARE(DependsModel::itemForIndex(libc)->type(), int(DependsItem::DependType));
    QCOMPARE(DependsModel::itemForIndex(model.index(0, 0, libc))->type(), int(DependsItem::PackageType));
    QCOMPARE(DependsModel::itemForIndex(model.index(0, 0, libc))->name(), QStringLiteral("package"));
    QCOMPARE(iconName(model.index(1, 0, libc).data(Qt::DecorationRole)), QStringLiteral("dialog-close"));
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // In column 0 the icon shows the row's state: -1 gives dialog-question, 0 gives dialog-close
    // and 1 gives dialog-ok-apply.
    QCOMPARE(iconName(model.index(0, 0).data(Qt::DecorationRole)), QStringLiteral("dialog-question"));
    QCOMPARE(iconName(model.index(3, 0).data(Qt::DecorationRole)), QStringLiteral("dialog-close"));
    QCOMPARE(iconName(model.index(1, 0).data(Qt::DecorationRole)), QStringLiteral("dialog-ok-apply"));
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
}

// The key is the header text of the column to look in. The path {1, 1} means row 1, "exim4 |
// postfix", and below it child 1, postfix.
void TestDependsModel::cells_data()
{
    // Rows are named by their path of row numbers below the root.
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");
    const QString local = QStringLiteral("Local");
    // An entry with several alternatives has no single version to show, so its text is a dash. Its
    // icon is positive as soon as one alternative is satisfied in that source: exim4 has state 0
    // in sourceA, postfix has 1.
    QTest::newRow("two alternatives, the second satisfied") << QList<int>{1} << sourceA << " - "
                                                            << "dialog-ok-apply";
    QTest::newRow("two alternatives, found in neither") << QList<int>{1} << sourceB << " - "
                                                        << "dialog-close";
    // Being found is not enough: postfix 3.6 is there locally, but with state 0.
    QTest::newRow("two alternatives, one found locally") << QList<int>{1} << local << " - "
                                                         << "dialog-close";
    QTest::newRow("entry in state 0, neither found") << QList<int>{3} << sourceA << " - "
                                                     << "dialog-close";
    // The version is shown even though it does not satisfy the dependency; only the icon tells.
    QTest::newRow("alternative found unsatisfied") << QList<int>{1, 0} << sourceA << "4.96"
                                                   << "dialog-close";
    // Providers replace the version by a dash, so 3.7 is not shown, while the icon still follows
    // its state 1.
    QTest::newRow("alternative with providers") << QList<int>{1, 1} << sourceA << " - "
                                                << "dialog-ok-apply";
    QTest::newRow("provider found") << QList<int>{2, 0} << sourceA << "2.36"
                                    << "dialog-ok-apply";
    QTest::newRow("provider not found") << QList<int>{2, 1} << sourceA << " - "
                                        << "dialog-close";
    // The provider libc6-a is satisfied in sourceA, but libc6 itself is not found there, and the
    // entry's cell does not take over the provider's state.
    QTest::newRow("single alternative with providers") << QList<int>{2} << sourceA << " - "
                                                       << "dialog-close";
    // Row 4 and not 3, because cells() adds the entry "x | y", which sorts before zlib1g.
    QTest::newRow("single alternative found") << QList<int>{4} << local << "1:1.2.13"
                                              << "dialog-ok-apply";
    QTest::newRow("state -1 hides the version") << QList<int>{4} << sourceB << " - "
                                                << "dialog-close";
    QTest::newRow("undecided entry without alternatives") << QList<int>{0} << sourceA << " - "
                                                          << "dialog-question";
}

void TestDependsModel::cells()
{
    QFETCH(QList<int>, path);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, icon);
    DependsModel model;
    model.setSourceKey(QStringLiteral("amd64"));
    model.setSources({sourceA, sourceB});
    model.setDependsRepoType(3);
    QMap<QString, PackageDepend> map = sampleMap();
    // An entry of two alternatives that neither source knows, in state 0.
    map[QStringLiteral("x | y")] =
        depend(0, {alternative(QStringLiteral("x"), 0), alternative(QStringLiteral("y"), 0)});
    model.setDependencies(map);
    const int column = model.headers().indexOf(key);
    // indexOf gives -1 for an unknown key and 0 for the Package column, so neither can pass for a
    // source column.
    QVERIFY(column > 0);
    QModelIndex index;
    // Starts at the invalid index, which stands for the root, and goes down in column 0, where the
    // children hang. Only the last step moves sideways to the wanted column.
    for (int row : path) {
        index = model.index(row, 0, index);
    }
    QVERIFY(index.isValid());
    const QModelIndex cell = index.sibling(index.row(), column);
    QCOMPARE(cell.data().toString(), text);
    QCOMPARE(iconName(cell.data(Qt::DecorationRole)), icon);
    QVERIFY(!cell.data(Qt::ToolTipRole).isValid());
}

void TestDependsModel::texts()
{
    DependsModel model;
    QMap<QString, PackageDepend> map;
    Package b = alternative(QStringLiteral("b (<< 2)"), -1);
    b.addProvider(alternative(QStringLiteral("c"), -1));
    map.insert(QStringLiteral("a | b"), depend(-1, {alternative(QStringLiteral("a (>= 1.0)"), -1), b}));
    model.setDependencies(map);
    // The text is put together from the alternatives with their version conditions and not taken
    // from the map key "a | b". The row of an alternative, checked next, leaves the condition out.
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("a (>= 1.0) | b (<< 2) Provided by ... "));
    QCOMPARE(model.index(1, 0, model.index(0, 0)).data().toString(), QStringLiteral("b Provided by ..."));
    QCOMPARE(iconName(model.index(0, 0).data(Qt::DecorationRole)), QStringLiteral("dialog-question"));
    // An alternative in state -1 is undecided in every column.
    model.setDependsRepoType(1);
    // The map is set again after the change of scope, and the indexes are then fetched anew
    // instead of being kept from before.
    model.setDependencies(map);
    const QModelIndex a = model.index(0, 1, model.index(0, 0));
    QCOMPARE(a.data().toString(), QStringLiteral(" - "));
    QCOMPARE(iconName(a.data(Qt::DecorationRole)), QStringLiteral("dialog-question"));
}

void TestDependsModel::treeOutlivesItsRecord()
{
    DependsModel model;
    model.setSourceKey(QStringLiteral("amd64"));
    model.setSources({sourceA, sourceB});
    model.setDependsRepoType(3);
    {
        // The block ends the life of this pointer before the tree is read, so the cells below have
        // to come from what the model keeps itself.
        PackageInfoPtr record(new PackageInfo);
        record->dependMap = sampleMap();
        model.setDependencies(record->dependMap);
        // The engine replaces records; the one shown goes, and its map with it.
        record->dependMap[QStringLiteral("libc6")].packages.first().providers().clear();
        record->dependMap.clear();
    }
    QStringList cells;
    // A std::function with a name, so that the lambda can call itself through the captured
    // reference.
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            for (int column = 0; column < model.columnCount(parent); ++column) {
                const QModelIndex index = model.index(row, column, parent);
                cells.append(index.data().toString());
                // The icon is not compared. Asking for it makes the model work out the state of
                // each cell once the record is gone.
                index.data(Qt::DecorationRole);
            }
            walk(model.index(row, 0, parent));
        }
    };
    walk(QModelIndex());
    // Both values belong to providers of libc6, whose list was cleared in the record: libc6-b is a
    // provider's name, and 2.36 is the version of libc6-a in sourceA.
    QVERIFY(cells.contains(QStringLiteral("libc6-b")));
    QVERIFY(cells.contains(QStringLiteral("2.36")));
}

void TestDependsModel::statusFilter_data()
{
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QStringList>("expected");
    // With an empty list the test does not call setStatusVisible at all, so this row checks the
    // state in which the proxy starts.
    QTest::newRow("no choice: no rows") << QList<int>() << QStringList();
    QTest::newRow("all states") << QList<int>{-1, 0, 1}
                                << QStringList{QString(),
                                               QStringLiteral("exim4 | postfix Provided by ... "),
                                               QStringLiteral("  exim4"),
                                               QStringLiteral("  postfix Provided by ..."),
                                               QStringLiteral("    postfix-lite"),
                                               QStringLiteral("libc6 (>= 2.34) Provided by ... "),
                                               QStringLiteral("  libc6-a"),
                                               QStringLiteral("  libc6-b"),
                                               QStringLiteral("zlib1g (>= 1:1.2)")};
    // Entries in state 0 go with their alternatives and providers; alternatives in state 0 go below entries
    // that stay.
    QTest::newRow("-1 and 1 shown, 0 hidden")
        << QList<int>{-1, 1}
        << QStringList{QString(),
                       QStringLiteral("exim4 | postfix Provided by ... "),
                       QStringLiteral("  postfix Provided by ..."),
                       QStringLiteral("    postfix-lite"),
                       QStringLiteral("libc6 (>= 2.34) Provided by ... "),
                       QStringLiteral("  libc6-a")};
    // exim4 and libc6-b have state 0 too, but their entries have state 1 and are hidden, which
    // takes the rows below along. Only zlib1g is an entry in state 0 itself.
    QTest::newRow("only 0") << QList<int>{0} << QStringList{QStringLiteral("zlib1g (>= 1:1.2)")};
}

void TestDependsModel::statusFilter()
{
    QFETCH(QList<int>, shown);
    QFETCH(QStringList, expected);
    DependsModel model;
    model.setDependsRepoType(1);
    model.setDependencies(sampleMap());
    DependsProxyModel proxy;
    // Watches the proxy and not the model, and from before the source model is set, so that change
    // is checked as well.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.setSourceModel(&model);
    // States outside the list are switched off explicitly. For {-1, 1} the calls are -1 on, 0 off
    // and 1 on.
    for (int status : {-1, 0, 1}) {
        if (shown.contains(status)) {
            proxy.setStatusVisible(status, true);
        } else if (!shown.isEmpty()) {
            proxy.setStatusVisible(status, false);
        }
    }
    // Filters again once all three states have been dealt with, so the tree read next reflects the
    // whole choice.
    proxy.invalidate();
    QCOMPARE(ViewFixture::tree(&proxy), expected);
}

// The test class is declared in a source file, so the moc output has to be included here for its
// meta-object code to be compiled.
QTEST_MAIN(TestDependsModel)
#include "tst_dependsmodel.moc"
