// The dependency store: its file form, a table of round trips, the merge rule, following a repository that
// moves or is removed, writers in several threads and processes, damaged files, no writes without a change,
// and the engine's use of it.
#include "engine/dependsdata.h"
#include "engine/dependsstoreloader.h"
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/enginetestutils.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QtTest>

#include <sys/stat.h>

using namespace DependsFixture;

using TextEdit = std::function<QByteArray(const QByteArray &)>;
// Registers the alias with the meta type system, which addColumn<TextEdit> and QFETCH need to
// carry a value of this type. The macro specializes a Qt template, so it stands at global scope,
// ahead of the unnamed namespace.
Q_DECLARE_METATYPE(TextEdit)

namespace {

// A record as the check leaves it: answers, a second constraint and nested providers.
PackageInfoPtr checkedRecord(const QString &name, const QString &architecture, const QString &version)
{
    // libc6 is named twice on purpose: the two constraints end up in one Package under the single
    // key "libc6", which roundTrip later prints as "libc6 (>= 2.14 & << 3)".
    PackageInfoPtr info =
        record(name, architecture, QStringLiteral("libc6 (>= 2.14), libc6 (<< 3), virt | alt"), version);
    info->dependsStatus = DEPENDS_ERROR;
    // The key has to be exactly the one record() made. operator[] inserts an empty entry for an
    // unknown key, and packages[0] would then index an empty list.
    PackageDepend &libc = info->dependMap[QStringLiteral("libc6")];
    libc.dependStatus = DEPENDS_SUCCESS;
    libc.packages[0].setStatus(DEPENDS_SUCCESS);
    libc.packages[0].foundedVersions.insert(QStringLiteral("Local"),
                                            FoundVersion{QStringLiteral("2.36-9"), 1});
    libc.packages[0].foundedVersions.insert(QStringLiteral("http://deb.example.org bookworm amd64"),
                                            FoundVersion{QStringLiteral("2.36-9+deb12u4"), 1});
    // The key of an alternative group is the group's text without constraints; its members sit in
    // packages in the order written, so packages[0] is "virt" and "alt" follows.
    PackageDepend &virt = info->dependMap[QStringLiteral("virt | alt")];
    virt.dependStatus = DEPENDS_ERROR;
    Package provider(QStringLiteral("prov"));
    provider.foundedVersions.insert(QStringLiteral("Local"), FoundVersion{QStringLiteral("1.0"), 0});
    Package inner(QStringLiteral("inner"));
    inner.setStatus(DEPENDS_UNDEFINED);
    // The chain is put together from the inside out: each provider is complete before it is handed
    // to addProvider.
    provider.addProvider(inner);
    virt.packages[0].addProvider(provider);
    virt.packages[0].setStatus(DEPENDS_ERROR);
    return info;
}

// A record with every kind of state: all three status values on every level, providers nested three deep,
// found versions of several sources (the repository itself as "Local", apt source keys and aliases the user
// gave them, with blanks, quotes and non-ASCII text), and an alternative with two constraints.
PackageInfoPtr richRecord(const QString &name, const QString &architecture, const QString &version, int seed)
{
    // The same seed gives the same record, so a test can build its expectation again or tell two
    // records apart by their seed. Different seeds shift which status lands on which level.
    PackageInfoPtr info =
        record(name, architecture,
               QStringLiteral("libc6 (>= 2.14), libc6 (<< 3), virt | alt (= 1:2.0-1), none"), version);
    const int states[] = {DEPENDS_UNDEFINED, DEPENDS_ERROR, DEPENDS_SUCCESS};
    info->dependsStatus = states[seed % 3];
    // n advances once per dependency and once per alternative, so neighbouring levels get
    // different states. With seed 0 the record takes states[0], the first dependency n = 1 and
    // states[1], its first alternative n = 2 and states[2]; that alternative's Local version is
    // then "0.0-2".
    int n = seed;
    for (auto it = info->dependMap.begin(); it != info->dependMap.end(); ++it) {
        it->dependStatus = states[++n % 3];
        for (Package &alternative : it->packages) {
            alternative.setStatus(states[++n % 3]);
            alternative.foundedVersions.insert(QStringLiteral("Local"),
                                               FoundVersion{QStringLiteral("%1.0-%2").arg(seed).arg(n), 1});
            alternative.foundedVersions.insert(
                QStringLiteral("http://deb.debian.org/debian bookworm/main amd64"),
                FoundVersion{QStringLiteral("2:%1~rc1+dfsg").arg(n), 0});
            // The source name holds quotes, a backslash and non-ASCII letters, so the writer has
            // to escape a key and not just a value. The version is a null QString; it may come
            // back as an empty one, since QString treats the two as equal in comparisons.
            alternative.foundedVersions.insert(QString::fromUtf8("Spiegel \"Süd\" \\ ünd 東"),
                                               FoundVersion{QString(), states[n % 3]});
        }
    }
    // Three levels, outer holding middle holding inner, with found versions and a status set at
    // the innermost. A reader or writer that stopped one level early would lose exactly those, and
    // sameRecords would notice.
    Package outer(QStringLiteral("prov%1").arg(seed));
    Package middle(QStringLiteral("middle (>= 1)"));
    Package inner(QStringLiteral("inner"));
    inner.foundedVersions.insert(QStringLiteral("Local"), FoundVersion{QStringLiteral("0.1"), 1});
    inner.setStatus(DEPENDS_SUCCESS);
    middle.addProvider(inner);
    outer.addProvider(middle);
    // The chain hangs on "virt", the first alternative, next to the found versions the loop above
    // gave it, so one Package carries both kinds of nested data.
    info->dependMap[QStringLiteral("virt | alt")].packages[0].addProvider(outer);
    return info;
}

// Tells whether a file was replaced between two moments: the same number means the same file
// object, a new number a new file put in its place. It returns 0 when stat fails, so callers check
// for a nonzero value first; otherwise two failures would look like an unchanged file.
ino_t inodeOf(const QString &path)
{
    // The struct keyword is needed because the plain name stat also belongs to the function called
    // below.
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Compares a record in full. The == of PackageInfo leaves the results out: roundTripTable uses it
// to find the saved record of a freshly opened package whose dependMap still differs. The tree and
// the overall status are therefore compared separately here.
bool sameRecords(const PackageInfo &a, const PackageInfo &b)
{
    return a == b && a.dependMap == b.dependMap && a.dependsStatus == b.dependsStatus;
}

// Parses the store independently of DependsData. A file that can't be opened, text that doesn't
// parse and a root that is not an object all yield an empty object, so a test that must tell these
// from an empty store passes ok.
QJsonObject readFile(const QString &path, bool *ok = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (ok) {
        *ok = opened && document.isObject();
    }
    return document.object();
}

// One writer of the concurrency tests. Each round saves package "p" in a new version, so the last
// one left in the file is 1.(count - 1): 40 rounds end at "1.39". The return value serves as the
// exit code when main runs this in a child process.
int runWriter(const QString &file, const QString &repo, int count)
{
    DependsData store(file);
    store.loadData(repo);
    for (int i = 0; i < count; ++i) {
        store.savePackages(
            {checkedRecord(QStringLiteral("p"), QStringLiteral("amd64"), QStringLiteral("1.%1").arg(i))});
    }
    return 0;
}

// The store an engine uses, in the test's configuration location.
QString engineStorePath()
{
    // This has to be the path the engine itself writes. With another path inodeOf would return 0
    // and the checks for an existing store in noWriteWithoutChange and resultsFollowTheEngine
    // would fail.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ostvik/nimb-admin-repo-dependencies.json");
}

} // namespace

// QtTest runs the private slots in the order they are declared, and calls a slot named like a test
// plus "_data" first to fill that test's rows. A test and its data slot must keep matching names,
// or the test runs without its columns and QFETCH aborts.
class TestDependsData : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void roundTripTable_data();
    void roundTripTable();
    void landedFormatRead();
    void noWriteWithoutChange();
    void twoStoresSavingAtOnce();
    void fileForm();
    void mergeRule_data();
    void mergeRule();
    void twoArchitectures();
    void emptyPathIgnored();
    void moveWithRepository_data();
    void moveWithRepository();
    void removal();
    void writersInThreads();
    void writersInProcesses();
    void unusualText_data();
    void unusualText();
    void damagedFile_data();
    void damagedFile();
    void missingDirectory();
    void resultsFollowTheEngine();
    void unmatchedPackagesKeepIndexTrees_data();
    void unmatchedPackagesKeepIndexTrees();
    void twoRecordsOfOnePackage();
    void largeRepositoryForm_data();
    void largeRepositoryForm();
    void saveAfterFileChanged_data();
    void saveAfterFileChanged();

private:
    // The "ostvik" directory does not exist in a fresh temporary directory. A test that lets the
    // store write first relies on the store creating it; a test that writes the file by hand calls
    // mkpath beforehand.
    QString storePath(const QTemporaryDir &dir) const
    {
        return dir.filePath(QStringLiteral("ostvik/store.json"));
    }
};

