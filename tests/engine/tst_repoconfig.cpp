// Creating, reading, closing and removing repositories, and the rules that guard every recursive removal.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"

#include <QtTest>

// Runs RepoShell against repositories that it really creates inside temporary directories, and
// checks both the files on disk and the signals it sends. Slots ending in _data supply the rows
// for the slot of the same name, which Qt Test calls once per row. sampleInfo() and plainInfo()
// supply the descriptions; tests that need a repository to exist use the plain one, because
// creation exports the indexes at once. The refusal tests put a marker file in place first, then
// check that the call reports a reason and that the marker is still there. No object is shared
// between tests: those that need a shell or a directory make their own.
class TestRepoConfig : public QObject
{
    Q_OBJECT
private slots:
    void distributionsText();
    void parseDistributions_data();
    void parseDistributions();
    void makeRepoInfo_data();
    void makeRepoInfo();
    void importRepoInfo_data();
    void importRepoInfo();
    void createRepo();
    void createRepoReplacesRepository();
    void createRepoRefusesForeignDirectory();
    void createRepoFailureRemovesDirectory();
    void createRepoRefusesRelativePath_data();
    void createRepoRefusesRelativePath();
    void createRepoChecksDescription_data();
    void createRepoChecksDescription();
    void closeAndRemove();
    void removalGuard_data();
    void removalGuard();
    void findDebFiles();
    void countEntries();

private:
    // The description of the written-form example (signed: reprepro needs a key to export it).
    static RepoInfo sampleInfo();
    // A description reprepro can export without a key.
    static RepoInfo plainInfo();
};

// Copies sampleInfo() and turns signing off, so the two descriptions differ in one field and a
// field added there reaches the tests that use this one.
RepoInfo TestRepoConfig::plainInfo()
{
    RepoInfo info = sampleInfo();
    info.signWith = false;
    return info;
}

// distributionsText() and createRepo() spell these values out in their expected text and in the
// path dists/kavren/main/binary-amd64, so a change here has to be repeated there. contents is left
// unset and is expected to be false: the written form has no Contents line.
RepoInfo TestRepoConfig::sampleInfo()
{
    RepoInfo info;
    info.name = QStringLiteral("r");
    info.codename = QStringLiteral("kavren");
    info.suite = QStringLiteral("stable");
    info.version = QStringLiteral("1.0");
    info.architectures = QStringLiteral("amd64");
    info.components = QStringLiteral("main");
    info.signWith = true;
    return info;
}

void TestRepoConfig::distributionsText()
{
    // The whole text is compared, so the order of the fields and the final newline count too.
    // Origin is a constant that comes from no field of the description, UDebComponents repeats the
    // components, and the name is not written at all.
    QCOMPARE(
        RepoShell::distributionsText(sampleInfo()),
        QStringLiteral("Origin: Debian\nCodename: kavren\nSuite: stable\nVersion: 1.0\nArchitectures: amd64\n"
                       "Components: main\nUDebComponents: main\nSignWith: yes\n"));
    RepoInfo info = sampleInfo();
    info.signWith = false;
    info.contents = true;
    // Contents must follow UDebComponents directly, which shows that signing turned off drops the
    // SignWith line instead of writing it with another value.
    QVERIFY(
        RepoShell::distributionsText(info).endsWith(QStringLiteral("UDebComponents: main\nContents: .gz\n")));
    // A value holding "%1" stays as written.
    info.suite = QStringLiteral("s%1");
    // In a chain of QString::arg() calls, a later call also replaces markers that an earlier one
    // inserted. The "%1" of this suite would then be swallowed by the next value, and the file
    // would name the wrong suite.
    QVERIFY(RepoShell::distributionsText(info).contains(QStringLiteral("Suite: s%1\n")));
}

