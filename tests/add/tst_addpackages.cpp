// The add job: version comparison and replacement rules, architecture "all", signing, the priority retry,
// failures that must leave the repository as it was, signer records, bad input and batches of new files.
#include "engine/addpackagesjob.h"
#include "engine/reposhell.h"
#include "tests/add/addtestutils.h"
#include "tests/support/gnupghome.h"

#include <QSettings>
#include <QtTest>

using namespace AddTest;

// Runs the add-packages job of RepoShell against temporary reprepro repositories and compares the
// outcome from several sides. Most tests build small .deb files, create a repository with
// makeRepo, open it in the engine, attach spies and a responder, start addPackages and wait for
// the job. They then compare reprepro's own listing, the engine's records and the exported
// indexes, which must agree unless the indexes could not be written. Replacement questions reach
// the test thread through a blocking queued connection, so they are answered while waitForJobs
// runs. The slots share one work directory, one keyring and one build counter, prepared by
// initTestCase.
class TestAddPackages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test pairs a slot with the slot of the same name plus "_data" and runs the first once for
    // each row the second adds. Renaming one of a pair without the other leaves QFETCH without its
    // data.
    void controlReaderAgreesWithDpkg_data();
    void controlReaderAgreesWithDpkg();
    void replacement_data();
    void replacement();
    void allArchitectures_data();
    void allArchitectures();
    void sharedPoolFile_data();
    void sharedPoolFile();
    void withoutPriority_data();
    void withoutPriority();
    void failureKeepsRepository_data();
    void failureKeepsRepository();
    void signWithUnusableKey_data();
    void signWithUnusableKey();
    void signerRecords_data();
    void signerRecords();
    void badInput_data();
    void badInput();
    void relativePath();
    void packageTheEngineDidNotKnow_data();
    void packageTheEngineDidNotKnow();
    void batchOfNewFiles();
    void stopExportsWhatWasAdded();
    void emptyListAndEarlyStop();
    void signerOfKeyMadeSinceTheEngineStarted();
    void twoEnginesSignAtOnce();

private:
    QString build(const DebSpec &spec, const QString &subdirectory = QStringLiteral("debs"));
    std::unique_ptr<TempRepo> makeRepo(const QStringList &architectures, const QList<DebSpec> &packages);

    // Parent of the directories that build() writes to. It goes away with the test object, so
    // paths below it stay valid across the test functions.
    QTemporaryDir m_work;
    // Keyring shared by the whole run. initTestCase makes it the environment's keyring, and
    // signerOfKeyMadeSinceTheEngineStarted adds one more key to it later.
    GnupgHome m_gnupg;
    // Fingerprint of a key that is present but can no longer sign. signWithUnusableKey names it as
    // the key that signs the indexes.
    QString m_expiredFingerprint;
    // The text that packages.conf and PackageInfo::keyInfo are expected to hold for packages
    // signed with the main test key: user ID, then the last eight digits of the key ID in
    // brackets.
    QString m_signerEntry;
    // Incremented before use to make directory names unique. Data rows often build a package with
    // the same name and version, hence the same file name, and would otherwise write over each
    // other's files.
    int m_builds = 0;
};

// Builds one package below m_work and returns its path, or an empty string after printing the
// builder's error. Callers that hand the path straight to addPackages do not check it, so the
// warning in the log is the first clue when such a test fails.
QString TestAddPackages::build(const DebSpec &spec, const QString &subdirectory)
{
    QString error;
    const QString path = DebBuilder::build(spec, m_work.filePath(subdirectory), &error);
    if (path.isEmpty()) {
        qWarning("%s", qPrintable(error));
    }
    return path;
}

// Creates a repository with the components main and contrib and includes the given packages in
// main through TempRepo, not through the engine. The result is null on failure; QVERIFY cannot be
// used here because it expands to a return without a value, so each caller checks the pointer
// itself.
std::unique_ptr<TempRepo> TestAddPackages::makeRepo(const QStringList &architectures,
                                                    const QList<DebSpec> &packages)
{
    auto repo = std::make_unique<TempRepo>();
    repo->setCodename(QStringLiteral("kavren"));
    repo->setArchitectures(architectures);
    repo->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    if (!repo->create()) {
        qWarning("%s", qPrintable(repo->lastError()));
        return nullptr;
    }
    for (const DebSpec &package : packages) {
        // Fixtures get a directory of their own. A test that later builds foo 2.0 again with other
        // contents gets the same file name, foo_2.0_amd64.deb, and must not overwrite the file
        // that was included here.
        const QString file = build(package, QStringLiteral("fixture-%1").arg(++m_builds));
        if (file.isEmpty() || !repo->include(file, QStringLiteral("main"))) {
            qWarning("%s", qPrintable(repo->lastError()));
            return nullptr;
        }
    }
    return repo;
}

// Prepares the keys before the first test. The main key signs packages and the expired one
// provokes export errors. If a check fails here, Qt Test skips the test functions, so they can
// rely on the fingerprints being set.
void TestAddPackages::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY2(m_gnupg.generateKey(QStringLiteral("Nimb Signer <signer@example.org>")),
             qPrintable(m_gnupg.lastError()));
    // A key that expired long ago: reprepro reports "gpgme gave error" when it signs the indexes with it.
    QVERIFY2(m_gnupg.gpg({QStringLiteral("--faked-system-time"), QStringLiteral("20200101T000000"),
                          QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                          QStringLiteral("Expired Key <expired@example.org>"), QStringLiteral("ed25519"),
                          QStringLiteral("sign"), QStringLiteral("1d")}),
             qPrintable(m_gnupg.lastError()));
    // Looked up by address because the keyring now holds two secret keys, and the distributions
    // file needs the fingerprint of this one.
    m_expiredFingerprint = m_gnupg.listedFingerprint(
        {QStringLiteral("--list-secret-keys"), QStringLiteral("expired@example.org")});
    QVERIFY(!m_expiredFingerprint.isEmpty());
    // From here on, gpg processes started by the engine, by reprepro and by the signing script
    // inherit this keyring instead of the user's own.
    m_gnupg.setAsEnvironment();
    // The short form is the tail of the key ID: an ID ending in 89ABCDEF appears as [89ABCDEF].
    // Tests compare this text exactly, so it has to follow the format the engine records.
    m_signerEntry = QStringLiteral("Nimb Signer <signer@example.org> [%1]").arg(m_gnupg.keyId().right(8));
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::controlReaderAgreesWithDpkg_data()
{
    // The compression column decides how the test obtains its file: "xz" takes the builder's
    // output as it is, and another value makes the test unpack and repack it. The component column
    // is what the user chose; empty means none was chosen.
    QTest::addColumn<QString>("compression");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("component");
    QTest::newRow("plain") << "xz"
                           << "utils"
                           << ""
                           << "short"
                           << "amd64"
                           << "";
    QTest::newRow("component in the section") << "xz"
                                              << "contrib/net"
                                              << ""
                                              << "short"
                                              << "i386"
                                              << "";
    QTest::newRow("no section") << "xz"
                                << ""
                                << ""
                                << "short"
                                << "all"
                                << "";
    // This row mixes the awkward forms in one field: a name that occurs twice with different
    // limits (libc6), an architecture qualifier (:any), alternatives joined by "|" and a plain
    // name without a version.
    QTest::newRow("depends") << "xz"
                             << "libs"
                             << "libc6 (>= 2.14), libfoo:any (<< 3) | bar, libc6 (<< 3), baz"
                             << "short"
                             << "amd64"
                             << "";
    // Continuation lines start with a blank, and " ." stands for an empty line in a control file,
    // so both readers must treat the folded text alike.
    QTest::newRow("long description") << "xz"
                                      << "utils"
                                      << ""
                                      << "short\n first line\n .\n last line"
                                      << "amd64"
                                      << "";
    // The section says contrib while the caller asks for non-free, so this row compares how the
    // two readers settle the conflict.
    QTest::newRow("component chosen") << "xz"
                                      << "contrib/net"
                                      << ""
                                      << "short"
                                      << "amd64"
                                      << "non-free";
    QTest::newRow("gzip") << "gzip"
                          << "utils"
                          << "a | b"
                          << "short\n more"
                          << "amd64"
                          << "";
    QTest::newRow("zstd") << "zstd"
                          << "utils"
                          << "a | b"
                          << "short\n more"
                          << "amd64"
                          << "";
    QTest::newRow("uncompressed") << "none"
                                  << "utils"
                                  << "a | b"
                                  << "short\n more"
                                  << "amd64"
                                  << "";
}

