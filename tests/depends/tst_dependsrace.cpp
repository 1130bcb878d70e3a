// Built with ThreadSanitizer: while a dependency check runs, the main thread keeps reading the package
// records it shares with the engine, as the views do, and reads each checked record it is handed. The check
// must never write a record the main thread may read, so the sanitizer reports nothing.
//
// The job runs on a thread of the test's own and hands its records over through a channel the sanitizer can
// see (a std::mutex); Qt's own queues synchronise inside the uninstrumented Qt libraries, which would hide
// the order from the sanitizer (tsan.supp drops the reports that only Qt's internals make).
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/aptroot.h"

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
    QList<PackageInfoPtr> originals;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        originals.append(shell.packageAt(i));
    }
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

QTEST_GUILESS_MAIN(TestDependsRace)
#include "tst_dependsrace.moc"