void TestRepoConfig::parseDistributions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<bool>("signWith");
    QTest::addColumn<bool>("contents");

    // The writer's own output goes through the parser, so the two must agree on the field names
    // and on the values that stand for true.
    QTest::newRow("written form") << RepoShell::distributionsText(sampleInfo()) << "kavren"
                                  << "1.0"
                                  << "amd64" << true << false;
    // Field names are matched whatever the case of their first letter, and a field that is
    // missing, here Version, gives an empty string.
    QTest::newRow("lower-case first letter") << "codename: x\nArchitectures: amd64 i386\n"
                                             << "x"
                                             << ""
                                             << "amd64 i386" << false << false;
    // The presence of a field is not enough to turn a flag on: "default" does not count as
    // signing, and ".bz2" does not count as contents, while "yes" and ".gz" do.
    QTest::newRow("SignWith default") << "Codename: a\nSignWith: default\nContents: .bz2\n"
                                      << "a"
                                      << ""
                                      << "" << false << false;
    // The carriage return must be stripped from the values. Otherwise the codename would be "a\r",
    // and ".gz\r" would no longer be recognised as contents.
    QTest::newRow("crlf") << "Codename: a\r\nVersion: 2\r\nContents: .gz\r\n"
                          << "a"
                          << "2"
                          << "" << false << true;
    // Text without a codename is still parsed and leaves the field empty, so a caller that needs a
    // codename has to test for it.
    QTest::newRow("no codename") << "Suite: stable\n"
                                 << ""
                                 << ""
                                 << "" << false << false;
}

void TestRepoConfig::parseDistributions()
{
    QFETCH(QString, text);
    const RepoInfo info = RepoShell::parseDistributions(text);
    QTEST(info.codename, "codename");
    QTEST(info.version, "version");
    QTEST(info.architectures, "architectures");
    QTEST(info.signWith, "signWith");
    QTEST(info.contents, "contents");
    // The text holds no repository name, so the parser leaves it empty and the caller has to
    // supply one.
    QVERIFY(info.name.isEmpty());
}

void TestRepoConfig::makeRepoInfo_data()
{
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<QString>("components");
    QTest::newRow("marvesk") << "marvesk"
                             << "marvesk-repo"
                             << "armhf"
                             << "main contrib non-free rpi3";
    QTest::newRow("sevanto") << "sevanto"
                             << "sevanto-repo"
                             << "e2k-8c"
                             << "main contrib non-free";
    QTest::newRow("kavren") << "kavren"
                            << "kavren-repo"
                            << "amd64"
                            << "main contrib non-free";
    // A codename without settings of its own still gets a full description: amd64 and the three
    // usual components, with the name built from the codename.
    QTest::newRow("unknown") << "bookworm"
                             << "bookworm-repo"
                             << "amd64"
                             << "main contrib non-free";
    // Without a codename the name is "repo", not "-repo": the dash belongs to the codename part.
    QTest::newRow("empty") << ""
                           << "repo"
                           << "amd64"
                           << "main contrib non-free";
}

void TestRepoConfig::makeRepoInfo()
{
    QFETCH(QString, codename);
    RepoShell shell;
    const RepoInfo info = shell.makeRepoInfo(codename);
    QTEST(info.name, "name");
    QTEST(info.architectures, "architectures");
    QTEST(info.components, "components");
    QCOMPARE(info.suite, QStringLiteral("stable"));
    QCOMPARE(info.codename, codename);
    // Signing and contents start turned off for all these codenames, so the description can be
    // exported without a key.
    QVERIFY(!info.signWith && !info.contents);
}

