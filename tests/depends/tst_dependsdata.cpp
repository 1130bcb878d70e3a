// The dependency store: its file form, the merge rule, following a repository that moves or is removed,
// writers in several threads and processes, damaged files, and the engine's use of it.
#include "engine/dependsdata.h"
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/enginetestutils.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QtTest>

using namespace DependsFixture;

namespace {

// A record as the check leaves it: answers, a second constraint and nested providers.
PackageInfoPtr checkedRecord(const QString &name, const QString &architecture, const QString &version)
{
    PackageInfoPtr info =
        record(name, architecture, QStringLiteral("libc6 (>= 2.14), libc6 (<< 3), virt | alt"), version);
    info->dependsStatus = DEPENDS_ERROR;
    PackageDepend &libc = info->dependMap[QStringLiteral("libc6")];
    libc.dependStatus = DEPENDS_SUCCESS;
    libc.packages[0].setStatus(DEPENDS_SUCCESS);
    libc.packages[0].foundedVersions.insert(QStringLiteral("Local"),
                                            FoundVersion{QStringLiteral("2.36-9"), 1});
    libc.packages[0].foundedVersions.insert(QStringLiteral("http://deb.example.org bookworm amd64"),
                                            FoundVersion{QStringLiteral("2.36-9+deb12u4"), 1});
    PackageDepend &virt = info->dependMap[QStringLiteral("virt | alt")];
    virt.dependStatus = DEPENDS_ERROR;
    Package provider(QStringLiteral("prov"));
    provider.foundedVersions.insert(QStringLiteral("Local"), FoundVersion{QStringLiteral("1.0"), 0});
    Package inner(QStringLiteral("inner"));
    inner.setStatus(DEPENDS_UNDEFINED);
    provider.addProvider(inner);
    virt.packages[0].addProvider(provider);
    virt.packages[0].setStatus(DEPENDS_ERROR);
    return info;
}

bool sameRecords(const PackageInfo &a, const PackageInfo &b)
{
    return a == b && a.dependMap == b.dependMap && a.dependsStatus == b.dependsStatus;
}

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

} // namespace

class TestDependsData : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void fileForm();
    void mergeRule_data();
    void mergeRule();
    void oneObjectPerName();
    void emptyPathIgnored();
    void moveWithRepository_data();
    void moveWithRepository();
    void removal();
    void writersInThreads();
    void writersInProcesses();
    void damagedFile_data();
    void damagedFile();
    void missingDirectory();
    void resultsFollowTheEngine();

private:
    QString storePath(const QTemporaryDir &dir) const
    {
        return dir.filePath(QStringLiteral("ostvik/store.json"));
    }
};

// The version stored for the package "p" of a repository.
static QString storedVersion(const QJsonObject &root, const QString &repo)
{
    return root.value(repo)
        .toObject()
        .value(QStringLiteral("p"))
        .toObject()
        .value(QStringLiteral("version"))
        .toString();
}

void TestDependsData::roundTrip()
{
    QTemporaryDir dir;
    const QList<PackageInfoPtr> packages = {
        checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0")),
        checkedRecord(QStringLiteral("b"), QStringLiteral("i386"), QStringLiteral("1:2.0-1"))};
    {
        DependsData store(storePath(dir));
        store.loadData(QStringLiteral("/srv/repo"));
        QVERIFY(store.storedPackages().isEmpty());
        store.savePackages(packages);
    }
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    const QSet<PackageInfo> stored = store.storedPackages();
    QCOMPARE(stored.size(), 2);
    for (const PackageInfoPtr &package : packages) {
        const auto found = stored.constFind(*package);
        QVERIFY(found != stored.constEnd());
        QVERIFY(sameRecords(*found, *package));
        QCOMPARE(found->component, QString());
    }
    const Package libc =
        stored.constFind(*packages.first())->dependMap.value(QStringLiteral("libc6")).packages.first();
    QCOMPARE(libc.toString(), QStringLiteral("libc6 (>= 2.14 & << 3)"));
}

