// The dependency check against a reprepro repository and a private apt root: the repository's answer, the
// answers of the enabled apt sources, providers, the states of alternatives, entries and packages, the job,
// and the batched lookups against the direct ones.
#include "engine/dependschecker.h"
#include "engine/dpkgutils.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/aptroot.h"
#include "tests/support/enginetestutils.h"

#include <QtTest>

using namespace DependsFixture;

// Repositories and the apt root are built once in initTestCase and then shared, while each test
// opens its own RepoShell on them. Results are turned into one line of text by dump, so an
// expected value covers the package, its entries, alternatives, sources and providers together.
// Tests that change PATH or the apt environment must put it back, since later tests run in the
// same process.
class TestDependsCheck : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this first and then the other slots in declaration order; a slot named with
    // _data supplies the rows of the test it is named after. If a check fails here, the remaining
    // tests are not run.
    void initTestCase();
    void versionComparison_data();
    void versionComparison();
    void localConstraints_data();
    void localConstraints();
    void scopeMatrix_data();
    void scopeMatrix();
    void enabledKeys_data();
    void enabledKeys();
    void providers_data();
    void providers();
    void badInput_data();
    void badInput();
    void batchedMatchesDirect();
    void repositoryChangesAreSeen();
    void jobTextsAndRecords();
    void stopBeforeFirstPackage();
    void stopEndsAptQuery();
    void scopeNoneJob();
    void aptFailureReportedOnce();

private:
    bool openShell(RepoShell &shell, const TempRepo &repo);
    QString answers(const QMap<QString, FoundVersion> &foundVersions) const;
    QString alternative(const Package &package) const;
    QString dump(const PackageInfo &package) const;
    // Checks a copy of the record in both modes; fails the test when they disagree.
    QString checkBoth(RepoShell &shell, const PackageInfoPtr &record);

    // Declared first, so it is destroyed last, after the package cache and the repositories whose
    // paths lie below it.
    QTemporaryDir m_work;
    std::unique_ptr<DebCache> m_debs;
    std::unique_ptr<TempRepo> m_local;
    std::unique_ptr<TempRepo> m_source;
    std::unique_ptr<TempRepo> m_other;
    std::unique_ptr<AptRoot> m_apt;
    QMap<QString, QString> m_keys; // short name -> apt source key
    // Reverse of m_keys plus the repository's own key "Local" as L. It keeps temporary paths out
    // of the expected texts.
    QMap<QString, QString> m_shortNames;
};

void TestDependsCheck::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_debs = std::make_unique<DebCache>(m_work.filePath(QStringLiteral("debs")));
    const QStringList both{QStringLiteral("amd64"), QStringLiteral("i386")};
    QString error;

    // lprov provides lvirt at version 2.0 while its own version is 1.0, and lunv provides lvirt2
    // without a version. The provider rows need this difference to show which of the two versions
    // a constraint is held against.
    m_local = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("local")));
    m_local->setCodename(QStringLiteral("kavren"));
    m_local->setArchitectures(both);
    QVERIFY2(fillRepo(*m_local, *m_debs,
                      {QStringLiteral("foo 1.5 amd64"), QStringLiteral("foo 1.5 i386"),
                       QStringLiteral("localonly 1.0 amd64"), QStringLiteral("both 1.0 amd64"),
                       QStringLiteral("lprov 1.0 amd64 ; ; lvirt (= 2.0)"),
                       QStringLiteral("lunv 1.0 amd64 ; ; lvirt2"), QStringLiteral("anyarch 3.0 all"),
                       QStringLiteral("user 1.0 amd64 ; localonly, aptonly, both (>= 1.5)"),
                       QStringLiteral("user2 1.0 amd64 ; foo (>= 1.0), lvirt | nosuch"),
                       QStringLiteral("user3 1.0 i386 ; foo, avirt")},
                      &error),
             qPrintable(error));

    // both is 2.0 here and 1.0 in the local repository, so "both (>= 1.5)" is met by this source
    // alone. aprov is built for amd64 only and allprov for all architectures, which separates them
    // when an i386 package is checked.
    m_source = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("source")));
    m_source->setCodename(QStringLiteral("sid"));
    m_source->setArchitectures(both);
    QVERIFY2(fillRepo(*m_source, *m_debs,
                      {QStringLiteral("aptonly 1.0 amd64"), QStringLiteral("both 2.0 amd64"),
                       QStringLiteral("aprov 1.0 amd64 ; ; avirt (= 2.0)"),
                       QStringLiteral("aunv 1.0 amd64 ; ; avirt2"),
                       QStringLiteral("allprov 1.0 all ; ; avirt3"), QStringLiteral("foo 1.0 amd64"),
                       QStringLiteral("fooall 1.0 all"), QStringLiteral("ai386 1.0 i386")},
                      &error),
             qPrintable(error));

    // apt knows this repository as well as the source one, but most lookups leave its key out of
    // the enabled ones. Its foo 3.0 appearing in such an answer would mean that the filter by key
    // failed.
    m_other = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("other")));
    m_other->setCodename(QStringLiteral("experimental"));
    QVERIFY2(fillRepo(*m_other, *m_debs, {QStringLiteral("foo 3.0 amd64")}, &error), qPrintable(error));

    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->addRepo(*m_source), qPrintable(m_apt->lastError()));
    QVERIFY2(m_apt->addRepo(*m_other), qPrintable(m_apt->lastError()));
    // The repositories must be filled and added before the update, because apt answers from the
    // package lists fetched here.
    QVERIFY2(m_apt->update(), qPrintable(m_apt->lastError()));
    // The environment belongs to the whole process, so every later apt call uses this root until
    // another one is set.
    m_apt->setAsEnvironment();

    m_keys.insert(QStringLiteral("S"), sourceKey(*m_source, both));
    // S and Si name the same repository; Si lists i386 alone, so it must not let amd64 answers
    // through.
    m_keys.insert(QStringLiteral("Si"), sourceKey(*m_source, {QStringLiteral("i386")}));
    m_keys.insert(QStringLiteral("T"), sourceKey(*m_other, {QStringLiteral("amd64")}));
    // A single word where a usable key has at least three. Lookups must give no answer for it.
    m_keys.insert(QStringLiteral("bad"), QStringLiteral("file:%1").arg(m_source->path()));
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        m_shortNames.insert(it.value(), it.key());
    }
    m_shortNames.insert(QStringLiteral("Local"), QStringLiteral("L"));
}

