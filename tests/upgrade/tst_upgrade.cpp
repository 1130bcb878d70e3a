// The upgrade check and the upgrade against real apt sources (file: repositories through a private apt):
// dpkg's version order, candidates of the package's own architecture, the version the check found being the
// one installed, and every failure leaving the old package in place.
#include "engine/aptutils.h"
#include "engine/reposhell.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/toolrunner.h"
#include "tests/upgrade/aptworld.h"

#include <QSettings>
#include <QtTest>

namespace {

// Lets two lists be compared whatever order their entries came in.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// dpkg answers with its exit code, 0 when the relation holds, and that is what ok stands for. A
// run that fails altogether therefore also reads as false.
bool dpkgSays(const QString &left, const QString &relation, const QString &right)
{
    return ToolRunner::run(QStringLiteral("dpkg"),
                           {QStringLiteral("--compare-versions"), left, relation, right})
        .ok;
}

// Returns false when opening fails or a wait runs out. True means that the check has ended, not
// that it succeeded: callers who care compare shell.result() themselves.
bool openAndCheck(RepoShell &shell, const QString &path)
{
    shell.openRepo(path);
    if (!waitForJobs(shell) || shell.result() != RepoShell::SUCCESS) {
        return false;
    }
    shell.checkUpgrades();
    return waitForJobs(shell);
}

// A package held for two architectures has two records but gives one name. The names keep the
// order of the records, so callers sort them before comparing.
QStringList upgradableNames(RepoShell &shell)
{
    QStringList names;
    for (const PackageInfoPtr &package : shell.upgradablePackages()) {
        if (!names.contains(package->name)) {
            names.append(package->name);
        }
    }
    return names;
}

// What a view holds: the records the engine announced, by architecture, component and name.
class ViewRecords : public QObject
{
public:
    // Learns of packages from the engine's signals alone, so a change the engine fails to announce
    // shows up as a difference from the repository's own list. It must exist before openRepo(), or
    // the records announced during opening are missed.
    explicit ViewRecords(RepoShell *shell)
    {
        connect(shell, &RepoShell::packageAdded, this,
                [this](const PackageInfoPtr &p) { rows.insert(key(p), p); });
        // A change to a row that is not there is dropped, not inserted: a new row has to be
        // announced by packageAdded.
        connect(shell, &RepoShell::packageChanged, this, [this](const PackageInfoPtr &p) {
            if (rows.contains(key(p))) {
                rows.insert(key(p), p);
            }
        });
        // Queued, so the removal runs from the event loop, after slots called directly in the
        // meantime. It goes by key: if a package with the same key were added in that time, its
        // new row would be the one removed, and asList() would lack it.
        connect(
            shell, &RepoShell::packageRemoved, this, [this](const PackageInfoPtr &p) { rows.remove(key(p)); },
            Qt::QueuedConnection);
        // Rows of the repository open before go away; those of the new one have to be announced
        // after this signal.
        connect(shell, &RepoShell::pathChanged, this, [this] { rows.clear(); });
    }
    // The version is not part of the key, so a newer version takes over the row of the old one.
    // The component is: a package that moves from contrib to main leaves the row
    // "amd64|contrib|tool" and needs a new one, "amd64|main|tool".
    static QString key(const PackageInfoPtr &p)
    {
        return p->architecture + QLatin1Char('|') + p->component + QLatin1Char('|') + p->name;
    }
    // The rows as reprepro list prints them (for codename bookworm).
    QStringList asList() const
    {
        QStringList lines;
        for (const PackageInfoPtr &p : rows) {
            lines.append(QStringLiteral("bookworm|%1|%2: %3 %4")
                             .arg(p->component, p->architecture, p->name, p->version));
        }
        // The map is ordered by architecture first, while the lines begin with the component, so
        // they are sorted again as text.
        lines.sort();
        return lines;
    }
    QMap<QString, PackageInfoPtr> rows;
};

} // namespace

