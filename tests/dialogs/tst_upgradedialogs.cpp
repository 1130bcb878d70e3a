// SourcesSelectorWidget and UpgradeRepoDialog: the source choice and what it does to the upgrade check on a
// private apt, the select-all rules, the row texts and what OK and the ways of closing report.
#include "dialogs/sourcesselectorwidget.h"
#include "dialogs/upgraderepodialog.h"
#include "engine/aptutils.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/messageboxdriver.h"
#include "tests/upgrade/aptworld.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QtTest>

// Checks the two dialogs of the upgrade path: first the choice of sources, then the choice of
// packages. The source choice is tested on its own and then together with RepoShell, where the
// selected lines become a custom sources list that limits which versions the upgrade check finds.
// The package dialog is driven by clicks on its rows and on "Select all", whose states must agree.
// Its OK is reported by okPressed and not by accepted, while the ways of cancelling give rejected.
// Small helpers turn row numbers into clicks and row states into short strings.
class TestUpgradeDialogs : public QObject
{
    Q_OBJECT
private slots:
    void selectorChoice_data();
    void selectorChoice();
    void selectorRestrictsTheCheck();
    void selectAll_data();
    void selectAll();
    void rowText();
    void okReportsCheckedNames();
    void closing_data();
    void closing();
};

namespace {

// The check box is looked up inside the widget set on the cell, so it may sit in a container that
// centres or pads it. Gives null when the table or the cell widget does not exist.
QCheckBox *sourceBox(SourcesSelectorWidget &dialog, int row)
{
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    QWidget *cell = table ? table->cellWidget(row, 0) : nullptr;
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

PackageInfoPtr upgradable(const QString &name, const QString &version, const QString &newVersion)
{
    auto package = PackageInfoPtr::create();
    package->name = name;
    package->version = version;
    package->newVersion = newVersion;
    return package;
}

// Rows 0, 1 and 2 are mc, tool and libx, and the tests below rely on this order. libx has versions
// with an epoch, so the text before the colon must survive in the row text.
QList<PackageInfoPtr> threePackages()
{
    return {upgradable(QStringLiteral("mc"), QStringLiteral("4.8.26-1"), QStringLiteral("4.8.29-2")),
            upgradable(QStringLiteral("tool"), QStringLiteral("1.0"), QStringLiteral("2.0")),
            upgradable(QStringLiteral("libx"), QStringLiteral("1:0.9"), QStringLiteral("1:1.0"))};
}

// Clicks the item's check box as the user does.
void clickRow(QListView *view, int row)
{
    // The style is asked for the box's rectangle with the same kind of option that the delegate
    // uses for painting. The view has to be laid out first, so callers show the dialog before they
    // click.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = view->visualRect(view->model()->index(row, 0));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, check.center());
}

QString rowStates(QStandardItemModel *model)
{
    QString states;
    for (int row = 0; row < model->rowCount(); ++row) {
        // One character per row, x for checked and a dash for anything else: "x-x" means that just
        // the second of three rows is off.
        states += model->item(row)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('-');
    }
    return states;
}

} // namespace

// The accepted column tells whether OK may end in Accepted. It is false in the rows where no
// source is selected.
void TestUpgradeDialogs::selectorChoice_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QList<int>>("unchecked");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("hasUnchecked");
    const QStringList three{QStringLiteral("file:/a bookworm amd64 main"),
                            QStringLiteral("file:/b sid i386 main"),
                            QStringLiteral("http://c.example.org/debian bookworm amd64 i386 main contrib")};
    QTest::newRow("all checked") << three << QList<int>{} << true << three << false;
    // The remaining sources keep their table order: without row 1 the result is rows 0 and 2.
    QTest::newRow("second unchecked")
        << three << QList<int>{1} << true << QStringList{three.at(0), three.at(2)} << true;
    QTest::newRow("nothing checked") << three << QList<int>{0, 1, 2} << false << QStringList() << true;
    // With no rows nothing is selected and nothing is unchecked either. So hasUncheckedSources()
    // alone cannot tell that there is no source to work with; OK still has to refuse.
    QTest::newRow("no rows") << QStringList() << QList<int>{} << false << QStringList() << false;
}