// The add job reads control data itself; what it reads is what readPackageInfo reads through dpkg.
void TestAddPackages::controlReaderAgreesWithDpkg()
{
    QFETCH(QString, compression);
    QFETCH(QString, section);
    QFETCH(QString, depends);
    QFETCH(QString, description);
    QFETCH(QString, architecture);
    QFETCH(QString, component);
    DebSpec package = spec(QStringLiteral("reader"), QStringLiteral("1:2.0-1"), architecture);
    package.section = section;
    package.depends = depends;
    package.description = description;
    // The directory is given to build() by its last part, because build() puts it below m_work
    // again. Both forms name the same place, which lets the repacked file and the unpacked tree
    // sit beside the original.
    const QString dir = m_work.filePath(QStringLiteral("reader-%1").arg(++m_builds));
    QString file = build(package, QFileInfo(dir).fileName());
    QVERIFY(!file.isEmpty());
    if (compression != QLatin1String("xz")) {
        // dpkg-deb -R unpacks the contents together with the control files in DEBIAN, which is the
        // layout that --build expects. Nothing but the compression of the members is meant to
        // differ between the two files.
        const ToolResult unpack = ToolRunner::run(
            QStringLiteral("dpkg-deb"), {QStringLiteral("-R"), file, dir + QStringLiteral("/root")});
        QVERIFY2(unpack.ok, qPrintable(unpack.error));
        file = dir + QStringLiteral("/repacked.deb");
        // The value is joined to -Z, so "gzip" becomes -Zgzip and "none" becomes -Znone.
        // --root-owner-group records root as the owner of the files without needing root rights
        // for the test.
        const ToolResult repack =
            ToolRunner::run(QStringLiteral("dpkg-deb"),
                            {QStringLiteral("-Z") + compression, QStringLiteral("--root-owner-group"),
                             QStringLiteral("--build"), dir + QStringLiteral("/root"), file});
        QVERIFY2(repack.ok, qPrintable(repack.error));
    }
    RepoShell shell;
    // This is the reader the add job uses, called directly without a repository being opened. A
    // null result means it could not read the file, so it is checked before the fields are
    // compared.
    const PackageInfoPtr fast = AddPackagesJob::readControl(shell, file, component);
    QVERIFY(fast);
    // The reference reading. Its error text is checked first, since a failed reading would leave
    // fields that are no use as expected values.
    const PackageInfoPtr dpkg = shell.readPackageInfo(file, component, QString());
    QVERIFY2(dpkg->error.isEmpty(), qPrintable(dpkg->error));
    QCOMPARE(fast->name, dpkg->name);
    QCOMPARE(fast->version, dpkg->version);
    QCOMPARE(fast->maintainer, dpkg->maintainer);
    QCOMPARE(fast->description, dpkg->description);
    QCOMPARE(fast->architecture, dpkg->architecture);
    QCOMPARE(fast->component, dpkg->component);
    QCOMPARE(fast->section, dpkg->section);
    QCOMPARE(fast->dependsStatus, dpkg->dependsStatus);
    // Comparing the keys first ensures that the loop below, which walks dpkg's map, cannot
    // overlook an extra entry in the other map.
    QCOMPARE(fast->dependMap.keys(), dpkg->dependMap.keys());
    // Alternatives are compared as ordered lists of text, so a changed order, a lost version limit
    // or a missing alternative shows up as a difference.
    for (auto it = dpkg->dependMap.cbegin(); it != dpkg->dependMap.cend(); ++it) {
        QStringList expected;
        QStringList actual;
        for (const Package &alternative : it.value().packages) {
            expected.append(alternative.toString());
        }
        for (const Package &alternative : fast->dependMap.value(it.key()).packages) {
            actual.append(alternative.toString());
        }
        QCOMPARE(actual, expected);
    }
    // The comparisons above would also hold if both readers dropped the epoch. The literal ties
    // the result to the value the package was built with.
    QCOMPARE(fast->version, QStringLiteral("1:2.0-1"));
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::replacement_data()
{
    QTest::addColumn<QString>("repository");
    QTest::addColumn<int>("rule");
    QTest::addColumn<bool>("several");
    QTest::addColumn<bool>("replaced");

    // Holds a case without the "several" column, which the loop below adds. The 18 cases thus give
    // 36 rows, one with a single file and one with three files for each.
    struct Case
    {
        const char *repository;
        int rule;
        bool replaced;
    };
    // The repository holds 2.0; "newer" means the repository's version is the newer one.
    const Case cases[] = {
        {"newer", RULE_KEEP, false},         {"newer", RULE_NEVER_REPLACE, false},
        {"newer", RULE_REPLACE, true},       {"newer", RULE_PREFER_HIGHER, false},
        {"newer", RULE_PREFER_LOWER, true},  {"newer", RULE_ALWAYS_REPLACE, true},
        {"older", RULE_KEEP, false},         {"older", RULE_NEVER_REPLACE, false},
        {"older", RULE_REPLACE, true},       {"older", RULE_PREFER_HIGHER, true},
        {"older", RULE_PREFER_LOWER, false}, {"older", RULE_ALWAYS_REPLACE, true},
        {"same", RULE_KEEP, false},          {"same", RULE_NEVER_REPLACE, false},
        {"same", RULE_REPLACE, true},        {"same", RULE_PREFER_HIGHER, false},
        {"same", RULE_PREFER_LOWER, false},  {"same", RULE_ALWAYS_REPLACE, true},
    };
    for (const Case &c : cases) {
        for (const bool several : {false, true}) {
            // addRow formats the row name like printf, which newRow does not do. The name carries
            // the three varying values, so a failing combination can be picked out from the log.
            QTest::addRow("%s, rule %d, %s", c.repository, c.rule, several ? "several" : "single")
                << QString::fromLatin1(c.repository) << c.rule << several << c.replaced;
        }
    }
}

// Adds files whose versions are lower than, higher than or equal to the 2.0 in the repository, and
// answers with one rule. For "older" with RULE_PREFER_HIGHER, 3.0 meets 2.0 and replaces it; for
// "same" with that rule, 2.0 meets 2.0 and the old file stays.
void TestAddPackages::replacement()
{
    QFETCH(QString, repository);
    QFETCH(int, rule);
    QFETCH(bool, several);
    QFETCH(bool, replaced);

    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("2.0")),
                                                     spec(QStringLiteral("baz"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    const QString version = repository == QLatin1String("newer")   ? QStringLiteral("1.0")
                            : repository == QLatin1String("older") ? QStringLiteral("3.0")
                                                                   : QStringLiteral("2.0");
    // The code describes the version already in the repository, not the file being added: adding
    // 1.0 to a repository with 2.0 must raise PACKAGE_EXISTS_NEW_VERSION.
    const int code = repository == QLatin1String("newer")   ? RepoShell::PACKAGE_EXISTS_NEW_VERSION
                     : repository == QLatin1String("older") ? RepoShell::PACKAGE_EXISTS_OLD_VERSION
                                                            : RepoShell::PACKAGE_EXISTS;
    DebSpec foo = spec(QStringLiteral("foo"), version);
    // The extra file makes the contents differ from the fixture. Without it, the "same" rows could
    // not tell a replaced file from a kept one, as name and version are equal.
    foo.files.insert(QStringLiteral("usr/share/foo/build"), QStringLiteral("a new build"));
    DebSpec baz = spec(QStringLiteral("baz"), version);
    baz.files.insert(QStringLiteral("usr/share/baz/build"), QStringLiteral("a new build"));
    const QString dir = QStringLiteral("replacement-%1").arg(++m_builds);
    QStringList files = {build(foo, dir)};
    if (several) {
        // baz meets a second existing package, which shows whether the first answer is reused. qux
        // is new to the repository and must be added whatever the rule says.
        files << build(baz, dir) << build(spec(QStringLiteral("qux"), QStringLiteral("1.0")), dir);
    }
    // Taken before the engine opens the repository, so a kept package can be compared with the
    // file it had at the start.
    const QMap<QString, QByteArray> poolBefore = poolSnapshot(repo->path());

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    // The responder and the spies must exist before addPackages starts the job, or early questions
    // and signals would be missed.
    ReplacementResponder responder(&shell, rule);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages(files, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));

    // One question at the first match; the answers that hold for all further matches are not asked again.
    const bool asksAgain = rule & (RULE_ASK | RULE_KEEP | RULE_REPLACE);
    QStringList questions = {QStringLiteral("%1 foo amd64 %2")
                                 .arg(code)
                                 .arg(several ? QStringLiteral("several") : QStringLiteral("single"))};
    // RULE_KEEP and RULE_REPLACE settle one package, so baz raises a second question. With
    // RULE_ALWAYS_REPLACE, for example, the answer for foo also covers baz and the list keeps its
    // single entry.
    if (several && asksAgain) {
        questions << QStringLiteral("%1 baz amd64 several").arg(code);
    }
    QCOMPARE(responder.asked, questions);

    // The version that must be left at the end. In the "same" rows both branches give 2.0, so
    // there the checksum and the signals have to show what happened.
    const QString fooVersion = replaced ? version : QStringLiteral("2.0");
    // With a single file, baz is not part of the job and keeps 2.0. With several, it shares the
    // fate of foo because both have the same version and get the same rule.
    QStringList expected = {
        QStringLiteral("main|amd64: baz %1").arg(several ? fooVersion : QStringLiteral("2.0")),
        QStringLiteral("main|amd64: foo %1").arg(fooVersion)};
    if (several) {
        expected << QStringLiteral("main|amd64: qux 1.0");
    }
    expected.sort();
    // Three separate views have to match: reprepro's database, the engine's records in memory and
    // the Packages files that clients read. A job that forgot to export or to update its records
    // would fail just one of these.
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);

    QStringList changedNames;
    QStringList addedNames;
    QStringList message;
    // Replaced packages are announced through packageChanged and new ones through packageAdded,
    // while the closing message counts both. With RULE_KEEP and three files, the message is "1
    // package(s) added: qux_1.0_amd64.deb".
    if (replaced) {
        changedNames << QStringLiteral("foo %1 amd64").arg(version);
        message << QFileInfo(files.at(0)).fileName();
        if (several) {
            changedNames << QStringLiteral("baz %1 amd64").arg(version);
            message << QFileInfo(files.at(1)).fileName();
        }
    }
    if (several) {
        addedNames << QStringLiteral("qux 1.0 amd64");
        message << QFileInfo(files.at(2)).fileName();
    }
    // announced() sorts its result, so the expected names are sorted as well. The file names in
    // the message are left in the order of the job.
    changedNames.sort();
    QCOMPARE(announced(changed), changedNames);
    QCOMPARE(announced(added), addedNames);
    // Qt's arg() fills the lowest remaining place marker, so the count goes to %1 and the joined
    // names to %2.
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("%1 package(s) added: %2")
                                                  .arg(message.size())
                                                  .arg(message.join(QStringLiteral(", "))));

    // The pool holds exactly the files of the listed packages.
    const QMap<QString, QByteArray> poolAfter = poolSnapshot(repo->path());
    const QString fooPool = QStringLiteral("main/f/foo/foo_%1_amd64.deb").arg(fooVersion);
    QVERIFY2(poolAfter.contains(fooPool), qPrintable(poolAfter.keys().join(QLatin1Char(' '))));
    // A replaced package must have the checksum of the new build, and a kept one that of the
    // fixture. In the "same" rows the pool path is identical either way, so this comparison
    // decides.
    QCOMPARE(poolAfter.value(fooPool), replaced ? sha256(files.at(0)) : poolBefore.value(fooPool));
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::allArchitectures_data()
{
    QTest::addColumn<bool>("sign");
    QTest::newRow("unsigned") << false;
    QTest::newRow("signed") << true;
}