void TestDependsData::fileForm()
{
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    PackageInfoPtr package =
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("bar (>= 1)"));
    package->dependsStatus = DEPENDS_SUCCESS;
    Package &bar = package->dependMap[QStringLiteral("bar")].packages[0];
    bar.setStatus(DEPENDS_SUCCESS);
    bar.foundedVersions.insert(QStringLiteral("Local"), FoundVersion{QStringLiteral("1.2"), 1});
    package->dependMap[QStringLiteral("bar")].dependStatus = DEPENDS_SUCCESS;
    store.savePackages({package});

    QFile file(storePath(dir));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("\n    \"/srv/repo\": {"));
    const QJsonObject expected = QJsonDocument::fromJson(R"({"/srv/repo": {"foo": {
        "architecture": "amd64", "version": "1.0", "dependsStatus": 1,
        "dependMap": {"bar": {"dependStatus": 1, "packages": [{
            "name": "bar", "op": ">=", "dependVersion": "1", "alt_op": "", "alt_dependVersion": "",
            "providers": [], "status": 1,
            "foundedVersions": {"Local": {"version": "1.2", "status": 1}}}]}}}}})")
                                     .object();
    QCOMPARE(QJsonDocument::fromJson(text).object(), expected);
}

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
    const PackageInfo before = *opened;
    store.mergeStoredPackages({opened});
    if (merged) {
        QVERIFY(opened->dependMap == stored->dependMap);
        QCOMPARE(opened->dependsStatus, stored->dependsStatus);
    } else {
        QVERIFY(sameRecords(*opened, before));
    }
    QCOMPARE(opened->version, version);

    // Another repository's key gives nothing.
    DependsData other(storePath(dir));
    other.loadData(QStringLiteral("/srv/other"));
    QVERIFY(other.storedPackages().isEmpty());
}

void TestDependsData::oneObjectPerName()
{
    QTemporaryDir dir;
    const PackageInfoPtr amd64 =
        checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"));
    const PackageInfoPtr i386 =
        checkedRecord(QStringLiteral("a"), QStringLiteral("i386"), QStringLiteral("1.0"));
    i386->dependsStatus = DEPENDS_SUCCESS;
    {
        DependsData store(storePath(dir));
        store.loadData(QStringLiteral("/srv/repo"));
        store.savePackages({amd64, i386});
    }
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    const PackageInfoPtr openedAmd64 = record(QStringLiteral("a"), QStringLiteral("amd64"), QString());
    const PackageInfoPtr openedI386 = record(QStringLiteral("a"), QStringLiteral("i386"), QString());
    store.mergeStoredPackages({openedAmd64, openedI386});
    QCOMPARE(openedAmd64->dependsStatus, int(DEPENDS_UNDEFINED));
    QCOMPARE(openedI386->dependsStatus, int(DEPENDS_SUCCESS));
}