// The version stored for the package "p" of a repository.
static QString storedVersion(const QJsonObject &root, const QString &repo)
{
    // A repository, package or member that isn't there gives an empty string instead of an error,
    // because each step falls back to an empty object. Callers compare with a definite version, so
    // a lost entry still fails the test.
    return root.value(repo)
        .toObject()
        .value(QStringLiteral("p"))
        .toObject()
        .value(QStringLiteral("version"))
        .toString();
}

// Saves with one store and reads with a second one on the same file, so that the records compared
// at the end can have come only through the file and not from the first store's memory.
void TestDependsData::roundTrip()
{
    QTemporaryDir dir;
    const QList<PackageInfoPtr> packages = {
        checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0")),
        checkedRecord(QStringLiteral("b"), QStringLiteral("i386"), QStringLiteral("1:2.0-1"))};
    {
        DependsData store(storePath(dir));
        store.loadData(QStringLiteral("/srv/repo"));
        // With no file yet, loading leaves the store empty and usable for a save.
        QVERIFY(store.storedPackages().isEmpty());
        store.savePackages(packages);
    }
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    const QSet<PackageInfo> stored = store.storedPackages();
    QCOMPARE(stored.size(), 2);
    for (const PackageInfoPtr &package : packages) {
        // The lookup goes by the identity of the package, which ignores results; sameRecords
        // afterwards compares the tree and the status that came back.
        const auto found = stored.constFind(*package);
        QVERIFY(found != stored.constEnd());
        QVERIFY(sameRecords(*found, *package));
        // The component is not among the members written (fileForm lists them), so a record read
        // back has none.
        QCOMPARE(found->component, QString());
    }
    const Package libc =
        stored.constFind(*packages.first())->dependMap.value(QStringLiteral("libc6")).packages.first();
    // Both constraints survive as one package: the first goes through "op" and "dependVersion" in
    // the file, the second through "alt_op" and "alt_dependVersion".
    QCOMPARE(libc.toString(), QStringLiteral("libc6 (>= 2.14 & << 3)"));
}

void TestDependsData::roundTripTable_data()
{
    QTest::addColumn<QList<PackageInfoPtr>>("saved");
    // The packages of the next open, as "name architecture version".
    QTest::addColumn<QStringList>("opened");
    // When set, the repository is moved to another path after the save, and the next open uses the
    // new path.
    QTest::addColumn<bool>("renamed");
    // The seed is also the minor version, so rich("s1", "amd64", 1) is s1 in version 1.1 and the
    // "opened" lines can be written out by hand.
    auto rich = [](const char *name, const char *architecture, int seed) {
        return richRecord(QString::fromLatin1(name), QString::fromLatin1(architecture),
                          QStringLiteral("1.%1").arg(seed), seed);
    };
    auto lines = [](std::initializer_list<const char *> texts) {
        QStringList list;
        for (const char *text : texts) {
            list.append(QString::fromLatin1(text));
        }
        return list;
    };
    QTest::newRow("states") << QList<PackageInfoPtr>{rich("s0", "amd64", 0), rich("s1", "amd64", 1),
                                                     rich("s2", "amd64", 2)}
                            << lines({"s0 amd64 1.0", "s1 amd64 1.1", "s2 amd64 1.2"}) << false;
    QTest::newRow("providers, versions per source, aliases and Local")
        << QList<PackageInfoPtr>{rich("p", "amd64", 4),
                                 checkedRecord(QStringLiteral("q"), QStringLiteral("amd64"),
                                               QStringLiteral("1:2.0-1"))}
        << lines({"p amd64 1.4", "q amd64 1:2.0-1"}) << false;
    // The opened order differs from the saved one, so a merge that went by position or by name
    // alone would hand a package the results of another architecture.
    QTest::newRow("two architectures of one package")
        << QList<PackageInfoPtr>{rich("two", "amd64", 5), rich("two", "i386", 6), rich("two", "arm64", 7)}
        << lines({"two i386 1.6", "two amd64 1.5", "two arm64 1.7"}) << false;
    // "gone" is stored but not opened. Its record must not attach to another package, and the save
    // at the end of the test must drop it, which the member count there shows.
    QTest::newRow("a package removed since the check")
        << QList<PackageInfoPtr>{rich("kept", "amd64", 8), rich("gone", "amd64", 9)}
        << lines({"kept amd64 1.8"}) << false;
    // The stored version is 1.10 and the opened one 2.0, so there is no match and the package has
    // to keep its own tree.
    QTest::newRow("a new version since the check")
        << QList<PackageInfoPtr>{rich("newer", "amd64", 10)} << lines({"newer amd64 2.0"}) << false;
    QTest::newRow("a renamed repository")
        << QList<PackageInfoPtr>{rich("moved", "amd64", 11), rich("moved", "i386", 12)}
        << lines({"moved amd64 1.11", "moved i386 1.12"}) << true;
    // Several megabytes: the store reads them in pieces side by side.
    QList<PackageInfoPtr> large;
    QStringList largeOpened;
    for (int i = 0; i < 3000; ++i) {
        large.append(richRecord(QStringLiteral("big%1").arg(i), QStringLiteral("amd64"),
                                QStringLiteral("1.%1").arg(i), i));
        // Every seventh is opened in another version, every eleventh is gone.
        if (i % 11 != 0) {
            // The first arg() fills both places marked %1, the second the leading digit. So 8
            // gives "big8 amd64 1.8", a match; 14 gives "big14 amd64 2.14", no match; 22 is left
            // out. 77 divides by both and is left out too, as the test for eleven comes first.
            largeOpened.append(QStringLiteral("big%1 amd64 %2.%1").arg(i).arg(i % 7 == 0 ? 2 : 1));
        }
    }
    QTest::newRow("a large repository") << large << largeOpened << false;
}