// Opening runs as a job, so the shell has no loaded repository until waitForJobs returns. True
// means that the jobs ended and the last result was a success.
bool TestDependsCheck::openShell(RepoShell &shell, const TempRepo &repo)
{
    shell.openRepo(repo.path());
    return waitForJobs(shell) && shell.result() == RepoShell::SUCCESS;
}

// Writes each source as name:version/status, for example {L:1.0/0,S:2.0/1}. The order is that of
// the full keys in the map, not of the short names, which is why T can stand before S.
QString TestDependsCheck::answers(const QMap<QString, FoundVersion> &foundVersions) const
{
    QStringList parts;
    for (auto it = foundVersions.cbegin(); it != foundVersions.cend(); ++it) {
        // A key without a short name is printed in full, so an unexpected source shows up in the
        // failure text instead of vanishing.
        parts.append(QStringLiteral("%1:%2/%3")
                         .arg(m_shortNames.value(it.key(), it.key()), it.value().version)
                         .arg(it.value().status));
    }
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Writes name=status and the answers, then the providers in angle brackets by calling itself on
// each one. For example, lvirt=1{L:/-1}<lprov=1{L:1.0/1}> says that lvirt is absent from the
// repository but lprov satisfies it.
QString TestDependsCheck::alternative(const Package &package) const
{
    QString text =
        QStringLiteral("%1=%2").arg(package.name()).arg(package.status()) + answers(package.foundedVersions);
    if (!package.providers().isEmpty()) {
        QStringList providers;
        for (const Package &provider : package.providers()) {
            providers.append(alternative(provider));
        }
        text += QLatin1Char('<') + providers.join(QLatin1Char(',')) + QLatin1Char('>');
    }
    return text;
}

// Writes the package status, a bar, and the entries separated by semicolons. Entries come out
// sorted by key, so "localonly, aptonly" is dumped with aptonly first. In the statuses 1 is
// satisfied, 0 is an error and -1 is undefined.
QString TestDependsCheck::dump(const PackageInfo &package) const
{
    QStringList entries;
    for (auto it = package.dependMap.cbegin(); it != package.dependMap.cend(); ++it) {
        QStringList alternatives;
        for (const Package &p : it.value().packages) {
            alternatives.append(alternative(p));
        }
        entries.append(QStringLiteral("%1=%2:").arg(it.key()).arg(it.value().dependStatus) +
                       alternatives.join(QLatin1Char(',')));
    }
    return QString::number(package.dependsStatus) + QLatin1Char('|') + entries.join(QStringLiteral("; "));
}

// Disagreement comes back as text that equals no expected value, so the caller's QCOMPARE fails
// and prints both results. QCOMPARE itself can't be used here, as it leaves with a plain return
// and this method returns a string.
QString TestDependsCheck::checkBoth(RepoShell &shell, const PackageInfoPtr &record)
{
    // Both modes start from equal copies, and the record keeps the state it had, so a caller can
    // still check it in place afterwards.
    PackageInfo batched = *record;
    PackageInfo direct = *record;
    {
        // Each mode has a checker of its own in its own block, so the direct check can't draw on
        // anything the batched one collected.
        DependsChecker checker(shell, DependsChecker::Batched);
        checker.prefetch({batched});
        checker.checkPackageDepends(batched);
    }
    {
        DependsChecker checker(shell, DependsChecker::Direct);
        checker.checkPackageDepends(direct);
    }
    const QString result = dump(batched);
    // The maps are compared too, because dump shows only keys, names, statuses, versions and
    // providers.
    if (result != dump(direct) || !(batched.dependMap == direct.dependMap)) {
        return QStringLiteral("MODES DISAGREE: batched %1 direct %2").arg(result, dump(direct));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------

void TestDependsCheck::versionComparison_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    // A tilde sorts before even the end of the text, so 1.0~rc1 is older than 1.0, and 1.0~~ in
    // the next row is older than 1.0~.
    QTest::newRow("tilde before the release") << "1.0~rc1"
                                              << "1.0";
    QTest::newRow("two tildes") << "1.0~~"
                                << "1.0~";
    QTest::newRow("epoch wins") << "1:0.1"
                                << "9.9";
    QTest::newRow("revision") << "1.0-1"
                              << "1.0";
    // A missing revision counts as 0, so these two are equal although the texts differ.
    QTest::newRow("revision zero") << "1.0-0"
                                   << "1.0";
    QTest::newRow("letter after number") << "1.0a"
                                         << "1.0";
    QTest::newRow("plus") << "1.0+b1"
                          << "1.0";
    QTest::newRow("numbers, not text") << "2.0"
                                       << "10.0";
    QTest::newRow("leading zeros") << "1.007"
                                   << "1.7";
    QTest::newRow("more parts") << "1.0.0"
                                << "1.0";
    QTest::newRow("equal") << "2:1.2-3"
                           << "2:1.2-3";
    // The revision starts after the last hyphen: the left side is upstream 1.0-2 with revision 3,
    // the right side upstream 1.0 with revision 2.
    QTest::newRow("hyphen in upstream") << "1.0-2-3"
                                        << "1.0-2";
    // Only the first colon ends the epoch, which leaves 2:3 and 2:4 to be compared as upstream
    // versions.
    QTest::newRow("colon in upstream") << "1:2:3"
                                       << "1:2:4";
    QTest::newRow("empty revision") << "1.0-"
                                    << "1.0";
    QTest::newRow("epoch not a number") << "1.0:2"
                                        << "1.0";
    // 99999999999 doesn't fit a 32-bit integer, whose maximum is 2147483647. This row and the
    // other malformed ones check that bad input is judged as dpkg judges it.
    QTest::newRow("epoch too big") << "99999999999:1"
                                   << "1";
    QTest::newRow("not a version") << "abc"
                                   << "1.0";
    QTest::newRow("empty") << ""
                           << "1.0";
}

// Runs every relation in both directions, so each row also covers its mirror image.
void TestDependsCheck::versionComparison()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    // dpkg takes the old forms < and > as "or equal", so they differ from << and >> on equal
    // versions such as 2:1.2-3. The last item is no relation at all and checks that an unknown one
    // is handled alike.
    static const QStringList relations = {QStringLiteral("<<"), QStringLiteral("<="), QStringLiteral("<"),
                                          QStringLiteral("="),  QStringLiteral(">="), QStringLiteral(">>"),
                                          QStringLiteral(">"),  QStringLiteral("lt"), QStringLiteral("le"),
                                          QStringLiteral("eq"), QStringLiteral("ne"), QStringLiteral("ge"),
                                          QStringLiteral("gt"), QStringLiteral("~")};
    for (const QString &relation : relations) {
        // dpkg itself is the oracle.
        DpkgUtils dpkg;
        const bool expected = dpkg.compareVersions(left, relation, right);
        QVERIFY2(
            DependsChecker::versionSatisfies(left, relation, right) == expected,
            qPrintable(QStringLiteral("%1 %2 %3: dpkg says %4").arg(left, relation, right).arg(expected)));
        DpkgUtils reverse;
        QCOMPARE(DependsChecker::versionSatisfies(right, relation, left),
                 reverse.compareVersions(right, relation, left));
    }
}

// The status column is 1 for satisfied, 0 for a version that fails and -1 for no usable answer; an
// empty version means that nothing was found for the architecture.
void TestDependsCheck::localConstraints_data()
{
    QTest::addColumn<QStringList>("repository");
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");

    // Two entries for the same name act as one range with both bounds, here from 1.0 up to but not
    // including 2.0.
    const QString range = QStringLiteral("foo (>= 1.0), foo (<< 2.0)");
    QTest::newRow("below the range") << QStringList{QStringLiteral("foo 0.9")} << range << "amd64"
                                     << "0.9" << 0;
    QTest::newRow("inside the range") << QStringList{QStringLiteral("foo 1.5")} << range << "amd64"
                                      << "1.5" << 1;
    // A version above the range gives -1, while one below it gives 0: 2.5 fails the upper bound,
    // 0.9 fails the lower one. The version found is reported in both cases.
    QTest::newRow("above the range") << QStringList{QStringLiteral("foo 2.5")} << range << "amd64"
                                     << "2.5" << -1;
    QTest::newRow("no constraint") << QStringList{QStringLiteral("foo 2.5")} << "foo"
                                   << "amd64"
                                   << "2.5" << 1;
    QTest::newRow("missing package") << QStringList{QStringLiteral("foo 1.5")} << "bar (>= 1)"
                                     << "amd64"
                                     << "" << -1;
    QTest::newRow("architecture all") << QStringList{QStringLiteral("foo 1.5 all")} << "foo (>= 1.0)"
                                      << "amd64"
                                      << "1.5" << 1;
    QTest::newRow("architecture all, foreign") << QStringList{QStringLiteral("foo 1.5 all")} << "foo (>= 1.0)"
                                               << "i386"
                                               << "1.5" << 1;
    QTest::newRow("other architecture only") << QStringList{QStringLiteral("foo 1.5 i386")} << "foo"
                                             << "amd64"
                                             << "" << -1;
    // Epoch 1 outranks the implied epoch 0 of 2.0, so 1:0.5 satisfies the constraint even though
    // 0.5 is the smaller number.
    QTest::newRow("epoch") << QStringList{QStringLiteral("foo 1:0.5")} << "foo (>= 2.0)"
                           << "amd64"
                           << "1:0.5" << 1;
    // For a checked package of architecture all, the amd64 foo 1.5 has to answer. Taking the i386
    // build would give 0.5 and fail the constraint.
    QTest::newRow("checked package for all architectures")
        << QStringList{QStringLiteral("foo 1.5 amd64"), QStringLiteral("foo 0.5 i386")} << "foo (>= 1.0)"
        << "all"
        << "1.5" << 1;
    // The revision counts in an exact match: 1.5-1 is newer than 1.5, so they aren't equal.
    QTest::newRow("exact version") << QStringList{QStringLiteral("foo 1.5-1")} << "foo (= 1.5)"
                                   << "amd64"
                                   << "1.5-1" << 0;
}

// Each row gets its own repository in a temporary directory, while the built packages come from
// the shared cache.
void TestDependsCheck::localConstraints()
{
    QFETCH(QStringList, repository);
    QFETCH(QString, depends);
    QFETCH(QString, architecture);
    QFETCH(QString, version);
    QFETCH(int, status);

    QTemporaryDir directory;
    TempRepo repo(directory.filePath(QStringLiteral("repo")));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    QString error;
    QVERIFY2(fillRepo(repo, *m_debs, repository, &error), qPrintable(error));
    RepoShell shell;
    QVERIFY(openShell(shell, repo));
    shell.setDependsRepoType(DEPENDS_REPO_LOCAL);

    const Package dependency = firstAlternative(depends);
    for (DependsChecker::Mode mode : {DependsChecker::Batched, DependsChecker::Direct}) {
        // Batched mode is used without prefetch here, so it must also answer for a name that
        // wasn't announced in advance.
        DependsChecker checker(shell, mode);
        const FoundVersion found = checker.checkLocalDependency(dependency, architecture);
        QCOMPARE(found.version, version);
        QCOMPARE(found.status, status);
    }
    // Through the engine, with the answers of the scope.
    const QMap<QString, FoundVersion> sources = shell.checkDependencySources(dependency, architecture);
    // Local scope must give exactly one answer. The check also guards the next line, since first()
    // on an empty map is undefined.
    QCOMPARE(sources.keys(), QStringList{QStringLiteral("Local")});
    QCOMPARE(sources.first().status, status);
}

// One package is checked under all four scopes. An empty pair of braces means that no source
// answered, while L:/-1 means that the repository was asked and doesn't have the name.
void TestDependsCheck::scopeMatrix_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << 0
                          << "-1|aptonly=-1:aptonly=-1{}; both=-1:both=-1{}; localonly=-1:localonly=-1{}";
    // aptonly has status 0 although its repository answer is -1: once a source has been asked, a
    // name that nobody has is an error. Without any scope, as in the row above, it stays
    // undefined.
    QTest::newRow("local") << 1
                           << "0|aptonly=0:aptonly=0{L:/-1}; both=0:both=0{L:1.0/0}; "
                              "localonly=1:localonly=1{L:1.0/1}";
    QTest::newRow("public") << 2
                            << "0|aptonly=1:aptonly=1{S:1.0/1}; both=1:both=1{S:2.0/1}; "
                               "localonly=0:localonly=0{}";
    // One satisfied source is enough for an alternative: both is 0 in the repository at 1.0 but 1
    // in S at 2.0, which gives 1.
    QTest::newRow("all") << 3
                         << "1|aptonly=1:aptonly=1{L:/-1,S:1.0/1}; both=1:both=1{L:1.0/0,S:2.0/1}; "
                            "localonly=1:localonly=1{L:1.0/1}";
}