void TestDependsData::emptyPathIgnored()
{
    QTemporaryDir dir;
    DependsData store(storePath(dir));
    store.loadData(QStringLiteral("/srv/repo"));
    store.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    store.loadData(QStringLiteral("/srv/repo"));
    QCOMPARE(store.storedPackages().size(), 1);
    store.loadData(QString());
    store.changePath(QString());
    QCOMPARE(store.repoPath(), QStringLiteral("/srv/repo"));
    QCOMPARE(store.storedPackages().size(), 1);
    QVERIFY(readFile(storePath(dir)).contains(QStringLiteral("/srv/repo")));
}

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
    if (newStored) {
        store.loadData(QStringLiteral("/srv/new"));
        store.savePackages(
            {checkedRecord(QStringLiteral("stale"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    }
    store.loadData(QStringLiteral("/srv/third"));
    store.savePackages(
        {checkedRecord(QStringLiteral("kept"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    store.loadData(QStringLiteral("/srv/old"));
    if (oldStored) {
        store.savePackages(
            {checkedRecord(QStringLiteral("moved"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    }
    const QJsonValue before = readFile(storePath(dir)).value(QStringLiteral("/srv/old"));

    store.changePath(QStringLiteral("/srv/new"));
    QCOMPARE(store.repoPath(), QStringLiteral("/srv/new"));
    const QJsonObject root = readFile(storePath(dir));
    QVERIFY(!root.contains(QStringLiteral("/srv/old")));
    QCOMPARE(root.value(QStringLiteral("/srv/new")).toObject(), before.toObject());
    QCOMPARE(root.value(QStringLiteral("/srv/new")).toObject().keys(),
             oldStored ? QStringList{QStringLiteral("moved")} : QStringList());
    QCOMPARE(root.value(QStringLiteral("/srv/third")).toObject().keys(), QStringList{QStringLiteral("kept")});

    // Later saves go to the new key.
    store.savePackages(
        {checkedRecord(QStringLiteral("after"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    QCOMPARE(readFile(storePath(dir)).value(QStringLiteral("/srv/new")).toObject().keys(),
             QStringList{QStringLiteral("after")});
}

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
    QCOMPARE(readFile(storePath(dir)).keys(), QStringList{QStringLiteral("/srv/other")});
}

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

void TestDependsData::writersInProcesses()
{
    QTemporaryDir dir;
    const QString path = storePath(dir);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QProcess other;
    other.setProgram(QCoreApplication::applicationFilePath());
    other.setArguments(
        {QStringLiteral("--store-writer"), path, QStringLiteral("/srv/process"), QStringLiteral("60")});
    other.setStandardInputFile(QProcess::nullDevice());
    other.start();
    QVERIFY(other.waitForStarted());
    runWriter(path, QStringLiteral("/srv/here"), 60);
    QVERIFY(other.waitForFinished(120000));
    QCOMPARE(other.exitCode(), 0);
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    for (const QString &repo : {QStringLiteral("/srv/process"), QStringLiteral("/srv/here")}) {
        QCOMPARE(storedVersion(root, repo), QStringLiteral("1.59"));
    }
}

void TestDependsData::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray(
        R"({"/srv/repo": {"a": {"version": "1.0", "architecture": "amd64", "depe)");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("\x01\x02 garbage");
}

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
    DependsData second(path);
    QSignalSpy firstCritical(&first, &DependsData::critical);
    QSignalSpy secondCritical(&second, &DependsData::critical);
    first.loadData(QStringLiteral("/srv/repo"));
    first.loadData(QStringLiteral("/srv/repo"));
    second.loadData(QStringLiteral("/srv/repo"));
    // Reported once, whichever store read it.
    QCOMPARE(firstCritical.count() + secondCritical.count(), 1);
    QVERIFY(first.storedPackages().isEmpty());
    const PackageInfoPtr opened =
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("libc6"));
    const PackageInfo before = *opened;
    first.mergeStoredPackages({opened});
    QVERIFY(sameRecords(*opened, before));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    first.savePackages({checkedRecord(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("1.0"))});
    bool ok = false;
    const QJsonObject root = readFile(path, &ok);
    QVERIFY(ok);
    QCOMPARE(root.keys(), QStringList{QStringLiteral("/srv/repo")});
    QFile kept(path + QStringLiteral(".damaged"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    QCOMPARE(firstCritical.count() + secondCritical.count(), 1);

    // A new damage after a good write is reported again.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{");
    }
    second.loadData(QStringLiteral("/srv/repo"));
    QCOMPARE(firstCritical.count() + secondCritical.count(), 2);
}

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
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/ostvik/nimb-admin-repo-dependencies.json");
    QFile::remove(file);

    QMap<QString, PackageInfo> checked;
    {
        RepoShell shell;
        shell.setDependsRepoType(DEPENDS_REPO_LOCAL);
        shell.openRepo(repo.path());
        QVERIFY(waitForJobs(shell));
        QList<PackageInfoPtr> all;
        for (int i = 0; i < shell.packagesCount(); ++i) {
            all.append(shell.packageAt(i));
        }
        shell.checkDepends(all);
        QVERIFY(waitForJobs(shell));
        for (int i = 0; i < shell.packagesCount(); ++i) {
            checked.insert(shell.packageAt(i)->name, *shell.packageAt(i));
        }
    }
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--store-writer") == 0) {
        return runWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    }
    TestDependsData test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dependsdata.moc"