// Each test builds a World of its own, so neither sources nor the state of apt carry over. The
// setup order is the same throughout: sources and local repository, then update(), then the
// RepoShell.
class TestUpgrade : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data to fill the table, then runs the slot of the same name
    // without the ending once per row.
    void versions_data();
    void versions();
    void sameAsOneQueryPerName();
    void emptyRepository();
    void keepOldPackage_data();
    void keepOldPackage();
    void architectures();
    void componentAndSigner();
    void customSourcesList();
    void customSourcesListWithoutCandidates_data();
    void customSourcesListWithoutCandidates();
    void cacheFolder_data();
    void cacheFolder();
};

void TestUpgrade::versions_data()
{
    // An empty "newVersion" means that no upgrade is expected. Each entry of "offered" becomes a
    // source of its own, in this order.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("newVersion");
    QTest::newRow("revision") << "1.0-1" << QStringList{QStringLiteral("1.0-2")} << "1.0-2";
    // A version without an epoch counts as epoch 0, so 1:1.0-1 is higher than 2.0-1 although its
    // upstream part is lower.
    QTest::newRow("epoch beats upstream") << "2.0-1" << QStringList{QStringLiteral("1:1.0-1")} << "1:1.0-1";
    // A tilde sorts before the end of the text, which puts 1.0~rc1 below 1.0; the next two rows
    // use the same rule the other way round.
    QTest::newRow("release after its candidate") << "1.0~rc1" << QStringList{QStringLiteral("1.0")} << "1.0";
    QTest::newRow("candidate before its release") << "1.0" << QStringList{QStringLiteral("1.0~rc2")} << "";
    QTest::newRow("backport before the revision")
        << "1.0-1" << QStringList{QStringLiteral("1.0-1~bpo1")} << "";
    // A plus sign sorts after the end of the text, so 1.0-1+b1 is higher than 1.0-1.
    QTest::newRow("binary rebuild") << "1.0-1" << QStringList{QStringLiteral("1.0-1+b1")} << "1.0-1+b1";
    // The highest version comes from the middle source, so taking the first or the last candidate
    // would both give a wrong answer.
    QTest::newRow("highest of several, in apt's order")
        << "0.5" << QStringList{QStringLiteral("1.0"), QStringLiteral("3.0"), QStringLiteral("2.0")} << "3.0";
    QTest::newRow("same version") << "2.0" << QStringList{QStringLiteral("2.0")} << "";
    QTest::newRow("older offered") << "2.0" << QStringList{QStringLiteral("1.5"), QStringLiteral("1.10")}
                                   << "";
    // Digits are compared as numbers: 10 is higher than 9, while a comparison as text would put
    // "1.10" before "1.9".
    QTest::newRow("numeric, not text order") << "1.9" << QStringList{QStringLiteral("1.10")} << "1.10";
}

void TestUpgrade::versions()
{
    QFETCH(QString, local);
    QFETCH(QStringList, offered);
    QFETCH(QString, newVersion);
    // The table itself follows dpkg.
    for (const QString &version : qAsConst(offered)) {
        // Nothing offered may be higher than the expected result, or than the local version when
        // no upgrade is expected. With 1.0, 3.0 and 2.0 offered, each must be at most 3.0. A wrong
        // row thus fails before the engine is asked.
        QVERIFY2(dpkgSays(version, QStringLiteral("le"), newVersion.isEmpty() ? local : newVersion),
                 qPrintable(version));
    }
    if (!newVersion.isEmpty()) {
        // Strictly greater: an equal version is not an upgrade.
        QVERIFY(dpkgSays(newVersion, QStringLiteral("gt"), local));
    }

    World world;
    QVERIFY(world.isValid());
    for (const QString &version : qAsConst(offered)) {
        // By default reprepro keeps one version of a package per codename, component and
        // architecture, so several versions of "tool" need several repositories.
        QVERIFY2(world.addSource({{QStringLiteral("tool"), version}}), qPrintable(world.error()));
    }
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), local}}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    RepoShell shell;
    // The spies also see the opening of the repository, which is why the end messages below are
    // taken with last().
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy ready(&shell, &RepoShell::downloadablePackagesReady);
    QVERIFY(openAndCheck(shell, world.local().path()));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    if (newVersion.isEmpty()) {
        // Finding nothing is a normal end: the result is SUCCESS, the user gets one warning, and
        // the signal that announces downloadable packages is not sent.
        QVERIFY(shell.upgradablePackages().isEmpty());
        QCOMPARE(finishMessages(finished).last(), QStringLiteral("Nothing to upgrade"));
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::WARNING);
        QCOMPARE(ready.count(), 0);
        return;
    }
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Ready for upgrade"));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(shell.upgradablePackages().size(), 1);
    QCOMPARE(shell.upgradablePackages().first()->newVersion, newVersion);

    // The upgrade installs exactly that version.
    shell.upgradeRepo({QStringLiteral("tool")});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repo upgraded"));
    QCOMPARE(finished.last().first().value<JobId>(), JOB_UPGRADE_REPO);
    // The list has exactly one line, so the old version must be gone as well.
    QCOMPARE(world.local().list(), QStringList{QStringLiteral("bookworm|main|amd64: tool ") + newVersion});
}