// Adds one file of architecture "all" to a repository with two architectures. It must appear once
// for amd64 and once for i386, with two signals, yet count as one package in the closing message.
void TestAddPackages::allArchitectures()
{
    QFETCH(bool, sign);
    auto repo = makeRepo({QStringLiteral("amd64"), QStringLiteral("i386")}, {});
    QVERIFY(repo);
    const QString dir = QStringLiteral("all-%1").arg(++m_builds);
    const QString file =
        build(spec(QStringLiteral("bar"), QStringLiteral("1.0"), QStringLiteral("all")), dir);
    const QByteArray fileHash = sha256(file);
    // Hidden entries are included so that a temporary or signed copy left beside the user's file
    // would be noticed even if its name starts with a dot.
    const QStringList dirBefore = QDir(m_work.filePath(dir)).entryList(QDir::AllEntries | QDir::Hidden);

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    // The key ID is passed in both rows. The unsigned row therefore also checks that a key alone
    // does not cause signing when the flag is false.
    shell.addPackages({file}, QString(), sign, m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));
    QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));

    const QStringList expected = {QStringLiteral("main|amd64: bar 1.0"),
                                  QStringLiteral("main|i386: bar 1.0")};
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    QCOMPARE(announced(added),
             QStringList({QStringLiteral("bar 1.0 amd64"), QStringLiteral("bar 1.0 i386")}));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("1 package(s) added: bar_1.0_all.deb")});

    // One pool file for both architectures.
    const QMap<QString, QString> keys = fileKeys(*repo, QStringLiteral("bar"));
    // The size is checked before the values are compared, because two missing keys would both give
    // an empty string and look like a shared file.
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.value(QStringLiteral("amd64")), keys.value(QStringLiteral("i386")));
    // reprepro gives file keys relative to the repository's base directory, so the repository path
    // has to be put in front.
    const QString pooled = repo->path() + QLatin1Char('/') + keys.value(QStringLiteral("amd64"));
    // Opened after the job has ended, so it reads what the job left on disk. Entries are named
    // component_architecture_package within the group KeyInfo.
    QSettings conf(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    if (sign) {
        QString why;
        QVERIFY2(originSignatureVerifies(pooled, m_gnupg.path(), m_gnupg.fingerprint(), m_work.path(), &why),
                 qPrintable(why));
        // Although there is one pool file, the signer is recorded separately for each
        // architecture, and both records must name the same key.
        QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_amd64_bar")).toString(), m_signerEntry);
        QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_i386_bar")).toString(), m_signerEntry);
        for (const QList<QVariant> &arguments : qAsConst(added)) {
            QVERIFY(arguments.first().value<PackageInfoPtr>()->isSigned);
        }
    } else {
        // Without signing, the pooled file must be identical byte for byte to the one supplied,
        // and no signer record may appear.
        QCOMPARE(sha256(pooled), fileHash);
        QVERIFY(conf.childGroups().isEmpty());
    }
    // The user's file is untouched and nothing was written beside it.
    QCOMPARE(sha256(file), fileHash);
    QCOMPARE(QDir(m_work.filePath(dir)).entryList(QDir::AllEntries | QDir::Hidden), dirBefore);
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::sharedPoolFile_data()
{
    // The answers are used up in order, one per question. The last column is the number of
    // questions expected, which shows whether the second architecture was asked about separately.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("sign");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("questions");
    QTest::newRow("yes") << QList<int>{RULE_REPLACE} << false << true << 1;
    QTest::newRow("yes, signed") << QList<int>{RULE_REPLACE} << true << true << 1;
    QTest::newRow("replace all") << QList<int>{RULE_ALWAYS_REPLACE} << false << true << 1;
    // Contradictory answers for one shared file cannot both be met. The expected outcome is an
    // error and an unchanged pool, not a replacement for i386 alone.
    QTest::newRow("kept for amd64, yes for i386")
        << QList<int>{RULE_KEEP, RULE_REPLACE} << false << false << 2;
}

// A package of architecture "all" in two architectures has one pool file; a new file of the same version
// replaces it for both, or for neither.
void TestAddPackages::sharedPoolFile()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, sign);
    QFETCH(bool, replaced);
    QFETCH(int, questions);
    auto repo = makeRepo({QStringLiteral("amd64"), QStringLiteral("i386")},
                         {spec(QStringLiteral("bar"), QStringLiteral("1.0"), QStringLiteral("all"))});
    QVERIFY(repo);
    DebSpec rebuilt = spec(QStringLiteral("bar"), QStringLiteral("1.0"), QStringLiteral("all"));
    // Name, version and architecture equal those of the fixture, so the pool path is the same and
    // the different contents can be told apart only by checksum.
    rebuilt.files.insert(QStringLiteral("usr/share/bar/build"), QStringLiteral("second build"));
    const QString file = build(rebuilt, QStringLiteral("shared-%1").arg(++m_builds));
    const QMap<QString, QByteArray> poolBefore = poolSnapshot(repo->path());

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    // The last answer doubles as the fixed one, so an unexpected extra question gets a valid reply
    // and the job can end. The count checked after the job then reveals the surplus question.
    ReplacementResponder responder(&shell, answers.last());
    responder.answers = answers;
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages({file}, QString(), sign, m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));
    // RULE_REPLACE for amd64 is expected to cover i386 too, giving one question. RULE_KEEP for
    // amd64 leads to a second question for i386, giving two.
    QCOMPARE(responder.asked.size(), questions);

    const QStringList expected = {QStringLiteral("main|amd64: bar 1.0"),
                                  QStringLiteral("main|i386: bar 1.0")};
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    const QMap<QString, QString> keys = fileKeys(*repo, QStringLiteral("bar"));
    QCOMPARE(keys.value(QStringLiteral("amd64")), keys.value(QStringLiteral("i386")));
    const QString pooled = repo->path() + QLatin1Char('/') + keys.value(QStringLiteral("amd64"));
    if (replaced) {
        QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));
        QCOMPARE(announced(changed),
                 QStringList({QStringLiteral("bar 1.0 amd64"), QStringLiteral("bar 1.0 i386")}));
        QCOMPARE(finishMessages(finished),
                 QStringList{QStringLiteral("1 package(s) added: bar_1.0_all.deb")});
        if (sign) {
            QString why;
            QVERIFY2(
                originSignatureVerifies(pooled, m_gnupg.path(), m_gnupg.fingerprint(), m_work.path(), &why),
                qPrintable(why));
        } else {
            QCOMPARE(sha256(pooled), sha256(file));
        }
    } else {
        QVERIFY2(critical.count() == 1, qPrintable(criticalTexts(critical)));
        // The second argument of critical is the detailed text. It has to name the architecture
        // whose answer prevented the replacement, so that the user can see why a "yes" had no
        // effect.
        QVERIFY2(critical.first().at(1).toString().contains(QStringLiteral("kept for amd64")),
                 qPrintable(critical.first().at(1).toString()));
        QCOMPARE(changed.count(), 0);
        // The version is 1.0 before and after, so the listings cannot show a half-done
        // replacement. The pool checksums can.
        QCOMPARE(poolSnapshot(repo->path()), poolBefore);
    }
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::withoutPriority_data()
{
    QTest::addColumn<bool>("alone");
    QTest::newRow("alone") << true;
    QTest::newRow("among others") << false;
}

