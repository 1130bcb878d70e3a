// GpgKeysWidget, GpgKeysDialog and ParametersDialog over a GnuPG home with two secret keys and someone
// else's public key.
#include "dialogs/gpgkeysdialog.h"
#include "dialogs/gpgkeyswidget.h"
#include "dialogs/parametersdialog.h"
#include "tests/dialogs/programstandins.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Drives the key list widget and the two dialogs that hold it against keys made by gpg.
// initTestCase runs before the other tests and fills one shared home; the widgets then read that
// home when they are constructed, and the tests reach their children by object name, which makes
// those names part of what is checked. The last test adds a third secret key to the shared home,
// so tests that expect two entries have to run before it.
class TestKeyDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listsTheSecretKeys();
    void listingKeepsTheWindowAlive();
    void setCurrentKeyId_data();
    void setCurrentKeyId();
    void setKeysSelectsNothing();
    void dialogAcceptedWithoutKey();
    void dialogReturnsTheChosenKey();
    void parametersDialog_data();
    void parametersDialog();
    void kgpgButton();

private:
    // Both homes are members because the environment points at m_home for the whole run, long
    // after initTestCase has returned.
    GnupgHome m_home;
    GnupgHome m_stranger;
    // The last eight characters of each generated key id, the form in which the widget takes and
    // returns ids.
    QString m_first;
    QString m_second;
};

namespace {

// Reads the ids from the items' user data and not from their text, in list order. An empty combo
// box gives an empty list.
QStringList itemIds(QComboBox *combo)
{
    QStringList ids;
    for (int i = 0; i < combo->count(); ++i) {
        ids << combo->itemData(i, Qt::UserRole).toString();
    }
    return ids;
}

} // namespace

void TestKeyDialogs::initTestCase()
{
    QVERIFY2(m_home.generateKey(QStringLiteral("First Signer <first@example.org>")),
             qPrintable(m_home.lastError()));
    // The id has to be read before the next generateKey(), after which keyId() gives the newer
    // key.
    m_first = m_home.keyId().right(8);
    QVERIFY2(m_home.generateKey(QStringLiteral("Second [ops] Signer <second@example.org>")),
             qPrintable(m_home.lastError()));
    m_second = m_home.keyId().right(8);
    QVERIFY2(m_stranger.generateKey(QStringLiteral("Stranger <stranger@example.org>")),
             qPrintable(m_stranger.lastError()));
    // Puts a key without its secret part into the home. The lists must leave it out, so the tests
    // expect two entries and not three.
    QVERIFY2(m_home.importPublicKeyFrom(m_stranger), qPrintable(m_home.lastError()));
    m_home.setAsEnvironment();
}

void TestKeyDialogs::listsTheSecretKeys()
{
    GpgKeysWidget widget;
    QCOMPARE(widget.objectName(), QStringLiteral("GpgKeysWidget"));
    auto *combo = widget.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    QVERIFY(combo);
    QVERIFY(widget.findChild<QToolButton *>(QStringLiteral("m_runKGpgToolButton")));
    QVERIFY(widget.findChild<QLabel *>(QStringLiteral("label_2")));
    QCOMPARE(combo->count(), 2);
    // A combo box selects its first item by itself when items are added to an empty one, so the
    // widget has to reset the index. Otherwise a key nobody chose would be used.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(widget.currentKeyId(), QString());
    QStringList ids = itemIds(combo);
    // Both sides are sorted because the order in which the keys are listed is not part of this
    // check.
    ids.sort();
    QStringList expected{m_first, m_second};
    expected.sort();
    QCOMPARE(ids, expected);
    // The entry names the key; the id is its final bracket even when the name holds brackets.
    const int second = combo->findData(m_second);
    QCOMPARE(combo->itemText(second),
             QStringLiteral("Second [ops] Signer <second@example.org> [%1]").arg(m_second));
}

