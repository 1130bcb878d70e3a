// The signing-key list through QCA's gnupg key store, and the key entry helpers.
#include "engine/gpgkeys.h"
#include "engine/reposhell.h"
#include "tests/support/gnupghome.h"

#include <QtTest>

#include <thread>
#include <vector>

// Checks the list of signing keys and the two helpers that work on its entries, which have the
// form "Name <mail> [ID]". The helper tests are table-driven and need no key store. The listing
// tests generate real keys in temporary GnuPG homes and call setAsEnvironment() before
// getGpgKeys(), because the listing takes no argument and finds its home through the environment.
// keyId() of a home gives the key generated last, so an expected entry must be built before the
// next generateKey() on that home.
class TestGpgKeys : public QObject
{
    Q_OBJECT
private slots:
    void keyIdFromEntry_data();
    void keyIdFromEntry();
    void findFirstMatching_data();
    void findFirstMatching();
    void listsOnlySecretKeys();
    void listsKeysMadeSinceTheLastCall();
    void listsFromSeveralThreadsAtOnce();
};

// The id is the bracketed text at the end, so earlier brackets in a name must not win. Without a
// hexadecimal id the result runs from the first "[" to the last "]", which gives "x] y [z" in the
// third row; without brackets it is empty.
void TestGpgKeys::keyIdFromEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain") << "Alice <a@example.org> [0A1B2C3D]"
                           << "0A1B2C3D";
    QTest::newRow("brackets in the name") << "Bob [work] <b@example.org> [DEADBEEF]"
                                          << "DEADBEEF";
    QTest::newRow("no hex id") << "Carol [x] y [z]"
                               << "x] y [z";
    QTest::newRow("no brackets") << "Dave"
                                 << "";
}

void TestGpgKeys::keyIdFromEntry()
{
    QFETCH(QString, entry);
    QTEST(::keyIdFromEntry(entry), "id");
}

// A pattern longer than the stored id still matches when it ends in that id: the 24 digits of the
// second row end in 0A1B2C3D. A part of an id, such as BEEF, finds nothing.
void TestGpgKeys::findFirstMatching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("found");
    QTest::newRow("id") << "DEADBEEF"
                        << "Bob [work] <b@example.org> [DEADBEEF]";
    QTest::newRow("long id") << "0123456789ABCDEF0A1B2C3D"
                             << "Alice <a@example.org> [0A1B2C3D]";
    QTest::newRow("lower case does not match") << "deadbeef"
                                               << "";
    // Matched as text: a pattern is never a regular expression that matches every entry.
    QTest::newRow("regex") << ".*"
                           << "";
    QTest::newRow("partial") << "BEEF"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestGpgKeys::findFirstMatching()
{
    QFETCH(QString, pattern);
    const QStringList keys = {QStringLiteral("Alice <a@example.org> [0A1B2C3D]"),
                              QStringLiteral("Bob [work] <b@example.org> [DEADBEEF]")};
    QTEST(::findFirstMatching(keys, pattern), "found");
}

void TestGpgKeys::listsOnlySecretKeys()
{
    GnupgHome own;
    QVERIFY2(own.generateKey(QStringLiteral("Signer One <one@example.org>")), qPrintable(own.lastError()));
    GnupgHome foreign;
    QVERIFY2(foreign.generateKey(QStringLiteral("Foreign Two <two@example.org>")),
             qPrintable(foreign.lastError()));
    // Puts a public key without its secret half into the home; a listing of all keys would now
    // return two entries.
    QVERIFY(own.importPublicKeyFrom(foreign));
    own.setAsEnvironment();

    const QStringList keys = getGpgKeys();
    QCOMPARE(keys.size(), 1);
    // The entry carries the last eight digits of the key id, and keyIdFromEntry() must get the
    // same eight back.
    QCOMPARE(keys.first(), QStringLiteral("Signer One <one@example.org> [%1]").arg(own.keyId().right(8)));
    QCOMPARE(::keyIdFromEntry(keys.first()), own.keyId().right(8));

    RepoShell shell;
    QCOMPARE(shell.gpgKeys(), keys);
}

void TestGpgKeys::listsKeysMadeSinceTheLastCall()
{
    GnupgHome home;
    QVERIFY2(home.generateKey(QStringLiteral("Early Key <early@example.org>")), qPrintable(home.lastError()));
    home.setAsEnvironment();
    QCOMPARE(getGpgKeys().size(), 1);
    // A key made in KGpg while the program runs is listed by the next call.
    QVERIFY2(home.generateKey(QStringLiteral("Later Key <later@example.org>")), qPrintable(home.lastError()));
    const QStringList keys = getGpgKeys();
    QCOMPARE(keys.size(), 2);
    QVERIFY(keys.contains(QStringLiteral("Later Key <later@example.org> [%1]").arg(home.keyId().right(8))));
}

void TestGpgKeys::listsFromSeveralThreadsAtOnce()
{
    GnupgHome home;
    QVERIFY2(home.generateKey(QStringLiteral("Shared Key <shared@example.org>")),
             qPrintable(home.lastError()));
    home.setAsEnvironment();
    const QStringList expected = {
        QStringLiteral("Shared Key <shared@example.org> [%1]").arg(home.keyId().right(8))};
    // The jobs of several tabs list the keys on their own threads; each reload of QCA's plugins must leave
    // the others' listings whole.
    std::vector<QStringList> lists(4);
    std::vector<std::thread> threads;
    for (QStringList &list : lists) {
        // Each thread writes to its own element, and the vector is not resized while they run, so
        // the captured references stay valid and need no lock.
        threads.emplace_back([&list] { list = getGpgKeys(); });
    }
    // All threads are joined before the first comparison: QCOMPARE returns from the function on
    // failure, and destroying a thread that is still joinable would terminate the program.
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const QStringList &list : lists) {
        QCOMPARE(list, expected);
    }
    // The threads that loaded QCA's plugins have ended; a new one still lists, and sees a key made since.
    QVERIFY2(home.generateKey(QStringLiteral("Second Key <second@example.org>")),
             qPrintable(home.lastError()));
    QStringList later;
    std::thread([&later] { later = getGpgKeys(); }).join();
    QCOMPARE(later.size(), 2);
    QVERIFY(
        later.contains(QStringLiteral("Second Key <second@example.org> [%1]").arg(home.keyId().right(8))));
}

QTEST_GUILESS_MAIN(TestGpgKeys)
#include "tst_gpgkeys.moc"