// Adds a package without a Priority field, alone or between two ordinary ones. The second row
// shows that the missing field neither stops nor spoils the neighbours in the same job.
void TestAddPackages::withoutPriority()
{
    QFETCH(bool, alone);
    auto repo = makeRepo({QStringLiteral("amd64")}, {});
    QVERIFY(repo);
    const QString dir = QStringLiteral("priority-%1").arg(++m_builds);
    DebSpec bare = spec(QStringLiteral("bare"), QStringLiteral("1.0"));
    bare.priority.clear();
    QStringList files = {build(bare, dir)};
    if (!alone) {
        files.prepend(build(spec(QStringLiteral("first"), QStringLiteral("1.0")), dir));
        files.append(build(spec(QStringLiteral("last"), QStringLiteral("1.0")), dir));
    }

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages(files, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));
    QVERIFY(listing(*repo).contains(QStringLiteral("main|amd64: bare 1.0")));
    // All packages here are for amd64, the one architecture of the repository, so each file must
    // give exactly one entry: one in the first row and three in the second.
    QCOMPARE(listing(*repo).size(), files.size());
    QCOMPARE(records(shell), listing(*repo));
    const QString index = indexText(repo->path());
    QVERIFY(!index.contains(QStringLiteral("Priority: -V")));
    // The repeated group matches non-empty lines only, so the search cannot cross the blank line
    // that ends a stanza. A "Priority: optional" belonging to "first" or "last" therefore does not
    // count for "bare".
    QVERIFY2(QRegularExpression(QStringLiteral("Package: bare\n([^\n]+\n)*?Priority: optional\n"))
                 .match(index)
                 .hasMatch(),
             qPrintable(index));
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::failureKeepsRepository_data()
{
    // Each row combines a version with one cause of failure. The last column is the expected
    // headline of the error; the rows that stop the job expect no error at all.
    QTest::addColumn<QStringList>("architectures");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<bool>("withoutMaintainer");
    QTest::addColumn<bool>("sign");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stopAtQuestion");
    QTest::addColumn<QString>("critical");

    const QStringList one = {QStringLiteral("amd64")};
    const QStringList two = {QStringLiteral("amd64"), QStringLiteral("i386")};
    const QString amd64 = QStringLiteral("amd64");
    const QString all = QStringLiteral("all");
    const QString signFailed = QStringLiteral("Failed to sign package foo!");
    const QString refused = QStringLiteral("Error adding package foo!");
    QTest::newRow("signing fails, newer")
        << one << "3.0" << amd64 << false << true << 8 << false << signFailed;
    QTest::newRow("signing fails, same")
        << one << "2.0" << amd64 << false << true << 8 << false << signFailed;
    // The three refused versions lie below, at and above the 2.0 in the repository, because
    // replacing each of them can need different steps and each path has to restore the old state.
    QTest::newRow("reprepro refuses, lower")
        << one << "1.0" << amd64 << true << false << 8 << false << refused;
    QTest::newRow("reprepro refuses, same")
        << one << "2.0" << amd64 << true << false << 48 << false << refused;
    QTest::newRow("reprepro refuses, newer")
        << one << "3.0" << amd64 << true << false << 8 << false << refused;
    // Here foo has architecture "all" and is listed for both amd64 and i386, so a failure has to
    // leave both entries and their common pool file in place.
    QTest::newRow("reprepro refuses, shared file")
        << two << "2.0" << all << true << false << 8 << false << refused;
    QTest::newRow("stop at the question")
        << one << "1.0" << amd64 << false << false << 8 << true << QString();
    QTest::newRow("stop at the question, shared file")
        << two << "2.0" << all << false << false << 8 << true << QString();
}