void TestRepoConfig::importRepoInfo_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<int>("warnings");

    // An import that succeeds appends "-import" to the usual name, so "sevanto-repo" becomes
    // "sevanto-repo-import".
    QTest::newRow("sevanto") << "Origin: x\nCodename: sevanto\nComponents: main\nArchitectures: e2k-8c\n"
                             << "sevanto-repo-import"
                             << "sevanto" << 0;
    // An empty release text means that no dists directory is made. An empty name in a row means
    // that the default description is expected. Finding nothing to import is not an error, hence
    // no warnings.
    QTest::newRow("no dists") << ""
                              << ""
                              << "" << 0;
    // The codename becomes a directory name below dists, so one that climbs out with "../" is
    // rejected with one critical message and the defaults are returned.
    QTest::newRow("codename with ../") << "Codename: ../../etc\nComponents: main\n"
                                       << ""
                                       << "" << 1;
    // Components become directory names as well and get the same treatment, even though the
    // codename of this row is acceptable.
    QTest::newRow("component with /") << "Codename: a\nComponents: main/../../x\n"
                                      << ""
                                      << "" << 1;
}

void TestRepoConfig::importRepoInfo()
{
    QFETCH(QString, release);
    QTemporaryDir tree;
    if (!release.isEmpty()) {
        // The directory is called "foreign" while the file inside names another codename, so the
        // "sevanto" row passes only if the codename is read from the Release file and not from the
        // directory.
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("dists/foreign")));
        QVERIFY(DebBuilder::writeTextFile(tree.filePath(QStringLiteral("dists/foreign/Release")), release));
    }
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    // Taken before the import, so the expected values can't be influenced by anything the import
    // leaves in the shell.
    const RepoInfo defaults = shell.defaultRepoInfo();
    const RepoInfo info = shell.importRepoInfo(tree.path());
    QFETCH(QString, name);
    QFETCH(QString, codename);
    if (name.isEmpty()) {
        QCOMPARE(info.name, defaults.name);
        QCOMPARE(info.codename, defaults.codename);
    } else {
        QCOMPARE(info.name, name);
        QCOMPARE(info.codename, codename);
    }
    QTEST(int(critical.count()), "warnings");
}

void TestRepoConfig::createRepo()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("new-repo"));
    RepoShell shell;
    // The spies are attached before createRepo() runs, as a spy records only what is emitted
    // during its lifetime.
    QSignalSpy pathChanged(&shell, &RepoShell::pathChanged);
    QSignalSpy stored(&shell, &RepoShell::requestForStoredInformation);
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QCOMPARE(shell.repoPath(), path);
    QCOMPARE(shell.repoInfo(), plainInfo());
    QCOMPARE(shell.packagesConf(), path + QStringLiteral("/packages.conf"));
    // No package has been added, so this index can exist only because the creation exported the
    // empty distribution.
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/dists/kavren/main/binary-amd64/Packages")));
    QCOMPARE(pathChanged.count(), 1);
    // The signal carries an empty string here, not the new path; this shell had no repository open
    // before the call.
    QCOMPARE(pathChanged.first().first().toString(), QString());
    QCOMPARE(stored.count(), 1);
    QCOMPARE(stored.first().first().toString(), path);
    QFile conf(RepoShell::distributionsPath(path));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    // The file on disk must be exactly what distributionsText() returns, which ties the written
    // configuration to the format checked in that test.
    QCOMPARE(QString::fromUtf8(conf.readAll()), RepoShell::distributionsText(plainInfo()));
}

void TestRepoConfig::createRepoReplacesRepository()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("r"));
    {
        // The block destroys this shell before the next one is made, so the second shell has no
        // repository open when it meets the existing one.
        RepoShell first;
        QCOMPARE(first.createRepo(path, plainInfo()), 0);
    }
    // A file that no creation would write: if it is gone afterwards, the old directory was
    // replaced and not merely written over.
    QVERIFY(DebBuilder::writeTextFile(path + QStringLiteral("/old-file"), QStringLiteral("x")));
    RepoShell shell;
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    // No confirmation was given here, unlike for a foreign directory: a directory that already
    // holds a repository may be replaced without one.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/old-file")));
}