void TestDependsCheck::scopeMatrix()
{
    QFETCH(int, scope);
    QFETCH(QString, expected);
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setDependsRepoType(scope);
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    const PackageInfoPtr user = record(QStringLiteral("user"), QStringLiteral("amd64"),
                                       QStringLiteral("localonly, aptonly, both (>= 1.5)"));
    QCOMPARE(checkBoth(shell, user), expected);

    // In place through the engine, as the add job calls it.
    shell.checkPackageDepends(user);
    QCOMPARE(dump(*user), expected);
}

// Covers which enabled keys let an apt answer through, depending on the key's architectures and
// the architecture asked for.
void TestDependsCheck::enabledKeys_data()
{
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two-architecture key, a source apt knows but not enabled")
        << QStringList{QStringLiteral("S")} << "foo"
        << "amd64"
        << "{S:1.0/1}";
    // T comes first because the map is sorted by the full keys and not by the short names.
    QTest::newRow("both enabled") << QStringList{QStringLiteral("S"), QStringLiteral("T")} << "foo"
                                  << "amd64"
                                  << "{T:3.0/1,S:1.0/1}";
    QTest::newRow("key without that architecture") << QStringList{QStringLiteral("Si")} << "foo"
                                                   << "amd64"
                                                   << "{}";
    QTest::newRow("foreign package under a two-architecture key")
        << QStringList{QStringLiteral("S")} << "ai386"
        << "i386"
        << "{S:1.0/1}";
    QTest::newRow("foreign package, key of that architecture") << QStringList{QStringLiteral("Si")} << "ai386"
                                                               << "i386"
                                                               << "{Si:1.0/1}";
    QTest::newRow("architecture all for a foreign architecture")
        << QStringList{QStringLiteral("S")} << "fooall"
        << "i386"
        << "{S:1.0/1}";
    // aptonly exists for amd64 only. It is in an enabled source, yet it can't answer for an i386
    // package; a package of architecture all, as in the row before, can.
    QTest::newRow("machine architecture package is no answer for a foreign one")
        << QStringList{QStringLiteral("S")} << "aptonly"
        << "i386"
        << "{}";
    QTest::newRow("key of fewer than three words") << QStringList{QStringLiteral("bad")} << "foo"
                                                   << "amd64"
                                                   << "{}";
    QTest::newRow("nothing enabled") << QStringList() << "foo"
                                     << "amd64"
                                     << "{}";
}