void TestUpgrade::sameAsOneQueryPerName()
{
    // The check asks apt for all names at once; the answer is the one that asking apt show for each name
    // and comparing with dpkg gives.
    World world;
    QVERIFY(world.isValid());
    QList<Offer> first;
    QList<Offer> second;
    QList<Offer> local;
    // From low to high dpkg orders them 0.9, 1.0, 2.0~beta, 2.0-1, 1:0.1, which is neither the
    // order here nor that of the text.
    const QStringList versions{QStringLiteral("1.0"), QStringLiteral("1:0.1"), QStringLiteral("2.0~beta"),
                               QStringLiteral("2.0-1"), QStringLiteral("0.9")};
    // The offsets mix upgrades with older offers. For i = 3 the sources offer 2.0-1 and 1.0
    // against a local 0.9, so 2.0-1 wins. For i = 9 they offer 0.9 and 1:0.1 against 1.0, so the
    // second source decides. For i = 4 there is only 0.9 against 1.0 and nothing to upgrade.
    for (int i = 0; i < 15; ++i) {
        const QString name = QStringLiteral("pkg%1").arg(i);
        first.append({name, versions.at(i % 5)});
        if (i % 3 == 0) {
            second.append({name, versions.at((i + 2) % 5)});
        }
        // "pkg7" is offered but not in the repository, so the sources know a name that the check
        // must not report.
        if (i != 7) {
            local.append({name, versions.at((i + 1) % 5)});
        }
    }
    // Covers a candidate whose architecture is "all" while the repository files the package under
    // its own architecture.
    first.append({QStringLiteral("shared"), QStringLiteral("5.0"), QStringLiteral("all")});
    local.append({QStringLiteral("shared"), QStringLiteral("4.0"), QStringLiteral("all")});
    QVERIFY2(world.addSource(first), qPrintable(world.error()));
    QVERIFY2(world.addSource(second), qPrintable(world.error()));
    QVERIFY2(world.makeLocal(local), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    RepoShell shell;
    QVERIFY(openAndCheck(shell, world.local().path()));
    QMap<QString, QString> batched;
    // The name is enough as a key because the local repository has one architecture, so each name
    // occurs once.
    for (const PackageInfoPtr &package : shell.upgradablePackages()) {
        batched.insert(package->name, package->newVersion);
    }

    QMap<QString, QString> oneByOne;
    AptUtils apt;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        const PackageInfoPtr package = shell.packageAt(i);
        QString best;
        for (const PackageInfo &candidate : apt.packages(package->name)) {
            // "all" has to count beside the package's own architecture, or "shared" would find no
            // candidate here.
            if (candidate.architecture != package->architecture &&
                candidate.architecture != QLatin1String("all")) {
                continue;
            }
            // The first fitting candidate is taken without asking dpkg, as an empty version cannot
            // be compared.
            if (best.isEmpty() || dpkgSays(best, QStringLiteral("lt"), candidate.version)) {
                best = candidate.version;
            }
        }
        if (!best.isEmpty() && dpkgSays(best, QStringLiteral("gt"), package->version)) {
            oneByOne.insert(package->name, best);
        }
    }
    // Two empty maps would be equal too, so this makes sure there is something to compare. The
    // versions above give 8 upgrades: pkg1, pkg3, pkg6, pkg8, pkg9, pkg11, pkg13 and shared.
    QVERIFY(oneByOne.size() >= 5);
    QCOMPARE(batched, oneByOne);
}