void TestRepoConfig::createRepoRefusesForeignDirectory()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(path));
    QVERIFY(DebBuilder::writeTextFile(path + QStringLiteral("/thesis.txt"), QStringLiteral("only copy")));
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    // The directory exists, has content and is no repository, so creation has to stop before it
    // deletes anything.
    QCOMPARE(shell.createRepo(path, plainInfo()), -1);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(),
             QStringLiteral("Impossible to delete directory %1!").arg(path));
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/thesis.txt")));
    // Once the user has confirmed this very path, it is replaced.
    shell.confirmDirectoryRemoval(path + QStringLiteral("/"));
    // The confirmation was given with a trailing slash while this path has none, so both spellings
    // must be taken for the same directory. The same shell is used because the confirmation was
    // given to that object.
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/thesis.txt")));
}

void TestRepoConfig::createRepoFailureRemovesDirectory()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("bad"));
    // SignWith with no usable key: reprepro's first export fails.
    const RepoInfo info = sampleInfo();
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    QCOMPARE(shell.createRepo(path, info), -1);
    // The directory did not exist before the call, and a failed creation must not leave a
    // half-made repository behind that a later call could take for a real one.
    QVERIFY(!QFileInfo::exists(path));
    // Checked first because last() must not be called on an empty list.
    QVERIFY(!critical.isEmpty());
    // The last message is examined, not the count: the steps that failed may have reported errors
    // of their own before this closing one, whose second argument has to give the detail.
    QCOMPARE(critical.last().at(0).toString(), QStringLiteral("Failed to create repository!"));
    QVERIFY(!critical.last().at(1).toString().isEmpty());
}

namespace {

// Makes a directory the current one for its lifetime.
class CurrentDirectory
{
public:
    // The initializer list records the old directory before the body changes it; the other way
    // round, the destructor would "restore" the new one.
    explicit CurrentDirectory(const QString &path)
        : m_saved(QDir::currentPath())
    {
        m_changed = QDir::setCurrent(path);
    }
    // Runs on early returns as well, so a failed QVERIFY or QCOMPARE inside the block doesn't
    // leave the process in a temporary directory that is about to be deleted.
    ~CurrentDirectory() { QDir::setCurrent(m_saved); }
    // A copy would restore the directory a second time, at a moment that depends on when the copy
    // is destroyed.
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;
    // A constructor has no return value, so the caller must ask here. Without the check, relative
    // paths would be resolved against whatever directory the test was started from.
    bool changed() const { return m_changed; }

private:
    QString m_saved;
    bool m_changed = false;
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // The replacement text keeps a file that can't be opened apart from one that is empty, so a
    // lost configuration file doesn't compare equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

void TestRepoConfig::createRepoRefusesRelativePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("name") << "r2";
    QTest::newRow("dot slash") << "./r2";
    // This path leaves the directory and enters it again. It resolves to the existing repository
    // but is still relative, so it is refused like the plain name.
    QTest::newRow("through itself") << "r2/../r2";
    // An empty path has to be refused as well, because Qt takes it for the current directory in
    // many places.
    QTest::newRow("empty") << "";
}

void TestRepoConfig::createRepoRefusesRelativePath()
{
    // The current directory holds the repository r2: a relative path never replaces it.
    QFETCH(QString, path);
    QTemporaryDir parent;
    const QString r2 = parent.filePath(QStringLiteral("r2"));
    {
        RepoShell first;
        QCOMPARE(first.createRepo(r2, plainInfo()), 0);
    }
    QVERIFY(DebBuilder::writeTextFile(r2 + QStringLiteral("/pool/keep.txt"), QStringLiteral("keep")));
    const QByteArray conf = fileContent(RepoShell::distributionsPath(r2));

    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    // Declared outside the block so that it can be checked after the current directory has been
    // restored.
    int result = 0;
    {
        CurrentDirectory current(parent.path());
        QVERIFY(current.changed());
        result = shell.createRepo(path, plainInfo());
        // The helper that makes the directories refuses it on its own, too.
        QCOMPARE(shell.createRepoDirs(path), -1);
    }
    QCOMPARE(result, -1);
    // One message from createRepo() and one from the direct call of createRepoDirs(): the first
    // call must stop at its own check, or it would add a second message.
    QCOMPARE(critical.count(), 2);
    QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    // A refused path must not become the open repository, as later calls on the shell would then
    // work on it.
    QVERIFY(shell.repoPath().isEmpty());
    QVERIFY(QFileInfo::exists(r2 + QStringLiteral("/pool/keep.txt")));
    QCOMPARE(fileContent(RepoShell::distributionsPath(r2)), conf);
    // The parent holds r2 and nothing else, so neither call made a directory before refusing.
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("r2")});
}