// No repository is opened, since apt lookups need only the enabled keys. Both modes and the
// shell's own call must give the same answers.
void TestDependsCheck::enabledKeys()
{
    QFETCH(QStringList, enabled);
    QFETCH(QString, name);
    QFETCH(QString, architecture);
    QFETCH(QString, expected);
    RepoShell shell;
    shell.setDependsRepoType(DEPENDS_REPO_PUBLIC);
    QStringList keys;
    for (const QString &shortName : enabled) {
        keys.append(m_keys.value(shortName));
    }
    shell.setEnabledRepos(keys);
    const Package dependency(name);
    for (DependsChecker::Mode mode : {DependsChecker::Batched, DependsChecker::Direct}) {
        // As with the local lookups, the batched checker gets no prefetch and has to fetch on
        // demand.
        DependsChecker checker(shell, mode);
        QCOMPARE(answers(checker.aptDependencyVersions(dependency, architecture)), expected);
    }
    QCOMPARE(answers(shell.aptDependencyVersions(dependency, architecture)), expected);
}

// Provided names are checked against the version in the Provides field, but the answer in angle
// brackets shows the provider's own package version.
void TestDependsCheck::providers_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QString>("expected");
    QTest::newRow("only provider, in the repository") << 1 << "amd64"
                                                      << "lvirt"
                                                      << "1|lvirt=1:lvirt=1{L:/-1}<lprov=1{L:1.0/1}>";
    QTest::newRow("only provider, in an apt source") << 2 << "amd64"
                                                     << "avirt"
                                                     << "1|avirt=1:avirt=1{}<aprov=1{S:1.0/1}>";
    // lprov is itself 1.0 and provides lvirt 2.0. The constraint holds only when 2.0 is used,
    // while the dump still shows 1.0.
    QTest::newRow("versioned provides meets a versioned dependency")
        << 3 << "amd64"
        << "lvirt (>= 2.0)"
        << "1|lvirt=1:lvirt=1{L:/-1}<lprov=1{L:1.0/1}>";
    // The provided 2.0 is below 3.0, so the provider's answer is 0 and the provider itself stays
    // at -1, which leaves the entry at 0.
    QTest::newRow("versioned provides below a versioned dependency")
        << 3 << "amd64"
        << "lvirt (>= 3.0)"
        << "0|lvirt=0:lvirt=0{L:/-1}<lprov=-1{L:1.0/0}>";
    // A Provides without a version can't meet a versioned dependency. lunv's own version is 1.0
    // and would satisfy >= 1.0, so using it by mistake would turn this row to 1.
    QTest::newRow("unversioned provides, versioned dependency, repository")
        << 1 << "amd64"
        << "lvirt2 (>= 1.0)"
        << "0|lvirt2=0:lvirt2=0{L:/-1}<lunv=-1{L:1.0/0}>";
    QTest::newRow("unversioned provides, versioned dependency, apt source")
        << 2 << "amd64"
        << "avirt2 (>= 1.0)"
        << "0|avirt2=0:avirt2=0{}<aunv=-1{S:1.0/0}>";
    QTest::newRow("unversioned provides, unversioned dependency") << 2 << "amd64"
                                                                  << "avirt2"
                                                                  << "1|avirt2=1:avirt2=1{}<aunv=1{S:1.0/1}>";
    QTest::newRow("versioned provides, apt source") << 2 << "amd64"
                                                    << "avirt (= 2.0)"
                                                    << "1|avirt=1:avirt=1{}<aprov=1{S:1.0/1}>";
    // When the provider is also listed as an alternative, its answers appear on the virtual name
    // as well: avirt carries S:1.0/1 here, while in the row with avirt alone its braces are empty.
    QTest::newRow("provider among the alternatives")
        << 3 << "amd64"
        << "avirt | aprov"
        << "1|avirt | aprov=1:avirt=1{L:/-1,S:1.0/1}<aprov=1{L:/-1,S:1.0/1}>,aprov=1{L:/-1,S:1.0/1}";
    // aprov is built for amd64, so for an i386 package it isn't listed as a provider at all.
    QTest::newRow("machine-architecture provider is none for a foreign package") << 2 << "i386"
                                                                                 << "avirt"
                                                                                 << "0|avirt=0:avirt=0{}";
    QTest::newRow("provider for all architectures, foreign package")
        << 2 << "i386"
        << "avirt3"
        << "1|avirt3=1:avirt3=1{}<allprov=1{S:1.0/1}>";
}

