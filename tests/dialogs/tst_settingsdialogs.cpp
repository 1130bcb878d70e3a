// AddPkgSettingsDialog's component choice and StartSelectActionDialog's signals.
#include "dialogs/addpkgsettingsdialog.h"
#include "dialogs/startselectactiondialog.h"
#include "tests/support/comboboxtexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

// Drives two dialogs through their child widgets, which are found by object name, and compares
// what their getters and signals report. For the package settings, the component list is filled
// first, then a component is chosen, and the first entry, "default", reads back as no component.
// For the start dialog, the emitted signals are gathered in one list so that their order counts,
// once per way of ending it. The result code says Rejected in all of those cases, so a caller has
// to act on the signals. The last test runs the dialog modally and checks that it is gone
// afterwards.
class TestSettingsDialogs : public QObject
{
    Q_OBJECT
private slots:
    void components_data();
    void components();
    void flagsAndForm();
    void hiddenSignKeepsItsState();
    void startAction_data();
    void startAction();
    void startActionExecIsDeleted();
};

// The columns hold the blank-separated list, the component to choose, the combo box texts that
// follow, the selected index and what component() returns. Index 0 is the added "default" entry,
// so in "main contrib" the component contrib has index 2.
void TestSettingsDialogs::components_data()
{
    QTest::addColumn<QString>("components");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("component");
    const QString d = QStringLiteral("default");
    QTest::newRow("main contrib, contrib")
        << "main contrib"
        << "contrib" << QStringList{d, QStringLiteral("main"), QStringLiteral("contrib")} << 2 << "contrib";
    QTest::newRow("main contrib, none")
        << "main contrib"
        << "" << QStringList{d, QStringLiteral("main"), QStringLiteral("contrib")} << 0 << "";
    // The list is split at each single blank and empty parts are kept. Two blanks therefore give
    // default, main, an empty entry and contrib, which moves contrib to index 3.
    QTest::newRow("two blanks") << "main  contrib"
                                << "contrib"
                                << QStringList{d, QStringLiteral("main"), QString(),
                                               QStringLiteral("contrib")}
                                << 3 << "contrib";
    // Splitting an empty text still yields one empty part, so there are two entries. The choice
    // stays on the first one and not on the empty one.
    QTest::newRow("empty list") << ""
                                << "" << QStringList{d, QString()} << 0 << "";
    // The search minds upper and lower case: "Main" does not match "main", so the choice falls
    // back to index 0.
    QTest::newRow("Main when only main exists")
        << "main"
        << "Main" << QStringList{d, QStringLiteral("main")} << 0 << "";
    // An unknown component is not added to the list; the selection just stays on the default.
    QTest::newRow("unknown component") << "main"
                                       << "non-free" << QStringList{d, QStringLiteral("main")} << 0 << "";
    // Two entries carry the same text, at index 0 and 2. The first one is selected, and it stands
    // for no component, so the name does not come back.
    QTest::newRow("a component named default")
        << "main default"
        << "default" << QStringList{d, QStringLiteral("main"), d} << 0 << "";
}

void TestSettingsDialogs::components()
{
    QFETCH(QString, components);
    QFETCH(QString, chosen);
    AddPkgSettingsDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("m_componentComboBox"));
    QVERIFY(combo);
    // The box is empty until setComponents runs, "default" included. setComponent has to come
    // second because it can select just what is already in the list.
    QCOMPARE(combo->count(), 0);
    dialog.setComponents(components);
    dialog.setComponent(chosen);
    // QTEST compares with the named column of the current row, which is why the last three columns
    // are not fetched above.
    QTEST(comboBoxTexts(combo), "items");
    QTEST(combo->currentIndex(), "current");
    QTEST(dialog.component(), "component");
}

void TestSettingsDialogs::flagsAndForm()
{
    AddPkgSettingsDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("AddPkgSettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Package add settings"));
    QVERIFY(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")));
    auto *sign = dialog.findChild<QCheckBox *>(QStringLiteral("m_signPackageCheckBox"));
    auto *depends = dialog.findChild<QCheckBox *>(QStringLiteral("m_checkDependsCheckBox"));
    auto *show = dialog.findChild<QCheckBox *>(QStringLiteral("m_showCheckBox"));
    QVERIFY(sign && depends && show);
    QVERIFY(!sign->isChecked() && !depends->isChecked() && !show->isChecked());
    dialog.setSignPackage(true);
    dialog.setCheckDepends(true);
    dialog.setShowDialog(true);
    // Each setter is checked twice, on the widget and through the getter, so that two flags
    // swapped in both places would still be noticed.
    QVERIFY(sign->isChecked() && depends->isChecked() && show->isChecked());
    QVERIFY(dialog.signPackage() && dialog.checkDepends() && dialog.showDialog());
    // The choice of the empty item of an empty list reads back as no component as well.
    dialog.setComponents(QString());
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("m_componentComboBox"));
    // Index 1 is the empty entry behind "default". QCOMPARE treats an empty and a null QString as
    // equal.
    combo->setCurrentIndex(1);
    QCOMPARE(dialog.component(), QString());
}

