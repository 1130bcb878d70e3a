// The external package search on a private apt with two file: sources (one of them enabled): the filters by
// architecture and source, aliases, the rows a selection gives, text that must not reach apt as an option,
// stop requests and their races with apt and apt-cache stand-ins that sleep, and Add end to end.
#include "dialogs/addpackagedialog.h"
#include "dialogs/delayedlineedit.h"
#include "dialogs/packagesearcher.h"
#include "dialogs/searchpackagewidget.h"
#include "engine/aptutils.h"
#include "engine/reposhell.h"
#include "tests/dialogs/lineeditclearbutton.h"
#include "tests/dialogs/programstandins.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/upgrade/aptworld.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <atomic>

// Runs package searches against a private pair of apt sources and checks them at three levels: the
// searcher alone, the search widget, and the dialog that adds the selected package to a local
// repository. The sources are built once in initTestCase, and the tests only read them. Tests that
// care about which programs ran put recording wrappers in front of apt and apt-cache, which can
// also sleep so that a search is caught halfway. Source keys are looked up before those wrappers
// are installed, which keeps the lookup out of their records.
class TestPackageSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void filters_data();
    void filters();
    void sameAsOneLookupPerNameAndArchitecture();
    void textThatIsNoPattern_data();
    void textThatIsNoPattern();
    void widgetRowsAndSelection();
    void editStopsTheRunningSearch();
    void newestSearchAfterARace();
    void clearingStartsNothing();
    void closingDuringApt();
    void addEndToEnd();

private:
    // The key of a source with the given architectures; fullKey as apt names it (every architecture).
    QString key(int source, const QString &architectures) const;
    QString fullKey(int source) const;

    // Shared by all tests and filled in initTestCase; key and fullKey read the source paths from
    // it.
    std::unique_ptr<World> m_world;
};