void TestDependsCheck::providers()
{
    QFETCH(int, scope);
    QFETCH(QString, architecture);
    QFETCH(QString, depends);
    QFETCH(QString, expected);
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setDependsRepoType(scope);
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    QCOMPARE(checkBoth(shell, record(QStringLiteral("user"), architecture, depends)), expected);
}

// Rows with startsNothing set hold names that must be turned down before any process is run; they
// still get a full record with the repository's answer set to not found.
void TestDependsCheck::badInput_data()
{
    const QString longName(10000, QLatin1Char('a'));
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("startsNothing");
    QTest::newRow("percent") << "fo%"
                             << "0|fo%=0:fo%=0{L:/-1}" << true;
    // Taken as a pattern this would find foo and report the dependency as satisfied. The expected
    // status is 0.
    QTest::newRow("wildcard that would match foo") << "fo*"
                                                   << "0|fo*=0:fo*=0{L:/-1}" << true;
    // On a command line this would be read as an apt option instead of a package name. In the
    // dump, the text up to the second = is the name and the 0 after it is the status.
    QTest::newRow("leading dash") << "-oAPT::Get::Yes=1"
                                  << "0|-oAPT::Get::Yes=1=0:-oAPT::Get::Yes=1=0{L:/-1}" << true;
    // The :any qualifier is dropped from both the key and the name, and the constraint still
    // applies to foo.
    QTest::newRow(":any") << "foo:any (>= 1.0)"
                          << "1|foo=1:foo=1{L:1.5/1,S:1.0/1}" << false;
    QTest::newRow("bar without spaces") << "nosuch|foo"
                                        << "1|nosuch | foo=1:nosuch=0{L:/-1},foo=1{L:1.5/1,S:1.0/1}" << false;
    // The empty alternative stays in the list with no answers and status 0. It shows as two spaces
    // in the key and must not keep foo from satisfying the entry.
    QTest::newRow("empty alternative")
        << "nosuch | | foo"
        << "1|nosuch |  | foo=1:nosuch=0{L:/-1},=0{},foo=1{L:1.5/1,S:1.0/1}" << false;
    // Length alone doesn't make a name invalid, so starting processes is allowed for this row.
    QTest::newRow("10,000 characters")
        << longName << QStringLiteral("0|%1=0:%1=0{L:/-1}").arg(longName) << false;
}