void TestSettingsDialogs::hiddenSignKeepsItsState()
{
    AddPkgSettingsDialog dialog;
    dialog.setSignPackage(true);
    dialog.setSignVisible(false);
    // The dialog must be shown first: isVisible() is false for every child of a hidden window, and
    // the next check would then prove nothing.
    dialog.show();
    QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("m_signPackageCheckBox"))->isVisible());
    // Hiding the box does not clear it. A caller that hides the choice still gets the last value
    // from signPackage().
    QVERIFY(dialog.signPackage());
    dialog.setSignVisible(true);
    QVERIFY(dialog.findChild<QCheckBox *>(QStringLiteral("m_signPackageCheckBox"))->isVisible());
}

// The ways a user can end the start dialog; startAction turns each into a real click, key press or
// close.
enum class StartEvent { Create, Open, Cancel, Escape, Close };
Q_DECLARE_METATYPE(StartEvent)

void TestSettingsDialogs::startAction_data()
{
    QTest::addColumn<StartEvent>("event");
    QTest::addColumn<QStringList>("signals");
    QTest::newRow("Create repo") << StartEvent::Create
                                 << QStringList{QStringLiteral("createRepo"), QStringLiteral("dropPackages")};
    QTest::newRow("Open repo") << StartEvent::Open
                               << QStringList{QStringLiteral("openRepo"), QStringLiteral("dropPackages")};
    // Cancel reports dropPackages twice, whereas Escape and closing the window report it once. A
    // receiver has to cope with the repeated signal.
    QTest::newRow("Cancel") << StartEvent::Cancel
                            << QStringList{QStringLiteral("dropPackages"), QStringLiteral("dropPackages")};
    QTest::newRow("Escape") << StartEvent::Escape << QStringList{QStringLiteral("dropPackages")};
    QTest::newRow("window closed") << StartEvent::Close << QStringList{QStringLiteral("dropPackages")};
}

void TestSettingsDialogs::startAction()
{
    QFETCH(StartEvent, event);
    StartSelectActionDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("StartSelectActionDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select action"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("There are no repositories open at the moment to add packages, please select the "
                            "next action"));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    // The two actions sit on the standard Ok and Open buttons with their own texts, so they are
    // fetched by the standard button and not by the label.
    QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Create repo"));
    QCOMPARE(box->button(QDialogButtonBox::Open)->text(), QStringLiteral("Open repo"));
    QVERIFY(box->button(QDialogButtonBox::Cancel));

    // One list for all three signals keeps the order between them, which separate signal spies
    // would lose.
    QStringList emitted;
    connect(&dialog, &StartSelectActionDialog::createRepo, this,
            [&] { emitted << QStringLiteral("createRepo"); });
    connect(&dialog, &StartSelectActionDialog::openRepo, this,
            [&] { emitted << QStringLiteral("openRepo"); });
    connect(&dialog, &StartSelectActionDialog::dropPackages, this,
            [&] { emitted << QStringLiteral("dropPackages"); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    switch (event) {
    case StartEvent::Create:
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        break;
    case StartEvent::Open:
        QTest::mouseClick(box->button(QDialogButtonBox::Open), Qt::LeftButton);
        break;
    case StartEvent::Cancel:
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        break;
    case StartEvent::Escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case StartEvent::Close:
        dialog.close();
        break;
    }
    QTEST(emitted, "signals");
    QVERIFY(!dialog.isVisible());
    // Holds for Create and Open too: neither of them accepts the dialog, so the result cannot tell
    // an action from a cancel.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestSettingsDialogs::startActionExecIsDeleted()
{
    // As the main window runs it: no parent, deleted on close, modal.
    QPointer<StartSelectActionDialog> dialog = new StartSelectActionDialog;
    // With this attribute exec() may already have destroyed the dialog when it returns, so nothing
    // below may read it except through the QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    QStringList emitted;
    connect(dialog, &StartSelectActionDialog::openRepo, this, [&] { emitted << QStringLiteral("openRepo"); });
    connect(dialog, &StartSelectActionDialog::dropPackages, this,
            [&] { emitted << QStringLiteral("dropPackages"); });
    // Queued before exec(), which blocks until the dialog ends; the timer fires inside its event
    // loop and presses the button there.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Open)
            ->click();
    });
    dialog->exec();
    // The list belongs to the test and outlives the dialog, so it can be read after the deletion.
    QCOMPARE(emitted, (QStringList{QStringLiteral("openRepo"), QStringLiteral("dropPackages")}));
    // Carries out deletions that are still pending. No event loop runs at this point, so a dialog
    // waiting in deleteLater() would otherwise still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
