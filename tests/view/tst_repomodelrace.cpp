// Built with ThreadSanitizer: a RepoModel follows an open that is stopped midway. The job thread announces
// packages, is stopped, closes the repository again and announces the empty path, while the model (in the
// main thread) builds its tree, reads the engine's path and description on each path change, and reads the
// records of its rows. Nothing may race.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "view/repoitem.h"
#include "view/repomodel.h"

#include <QtTest>

#include <atomic>

class TestRepoModelRace : public QObject
{
    Q_OBJECT
private slots:
    void stoppedOpen();
};

void TestRepoModelRace::stoppedOpen()
{
    QTemporaryDir work;
    const QString repo = work.filePath(QStringLiteral("repo"));
    QVERIFY(DebBuilder::writeTextFile(
        repo + QStringLiteral("/conf/distributions"),
        QStringLiteral(
            "Codename: race\nSuite: stable\nVersion: 1\nArchitectures: amd64\nComponents: main\n")));
    const int count = 4000;
    QString index;
    for (int i = 0; i < count; ++i) {
        index += QStringLiteral(
                     "Package: pkg%1\nVersion: 1.%1\nArchitecture: amd64\nMaintainer: M <m@example.org>\n"
                     "Depends: libc6 (>= 2.34), pkg%2 | alt%2\nSection: utils\nPriority: optional\n"
                     "Filename: pool/main/p/pkg%1/pkg%1_1.%1_amd64.deb\nDescription: package %1\n\n")
                     .arg(i)
                     .arg((i + 1) % count);
    }
    QVERIFY(
        DebBuilder::writeTextFile(repo + QStringLiteral("/dists/race/main/binary-amd64/Packages"), index));

    RepoShell shell;
    RepoModel model(&shell);
    std::atomic<int> announced{0};
    // Stop from the job thread once half of the packages were announced.
    connect(
        &shell, &RepoShell::packageAdded, &shell,
        [&](const PackageInfoPtr &) {
            if (++announced == count / 2) {
                shell.stop();
            }
        },
        Qt::DirectConnection);
    int resets = 0;
    connect(&model, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
    shell.openRepo(repo);
    long long reads = 0;
    QElapsedTimer timer;
    timer.start();
    while (shell.isRunning() && timer.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const QModelIndex &row : RepoModel::leafIndexes(&model, QModelIndex())) {
            const PackageInfoPtr package = row.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>();
            reads += package->name.size() + package->version.size() + package->dependMap.size();
        }
    }
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QVERIFY(announced.load() >= count / 2);
    QVERIFY(announced.load() < count);
    // The path was set and then cleared again: the model ends with no repository item.
    QTRY_COMPARE(resets, 2);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.repoItem());
    Q_UNUSED(reads)
}

QTEST_MAIN(TestRepoModelRace)
#include "tst_repomodelrace.moc"