void TestRepoConfig::createRepoChecksDescription_data()
{
    // field, value, the field the refusal names ("" when the description is taken).
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refused");
    QTest::newRow("codename empty") << "codename"
                                    << ""
                                    << "codename";
    QTest::newRow("codename ../") << "codename"
                                  << "../../etc"
                                  << "codename";
    // Upper case is refused even though the word is otherwise a valid name.
    QTest::newRow("codename upper case") << "codename"
                                         << "Kavren"
                                         << "codename";
    // The value is written into a line-based file, so a line break inside it would add a field of
    // its own, here one that turns signing on.
    QTest::newRow("codename with a line") << "codename"
                                          << "kavren\nSignWith: yes"
                                          << "codename";
    // Suite and version may be empty, while codename, architectures and components may not.
    QTest::newRow("suite empty") << "suite"
                                 << ""
                                 << "";
    QTest::newRow("suite with /") << "suite"
                                  << "stable/../x"
                                  << "suite";
    // A leading dash would let the value be read as an option if it reached a command line.
    QTest::newRow("suite option") << "suite"
                                  << "-x"
                                  << "suite";
    QTest::newRow("version empty") << "version"
                                   << ""
                                   << "";
    // The colon of an epoch and the tilde of a pre-release are part of ordinary Debian versions,
    // so the check has to let both through.
    QTest::newRow("version epoch") << "version"
                                   << "1:2.0~rc1"
                                   << "";
    QTest::newRow("version blank") << "version"
                                   << "1.0 beta"
                                   << "version";
    QTest::newRow("version with a line") << "version"
                                         << "1.0\nSignWith: yes"
                                         << "version";
    // The tab stands at the very end, so the value must be checked as given; trimming it first
    // would hide the tab.
    QTest::newRow("version tab") << "version"
                                 << "1.0\t"
                                 << "version";
    QTest::newRow("architectures two") << "architectures"
                                       << "amd64 i386"
                                       << "";
    // A single blank is not an empty string, yet it holds no name once split, so the list must be
    // tested after splitting.
    QTest::newRow("architectures empty") << "architectures"
                                         << " "
                                         << "architectures";
    // The first name is fine and the second is not, which shows that the check goes past the first
    // entry of the list.
    QTest::newRow("architectures ../") << "architectures"
                                       << "amd64 ../i386"
                                       << "architectures";
    QTest::newRow("components empty") << "components"
                                      << ""
                                      << "components";
    QTest::newRow("components with /") << "components"
                                       << "main/x"
                                       << "components";
    // Names in a list are separated by blanks. A line break must not pass as a separator, since it
    // would end the Components line in the file.
    QTest::newRow("components with a line") << "components"
                                            << "main\ncontrib"
                                            << "components";
}