namespace {

// Starts the name of each package in the private sources, so searching for it alone finds all of
// them.
const QString prefix = QStringLiteral("srch-");

// Runs one search on the searcher's thread and waits for its end; the records, as "name arch version source".
QStringList search(PackageSearcher &searcher, const QString &text, int *started = nullptr)
{
    QStringList rows;
    // The slots below are connected directly and run in the searcher's thread, so the counter is
    // atomic and the rows are guarded by a mutex.
    std::atomic<int> starts{0};
    QMutex mutex;
    auto found = QObject::connect(
        &searcher, &PackageSearcher::newPackageFound, &searcher,
        [&](const QList<PackageInfo> &packages) {
            QMutexLocker locker(&mutex);
            for (const PackageInfo &p : packages) {
                rows << QStringList{p.name, p.architecture, p.version, p.source}.join(QLatin1Char(' '));
            }
        },
        Qt::DirectConnection);
    auto begun = QObject::connect(
        &searcher, &PackageSearcher::searchStarted, &searcher, [&] { ++starts; }, Qt::DirectConnection);
    // Both calls are queued to the same object and are delivered in order, so the flag is set only
    // after startSearch has returned. This also works for text that starts no search, where
    // waiting for a signal would hang.
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(&searcher, "startSearch", Qt::QueuedConnection, Q_ARG(QString, text));
    QMetaObject::invokeMethod(
        &searcher, [&] { done = true; }, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    // Polls without running this thread's event loop, which the direct connections do not need.
    // After two minutes it gives up and returns the rows that have arrived.
    while (!done && timer.elapsed() < 120000) {
        QThread::msleep(5);
    }
    // The slots hold references to locals of this function, so they are disconnected before it
    // returns.
    QObject::disconnect(found);
    QObject::disconnect(begun);
    if (started) {
        *started = starts;
    }
    QMutexLocker locker(&mutex);
    return rows;
}

QSet<QString> setOf(const QString &words)
{
    // Empty parts are kept: "amd64  i386" gives three words, one of them empty, and an empty
    // string gives a set holding one empty word. The filters therefore also get tested with an
    // empty architecture name.
    const QStringList list = words.split(QLatin1Char(' '));
    return QSet<QString>(list.cbegin(), list.cend());
}

// apt and apt-cache stand-ins that note each call ("start <args>" in "<name>.calls", the arguments one a line
// in "<name>.args"), sleep for the seconds in "<name>.delay" (none without it), note "end <args>" and run the
// real program.
bool addSleepingApt(ProgramStandIns &standIns)
{
    for (const QString &program : {QStringLiteral("apt"), QStringLiteral("apt-cache")}) {
        const QString real = QStandardPaths::findExecutable(program);
        if (real.isEmpty() || real.startsWith(standIns.path())) {
            return false;
        }
        // The "end" line is written before exec because nothing after exec would run; it marks the
        // end of the sleep, not of the real program. The sleep has its streams on /dev/null, since
        // it may outlive a killed script and would otherwise hold the caller's pipes open. The
        // arguments go to a second file one a line, so that a blank inside an argument stays
        // distinguishable from a blank between two.
        QString body = QStringLiteral(R"sh(echo "start $*" >> "@DIR@/@NAME@.calls"
for a; do printf '%s\n' "$a"; done >> "@DIR@/@NAME@.args"
[ -f "@DIR@/@NAME@.delay" ] && sleep "$(cat "@DIR@/@NAME@.delay")" </dev/null >/dev/null 2>&1
echo "end $*" >> "@DIR@/@NAME@.calls"
exec @REAL@ "$@"
)sh");
        body.replace(QStringLiteral("@NAME@"), program);
        body.replace(QStringLiteral("@REAL@"), real);
        if (!standIns.add(program, body)) {
            return false;
        }
    }
    return true;
}

} // namespace

void TestPackageSearch::initTestCase()
{
    m_world = std::make_unique<World>();
    QVERIFY(m_world->isValid());
    const QStringList components{QStringLiteral("main"), QStringLiteral("contrib"),
                                 QStringLiteral("non-free")};
    const QString i386 = QStringLiteral("i386");
    const QString all = QStringLiteral("all");
    const QString amd64 = QStringLiteral("amd64");
    // Source 0. The three versions of one package sit in three components, so a search that reads
    // only main would find one of them. Another package exists for both architectures, one for
    // i386 alone, and one for all architectures with an epoch in its version, whose colon must
    // survive parsing.
    QVERIFY2(m_world->addSource({{prefix + QStringLiteral("triple"), QStringLiteral("1.0"), amd64},
                                 {prefix + QStringLiteral("triple"), QStringLiteral("2.0"), amd64,
                                  QStringLiteral("contrib/misc")},
                                 {prefix + QStringLiteral("triple"), QStringLiteral("3.0"), amd64,
                                  QStringLiteral("non-free/misc")},
                                 {prefix + QStringLiteral("both"), QStringLiteral("1.1"), amd64},
                                 {prefix + QStringLiteral("both"), QStringLiteral("1.1"), i386},
                                 {prefix + QStringLiteral("only386"), QStringLiteral("0.5"), i386},
                                 {prefix + QStringLiteral("noarch"), QStringLiteral("1:2.0"), all}},
                                components),
             qPrintable(m_world->error()));
    // Source 1 repeats a name of source 0 with a higher version and adds a name of its own. If the
    // filter by source leaked, 9.0 or the hidden package would turn up among the rows of source 0.
    QVERIFY2(m_world->addSource({{prefix + QStringLiteral("hidden"), QStringLiteral("1.0"), amd64},
                                 {prefix + QStringLiteral("both"), QStringLiteral("9.0"), amd64}}),
             qPrintable(m_world->error()));
    QVERIFY2(m_world->update(), qPrintable(m_world->error()));
}

QString TestPackageSearch::key(int source, const QString &architectures) const
{
    // With a single architecture this is the form in which a search record names its source, for
    // example "file:<path> bookworm i386".
    return QStringLiteral("file:%1 bookworm %2").arg(m_world->source(source).path(), architectures);
}

QString TestPackageSearch::fullKey(int source) const
{
    AptUtils apt;
    // The blank at the end closes the suite name, so a suite that merely begins with the same word
    // does not match.
    const QString begin = QStringLiteral("file:%1 bookworm ").arg(m_world->source(source).path());
    const QStringList keys = apt.aptRepositories(false);
    for (const QString &key : keys) {
        if (key.startsWith(begin)) {
            return key;
        }
    }
    // An empty result means apt does not list the source; filters checks for it before using the
    // key.
    return QString();
}

void TestPackageSearch::filters_data()
{
    QTest::addColumn<QString>("architectures");
    // "full0": source 0 as apt names it (both architectures); "amd64-0": source 0 for amd64 only.
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("alias");
    // "name arch version source-number", in the order expected.
    QTest::addColumn<QStringList>("rows");

    // Names come in alphabetical order and the versions of one name from newest to oldest. The
    // package for all architectures is reported under the architecture asked for, not as "all".
    const QStringList amd64Rows{QStringLiteral("both amd64 1.1 0"), QStringLiteral("noarch amd64 1:2.0 0"),
                                QStringLiteral("triple amd64 3.0 0"), QStringLiteral("triple amd64 2.0 0"),
                                QStringLiteral("triple amd64 1.0 0")};
    // Within a name amd64 comes before i386, whichever was asked for first; the rows with the two
    // words swapped expect this same list.
    const QStringList bothRows{QStringLiteral("both amd64 1.1 0"),     QStringLiteral("both i386 1.1 0"),
                               QStringLiteral("noarch amd64 1:2.0 0"), QStringLiteral("noarch i386 1:2.0 0"),
                               QStringLiteral("only386 i386 0.5 0"),   QStringLiteral("triple amd64 3.0 0"),
                               QStringLiteral("triple amd64 2.0 0"),   QStringLiteral("triple amd64 1.0 0")};
    const QStringList i386Rows{QStringLiteral("both i386 1.1 0"), QStringLiteral("noarch i386 1:2.0 0"),
                               QStringLiteral("only386 i386 0.5 0")};
    const QStringList full0{QStringLiteral("full0")};
    // The same cases run with and without an alias, which may change the text of the source but
    // neither the rows nor their order.
    for (const QString &alias : {QString(), QStringLiteral("ext")}) {
        const char *suffix = alias.isEmpty() ? "" : ", alias";
        QTest::addRow("%s%s", "amd64", suffix) << "amd64" << full0 << alias << amd64Rows;
        QTest::addRow("%s%s", "i386", suffix) << "i386" << full0 << alias << i386Rows;
        QTest::addRow("%s%s", "amd64 i386", suffix) << "amd64 i386" << full0 << alias << bothRows;
        QTest::addRow("%s%s", "i386 amd64", suffix) << "i386 amd64" << full0 << alias << bothRows;
        QTest::addRow("%s%s", "amd64, two blanks, i386", suffix)
            << "amd64  i386" << full0 << alias << bothRows;
    }
    // i386 is asked for but the enabled key covers amd64 alone, so the i386 rows must disappear.
    QTest::newRow("source enabled for amd64 only")
        << "amd64 i386" << QStringList{QStringLiteral("amd64-0")} << "" << amd64Rows;
    // The mirror case: 9.0 now appears and nothing from source 0 does. The source has no i386
    // packages, so two rows are left.
    QTest::newRow("the other source enabled")
        << "amd64 i386" << QStringList{QStringLiteral("full1")} << ""
        << QStringList{QStringLiteral("both amd64 9.0 1"), QStringLiteral("hidden amd64 1.0 1")};
    QTest::newRow("no source enabled") << "amd64 i386" << QStringList() << "" << QStringList();
    QTest::newRow("architecture no source has") << "arm64" << full0 << "" << QStringList();
    QTest::newRow("no architecture") << "" << full0 << "" << QStringList();
}

void TestPackageSearch::filters()
{
    QFETCH(QString, architectures);
    QFETCH(QStringList, enabled);
    QFETCH(QString, alias);
    QFETCH(QStringList, rows);

    QSet<QString> sources;
    QMap<QString, QString> aliases;
    for (const QString &name : qAsConst(enabled)) {
        // The last character is the source number: "full1" gives 1 and "amd64-0" gives 0.
        const int source = name.right(1).toInt();
        const QString key = name.startsWith(QLatin1String("full"))
                                ? fullKey(source)
                                : this->key(source, QStringLiteral("amd64"));
        QVERIFY(!key.isEmpty());
        sources.insert(key);
        if (!alias.isEmpty()) {
            aliases.insert(key, alias);
        }
    }
    // An alias of a source that is not enabled changes nothing.
    aliases.insert(enabled.contains(QStringLiteral("full1")) ? fullKey(0) : fullKey(1),
                   QStringLiteral("unused"));

    // Turns the short rows into what a search returns. "both i386 1.1 0" becomes "srch-both i386
    // 1.1 file:<path> bookworm i386", or ends in "ext" when the source has an alias. The key
    // carries the row's own architecture even if the source was enabled with both.
    QStringList expected;
    for (const QString &row : qAsConst(rows)) {
        const QStringList words = row.split(QLatin1Char(' '));
        expected << QStringList{prefix + words.at(0), words.at(1), words.at(2),
                                alias.isEmpty() ? key(words.at(3).toInt(), words.at(1)) : alias}
                        .join(QLatin1Char(' '));
    }

    PackageSearcher searcher;
    searcher.setSearchFilters(setOf(architectures), sources, aliases);
    int started = 0;
    QCOMPARE(search(searcher, prefix, &started), expected);
    // The start is announced once per search, however many architectures are asked for, and also
    // when the filters leave nothing to find.
    QCOMPARE(started, 1);
    QVERIFY(!searcher.isRunning());
}

void TestPackageSearch::sameAsOneLookupPerNameAndArchitecture()
{
    // The batched queries give what one query per name and architecture gives.
    const QString source = fullKey(0);
    PackageSearcher searcher;
    searcher.setSearchFilters(setOf(QStringLiteral("amd64 i386")), {source}, {});
    const QStringList rows = search(searcher, prefix);

    AptUtils apt;
    QStringList single;
    const QStringList names = apt.searchPackages(prefix);
    // The name search knows no filter by source, so the hidden package of source 1 is the fifth
    // name. It adds no rows below, because its entries carry another source.
    QCOMPARE(names.size(), 5);
    for (const QString &name : names) {
        for (const QString &architecture : {QStringLiteral("amd64"), QStringLiteral("i386")}) {
            QHash<QString, QList<AptUtils::SourceVersion>> tables;
            QVERIFY(apt.versionTables({name}, architecture, &tables));
            for (const AptUtils::SourceVersion &entry : tables.value(name)) {
                // Drops the entries of source 1, such as version 9.0, which the version table
                // lists beside those of source 0.
                if (entry.source == key(0, architecture)) {
                    single << QStringList{name, architecture, entry.version, entry.source}.join(
                        QLatin1Char(' '));
                }
            }
        }
    }
    // Compared as lists, so the batched search must also keep the order by name, then
    // architecture, then table entry.
    QCOMPARE(rows, single);
    // Five rows for amd64 and three for i386. The fixed number keeps two empty lists from passing
    // as equal.
    QCOMPARE(rows.size(), 8);
}

void TestPackageSearch::textThatIsNoPattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");
    // No recorded arguments at all: apt-cache must not even be started for these texts.
    const QStringList none;
    QTest::newRow("option") << "-x" << none;
    QTest::newRow("long option") << "--version" << none;
    QTest::newRow("semicolon") << "a;b" << none;
    QTest::newRow("line feed") << "srch-\n-o" << none;
    QTest::newRow("blank") << "srch- -o" << none;
    // The searcher adds the architecture itself, so a colon in the typed text is refused like any
    // other character that no package name has.
    QTest::newRow("architecture") << "srch-both:i386" << none;
    QTest::newRow("expression characters") << "srch-.*" << none;
    QTest::newRow("empty") << "" << none;
    // Characters of names that mean something in an expression are taken literally.
    QTest::newRow("plus and dot") << "srch-g++.1"
                                  << QStringList{QStringLiteral("^srch-g\\+\\+\\.1"),
                                                 QStringLiteral("^srch-g\\+\\+\\.1.*:i386"),
                                                 QStringLiteral("policy"), QStringLiteral("policy")};
}

