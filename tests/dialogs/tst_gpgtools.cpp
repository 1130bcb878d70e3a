// hasSigningKey over real GnuPG homes, runKGpg with a stand-in KGpg, and the install offer.
#include "dialogs/gpgtools.h"
#include "dialogs/installoffer.h"
#include "dialogs/toolwait.h"
#include "tests/dialogs/programstandins.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

// Runs hasSigningKey, runKGpg and ToolWait::run against processes that are really started. The key
// tests build GnuPG homes of their own and point GNUPGHOME at them; the program tests put small
// shell scripts in the place of dpkg-query, kgpg and synaptic and then look at the files those
// scripts leave behind. Where a message box may appear, a MessageBoxDriver is created before the
// call, because it has to answer and record the box while the call is still blocked in it. Home,
// scripts and answers therefore have to be ready before the function under test is called.
class TestGpgTools : public QObject
{
    Q_OBJECT
private slots:
    void hasSigningKey_data();
    void hasSigningKey();
    void brokenHomeShowsGpgError();
    void missingGpgOffersInstall_data();
    void missingGpgOffersInstall();
    void runKGpgWaitsAndRepaints();
    void runKGpgOffersInstall();
    void waitDropsUserInput();
    void boxDuringWaitTakesInput();
    void waitTimeLimit();
    void waitForMissingProgram();
};

namespace {

// Two of these states, Generated and CertifyOnlyWithSigningSubkey, count as able to sign. Each of
// the others lacks that for its own reason: no key, no secret part, past its expiry, or revoked.
enum class Fixture {
    Empty,
    Generated,
    ForeignPublicOnly,
    CertifyOnlyWithSigningSubkey,
    Expired,
    RevokedOnly
};

// Brings home into the wanted state and returns whether the steps worked. Steps are chained
// through ok, so after a failure the later gpg calls are skipped. The other home is filled only
// for ForeignPublicOnly. On failure *error receives the messages of both homes, so the pointer
// must not be null.
bool makeFixture(Fixture fixture, GnupgHome &home, GnupgHome &other, QString *error)
{
    const QString uid = QStringLiteral("Fixture <fixture@example.org>");
    bool ok = true;
    switch (fixture) {
    case Fixture::Empty:
        break;
    case Fixture::Generated:
        ok = home.generateKey();
        break;
    case Fixture::ForeignPublicOnly:
        // The key pair is made in the other home and only its public half is imported, so home
        // knows a key that it can't sign with.
        ok = other.generateKey() && home.importPublicKeyFrom(other);
        break;
    case Fixture::CertifyOnlyWithSigningSubkey: {
        // The usage "cert" limits the primary key to certifying, so any ability to sign in this
        // home must come from the subkey added below.
        ok = home.gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"), uid,
                       QStringLiteral("ed25519"), QStringLiteral("cert"), QStringLiteral("never")});
        // The subkey command names its primary key by fingerprint, so that is read back from the
        // listing. An empty fingerprint fails the fixture instead of reaching gpg as an argument.
        const QString fingerprint = ok ? home.listedFingerprint({QStringLiteral("--list-keys")}) : QString();
        ok = ok && !fingerprint.isEmpty() &&
             home.gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-add-key"),
                       fingerprint, QStringLiteral("ed25519"), QStringLiteral("sign"),
                       QStringLiteral("never")});
        break;
    }
    // The faked clock holds for this one gpg call. Later calls go by the real date, when the
    // single day is long over, so no test has to wait for a key to expire.
    case Fixture::Expired:
        // Made in 2020, valid for a day.
        ok = home.gpg({QStringLiteral("--faked-system-time"), QStringLiteral("20200101T000000"),
                       QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"), uid,
                       QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("1d")});
        break;
    case Fixture::RevokedOnly: {
        ok = home.generateKey();
        // gpg keeps a revocation certificate of every new key; importing it revokes the key.
        const QString certificate =
            home.path() + QStringLiteral("/openpgp-revocs.d/") + home.fingerprint() + QStringLiteral(".rev");
        QFile file(certificate);
        ok = ok && file.open(QIODevice::ReadOnly);
        // If the open above failed, this reads nothing, and ok then keeps the steps below from
        // writing or importing a file.
        QByteArray text = file.readAll();
        file.close();
        // The certificate's armor is guarded by a leading colon against an accidental import.
        text.replace("\n:-----BEGIN", "\n-----BEGIN");
        const QString unguarded = home.path() + QStringLiteral("/revoke.asc");
        QFile out(unguarded);
        ok = ok && out.open(QIODevice::WriteOnly) && out.write(text) > 0;
        // Closing flushes the buffered text to disk. gpg reads the file from another process and
        // could otherwise find it empty.
        out.close();
        ok = ok && home.importKey(unguarded);
        break;
    }
    }
    if (!ok) {
        *error = home.lastError() + other.lastError();
    }
    return ok;
}

} // namespace