// Whatever goes wrong while a package is being replaced, the repository holds what it held before.
void TestAddPackages::failureKeepsRepository()
{
    QFETCH(QStringList, architectures);
    QFETCH(QString, version);
    QFETCH(QString, architecture);
    QFETCH(bool, withoutMaintainer);
    QFETCH(bool, sign);
    QFETCH(int, answer);
    QFETCH(bool, stopAtQuestion);
    QFETCH(QString, critical);

    // baz belongs to the starting state in all rows. It acts as a bystander when one file is
    // added, and as the second match in the rows that stop the job.
    auto repo = makeRepo(architectures, {spec(QStringLiteral("foo"), QStringLiteral("2.0"), architecture),
                                         spec(QStringLiteral("baz"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    const QString dir = QStringLiteral("failure-%1").arg(++m_builds);
    DebSpec foo = spec(QStringLiteral("foo"), version, architecture);
    foo.files.insert(QStringLiteral("usr/share/foo/build"), QStringLiteral("another build"));
    if (withoutMaintainer) {
        // dpkg reads it; reprepro refuses a package without a Maintainer field.
        foo.extraFields.insert(QStringLiteral("Maintainer"), QString());
    }
    QStringList files = {build(foo, dir)};
    // The second file would raise a question of its own, because baz 2.0 is already there. A job
    // that ignored the stop would be caught by the number of questions.
    if (stopAtQuestion) {
        DebSpec baz = spec(QStringLiteral("baz"), QStringLiteral("1.0"));
        files << build(baz, dir);
    }
    // The list is taken from reprepro before the engine touches the repository, so the comparisons
    // afterwards do not depend on what the engine believes.
    const QStringList listBefore = listing(*repo);
    const QMap<QString, QByteArray> poolBefore = poolSnapshot(repo->path());

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    ReplacementResponder responder(&shell, answer);
    if (stopAtQuestion) {
        // The callback runs while the job's thread is blocked in the signal. The stop is therefore
        // requested before the job receives its answer, and the answer must no longer lead to a
        // replacement.
        responder.onQuestion = [&shell] { shell.stop(); };
    }
    QSignalSpy criticalSpy(&shell, &RepoShell::critical);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    // The signing rows use a key ID that is not in the test keyring, so signing has to fail while
    // the package itself is in order.
    shell.addPackages(files, QString(), sign, sign ? QStringLiteral("0123456789ABCDEF") : QString());
    QVERIFY(waitForJobs(shell));

    QCOMPARE(listing(*repo), listBefore);
    // Checksums are compared as well as names, since the rows with version 2.0 would hide a
    // swapped file behind an unchanged name.
    QCOMPARE(poolSnapshot(repo->path()), poolBefore);
    QCOMPARE(records(shell), listBefore);
    QCOMPARE(indexListing(repo->path(), repo->codename()), listBefore);
    QCOMPARE(changed.count(), 0);
    if (critical.isEmpty()) {
        QVERIFY2(criticalSpy.count() == 0, qPrintable(criticalTexts(criticalSpy)));
    } else {
        QVERIFY2(criticalSpy.count() == 1, qPrintable(criticalTexts(criticalSpy)));
        // The first argument of critical is the headline. Its wording separates a failure while
        // signing the package from a refusal by reprepro, so the rows also prove that the intended
        // cause was hit.
        QCOMPARE(criticalSpy.first().first().toString(), critical);
    }
    if (stopAtQuestion) {
        // No question after the stop, and the second file is not looked at.
        QCOMPARE(responder.asked.size(), 1);
        QCOMPARE(shell.result(), int(RepoShell::CANCEL));
        // The second number counts the files the job got to. Two were given and the stop came
        // during the first, hence "0 of 1".
        QCOMPARE(finishMessages(finished),
                 QStringList{QStringLiteral("Operation stopped. 0 of 1 package(s) added: ")});
    } else {
        QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("0 package(s) added: ")});
    }
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::signWithUnusableKey_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

// Lets the package reach reprepro's database while exporting the indexes fails, because the key
// that signs them has expired. The user is asked whether to remove the package again, and the two
// rows follow both answers.
void TestAddPackages::signWithUnusableKey()
{
    QFETCH(bool, answer);
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    // The key is set after the fixture was included. With the expired key in place from the start,
    // including foo would already run into the signing error. The distributions file must be
    // written again, as the setter is followed by an explicit write.
    repo->setSignWith(m_expiredFingerprint);
    QVERIFY(DebBuilder::writeTextFile(repo->path() + QStringLiteral("/conf/distributions"),
                                      repo->distributionsText()));
    const QString file =
        build(spec(QStringLiteral("qux"), QStringLiteral("1.0")), QStringLiteral("sign-%1").arg(++m_builds));

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QuestionResponder responder(&shell, answer);
    QSignalSpy removed(&shell, &RepoShell::packageRemoved);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages({file}, QString(), false, QString());
    QVERIFY(waitForJobs(shell));

    // One question is expected for the one file. Its text must contain the consequence ("not
    // exported") and reprepro's own reason, so the user can decide.
    QCOMPARE(responder.asked.size(), 1);
    QVERIFY2(responder.asked.first().startsWith(QStringLiteral(
                 "Package is unsigned: Package is added, but unsigned. Do you want to remove it?")),
             qPrintable(responder.asked.first()));
    QVERIFY2(responder.asked.first().contains(QStringLiteral("not exported")),
             qPrintable(responder.asked.first()));
    QVERIFY(responder.asked.first().contains(QStringLiteral("gpgme gave error")));
    // The package is announced as added before the question is answered, so this signal is seen in
    // both rows, and a "yes" is followed by packageRemoved.
    QCOMPARE(added.count(), 1);
    // The message counts no package even if the user keeps it, because adding it did not fully
    // succeed.
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("0 package(s) added: ")});
    QStringList expected = {QStringLiteral("main|amd64: foo 2.0")};
    if (answer) {
        QCOMPARE(announced(removed), QStringList{QStringLiteral("qux 1.0 amd64")});
    } else {
        QCOMPARE(removed.count(), 0);
        expected << QStringLiteral("main|amd64: qux 1.0");
    }
    // Only the database and the engine's records are compared. The indexes could not be rewritten
    // with this key, so they are not expected to match.
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    // The indexes still cannot be signed: the job says so at its end.
    QVERIFY2(critical.count() == 1, qPrintable(criticalTexts(critical)));
    QCOMPARE(
        critical.first().first().toString(),
        QStringLiteral("The index files of the repository could not be signed, so they were not exported!"));
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::signerRecords_data()
{
    // "unsigned" adds a plain rebuild, "signed" adds a file that already carries a signature, and
    // "sign" lets the job sign it. The signer "new" is replaced in the test by m_signerEntry.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("signer");
    QTest::newRow("unsigned file drops the signer") << "unsigned" << QString();
    // The file is signed with the test key, but the record must go on naming the old signer: a job
    // that does not sign keeps the existing record when the new file carries a signature.
    QTest::newRow("signed file keeps the signer") << "signed"
                                                  << "Old Signer [11111111]";
    QTest::newRow("signing writes the new signer") << "sign"
                                                   << "new";
}

// Replaces foo 2.0, for which packages.conf already names a signer, and checks what becomes of
// that record. The record, the isSigned flag and the file on disk all have to agree afterwards.
void TestAddPackages::signerRecords()
{
    QFETCH(QString, file);
    QFETCH(QString, signer);
    if (signer == QLatin1String("new")) {
        signer = m_signerEntry;
    }
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    {
        // The inner scope destroys the QSettings object, which writes its changes to disk. The
        // engine opens the repository later and would otherwise find no old signer.
        QSettings conf(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
        conf.setValue(QStringLiteral("KeyInfo/main_amd64_foo"), QStringLiteral("Old Signer [11111111]"));
    }
    DebSpec rebuilt = spec(QStringLiteral("foo"), QStringLiteral("2.0"));
    rebuilt.files.insert(QStringLiteral("usr/share/foo/build"), QStringLiteral("rebuilt"));
    const QString dir = QStringLiteral("signer-%1").arg(++m_builds);
    QString path = build(rebuilt, dir);
    if (file == QLatin1String("signed")) {
        // Signed beforehand with the signing script, as another machine would.
        const QString signedPath = m_work.filePath(dir + QStringLiteral("/foo-signed.deb"));
        // The script comes from the build tree, so NIMB_BUILD_DIR must be set when the test runs.
        // It takes the input file, the output file and the key ID, and the signed copy gets a path
        // of its own.
        const ToolResult result =
            ToolRunner::run(QStringLiteral("%1/share/nimb-admin-repo/nimb-admin-repo-sign.sh")
                                .arg(qEnvironmentVariable("NIMB_BUILD_DIR")),
                            {path, signedPath, m_gnupg.keyId()});
        QVERIFY2(result.ok, qPrintable(result.error));
        path = signedPath;
    }

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    ReplacementResponder responder(&shell, RULE_REPLACE);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    // The flag is true for "sign" alone. For "signed", the key ID is passed but must not be used.
    shell.addPackages({path}, QString(), file == QLatin1String("sign"), m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(changed.count(), 1);
    const PackageInfoPtr record = changed.first().first().value<PackageInfoPtr>();
    QCOMPARE(record->keyInfo, signer);
    QCOMPARE(record->isSigned, !signer.isEmpty());
    QSettings conf(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_amd64_foo")).toString(), signer);
    // A missing key also reads as an empty string, so the comparison above cannot tell a removed
    // record from an empty one left behind. This line can.
    QCOMPARE(conf.contains(QStringLiteral("KeyInfo/main_amd64_foo")), !signer.isEmpty());
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::badInput_data()
{
    // "text" writes a file that is no package, "package" builds a real one under an unusual name,
    // and "truncated" cuts a real one short. The last column says whether the job has to refuse
    // the file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("refused");
    QTest::newRow("text file named x.deb") << "text"
                                           << "x.deb" << true;
    QTest::newRow("truncated .deb") << "truncated"
                                    << "cut_1.0_amd64.deb" << true;
    // The contents of this file are a valid binary package. It must be refused for its suffix, and
    // the same goes for .debx below.
    QTest::newRow(".dsc") << "package"
                          << "foo_1.0.dsc" << true;
    QTest::newRow("suffix only looks like deb") << "package"
                                                << "foo_1.0.debx" << true;
    QTest::newRow("text file with blanks and quotes") << "text"
                                                      << "bad \"name\" it's.deb" << true;
    // Blanks, quotes and a dollar sign would be changed or split by a shell. The package must be
    // added, which shows that the name reaches the external programs unaltered.
    QTest::newRow("package with blanks and quotes") << "package"
                                                    << "odd \"name\" it's $x.deb" << false;
}

// A bad file is reported and skipped; the job goes on and nothing in the repository is lost.
void TestAddPackages::badInput()
{
    QFETCH(QString, kind);
    QFETCH(QString, fileName);
    QFETCH(bool, refused);
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    const QString dir = m_work.filePath(QStringLiteral("bad-%1").arg(++m_builds));
    QVERIFY(QDir().mkpath(dir));
    const QString bad = dir + QLatin1Char('/') + fileName;
    if (kind == QLatin1String("text")) {
        QVERIFY(DebBuilder::writeTextFile(bad, QStringLiteral("this is not a package\n")));
    } else {
        DebSpec odd = spec(QStringLiteral("odd"), QStringLiteral("1.0"));
        // Overrides the usual name_version_architecture file name, so the package appears under
        // exactly the path that "bad" holds.
        odd.fileName = fileName;
        odd.files.insert(QStringLiteral("usr/share/odd/data"), QString(20000, QLatin1Char('x')));
        QVERIFY(!DebBuilder::build(odd, dir).isEmpty());
        if (kind == QLatin1String("truncated")) {
            QFile file(bad);
            // Keeps the first half of the file. It still begins like a package, so the damage
            // shows when the contents are read and not from the name or the first bytes.
            QVERIFY(file.resize(file.size() / 2));
        }
    }
    // Uses the counter without incrementing it, so the good file lands in the same directory as
    // the bad one.
    const QString good =
        build(spec(QStringLiteral("qux"), QStringLiteral("1.0")), QStringLiteral("bad-%1").arg(m_builds));
    const QStringList listBefore = listing(*repo);
    const QMap<QString, QByteArray> poolBefore = poolSnapshot(repo->path());

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy finished(&shell, &RepoShell::finished);
    // The bad file comes first on purpose: qux can be added only if the job continues after the
    // refusal.
    shell.addPackages({bad, good}, QString(), false, QString());
    QVERIFY(waitForJobs(shell));

    QStringList expected = listBefore;
    expected << QStringLiteral("main|amd64: qux 1.0");
    QStringList names;
    if (refused) {
        QVERIFY2(critical.count() == 1, qPrintable(criticalTexts(critical)));
        QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Error adding package!"));
        // The detailed text must contain the full path, because the headline has no package name
        // when the file could not be read.
        QVERIFY2(critical.first().at(1).toString().contains(bad),
                 qPrintable(critical.first().at(1).toString()));
    } else {
        QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));
        expected << QStringLiteral("main|amd64: odd 1.0");
        // The closing message uses the name of the file as given, not the name the package gets in
        // the pool.
        names << fileName;
    }
    names << QStringLiteral("qux_1.0_amd64.deb");
    expected.sort();
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("%1 package(s) added: %2")
                                                       .arg(names.size())
                                                       .arg(names.join(QStringLiteral(", ")))});
    const QMap<QString, QByteArray> poolAfter = poolSnapshot(repo->path());
    // Walks the files that were there before and allows additional ones, since qux and perhaps odd
    // have been added in the meantime.
    for (auto it = poolBefore.cbegin(); it != poolBefore.cend(); ++it) {
        QCOMPARE(poolAfter.value(it.key()), it.value());
    }
    QVERIFY(QFileInfo::exists(bad));
}

// Passes a bare file name and relies on the current directory. Tools started by the job may run in
// another directory, so the name has to be resolved against the directory of the application.
void TestAddPackages::relativePath()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {});
    QVERIFY(repo);
    const QString file =
        build(spec(QStringLiteral("qux"), QStringLiteral("1.0")), QStringLiteral("relative"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QFileInfo(file).absolutePath()));
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages({QFileInfo(file).fileName()}, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    // Restored after the job has ended, because the current directory belongs to the whole process
    // and the job may still be using it until then.
    QDir::setCurrent(before);
    QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));
    QCOMPARE(listing(*repo), QStringList{QStringLiteral("main|amd64: qux 1.0")});
}