void TestPackageSearch::textThatIsNoPattern()
{
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    const QString source = fullKey(0);
    ProgramStandIns standIns;
    QVERIFY(addSleepingApt(standIns));
    PackageSearcher searcher;
    searcher.setSearchFilters(setOf(QStringLiteral("amd64 i386")), {source}, {});
    int started = 0;
    QCOMPARE(search(searcher, text, &started), QStringList());
    // Refused text still counts as a started search that finds nothing, while empty text does not
    // start one.
    QCOMPARE(started, text.isEmpty() ? 0 : 1);
    QVERIFY(!standIns.exists(QStringLiteral("apt.args")));
    // One argument a line; the two runs go side by side, so their lines are compared sorted.
    QStringList calls =
        standIns.read(QStringLiteral("apt-cache.args")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // For the accepted text there are two runs, one for each architecture, each with "policy" and
    // one expression. Sorted, both expressions come before both "policy" lines, since "^" sorts
    // before "p".
    calls.sort();
    QCOMPARE(calls, arguments);
}

void TestPackageSearch::widgetRowsAndSelection()
{
    SearchPackageWidget widget;
    const QString source = fullKey(0);
    widget.setSearchFilters(setOf(QStringLiteral("amd64 i386")), {source}, {{source, QStringLiteral("ext")}});
    widget.show();
    auto *line = widget.findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    auto *table = widget.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    QVERIFY(line && table);
    QVERIFY(line->isClearButtonEnabled());
    QCOMPARE(line->placeholderText(), QStringLiteral("Start typing the pacakge name here..."));
    QCOMPARE(table->columnCount(), 4);
    const QList<int> widths{150, 100, 250};
    // Covers the first three columns only; no width is checked for the fourth.
    for (int column = 0; column < widths.size(); ++column) {
        QCOMPARE(table->columnWidth(column), widths.at(column));
    }
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Repository"));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    QTest::keyClicks(line, prefix + QStringLiteral("t"));
    // Typing starts the search after a delay and the rows arrive from another thread, so the count
    // is polled while events are processed.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 20000);
    QCOMPARE(table->item(0, 0)->text(), prefix + QStringLiteral("triple"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("amd64"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("3.0"));
    QCOMPARE(table->item(2, 2)->text(), QStringLiteral("1.0"));
    // The table shows the alias in place of the source key.
    QCOMPARE(table->item(1, 3)->text(), QStringLiteral("ext"));

    // Two cells of one row: one record, carrying the alias.
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    // The range is given as top, left, bottom, right, so this is the cell in row 1, column 0.
    // Selecting single cells was switched on first, because with whole rows selected the test
    // could not tell a row with two chosen cells from one chosen once.
    table->setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 0), true);
    table->setRangeSelected(QTableWidgetSelectionRange(1, 2, 1, 2), true);
    QList<PackageInfo> selected = widget.selectedPackages();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().name, prefix + QStringLiteral("triple"));
    QCOMPARE(selected.first().architecture, QStringLiteral("amd64"));
    QCOMPARE(selected.first().version, QStringLiteral("2.0"));
    QCOMPARE(selected.first().source, QStringLiteral("ext"));
    QVERIFY(selected.first().description.isEmpty());
    // Only the repository cell of row 2 is selected, so the record has to be built from its row
    // and not from the selected cell.
    table->setRangeSelected(QTableWidgetSelectionRange(2, 3, 2, 3), true);
    selected = widget.selectedPackages();
    QCOMPARE(selected.size(), 2);
    table->clearSelection();
    QVERIFY(widget.selectedPackages().isEmpty());
}

