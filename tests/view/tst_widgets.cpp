// The small pieces of a repository tab: the dependency counters, the checkable combo box, the section table
// and icons with a state overlay.
#include "engine/reposhell.h"
#include "platform/nimbicon.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/view/viewfixture.h"
#include "view/checkcombobox.h"
#include "view/packagestatusline.h"
#include "view/repomodel.h"
#include "view/sections.h"

#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTranslator>
#include <QtTest>

using namespace ViewFixture;

// Drives small widgets and an icon helper directly and checks the text, check marks and pixels
// they show. The status line tests build a Tab, let open() run a real repository job, then emit
// the shell's signals by hand and read the labels through shown(). The combo box tests change
// items or the edit text and look at the other side. QtTest runs initTestCase() first, and a slot
// ending in _data fills the rows that the slot of the same name fetches.
class TestWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void statusLineCounts();
    void statusLineRecounts();
    void statusLineTranslatedTotal();
    void checkComboToggles();
    void checkComboPopup_data();
    void checkComboPopup();
    void checkComboDuplicates();
    void checkComboInsertionKeepsText_data();
    void checkComboInsertionKeepsText();
    void sectionTable();
    void overlay_data();
    void overlay();

private:
    // Members are destroyed in reverse order: the line goes before the model it was given, and the
    // model before the shell it points to. Keep the shell first and the line last.
    struct Tab
    {
        RepoShell shell;
        TempRepo repo;
        std::unique_ptr<RepoModel> model;
        std::unique_ptr<PackageStatusLine> line;
    };
    bool open(Tab &tab);
    static QString shown(const PackageStatusLine &line);

    // A member and not a local of initTestCase(), so that it lives through all the test functions.
    std::unique_ptr<IconTheme> m_theme;
};

void TestWidgets::initTestCase()
{
    m_theme = std::make_unique<IconTheme>();
}

// Returns a bool because QVERIFY only leaves the function it stands in. The callers wrap the call
// in QVERIFY, so a failed setup ends the test itself.
bool TestWidgets::open(Tab &tab)
{
    if (!tab.repo.create()) {
        return false;
    }
    tab.model = std::make_unique<RepoModel>(&tab.shell);
    tab.line = std::make_unique<PackageStatusLine>();
    // Model and line are joined before the repository opens, so the line is already in place when
    // the job reports.
    tab.line->setModel(tab.model.get());
    tab.shell.openRepo(tab.repo.path());
    // The result is read only once the jobs are over; before that it would say nothing about this
    // opening.
    return waitForJobs(tab.shell) && tab.shell.result() == RepoShell::SUCCESS;
}

// "-1 0 1 | total text" as the labels show them.
QString TestWidgets::shown(const PackageStatusLine &line)
{
    // Several rounds, so that an update which schedules another one still reaches the labels
    // before they are read.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    // The labels are found by object name, and the result is used unchecked: a label renamed in
    // the widget must be renamed here too.
    const auto text = [&line](const QString &name) { return line.findChild<QLabel *>(name)->text(); };
    // The four-argument arg() fills all places in one pass, so a percent sign inside a label's
    // text is not taken for a place marker.
    return QStringLiteral("%1 %2 %3 | %4")
        .arg(text(QStringLiteral("count-1")), text(QStringLiteral("count0")), text(QStringLiteral("count1")),
             text(QStringLiteral("total")));
}

void TestWidgets::statusLineCounts()
{
    // A line without a model must already show zeros, not empty labels.
    PackageStatusLine fresh;
    QCOMPARE(shown(fresh), QStringLiteral("0 0 0 | Total: 0 package(s)"));
    QCOMPARE(fresh.maximumWidth(), 300);

    Tab tab;
    QVERIFY(open(tab));
    const PackageInfoPtr a = record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("main"), -1);
    const PackageInfoPtr b = record(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("main"), 1);
    const PackageInfoPtr c = record(QStringLiteral("c"), QStringLiteral("amd64"), QStringLiteral("main"), 1);
    // The signals are emitted by hand, so the repository on disk stays empty. The last argument of
    // record() is the state that picks the counter: one package at -1 and two at 1 give "1 0 2",
    // total 3.
    for (const PackageInfoPtr &package : {a, b, c}) {
        emit tab.shell.packageAdded(package);
    }
    QCOMPARE(shown(*tab.line), QStringLiteral("1 0 2 | Total: 3 package(s)"));
    emit tab.shell.packageRemoved(a);
    QCOMPARE(shown(*tab.line), QStringLiteral("0 0 2 | Total: 2 package(s)"));
    // A count already at 0 stays there, and so does the total.
    tab.line->removePackage(-1);
    tab.line->removePackage(0);
    QCOMPARE(shown(*tab.line), QStringLiteral("0 0 2 | Total: 2 package(s)"));
    // A state without a label changes no count.
    tab.line->addPackage(7);
    tab.line->removePackage(7);
    QCOMPARE(shown(*tab.line), QStringLiteral("0 0 2 | Total: 2 package(s)"));
    PackageStatusLine empty;
    empty.removePackage(1);
    QCOMPARE(shown(empty), QStringLiteral("0 0 0 | Total: 0 package(s)"));
}