// No scope is set. The expected answers hold both L and S, so these rows rely on the shell's
// default scope covering the repository and the apt sources.
void TestDependsCheck::badInput()
{
    QFETCH(QString, depends);
    QFETCH(QString, expected);
    QFETCH(bool, startsNothing);
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    // Counted after the shell has been opened, because opening may start processes of its own.
    const int before = ProcessUtils::startedCount();
    QCOMPARE(checkBoth(shell, record(QStringLiteral("user"), QStringLiteral("amd64"), depends)), expected);
    if (startsNothing) {
        QCOMPARE(ProcessUtils::startedCount(), before);
    }
}

// Runs nine mixed records through both modes, compares the results one by one and then the number
// of processes started.
void TestDependsCheck::batchedMatchesDirect()
{
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S")), m_keys.value(QStringLiteral("T"))});
    // The set mixes amd64, i386 and all, plain and versioned names, ranges, providers, an empty
    // dependency list and a malformed name, so that the combined queries contain names of very
    // different kinds.
    const QList<PackageInfoPtr> records = {
        record(QStringLiteral("r1"), QStringLiteral("amd64"),
               QStringLiteral("foo (>= 1.0), localonly | aptonly, nosuch")),
        record(QStringLiteral("r2"), QStringLiteral("amd64"),
               QStringLiteral("both (>= 1.5), lvirt, avirt | aprov")),
        record(QStringLiteral("r3"), QStringLiteral("i386"),
               QStringLiteral("foo, ai386, avirt3, avirt, fooall (>= 1.0)")),
        record(QStringLiteral("r4"), QStringLiteral("all"),
               QStringLiteral("anyarch, fooall (<< 2.0), foo (>> 1.0)")),
        record(QStringLiteral("r5"), QStringLiteral("amd64"), QStringLiteral("foo (>= 1.0), foo (<< 2.0)")),
        record(QStringLiteral("r6"), QStringLiteral("amd64"),
               QStringLiteral("lvirt (>= 3.0), lvirt2 (>= 1), avirt2, avirt (= 2.0)")),
        record(QStringLiteral("r7"), QStringLiteral("amd64"), QStringLiteral("")),
        record(QStringLiteral("r8"), QStringLiteral("amd64"),
               QStringLiteral("fo*, nosuch|foo, both:any (<< 3)")),
        record(QStringLiteral("r9"), QStringLiteral("i386"), QStringLiteral("foo (<< 1.2) | aptonly, lprov")),
    };
    QList<PackageInfo> batched;
    QList<PackageInfo> direct;
    for (const PackageInfoPtr &r : records) {
        batched.append(*r);
        direct.append(*r);
    }

    int started = ProcessUtils::startedCount();
    {
        DependsChecker checker(shell, DependsChecker::Batched);
        // One prefetch for the whole list, before the first check. Prefetching package by package
        // would break the limit on runs below.
        checker.prefetch(batched);
        for (PackageInfo &package : batched) {
            checker.checkPackageDepends(package);
        }
    }
    const int batchedRuns = ProcessUtils::startedCount() - started;
    started = ProcessUtils::startedCount();
    {
        DependsChecker checker(shell, DependsChecker::Direct);
        for (PackageInfo &package : direct) {
            checker.checkPackageDepends(package);
        }
    }
    const int directRuns = ProcessUtils::startedCount() - started;

    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(dump(batched.at(i)), dump(direct.at(i)));
        QVERIFY(batched.at(i).dependMap == direct.at(i).dependMap);
    }
    // Index 6 is r7, whose empty dependency list counts as satisfied. Index 0 is r1, which needs
    // nosuch and therefore fails.
    QCOMPARE(batched.at(6).dependsStatus, int(DEPENDS_SUCCESS));
    QCOMPARE(batched.at(0).dependsStatus, int(DEPENDS_ERROR));
    // One listing of the repository, one question for the machine's architecture and, per architecture, one
    // run for the versions of the names, one for their providers and one for the providers' versions; the
    // direct way pays per alternative.
    QVERIFY2(batchedRuns <= 8, qPrintable(QString::number(batchedRuns)));
    QVERIFY2(directRuns > 10 * batchedRuns,
             qPrintable(QStringLiteral("%1 / %2").arg(directRuns).arg(batchedRuns)));
}