void TestKeyDialogs::listingKeepsTheWindowAlive()
{
    // The key store scan starts gpg; meanwhile the GUI thread still paints and runs its timers.
    bool timerRan = false;
    // A zero timer fires only when an event loop runs. The test runs none between here and the
    // check, so timerRan shows that the constructor itself processed events while it read the
    // keys.
    QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });
    GpgKeysWidget widget;
    QVERIFY(timerRan);
    auto *combo = widget.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), -1);
}

void TestKeyDialogs::setCurrentKeyId_data()
{
    QTest::addColumn<QString>("keyId");
    QTest::addColumn<bool>("found");
    // "second" and "second-lower" are not ids; the test body swaps them for ids generated in this
    // run.
    QTest::newRow("known") << "second" << true;
    QTest::newRow("unknown") << "DEADBEEF" << false;
    QTest::newRow("lower case of a known id") << "second-lower" << false;
    QTest::newRow("empty") << "" << false;
}

void TestKeyDialogs::setCurrentKeyId()
{
    QFETCH(QString, keyId);
    QFETCH(bool, found);
    if (keyId == QLatin1String("second")) {
        keyId = m_second;
    } else if (keyId == QLatin1String("second-lower")) {
        // A generated id may be all digits, and then its lower case is the id itself.
        const QString withLetter =
            m_second.contains(QRegularExpression(QStringLiteral("[A-F]"))) ? m_second : m_first;
        if (!withLetter.contains(QRegularExpression(QStringLiteral("[A-F]")))) {
            QSKIP("Both generated key ids are all digits; no lower case differs from them");
        }
        // Ids are compared with regard to case: 0a1b2c3d would not find an entry with 0A1B2C3D.
        keyId = withLetter.toLower();
    }
    GpgKeysWidget widget;
    auto *combo = widget.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    // A known key is selected first, so that an id that isn't found has something to undo: the old
    // selection must go, not stay.
    widget.setCurrentKeyId(m_first);
    QCOMPARE(widget.currentKeyId(), m_first);
    widget.setCurrentKeyId(keyId);
    QCOMPARE(widget.currentKeyId(), found ? keyId : QString());
    QCOMPARE(combo->currentIndex() >= 0, found);
    QCOMPARE(combo->currentText().isEmpty(), !found);
}

void TestKeyDialogs::setKeysSelectsNothing()
{
    GpgKeysWidget widget;
    // Two ids with the same last 8 characters: the first in list order wins.
    widget.setKeys({QStringLiteral("A <a@example.org> [0A1B2C3D]"),
                    QStringLiteral("B <b@example.org> [0A1B2C3D]"),
                    QStringLiteral("C <c@example.org> [11111111]")});
    auto *combo = widget.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), -1);
    widget.setCurrentKeyId(QStringLiteral("0A1B2C3D"));
    QCOMPARE(combo->currentIndex(), 0);
    // An empty list also drops the selection made just before, so currentKeyId() can't return an
    // id that is no longer listed.
    widget.setKeys(QStringList());
    QCOMPARE(combo->count(), 0);
    QCOMPARE(widget.currentKeyId(), QString());
}

// OK is allowed with nothing selected, so Accepted alone doesn't mean that there is a key: a
// caller also has to check selectedKeyId() for an empty string.
void TestKeyDialogs::dialogAcceptedWithoutKey()
{
    GpgKeysDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("GpgKeysDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select the key for signing"));
    QVERIFY(dialog.findChild<GpgKeysWidget *>(QStringLiteral("m_gpgKeysWidget")));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    // exec() blocks until the dialog closes, so the click is queued beforehand and runs in the
    // dialog's own event loop. It is queued after construction because the constructor processes
    // events too and would fire the timer early.
    QTimer::singleShot(0, &dialog, [box] { box->button(QDialogButtonBox::Ok)->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedKeyId(), QString());
}