void TestUpgrade::emptyRepository()
{
    World world;
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("1.0")}}), qPrintable(world.error()));
    // Creates a repository that can be opened but holds no package, so the check has no name to
    // ask apt for.
    QVERIFY2(world.makeLocal({}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));
    RepoShell shell;
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    QVERIFY(openAndCheck(shell, world.local().path()));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Nothing to upgrade"));
    QCOMPARE(critical.count(), 1);
    // The first argument of the signal is the title, the second the text; versions() reads the
    // third, the type.
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Nothing to upgrade"));
    QCOMPARE(critical.first().at(1).toString(), QStringLiteral("No packages for upgrading"));

    // A stop as the check starts: it ends as stopped and lists nothing.
    stopAtStart(shell);
    shell.checkUpgrades();
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    // The spy still holds the messages of the opening and of the first check, hence last().
    QCOMPARE(finishMessages(finished).last(),
             QStringLiteral("Operation stopped. Upgrade check not finished."));
}

void TestUpgrade::keepOldPackage_data()
{
    // "fault" is the word on which keepOldPackage() branches to break one thing in the setup or
    // the run.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    // In every row "other" is upgraded (unless stopped) and "tool" stays at 1.0.
    QTest::newRow("stop") << "stop" << int(RepoShell::CANCEL) << "Canceled by user";
    // The new "tool" has the section contrib/misc, while the local repository is made with main
    // alone.
    QTest::newRow("component the repository lacks")
        << "component" << int(RepoShell::ERROR) << "Repo upgraded with errors: 1 of 2 package(s) upgraded";
    QTest::newRow("file reprepro refuses")
        << "refused" << int(RepoShell::ERROR) << "Repo upgraded with errors: 1 of 2 package(s) upgraded";
    QTest::newRow("failed download") << "download" << int(RepoShell::ERROR)
                                     << "Repo upgraded with errors: 1 of 2 package(s) upgraded";
    // Not a failure: the local "tool" is i386 and the source has it for amd64, so it is no
    // candidate at all and the job ends as a success.
    QTest::newRow("candidate of another architecture")
        << "architecture" << int(RepoShell::SUCCESS) << "Repo upgraded";
}