// What a save writes, the next open merges back: every field of every level, for exactly the packages that
// are still there in the same version and architecture.
void TestDependsData::roundTripTable()
{
    QFETCH(QList<PackageInfoPtr>, saved);
    QFETCH(QStringList, opened);
    QFETCH(bool, renamed);
    QTemporaryDir dir;
    const QString before = QStringLiteral("/srv/repo");
    // The path the second store opens. It differs from the one saved under just in the row with a
    // renamed repository.
    const QString after = renamed ? QStringLiteral("/srv/renamed") : before;
    {
        // A second repository is put into the file first, so that the later saves and the move
        // have a foreign entry they must carry along.
        DependsData other(storePath(dir));
        other.loadData(QStringLiteral("/srv/other"));
        other.savePackages(
            {checkedRecord(QStringLiteral("o"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
        DependsData store(storePath(dir));
        store.loadData(before);
        store.savePackages(saved);
        if (renamed) {
            // The move happens in the store that saved, after its save, and changes the file. The
            // store opened below then finds the results under the new path.
            store.changePath(after);
        }
    }
    DependsData store(storePath(dir));
    store.loadData(after);
    QList<PackageInfoPtr> packages;
    for (const QString &line : qAsConst(opened)) {
        const QStringList words = line.split(QLatin1Char(' '));
        // The packages are built as an open would, with the plain dependency "libc6". Stored trees
        // have more keys than that, so afterwards one can see whether a package was merged or left
        // alone.
        packages.append(record(words.at(0), words.at(1), QStringLiteral("libc6"), words.at(2)));
    }
    store.mergeStoredPackages(packages);
    // One flag for each package of the last merge, in the order they were passed, true where a
    // stored record was found.
    const QVector<bool> matches = store.storedMatches();
    QCOMPARE(matches.size(), packages.size());
    for (int i = 0; i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        PackageInfoPtr expected;
        for (const PackageInfoPtr &candidate : qAsConst(saved)) {
            // The expectation is worked out without the store: a saved record with the same name,
            // architecture and version. Within a row these are unique, so it makes no difference
            // that the loop runs on after a hit.
            if (*candidate == *package) {
                expected = candidate;
            }
        }
        QCOMPARE(matches.at(i), bool(expected));
        if (expected) {
            QVERIFY2(sameRecords(*package, *expected),
                     qPrintable(package->name + QLatin1Char(' ') + package->architecture));
        } else {
            // An unmatched package stays as it was opened, undefined and with its one dependency.
            // A partial merge would show up as a further key.
            QCOMPARE(package->dependsStatus, int(DEPENDS_UNDEFINED));
            QCOMPARE(package->dependMap.keys(), QStringList{QStringLiteral("libc6")});
        }
    }
    // The next save after a check holds what the repository holds now; other repositories stay.
    store.markChanged();
    // markChanged just before is needed: after a load and a merge a save writes nothing, and the
    // counts below would be those of the old file.
    store.savePackages(packages);
    const QJsonObject root = readFile(storePath(dir));
    // The save replaces the repository's member as a whole. Packages that are gone disappear, new
    // versions take the place of old ones, and each architecture of a name has a member of its
    // own.
    QCOMPARE(root.value(after).toObject().size(), packages.size());
    QVERIFY(root.contains(QStringLiteral("/srv/other")));
    QCOMPARE(root.contains(before), !renamed);
}

// A file the store wrote before it was written compact and in one pass (QJsonDocument's indented form, one
// member per name) is read the same.
void TestDependsData::landedFormatRead()
{
    QTemporaryDir dir;
    const QList<PackageInfoPtr> saved = {
        richRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"), 1),
        richRecord(QStringLiteral("b"), QStringLiteral("i386"), QStringLiteral("2.0"), 2)};
    // The file is put together with packagesToJson and QJsonDocument rather than by a save, which
    // gives the indented text a current save doesn't produce.
    QJsonObject root;
    root.insert(QStringLiteral("/srv/other"),
                DependsData::packagesToJson(
                    {checkedRecord(QStringLiteral("o"), QStringLiteral("amd64"), QStringLiteral("1"))}));
    root.insert(QStringLiteral("/srv/repo"), DependsData::packagesToJson(saved));
    // QFile creates the file but not its directory, so the path is made first.
    QVERIFY(QDir().mkpath(QFileInfo(storePath(dir)).absolutePath()));
    {
        // The scope closes the file, and so flushes it, before the store starts to read.
        QFile file(storePath(dir));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    }
    DependsData store(storePath(dir));
    QSignalSpy critical(&store, &DependsData::critical);
    store.loadData(QStringLiteral("/srv/repo"));
    QCOMPARE(critical.count(), 0);
    const QSet<PackageInfo> stored = store.storedPackages();
    QCOMPARE(stored.size(), 2);
    for (const PackageInfoPtr &package : saved) {
        const auto found = stored.constFind(*package);
        QVERIFY(found != stored.constEnd());
        QVERIFY(sameRecords(*found, *package));
    }
    // A later save carries the other repository over unchanged (in compact form).
    store.savePackages(saved);
    const QJsonObject written = readFile(storePath(dir));
    // The comparison is between parsed values, so the change from indented to compact text doesn't
    // count, but a lost or altered member would.
    QCOMPARE(written.value(QStringLiteral("/srv/other")), root.value(QStringLiteral("/srv/other")));
    QCOMPARE(written.value(QStringLiteral("/srv/repo")), root.value(QStringLiteral("/srv/repo")));
}

// After an open (load and merge) a save writes nothing until a check changed results; an engine that opens
// and closes a repository without a check leaves the file alone.
void TestDependsData::noWriteWithoutChange()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    const QList<PackageInfoPtr> saved = {
        richRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"), 1)};
    {
        DependsData store(path);
        store.loadData(QStringLiteral("/srv/repo"));
        store.savePackages(saved);
    }
    // From here the inode stands for "the file as first saved". The nonzero check makes sure that
    // a file was there to begin with.
    const ino_t written = inodeOf(path);
    QVERIFY(written != 0);
    DependsData store(path);
    store.loadData(QStringLiteral("/srv/repo"));
    // Package "a" matches its stored record; "b" has none. A package without stored results must
    // not count as a change that needs a write.
    const QList<PackageInfoPtr> opened = {record(QStringLiteral("a"), QStringLiteral("amd64"), QString()),
                                          record(QStringLiteral("b"), QStringLiteral("amd64"), QString())};
    store.mergeStoredPackages(opened);
    store.savePackages(opened);
    // A package added later and not checked changes nothing either.
    store.savePackages(opened + QList<PackageInfoPtr>{record(QStringLiteral("c"), QStringLiteral("amd64"),
                                                             QStringLiteral("libc6"))});
    QCOMPARE(inodeOf(path), written);
    store.markChanged();
    store.savePackages(opened);
    // The counterpart of the check above: after markChanged the save really happens, and it puts a
    // new file in place of the old one. Were the store to write in place, the inode would stay and
    // this way of detecting a write would no longer work.
    QVERIFY(inodeOf(path) != written);

    // The engine: an open and a close without a check write nothing.
    QTemporaryDir work;
    // The second half repeats the check through RepoShell with a real repository, because the
    // engine decides on its own when to load, merge, mark and save.
    DebCache debs(work.filePath(QStringLiteral("debs")));
    TempRepo repo(work.filePath(QStringLiteral("repo")));
    QString error;
    QVERIFY2(fillRepo(repo, debs, {QStringLiteral("foo 1.0 amd64 ; bar"), QStringLiteral("bar 1.5 amd64")},
                      &error),
             qPrintable(error));
    const QString file = engineStorePath();
    {
        RepoShell shell;
        shell.setDependsRepoType(DEPENDS_REPO_LOCAL);
        shell.openRepo(repo.path());
        // Opening and checking run as jobs, so each has to be waited for before the next step uses
        // its packages.
        QVERIFY(waitForJobs(shell));
        shell.checkDepends({shell.packageAt(0), shell.packageAt(1)});
        QVERIFY(waitForJobs(shell));
    }
    // Taken after the first shell is gone, so whatever it saves up to and including its
    // destruction is already in the file.
    const ino_t checked = inodeOf(file);
    QVERIFY(checked != 0);
    {
        RepoShell shell;
        shell.openRepo(repo.path());
        QVERIFY(waitForJobs(shell));
        QCOMPARE(shell.packagesCount(), 2);
        // Shows that the stored results really were merged by this open. Without it the unchanged
        // inode below could also come from an engine that never looked at the store.
        QVERIFY(shell.packageAt(0)->dependsStatus != DEPENDS_UNDEFINED);
    }
    QCOMPARE(inodeOf(file), checked);
}

// Two engines (two stores) writing large repositories at the same time keep each other's entries.
void TestDependsData::twoStoresSavingAtOnce()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    // The path is captured by value and the store is made inside the lambda, so each thread works
    // with its own store and records, and the file is the one thing they share.
    auto writer = [path](const QString &repo) {
        QList<PackageInfoPtr> packages;
        for (int i = 0; i < 1500; ++i) {
            packages.append(richRecord(QStringLiteral("p%1").arg(i), QStringLiteral("amd64"),
                                       QStringLiteral("1.%1").arg(i), i));
        }
        DependsData store(path);
        store.loadData(repo);
        for (int round = 0; round < 8; ++round) {
            // Gives each of the eight saves a different content; the last round is 7, so "p0" must
            // end at version "9.7" in both repositories.
            packages.first()->version = QStringLiteral("9.%1").arg(round);
            store.savePackages(packages);
        }
    };
    QFuture<void> first = QtConcurrent::run([writer] { writer(QStringLiteral("/srv/one")); });
    QFuture<void> second = QtConcurrent::run([writer] { writer(QStringLiteral("/srv/two")); });
    first.waitForFinished();
    second.waitForFinished();
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    for (const QString &repo : {QStringLiteral("/srv/one"), QStringLiteral("/srv/two")}) {
        const QJsonObject repository = root.value(repo).toObject();
        // If a save put back the other repository as it was at load time, instead of as the file
        // holds it at the save, the slower writer's last rounds would undo the other's: its entry
        // would be gone or stuck at an older version.
        QCOMPARE(repository.size(), 1500);
        QCOMPARE(
            repository.value(QStringLiteral("p0")).toObject().value(QStringLiteral("version")).toString(),
            QStringLiteral("9.7"));
    }
}

// Pins the exact text of the file: names of the members, their nesting, their order and the lack
// of blanks. A change that makes this test fail also changes what is found in stores users already
// have.
void TestDependsData::fileForm()
{
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    PackageInfoPtr package =
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("bar (>= 1)"));
    package->dependsStatus = DEPENDS_SUCCESS;
    // The reference points into the record's own tree, so setting the status and the found version
    // here changes what is saved.
    Package &bar = package->dependMap[QStringLiteral("bar")].packages[0];
    bar.setStatus(DEPENDS_SUCCESS);
    bar.foundedVersions.insert(QStringLiteral("Local"), FoundVersion{QStringLiteral("1.2"), 1});
    package->dependMap[QStringLiteral("bar")].dependStatus = DEPENDS_SUCCESS;
    store.savePackages({package});

    QFile file(storePath(dir));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Compact: the text QJsonDocument writes in its compact form.
    QVERIFY(!text.contains('\n'));
    // Version "1.0" comes from record(), which was given no version here. With a single constraint
    // the "alt_" members are still written, as empty strings, and so is the empty list of
    // providers.
    const QJsonObject expected = QJsonDocument::fromJson(R"({"/srv/repo": {"foo": {
        "architecture": "amd64", "version": "1.0", "dependsStatus": 1,
        "dependMap": {"bar": {"dependStatus": 1, "packages": [{
            "name": "bar", "op": ">=", "dependVersion": "1", "alt_op": "", "alt_dependVersion": "",
            "providers": [], "status": 1,
            "foundedVersions": {"Local": {"version": "1.2", "status": 1}}}]}}}}})")
                                     .object();
    QCOMPARE(QJsonDocument::fromJson(text).object(), expected);
    // QJsonObject keeps its keys sorted, so the order in the literal above doesn't matter, but the
    // order in the file does: this comparison asks for the sorted one, byte for byte.
    QCOMPARE(text, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // The same of a richer record, against the form the members of a repository have had all along.
    const QList<PackageInfoPtr> rich = {
        richRecord(QStringLiteral("r"), QStringLiteral("amd64"), QStringLiteral("1.0"), 2)};
    // repositoryJson builds its text on its own; packagesToJson followed by QJsonDocument is the
    // yardstick. The rich record brings escapes, nested providers and a null version into the
    // comparison.
    QCOMPARE(DependsData::repositoryJson(rich),
             QJsonDocument(DependsData::packagesToJson(rich)).toJson(QJsonDocument::Compact));
}