void TestKeyDialogs::dialogReturnsTheChosenKey()
{
    GpgKeysDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QTimer::singleShot(0, &dialog, [this, combo, box] {
        // The entry is looked up by id because its place in the list isn't fixed. findData()
        // searches Qt::UserRole by default, where the items keep their ids.
        combo->setCurrentIndex(combo->findData(m_first));
        box->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedKeyId(), m_first);
}

void TestKeyDialogs::parametersDialog_data()
{
    QTest::addColumn<bool>("known");
    QTest::newRow("known id") << true;
    QTest::newRow("unknown id") << false;
}

void TestKeyDialogs::parametersDialog()
{
    QFETCH(bool, known);
    ParametersDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("ParametersDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Parametrs"));
    auto *version = dialog.findChild<QCheckBox *>(QStringLiteral("m_showPkgVersionCheckBox"));
    QVERIFY(version);
    QVERIFY(version->isChecked());
    QVERIFY(dialog.showPkgVersion());
    QVERIFY(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")));
    auto *keys = dialog.findChild<GpgKeysWidget *>(QStringLiteral("m_gpgKeysWidget"));
    QVERIFY(keys);

    dialog.setShowPkgVersion(false);
    QVERIFY(!dialog.showPkgVersion());
    // An id missing from the list is not remembered: signKeyId() reports the selection, so the
    // unknown id comes back as an empty string.
    dialog.setSignKeyId(known ? m_second : QStringLiteral("0BADC0DE"));
    QCOMPARE(dialog.signKeyId(), known ? m_second : QString());
    // A child of a dialog that isn't shown is never visible, so the check means something only
    // after show(). The widget must stay hidden although its parent appears.
    dialog.setGpgKeysVisible(false);
    dialog.show();
    QVERIFY(!keys->isVisible());
    dialog.setGpgKeysVisible(true);
    QVERIFY(keys->isVisible());
}

void TestKeyDialogs::kgpgButton()
{
    // A KGpg that makes a new key in the test's home.
    ProgramStandIns standIns;
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("kgpg\tinstall ok installed")}));
    // The script ends by writing gpg's exit code, so "0" in kgpg.ran shows both that it ran to the
    // end and that the key was made. gpg's own messages go to kgpg.log.
    QVERIFY(standIns.add(
        QStringLiteral("kgpg"),
        QStringLiteral("gpg --batch --passphrase '' --quick-gen-key 'Made In KGpg <kgpg@example.org>' "
                       "ed25519 sign never 2> \"@DIR@/kgpg.log\"\necho $? > \"@DIR@/kgpg.ran\"\n")));
    MessageBoxDriver boxes;
    GpgKeysDialog dialog;
    dialog.show();
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    auto *button = dialog.findChild<QToolButton *>(QStringLiteral("m_runKGpgToolButton"));
    QCOMPARE(button->toolTip(), QStringLiteral("Start KGpg"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The file is read without polling because the click has to return only after the program has
    // exited.
    QCOMPARE(standIns.read(QStringLiteral("kgpg.ran")), QStringLiteral("0\n"));
    QVERIFY(boxes.shown().isEmpty());
    // The open dialog keeps the list it was built with; the next one, in the same run, has the new key.
    QCOMPARE(combo->count(), 2);
    // Two keys from initTestCase and the new one make three. A key list cached from an earlier
    // widget would still give two here.
    GpgKeysWidget next;
    auto *nextCombo = next.findChild<QComboBox *>(QStringLiteral("m_keysComboBox"));
    QCOMPARE(nextCombo->count(), 3);
    // Only the start of the entry is compared, because the id in its final bracket is new in each
    // run.
    QVERIFY(nextCombo->findText(QStringLiteral("Made In KGpg <kgpg@example.org>"), Qt::MatchStartsWith) >= 0);
}

// Slots run in order of declaration, with initTestCase ahead of them, and this keeps kgpgButton,
// which changes the shared home, at the end.
QTEST_MAIN(TestKeyDialogs)
#include "tst_keydialogs.moc"