void TestUpgradeDialogs::selectorChoice()
{
    QFETCH(QStringList, sources);
    QFETCH(QList<int>, unchecked);
    QFETCH(bool, accepted);
    QFETCH(QStringList, selected);
    QFETCH(bool, hasUnchecked);

    // In place before the dialog runs, because the message box appears inside exec() and has to be
    // dealt with there.
    MessageBoxDriver boxes;
    SourcesSelectorWidget dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select sources"));
    dialog.setSources(sources);
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("m_tableWidget"));
    QCOMPARE(table->rowCount(), sources.size());
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Include"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Sources"));
    for (int row = 0; row < sources.size(); ++row) {
        QCOMPARE(table->item(row, 1)->text(), sources.at(row));
        // Sources start checked, so a user who presses OK at once keeps them all.
        QVERIFY(sourceBox(dialog, row)->isChecked());
    }
    for (const int row : qAsConst(unchecked)) {
        QTest::mouseClick(sourceBox(dialog, row), Qt::LeftButton);
    }
    // Both getters are read before OK is pressed, so they must follow the clicks and not wait for
    // the dialog to end.
    QCOMPARE(dialog.hasUncheckedSources(), hasUnchecked);
    QCOMPARE(dialog.selectedSources(), selected);

    // exec() blocks, so the press on OK is queued first and runs in the dialog's event loop.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
    });
    // OK with an empty choice ends in Rejected, so a caller that tests the result needs no check
    // of its own for an empty list.
    QCOMPARE(dialog.exec(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (accepted) {
        QVERIFY(boxes.shown().isEmpty());
    } else {
        QCOMPARE(
            boxes.summaries(),
            QStringList{QStringLiteral(
                "No source selected: Since you have not selected any source, the update will be canceled")});
        QCOMPARE(boxes.shown().first().icon, QMessageBox::Information);
        // The message must belong to this dialog, so that it opens above it and blocks it.
        QCOMPARE(boxes.shown().first().parent.data(), &dialog);
    }
}

void TestUpgradeDialogs::selectorRestrictsTheCheck()
{
    World world;
    QVERIFY(world.isValid());
    // The sources offer tool 2.0 and 3.0 and the local repo holds 1.0. With both sources the newer
    // 3.0 would win, so finding 2.0 later proves that the choice took effect.
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("2.0")}}), qPrintable(world.error()));
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("3.0")}}), qPrintable(world.error()));
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), QStringLiteral("1.0")}}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    AptUtils apt;
    const QStringList sources = apt.aptRepositories(true);
    QCOMPARE(sources.size(), 2);
    SourcesSelectorWidget dialog;
    dialog.setSources(sources);
    // The source that offers 3.0 is left out.
    const int newer =
        sources.at(0).startsWith(QStringLiteral("file:") + world.source(1).path() + QLatin1Char(' ')) ? 0 : 1;
    // The row is found by the second source's path because the order of aptRepositories is not
    // taken for granted. The blank after the path keeps a path that merely starts the same, such
    // as /a1 for /a, from matching.
    QTest::mouseClick(sourceBox(dialog, newer), Qt::LeftButton);
    // Calls accept() without the OK button; the handling of that button is covered by
    // selectorChoice.
    QTimer::singleShot(0, &dialog, &QDialog::accept);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.hasUncheckedSources());

    RepoShell shell;
    shell.openRepo(world.local().path());
    // openRepo works through jobs, so the repo can be relied on only once they are finished.
    QVERIFY(waitForJobs(shell));
    // The custom list has to exist before checkUpgrades starts, since it is what limits the check
    // to the selected source.
    QVERIFY(shell.createCustomSourcesList(dialog.selectedSources()));
    shell.checkUpgrades();
    QVERIFY(waitForJobs(shell));
    // One upgrade, from 1.0 to 2.0: the 3.0 of the unchecked source must not show up.
    QCOMPARE(shell.upgradablePackages().size(), 1);
    QCOMPARE(shell.upgradablePackages().first()->newVersion, QStringLiteral("2.0"));
    // Takes the custom list away again, so that the restriction ends with this check.
    shell.removeCustomSourcesList();
}

void TestUpgradeDialogs::selectAll_data()
{
    // Clicks: a row number, or -1 for "Select all".
    QTest::addColumn<QList<int>>("clicks");
    // The expected rows are written in the form that rowStates returns, and selectAll is the check
    // state of the box above them.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("selectAll");
    QTest::newRow("nothing") << QList<int>{} << "xxx" << int(Qt::Checked);
    QTest::newRow("second unchecked") << QList<int>{1} << "x-x" << int(Qt::PartiallyChecked);
    QTest::newRow("and checked again") << QList<int>{1, 1} << "xxx" << int(Qt::Checked);
    // From the mixed state a click on "Select all" goes to checked and fills up the missing row;
    // it does not clear the others.
    QTest::newRow("partial, then select all") << QList<int>{1, -1} << "xxx" << int(Qt::Checked);
    // Row 1 off gives the mixed state, the first click turns all rows on and the second turns them
    // all off.
    QTest::newRow("partial, select all twice") << QList<int>{1, -1, -1} << "---" << int(Qt::Unchecked);
    QTest::newRow("select all unchecks every row") << QList<int>{-1} << "---" << int(Qt::Unchecked);
    QTest::newRow("rows one by one off") << QList<int>{0, 1, 2} << "---" << int(Qt::Unchecked);
    // All rows go off, then come back one at a time: "--x", "x-x", "xxx". The last one must move
    // the box from mixed to checked by itself.
    QTest::newRow("rows one by one on") << QList<int>{-1, 2, 0, 1} << "xxx" << int(Qt::Checked);
    QTest::newRow("one row on after all off") << QList<int>{-1, 2} << "--x" << int(Qt::PartiallyChecked);
}