void TestWidgets::statusLineRecounts()
{
    Tab tab;
    QVERIFY(open(tab));
    // An empty repository recounts to nothing: the repository item is not a package.
    emit tab.shell.finished(JOB_CHANGE_REPO, QString());
    QCOMPARE(shown(*tab.line), QStringLiteral("0 0 0 | Total: 0 package(s)"));
    QList<PackageInfoPtr> packages;
    // The packages all start in state -1, so each later change has to move one from the first
    // counter to another.
    for (int i = 0; i < 300; ++i) {
        packages.append(
            record(QStringLiteral("p%1").arg(i), QStringLiteral("amd64"), QStringLiteral("main"), -1));
        emit tab.shell.packageAdded(packages.last());
    }
    // A dependency check announces every package: the counts follow once it is over.
    for (int i = 0; i < packages.size(); ++i) {
        // The indexes 0, 3, ... 297 get state 0, which makes 100 packages; the other 200 get state
        // 1. The total must stay at 300, since a change is not an addition.
        emit tab.shell.packageChanged(withStatus(packages.at(i), i % 3 == 0 ? 0 : 1));
    }
    QCOMPARE(shown(*tab.line), QStringLiteral("0 100 200 | Total: 300 package(s)"));
    // Counts that went astray are put right by the end of a repository change.
    tab.line->addPackage(-1);
    // These go straight to the line, past the model, so the two now disagree: 2 in the first
    // counter and a total of 302 against 300 packages.
    tab.line->addPackage(-1);
    QCOMPARE(shown(*tab.line), QStringLiteral("2 100 200 | Total: 302 package(s)"));
    // The end of another kind of job must not trigger a recount, so the wrong numbers are expected
    // to remain.
    emit tab.shell.finished(JOB_GENERAL, QString());
    QCOMPARE(shown(*tab.line), QStringLiteral("2 100 200 | Total: 302 package(s)"));
    emit tab.shell.finished(JOB_CHANGE_REPO, QString());
    QCOMPARE(shown(*tab.line), QStringLiteral("0 100 200 | Total: 300 package(s)"));
}

namespace {

// A translation that puts the number last.
class NumberLastTranslator : public QTranslator
{
public:
    // Only the total's text is translated. For anything else the null string makes Qt go on to the
    // next translator and at last to the source text. The %1 is left in the result for the caller
    // to fill, while n only selects the singular or plural form.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation)
        if (qstrcmp(context, "PackageStatusLine") == 0 && qstrcmp(sourceText, "Total: %1 package(s)") == 0) {
            return n == 1 ? QStringLiteral("Packages in all: %1")
                          : QStringLiteral("Packages in all (many): %1");
        }
        return QString();
    }
    // No translation file is loaded, so the base class would call this translator empty, and
    // installTranslator() would then report failure.
    bool isEmpty() const override { return false; }
};

} // namespace

void TestWidgets::statusLineTranslatedTotal()
{
    NumberLastTranslator translator;
    // Installed before the line is built, so that even its first text passes through the
    // translator.
    QCoreApplication::installTranslator(&translator);
    PackageStatusLine line;
    for (int i = 0; i < 3; ++i) {
        line.addPackage(1);
    }
    line.removePackage(1);
    line.addPackage(0);
    // Three additions less one removal leave 2 in state 1, and one more package goes to state 0.
    // The total of 3 selects the plural form.
    QCOMPARE(shown(line), QStringLiteral("0 1 2 | Packages in all (many): 3"));
    QCOMPARE(line.total(), 3);
    // Later tests expect the source texts. If a comparison above fails and returns early, the
    // destructor of QTranslator removes it instead.
    QCoreApplication::removeTranslator(&translator);
}