void TestPackageSearch::editStopsTheRunningSearch()
{
    const QString source = fullKey(0);
    ProgramStandIns standIns;
    QVERIFY(addSleepingApt(standIns));
    // Long enough for the edit below to arrive while the first apt-cache is still asleep.
    QVERIFY(DebBuilder::writeTextFile(standIns.file(QStringLiteral("apt-cache.delay")), QStringLiteral("3")));
    SearchPackageWidget widget;
    widget.setSearchFilters(setOf(QStringLiteral("amd64")), {source}, {});
    widget.show();
    auto *line = widget.findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    auto *table = widget.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    // Only amd64 is asked for, so each search makes a single apt-cache call and the record can be
    // compared line by line.
    const QString first = QStringLiteral("start policy ^srch-t");
    QTest::keyClicks(line, prefix + QStringLiteral("t"));
    QTRY_VERIFY_WITH_TIMEOUT(standIns.read(QStringLiteral("apt-cache.calls")).contains(first), 10000);
    // Typed only once the first apt-cache is known to run; earlier, the line's delay would merge
    // both edits into one search and nothing would have to be stopped.
    QTest::keyClicks(line, QStringLiteral("r"));
    // Three rows and not six: the stopped search must leave none of its own behind.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 30000);
    QCOMPARE(table->item(0, 0)->text(), prefix + QStringLiteral("triple"));
    const QStringList calls =
        standIns.read(QStringLiteral("apt-cache.calls")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first apt-cache was killed while it slept; the newest text was searched in full.
    QCOMPARE(calls, (QStringList{first, QStringLiteral("start policy ^srch-tr"),
                                 QStringLiteral("end policy ^srch-tr")}));
}

void TestPackageSearch::newestSearchAfterARace()
{
    PackageSearcher searcher;
    searcher.setSearchFilters(setOf(QStringLiteral("amd64")), {fullKey(0)}, {});
    std::atomic<int> starts{0};
    connect(
        &searcher, &PackageSearcher::searchStarted, &searcher, [&] { ++starts; }, Qt::DirectConnection);
    // The stop requests land at a different point of the search in each round, so many rounds are
    // needed to meet the narrow moments around its end.
    for (int round = 0; round < 50; ++round) {
        // The user edits while a search runs, up to and just after its end.
        const int before = starts;
        QMetaObject::invokeMethod(&searcher, "startSearch", Qt::QueuedConnection, Q_ARG(QString, prefix));
        QElapsedTimer timer;
        timer.start();
        // Waits for this round's search to have started and ended, asking it to stop all the
        // while. Checking isRunning alone would end the loop before the queued call had begun.
        while ((starts == before || searcher.isRunning()) && timer.elapsed() < 30000) {
            searcher.requestStop();
        }
        // This request meets an idle searcher. If it were remembered, it would cancel the next
        // search, which would then return fewer than three rows.
        searcher.requestStop();
        // Then the search for the newest text: it always runs in full.
        const QStringList rows = search(searcher, prefix + QStringLiteral("tr"));
        QCOMPARE(rows.size(), 3);
    }
}

void TestPackageSearch::clearingStartsNothing()
{
    const QString source = fullKey(0);
    ProgramStandIns standIns;
    QVERIFY(addSleepingApt(standIns));
    SearchPackageWidget widget;
    widget.setSearchFilters(setOf(QStringLiteral("amd64")), {source}, {});
    widget.show();
    auto *line = widget.findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    auto *table = widget.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    QTest::keyClicks(line, prefix + QStringLiteral("tr"));
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 20000);
    // Everything recorded up to here belongs to the finished search; the record must be the same
    // at the end.
    const QString calls = standIns.read(QStringLiteral("apt-cache.calls"));

    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    // A search would start only after the line's delay, so the test waits before concluding that
    // none did. The old rows stay in the table when the text is emptied.
    QTest::qWait(700);
    QCOMPARE(table->rowCount(), 3);

    // One character brings the clear button back and sets off the delay; clearing the line has to
    // cancel that pending search too.
    QTest::keyClicks(line, QStringLiteral("x"));
    QToolButton *clear = lineEditClearButton(line);
    QVERIFY(clear);
    // The button is shown only while there is text, so a click before it is visible could miss it.
    QTRY_VERIFY(clear->isVisible() && clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton, Qt::NoModifier, clear->rect().center());
    QVERIFY(line->text().isEmpty());
    QTest::qWait(700);
    QCOMPARE(table->rowCount(), 3);
    // Covers both ways of emptying the line as well as the short-lived "x".
    QCOMPARE(standIns.read(QStringLiteral("apt-cache.calls")), calls);
}

