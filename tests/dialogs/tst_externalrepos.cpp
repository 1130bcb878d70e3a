// EditExternalReposDialog: the model's toggles and aliases, and alias edits through a real tree view with the
// delegate's refusals.
#include "dialogs/editexternalreposdialog.h"
#include "dialogs/externalreposmodel.h"
#include "tests/support/messageboxdriver.h"

#include <QAbstractItemModelTester>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

// Qt Test runs the slots in this order and feeds toggles() and aliasEdits() from the `_data` slots
// of the same name. The first two tests work on the model alone; the others go through the dialog
// and its view with real mouse and key events.
class TestExternalRepos : public QObject
{
    Q_OBJECT
private slots:
    void modelContents();
    void toggles_data();
    void toggles();
    void aliasEdits_data();
    void aliasEdits();
    void validatorAndCancel();
    void form();
};

namespace {

// Keys are compared as whole strings. A, B and C become rows; X is never among the rows and stands
// for a source that still has an alias or is still enabled after it has gone from the list.
const QString keyA = QStringLiteral("http://deb.example.org/debian bookworm amd64 i386");
const QString keyB = QStringLiteral("file:/srv/extra stable amd64");
const QString keyC = QStringLiteral("https://other.example.net/apt sid i386");
const QString keyX = QStringLiteral("http://gone.example.org/debian bullseye amd64");

// The order fixes the row numbers used throughout: A is row 0, B is row 1, C is row 2.
QStringList threeRepos()
{
    return {keyA, keyB, keyC};
}

// "key=alias" entries of a table row into the map.
QMap<QString, QString> aliasMap(const QStringList &entries)
{
    const QMap<QString, QString> keys{{QStringLiteral("A"), keyA},
                                      {QStringLiteral("B"), keyB},
                                      {QStringLiteral("C"), keyC},
                                      {QStringLiteral("X"), keyX}};
    QMap<QString, QString> map;
    for (const QString &entry : entries) {
        // Splits at the first equals sign. "C=" therefore stores an empty alias under key C, which
        // is not the same map as one without key C.
        const int equals = entry.indexOf(QLatin1Char('='));
        map.insert(keys.value(entry.left(equals)), entry.mid(equals + 1));
    }
    return map;
}

// One letter for one key, with order and repeats kept: "XAC" gives three keys, "AA" gives key A
// twice and an empty string gives an empty list.
QStringList keyList(const QString &letters)
{
    const QMap<QChar, QString> keys{{QLatin1Char('A'), keyA},
                                    {QLatin1Char('B'), keyB},
                                    {QLatin1Char('C'), keyC},
                                    {QLatin1Char('X'), keyX}};
    QStringList list;
    for (const QChar letter : letters) {
        list.append(keys.value(letter));
    }
    return list;
}

} // namespace