void TestWidgets::checkComboToggles()
{
    CheckComboBox combo;
    QVERIFY(combo.isEditable());
    QCOMPARE(combo.insertPolicy(), QComboBox::NoInsert);
    QVERIFY(!combo.completer());
    combo.addItems({QStringLiteral("amd64"), QStringLiteral("i386")});
    auto *items = qobject_cast<QStandardItemModel *>(combo.model());
    QVERIFY(items);
    // The flags are compared as a whole, so an item that could also be selected or edited would
    // fail here.
    QCOMPARE(items->item(0)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(items->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(combo.currentText(), QString());
    // Four toggles leave six entries, not eight: the first starts from an empty text and the last
    // ends with one, so each of them changes the text only once.
    QStringList seen;
    connect(combo.lineEdit(), &QLineEdit::textChanged, this,
            [&seen](const QString &text) { seen.append(text); });
    items->item(0)->setCheckState(Qt::Checked);
    // An empty first word, then the item.
    QCOMPARE(combo.currentText(), QStringLiteral(" amd64"));
    items->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(combo.currentText(), QStringLiteral(" amd64 i386"));
    items->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(combo.currentText(), QStringLiteral(" i386"));
    items->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(combo.currentText(), QString());
    // Every toggle first empties the text, then sets the new one.
    // (An empty text that is emptied again does not change.)
    QCOMPARE(seen, (QStringList{QStringLiteral(" amd64"), QString(), QStringLiteral(" amd64 i386"), QString(),
                                QStringLiteral(" i386"), QString()}));
}

void TestWidgets::checkComboPopup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<bool>>("checked");
    // The marks are listed in the item order used by the test: amd64, armhf, i386.
    QTest::newRow("two of three") << QStringLiteral("amd64 i386") << QList<bool>{true, false, true};
    QTest::newRow("unknown word") << QStringLiteral("mips amd64") << QList<bool>{true, false, false};
    QTest::newRow("case counts") << QStringLiteral("AMD64") << QList<bool>{false, false, false};
    QTest::newRow("empty") << QString() << QList<bool>{false, false, false};
}

void TestWidgets::checkComboPopup()
{
    QFETCH(QString, text);
    QFETCH(QList<bool>, checked);
    CheckComboBox combo;
    combo.addItems({QStringLiteral("amd64"), QStringLiteral("armhf"), QStringLiteral("i386")});
    auto *items = qobject_cast<QStandardItemModel *>(combo.model());
    // armhf is ticked beforehand and is in none of the rows' texts, so opening the list must also
    // remove marks, not just set them.
    items->item(1)->setCheckState(Qt::Checked);
    // Typed by hand (or set by the client): the marks follow when the list opens.
    combo.lineEdit()->setText(text);
    combo.showPopup();
    for (int row = 0; row < checked.size(); ++row) {
        QCOMPARE(items->item(row)->checkState() == Qt::Checked, checked.at(row));
    }
    combo.hidePopup();
    // A word without an item stays until the user edits it away.
    QCOMPARE(combo.currentText(), text);
}

void TestWidgets::checkComboDuplicates()
{
    CheckComboBox combo;
    combo.addItems({QStringLiteral("amd64"), QStringLiteral("amd64")});
    auto *items = qobject_cast<QStandardItemModel *>(combo.model());
    combo.lineEdit()->setText(QStringLiteral("amd64"));
    combo.showPopup();
    // One word in the text accounts for one item only: the first match is ticked and its twin is
    // not.
    QCOMPARE(items->item(0)->checkState(), Qt::Checked);
    QCOMPARE(items->item(1)->checkState(), Qt::Unchecked);
    combo.hidePopup();
    items->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(combo.currentText(), QStringLiteral("amd64 amd64"));
    // Unticking takes out a single occurrence, so "amd64 amd64" becomes "amd64" and not an empty
    // text.
    items->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(combo.currentText(), QStringLiteral("amd64"));
}

void TestWidgets::checkComboInsertionKeepsText_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("addItem") << 0;
    QTest::newRow("insertItems") << 1;
    QTest::newRow("insertItem after clear") << 2;
}

void TestWidgets::checkComboInsertionKeepsText()
{
    QFETCH(int, how);
    CheckComboBox combo;
    // A plain QComboBox makes the first item inserted into an empty list the current one and
    // copies its text to the edit field, which would overwrite these words.
    combo.lineEdit()->setText(QStringLiteral("amd64 i386"));
    switch (how) {
    case 0:
        combo.addItem(QStringLiteral("armhf"));
        combo.addItem(QStringLiteral("amd64"));
        break;
    case 1:
        combo.insertItems(0, {QStringLiteral("armhf"), QStringLiteral("amd64")});
        break;
    default:
        combo.addItem(QStringLiteral("mips"));
        combo.clear();
        // Emptying the list can alter the edit text as well. Setting the words again makes the
        // check depend on the insertion alone.
        combo.lineEdit()->setText(QStringLiteral("amd64 i386"));
        combo.insertItem(0, QStringLiteral("armhf"));
        break;
    }
    QCOMPARE(combo.currentText(), QStringLiteral("amd64 i386"));
    auto *items = qobject_cast<QStandardItemModel *>(combo.model());
    for (int row = 0; row < items->rowCount(); ++row) {
        // Even the amd64 item, whose word is in the text, starts unticked: insertion does not read
        // the text, opening the list does.
        QCOMPARE(items->item(row)->checkState(), Qt::Unchecked);
    }
}