void TestUpgrade::keepOldPackage()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(QString, message);

    World world;
    QVERIFY(world.isValid());
    // Applies to the local 1.0 only; the offered 2.0 is amd64 in every row.
    const QString toolArchitecture =
        fault == QLatin1String("architecture") ? QStringLiteral("i386") : QStringLiteral("amd64");
    Offer newTool{QStringLiteral("tool"), QStringLiteral("2.0")};
    if (fault == QLatin1String("component")) {
        newTool.section = QStringLiteral("contrib/misc");
    }
    QVERIFY2(world.addSource({newTool, {QStringLiteral("other"), QStringLiteral("2.0")}}),
             qPrintable(world.error()));
    // Made empty at first, because the "refused" row has to prepare the pool before version 1.0
    // goes in.
    QVERIFY2(world.makeLocal({}, {QStringLiteral("amd64"), QStringLiteral("i386")}),
             qPrintable(world.error()));
    if (fault == QLatin1String("refused")) {
        // The pool already knows another file of that name: reprepro refuses the downloaded one.
        Offer otherBuild = newTool;
        // Same name, version and architecture give the same file name, while the other description
        // gives another content.
        otherBuild.description = QStringLiteral("another build");
        QVERIFY2(world.fill(world.local(), {otherBuild}), qPrintable(world.error()));
        // The package leaves the distribution but its file stays in the pool, where it later
        // clashes with the downloaded one.
        QVERIFY2(world.local().reprepro({QStringLiteral("--keepunreferencedfiles"), QStringLiteral("remove"),
                                         QStringLiteral("bookworm"), QStringLiteral("tool")}),
                 qPrintable(world.local().lastError()));
    }
    // Has to follow the block above: its remove command names just "tool" and would take version
    // 1.0 out too.
    QVERIFY2(world.fill(world.local(), {{QStringLiteral("tool"), QStringLiteral("1.0"), toolArchitecture},
                                        {QStringLiteral("other"), QStringLiteral("1.0")}}),
             qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    RepoShell shell;
    // Keeps a record of the questions the engine asks; the upgrade is expected to ask none, as
    // compared below.
    QuestionResponder responder(&shell, true);
    QVERIFY(openAndCheck(shell, world.local().path()));
    // The faults other than the architecture do not show at this point: the check still offers
    // "tool", and the trouble starts with the upgrade.
    QCOMPARE(sorted(upgradableNames(shell)),
             fault == QLatin1String("architecture")
                 ? QStringList{QStringLiteral("other")}
                 : QStringList({QStringLiteral("other"), QStringLiteral("tool")}));
    if (fault == QLatin1String("download")) {
        // Deleted between check and upgrade: apt's index still lists the file, so the candidate is
        // known but cannot be fetched.
        QVERIFY(
            QFile::remove(world.source(0).path() + QStringLiteral("/pool/main/t/tool/tool_2.0_amd64.deb")));
    }
    // Made after the check, so the counts below belong to the upgrade alone.
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    QSignalSpy criticalNimb(&shell, &RepoShell::criticalNimb);
    if (fault == QLatin1String("stop")) {
        stopAtStart(shell);
    }
    // Names "tool" in the architecture row as well, where the check did not find it: the engine
    // has to pass over it and still upgrade "other".
    shell.upgradeRepo({QStringLiteral("tool"), QStringLiteral("other")});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), result);
    QCOMPARE(finishMessages(finished).last(), message);
    QCOMPARE(finished.last().first().value<JobId>(), JOB_UPGRADE_REPO);
    QCOMPARE(responder.asked, QStringList());

    // A stop keeps both packages at 1.0; in the other rows the fault of "tool" must not hold
    // "other" back.
    const QString otherVersion =
        fault == QLatin1String("stop") ? QStringLiteral("1.0") : QStringLiteral("2.0");
    QCOMPARE(world.local().list(),
             sorted({QStringLiteral("bookworm|main|amd64: other ") + otherVersion,
                     QStringLiteral("bookworm|main|%1: tool 1.0").arg(toolArchitecture)}));
    if (fault == QLatin1String("download")) {
        // A failed download is reported once through criticalNimb and names the package. The two
        // refusals by the repository come through critical instead.
        QCOMPARE(criticalNimb.count(), 1);
        QCOMPARE(criticalNimb.first().first().toString(), QStringLiteral("Apt: download package tool error"));
    } else if (fault == QLatin1String("component") || fault == QLatin1String("refused")) {
        QVERIFY(critical.count() >= 1);
    }
    // The stop flag is clear for the next job.
    shell.checkUpgrades();
    QVERIFY(waitForJobs(shell));
    // SUCCESS fits both outcomes here, since a check that finds nothing ends with it too.
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestUpgrade::architectures()
{
    // "shared" is architecture all (one entry per architecture); "lib" exists for both, built per
    // architecture; "only" is i386 and the sources offer it for amd64 alone, "foreign" the other way round.
    World world;
    QVERIFY(world.isValid());
    // "lib" is offered as 2.0 for amd64 and 3.0 for i386, so a candidate taken from the wrong
    // architecture would show in the version.
    QVERIFY2(world.addSource({{QStringLiteral("shared"), QStringLiteral("2.0"), QStringLiteral("all")},
                              {QStringLiteral("lib"), QStringLiteral("2.0"), QStringLiteral("amd64")},
                              {QStringLiteral("lib"), QStringLiteral("3.0"), QStringLiteral("i386")},
                              {QStringLiteral("only"), QStringLiteral("2.0"), QStringLiteral("amd64")},
                              {QStringLiteral("foreign"), QStringLiteral("2.0"), QStringLiteral("i386")}}),
             qPrintable(world.error()));
    // Five packages, but six records: "shared" is listed once under amd64 and once under i386.
    QVERIFY2(world.makeLocal({{QStringLiteral("shared"), QStringLiteral("1.0"), QStringLiteral("all")},
                              {QStringLiteral("lib"), QStringLiteral("1.0"), QStringLiteral("amd64")},
                              {QStringLiteral("lib"), QStringLiteral("1.0"), QStringLiteral("i386")},
                              {QStringLiteral("only"), QStringLiteral("1.0"), QStringLiteral("i386")},
                              {QStringLiteral("foreign"), QStringLiteral("1.0"), QStringLiteral("amd64")}},
                             {QStringLiteral("amd64"), QStringLiteral("i386")}),
             qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    RepoShell shell;
    // Connected before the repository is opened, so it also has the rows that the upgrade does not
    // touch, such as "foreign".
    ViewRecords view(&shell);
    QVERIFY(openAndCheck(shell, world.local().path()));
    QStringList found;
    for (const PackageInfoPtr &package : shell.upgradablePackages()) {
        found.append(
            QStringLiteral("%1 %2 %3").arg(package->name, package->architecture, package->newVersion));
    }
    // "only" and "foreign" are missing, because their newer versions exist for the other
    // architecture alone.
    QCOMPARE(sorted(found),
             QStringList({QStringLiteral("lib amd64 2.0"), QStringLiteral("lib i386 3.0"),
                          QStringLiteral("shared amd64 2.0"), QStringLiteral("shared i386 2.0")}));

    // The request goes by name without an architecture. "lib" therefore covers two records, each
    // of which gets its own version, and the two names without a candidate must stay as they are
    // without making the job fail.
    shell.upgradeRepo(
        {QStringLiteral("shared"), QStringLiteral("lib"), QStringLiteral("only"), QStringLiteral("foreign")});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    const QStringList expected{
        QStringLiteral("bookworm|main|amd64: foreign 1.0"), QStringLiteral("bookworm|main|amd64: lib 2.0"),
        QStringLiteral("bookworm|main|amd64: shared 2.0"),  QStringLiteral("bookworm|main|i386: lib 3.0"),
        QStringLiteral("bookworm|main|i386: only 1.0"),     QStringLiteral("bookworm|main|i386: shared 2.0")};
    QCOMPARE(sorted(world.local().list()), expected);
    // The views' records follow: each row holds a record of what the repository holds now.
    QCOMPARE(view.asList(), expected);
    QCOMPARE(shell.packagesCount(), 6);
}

void TestUpgrade::componentAndSigner()
{
    // The new version names another component than the old one had, and the old one was signed: the new
    // one goes where its Section says, the old one goes with its signer entry, and the views follow.
    World world;
    QVERIFY(world.isValid());
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("2.0")}}), qPrintable(world.error()));
    // fill() takes the component from the section, so the old "tool" goes to contrib. The
    // repository needs both components, as the new one goes to main.
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), QStringLiteral("1.0"), QStringLiteral("amd64"),
                               QStringLiteral("contrib/misc")},
                              {QStringLiteral("keep"), QStringLiteral("1.0")}},
                             {QStringLiteral("amd64")}, {QStringLiteral("main"), QStringLiteral("contrib")}),
             qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));
    {
        // QSettings writes its changes to the file at the latest when it is destroyed, so the
        // block puts the entries on disk before the engine opens the repository.
        QSettings conf(world.local().path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
        conf.setValue(QStringLiteral("KeyInfo/contrib_amd64_tool"), QStringLiteral("Tester [ABCDEF12]"));
        // An entry for the place where the new package will go: if it stayed, the unsigned 2.0
        // could pass for signed.
        conf.setValue(QStringLiteral("KeyInfo/main_amd64_tool"), QStringLiteral("Tester [ABCDEF12]"));
    }

    RepoShell shell;
    ViewRecords view(&shell);
    QVERIFY(openAndCheck(shell, world.local().path()));
    shell.upgradeRepo({QStringLiteral("tool")});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    const QStringList expected{QStringLiteral("bookworm|main|amd64: keep 1.0"),
                               QStringLiteral("bookworm|main|amd64: tool 2.0")};
    QCOMPARE(sorted(world.local().list()), expected);
    // The component is part of the row's key, so this holds only if the contrib row was removed
    // and a main row added.
    QCOMPARE(view.asList(), expected);
    QSettings conf(world.local().path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    QVERIFY(!conf.contains(QStringLiteral("KeyInfo/contrib_amd64_tool")));
    QVERIFY(!conf.contains(QStringLiteral("KeyInfo/main_amd64_tool")));
    // value() gives a null pointer for a missing key; the comparison of the lists above has
    // already shown that this row exists.
    QVERIFY(!view.rows.value(QStringLiteral("amd64|main|tool"))->isSigned);
}

void TestUpgrade::customSourcesList()
{
    World world;
    QVERIFY(world.isValid());
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("2.0")}}), qPrintable(world.error()));
    // The second source has the higher version, so a check that ignored the chosen list would find
    // 3.0 instead of 2.0.
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("3.0")}}), qPrintable(world.error()));
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), QStringLiteral("1.0")}}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));

    AptUtils apt;
    QString chosen;
    for (const QString &source : apt.aptRepositories(true)) {
        // The space after the path ends the match there, so a longer path with the same beginning
        // is not taken.
        if (source.startsWith(QStringLiteral("file:") + world.source(0).path() + QLatin1Char(' '))) {
            chosen = source;
        }
    }
    QVERIFY(!chosen.isEmpty());

    RepoShell shell;
    // openAndCheck() does not fit here, because the custom list has to be made between opening and
    // checking.
    shell.openRepo(world.local().path());
    QVERIFY(waitForJobs(shell));
    // Made twice: the list is dropped once, after the upgrade.
    QVERIFY(shell.createCustomSourcesList({chosen}));
    QVERIFY(shell.createCustomSourcesList({chosen}));
    shell.checkUpgrades();
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.upgradablePackages().size(), 1);
    QCOMPARE(shell.upgradablePackages().first()->newVersion, QStringLiteral("2.0"));
    shell.upgradeRepo({QStringLiteral("tool")});
    QVERIFY(waitForJobs(shell));
    QCOMPARE(world.local().list(), QStringList{QStringLiteral("bookworm|main|amd64: tool 2.0")});

    // After the upgrade every source counts again.
    shell.checkUpgrades();
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.upgradablePackages().size(), 1);
    // With "tool" now at 2.0 the first source has nothing newer, so finding 3.0 shows that the
    // second one is asked again.
    QCOMPARE(shell.upgradablePackages().first()->newVersion, QStringLiteral("3.0"));
}