// Checks what the model answers for its three columns (check box, alias, URL), role by role, and
// which edits it turns down.
void TestExternalRepos::modelContents()
{
    ExternalReposModel model;
    // The tester listens to the model's signals and fails the test when they contradict its
    // contents, so it is attached before the first change.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setRepos(threeRepos());
    model.setAliases(aliasMap({QStringLiteral("A=main"), QStringLiteral("X=old")}));
    model.setEnabledRepos({keyB, keyX});
    // One reset for each of the three setters.
    QCOMPARE(resets.count(), 3);

    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 3);
    // A row has no children; the model is a flat table.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString());
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Alias"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Repository URL"));
    QVERIFY(!model.headerData(1, Qt::Vertical).isValid());

    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("main"));
    QCOMPARE(model.index(1, 1).data().toString(), QString());
    QCOMPARE(model.index(2, 2).data().toString(), keyC);
    // B is enabled and is row 1. X is enabled as well, yet has no row to tick.
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model.index(0, 0).data(Qt::DisplayRole).isValid());
    // The alias cell gives nothing for the edit role, so the delegate has to fill its editor from
    // the display text; aliasEdits() checks that it does.
    QVERIFY(!model.index(0, 1).data(Qt::EditRole).isValid());
    QVERIFY(!model.index(0, 2).data(Qt::CheckStateRole).isValid());

    // None of the cells reports itself selectable. The check cell can be ticked and the alias cell
    // edited; the URL cell is merely enabled.
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemIsEditable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 2)), Qt::ItemFlags(Qt::ItemIsEnabled));
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);

    // Only the alias column takes an edit, only the check column a check state.
    QVERIFY(!model.setData(model.index(0, 2), QStringLiteral("x"), Qt::EditRole));
    QVERIFY(!model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model.setData(QModelIndex(), QStringLiteral("x"), Qt::EditRole));
    // Created after the refused calls, so the single change counted below belongs to the accepted
    // edit.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(model.index(2, 1), QStringLiteral("sid"), Qt::EditRole));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex(), model.index(2, 1));
    QCOMPARE(changes.first().at(1).toModelIndex(), model.index(2, 1));
    // The alias of X survives although X has no row: an edit must not drop aliases of sources that
    // are not listed.
    QCOMPARE(model.aliases(),
             aliasMap({QStringLiteral("A=main"), QStringLiteral("X=old"), QStringLiteral("C=sid")}));
}

// `enabled` and `expected` are letters for keyList(), `clicks` are the rows toggled in turn, and
// `checkedRows` are the rows ticked at the end.
void TestExternalRepos::toggles_data()
{
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<int>>("checkedRows");
    // Ticking row 1 gives "AB", unticking it gives "A" again.
    QTest::newRow("tick, untick: the original list") << "A" << QList<int>{1, 1} << "A" << QList<int>{0};
    // Unticking A leaves "B"; ticking it again appends, giving "BA", so the old position is not
    // restored.
    QTest::newRow("untick, tick: moved to the end") << "AB" << QList<int>{0, 0} << "BA" << QList<int>{0, 1};
    // An untick takes out one occurrence: "AA" becomes "A", and the row still shows a tick.
    QTest::newRow("given twice: still ticked after one untick")
        << "AA" << QList<int>{0} << "A" << QList<int>{0};
    // Row 0 takes A out of "XAC", leaving "XC"; row 1 then appends B for "XCB". X keeps its place
    // at the front.
    QTest::newRow("keys that are not rows are kept")
        << "XAC" << QList<int>{0, 1} << "XCB" << QList<int>{1, 2};
    QTest::newRow("ticks in click order") << "" << QList<int>{2, 0} << "CA" << QList<int>{0, 2};
}

void TestExternalRepos::toggles()
{
    QFETCH(QString, enabled);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, expected);
    QFETCH(QList<int>, checkedRows);

    ExternalReposModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRepos(threeRepos());
    model.setEnabledRepos(keyList(enabled));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    for (const int row : qAsConst(clicks)) {
        // Whatever state is asked for, the row toggles.
        QVERIFY(model.setData(model.index(row, 0), Qt::Checked, Qt::CheckStateRole));
    }
    // A click must announce itself exactly once, or the view would miss a repaint or do it twice.
    QCOMPARE(changes.count(), clicks.size());
    // Compares order as well as content, since the enabled keys form a list.
    QCOMPARE(model.enabledRepos(), keyList(expected));
    for (int row = 0; row < model.rowCount(); ++row) {
        QCOMPARE(model.index(row, 0).data(Qt::CheckStateRole).toInt(),
                 int(checkedRows.contains(row) ? Qt::Checked : Qt::Unchecked));
    }
}