void TestWidgets::sectionTable()
{
    const QMap<QString, QString> table = sections::sectionDescriptions();
    // The exact size catches a lost or added entry that the samples below would miss; it has to
    // change along with the table.
    QCOMPARE(table.size(), 63);
    QCOMPARE(table.value(QStringLiteral("KDE")), QStringLiteral("KDE Desktop Environment"));
    // Keys are case-sensitive and carry no component prefix, so a caller must strip "contrib/"
    // before looking up a section.
    QVERIFY(!table.contains(QStringLiteral("kde")));
    QVERIFY(!table.contains(QStringLiteral("contrib/net")));
    QCOMPARE(table.value(QStringLiteral("x11")), QStringLiteral("Miscellaneous  - Graphical"));
    QCOMPARE(table.value(QStringLiteral("nonfree")), QStringLiteral("non free"));
    QCOMPARE(table.value(QStringLiteral("contrib")), QStringLiteral("contrib"));
    QCOMPARE(table.value(QStringLiteral("non-US")), QStringLiteral("Restricted On Export"));
    QCOMPARE(table.value(QStringLiteral("admin")), QStringLiteral("System Administration"));
    QCOMPARE(table.value(QStringLiteral("introspection")), QStringLiteral("GObject Introspection data"));
}

void TestWidgets::overlay_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("corner");
    QTest::addColumn<bool>("half");
    for (int size : {16, 24, 48}) {
        QTest::addRow("folder, bottom right, %d px", size) << "folder" << int(Qt::BottomRightCorner) << true;
        QTest::addRow("synaptic, top left, %d px", size) << "synaptic" << int(Qt::TopLeftCorner) << false;
        QTest::addRow("no base, %d px", size) << QString() << int(Qt::BottomRightCorner) << true;
    }
}

void TestWidgets::overlay()
{
    QFETCH(QString, base);
    QFETCH(int, corner);
    QFETCH(bool, half);
    // The size is taken from the row's tag: split at spaces, the field before the last of "folder,
    // bottom right, 16 px" is "16". Tags must keep ending that way; otherwise toInt() gives 0 and
    // the next check fails.
    const int size = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), -2, -2).toInt();
    QVERIFY(size > 0);
    // The lambda cuts off the fraction: 16 gives 10, 24 gives 16 and 48 gives 32. The first branch
    // names std::function so that both branches have a common type.
    const std::function<int(int)> overlaySize =
        half ? std::function<int(int)>(&RepoModel::overlaySize) : [](int edge) { return int(edge / 1.5); };
    const QIcon icon =
        NimbIcon::withOverlay(base.isEmpty() ? QIcon() : QIcon::fromTheme(base), Qt::Corner(corner),
                              QIcon::fromTheme(QStringLiteral("dialog-close")), overlaySize);
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(size, size).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    // The expected edge comes from the same function the icon was given, so the pixel checks
    // follow it at each size.
    const int edge = overlaySize(size);
    const QString under = base.isEmpty() ? QStringLiteral("none") : base;
    const QString overlay = QStringLiteral("dialog-close");
    if (Qt::Corner(corner) == Qt::BottomRightCorner) {
        QCOMPARE(colourName(image, 0, 0), under);
        // The overlay covers columns and rows from size - edge to size - 1. This pixel is in the
        // bottom row, one column left of it, and the next check takes the overlay's own first
        // pixel.
        QCOMPARE(colourName(image, size - edge - 1, size - 1), under);
        QCOMPARE(colourName(image, size - edge, size - edge), overlay);
        QCOMPARE(colourName(image, size - 1, size - 1), overlay);
    } else {
        QCOMPARE(colourName(image, 0, 0), overlay);
        QCOMPARE(colourName(image, 1, 1), overlay);
        // Here the overlay covers 0 to edge - 1, so (edge, edge) is the first pixel diagonally
        // past it: (10, 10) at 16 px.
        QCOMPARE(colourName(image, edge, edge), under);
        QCOMPARE(colourName(image, size - 1, size - 1), under);
    }
    // Every mode is painted, the disabled one too.
    QVERIFY(!icon.pixmap(size, size, QIcon::Disabled).isNull());
    // With neither a base nor an overlay there is nothing to paint, and the result must be a null
    // icon, not a blank one.
    QVERIFY(NimbIcon::withOverlay(QIcon(), Qt::BottomRightCorner, QIcon(), overlaySize).isNull());
}

// Widgets need a QApplication, which this macro creates before it runs the slots. The moc file is
// included below because a class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