void TestUpgrade::customSourcesListWithoutCandidates_data()
{
    // "ending" is the word on which the test branches; "result" and "message" are what the check
    // must end with.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    // The local 3.0 is above the 2.0 on offer, so nothing is found. The other rows start from 1.0,
    // where a check that runs to its end finds 2.0.
    QTest::newRow("none found") << "none"
                                << "3.0" << int(RepoShell::SUCCESS) << "Nothing to upgrade";
    QTest::newRow("stopped") << "stop"
                             << "1.0" << int(RepoShell::CANCEL)
                             << "Operation stopped. Upgrade check not finished.";
    QTest::newRow("failed") << "fail"
                            << "1.0" << int(RepoShell::ERROR) << "Upgrade check failed";
    QTest::newRow("candidates") << "found"
                                << "1.0" << int(RepoShell::SUCCESS) << "Ready for upgrade";
}

void TestUpgrade::customSourcesListWithoutCandidates()
{
    // A check that offers no candidate drops its temporary sources list, however it ends; one that offers
    // some keeps it for the upgrade, until the GUI gives the upgrade up.
    QFETCH(QString, ending);
    QFETCH(QString, localVersion);
    World world;
    QVERIFY(world.isValid());
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("2.0")}}), qPrintable(world.error()));
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), localVersion}}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));
    // The custom list will name the only source there is, so it does not change what is found; the
    // test is about the life of its file.
    const QStringList sources = AptUtils().aptRepositories(true);
    QCOMPARE(sources.size(), 1);

    const QDir temp(QDir::tempPath());
    const QStringList pattern = {QStringLiteral("far-sources.list*")};
    // Such files may already lie in the shared temporary folder, so the comparisons below are
    // relative to this list.
    const QStringList before = temp.entryList(pattern, QDir::Files);
    RepoShell shell;
    shell.openRepo(world.local().path());
    QVERIFY(waitForJobs(shell));
    // The file gets its name when apt is first pointed at it.
    QVERIFY(shell.createCustomSourcesList(sources));
    if (ending == QLatin1String("stop")) {
        // Armed after the opening has ended, so the stop meets the check and not the opening.
        stopAtStart(shell);
    }
    // Points at the configuration in use, to be put back after the check.
    const QByteArray aptConfig = qgetenv("APT_CONFIG");
    if (ending == QLatin1String("fail")) {
        // apt-cache cannot read its configuration.
        const QString broken = world.apt().path() + QStringLiteral("/broken.conf");
        // The quoted value and the braces are left open, which makes the file a syntax error for
        // apt.
        QVERIFY(DebBuilder::writeTextFile(broken, QStringLiteral("APT::Broken \"value\n{{{\n")));
        qputenv("APT_CONFIG", QFile::encodeName(broken));
    }
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.checkUpgrades();
    const bool ended = waitForJobs(shell);
    // Restored before the result is looked at: a failing QVERIFY leaves the function, and the
    // broken configuration would stay set for the tests after it.
    qputenv("APT_CONFIG", aptConfig);
    QVERIFY(ended);
    // QTEST compares with the column of the current row, so these two need no QFETCH.
    QTEST(shell.result(), "result");
    QTEST(finishMessages(finished).last(), "message");
    if (ending == QLatin1String("found")) {
        // With a candidate on offer exactly one more file remains. The next call removes it, as
        // happens when the upgrade is given up.
        QCOMPARE(temp.entryList(pattern, QDir::Files).size(), before.size() + 1);
        shell.removeCustomSourcesList();
    }
    // Holds for each of the four endings: the folder is as it was before the list was made.
    QCOMPARE(temp.entryList(pattern, QDir::Files), before);
}