void TestRepoConfig::createRepoChecksDescription()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, refused);
    // An existing repository at the path: a refused description leaves it exactly as it was.
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("r"));
    {
        RepoShell first;
        QCOMPARE(first.createRepo(path, plainInfo()), 0);
    }
    QVERIFY(DebBuilder::writeTextFile(path + QStringLiteral("/pool/keep.txt"), QStringLiteral("keep")));
    const QByteArray conf = fileContent(RepoShell::distributionsPath(path));

    RepoInfo info = plainInfo();
    setDescriptionField(info, field, value);
    RepoShell shell;
    QSignalSpy critical(&shell, &RepoShell::critical);
    const int result = shell.createRepo(path, info);
    if (refused.isEmpty()) {
        // The message falls back to "" because last() may not be called on an empty list, which is
        // the state when nothing was reported.
        QVERIFY2(result == 0, critical.isEmpty() ? "" : qPrintable(critical.last().at(1).toString()));
        QCOMPARE(QString::fromUtf8(fileContent(RepoShell::distributionsPath(path))),
                 RepoShell::distributionsText(info));
        // The marker must be gone here. That proves the refused rows would lose it too if the
        // description were checked after the old directory was removed.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/pool/keep.txt")));
        return;
    }
    QCOMPARE(result, -1);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    const QString detail = critical.first().at(1).toString();
    // The blank after the field name makes this match the sentence about that field, so a refusal
    // for a different field does not pass.
    QVERIFY2(detail.contains(QStringLiteral("The %1 ").arg(refused)), qPrintable(detail));
    QVERIFY(shell.repoPath().isEmpty());
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/pool/keep.txt")));
    // The configuration is compared with the copy taken before the call, so a refusal that had
    // already rewritten the file would be noticed.
    QCOMPARE(fileContent(RepoShell::distributionsPath(path)), conf);
}

void TestRepoConfig::closeAndRemove()
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("r"));
    RepoShell shell;
    QCOMPARE(shell.createRepo(path, plainInfo()), 0);
    // Attached after the creation, so the counts below cover the removal alone.
    QSignalSpy needClose(&shell, &RepoShell::needCloseRepo);
    QSignalSpy removing(&shell, &RepoShell::requestForRemovingStoredInformation);
    shell.removeRepo();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(removing.count(), 1);
    // Removing also closes: the shell asks its owner to forget the stored data and to close the
    // repository, once each, and ends without a path.
    QCOMPARE(needClose.count(), 1);
    QVERIFY(shell.repoPath().isEmpty());
    QVERIFY(shell.packagesConf().isEmpty());
    QCOMPARE(shell.repoInfo(), plainInfo()); // close keeps the description

    RepoShell other;
    QCOMPARE(other.createRepo(path, plainInfo()), 0);
    other.closeRepo();
    // Closing forgets the path but leaves the files alone, which is the difference from
    // removeRepo().
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(other.repoPath().isEmpty());
    QCOMPARE(other.repoInfo(), plainInfo());
}

void TestRepoConfig::removalGuard_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("removed");

    // Targets are resolved in removalGuard(): "REPO" the open repository, "TMP" the test's directory.
    // Rows whose target lies outside the test's directory only ask removalRefusal, which removes nothing:
    // a broken guard fails the test and never deletes the machine's files.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot (refusal only)") << "." << false;
    QTest::newRow("dotdot (refusal only)") << ".." << false;
    QTest::newRow("root (refusal only)") << "/" << false;
    QTest::newRow("home (refusal only)") << "HOME" << false;
    QTest::newRow("above home (refusal only)") << "HOME/.." << false;
    QTest::newRow("root spelled with // (refusal only)") << "//." << false;
    // The parent is not the open repository, but deleting it would take the repository along, so
    // directories above it are refused too.
    QTest::newRow("parent of repository") << "TMP" << false;
    QTest::newRow("repository itself") << "REPO" << false;
    // A doubled and a trailing slash still name the open repository; a plain comparison of strings
    // would miss it.
    QTest::newRow("repository spelled with //") << "TMP//repo/" << false;
    QTest::newRow("child of repository") << "REPO/conf" << false;
    QTest::newRow("foreign directory") << "TMP/foreign" << false;
    // Only the link may go. It points to "foreign", whose file is among the sentinels, so
    // following the link would fail the test.
    QTest::newRow("symlink to directory") << "TMP/link" << true;
    QTest::newRow("empty directory") << "TMP/empty" << true;
    // A repository that this shell doesn't have open is recognised as one and may be removed,
    // although it isn't empty.
    QTest::newRow("other repository") << "TMP/other" << true;
}

