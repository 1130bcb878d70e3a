// SingleSpaceValidator on its own and in a line edit; DelayedLineEdit's pause detection.
#include "dialogs/delayedlineedit.h"
#include "dialogs/singlespacevalidator.h"
#include "tests/dialogs/lineeditclearbutton.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// Checks a validator that refuses a blank typed right after another, and a line edit that reports
// its text once the user stops typing. The validator is called directly with text and cursor
// position, then driven by key clicks through a plain QLineEdit. The pause tests run against the
// real clock, so typeBurst measures its own gaps; an attempt that was too slow is repeated, and
// after three of them the test is skipped, not failed.
class TestInputHelpers : public QObject
{
    Q_OBJECT
private slots:
    void validate_data();
    void validate();
    void typing_data();
    void typing();
    void pauseAfterFiveKeys();
    void twoBursts();
    void programmaticTextIsSilent();
    void clearButton();
};

namespace {

// Inside the brackets a bar is an ordinary character and not an alternative, so main|contrib
// matches as a whole. Capitals are not in the class.
QRegularExpression wordListPattern()
{
    // The pattern the repository dialog puts on its architectures and components fields.
    return QRegularExpression(QStringLiteral("[a-z|0-9|\\-|\\s]+"));
}

// Types `keys` as one burst, 100 ms apart; false when the machine was so slow that a gap reached the
// 300 ms pause (the burst then says nothing about the line edit).
bool typeBurst(QWidget *edit, const QString &keys, QElapsedTimer *sinceLast)
{
    bool steady = true;
    for (int i = 0; i < keys.size(); ++i) {
        if (i > 0) {
            QTest::qWait(100);
            // The limit stays 20 ms below the pause, since the line edit's timer and this one
            // don't start at the same instant. The remaining keys are still typed after a late
            // gap; the caller discards the attempt by the result.
            if (sinceLast->elapsed() >= 280) {
                steady = false;
            }
        }
        QTest::keyClick(edit, keys.at(i).toLatin1());
        sinceLast->restart();
    }
    return steady;
}

} // namespace

void TestInputHelpers::validate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("position");
    QTest::addColumn<QValidator::State>("state");
    QTest::newRow("two words") << "amd64 i386" << 10 << QValidator::Acceptable;
    // The cursor stands after index 6. That character and the one before it, index 5, are both
    // blanks, so the second one is refused.
    QTest::newRow("second blank typed") << "amd64  i386" << 7 << QValidator::Invalid;
    QTest::newRow("blank into empty field") << " " << 1 << QValidator::Invalid;
    QTest::newRow("capitals") << "AMD64" << 5 << QValidator::Invalid;
    // If the empty text were Invalid, QLineEdit would not let the user delete the last character.
    QTest::newRow("empty") << "" << 0 << QValidator::Intermediate;
    // The character before the cursor is the b, so the double blank isn't being typed at this
    // moment and passes.
    QTest::newRow("two blanks away from the cursor") << "a  b" << 4 << QValidator::Acceptable;
    QTest::newRow("cursor at 0, leading blank") << " i386" << 0 << QValidator::Acceptable;
    QTest::newRow("leading blank, cursor after it") << " i386" << 5 << QValidator::Invalid;
    QTest::newRow("bar in the class") << "main|contrib" << 12 << QValidator::Acceptable;
    QTest::newRow("tab after blank") << "main \t" << 6 << QValidator::Invalid;
    QTest::newRow("no-break space is white space")
        << QString(QStringLiteral("a ") + QChar(0x00a0)) << 3 << QValidator::Invalid;
    // Positions outside the text read nothing outside it.
    QTest::newRow("cursor far beyond the text") << "a  " << 50 << QValidator::Invalid;
    QTest::newRow("cursor beyond a clean text") << "amd64 i386" << 11 << QValidator::Acceptable;
    QTest::newRow("cursor beyond a one-character text") << "a" << 2 << QValidator::Acceptable;
    QTest::newRow("negative cursor") << " a" << -3 << QValidator::Acceptable;
}

// validate() takes text and cursor by reference and could change both. The copies show that it
// only judges them and leaves any correction to the caller.
void TestInputHelpers::validate()
{
    QFETCH(QString, input);
    QFETCH(int, position);
    SingleSpaceValidator validator(wordListPattern(), nullptr);
    const QString before = input;
    const int positionBefore = position;
    QTEST(validator.validate(input, position), "state");
    QCOMPARE(input, before);
    QCOMPARE(position, positionBefore);
}