// QTest columns carry their values through Qt's metatype system, so both types must be declared
// before the first addColumn that names them. The macro specialises a Qt template and therefore
// stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Fixture)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

void TestGpgTools::hasSigningKey_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<bool>("result");
    QTest::newRow("empty home") << Fixture::Empty << false;
    QTest::newRow("generated key") << Fixture::Generated << true;
    QTest::newRow("someone else's public key only") << Fixture::ForeignPublicOnly << false;
    // The primary key can't sign here, so a check that looked at the primary's own usage alone
    // would answer false.
    QTest::newRow("certify-only primary with a signing subkey")
        << Fixture::CertifyOnlyWithSigningSubkey << true;
    QTest::newRow("expired key") << Fixture::Expired << false;
    QTest::newRow("revoked key") << Fixture::RevokedOnly << false;
}

// Judges one fixture per row. Lacking a usable key is an answer and not an error, so no box may
// appear even in the rows that expect false. The leading :: is needed because this method has the
// same name as the function and would hide it.
void TestGpgTools::hasSigningKey()
{
    QFETCH(Fixture, fixture);
    GnupgHome home;
    GnupgHome other;
    QString error;
    // A fixture that could not be built fails here with its own message, and isn't mistaken for a
    // wrong answer of hasSigningKey.
    QVERIFY2(makeFixture(fixture, home, other, &error), qPrintable(error));
    home.setAsEnvironment();
    MessageBoxDriver boxes;
    QTEST(::hasSigningKey(nullptr), "result");
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
}

// Points GNUPGHOME at a regular file, which gpg can't use as a home directory. Unlike an empty
// home, this has to give one error box besides the false result.
void TestGpgTools::brokenHomeShowsGpgError()
{
    GnupgHome base;
    QVERIFY(base.isValid());
    // Its name holds markup, which gpg's message repeats and the box must show as text.
    const QString file = base.path() + QStringLiteral("/not-a-<b>directory");
    {
        // The inner block ends the life of this QFile, which closes and flushes it before gpg is
        // started.
        QFile regular(file);
        QVERIFY(regular.open(QIODevice::WriteOnly));
        regular.write("x");
    }
    // The old value goes back right after the call and before the checks: a failing QCOMPARE
    // leaves the method at once, and the tests after it would then run with the broken home.
    const QByteArray previous = qgetenv("GNUPGHOME");
    qputenv("GNUPGHOME", file.toLocal8Bit());
    QWidget parent;
    MessageBoxDriver boxes;
    const bool result = ::hasSigningKey(&parent);
    qputenv("GNUPGHOME", previous);

    QCOMPARE(result, false);
    QCOMPARE(boxes.shown().size(), 1);
    const ShownMessageBox box = boxes.shown().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // With Qt's default, AutoText, the <b> in the path could make the box treat the whole message
    // as rich text.
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.parent.data(), &parent);
    QVERIFY2(box.text.startsWith(QStringLiteral("Key verification error:\ngpg: ")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("not-a-<b>directory")), qPrintable(box.text));
}