// One checker asks for the same name before and after the package is added, so neither a kept
// listing nor a remembered "not found" may outlive the change.
void TestDependsCheck::repositoryChangesAreSeen()
{
    QTemporaryDir directory;
    TempRepo repo(directory.filePath(QStringLiteral("repo")));
    QString error;
    QVERIFY2(fillRepo(repo, *m_debs, {QStringLiteral("foo 1.5")}, &error), qPrintable(error));
    RepoShell shell;
    QVERIFY(openShell(shell, repo));
    shell.setDependsRepoType(DEPENDS_REPO_LOCAL);
    DependsChecker checker(shell);
    const Package late(QStringLiteral("late"));
    QCOMPARE(checker.checkLocalDependency(late, QStringLiteral("amd64")).status, int(DEPENDS_UNDEFINED));
    // As the add job includes without exporting the indexes: only the database knows the new package.
    QVERIFY2(repo.reprepro({QStringLiteral("--export=never"), QStringLiteral("includedeb"), repo.codename(),
                            m_debs->deb(QStringLiteral("late 2.0"), &error)}),
             qPrintable(repo.lastError()));
    const FoundVersion found = checker.checkLocalDependency(late, QStringLiteral("amd64"));
    QCOMPARE(found.version, QStringLiteral("2.0"));
    QCOMPARE(found.status, int(DEPENDS_SUCCESS));
}

// Runs the job over the entire repository and checks its signals, its texts and how the package
// records are replaced.
void TestDependsCheck::jobTextsAndRecords()
{
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    QList<PackageInfoPtr> originals;
    QStringList before;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        originals.append(shell.packageAt(i));
        before.append(dump(*originals.last()));
    }
    // Ten packages were put into the local repository. With an empty list the loops below would
    // pass without checking anything.
    QVERIFY(originals.size() >= 10);
    // The spies are attached after the repository was opened, so signals of the opening job aren't
    // counted.
    QSignalSpy started(&shell, &RepoShell::started);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy range(&shell, &RepoShell::progressRangeChanged);
    QSignalSpy critical(&shell, &RepoShell::criticalNimb);

    shell.checkDepends(originals);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("Checking depends"));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Depends checked")});
    QCOMPARE(finished.first().first().value<JobId>(), JOB_CHECK_DEPENDS);
    QCOMPARE(critical.count(), 0);
    // One signal per package, in the order of the list given; the loop below relies on both when
    // it pairs them by index.
    QCOMPARE(changed.count(), originals.size());
    QCOMPARE(range.first().first().toInt(), 0);
    QCOMPARE(range.last().first().toInt(), originals.size());
    QCOMPARE(shell.processedCount(), originals.size());

    for (int i = 0; i < originals.size(); ++i) {
        // Holding the originals keeps the old records alive, so old and new pointers can be told
        // apart and the old contents read again.
        const PackageInfoPtr checked = changed.at(i).first().value<PackageInfoPtr>();
        // The checked copy takes the place of the shared record, which the check never wrote.
        QVERIFY(checked != originals.at(i));
        QCOMPARE(shell.packageAt(i), checked);
        QCOMPARE(dump(*originals.at(i)), before.at(i));
        QVERIFY(checked->dependsStatus != DEPENDS_UNDEFINED);
        QCOMPARE(checked->name, originals.at(i)->name);
        QCOMPARE(checked->filePath, originals.at(i)->filePath);
        if (checked->name == QLatin1String("user2")) {
            QCOMPARE(dump(*checked),
                     QStringLiteral("1|foo=1:foo=1{L:1.5/1,S:1.0/1}; lvirt | nosuch=1:lvirt=1{L:/-1}"
                                    "<lprov=1{L:1.0/1}>,nosuch=0{L:/-1}"));
        }
        // user3 is an i386 package. The source's foo is amd64 only, so foo has just the L answer,
        // and aprov is no provider for i386, which leaves avirt at 0 and makes the whole package
        // fail.
        if (checked->name == QLatin1String("user3")) {
            QCOMPARE(dump(*checked), QStringLiteral("0|avirt=0:avirt=0{L:/-1}; foo=1:foo=1{L:1.5/1}"));
        }
    }
}

