// The engine's apt sources are kept per process: apt-cache policy runs again only when the sources, the lists
// or apt's configuration changed, or when a caller asks for a refresh.
#include "engine/aptsourcescache.h"
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/aptroot.h"

#include <QtTest>

using namespace DependsFixture;

// Checks when asking for the apt repositories starts another policy run, by taking differences of
// the process-wide counter AptSourcesCache::policyRuns(). The two repositories, alpha and beta,
// hold one package each and are built once in initTestCase. Each test then makes an apt root of
// its own, adds repositories, updates it and makes it the environment before a RepoShell asks. A
// test looks at both sides: the list that comes back and the number of runs it took.
class TestAptSources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keptUntilSomethingChanges_data();
    void keptUntilSomethingChanges();
    void sharedByEnginesAndMachines();

private:
    QTemporaryDir m_work;
    std::unique_ptr<TempRepo> m_alpha;
    std::unique_ptr<TempRepo> m_beta;
};

namespace {

bool appendTo(const QString &path, const QByteArray &data)
{
    // A short write counts as a failure. The file is flushed and closed when it goes out of scope,
    // so the change is in place before the next question.
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(data) == data.size();
}

} // namespace

void TestAptSources::initTestCase()
{
    DebCache debs(m_work.filePath(QStringLiteral("debs")));
    QString error;
    m_alpha = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("alpha")));
    // The codename has to be set before fillRepo, which creates the repository; the source entries
    // checked later carry it after the path.
    m_alpha->setCodename(QStringLiteral("alpha"));
    QVERIFY2(fillRepo(*m_alpha, debs, {QStringLiteral("one 1.0 amd64")}, &error), qPrintable(error));
    m_beta = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("beta")));
    m_beta->setCodename(QStringLiteral("beta"));
    QVERIFY2(fillRepo(*m_beta, debs, {QStringLiteral("two 1.0 amd64")}, &error), qPrintable(error));
}

void TestAptSources::keptUntilSomethingChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("asksAgain");
    // The size of the second answer. Only adding beta raises it from 1 to 2; the other changes
    // must cause a new run even though the answer stays the same.
    QTest::addColumn<int>("sources");
    QTest::newRow("nothing") << "" << false << 1;
    QTest::newRow("a source and its lists") << "source" << true << 2;
    QTest::newRow("a file of sources.list.d edited in place") << "parts" << true << 1;
    QTest::newRow("the lists directory") << "lists" << true << 1;
    QTest::newRow("apt's configuration") << "config" << true << 1;
    QTest::newRow("a refresh") << "refresh" << true << 1;
}

void TestAptSources::keptUntilSomethingChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, asksAgain);
    AptRoot apt;
    QVERIFY2(apt.addRepo(*m_alpha), qPrintable(apt.lastError()));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    const QString part = apt.path() + QStringLiteral("/etc/sources.list.d/extra.list");
    // The file holds only a comment and adds no source. It exists before the first question, so
    // that the "parts" row edits a file instead of adding one to the directory.
    QVERIFY(DebBuilder::writeTextFile(part, QStringLiteral("# none yet\n")));
    apt.setAsEnvironment();
    RepoShell shell;
    const QStringList first = shell.aptRepositories();
    QCOMPARE(first.size(), 1);
    QVERIFY2(first.first().startsWith(QStringLiteral("file:%1 alpha ").arg(m_alpha->path())),
             qPrintable(first.join(QLatin1Char('|'))));
    // Taken after the first answer, so that run is not counted. Only differences are meaningful,
    // as the counter goes on through all rows of the process.
    const int before = AptSourcesCache::policyRuns();

    bool refresh = false;
    if (change == QLatin1String("source")) {
        QVERIFY2(apt.addRepo(*m_beta), qPrintable(apt.lastError()));
        QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    } else if (change == QLatin1String("parts")) {
        // Another comment line: the content changes, the set of sources does not.
        QVERIFY(appendTo(part, "# still none\n"));
    } else if (change == QLatin1String("lists")) {
        QVERIFY(DebBuilder::writeTextFile(apt.listsPath() + QStringLiteral("/new_Packages"), QString()));
    } else if (change == QLatin1String("config")) {
        QVERIFY(apt.setOption(QStringLiteral("Acquire::Retries"), QStringLiteral("1")));
    } else if (change == QLatin1String("refresh")) {
        refresh = true;
    }
    const QStringList second = shell.aptRepositories(refresh);
    QCOMPARE(AptSourcesCache::policyRuns() - before, asksAgain ? 1 : 0);
    // QTEST compares with the "sources" column of the current row, which is why that column is not
    // fetched above.
    QTEST(int(second.size()), "sources");
    QVERIFY(second.contains(first.first()));
    // Asked again only once per change.
    QCOMPARE(shell.aptRepositories(), second);
    QCOMPARE(AptSourcesCache::policyRuns() - before, asksAgain ? 1 : 0);
}

void TestAptSources::sharedByEnginesAndMachines()
{
    // Every engine of the process shares the answer; another apt configuration (APT_CONFIG) is a machine of
    // its own, and coming back to the first one asks nothing.
    AptRoot alpha;
    QVERIFY2(alpha.addRepo(*m_alpha), qPrintable(alpha.lastError()));
    QVERIFY2(alpha.update(), qPrintable(alpha.lastError()));
    AptRoot beta;
    QVERIFY2(beta.addRepo(*m_beta), qPrintable(beta.lastError()));
    QVERIFY2(beta.update(), qPrintable(beta.lastError()));
    alpha.setAsEnvironment();
    RepoShell first;
    RepoShell second;
    // Taken before either engine has asked: the 1 below is the first engine's run, and the second
    // engine must add none.
    const int before = AptSourcesCache::policyRuns();
    const QStringList alphaSources = first.aptRepositories();
    QCOMPARE(second.aptRepositories(), alphaSources);
    QCOMPARE(AptSourcesCache::policyRuns() - before, 1);
    beta.setAsEnvironment();
    const QStringList betaSources = second.aptRepositories();
    QCOMPARE(betaSources.size(), 1);
    QVERIFY(betaSources.first().contains(QStringLiteral(" beta ")));
    // The same engine that just answered for alpha must notice the new environment: one run per
    // root makes 2.
    QCOMPARE(AptSourcesCache::policyRuns() - before, 2);
    beta.restoreEnvironment();
    alpha.setAsEnvironment();
    QCOMPARE(first.aptRepositories(), alphaSources);
    QCOMPARE(AptSourcesCache::policyRuns() - before, 2);
}

QTEST_GUILESS_MAIN(TestAptSources)
#include "tst_aptsources.moc"