void TestUpgrade::cacheFolder_data()
{
    // True when the engine can create the folder it is pointed to, false when a plain file stands
    // in the way.
    QTest::addColumn<bool>("possible");
    QTest::newRow("missing cache folder is made") << true;
    QTest::newRow("cache folder cannot be made") << false;
}

void TestUpgrade::cacheFolder()
{
    QFETCH(bool, possible);
    World world;
    QVERIFY(world.isValid());
    QVERIFY2(world.addSource({{QStringLiteral("tool"), QStringLiteral("2.0")}}), qPrintable(world.error()));
    QVERIFY2(world.makeLocal({{QStringLiteral("tool"), QStringLiteral("1.0")}}), qPrintable(world.error()));
    QVERIFY2(world.update(), qPrintable(world.error()));
    RepoShell shell;
    // The check runs with the usual cache location; the variable changes afterwards, so only the
    // upgrade meets the new folder.
    QVERIFY(openAndCheck(shell, world.local().path()));

    // The downloads go to a folder below the cache location: missing, or below a plain file.
    QTemporaryDir home;
    // Neither "new" nor "cache" exists yet, so the engine has to make the whole path and not just
    // its last folder.
    QString cache = home.filePath(QStringLiteral("new/cache"));
    if (!possible) {
        // "file" is a plain file, so "file/cache" cannot be created whatever rights the test runs
        // with. Taking away write permission would not stop root.
        QVERIFY(DebBuilder::writeTextFile(home.filePath(QStringLiteral("file")), QStringLiteral("x")));
        cache = home.filePath(QStringLiteral("file/cache"));
    }
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.upgradeRepo({QStringLiteral("tool")});
    const bool waited = waitForJobs(shell);
    // Put back before the checks, which may leave the function early. If the variable was not set,
    // it is now empty, which the XDG rules treat the same way.
    qputenv("XDG_CACHE_HOME", saved);
    QVERIFY(waited);
    QCOMPARE(finished.last().first().value<JobId>(), JOB_UPGRADE_REPO);
    if (possible) {
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
        QCOMPARE(world.local().list(), QStringList{QStringLiteral("bookworm|main|amd64: tool 2.0")});
        // The download folder went with the job.
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else {
        QCOMPARE(shell.result(), int(RepoShell::ERROR));
        QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repository is not upgraded"));
        // One message to the user, whose text is the second argument; the old version stays in the
        // repository.
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.first().at(1).toString(), QStringLiteral("Unable to create cache folder"));
        QCOMPARE(world.local().list(), QStringList{QStringLiteral("bookworm|main|amd64: tool 1.0")});
    }
}

// A QCoreApplication is enough, as the engine is driven through its signals without a window.
QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