// Eight cases, each committed once by Enter and once by moving the focus, make sixteen rows. An
// empty `box` means that no message is expected; otherwise it is the message without its "Error: "
// prefix.
void TestExternalRepos::aliasEdits_data()
{
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("expected");

    // A has an alias, B has no entry at all, and C has an entry with an empty alias.
    const QStringList start{QStringLiteral("A=main"), QStringLiteral("C=")};
    struct Case
    {
        const char *name;
        QStringList aliases;
        int row;
        QString typed;
        QString box;
        QStringList expected;
    };
    // The cases pin down the order and reach of the checks. Duplicates are sought among all stored
    // aliases, X's included, and before the reserved word: "Local" already held by A gives the
    // "already exists" text. The reserved word is case-sensitive, so "local" is accepted. Empty
    // aliases do not count as duplicates, and clearing A stores "A=" instead of removing the
    // entry.
    const QList<Case> cases{
        {"unchanged", start, 0, QStringLiteral("main"), QString(), start},
        {"another source's alias", start, 1, QStringLiteral("main"),
         QStringLiteral("Alias main already exists, please rename it."), start},
        {"alias of a key that is not a row",
         {QStringLiteral("X=old")},
         1,
         QStringLiteral("old"),
         QStringLiteral("Alias old already exists, please rename it."),
         {QStringLiteral("X=old")}},
        {"Local is reserved", start, 1, QStringLiteral("Local"),
         QStringLiteral("Alias Local reserved, please rename it."), start},
        {"local passes", start, 1, QStringLiteral("local"), QString(),
         start + QStringList{QStringLiteral("B=local")}},
        {"Local used by another source",
         {QStringLiteral("A=Local")},
         1,
         QStringLiteral("Local"),
         QStringLiteral("Alias Local already exists, please rename it."),
         {QStringLiteral("A=Local")}},
        {"cleared while another alias is empty",
         start,
         0,
         QString(),
         QString(),
         {QStringLiteral("A="), QStringLiteral("C=")}},
        {"new alias",
         start,
         2,
         QStringLiteral("sid_i386"),
         QString(),
         {QStringLiteral("A=main"), QStringLiteral("C=sid_i386")}},
    };
    // The way of committing is part of the row name, which keeps the names of the two runs of a
    // case apart.
    for (const bool byEnter : {true, false}) {
        for (const Case &c : cases) {
            QTest::addRow("%s, %s", c.name, byEnter ? "Enter" : "focus leaves")
                << byEnter << c.aliases << c.row << c.typed << c.box << c.expected;
        }
    }
}

void TestExternalRepos::aliasEdits()
{
    QFETCH(bool, byEnter);
    QFETCH(QStringList, aliases);
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, box);
    QFETCH(QStringList, expected);

    // In place before the dialog exists, so that it covers any box a commit opens.
    MessageBoxDriver boxes;
    EditExternalReposDialog dialog;
    dialog.setRepos(threeRepos());
    dialog.setAliases(aliasMap(aliases));
    dialog.setEnabledRepos({keyA});
    dialog.show();
    // Focus changes reach widgets only in an active window, and the "focus leaves" runs depend on
    // them.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_externalReposTreeView"));
    QVERIFY(view);
    QAbstractItemModel *model = view->model();
    const QModelIndex index = model->index(row, 1);
    // Created after the setters, so that only changes made by the edit are counted.
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

    // Editing starts on a double click.
    const QRect rect = view->visualRect(index);
    // The view acts on a double click only if the press before it hit the same index, hence the
    // single click first.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QLineEdit *editor = nullptr;
    // The editor is a child of the viewport, so it is looked for there, with retries until the
    // view has opened it.
    QTRY_VERIFY((editor = view->viewport()->findChild<QLineEdit *>()) != nullptr);
    QVERIFY(!editor->hasFrame());
    QCOMPARE(editor->text(), model->data(index).toString());
    // Clears the old text by key press, as a user would. For the case that types nothing, this
    // alone is the edit.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, typed);
    QCOMPARE(editor->text(), typed);

    if (byEnter) {
        QTest::keyClick(editor, Qt::Key_Return);
    } else {
        // Cancel is given the focus but not clicked: the editor loses focus and commits while the
        // dialog stays open.
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Cancel)
            ->setFocus(Qt::TabFocusReason);
    }
    // The editor must go away whether the alias was taken or refused; its deletion may be
    // deferred, so this retries.
    QTRY_VERIFY(!view->viewport()->findChild<QLineEdit *>());
    // Leaves time for a second, unwanted message box to turn up before the boxes are counted.
    QTest::qWait(50);

    if (box.isEmpty()) {
        QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
    } else {
        // One box for one refused commit, whatever took the focus meanwhile.
        QCOMPARE(boxes.summaries(), QStringList{QStringLiteral("Error: ") + box});
        const ShownMessageBox shown = boxes.shown().first();
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!shown.parent);
    }
    // A change is expected when no box was due and the text differs from the old alias. A key
    // without an alias yields an empty string here, so typing "main" over "main" stores nothing,
    // while clearing "main" counts as one change.
    const bool stored = box.isEmpty() && typed != aliasMap(aliases).value(threeRepos().at(row));
    QCOMPARE(changes.count(), stored ? 1 : 0);
    QCOMPARE(dialog.aliases(), aliasMap(expected));
    // Editing an alias must leave the enabled list alone.
    QCOMPARE(dialog.enabledRepos(), QStringList{keyA});
}