void TestGpgTools::missingGpgOffersInstall_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("synapticRuns");
    QTest::newRow("Yes") << QMessageBox::Yes << true;
    QTest::newRow("No") << QMessageBox::No << false;
    // Dismissing the box has to come out like No: only an explicit Yes may start synaptic.
    QTest::newRow("Escape") << QMessageBox::NoButton << false;
}

void TestGpgTools::missingGpgOffersInstall()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, synapticRuns);
    GnupgHome home;
    QVERIFY2(home.generateKey(), qPrintable(home.lastError()));
    home.setAsEnvironment();
    ProgramStandIns standIns;
    // The listing holds gpgconf but no gpg. A check that matched by prefix would take this line
    // for the package gpg.
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("gpgconf\tinstall ok installed")}));
    QVERIFY(standIns.addSynaptic());
    MessageBoxDriver boxes;
    boxes.setAnswers({answer});
    QWidget parent;

    // A key is there, but without the package gpg the answer is false whatever the user says.
    QCOMPARE(::hasSigningKey(&parent), false);
    QCOMPARE(boxes.shown().size(), 1);
    const ShownMessageBox box = boxes.shown().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Package gpg is not installed! Do you want to install it?"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.parent.data(), &parent);
    if (synapticRuns) {
        // Synaptic may still be starting when hasSigningKey returns, so the test polls for the
        // file for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(standIns.exists(QStringLiteral("synaptic.args")), 10000);
        QCOMPARE(standIns.read(QStringLiteral("synaptic.selections")), QStringLiteral("gpg\tinstall\n"));
    } else {
        // An absence can't be polled for. The wait gives a wrongly started synaptic 300 ms to
        // leave its file.
        QTest::qWait(300);
        QVERIFY(!standIns.exists(QStringLiteral("synaptic.args")));
    }
}

// The script writes its argument count after sleeping for a second, so the file is there on return
// only if runKGpg waited for the exit. A 50 ms timer fits about 20 ticks into that second; asking
// for 5 leaves room for a slow machine, while a blocked event loop would give 0.
void TestGpgTools::runKGpgWaitsAndRepaints()
{
    ProgramStandIns standIns;
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("kgpg\tinstall ok installed")}));
    QVERIFY(
        standIns.add(QStringLiteral("kgpg"), QStringLiteral("sleep 1\necho \"$#\" > \"@DIR@/kgpg.ran\"\n")));
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(50);
    MessageBoxDriver boxes;
    QElapsedTimer elapsed;
    elapsed.start();
    ::runKGpg(nullptr);
    // Returned only after KGpg (started without arguments) exited, and the event loop ran meanwhile.
    QCOMPARE(standIns.read(QStringLiteral("kgpg.ran")), QStringLiteral("0\n"));
    QVERIFY(elapsed.elapsed() >= 900);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(boxes.shown().isEmpty());
}

void TestGpgTools::runKGpgOffersInstall()
{
    ProgramStandIns standIns;
    // This is the status of a removed package whose configuration files remain. dpkg-query still
    // prints a line with the name, so finding the name alone must not count as installed.
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("kgpg\tdeinstall ok config-files")}));
    // The program itself can be started although its package counts as missing, so a wrong start
    // would show up as kgpg.ran.
    QVERIFY(standIns.add(QStringLiteral("kgpg"), QStringLiteral("echo > \"@DIR@/kgpg.ran\"\n")));
    QVERIFY(standIns.addSynaptic());
    MessageBoxDriver boxes;
    boxes.setAnswers({QMessageBox::Yes});
    ::runKGpg(nullptr);
    QCOMPARE(boxes.summaries(),
             QStringList{QStringLiteral("Error: Package kgpg is not installed! Do you want to install it?")});
    QTRY_VERIFY_WITH_TIMEOUT(standIns.exists(QStringLiteral("synaptic.args")), 10000);
    QCOMPARE(standIns.read(QStringLiteral("synaptic.selections")), QStringLiteral("kgpg\tinstall\n"));
    // Not started afterwards, even though the user asked to install it.
    QTest::qWait(200);
    QVERIFY(!standIns.exists(QStringLiteral("kgpg.ran")));
}