void TestRepoConfig::removalGuard()
{
    QFETCH(QString, target);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    const QString repoPath = tmp.filePath(QStringLiteral("repo"));
    RepoShell shell;
    QCOMPARE(shell.createRepo(repoPath, plainInfo()), 0);
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("foreign"))));
    QVERIFY(
        DebBuilder::writeTextFile(tmp.filePath(QStringLiteral("foreign/keep.txt")), QStringLiteral("keep")));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("foreign")), tmp.filePath(QStringLiteral("link"))));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("empty"))));
    {
        RepoShell otherShell;
        QCOMPARE(otherShell.createRepo(tmp.filePath(QStringLiteral("other")), plainInfo()), 0);
    }

    target.replace(QStringLiteral("REPO"), repoPath);
    target.replace(QStringLiteral("TMP"), tmp.path());
    target.replace(QStringLiteral("HOME"), QDir::homePath());
    const QStringList sentinels = {repoPath + QStringLiteral("/conf/distributions"),
                                   tmp.filePath(QStringLiteral("foreign/keep.txt")), QDir::homePath()};
    QString reason;
    // The end of the row's name decides which branch runs. A row that loses the "(refusal only)"
    // suffix would be passed to removeDirectory(), so keep it on targets outside the temporary
    // directory.
    if (QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("(refusal only)"))) {
        reason = shell.removalRefusal(target);
        QVERIFY2(!reason.isEmpty(), qPrintable(target));
    } else {
        // A second barrier before the real removal: a target that isn't below the temporary
        // directory ends the test here. The empty one is let through because its row expects a
        // refusal.
        QVERIFY(target.isEmpty() || target.startsWith(tmp.path()));
        QCOMPARE(shell.removeDirectory(target, &reason), removed);
    }
    if (!removed) {
        QVERIFY(!reason.isEmpty());
    } else {
        // exists() follows links and returns false for a broken one, so the link itself needs a
        // check of its own.
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink());
    }
    for (const QString &sentinel : sentinels) {
        // Checked after refusals and removals alike, since a removal that was allowed must not
        // have taken anything else with it.
        QVERIFY2(QFileInfo::exists(sentinel), qPrintable(sentinel));
    }
}

void TestRepoConfig::findDebFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    // Three of the seven names count: those ending in .deb or .udeb, at any depth. "w.DEB" shows
    // that case matters, "v.debx" that the ending must be complete, and "deb" that a dot is
    // required.
    for (const char *name :
         {"x.deb", "a/y.udeb", "a/b/z.deb", "a/b/w.DEB", "a/b/v.debx", "a/b/u.dsc", "deb"}) {
        QVERIFY(DebBuilder::writeTextFile(dir.filePath(QString::fromLatin1(name)), QStringLiteral("x")));
    }
    QStringList found = RepoShell::findDebFiles(dir.path());
    for (QString &f : found) {
        f = QDir(dir.path()).relativeFilePath(f);
    }
    // The order of a directory walk is not fixed, so the paths are sorted before the comparison.
    found.sort();
    QCOMPARE(found,
             QStringList({QStringLiteral("a/b/z.deb"), QStringLiteral("a/y.udeb"), QStringLiteral("x.deb")}));
}

void TestRepoConfig::countEntries()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    QVERIFY(DebBuilder::writeTextFile(dir.filePath(QStringLiteral("a/b/f")), QStringLiteral("x")));
    QVERIFY(DebBuilder::writeTextFile(dir.filePath(QStringLiteral("g")), QStringLiteral("x")));
    // Directories count as well as files, and the starting directory does not: a, a/b, a/b/f and g
    // make 4.
    QCOMPARE(RepoShell::countEntries(dir.path()), 4);
    // An empty path must give 0; QDir would take it for the current directory and count whatever
    // is there.
    QCOMPARE(RepoShell::countEntries(QString()), 0);
}

// Starts a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestRepoConfig)
#include "tst_repoconfig.moc"