// The stored record is always "a", amd64, 1.0. The last two rows change one part of that each, so
// that a merge ignoring either part fails exactly one row.
void TestDependsData::mergeRule_data()
{
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("merged");
    QTest::newRow("same package") << "amd64"
                                  << "1.0" << true;
    QTest::newRow("other version") << "amd64"
                                   << "1.1" << false;
    QTest::newRow("other architecture") << "i386"
                                        << "1.0" << false;
}

void TestDependsData::mergeRule()
{
    QFETCH(QString, architecture);
    QFETCH(QString, version);
    QFETCH(bool, merged);
    QTemporaryDir dir;
    const PackageInfoPtr stored =
        checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"));
    {
        DependsData store(storePath(dir));
        store.loadData(QStringLiteral("/srv/repo"));
        store.savePackages({stored});
    }
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    const PackageInfoPtr opened = record(QStringLiteral("a"), architecture, QStringLiteral("libc6"), version);
    // A copy by value, taken before the merge, since opened is a shared pointer and the merge
    // changes the object behind it.
    const PackageInfo before = *opened;
    store.mergeStoredPackages({opened});
    if (merged) {
        // The stored tree replaces the opened one instead of being added to it. The opened package
        // had just "libc6", and afterwards it has the stored "virt | alt" as well.
        QVERIFY(opened->dependMap == stored->dependMap);
        QCOMPARE(opened->dependsStatus, stored->dependsStatus);
    } else {
        QVERIFY(sameRecords(*opened, before));
    }
    QCOMPARE(opened->version, version);

    // Another repository's key gives nothing.
    DependsData other(storePath(dir));
    // The file exists and holds results, but under "/srv/repo". The path is the key, so a package
    // in another repository gets nothing even if its name, architecture and version agree.
    other.loadData(QStringLiteral("/srv/other"));
    QVERIFY(other.storedPackages().isEmpty());
}

// One package name for two architectures: the first keeps the name as its key, the second goes under
// "name:architecture"; both come back.
void TestDependsData::twoArchitectures()
{
    QTemporaryDir dir;
    const PackageInfoPtr amd64 =
        checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"));
    const PackageInfoPtr i386 =
        checkedRecord(QStringLiteral("a"), QStringLiteral("i386"), QStringLiteral("1.0"));
    // Apart from the architecture the two records would be equal; the different status is what
    // lets the test notice results handed to the wrong one.
    i386->dependsStatus = DEPENDS_SUCCESS;
    {
        DependsData store(storePath(dir));
        store.loadData(QStringLiteral("/srv/repo"));
        store.savePackages({amd64, i386});
    }
    const QJsonObject repository = readFile(storePath(dir)).value(QStringLiteral("/srv/repo")).toObject();
    // QJsonObject returns its keys sorted, hence the fixed order. The bare name belongs to
    // whichever architecture comes first in the saved list, here amd64.
    QCOMPARE(repository.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("a:i386")}));
    QCOMPARE(
        repository.value(QStringLiteral("a")).toObject().value(QStringLiteral("architecture")).toString(),
        QStringLiteral("amd64"));
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    const PackageInfoPtr openedAmd64 = record(QStringLiteral("a"), QStringLiteral("amd64"), QString());
    const PackageInfoPtr openedI386 = record(QStringLiteral("a"), QStringLiteral("i386"), QString());
    // Passed in the opposite order of the save, so that the first record in the file is not simply
    // given to the first package.
    store.mergeStoredPackages({openedI386, openedAmd64});
    QVERIFY(sameRecords(*openedAmd64, *amd64));
    QVERIFY(sameRecords(*openedI386, *i386));
    // The ":i386" is part of the key in the file and must not leak into the package's name.
    QCOMPARE(openedI386->name, QStringLiteral("a"));
}

// An empty path neither unloads the current repository nor moves it: path, stored records and file
// all stay. Otherwise a change to an empty path would put the results under an empty key.
void TestDependsData::emptyPathIgnored()
{
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    store.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    // Loading again reads back what was just saved, which gives the test one stored record that
    // the two calls with an empty path could lose.
    store.loadData(QStringLiteral("/srv/repo"));
    QCOMPARE(store.storedPackages().size(), 1);
    store.loadData(QString());
    store.changePath(QString());
    QCOMPARE(store.repoPath(), QStringLiteral("/srv/repo"));
    QCOMPARE(store.storedPackages().size(), 1);
    QVERIFY(readFile(storePath(dir)).contains(QStringLiteral("/srv/repo")));
}

// The rows cover the target of the move being free or taken, and the case of a repository that has
// no results of its own but moves to a path that does.
void TestDependsData::moveWithRepository_data()
{
    QTest::addColumn<bool>("oldStored");
    QTest::addColumn<bool>("newStored");
    QTest::newRow("to a free path") << true << false;
    QTest::newRow("over a path that has results") << true << true;
    QTest::newRow("nothing stored for the old path") << false << true;
}