void TestGpgTools::waitDropsUserInput()
{
    ProgramStandIns standIns;
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("kgpg\tinstall ok installed")}));
    QVERIFY(standIns.add(QStringLiteral("kgpg"), QStringLiteral("sleep 1\n")));
    QPushButton button(QStringLiteral("Sign"));
    button.show();
    // The native window must exist first, because the close event below is sent to windowHandle(),
    // which is null without one.
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    // A click and a close request while KGpg is open reach nothing, neither then nor afterwards.
    QTimer::singleShot(300, &button, [&button] {
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key_Space);
        // What the window system sends when the user closes the window.
        QCloseEvent close;
        // An event built by hand is not marked as spontaneous. The flag tells a request of the
        // window system from a close() called by the program.
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(button.windowHandle(), &close);
    });
    ::runKGpg(nullptr);
    // Input that was merely held back during the wait, not dropped, would be delivered here,
    // before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(clicks, 0);
    QVERIFY(button.isVisible());
    // Afterwards input works again.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
}

// The counterpart of waitDropsUserInput: the box runs an event loop of its own inside the wait,
// and if its keys were dropped too, nobody could dismiss it.
void TestGpgTools::boxDuringWaitTakesInput()
{
    ProgramStandIns standIns;
    QVERIFY(standIns.addDpkgQuery({QStringLiteral("kgpg\tinstall ok installed")}));
    QVERIFY(standIns.add(QStringLiteral("kgpg"), QStringLiteral("sleep 1\n")));
    // A box that a timer opens while KGpg runs (a job's error, say) answers to the keyboard.
    bool escaped = false;
    QTimer::singleShot(200, this, [&escaped] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Job"), QStringLiteral("failed"),
                        QMessageBox::Ok);
        box.show();
        QTimer::singleShot(100, &box, [&box] { QTest::keyClick(&box, Qt::Key_Escape); });
        // Ends the box if Escape never arrives, so the test fails instead of hanging. Ok is the
        // only button and so also serves Escape: exec() then returns its value, and -1 can only
        // come from here.
        QTimer::singleShot(3000, &box, [&box] { box.done(-1); });
        escaped = box.exec() != -1;
    });
    ::runKGpg(nullptr);
    QVERIFY(escaped);
}

void TestGpgTools::waitTimeLimit()
{
    ProgramStandIns standIns;
    // With exec the shell becomes the sleep, so killing the started process leaves no child that
    // holds the output pipes open for the remaining seconds.
    QVERIFY(standIns.add(QStringLiteral("slow-tool"),
                         QStringLiteral("echo first line\necho complaint >&2\nexec sleep 30\n")));
    QElapsedTimer elapsed;
    elapsed.start();
    const ToolWait::Result result = ToolWait::run(QStringLiteral("slow-tool"), QStringList(), 500);
    // Stopped at the limit, killed, and what it wrote by then is kept.
    QVERIFY(elapsed.elapsed() < 10000);
    QVERIFY(result.started);
    QVERIFY(!result.finished);
    QCOMPARE(result.output, QByteArray("first line\n"));
    QCOMPARE(result.errorOutput, QByteArray("complaint\n"));
}

// A program that can't be started differs from one stopped at the limit in started alone; finished
// is false in both cases, as waitTimeLimit shows.
void TestGpgTools::waitForMissingProgram()
{
    const ToolWait::Result result =
        ToolWait::run(QStringLiteral("nimb-no-such-program"), QStringList(), 1000);
    QVERIFY(!result.started);
    QVERIFY(!result.finished);
}

// Creates the application object that the widgets need and runs the private slots in order of
// declaration, where a slot ending in _data supplies the rows for its namesake. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestGpgTools)
#include "tst_gpgtools.moc"