// Covers the characters the alias editor lets through and the two meanings of Escape: in the
// editor it ends the edit, in the view it closes the dialog.
void TestExternalRepos::validatorAndCancel()
{
    MessageBoxDriver boxes;
    EditExternalReposDialog dialog;
    dialog.setRepos(threeRepos());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_externalReposTreeView"));
    const QModelIndex index = view->model()->index(0, 1);
    // Opens the editor directly, without the double click that aliasEdits() exercises.
    view->edit(index);
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = view->viewport()->findChild<QLineEdit *>()) != nullptr);
    // Typed one character at a time, so refused ones drop out singly: the space, the semicolon and
    // the full stop go, while digits, the bar, the hyphen and the underscore stay.
    QTest::keyClicks(editor, QStringLiteral("my repo;1|x-y_Z."));
    QCOMPARE(editor->text(), QStringLiteral("myrepo1|x-y_Z"));
    // Escape cancels the edit: nothing is stored.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!view->viewport()->findChild<QLineEdit *>());
    QCOMPARE(dialog.aliases(), (QMap<QString, QString>()));
    QVERIFY(boxes.shown().isEmpty());

    // A click on the check box ticks; Escape then closes the dialog as rejected.
    QStyleOptionViewItem option;
    // The check box is painted by the style and is no widget of its own, so its place is worked
    // out from the style. Without the check indicator feature the style would have no box to
    // locate.
    option.initFrom(view);
    option.rect = view->visualRect(view->model()->index(1, 0));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    // Nothing was enabled before, so ticking row 1 leaves B as the whole list.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, check.center());
    QCOMPARE(dialog.enabledRepos(), QStringList{keyB});
    // With no editor open the view has no use for the key, so it passes up to the dialog, which
    // rejects.
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

// Pins the settings of the form that the other tests and the main program lean on: object names,
// edit trigger, selection, delegate and buttons.
void TestExternalRepos::form()
{
    EditExternalReposDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("EditExternalReposDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit external repos"));
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_externalReposTreeView"));
    QVERIFY(view);
    QCOMPARE(view->editTriggers(), QAbstractItemView::EditTriggers(QAbstractItemView::DoubleClicked));
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!view->rootIsDecorated());
    QVERIFY(!view->isHeaderHidden());
    QCOMPARE(view->header()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    // The delegate with the alias checks sits on column 1 alone; the check box column keeps the
    // view's default one.
    QVERIFY(view->itemDelegateForColumn(1));
    QVERIFY(!view->itemDelegateForColumn(0));
    // The model has no QObject parent, so neither the view nor the dialog deletes it through the
    // object tree.
    QVERIFY(!view->model()->parent());
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    dialog.show();
    box->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// Creates a full QApplication, which the widgets here need.
QTEST_MAIN(TestExternalRepos)
#include "tst_externalrepos.moc"