void TestAddPackages::packageTheEngineDidNotKnow_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("version");
    // The version column is what must be left in the repository: keeping leaves 2.0, while
    // replacing puts the lower 1.0 in its place.
    QTest::newRow("keep") << int(RULE_KEEP) << "2.0";
    QTest::newRow("replace") << int(RULE_REPLACE) << "1.0";
}

// A package put into the repository behind the engine's back: reprepro skips the file ("Skipping inclusion"),
// which is no success but the question about a newer version.
void TestAddPackages::packageTheEngineDidNotKnow()
{
    QFETCH(int, answer);
    QFETCH(QString, version);
    auto repo = makeRepo({QStringLiteral("amd64")}, {});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    const QString dir = QStringLiteral("unknown-%1").arg(++m_builds);
    // Must come after openRepository. Included earlier, foo 2.0 would be in the engine's records,
    // and the job would find the conflict itself instead of learning of it from reprepro.
    QVERIFY(repo->include(build(spec(QStringLiteral("foo"), QStringLiteral("2.0")), dir),
                          QStringLiteral("main")));
    const QString file = build(spec(QStringLiteral("foo"), QStringLiteral("1.0")), dir);
    ReplacementResponder responder(&shell, answer);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.addPackages({file}, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    QVERIFY2(critical.isEmpty(), qPrintable(criticalTexts(critical)));
    // The leading number is the error code of the question as an integer. The text must be the
    // same kind of question as for a package the engine knew, and it must be asked once.
    QCOMPARE(responder.asked, QStringList{QStringLiteral("2 foo amd64 single")});
    const QStringList expected = {QStringLiteral("main|amd64: foo %1").arg(version)};
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    // The file was not new to the repository, so even a successful replacement is announced as a
    // change and not as an addition.
    QCOMPARE(added.count(), 0);
    if (answer == RULE_REPLACE) {
        QCOMPARE(records(shell), expected);
        QCOMPARE(announced(changed), QStringList{QStringLiteral("foo 1.0 amd64")});
        QCOMPARE(finishMessages(finished),
                 QStringList{QStringLiteral("1 package(s) added: foo_1.0_amd64.deb")});
    } else {
        QCOMPARE(changed.count(), 0);
        QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("0 package(s) added: ")});
    }
}

