// The signing script nimb-admin-repo-sign.sh <file> <target> <keyid>, run from the build tree's data
// directory: a debsigs origin signature by the given key, written only to the target, and a clear failure
// otherwise.
#include "tests/add/addtestutils.h"
#include "tests/support/gnupghome.h"

#include <QtTest>

using namespace AddTest;

// Runs the signing script as a separate process and judges it by its exit code, its error output
// and the files it leaves. initTestCase builds one unsigned package and the key rings that the
// tests share; the package must never change, so its hash is compared around the calls in the
// table-driven tests. Each run gets a numbered directory of its own, which lets a plain directory
// listing reveal leftover files. The successful cases verify the signature, the failing ones that
// an existing target survived, and the last test looks at a target that is a symbolic link.
class TestSignScript : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signs_data();
    void signs();
    void fails_data();
    void fails();
    void replacesSymlinkNotItsTarget();

private:
    // The key ring is chosen per call, so a test can offer a key id to a ring that does not hold
    // it.
    ToolResult sign(const QStringList &arguments, const QString &gnupgHome);
    QStringList entries(const QString &directory) const;

    QTemporaryDir m_work;
    // Holds three keys once initTestCase is done: the signer, a second valid one and an expired
    // one.
    GnupgHome m_gnupg;
    // A ring with one unrelated key, used to show that the script looks only in the ring it is
    // given.
    GnupgHome m_other;
    QString m_script;
    QString m_package;
    QString m_expiredId;
    // Raised once by each run that needs a directory, so data rows of the same function do not see
    // each other's files.
    int m_runs = 0;
};

// GNUPGHOME is set in the environment passed to the script only; the test process keeps its own.
ToolResult TestSignScript::sign(const QStringList &arguments, const QString &gnupgHome)
{
    return ToolRunner::run(m_script, arguments,
                           ToolRunner::environmentWith(QStringLiteral("GNUPGHOME"), gnupgHome));
}

// Hidden files are included, so a temporary file with a leading dot does not go unnoticed. Sorting
// by name makes two listings comparable.
QStringList TestSignScript::entries(const QString &directory) const
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void TestSignScript::initTestCase()
{
    QVERIFY(m_work.isValid());
    // NIMB_BUILD_DIR has to be set by whoever starts the test. Without it the path does not lead
    // to the build tree and the next check fails.
    m_script = QStringLiteral("%1/share/nimb-admin-repo/nimb-admin-repo-sign.sh")
                   .arg(qEnvironmentVariable("NIMB_BUILD_DIR"));
    QVERIFY2(QFileInfo(m_script).isExecutable(), qPrintable(m_script));
    QVERIFY2(m_gnupg.generateKey(QStringLiteral("Nimb Signer <signer@example.org>")),
             qPrintable(m_gnupg.lastError()));
    QVERIFY2(m_other.generateKey(QStringLiteral("Other Signer <other@example.org>")),
             qPrintable(m_other.lastError()));
    // A second key whose user id shares "example.org", and one that expired long ago.
    QVERIFY(m_gnupg.gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                         QStringLiteral("Second Signer <second@example.org>"), QStringLiteral("ed25519"),
                         QStringLiteral("sign"), QStringLiteral("never")}));
    // The faked clock puts the creation of the key in the past, and with a validity of one day it
    // has expired by the time the tests run.
    QVERIFY(m_gnupg.gpg({QStringLiteral("--faked-system-time"), QStringLiteral("20200101T000000"),
                         QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                         QStringLiteral("Expired Key <expired@example.org>"), QStringLiteral("ed25519"),
                         QStringLiteral("sign"), QStringLiteral("1d")}));
    // The colon format is meant for programs and has a fixed field order. The output has to be
    // read before the next gpg call replaces it.
    QVERIFY(m_gnupg.gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-secret-keys"),
                         QStringLiteral("expired@example.org")}));
    for (const QString &line : m_gnupg.lastOutput().split(QLatin1Char('\n'))) {
        // A "sec" line stands for a secret primary key, and its fields are type, validity, length,
        // algorithm and key id. Counted from 0 the id is field 4; on a shorter line value() gives
        // an empty string, which the check after the loop catches.
        if (line.startsWith(QLatin1String("sec:"))) {
            m_expiredId = line.split(QLatin1Char(':')).value(4);
        }
    }
    QVERIFY(!m_expiredId.isEmpty());
    QString error;
    m_package = DebBuilder::build(spec(QStringLiteral("foo"), QStringLiteral("1.0")),
                                  m_work.filePath(QStringLiteral("in")), &error);
    QVERIFY2(!m_package.isEmpty(), qPrintable(error));
}