void TestPackageSearch::closingDuringApt()
{
    const QString source = fullKey(0);
    ProgramStandIns standIns;
    QVERIFY(addSleepingApt(standIns));
    QVERIFY(
        DebBuilder::writeTextFile(standIns.file(QStringLiteral("apt-cache.delay")), QStringLiteral("20")));
    // Held by a pointer so that its destruction can be triggered and timed below.
    auto widget = std::make_unique<SearchPackageWidget>();
    widget->setSearchFilters(setOf(QStringLiteral("amd64")), {source}, {});
    widget->show();
    auto *line = widget->findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    QTest::keyClicks(line, prefix);
    QTRY_VERIFY_WITH_TIMEOUT(
        standIns.read(QStringLiteral("apt-cache.calls")).contains(QLatin1String("start")), 10000);
    // An edit: that apt-cache is killed and the search for the newer text sleeps in its own in turn.
    QTest::keyClicks(line, QStringLiteral("t"));
    QTRY_VERIFY_WITH_TIMEOUT(
        standIns.read(QStringLiteral("apt-cache.calls")).contains(QLatin1String("^srch-t")), 10000);
    QElapsedTimer timer;
    timer.start();
    // Destroys the widget while its search thread is waiting for an apt-cache that would sleep for
    // 20 seconds.
    widget.reset();
    // Far less than the stand-in's sleep: the apt-cache was killed.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    // Neither the search replaced by the edit nor the one cut off by closing got past its sleep.
    QVERIFY(!standIns.read(QStringLiteral("apt-cache.calls")).contains(QLatin1String("end")));
}

