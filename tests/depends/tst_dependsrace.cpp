// Built with ThreadSanitizer: while a dependency check runs, the main thread keeps reading the package
// records it shares with the engine, as the views do, and reads each checked record it is handed. The check
// must never write a record the main thread may read, so the sanitizer reports nothing. And while an open, an
// add, a dependency check and a change job run, a reader standing in for the GUI thread calls every accessor
// and setter of the engine.
//
// The job runs on a thread of the test's own and hands its records over through a channel the sanitizer can
// see (a std::mutex); Qt's own queues synchronise inside the uninstrumented Qt libraries, which would hide
// the order from the sanitizer (tsan.supp drops the reports that only Qt's internals make).
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/aptroot.h"
#include "tests/support/enginetestutils.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace DependsFixture;

class TestDependsRace : public QObject
{
    Q_OBJECT
private slots:
    void checkWhileReading();
    void accessorsDuringJobs();
};

namespace {

// What a view reads of a record.
int readRecord(const PackageInfoPtr &package)
{
    int sum = package->dependsStatus + package->name.size() + package->version.size();
    for (auto entry = package->dependMap.cbegin(); entry != package->dependMap.cend(); ++entry) {
        sum += entry.value().dependStatus + entry.key().size();
        for (const Package &alternative : entry.value().packages) {
            sum += alternative.status() + alternative.name().size() + alternative.providers().size();
            for (auto found = alternative.foundedVersions.cbegin();
                 found != alternative.foundedVersions.cend(); ++found) {
                sum += found.value().status + found.value().version.size() + found.key().size();
            }
        }
    }
    return sum;
}

// What the windows read of an engine while its job runs, and the settings they give it.
long long readEngine(RepoShell &shell, const QStringList &enabled, const PackageInfoPtr &probe)
{
    long long sum = shell.repoPath().size();
    const RepoInfo info = shell.repoInfo();
    sum += info.name.size() + info.codename.size() + info.architectures.size() + info.components.size();
    const int count = shell.packagesCount();
    for (int i = 0; i <= count; ++i) {
        const PackageInfoPtr package = shell.packageAt(i);
        if (package) {
            sum += package->name.size() + package->version.size();
        }
    }
    sum += shell.findPackage(probe);
    sum += shell.isSingleArchitecture() ? 1 : 0;
    sum += shell.startMessage().size();
    sum += shell.processedCount();
    sum += shell.isRunning() ? 1 : 0;
    sum += shell.result();
    sum += shell.upgradablePackages().size();
    sum += shell.lastOutput().size() + shell.lastError().size();
    sum += shell.enabledRepos().size() + shell.aliases().size();
    // gpgKeys() lists the key ring afresh (it holds no engine state), so it stays out of this loop.
    sum += shell.packagesConf().size() + shell.tempDir().size();
    sum +=
        shell.sourcesListEntry(true, QStringLiteral("amd64"), 8080, HTTP, QStringLiteral("localhost")).size();
    sum += shell.sourcesListEntry(false, QString(), 0, LOCAL, QString()).size();
    shell.setEnabledRepos(enabled);
    shell.setAliases({{enabled.value(0), QStringLiteral("source")}});
    shell.setDependsRepoType(DEPENDS_REPO_ALL);
    shell.setCheckDependsOnAdd(true);
    return sum;
}

} // namespace