// Many new files go to reprepro together; a file reprepro refuses among them is reported on its own, a file
// without Priority is retried, a second version of a file of the same job is compared with the first.
void TestAddPackages::batchOfNewFiles()
{
    auto repo = makeRepo({QStringLiteral("amd64"), QStringLiteral("i386")}, {});
    QVERIFY(repo);
    const QString dir = QStringLiteral("batch");
    // Keeps the file and its expected fate together, so inserting special cases in the middle of
    // the list cannot put the two out of step.
    struct Item
    {
        QString file;
        bool added;
    };
    QList<Item> items;
    QStringList expected;
    // Spreads the packages over both architectures and components. Multiples of 3 go to i386 and
    // multiples of 7 to contrib: pkg21 is contrib|i386, pkg7 is contrib|amd64 and pkg1 is
    // main|amd64.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("pkg%1").arg(i);
        DebSpec package = spec(name, QStringLiteral("1.%1").arg(i),
                               i % 3 ? QStringLiteral("amd64") : QStringLiteral("i386"));
        if (i % 7 == 0) {
            package.section = QStringLiteral("contrib/net");
        }
        items.append({build(package, dir), true});
        expected << QStringLiteral("%1|%2: %3 1.%4")
                        .arg(i % 7 == 0 ? QStringLiteral("contrib") : QStringLiteral("main"),
                             package.architecture, name)
                        .arg(i);
    }
    DebSpec bare = spec(QStringLiteral("bare"), QStringLiteral("1.0"));
    bare.priority.clear();
    // Each insertion shifts the entries after it. The special files end up among ordinary ones, at
    // positions 5, 10, 15 and 30 of the final list, so a failure has neighbours on both sides.
    items.insert(5, {build(bare, dir), true});
    DebSpec refused = spec(QStringLiteral("refused"), QStringLiteral("1.0"));
    refused.extraFields.insert(QStringLiteral("Maintainer"), QString());
    items.insert(10, {build(refused, dir), false});
    items.insert(15, {build(spec(QStringLiteral("twice"), QStringLiteral("1.0")), dir), true});
    // Fifteen places after version 1.0, so the job has to notice a conflict with a package it
    // added itself and not one that was in the repository when it was opened.
    items.insert(30, {build(spec(QStringLiteral("twice"), QStringLiteral("1.5")), dir), true});
    items.append(
        {build(spec(QStringLiteral("every"), QStringLiteral("1.0"), QStringLiteral("all")), dir), true});
    // The 45 files give 44 entries: 40 numbered packages, bare, one entry for twice and two for
    // every, while refused gives none.
    expected << QStringLiteral("main|amd64: bare 1.0") << QStringLiteral("main|amd64: twice 1.5")
             << QStringLiteral("main|amd64: every 1.0") << QStringLiteral("main|i386: every 1.0");
    expected.sort();
    QStringList files;
    QStringList names;
    for (const Item &item : qAsConst(items)) {
        files << item.file;
        if (item.added) {
            names << QFileInfo(item.file).fileName();
        }
    }

    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    ReplacementResponder responder(&shell, RULE_REPLACE);
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    shell.addPackages(files, QString(), false, QString());
    QVERIFY(waitForJobs(shell));

    QVERIFY2(critical.count() == 1, qPrintable(criticalTexts(critical)));
    QCOMPARE(critical.first().first().toString(), QStringLiteral("Error adding package refused!"));
    // The one conflict is between the two versions of twice. bare and refused must be dealt with
    // without asking the user for a replacement rule.
    QCOMPARE(responder.asked, QStringList{QStringLiteral("3 twice amd64 several")});
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(records(shell), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    // twice 1.0 was added before 1.5 replaced it.
    QCOMPARE(added.count(), expected.size());
    QCOMPARE(announced(changed), QStringList{QStringLiteral("twice 1.5 amd64")});
    // The message names 44 files, as both versions of twice count although just one remains. The
    // names must follow the order of the list, even for the file that needed a second attempt.
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("%1 package(s) added: %2")
                                                       .arg(names.size())
                                                       .arg(names.join(QStringLiteral(", ")))});
    // All 45 files count as processed, including the refused one, so a progress display reaches
    // its end.
    QCOMPARE(shell.processedCount(), files.size());
}