void TestUpgradeDialogs::selectAll()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QString, rows);
    QFETCH(int, selectAll);

    UpgradeRepoDialog dialog;
    dialog.setPackages(threePackages());
    auto *view = dialog.findChild<QListView *>(QStringLiteral("sourceView"));
    // Found without a name, which works because the model is a child of the view and so part of
    // the dialog's object tree; the next checks hold that ownership.
    auto *model = dialog.findChild<QStandardItemModel *>();
    QVERIFY(view && model);
    QCOMPARE(view->model(), model);
    QCOMPARE(model->parent(), view);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("selectAllCheckBox"));
    QCOMPARE(box->text(), QStringLiteral("Select all"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    for (const int click : qAsConst(clicks)) {
        if (click < 0) {
            // click() goes through the same state change as a user's click, while setCheckState
            // would skip the rule for the next state.
            box->click();
        } else {
            clickRow(view, click);
        }
    }
    QCOMPARE(rowStates(model), rows);
    QCOMPARE(int(box->checkState()), selectAll);
    // Three states only while it shows a mixed choice.
    QCOMPARE(box->isTristate(), selectAll == Qt::PartiallyChecked);
}

void TestUpgradeDialogs::rowText()
{
    UpgradeRepoDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Upgrade Repository"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("Choose packages to upgrade"));
    dialog.setPackages(threePackages());
    auto *model = dialog.findChild<QStandardItemModel *>();
    QCOMPARE(model->rowCount(), 3);
    // The name is repeated on both sides of the arrow, with the installed version first and the
    // new one second.
    QCOMPARE(model->item(0)->text(), QStringLiteral("mc (4.8.26-1) -> mc (4.8.29-2)"));
    QCOMPARE(model->item(2)->text(), QStringLiteral("libx (1:0.9) -> libx (1:1.0)"));
    // A double click must not open an editor on the text, although the row can be checked.
    QVERIFY(!model->item(0)->isEditable());
    QVERIFY(model->item(0)->isCheckable());
}

void TestUpgradeDialogs::okReportsCheckedNames()
{
    UpgradeRepoDialog dialog;
    dialog.setPackages(threePackages());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *view = dialog.findChild<QListView *>(QStringLiteral("sourceView"));
    // Unchecks tool, so the names must come back as mc and libx in row order.
    clickRow(view, 1);
    QSignalSpy ok(&dialog, &UpgradeRepoDialog::okPressed);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // The names are taken inside the slot, because that is when a receiver reads them: the choice
    // must still be available while okPressed is being delivered.
    QStringList namesAtSignal;
    connect(&dialog, &UpgradeRepoDialog::okPressed, this,
            [&] { namesAtSignal = dialog.selectedPackageNames(); });
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(ok.count(), 1);
    QCOMPARE(namesAtSignal, (QStringList{QStringLiteral("mc"), QStringLiteral("libx")}));
    QVERIFY(!dialog.isVisible());
    // OK hides the dialog without accepted or rejected. Code connected to just those two would
    // miss the user's consent, and okPressed is the signal to use.
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rejected.count(), 0);

    // Nothing checked: still one okPressed, with no names.
    UpgradeRepoDialog none;
    none.setPackages(threePackages());
    none.show();
    // All rows start checked, so a single click on "Select all" clears them.
    none.findChild<QCheckBox *>(QStringLiteral("selectAllCheckBox"))->click();
    QSignalSpy noneOk(&none, &UpgradeRepoDialog::okPressed);
    none.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    // Unlike the source choice, an empty selection is not refused here; the receiver has to handle
    // an empty list of names.
    QCOMPARE(noneOk.count(), 1);
    QVERIFY(none.selectedPackageNames().isEmpty());
}

// The numbers select the branch in closing(): the Cancel button, the Escape key or, for 2, a close
// event.
void TestUpgradeDialogs::closing_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestUpgradeDialogs::closing()
{
    QFETCH(int, how);
    UpgradeRepoDialog dialog;
    dialog.setPackages(threePackages());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy ok(&dialog, &UpgradeRepoDialog::okPressed);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    if (how == 0) {
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Cancel)
            ->click();
    } else if (how == 1) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
        // Sends the close event itself, as a click on the window's close button would deliver it,
        // so the dialog's own event handling has to do the hiding.
        QCloseEvent event;
        QApplication::sendEvent(&dialog, &event);
    }
    QVERIFY(!dialog.isVisible());
    // One rejected for each way of closing: a second one would make a receiver handle the cancel
    // twice, and none would leave it waiting.
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(ok.count(), 0);
    QCOMPARE(accepted.count(), 0);
}

// The widgets and the mouse and key events need the QApplication that this main() creates.
QTEST_MAIN(TestUpgradeDialogs)
#include "tst_upgradedialogs.moc"