// A stopped job must leave the shell's records as they were, send no package signals and report
// how far it got.
void TestDependsCheck::stopBeforeFirstPackage()
{
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    const QList<PackageInfoPtr> three = {shell.packageAt(0), shell.packageAt(1), shell.packageAt(2)};
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    const int before = ProcessUtils::startedCount();
    // Has to be set up before the job is begun, so that the stop arrives at its start and not
    // after some packages were checked.
    stopAtStart(shell);
    shell.checkDepends(three);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished),
             QStringList{QStringLiteral("Operation stopped. 0 of 3 package(s) depends checked")});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(ProcessUtils::startedCount(), before);
    QCOMPARE(shell.packageAt(0), three.first());
}

// Stopping must end an apt-cache process that is already running, instead of waiting for its
// answer.
void TestDependsCheck::stopEndsAptQuery()
{
    // An apt-cache that never answers.
    QTemporaryDir bin;
    const QString marker = bin.filePath(QStringLiteral("asked"));
    const QString script = bin.filePath(QStringLiteral("apt-cache"));
    // The marker file shows that the script was really started. exec puts sleep in place of the
    // shell, so ending the started process ends the sleep too, and 600 seconds outlast both
    // 60-second waits.
    QVERIFY(DebBuilder::writeTextFile(script,
                                      QStringLiteral("#!/bin/sh\ntouch '%1'\nexec sleep 600\n").arg(marker)));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    const QList<PackageInfoPtr> all = allPackages(shell);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    // The script's directory goes in front, so apt-cache resolves to the script while other
    // programs are still found. This follows openShell, which therefore runs with the normal PATH.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    shell.checkDepends(all);
    // Waits until the query is under way; a stop sent earlier would only repeat the case of the
    // previous test.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 60000);
    shell.stop();
    const bool ended = waitForJobs(shell, 60000);
    // PATH is restored before ended is verified, because a failing QVERIFY returns at once and
    // would leave the blocking script in place for the following tests.
    qputenv("PATH", path);
    QVERIFY(ended);
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(
        finishMessages(finished),
        QStringList{QStringLiteral("Operation stopped. 0 of %1 package(s) depends checked").arg(all.size())});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(shell.packageAt(0), all.first());
}

// With checking turned off the job still finishes with its usual text and sends one signal per
// package, but it passes on the same record, unchanged, and starts no process.
void TestDependsCheck::scopeNoneJob()
{
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setDependsRepoType(DEPENDS_REPO_NONE);
    const QList<PackageInfoPtr> packages = {shell.packageAt(0), shell.packageAt(1)};
    const QString first = dump(*packages.first());
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    const int before = ProcessUtils::startedCount();
    shell.checkDepends(packages);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Depends checked")});
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.first().first().value<PackageInfoPtr>(), packages.first());
    QCOMPARE(dump(*packages.first()), first);
    QCOMPARE(ProcessUtils::startedCount(), before);
}

// A failing apt must be reported once per job, however many names and architectures are looked up,
// and must not make the job itself fail.
void TestDependsCheck::aptFailureReportedOnce()
{
    AptRoot broken;
    // A source line with nothing but its type is malformed, which makes apt-cache fail on every
    // call.
    QVERIFY(broken.addSource(QStringLiteral("deb")));
    broken.setAsEnvironment();
    RepoShell shell;
    QVERIFY(openShell(shell, *m_local));
    shell.setEnabledRepos({m_keys.value(QStringLiteral("S"))});
    QSignalSpy critical(&shell, &RepoShell::criticalNimb);
    // Two architectures and several names per package would give many failing queries, so a report
    // for each query would push the count above 1.
    const QList<PackageInfoPtr> packages = {
        record(QStringLiteral("a"), QStringLiteral("amd64"), QStringLiteral("foo, bar | baz, qux")),
        record(QStringLiteral("b"), QStringLiteral("amd64"), QStringLiteral("quux, corge")),
        record(QStringLiteral("c"), QStringLiteral("i386"), QStringLiteral("foo, grault"))};
    shell.checkDepends(packages);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 1);
    QVERIFY(
        critical.first().first().toString().startsWith(QStringLiteral("apt-cache: error showing package ")));

    // The direct lookups report once per job as well.
    critical.clear();
    DependsChecker direct(shell, DependsChecker::Direct);
    PackageInfo copy = *packages.first();
    direct.checkPackageDepends(copy);
    QCOMPARE(critical.count(), 1);
    // Puts the shared root back before broken goes out of scope, so that the process isn't left
    // pointing at the unusable one.
    m_apt->setAsEnvironment();
}

// Jobs and signals need an event loop but no display, so an application object without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestDependsCheck)
#include "tst_dependscheck.moc"