// A stop ends the job between files; what was added before it is in the exported indexes.
void TestAddPackages::stopExportsWhatWasAdded()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("2.0"))});
    QVERIFY(repo);
    const QString dir = QStringLiteral("stop");
    // The third file raises the question that triggers the stop. Two new files come before it and
    // one after it, which separates what must be kept from what must not be started.
    const QStringList files = {build(spec(QStringLiteral("new1"), QStringLiteral("1.0")), dir),
                               build(spec(QStringLiteral("new2"), QStringLiteral("1.0")), dir),
                               build(spec(QStringLiteral("foo"), QStringLiteral("1.0")), dir),
                               build(spec(QStringLiteral("new3"), QStringLiteral("1.0")), dir)};
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    ReplacementResponder responder(&shell, RULE_KEEP);
    // Requests the stop while the job waits for its answer, which fixes the moment exactly. A stop
    // from a timer would hit a different file from run to run.
    responder.onQuestion = [&shell] { shell.stop(); };
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.addPackages(files, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    const QStringList expected = {QStringLiteral("main|amd64: foo 2.0"),
                                  QStringLiteral("main|amd64: new1 1.0"),
                                  QStringLiteral("main|amd64: new2 1.0")};
    QCOMPARE(listing(*repo), expected);
    // The new packages may have been waiting for a common export at the end. Leaving the job early
    // must not skip it, or the database and the indexes would disagree.
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    QCOMPARE(records(shell), expected);
    // Three files were reached and two were added, hence "2 of 3". new3 is in neither number.
    QCOMPARE(finishMessages(finished),
             QStringList{QStringLiteral(
                 "Operation stopped. 2 of 3 package(s) added: new1_1.0_amd64.deb, new2_1.0_amd64.deb")});
}

// Covers the two ways of doing nothing: a job with an empty list, which succeeds, and a job
// stopped before its first file, which reports a cancellation.
void TestAddPackages::emptyListAndEarlyStop()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QSignalSpy finished(&shell, &RepoShell::finished);
    // Calls the job function itself, so its result is available at once without waiting. It still
    // sends its closing message, which is the first of the two compared below.
    QCOMPARE(shell.addPackagesJob({}, QString(), false, QString()), int(RepoShell::SUCCESS));
    const QString file = build(spec(QStringLiteral("qux"), QStringLiteral("1.0")), QStringLiteral("early"));
    stopAtStart(shell);
    shell.addPackages({file}, QString(), false, QString());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    // "0 of 0" shows that the stopped job did not even begin with its file, unlike a stop at a
    // question, where the current file is counted.
    QCOMPARE(finishMessages(finished),
             QStringList({QStringLiteral("0 package(s) added: "),
                          QStringLiteral("Operation stopped. 0 of 0 package(s) added: ")}));
    QCOMPARE(listing(*repo), QStringList());
}

// ---------------------------------------------------------------------------------------------------------

void TestAddPackages::signerOfKeyMadeSinceTheEngineStarted()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {});
    QVERIFY(repo);
    // The engine is created and the repository opened before the key is made. A list of keys read
    // at this point cannot contain it, so the job has to look again.
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));

    // A key made in KGpg while the tab is open is named in the record of the next package it signs.
    const QString uid = QStringLiteral("Later Signer <later@example.org>");
    QVERIFY2(m_gnupg.gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"), uid,
                          QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("1y")}),
             qPrintable(m_gnupg.lastError()));
    const QString fingerprint = m_gnupg.listedFingerprint(
        {QStringLiteral("--list-secret-keys"), QStringLiteral("later@example.org")});
    QVERIFY(!fingerprint.isEmpty());
    const QString file = build(spec(QStringLiteral("later"), QStringLiteral("1.0")),
                               QStringLiteral("later-%1").arg(++m_builds));
    QSignalSpy added(&shell, &RepoShell::packageAdded);
    QSignalSpy critical(&shell, &RepoShell::critical);
    // The job gets the last 16 digits of the fingerprint, the long key ID, while the signer's
    // record shows only the last 8.
    shell.addPackages({file}, QString(), true, fingerprint.right(16));
    QVERIFY(waitForJobs(shell));
    QVERIFY2(critical.count() == 0, qPrintable(criticalTexts(critical)));

    const QString signer = QStringLiteral("%1 [%2]").arg(uid, fingerprint.right(8));
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().value<PackageInfoPtr>()->keyInfo, signer);
    QSettings conf(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_amd64_later")).toString(), signer);
    // The key must also turn up in the engine's own list, not just in the record of this package.
    QVERIFY(shell.gpgKeys().contains(signer));
}

// Runs two independent engines in one process with a common keyring. Each has its own repository,
// so the things they can disturb in each other are the key listing and the signing.
void TestAddPackages::twoEnginesSignAtOnce()
{
    // Both jobs list the keys on their own threads at the same time.
    std::unique_ptr<TempRepo> repos[2];
    // Declared after the repositories and before the spies. Destruction runs the other way, so the
    // spies go first, then the engines, and last the directories the engines work in.
    RepoShell shells[2];
    std::unique_ptr<QSignalSpy> added[2];
    std::unique_ptr<QSignalSpy> critical[2];
    for (int i = 0; i < 2; ++i) {
        repos[i] = makeRepo({QStringLiteral("amd64")}, {});
        QVERIFY(repos[i]);
        QVERIFY(openRepository(shells[i], repos[i]->path()));
        added[i] = std::make_unique<QSignalSpy>(&shells[i], &RepoShell::packageAdded);
        critical[i] = std::make_unique<QSignalSpy>(&shells[i], &RepoShell::critical);
    }
    const QString dir = QStringLiteral("pair-%1").arg(++m_builds);
    const QStringList files = {build(spec(QStringLiteral("left"), QStringLiteral("1.0")), dir),
                               build(spec(QStringLiteral("right"), QStringLiteral("1.0")), dir)};
    // Both jobs are started before either is waited for. Joining this loop with the next one would
    // run them one after the other and test nothing about running together.
    for (int i = 0; i < 2; ++i) {
        shells[i].addPackages({files.at(i)}, QString(), true, m_gnupg.keyId());
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(waitForJobs(shells[i]));
        QVERIFY2(critical[i]->count() == 0, qPrintable(criticalTexts(*critical[i])));
        QCOMPARE(added[i]->count(), 1);
        QCOMPARE(added[i]->first().first().value<PackageInfoPtr>()->keyInfo, m_signerEntry);
        QSettings conf(repos[i]->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
        // File 0 is left and file 1 is right, so each repository must hold the record of its own
        // package, with the complete signer text.
        QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_amd64_%1")
                                .arg(i == 0 ? QLatin1String("left") : QLatin1String("right")))
                     .toString(),
                 m_signerEntry);
    }
}

// Provides main() with a QCoreApplication, which the queued signals need for their event loop, and
// without a connection to a display.
QTEST_GUILESS_MAIN(TestAddPackages)
#include "tst_addpackages.moc"