void TestInputHelpers::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("single blanks") << "amd64 i386"
                                   << "amd64 i386";
    QTest::newRow("second blank refused") << "amd64  i386"
                                          << "amd64 i386";
    QTest::newRow("leading blank refused") << " main"
                                           << "main";
    // A refused key leaves the text alone and typing goes on from there: M is dropped, then a, i
    // and n are accepted.
    QTest::newRow("capitals refused") << "Main"
                                      << "ain";
}

void TestInputHelpers::typing()
{
    QFETCH(QString, keys);
    QLineEdit edit;
    // setValidator() doesn't take ownership; the line edit deletes the validator because it is its
    // parent.
    edit.setValidator(new SingleSpaceValidator(wordListPattern(), &edit));
    QTest::keyClicks(&edit, keys);
    QTEST(edit.text(), "text");
}

// Counted from the last key, there must be silence at 200 ms and one signal by 1000 ms, so five
// keys give one report. Each attempt has a new line edit and spy, so a discarded one leaves no
// signals behind.
void TestInputHelpers::pauseAfterFiveKeys()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        DelayedLineEdit edit;
        QSignalSpy spy(&edit, &DelayedLineEdit::textEditingStoped);
        QElapsedTimer sinceLast;
        if (!typeBurst(&edit, QStringLiteral("hello"), &sinceLast)) {
            continue;
        }
        // Time already spent since the last key is taken off: after 5 ms this waits 195, which
        // ends at 200 ms and before the 300 ms pause.
        QTest::qWait(200 - int(sinceLast.elapsed()));
        if (sinceLast.elapsed() >= 280) {
            continue; // too slow to see the silence before the pause ends
        }
        QCOMPARE(spy.count(), 0);
        QTest::qWait(1000 - int(sinceLast.elapsed()));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), QStringLiteral("hello"));
        return;
    }
    QSKIP("the machine was too busy to type 100 ms apart");
}

// The 600 ms between the bursts exceed the pause, so the first burst is reported on its own. The
// signal carries the whole text, hence "ab" and then "abcd", not "cd".
void TestInputHelpers::twoBursts()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        DelayedLineEdit edit;
        QSignalSpy spy(&edit, &DelayedLineEdit::textEditingStoped);
        QElapsedTimer sinceLast;
        if (!typeBurst(&edit, QStringLiteral("ab"), &sinceLast)) {
            continue;
        }
        QTest::qWait(600);
        if (!typeBurst(&edit, QStringLiteral("cd"), &sinceLast)) {
            continue;
        }
        QTest::qWait(1000);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).first().toString(), QStringLiteral("ab"));
        QCOMPARE(spy.at(1).first().toString(), QStringLiteral("abcd"));
        return;
    }
    QSKIP("the machine was too busy to type 100 ms apart");
}

// Only the user's edits count as typing. The wait is twice the pause, so a signal that was merely
// delayed would still be caught.
void TestInputHelpers::programmaticTextIsSilent()
{
    DelayedLineEdit edit;
    QSignalSpy spy(&edit, &DelayedLineEdit::textEditingStoped);
    edit.setText(QStringLiteral("set by the program"));
    edit.clear();
    QTest::qWait(600);
    QCOMPARE(spy.count(), 0);
}

// Unlike clear() called by the program, a click on the clear button is the user's edit and has to
// be reported, with the empty text.
void TestInputHelpers::clearButton()
{
    DelayedLineEdit edit;
    edit.setClearButtonEnabled(true);
    edit.setText(QStringLiteral("libc6"));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy spy(&edit, &DelayedLineEdit::textEditingStoped);
    QToolButton *clear = lineEditClearButton(&edit);
    QVERIFY(clear);
    // The button may come up a little later than the window, and a hidden or disabled button would
    // not take the click.
    QTRY_VERIFY(clear->isVisible() && clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton, Qt::NoModifier, clear->rect().center());
    QCOMPARE(edit.text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
    QCOMPARE(spy.first().first().toString(), QString());
    // Leaves time for a second signal from the same click, which would be one too many.
    QTest::qWait(500);
    QCOMPARE(spy.count(), 1);
}

QTEST_MAIN(TestInputHelpers)
#include "tst_inputhelpers.moc"