void TestSignScript::signs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("signTwice");
    // The three forms name the same key. The ring also holds other keys, so the form has to be
    // enough to pick the right one.
    QTest::newRow("short key id") << "short" << false;
    QTest::newRow("long key id") << "long" << false;
    QTest::newRow("fingerprint") << "fingerprint" << false;
    QTest::newRow("a signed file signed again") << "long" << true;
}

void TestSignScript::signs()
{
    QFETCH(QString, key);
    QFETCH(bool, signTwice);
    // The short id is the last eight characters of the long one. A value other than "short" and
    // "long" selects the fingerprint.
    const QString keyId = key == QLatin1String("short")  ? m_gnupg.keyId().right(8)
                          : key == QLatin1String("long") ? m_gnupg.keyId()
                                                         : m_gnupg.fingerprint();
    const QByteArray inputHash = sha256(m_package);
    const QString out = m_work.filePath(QStringLiteral("out-%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(out));
    QString input = m_package;
    // The output of a first run becomes the input of the second, so the script meets a package
    // that already has an origin signature.
    if (signTwice) {
        const ToolResult first = sign({m_package, out + QStringLiteral("/first.deb"), keyId}, m_gnupg.path());
        QVERIFY2(first.ok, qPrintable(first.error));
        input = out + QStringLiteral("/first.deb");
    }
    // Blanks and single quotes in the name show that the script passes its arguments on without
    // splitting them or reading the quotes.
    const QString target = out + QStringLiteral("/foo signed 'copy'.deb");
    const ToolResult result = sign({input, target, keyId}, m_gnupg.path());
    QVERIFY2(result.ok, qPrintable(result.error));

    QString why;
    QVERIFY2(originSignatureVerifies(target, m_gnupg.path(), m_gnupg.fingerprint(), out, &why),
             qPrintable(why));
    // Exactly one signature member: signing again has to replace the old one and not add a second.
    QCOMPARE(arMembers(target).count(QStringLiteral("_gpgorigin")), 1);
    QCOMPARE(DebBuilder::controlField(target, QStringLiteral("Package")), QStringLiteral("foo"));
    QCOMPARE(sha256(m_package), inputHash);
    // These two files come from the signature check above, which works in the same directory. They
    // have to go before the listing is compared.
    QFile::remove(out + QStringLiteral("/origin.sig"));
    QFile::remove(out + QStringLiteral("/origin.data"));
    // The listing is sorted, and "first.deb" comes before "foo signed 'copy'.deb", so the earlier
    // file is put in front. A temporary file left by the script would show up as an extra entry.
    QStringList expected = {QFileInfo(target).fileName()};
    if (signTwice) {
        expected.prepend(QStringLiteral("first.deb"));
    }
    QCOMPARE(entries(out), expected);
}

void TestSignScript::fails_data()
{
    // The cells are mostly keywords that fails() turns into real paths, ids and key rings.
    // "message" is the part of the error text that has to appear.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key") << "package"
                                 << "file"
                                 << "0123456789ABCDEF"
                                 << "own"
                                 << "no secret key";
    QTest::newRow("expired key") << "package"
                                 << "file"
                                 << "expired"
                                 << "own"
                                 << "cannot sign";
    // An empty argument is still passed, so the script gets three arguments and has to look at the
    // value itself.
    QTest::newRow("empty key id") << "package"
                                  << "file"
                                  << ""
                                  << "own"
                                  << "no key id";
    // An id that starts with a dash could be taken for an option by the tools the script calls, so
    // it has to be refused before that.
    QTest::newRow("key id like an option") << "package"
                                           << "file"
                                           << "--help"
                                           << "own"
                                           << "invalid key id";
    // "example.org" is part of several user ids in the ring, so it does not name one key.
    QTest::newRow("ambiguous key") << "package"
                                   << "file"
                                   << "example.org"
                                   << "own"
                                   << "secret keys";
    // The id is valid, but the script runs with the other ring, where that key does not exist.
    QTest::newRow("key of another key ring") << "package"
                                             << "file"
                                             << "own"
                                             << "other"
                                             << "no secret key";
    QTest::newRow("not a package") << "text"
                                   << "file"
                                   << "own"
                                   << "own"
                                   << "not a Debian package";
    QTest::newRow("missing file") << "missing"
                                  << "file"
                                  << "own"
                                  << "own"
                                  << "not a readable file";
    QTest::newRow("target is a directory") << "package"
                                           << "directory"
                                           << "own"
                                           << "own"
                                           << "is a directory";
    QTest::newRow("target directory missing") << "package"
                                              << "nowhere"
                                              << "own"
                                              << "own"
                                              << "not writable";
}

// A failure exits 1 with its reason on standard error, leaves an existing target as it was and nothing
// behind.
void TestSignScript::fails()
{
    QFETCH(QString, input);
    QFETCH(QString, target);
    QFETCH(QString, key);
    QFETCH(QString, home);
    QFETCH(QString, message);
    const QString out = m_work.filePath(QStringLiteral("fail-%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(out));
    QString file = m_package;
    if (input == QLatin1String("text")) {
        // A file with the right suffix but plain text inside, so the name alone cannot make it
        // pass as a package.
        file = out + QStringLiteral("/text.deb");
        QVERIFY(DebBuilder::writeTextFile(file, QStringLiteral("no package\n")));
    } else if (input == QLatin1String("missing")) {
        file = out + QStringLiteral("/missing.deb");
    }
    QString targetPath = out + QStringLiteral("/target.deb");
    // The target exists with known content before the run, so that a write which began before the
    // failure would be visible.
    if (target == QLatin1String("file")) {
        QVERIFY(DebBuilder::writeTextFile(targetPath, QStringLiteral("old target\n")));
    } else if (target == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(targetPath));
    } else {
        // The directory "nowhere" is not created, so there is no place for the target.
        targetPath = out + QStringLiteral("/nowhere/target.deb");
    }
    // Values other than the two keywords go to the script as they stand, among them the empty one
    // and "--help".
    const QString keyId = key == QLatin1String("own")       ? m_gnupg.keyId()
                          : key == QLatin1String("expired") ? m_expiredId
                                                            : key;
    // Taken after the input and target are set up, so those belong to the expected state and only
    // what the script adds or removes makes a difference.
    const QStringList before = entries(out);
    const QByteArray inputHash = sha256(m_package);

    const ToolResult result =
        sign({file, targetPath, keyId}, home == QLatin1String("own") ? m_gnupg.path() : m_other.path());
    QVERIFY(!result.ok);
    // The exact code matters: a shell that cannot find or start a command ends with 127 or 126,
    // which would also count as not ok.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errorOutput.contains(message), qPrintable(result.errorOutput));
    // The script's own name has to open the error output, so the reason comes first and not after
    // messages from the tools it runs.
    QVERIFY2(result.errorOutput.startsWith(QStringLiteral("nimb-admin-repo-sign.sh: ")),
             qPrintable(result.errorOutput));
    QCOMPARE(entries(out), before);
    // Only in this case is there old content to compare; the others have a directory or nothing at
    // the target path.
    if (target == QLatin1String("file")) {
        QFile old(targetPath);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old target\n"));
    }
    QCOMPARE(sha256(m_package), inputHash);
}

// The target is replaced by a rename: a symbolic link there is replaced, the file it points to is not
// written.
void TestSignScript::replacesSymlinkNotItsTarget()
{
    const QString out = m_work.filePath(QStringLiteral("link-%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(out));
    // Lies outside the listed directory and reuses the current number, so link-N and elsewhere-N
    // belong together.
    const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere-%1.txt").arg(m_runs));
    QVERIFY(DebBuilder::writeTextFile(elsewhere, QStringLiteral("keep me\n")));
    const QString target = out + QStringLiteral("/target.deb");
    // The first argument is the file pointed to, the second the link that is created.
    QVERIFY(QFile::link(elsewhere, target));
    const ToolResult result = sign({m_package, target, m_gnupg.keyId()}, m_gnupg.path());
    QVERIFY2(result.ok, qPrintable(result.error));
    // After the run a regular file has to stand at the target path. A script that wrote through
    // the link would leave the link in place and the package in the other file.
    QVERIFY(!QFileInfo(target).isSymLink());
    QVERIFY(arMembers(target).contains(QStringLiteral("_gpgorigin")));
    QFile kept(elsewhere);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me\n"));
}

// No part of this test needs a display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSignScript)
#include "tst_signscript.moc"