void TestPackageSearch::addEndToEnd()
{
    TempRepo local;
    QVERIFY2(local.create(), qPrintable(local.lastError()));
    RepoShell shell;
    shell.openRepo(local.path());
    // Opening the repository runs as a job, and it has to be finished before the dialog works on
    // the shell.
    QVERIFY(waitForJobs(shell));
    // Leaves source 1 disabled, so its 9.0 must not be offered or downloaded.
    shell.setEnabledRepos({fullKey(0)});

    AddPackageDialog dialog(&shell);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add package from external repo"));
    dialog.show();
    // findChild looks through all levels, so the line and the table inside the search widget are
    // found from the dialog as well.
    auto *widget = dialog.findChild<SearchPackageWidget *>(QStringLiteral("m_searchWidget"));
    auto *line = dialog.findChild<DelayedLineEdit *>(QStringLiteral("m_searchLine"));
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    auto *add = dialog.findChild<QPushButton *>(QStringLiteral("m_addPackagePushButton"));
    QVERIFY(widget && line && table && add);
    QCOMPARE(add->text(), QStringLiteral("Add"));
    QVERIFY(add->isEnabled());

    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QList<bool> enabledAtSignals;
    // Notes the button's state whenever a job starts, for the check at the end that it was
    // disabled each time.
    connect(&shell, &RepoShell::started, this, [&] { enabledAtSignals << add->isEnabled(); });

    // Nothing selected: nothing starts.
    add->click();
    QTest::qWait(100);
    QCOMPARE(started.count(), 0);

    QTest::keyClicks(line, prefix + QStringLiteral("bo"));
    // The name exists as 1.1 for two architectures and as 9.0 in the other source; the single row
    // shows that only one of these passed the filters.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 20000);
    table->selectRow(0);
    add->click();
    // The button is already disabled when the click returns, before any event is processed, which
    // leaves no gap for a second click.
    QVERIFY(!add->isEnabled());
    // A second click while the download runs queues nothing.
    add->click();
    QVERIFY(waitForJobs(shell));
    QCOMPARE(finished.last().first().value<JobId>(), JOB_DOWNLOAD_PACKAGES);
    // The package really is in the local repository, in the version of the enabled source.
    QCOMPARE(local.list(), QStringList{QStringLiteral("bookworm|main|amd64: srch-both 1.1")});
    QTRY_VERIFY(add->isEnabled());
    for (const bool enabled : qAsConst(enabledAtSignals)) {
        QVERIFY(!enabled);
    }
    // Other jobs may report their end too, so only downloads are counted. The add button was
    // clicked three times, once with nothing selected and once while disabled, and just one
    // download may result.
    int downloads = 0;
    for (const QList<QVariant> &signal : qAsConst(finished)) {
        downloads += signal.first().value<JobId>() == JOB_DOWNLOAD_PACKAGES ? 1 : 0;
    }
    QCOMPARE(downloads, 1);
}

QTEST_MAIN(TestPackageSearch)
#include "tst_packagesearch.moc"