void TestDependsRace::checkWhileReading()
{
    QTemporaryDir work;
    DebCache debs(work.filePath(QStringLiteral("debs")));
    QString error;
    QStringList localLines;
    QStringList sourceLines;
    for (int i = 0; i < 30; ++i) {
        localLines.append(QStringLiteral("pkg%1 1.%1 amd64 ; pkg%2 (>= 1.0), lib%3 | alt%3, virt%4 ; prov%1")
                              .arg(i)
                              .arg((i + 1) % 30)
                              .arg(i % 7)
                              .arg(i % 5));
    }
    for (int i = 0; i < 9; ++i) {
        sourceLines.append(QStringLiteral("lib%1 2.%1 amd64 ; ; virt%2 (= 1.0)").arg(i).arg(i % 6));
    }
    TempRepo local(work.filePath(QStringLiteral("local")));
    QVERIFY2(fillRepo(local, debs, localLines, &error), qPrintable(error));
    TempRepo source(work.filePath(QStringLiteral("source")));
    source.setCodename(QStringLiteral("sid"));
    QVERIFY2(fillRepo(source, debs, sourceLines, &error), qPrintable(error));
    AptRoot apt;
    QVERIFY2(apt.addRepo(source), qPrintable(apt.lastError()));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    apt.setAsEnvironment();

    RepoShell shell;
    shell.setEnabledRepos({sourceKey(source, {QStringLiteral("amd64")})});
    // Opened in this thread, so that every record is made where it is read.
    QCOMPARE(shell.openRepoJob(local.path()), int(RepoShell::SUCCESS));
    const QList<PackageInfoPtr> originals = allPackages(shell);
    QCOMPARE(originals.size(), 30);

    std::mutex channelMutex;
    QList<PackageInfoPtr> channel;
    connect(
        &shell, &RepoShell::packageChanged, &shell,
        [&](const PackageInfoPtr &package) {
            std::lock_guard<std::mutex> lock(channelMutex);
            channel.append(package);
        },
        Qt::DirectConnection);

    // Reader and job each on a thread of their own: neither stack runs through Qt, whose own synchronisation
    // the sanitizer cannot see (reports with Qt frames are suppressed).
    std::atomic<bool> done{false};
    int result = -100;
    QList<PackageInfoPtr> received;
    long long reads = 0;
    std::thread reader([&] {
        bool last = false;
        while (!last) {
            last = done.load(std::memory_order_acquire);
            for (const PackageInfoPtr &package : qAsConst(originals)) {
                reads += readRecord(package);
            }
            {
                std::lock_guard<std::mutex> lock(channelMutex);
                received.append(channel);
                channel.clear();
            }
            for (const PackageInfoPtr &package : qAsConst(received)) {
                reads += readRecord(package);
            }
        }
    });
    std::thread job([&] {
        result = shell.checkDependsJob(originals);
        done.store(true, std::memory_order_release);
    });
    job.join();
    reader.join();
    QVERIFY(reads != 0);
    QCOMPARE(result, int(RepoShell::SUCCESS));
    QCOMPARE(received.size(), originals.size());
    int checked = 0;
    for (const PackageInfoPtr &package : qAsConst(received)) {
        checked += package->dependsStatus != DEPENDS_UNDEFINED ? 1 : 0;
    }
    QCOMPARE(checked, originals.size());
    for (const PackageInfoPtr &package : qAsConst(originals)) {
        QCOMPARE(package->dependsStatus, int(DEPENDS_UNDEFINED));
    }
}

void TestDependsRace::accessorsDuringJobs()
{
    QTemporaryDir work;
    DebCache debs(work.filePath(QStringLiteral("debs")));
    QString error;
    QStringList localLines;
    for (int i = 0; i < 20; ++i) {
        localLines.append(QStringLiteral("pkg%1 1.%1 amd64 ; pkg%2 (>= 1.0), lib%3 | alt%3")
                              .arg(i)
                              .arg((i + 1) % 20)
                              .arg(i % 4));
    }
    TempRepo local(work.filePath(QStringLiteral("local")));
    QVERIFY2(fillRepo(local, debs, localLines, &error), qPrintable(error));
    TempRepo source(work.filePath(QStringLiteral("source")));
    source.setCodename(QStringLiteral("sid"));
    QVERIFY2(
        fillRepo(source, debs, {QStringLiteral("lib1 2.1 amd64"), QStringLiteral("lib2 2.2 amd64")}, &error),
        qPrintable(error));
    AptRoot apt;
    QVERIFY2(apt.addRepo(source), qPrintable(apt.lastError()));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    apt.setAsEnvironment();
    const QString added = debs.deb(QStringLiteral("extra 1.0 amd64 ; pkg3, lib2"), &error);
    QVERIFY2(!added.isEmpty(), qPrintable(error));
    const QStringList enabled = {sourceKey(source, {QStringLiteral("amd64")})};

    RepoShell shell;
    shell.setEnabledRepos(enabled);
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = QStringLiteral("pkg7");

    // The jobs run their bodies on a thread of the test's own (through the engine's queue they would run on
    // Qt's pool, whose frames the suppressions drop); the reader is not the engine's thread, as the GUI
    // thread is not the job's.
    std::atomic<bool> done{false};
    long long reads = 0;
    long long rounds = 0;
    std::thread reader([&] {
        bool last = false;
        while (!last) {
            last = done.load(std::memory_order_acquire);
            reads += readEngine(shell, enabled, probe);
            ++rounds;
        }
    });
    QList<int> results;
    int packages = 0;
    std::thread job([&] {
        results << shell.openRepoJob(local.path());
        results << shell.addPackagesJob({added}, QString(), false, QString());
        const QList<PackageInfoPtr> all = allPackages(shell);
        packages = all.size();
        results << shell.checkDependsJob(all);
        RepoInfo info = shell.repoInfo();
        info.version = QStringLiteral("13");
        results << shell.changeRepoJob(local.path(), info);
        done.store(true, std::memory_order_release);
    });
    job.join();
    reader.join();
    QVERIFY(reads != 0);
    QVERIFY(rounds > 4);
    QCOMPARE(results,
             QList<int>({RepoShell::SUCCESS, RepoShell::SUCCESS, RepoShell::SUCCESS, RepoShell::SUCCESS}));
    QCOMPARE(packages, 21);
    QCOMPARE(shell.packagesCount(), 21);
    QCOMPARE(shell.repoInfo().version, QStringLiteral("13"));
}

QTEST_GUILESS_MAIN(TestDependsRace)
#include "tst_dependsrace.moc"