void TestDependsData::moveWithRepository()
{
    QFETCH(bool, oldStored);
    QFETCH(bool, newStored);
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    // Results left at the target by some earlier repository; after the move they must not show up
    // as those of the repository that now lives there.
    if (newStored) {
        store.loadData(QStringLiteral("/srv/new"));
        store.savePackages(
            {checkedRecord(QStringLiteral("stale"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    }
    // A repository that takes no part in the move and has to stay as it is.
    store.loadData(QStringLiteral("/srv/third"));
    store.savePackages(
        {checkedRecord(QStringLiteral("kept"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    // Loaded last, because changePath acts on the repository that is loaded at the moment.
    store.loadData(QStringLiteral("/srv/old"));
    if (oldStored) {
        store.savePackages(
            {checkedRecord(QStringLiteral("moved"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    }
    // An undefined value when nothing was saved for the old path. Both sides below go through
    // toObject, so "not there" and "empty" compare as equal.
    const QJsonValue before = readFile(storePath(dir)).value(QStringLiteral("/srv/old"));

    store.changePath(QStringLiteral("/srv/new"));
    QCOMPARE(store.repoPath(), QStringLiteral("/srv/new"));
    const QJsonObject root = readFile(storePath(dir));
    QVERIFY(!root.contains(QStringLiteral("/srv/old")));
    QCOMPARE(root.value(QStringLiteral("/srv/new")).toObject(), before.toObject());
    // In the row with nothing stored for the old path the list is empty: the stale entry is
    // dropped even though there is nothing to put in its place.
    QCOMPARE(root.value(QStringLiteral("/srv/new")).toObject().keys(),
             oldStored ? QStringList{QStringLiteral("moved")} : QStringList());
    QCOMPARE(root.value(QStringLiteral("/srv/third")).toObject().keys(), QStringList{QStringLiteral("kept")});

    // Later saves go to the new key.
    store.savePackages(
        {checkedRecord(QStringLiteral("after"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    // The store follows its own move: the save lands under the new path without another load and
    // replaces what was moved there, so "after" is the one key left.
    QCOMPARE(readFile(storePath(dir)).value(QStringLiteral("/srv/new")).toObject().keys(),
             QStringList{QStringLiteral("after")});
}

// Removing a repository's data drops its member from the file, clears the records in memory and
// also forgets the path, while other repositories' members remain.
void TestDependsData::removal()
{
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/other"));
    store.savePackages(
        {checkedRecord(QStringLiteral("kept"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    store.loadData(QStringLiteral("/srv/repo"));
    store.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    store.loadData(QStringLiteral("/srv/repo"));
    QCOMPARE(store.storedPackages().size(), 1);

    store.removeRepoData();
    QVERIFY(store.repoPath().isEmpty());
    QVERIFY(store.storedPackages().isEmpty());
    QCOMPARE(readFile(storePath(dir)).keys(), QStringList{QStringLiteral("/srv/other")});
    // Nothing is saved until a repository is loaded again.
    store.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    // A save needs a loaded path. If removeRepoData left the old path in place, this late save
    // would bring the removed entry back; if the save ignored the empty path, a key "" would show
    // up here.
    QCOMPARE(readFile(storePath(dir)).keys(), QStringList{QStringLiteral("/srv/other")});
}

// Two stores in one process write to one file. That it still parses shows no half-written text was
// left, and the last version of both writers shows that neither put an outdated copy of the
// other's entry back.
void TestDependsData::writersInThreads()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    QFuture<void> first = QtConcurrent::run([path] { runWriter(path, QStringLiteral("/srv/one"), 40); });
    QFuture<void> second = QtConcurrent::run([path] { runWriter(path, QStringLiteral("/srv/two"), 40); });
    first.waitForFinished();
    second.waitForFinished();
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    for (const QString &repo : {QStringLiteral("/srv/one"), QStringLiteral("/srv/two")}) {
        QCOMPARE(storedVersion(root, repo), QStringLiteral("1.39"));
    }
}

// As with the threads, but across processes. A lock known just inside one process would not keep
// these two writers apart, so this covers a case writersInThreads cannot.
void TestDependsData::writersInProcesses()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    // Made before the child starts, so both writers find the directory in place from their first
    // save on.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QProcess other;
    // The child is this same test program; main recognizes the argument "--store-writer" and runs
    // runWriter instead of the tests.
    other.setProgram(QCoreApplication::applicationFilePath());
    other.setArguments(
        {QStringLiteral("--store-writer"), path, QStringLiteral("/srv/process"), QStringLiteral("60")});
    other.setStandardInputFile(QProcess::nullDevice());
    other.start();
    QVERIFY(other.waitForStarted());
    // Called directly while the child is running, so the two series of 60 saves overlap; both end
    // at version "1.59".
    runWriter(path, QStringLiteral("/srv/here"), 60);
    // The limit is in milliseconds, two minutes, far more than QProcess's default of 30 seconds,
    // as the saves may have to wait for one another.
    QVERIFY(other.waitForFinished(120000));
    QCOMPARE(other.exitCode(), 0);
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    for (const QString &repo : {QStringLiteral("/srv/process"), QStringLiteral("/srv/here")}) {
        QCOMPARE(storedVersion(root, repo), QStringLiteral("1.59"));
    }
}

void TestDependsData::unusualText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    // -100 stands for "no record is expected"; none of the rows below has it as a real status. The
    // blank text counts as an empty store, not as a damaged one.
    QTest::newRow("blanks only") << QByteArray(" \n\t ") << QString() << -100;
    QTest::newRow("escaped key, escapes and surrogates")
        << QByteArray(R"({"\/srv\/other": [1, 2.5e3, true, null, "x\"y"],
                         "\/srv\/repo": {"a": {"version": "1.\u00e9\ud83d\ude00\n", "architecture": "amd64",
                                               "dependsStatus": 1, "dependMap": {}}}})")
        << QString::fromUtf8("1.\u00e9\U0001F600\n") << 1;
    // A member of the wrong type counts as absent: the number 5 gives an empty version and 1.5,
    // not being integral, gives status 0. The unknown member "extra" has to be skipped together
    // with its nested arrays.
    QTest::newRow("mistyped members")
        << QByteArray(R"({"/srv/repo": {"a": {"version": 5, "architecture": "amd64",
        "dependsStatus": 1.5, "dependMap": [], "extra": {"deep": [[[]]]}}}})")
        << QString() << 0;
    // 1.0e0 is the integer 1 in another spelling, so it counts as a status, unlike the 1.5 of the
    // row before.
    QTest::newRow("integral number in exponent form")
        << QByteArray(R"({"/srv/repo":{"a":{"version":"1","architecture":"amd64","dependsStatus":1.0e0}}})")
        << QStringLiteral("1") << 1;
    // Escapes stand well behind the start of a text, and one key ends in an escaped backslash
    // right before its closing quote, which must not be taken for an escaped quote. 2147483647 is
    // the largest 32-bit int and must arrive unchanged; 3000000000 is beyond it and must at least
    // not disturb the reading of the rest.
    QTest::newRow("long texts with escapes, large and negative integers")
        << QByteArray(
               R"({"/srv/other":{"a-name-longer-than-sixteen-bytes\\":{"version":"x\"y-and-some-more"}},
                         "/srv/repo":{"a":{"version":"1.0-a-long-version-text-\\-with-\"quotes\"-beyond-sixteen",
                         "architecture":"amd64","dependsStatus":2147483647,
                         "dependMap":{"libc6 (>= 2.36) | libc-long-alternative-name":{"dependStatus":-12,
                         "packages":[{"name":"libc6","status":3000000000}]}}}}})")
        << QStringLiteral("1.0-a-long-version-text-\\-with-\"quotes\"-beyond-sixteen") << 2147483647;
    QTest::newRow("negative integer")
        << QByteArray(R"({"/srv/repo":{"a":{"version":"1","architecture":"amd64","dependsStatus":-12}}})")
        << QStringLiteral("1") << -12;
    // A repeated key is legal JSON text, and QJsonDocument lets the later value win. The store has
    // to do the same, so version 2 is expected and the first member is ignored as a whole.
    QTest::newRow("repository named twice: the last counts")
        << QByteArray(R"({"/srv/repo":{"a":{"version":"1","architecture":"amd64","dependsStatus":0}},
                         "/srv/repo":{"a":{"version":"2","architecture":"amd64","dependsStatus":1}}})")
        << QStringLiteral("2") << 1;
}

// Text that is valid JSON in unusual shapes reads as QJsonDocument reads it, and a save keeps the other
// repositories' values.
void TestDependsData::unusualText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString path = storePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    DependsData store(path);
    QSignalSpy critical(&store, &DependsData::critical);
    store.loadData(QStringLiteral("/srv/repo"));
    // Asking for the stored records waits for the load in the background; the count of reports on
    // the next line is meaningful because of this order.
    const QSet<PackageInfo> stored = store.storedPackages();
    QCOMPARE(critical.count(), 0);
    if (status == -100) {
        QVERIFY(stored.isEmpty());
    } else {
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.begin()->version, version);
        QCOMPARE(stored.begin()->dependsStatus, status);
    }
    // What QJsonDocument makes of the same bytes is the reference for the other repositories. For
    // the blank row it is an empty object, so the loop below has nothing to compare there.
    const QJsonObject before = QJsonDocument::fromJson(content).object();
    store.savePackages({checkedRecord(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    const QJsonObject after = readFile(path);
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (it.key() != QLatin1String("/srv/repo")) {
            QCOMPARE(after.value(it.key()), it.value());
        }
    }
    // The save replaces the member of its own repository, so "a" is gone whatever odd form it had.
    QCOMPARE(after.value(QStringLiteral("/srv/repo")).toObject().keys(), QStringList{QStringLiteral("b")});
    // None of these texts is damage, so the save must not have set a copy aside.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damaged")));
}

// Three ways to be unusable: text that breaks off inside a key, valid JSON whose root is not an
// object, and bytes that are no JSON at all.
void TestDependsData::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray(
        R"({"/srv/repo": {"a": {"version": "1.0", "architecture": "amd64", "depe)");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("\x01\x02 garbage");
}

// Follows a damaged store through its life: one report, no records, the bytes left alone by loads,
// then set aside by the first save, and a fresh report when the new file is damaged in turn.
void TestDependsData::damagedFile()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = storePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    DependsData first(path);
    // Two stores on one file, so the test can tell a report made once per file from one made once
    // per store or once per load.
    DependsData second(path);
    QSignalSpy firstCritical(&first, &DependsData::critical);
    QSignalSpy secondCritical(&second, &DependsData::critical);
    first.loadData(QStringLiteral("/srv/repo"));
    first.loadData(QStringLiteral("/srv/repo"));
    second.loadData(QStringLiteral("/srv/repo"));
    // Reported once, whichever store read it.
    QCOMPARE(firstCritical.count() + secondCritical.count(), 1);
    QVERIFY(first.storedPackages().isEmpty());
    // Both loads are over before the file is written again (they read it in the background).
    QVERIFY(second.storedPackages().isEmpty());
    QCOMPARE(firstCritical.count() + secondCritical.count(), 1);
    const PackageInfoPtr opened =
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("libc6"));
    const PackageInfo before = *opened;
    first.mergeStoredPackages({opened});
    QVERIFY(sameRecords(*opened, before));
    {
        // Loading must not touch the file: up to the first save the damaged bytes are still in
        // their place.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    // The save can't carry anything over from the unreadable text, so the new file holds this one
    // repository. The old bytes move to the name with ".damaged" added, where a user can still get
    // at them.
    first.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    QCOMPARE(root.keys(), QStringList{QStringLiteral("/srv/repo")});
    QFile kept(path + QStringLiteral(".damaged"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    // Neither the merge nor the save reports the same damage a second time.
    QCOMPARE(firstCritical.count() + secondCritical.count(), 1);

    // A new damage after a good write is reported again.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An object that is opened and never closed, which is enough to be damaged again, and
        // different from what was reported before.
        file.write("{");
    }
    second.loadData(QStringLiteral("/srv/repo"));
    // The report comes once the load (in the background) is waited for.
    QVERIFY(second.storedPackages().isEmpty());
    // The earlier good write came from the first store, yet the second one reports the new damage.
    // So what has been reported is remembered for the file, and a good write by either store ends
    // it.
    QCOMPARE(firstCritical.count() + secondCritical.count(), 2);
}

// Two directory levels are absent. A file that doesn't exist is a normal first start and gives no
// report, and the save creates both levels.
void TestDependsData::missingDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/ostvik/store.json"));
    DependsData store(path);
    QSignalSpy critical(&store, &DependsData::critical);
    store.loadData(QStringLiteral("/srv/repo"));
    store.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    QCOMPARE(critical.count(), 0);
    bool ok = false;
    QCOMPARE(readFile(path, &ok).keys(), QStringList{QStringLiteral("/srv/repo")});
    QVERIFY(ok);
}

// Runs the whole way through the engine: check, save on closing, a second open in a new shell.
// Each package must then show what the check had found, without another check.
void TestDependsData::resultsFollowTheEngine()
{
    QTemporaryDir work;
    DebCache debs(work.filePath(QStringLiteral("debs")));
    TempRepo repo(work.filePath(QStringLiteral("repo")));
    QString error;
    QVERIFY2(
        fillRepo(repo, debs,
                 {QStringLiteral("foo 1.0 amd64 ; bar (>= 1.0), nosuch"), QStringLiteral("bar 1.5 amd64")},
                 &error),
        qPrintable(error));
    const QString file = engineStorePath();
    // The tests that use the engine share this one path, so results left by an earlier one are
    // cleared away first.
    QFile::remove(file);

    QMap<QString, PackageInfo> checked;
    {
        RepoShell shell;
        shell.setDependsRepoType(DEPENDS_REPO_LOCAL);
        shell.openRepo(repo.path());
        QVERIFY(waitForJobs(shell));
        const QList<PackageInfoPtr> all = allPackages(shell);
        shell.checkDepends(all);
        QVERIFY(waitForJobs(shell));
        for (int i = 0; i < shell.packagesCount(); ++i) {
            // Stored by value, since the shell and its packages are gone when the comparison is
            // made.
            checked.insert(shell.packageAt(i)->name, *shell.packageAt(i));
        }
    }
    // "nosuch" is in no package of the repository, so the check must give foo an error. This makes
    // sure the comparison below is not between records that were never checked.
    QCOMPARE(checked.value(QStringLiteral("foo")).dependsStatus, int(DEPENDS_ERROR));
    QVERIFY(QFileInfo::exists(file));

    RepoShell shell;
    shell.openRepo(repo.path());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.packagesCount(), checked.size());
    for (int i = 0; i < shell.packagesCount(); ++i) {
        const PackageInfoPtr opened = shell.packageAt(i);
        QVERIFY(sameRecords(*opened, checked.value(opened->name)));
    }
}

void TestDependsData::unmatchedPackagesKeepIndexTrees_data()
{
    // Changes made with reprepro between the check and the next open ("remove name" or "add line"), and the
    // packages that then have no stored record of their own version.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("unmatched");
    QTest::newRow("nothing changed") << QStringList() << QStringList();
    // foo comes back as 2.0 with other dependencies, so the stored record for 1.0 no longer fits
    // and the tree must be the new one, bar (>= 2.0) | other.
    QTest::newRow("other version") << QStringList{QStringLiteral("remove foo"),
                                                  QStringLiteral("add foo 2.0 amd64 ; bar (>= 2.0) | other")}
                                   << QStringList{QStringLiteral("foo")};
    // No package is expected to be unmatched. The stored result of foo still counts even though
    // its dependency bar is gone, because a match looks at the package itself and not at what it
    // depends on.
    QTest::newRow("removed since the check") << QStringList{QStringLiteral("remove bar")} << QStringList();
    QTest::newRow("removed and added again in another version")
        << QStringList{QStringLiteral("remove bar"), QStringLiteral("add bar 1.6 amd64 ; libc6 (>= 2.36)")}
        << QStringList{QStringLiteral("bar")};
    QTest::newRow("added since the check")
        << QStringList{QStringLiteral("add new 1.0 amd64 ; foo, bar | baz")}
        << QStringList{QStringLiteral("new")};
}

void TestDependsData::unmatchedPackagesKeepIndexTrees()
{
    // The open builds the dependency trees of the index only for the packages the store has no results for;
    // every other package gets the stored results and trees.
    QFETCH(QStringList, changes);
    QFETCH(QStringList, unmatched);
    QTemporaryDir work;
    DebCache debs(work.filePath(QStringLiteral("debs")));
    TempRepo repo(work.filePath(QStringLiteral("repo")));
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    // "dup" lies in both components: one stored record serves both.
    const QStringList lines = {
        QStringLiteral("foo 1.0 amd64 ; bar (>= 1.0), nosuch"),  QStringLiteral("bar 1.5 amd64 ; libc6"),
        QStringLiteral("baz 1.0 amd64 ; foo | bar, zzz (<< 2)"), QStringLiteral("dup 1.0 amd64 ; foo"),
        QStringLiteral("contrib:dup 1.0 amd64 ; foo"),           QStringLiteral("plain 1.0 amd64")};
    QString error;
    QVERIFY2(fillRepo(repo, debs, lines, &error), qPrintable(error));
    const QString file = engineStorePath();
    QFile::remove(file);

    // A multimap, because "dup" is opened twice, once per component, and a plain map would keep
    // one of the two.
    QMultiMap<QString, PackageInfo> checked;
    {
        RepoShell shell;
        shell.setDependsRepoType(DEPENDS_REPO_LOCAL);
        shell.openRepo(repo.path());
        QVERIFY(waitForJobs(shell));
        const QList<PackageInfoPtr> all = allPackages(shell);
        // Five names, with "dup" counted in both components.
        QCOMPARE(all.size(), 6);
        shell.checkDepends(all);
        QVERIFY(waitForJobs(shell));
        for (int i = 0; i < shell.packagesCount(); ++i) {
            checked.insert(shell.packageAt(i)->name, *shell.packageAt(i));
        }
    }
    QVERIFY(checked.value(QStringLiteral("foo")).dependsStatus != DEPENDS_UNDEFINED);

    QHash<QString, QString> dependsOf;
    for (const QString &line : lines) {
        // The section after the last colon takes a component prefix off: "contrib:dup 1.0 amd64 ;
        // foo" is read as "dup". This works as long as none of these lines has an epoch in a
        // version, which would bring in another colon.
        dependsOf.insert(spec(line.section(QLatin1Char(':'), -1)).name, spec(line).depends);
    }
    for (const QString &change : changes) {
        // Everything behind the first word: "foo" for "remove foo", or the whole package line for
        // an "add".
        const QString what = change.section(QLatin1Char(' '), 1);
        if (change.startsWith(QLatin1String("remove "))) {
            QVERIFY2(repo.reprepro({QStringLiteral("remove"), repo.codename(), what}),
                     qPrintable(repo.lastError()));
        } else {
            const QString deb = debs.deb(what, &error);
            QVERIFY2(!deb.isEmpty(), qPrintable(error));
            // New packages go into main. The changes are made behind the engine's back, with no
            // shell open, so the store learns of them at the next open.
            QVERIFY2(repo.include(deb, QStringLiteral("main")), qPrintable(repo.lastError()));
            // Overwrites the old entry of the name, so the expected tree below is built from the
            // dependencies of the version that is now in the repository.
            dependsOf.insert(spec(what).name, spec(what).depends);
        }
    }

    RepoShell shell;
    shell.openRepo(repo.path());
    QVERIFY(waitForJobs(shell));
    QSet<QString> seen;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        const PackageInfoPtr opened = shell.packageAt(i);
        seen.insert(opened->name);
        if (unmatched.contains(opened->name)) {
            // As the index reader builds it, untouched by any stored record of that name.
            QCOMPARE(opened->dependsStatus, int(DEPENDS_UNDEFINED));
            // The expectation is built from the dependency text alone, the same way for a new
            // version and for a new package, so a leftover of the stored tree would show as a
            // difference.
            const PackageInfoPtr fromIndex =
                record(opened->name, opened->architecture, dependsOf.value(opened->name), opened->version);
            QVERIFY2(opened->dependMap == fromIndex->dependMap, qPrintable(opened->name));
            // The unmatched packages of the rows have dependencies, so an empty tree would mean
            // that the open took them for matched and never built one.
            QVERIFY(!opened->dependMap.isEmpty());
        } else {
            const QList<PackageInfo> before = checked.values(opened->name);
            QVERIFY2(!before.isEmpty(), qPrintable(opened->name));
            // For "dup" there are two checked records in the list. Both opened packages are
            // compared with the first, since a single stored record, without a component, serves
            // them both.
            QVERIFY2(sameRecords(*opened, before.first()), qPrintable(opened->name));
        }
    }
    for (const QString &name : unmatched) {
        // Guards the loop above: had the package not been opened at all, its branch would never
        // have run and the test would pass without checking it.
        QVERIFY2(seen.contains(name), qPrintable(name));
    }
}

// A store written by hand may hold two records of one package (name, architecture and version), far apart
// so that different readers take them: the package gets one of them, whole.
void TestDependsData::twoRecordsOfOnePackage()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The status also goes into both version texts, so one number marks a whole record. With
    // status 2 the constraint reads ">= 2.2" and the found version "2.2"; a mixture of two records
    // would carry both numbers.
    auto member = [](const QString &key, int status) {
        return QStringLiteral("\"%1\":{\"version\":\"1.0\",\"architecture\":\"amd64\",\"dependMap\":{"
                              "\"libc6\":{\"dependStatus\":%2,\"packages\":[{\"name\":\"libc6\",\"op\":"
                              "\">=\",\"dependVersion\":\"2.%2\",\"alt_op\":\"\",\"alt_dependVersion\":\"\","
                              "\"providers\":[],\"status\":%2,\"foundedVersions\":{\"Local\":{\"version\":"
                              "\"2.%2\",\"status\":1}}}]}},\"dependsStatus\":%2}")
            .arg(key)
            .arg(status);
    };
    // The two records of "a" form the first and the last member, with 20000 others in between,
    // which puts them at opposite ends of the file.
    QStringList members{member(QStringLiteral("a"), 1)};
    for (int i = 0; i < 20000; ++i) {
        // Fillers alternate between status 1 and 2, so data taken over from a neighbour is not
        // always recognizable by its value, but it is by the package it belongs to.
        members.append(member(QStringLiteral("filler%1").arg(i), 1 + i % 2));
    }
    members.append(member(QStringLiteral("a:second"), 2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"/srv/repo\":{%1}}").arg(members.join(QLatin1Char(','))).toUtf8());
    // Closed before the size is asked for and before the store reads, so the buffered end of the
    // text is on disk.
    file.close();
    // With 20002 members this asks for about 210 bytes each. If a member were made shorter, more
    // fillers would be needed to keep the file large enough to be read in several pieces.
    QVERIFY(file.size() > 4 * 1024 * 1024); // several pieces

    DependsData store(path);
    store.loadData(QStringLiteral("/srv/repo"));
    PackageInfoPtr package = record(QStringLiteral("a"), QStringLiteral("amd64"), QString());
    store.mergeStoredPackages({package});
    QCOMPARE(store.storedMatches(), QVector<bool>{true});
    // Which of the two wins is left open, as it may depend on the reader that finishes first. The
    // checks below take the status that did arrive and ask that the versions belong to the same
    // record.
    QVERIFY(package->dependsStatus == 1 || package->dependsStatus == 2);
    QCOMPARE(package->dependMap.keys(), QStringList{QStringLiteral("libc6")});
    const Package &libc = package->dependMap.first().packages.first();
    QCOMPARE(libc.dependVersion(), QStringLiteral("2.%1").arg(package->dependsStatus));
    QCOMPARE(libc.foundedVersions.value(QStringLiteral("Local")).version,
             QStringLiteral("2.%1").arg(package->dependsStatus));
}

// The form of a repository's member as QJsonDocument writes it, member by member (a QJsonObject of many
// members costs more with each insert): one member per key, keys in QString order, the first architecture
// of a name under the name and each further one under "name:architecture", the later record of a key
// counting.
QByteArray referenceForm(const QList<PackageInfoPtr> &packages)
{
    // Architecture of the first record seen for each name. It depends on the order of the list,
    // not on the architecture's name, so the list must be walked in its original order.
    QHash<QString, QString> firstArchitecture;
    QMap<QString, PackageInfoPtr> members;
    for (const PackageInfoPtr &package : packages) {
        if (!package) {
            continue;
        }
        // value() falls back to the package's own architecture when the name is new, and so makes
        // it the first. For "a" in amd64 and then i386 this gives the keys "a" and "a:i386".
        const QString first = firstArchitecture.value(package->name, package->architecture);
        firstArchitecture.insert(package->name, first);
        // insert() replaces an earlier record with the same key, which gives the rule that the
        // later one counts; the map's order supplies the sorted keys.
        members.insert(first == package->architecture
                           ? package->name
                           : package->name + QLatin1Char(':') + package->architecture,
                       package);
    }
    QByteArray form = "{";
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        QJsonObject one;
        one.insert(it.key(), DependsData::packageInfoToJson(**it));
        const QByteArray text = QJsonDocument(one).toJson(QJsonDocument::Compact);
        if (it != members.cbegin()) {
            form.append(',');
        }
        // Cuts the braces off the one-member object, so {"a":{...}} adds "a":{...} to the list
        // being built.
        form.append(text.mid(1, text.size() - 2));
    }
    form.append('}');
    return form;
}

void TestDependsData::largeRepositoryForm_data()
{
    QTest::addColumn<QList<PackageInfoPtr>>("packages");
    // Kept small because rows hold tens of thousands of these. The seed goes into the version, the
    // constraint and the found version, and so two records for one key can be told apart in the
    // text.
    auto small = [](const QString &name, const char *architecture, int seed) {
        PackageInfoPtr info =
            record(name, QString::fromLatin1(architecture), QStringLiteral("libc6 (>= 2.%1)").arg(seed),
                   QStringLiteral("1.%1").arg(seed));
        // Runs through -1, 0 and 1 as the seed grows, so the text also contains negative numbers.
        info->dependsStatus = seed % 3 - 1;
        info->dependMap.first().packages[0].foundedVersions.insert(
            QStringLiteral("Local"), FoundVersion{QStringLiteral("2.%1").arg(seed), seed % 2});
        return info;
    };
    QList<PackageInfoPtr> ordered;
    for (int i = 0; i < 20000; ++i) {
        // Padded to five digits ("p00007"), so the order of the names is the order of the numbers
        // and the list is sorted from the start.
        ordered.append(small(QStringLiteral("p%1").arg(i, 5, 10, QLatin1Char('0')), "amd64", i));
    }
    QTest::newRow("in name order, many pieces") << ordered;

    // Names that share their first eight units and more, that are shorter than eight, that begin others,
    // and that hold non-ASCII text, in no order.
    QList<PackageInfoPtr> shuffled;
    const QStringList stems = {QStringLiteral("python3-"),
                               QStringLiteral("golang-github-"),
                               QStringLiteral("lib"),
                               QStringLiteral("librust-"),
                               QStringLiteral("x"),
                               QString::fromUtf8("\u00fcn\u00ef-"),
                               QString::fromUtf8("zzzz\U0001F600-")};
    for (int i = 0; i < 30000; ++i) {
        const QString &stem = stems.at(i % stems.size());
        // Every fifth name uses a cut stem: 10 picks "librust-", keeps three letters and gives
        // "lib2". The others get scattered numbers: 1 gives "golang-github-7919". At most four
        // units are kept, so the surrogate pair behind "zzzz" is never split.
        shuffled.append(small(i % 5 == 0 ? stem.left(1 + i % 4) + QString::number(i / 5)
                                         : stem + QString::number(i * 7919 % 30011),
                              "amd64", i));
    }
    // The seed is fixed, so a failing order comes back on the next run.
    QRandomGenerator random(20);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    QTest::newRow("out of order, shared prefixes") << shuffled;

    // Several architectures and components of a name, its further architectures' keys falling between
    // other names ("x-1" < "x0" < "x:i386" < "xa"), a package named like such a key, and an empty place.
    QList<PackageInfoPtr> architectures;
    for (int i = 0; i < 1500; ++i) {
        const QString name = QStringLiteral("n%1").arg(i % 700);
        // Which architecture comes first differs by name. "n0" appears as amd64 (0), i386 (700)
        // and arm64 (1400), and so amd64 has the bare key; "n1" starts with i386 (1), and amd64
        // (1401) goes under "n1:amd64".
        architectures.append(small(name, i % 3 == 0 ? "amd64" : i % 3 == 1 ? "i386" : "arm64", i));
        // The same name and architecture come back after 700 rounds with another seed, so the
        // later record has to replace the earlier one.
        architectures.append(small(name + QStringLiteral("-1"), "amd64", i));
        // "n1" with "0" added is also the name "n10", so the two series meet on some keys.
        architectures.append(small(name + QStringLiteral("0"), "i386", i));
        architectures.append(small(name + QStringLiteral("a"), "amd64", i));
    }
    architectures.append(small(QStringLiteral("y"), "amd64", 1));
    // This package's real name equals the key that "y" in i386 gets below. Both claim "y:i386",
    // and the later one, with seed 3, must be the one written.
    architectures.append(small(QStringLiteral("y:i386"), "amd64", 2));
    // A null pointer in the list is skipped and leaves neither a member nor a stray comma.
    architectures.append(PackageInfoPtr());
    architectures.append(small(QStringLiteral("y"), "i386", 3));
    // A third record for the same key, placed far ahead of the others, so that with the list split
    // into pieces the rivals are likely to be in different ones.
    architectures.insert(100, small(QStringLiteral("y:i386"), "amd64", 4));
    QTest::newRow("architectures and components") << architectures;
}

// A large repository is written in pieces side by side: the text, in memory and as saved, is the one
// QJsonDocument writes, byte for byte.
void TestDependsData::largeRepositoryForm()
{
    QFETCH(QList<PackageInfoPtr>, packages);
    const QByteArray expected = referenceForm(packages);
    // Checked in memory first; if this passes and the comparison of the file fails, the fault is
    // in the saving and not in the form.
    QCOMPARE(DependsData::repositoryJson(packages), expected);
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    store.savePackages(packages);
    QFile file(storePath(dir));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is the repository's text inside a root object with a single key, with no newline at
    // the end.
    QCOMPARE(file.readAll(), QByteArray("{\"/srv/repo\":" + expected + '}'));
}

void TestDependsData::saveAfterFileChanged_data()
{
    // The file between the load and the save: a function of its text, and whether the members the load
    // found still stand where they were.
    QTest::addColumn<TextEdit>("edit");
    // Used to check membersFit directly. The save itself has to give the right result in either
    // case.
    QTest::addColumn<bool>("fits");
    // The lambda keeps bare pointers, which is fine for the string literals passed here because
    // they live as long as the program; a temporary buffer would not do.
    auto replace = [](const char *from, const char *to) {
        return TextEdit([from, to](const QByteArray &text) {
            QByteArray edited = text;
            return edited.replace(from, to);
        });
    };
    QTest::newRow("unchanged") << TextEdit([](const QByteArray &text) { return text; }) << true;
    // 9.11 is the version stored for /srv/aaa. The positions still fit while the content differs,
    // so a save has to copy the bytes of the current file and not those it loaded.
    QTest::newRow("a value changed, same length") << replace("\"9.11\"", "\"8.22\"") << true;
    // /srv/aaa gets one byte shorter and /srv/zzz one longer. The size stays the same while the
    // text in between moves by one byte, so comparing sizes would not reveal the change.
    QTest::newRow("members moved, same size") << TextEdit([](const QByteArray &text) {
        QByteArray edited = text;
        return edited.replace("\"9.11\"", "\"9.1\"").replace("\"7.3\"", "\"7.33\"");
    }) << false;
    // The positions agree and the name at one of them does not, so a check of the offsets alone
    // would carry the member over under its old name.
    QTest::newRow("a member renamed, same length") << replace("\"/srv/aaa\"", "\"/srv/abc\"") << false;
    // The pattern with the opening brace occurs just at the start of the file, so this puts one
    // blank in front and moves every member by one byte.
    QTest::newRow("blanks added") << replace("{\"/srv/", " {\"/srv/") << false;
}

// A store's save carries the other repositories over as the file holds them at the save, however the file
// changed since the store read it (in place, within the same second).
void TestDependsData::saveAfterFileChanged()
{
    QFETCH(TextEdit, edit);
    QFETCH(bool, fits);
    QTemporaryDir dir;
    const QString path = storePath(dir);
    const QList<std::pair<QString, QString>> repositories = {
        {QStringLiteral("/srv/aaa"), QStringLiteral("9.11")},
        {QStringLiteral("/srv/repo"), QStringLiteral("1.0")},
        {QStringLiteral("/srv/zzz"), QStringLiteral("7.3")}};
    for (const auto &repository : repositories) {
        // One store per repository, each saving in turn, so the file is built up the way several
        // engines would do it.
        DependsData writer(path);
        writer.loadData(repository.first);
        writer.savePackages({checkedRecord(QStringLiteral("p"), QStringLiteral("amd64"), repository.second)});
    }
    DependsData store(path);
    store.loadData(QStringLiteral("/srv/repo"));
    // Ends the load in the background. Without this the edit below could reach the file before the
    // store had read it, and the case under test would not arise.
    QVERIFY(store.storedPackages().size() == 1);

    QFile file(path);
    // Opened for reading and writing, without truncation, so the edit goes into the same file and
    // keeps its inode, which makes the change harder to see from outside.
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray before = file.readAll();
    const QByteArray after = edit(before);
    // A shorter text would leave the old end of the file behind it, since nothing cuts the file
    // off; an edit must keep the size or add to it.
    QVERIFY(after.size() >= before.size());
    // readAll left the position at the end, so the new text would otherwise be appended.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(after), qint64(after.size()));
    file.close();
    DependsStoreLoader::Scan scan;
    // The members are scanned from the text before the edit and then held against the text after
    // it, the same question a save faces when the file has changed since the load.
    QVERIFY(DependsStoreLoader::scan(before.constData(), before.size(), QByteArray(), &scan));
    QCOMPARE(DependsStoreLoader::membersFit(after.constData(), after.size(), scan.members), fits);

    const QJsonObject edited = QJsonDocument::fromJson(after).object();
    // Makes sure the edit left valid JSON with its three repositories; a broken edit would make
    // the comparison below meaningless.
    QCOMPARE(edited.size(), 3);
    store.savePackages({checkedRecord(QStringLiteral("p"), QStringLiteral("amd64"), QStringLiteral("2.0"))});
    bool ok = false;
    QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    QCOMPARE(storedVersion(root, QStringLiteral("/srv/repo")), QStringLiteral("2.0"));
    root.remove(QStringLiteral("/srv/repo"));
    QJsonObject others = edited;
    others.remove(QStringLiteral("/srv/repo"));
    // Apart from the store's own member the file must equal the edited text, so in the renaming
    // row it has /srv/abc and no longer /srv/aaa.
    QCOMPARE(root, others);
}

int main(int argc, char **argv)
{
    // Created before the branch below, as both the tests and the child process run with it;
    // applicationFilePath, which writersInProcesses uses to start the child, depends on it too.
    QCoreApplication app(argc, argv);
    // Five arguments: the program, the switch, the file, the repository and the number of saves.
    // This is handled before qExec, which would reject the unknown switch.
    if (argc == 5 && qstrcmp(argv[1], "--store-writer") == 0) {
        return runWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    }
    TestDependsData test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dependsdata.moc"
