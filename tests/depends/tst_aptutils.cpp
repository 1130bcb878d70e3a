// The apt runner against a private apt root: sources, versions per source and architecture, candidates,
// reverse provides, the name search, downloads and the temporary sources list.
#include "engine/aptutils.h"
#include "tests/depends/dependsfixture.h"
#include "tests/support/aptroot.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

using namespace DependsFixture;

// Runs AptUtils against real apt tools and small local repositories, and compares what it returns
// with short expected strings. initTestCase builds the packages, fills alpha and beta, registers
// both with one apt root and makes that root the process environment; the tests then query it
// through a fresh AptUtils. Expected rows depend on exactly that package set. Started processes
// and critical signals are counted to tell refused input from a query without an answer. Tests
// that switch to a root of their own set the shared one again at their end, because later tests
// rely on it.
typedef QMap<QString, QString> VersionMap;

class TestAptUtils : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aptRepositories();
    void packageVersions_data();
    void packageVersions();
    void packages_data();
    void packages();
    void reverseProvides_data();
    void reverseProvides();
    void providerTablesKeepProvidedVersions();
    void manyNamesInSeveralRuns_data();
    void manyNamesInSeveralRuns();
    void searchPackages_data();
    void searchPackages();
    void downloadPackage_data();
    void downloadPackage();
    void customSourcesListRestrictsApt();
    void customSourcesListRefusesBadSources_data();
    void customSourcesListRefusesBadSources();
    void failingAptCache();

private:
    // Builds a key of the form a version map uses for alpha. With an empty architecture and
    // trimmed() it gives the part before the architecture, which the tests replace by the short
    // word "alpha".
    QString alphaKey(const QString &architecture) const
    {
        return QStringLiteral("file:%1 alpha %2").arg(m_alpha->path(), architecture);
    }
    QString betaKey(const QString &architecture) const
    {
        return QStringLiteral("file:%1 beta %2").arg(m_beta->path(), architecture);
    }

    // Declared first and therefore destroyed last: the packages and both repositories lie below
    // this directory.
    QTemporaryDir m_work;
    // Shared by both repositories, so that a line used in both, such as "shared 1.0 amd64", is
    // built once and the same file is included twice.
    std::unique_ptr<DebCache> m_debs;
    std::unique_ptr<TempRepo> m_alpha;
    std::unique_ptr<TempRepo> m_beta;
    std::unique_ptr<AptRoot> m_apt;
};

// The order matters: codename, architectures and components are set before fillRepo creates a
// repository, both repositories are filled before apt fetches their indexes, and the environment
// is switched last.
void TestAptUtils::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_debs = std::make_unique<DebCache>(m_work.filePath(QStringLiteral("debs")));
    QString error;

    m_alpha = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("alpha")));
    m_alpha->setCodename(QStringLiteral("alpha"));
    m_alpha->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    m_alpha->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    // The second part of a line is Depends and the third Provides, so "; ;" leaves Depends empty.
    // "contrib:bar" goes to contrib because no space stands before the colon. In "epo 1:2.0-1
    // amd64" the text before the colon is "epo 1", which has a space, so the colon stays part of
    // the version and the package goes to main.
    QVERIFY2(fillRepo(*m_alpha, *m_debs,
                      {QStringLiteral("foo 1.0 amd64"), QStringLiteral("foo 1.0 i386"),
                       QStringLiteral("libfoo 1.0 amd64"), QStringLiteral("afoo 1.0 amd64"),
                       QStringLiteral("lib.x1 1.0 amd64"), QStringLiteral("allpkg 2.0 all ; ; virt"),
                       QStringLiteral("0ad 1.0 amd64 ; ; virt"),
                       QStringLiteral("prov 1.0 amd64 ; ; vv (= 2.0), other"),
                       QStringLiteral("prov 1.0 i386 ; ; vv (= 2.0)"), QStringLiteral("epo 1:2.0-1 amd64"),
                       QStringLiteral("onlyi386 3.0 i386"), QStringLiteral("shared 1.0 amd64"),
                       QStringLiteral("contrib:bar 1.0 amd64")},
                      &error),
             qPrintable(error));

    // Beta keeps the default architectures and components; the tests expect amd64 and main from
    // it. Its foo is newer than alpha's, while its shared is the same package.
    m_beta = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("beta")));
    m_beta->setCodename(QStringLiteral("beta"));
    QVERIFY2(fillRepo(*m_beta, *m_debs, {QStringLiteral("foo 2.0 amd64"), QStringLiteral("shared 1.0 amd64")},
                      &error),
             qPrintable(error));

    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    QVERIFY2(m_apt->addRepo(*m_alpha), qPrintable(m_apt->lastError()));
    QVERIFY2(m_apt->addRepo(*m_beta), qPrintable(m_apt->lastError()));
    // An installed version that no source offers: its version table line names the status file.
    QVERIFY(DebBuilder::writeTextFile(
        m_apt->statusPath(), QStringLiteral("Package: foo\nStatus: install ok installed\nPriority: optional\n"
                                            "Section: misc\nMaintainer: T <t@example.org>\n"
                                            "Architecture: amd64\nVersion: 0.5\nDescription: old\n\n")));
    QVERIFY2(m_apt->update(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
}

void TestAptUtils::aptRepositories()
{
    AptUtils apt;
    QSignalSpy critical(&apt, &AptUtils::critical);
    const QStringList plain = apt.aptRepositories();
    const QStringList withComponents = apt.aptRepositories(true);
    QCOMPARE(critical.count(), 0);
    QCOMPARE(plain.size(), 2);
    QCOMPARE(withComponents.size(), 2);

    // Returns the words after the prefix of the first matching entry, or an empty list. A missing
    // source thus fails the comparison that follows instead of stopping the search.
    auto find = [](const QStringList &entries, const QString &prefix) {
        for (const QString &entry : entries) {
            if (entry.startsWith(prefix)) {
                return entry.mid(prefix.size()).split(QLatin1Char(' '));
            }
        }
        return QStringList();
    };
    // The blank at the end closes the codename, so what remains after the prefix begins with the
    // first architecture.
    const QString alpha = QStringLiteral("file:%1 alpha ").arg(m_alpha->path());
    const QString beta = QStringLiteral("file:%1 beta ").arg(m_beta->path());
    QStringList alphaWords = find(plain, alpha);
    alphaWords.sort();
    QCOMPARE(alphaWords, QStringList({QStringLiteral("amd64"), QStringLiteral("i386")}));
    QCOMPARE(find(plain, beta), QStringList{QStringLiteral("amd64")});
    // Architectures first, then the components in the order apt listed them.
    const QStringList alphaFull = find(withComponents, alpha);
    QCOMPARE(alphaFull.size(), 4);
    // Split by position before sorting: a component among the first two words would fail here,
    // while the order within each half is left open.
    QStringList architectures = alphaFull.mid(0, 2);
    architectures.sort();
    QCOMPARE(architectures, QStringList({QStringLiteral("amd64"), QStringLiteral("i386")}));
    QStringList components = alphaFull.mid(2);
    components.sort();
    QCOMPARE(components, QStringList({QStringLiteral("contrib"), QStringLiteral("main")}));
    QCOMPARE(find(withComponents, beta), QStringList({QStringLiteral("amd64"), QStringLiteral("main")}));
}

void TestAptUtils::packageVersions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QStringList>("expected"); // "alpha|beta arch version"
    // Whether a process must be started. An unknown but well-formed name is put to apt and gets
    // nothing; the last three rows must be refused before that.
    QTest::addColumn<bool>("runs");

    QTest::newRow("two sources, installed version left out")
        << "foo"
        << "amd64" << QStringList{QStringLiteral("alpha amd64 1.0"), QStringLiteral("beta amd64 2.0")}
        << true;
    QTest::newRow("foreign architecture") << "foo"
                                          << "i386" << QStringList{QStringLiteral("alpha i386 1.0")} << true;
    // The package is built for "all", but the key carries the architecture that was asked for:
    // i386 here, amd64 in the next row.
    QTest::newRow("architecture all for a foreign architecture")
        << "allpkg"
        << "i386" << QStringList{QStringLiteral("alpha i386 2.0")} << true;
    QTest::newRow("architecture all") << "allpkg"
                                      << "amd64" << QStringList{QStringLiteral("alpha amd64 2.0")} << true;
    QTest::newRow("same version in two sources")
        << "shared"
        << "amd64" << QStringList{QStringLiteral("alpha amd64 1.0"), QStringLiteral("beta amd64 1.0")}
        << true;
    // apt knows the name, but only as an i386 package, so a query for amd64 must come back empty
    // and not offer version 3.0.
    QTest::newRow("only a foreign package") << "onlyi386"
                                            << "amd64" << QStringList() << true;
    // Read as a regular expression, "lib.x" would match the existing package lib.x1; read as a
    // name, it matches nothing.
    QTest::newRow("a name that looks like a pattern") << "lib.x"
                                                      << "amd64" << QStringList() << true;
    QTest::newRow("virtual package") << "vv"
                                     << "amd64" << QStringList() << true;
    QTest::newRow("unknown") << "nosuch"
                             << "amd64" << QStringList() << true;
    QTest::newRow("option-like name") << "-oDebug::pkgProblemResolver=1"
                                      << "amd64" << QStringList() << false;
    QTest::newRow("name with a wildcard") << "fo*"
                                          << "amd64" << QStringList() << false;
    QTest::newRow("architecture with a slash") << "foo"
                                               << "../amd64" << QStringList() << false;
}

void TestAptUtils::packageVersions()
{
    QFETCH(QString, name);
    QFETCH(QString, architecture);
    QFETCH(QStringList, expected);
    QFETCH(bool, runs);
    AptUtils apt;
    const int before = ProcessUtils::startedCount();
    const QMap<QString, FoundVersion> versions = apt.packageVersions(name, architecture);
    // Only whether something was started is compared, so the number of processes a query takes
    // stays free to change.
    QCOMPARE(ProcessUtils::startedCount() > before, runs);

    QStringList got;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        // The query finds versions but does not check their dependencies, so each one must come
        // back undecided.
        QCOMPARE(it.value().status, int(DEPENDS_UNDEFINED));
        QString key = it.key();
        // Shortens the key to the notation of the data rows: "file:<path> alpha amd64" becomes
        // "alpha amd64", and the version appended below makes it "alpha amd64 1.0".
        key.replace(alphaKey(QString()).trimmed(), QStringLiteral("alpha"));
        key.replace(betaKey(QString()).trimmed(), QStringLiteral("beta"));
        got.append(key + QLatin1Char(' ') + it.value().version);
    }
    got.sort();
    QCOMPARE(got, expected);
}

void TestAptUtils::packages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected"); // "name version architecture source"
    // Alpha also holds foo for i386, which is not expected here: the name is asked without an
    // architecture and the amd64 packages answer. A package that exists only for i386 is still
    // found, as the next row shows.
    QTest::newRow("two versions from two sources") << "foo"
                                                   << QStringList{QStringLiteral("foo 1.0 amd64 alpha amd64"),
                                                                  QStringLiteral("foo 2.0 amd64 beta amd64")};
    QTest::newRow("a foreign package loses its :arch")
        << "onlyi386" << QStringList{QStringLiteral("onlyi386 3.0 i386 alpha i386")};
    // The colon of the epoch has to survive the parsing of apt's output as part of the version.
    QTest::newRow("epoch") << "epo" << QStringList{QStringLiteral("epo 1:2.0-1 amd64 alpha amd64")};
    QTest::newRow("virtual package") << "vv" << QStringList();
    QTest::newRow("unknown") << "nosuch" << QStringList();
    QTest::newRow("option-like name") << "-a" << QStringList();
}

void TestAptUtils::packages()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    AptUtils apt;
    QStringList got;
    for (const PackageInfo &info : apt.packages(name)) {
        QString source = info.source;
        source.replace(alphaKey(QString()).trimmed(), QStringLiteral("alpha"));
        source.replace(betaKey(QString()).trimmed(), QStringLiteral("beta"));
        got.append(QStringList{info.name, info.version, info.architecture, source}.join(QLatin1Char(' ')));
        QCOMPARE(info.dependsStatus, int(DEPENDS_UNDEFINED));
        // This query leaves the component unset, so a caller can't take it from these records.
        QVERIFY(info.component.isEmpty());
    }
    got.sort();
    QCOMPARE(got, expected);
}

void TestAptUtils::reverseProvides_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    // The two providers have different architectures, amd64 and all, and both must be named.
    QTest::newRow("names beginning with a digit")
        << "virt" << QStringList{QStringLiteral("0ad"), QStringLiteral("allpkg")};
    // prov provides vv in its amd64 and in its i386 build, but the name is expected once and
    // without an architecture.
    QTest::newRow("versioned provides") << "vv" << QStringList{QStringLiteral("prov")};
    QTest::newRow("no reverse provides") << "foo" << QStringList();
    QTest::newRow("a name that looks like a pattern") << "lib.x" << QStringList();
    QTest::newRow("unknown") << "nosuch" << QStringList();
}

void TestAptUtils::reverseProvides()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    AptUtils apt;
    QSignalSpy critical(&apt, &AptUtils::critical);
    QStringList got = apt.reverseProvides(name);
    got.sort();
    QCOMPARE(got, expected);
    // A name without providers, or one apt doesn't know, is an empty answer and not an error, so
    // nothing may be reported.
    QCOMPARE(critical.count(), 0);
}

void TestAptUtils::providerTablesKeepProvidedVersions()
{
    AptUtils apt;
    QHash<QString, QList<AptUtils::Provider>> tables;
    // Five names are asked and four tables come back: "bad name" has a space and gets no entry,
    // while the unknown but well-formed "nosuch" gets an empty one. Since value() returns an empty
    // list for a missing key too, only the size check tells these two cases apart.
    QVERIFY(apt.providerTables({QStringLiteral("vv"), QStringLiteral("virt"), QStringLiteral("other"),
                                QStringLiteral("nosuch"), QStringLiteral("bad name")},
                               QStringLiteral("i386"), &tables));
    QCOMPARE(tables.size(), 4);
    QVERIFY(tables.value(QStringLiteral("nosuch")).isEmpty());

    // The foreign package is listed as prov:i386, the machine's own as plain prov.
    const QList<AptUtils::Provider> vv = tables.value(QStringLiteral("vv"));
    // The fields compared are name, version, provided version and a flag that is true for the i386
    // build. From "prov 1.0 i386 ; ; vv (= 2.0)" that makes prov, 1.0, 2.0, true.
    QVERIFY(vv.contains(
        AptUtils::Provider{QStringLiteral("prov"), QStringLiteral("1.0"), QStringLiteral("2.0"), true}));
    QVERIFY(vv.contains(
        AptUtils::Provider{QStringLiteral("prov"), QStringLiteral("1.0"), QStringLiteral("2.0"), false}));
    // A Provides entry without a version leaves the provided version empty; the package's own
    // version must not be put in its place.
    const QList<AptUtils::Provider> virt = tables.value(QStringLiteral("virt"));
    QVERIFY(
        virt.contains(AptUtils::Provider{QStringLiteral("allpkg"), QStringLiteral("2.0"), QString(), false}));
    QVERIFY(
        virt.contains(AptUtils::Provider{QStringLiteral("0ad"), QStringLiteral("1.0"), QString(), false}));
    // Only the amd64 build of prov provides "other".
    const QList<AptUtils::Provider> other{
        AptUtils::Provider{QStringLiteral("prov"), QStringLiteral("1.0"), QString(), false}};
    // Compares the whole list, so an i386 entry for prov would fail. The amd64 provider is listed
    // although the tables were asked for i386.
    QCOMPARE(tables.value(QStringLiteral("other")), other);
}

void TestAptUtils::manyNamesInSeveralRuns_data()
{
    QTest::addColumn<QString>("architecture");
    QTest::newRow("machine's architecture") << "amd64";
    QTest::newRow("foreign architecture (qualified names)") << "i386";
    QTest::newRow("any architecture") << "";
}

void TestAptUtils::manyNamesInSeveralRuns()
{
    // Thousands of names go to apt-cache in several runs side by side: every name gets what a query of it
    // alone gets, spread over the list (its first and last place included).
    QFETCH(QString, architecture);
    const QStringList known = {QStringLiteral("foo"), QStringLiteral("shared"),   QStringLiteral("prov"),
                               QStringLiteral("epo"), QStringLiteral("onlyi386"), QStringLiteral("virt"),
                               QStringLiteral("vv"),  QStringLiteral("other"),    QStringLiteral("allpkg"),
                               QStringLiteral("0ad"), QStringLiteral("libfoo"),   QStringLiteral("bar")};
    QStringList names;
    // The fillers match no package in the repositories. They only make the list long and push the
    // known names apart.
    for (int i = 0; i < 6000; ++i) {
        names.append(QStringLiteral("filler%1").arg(i));
    }
    for (int i = 0; i < known.size(); ++i) {
        // Spread over the list, the first and the last place included.
        names.insert(qMin(names.size(), i * names.size() / (known.size() - 1)), known.at(i));
    }
    QCOMPARE(names.first(), known.first());
    QCOMPARE(names.last(), known.last());

    AptUtils apt;
    QHash<QString, QList<AptUtils::SourceVersion>> versions;
    QHash<QString, QList<AptUtils::Provider>> providers;
    QVERIFY2(apt.versionTables(names, architecture, &versions), qPrintable(apt.queryError()));
    QVERIFY2(apt.providerTables(names, architecture, &providers), qPrintable(apt.queryError()));
    // All 6012 names are distinct, and each one needs an entry even if it is empty. A smaller
    // table means that a name was lost between two runs.
    QCOMPARE(versions.size(), names.size());
    QCOMPARE(providers.size(), names.size());
    int answered = 0;
    for (const QString &name : known) {
        QHash<QString, QList<AptUtils::SourceVersion>> alone;
        QHash<QString, QList<AptUtils::Provider>> aloneProviders;
        QVERIFY(apt.versionTables({name}, architecture, &alone));
        QVERIFY(apt.providerTables({name}, architecture, &aloneProviders));
        // The lists are compared element by element, so the order of the answers must also be the
        // same as for a single query.
        QCOMPARE(versions.value(name), alone.value(name));
        QCOMPARE(providers.value(name), aloneProviders.value(name));
        // A name counts as answered if at least one of its two tables has content: virt, for
        // instance, has providers but no version of its own.
        answered += alone.value(name).isEmpty() && aloneProviders.value(name).isEmpty() ? 0 : 1;
    }
    // Most of them have an answer, so the comparisons above compare something.
    QVERIFY2(answered >= 4, qPrintable(QString::number(answered)));
    // A filler must stay empty, which would fail if the answer for a known name were assigned to
    // the wrong place in the list.
    QVERIFY(versions.value(QStringLiteral("filler42")).isEmpty());
}

void TestAptUtils::searchPackages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runs");
    // afoo and libfoo contain "fo" as well, but do not begin with it.
    QTest::newRow("prefix, not a substring") << "fo" << QStringList{QStringLiteral("foo")} << true;
    QTest::newRow("dot taken literally") << "lib.x" << QStringList{QStringLiteral("lib.x1")} << true;
    // An unescaped "[" would be an invalid regular expression. The text has to reach apt as a
    // literal and simply find nothing.
    QTest::newRow("a character that breaks a pattern") << "foo[" << QStringList() << true;
    QTest::newRow("shell characters stay text") << "$(touch pwned)" << QStringList() << true;
    // The last two rows must not start a process: the first text could be read as an option, and
    // an empty one would be a prefix of every name.
    QTest::newRow("option-like text") << "--help" << QStringList() << false;
    QTest::newRow("empty") << "" << QStringList() << false;
}

void TestAptUtils::searchPackages()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(bool, runs);
    QTemporaryDir directory;
    AptUtils apt;
    // The search runs in an empty directory. If a shell ever interpreted "$(touch pwned)", the new
    // file would appear here and fail the listing at the end.
    apt.setWorkingDirectory(directory.path());
    const int before = ProcessUtils::startedCount();
    QStringList got = apt.searchPackages(text);
    got.sort();
    QCOMPARE(got, expected);
    QCOMPARE(ProcessUtils::startedCount() > before, runs);
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestAptUtils::downloadPackage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architecture");
    // The name of the downloaded file, or empty where the download must fail; such a row expects
    // exactly one critical signal.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("criticals");
    QTest::newRow("exact name, not a name that contains it") << "foo"
                                                             << "1.0"
                                                             << "amd64"
                                                             << "foo_1.0_amd64.deb" << 0;
    QTest::newRow("epoch written as %3a") << "epo"
                                          << "1:2.0-1"
                                          << "amd64"
                                          << "epo_1%3a2.0-1_amd64.deb" << 0;
    // Asked for as amd64, but the file carries the package's real architecture, so a file name put
    // together from the arguments alone would not be found.
    QTest::newRow("architecture all") << "allpkg"
                                      << "2.0"
                                      << "amd64"
                                      << "allpkg_2.0_all.deb" << 0;
    QTest::newRow("unknown version") << "foo"
                                     << "9.9"
                                     << "amd64"
                                     << "" << 1;
    QTest::newRow("option-like name") << "-foo"
                                      << "1.0"
                                      << "amd64"
                                      << "" << 1;
    QTest::newRow("bad version") << "foo"
                                 << "1.0 -o"
                                 << "amd64"
                                 << "" << 1;
}

void TestAptUtils::downloadPackage()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, architecture);
    QFETCH(QString, expected);
    QFETCH(int, criticals);
    QTemporaryDir directory;
    // Files whose names merely contain the wanted one.
    for (const QString &decoy :
         {QStringLiteral("afoo_1.0_amd64.deb"), QStringLiteral("xepo_1%3a2.0-1_amd64.deb")}) {
        QVERIFY(DebBuilder::writeTextFile(directory.filePath(decoy), QStringLiteral("decoy")));
    }
    AptUtils apt;
    QSignalSpy critical(&apt, &AptUtils::critical);
    const QString path = apt.downloadPackage(name, version, architecture, directory.path());
    QCOMPARE(critical.count(), criticals);
    if (expected.isEmpty()) {
        QVERIFY(path.isEmpty());
        return;
    }
    // The canonical form resolves symbolic links in the temporary path, so the returned path must
    // be in that form too.
    QCOMPARE(path, QFileInfo(directory.filePath(expected)).canonicalFilePath());
    // Reads the name from inside the package: a decoy holds only plain text and could not pass,
    // whatever it is called.
    QCOMPARE(DebBuilder::controlField(path, QStringLiteral("Package")), name);
}

void TestAptUtils::customSourcesListRestrictsApt()
{
    // A root whose alpha source lies in sources.list.d, as Debian 12 keeps its sources.
    AptRoot root;
    QVERIFY2(root.isValid(), qPrintable(root.lastError()));
    QVERIFY2(root.addRepo(*m_beta), qPrintable(root.lastError()));
    QVERIFY(DebBuilder::writeTextFile(
        root.path() + QStringLiteral("/etc/sources.list.d/alpha.list"),
        QStringLiteral("deb [trusted=yes] file:%1 alpha main contrib\n").arg(m_alpha->path())));
    QVERIFY2(root.update(), qPrintable(root.lastError()));
    root.setAsEnvironment();

    AptUtils apt;
    // keys() of a QMap is sorted, and both paths share the same parent directory, so alpha comes
    // before beta without sorting here.
    QCOMPARE(apt.packageVersions(QStringLiteral("foo"), QStringLiteral("amd64")).keys(),
             QStringList({alphaKey(QStringLiteral("amd64")), betaKey(QStringLiteral("amd64"))}));
    QString betaSource;
    QString alphaSource;
    for (const QString &source : apt.aptRepositories(true)) {
        (source.contains(QStringLiteral(" beta ")) ? betaSource : alphaSource) = source;
    }
    QVERIFY(!betaSource.isEmpty() && !alphaSource.isEmpty());

    QVERIFY(apt.customSourcesListFileIsNull());
    QVERIFY(apt.createCustomSourcesList({betaSource}));
    QVERIFY(!apt.customSourcesListFileIsNull());
    const QString listPath = apt.customSourcesListFile()->fileName();
    QVERIFY(QFileInfo(listPath).fileName().startsWith(QStringLiteral("far-sources.list")));
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The entry's words are rearranged: "file:<path> beta amd64 main" becomes a deb line with the
    // architecture in the option and the component at the end.
    QCOMPARE(QString::fromLocal8Bit(list.readAll()),
             QStringLiteral("deb [arch=amd64] file:%1 beta main\n").arg(m_beta->path()));
    list.close();

    // Only the chosen source answers, whichever query asks.
    QCOMPARE(apt.packageVersions(QStringLiteral("foo"), QStringLiteral("amd64")).keys(),
             QStringList{betaKey(QStringLiteral("amd64"))});
    QStringList versions;
    for (const PackageInfo &info : apt.packages(QStringLiteral("foo"))) {
        versions.append(info.version);
    }
    QCOMPARE(versions, QStringList{QStringLiteral("2.0")});
    // Both providers of virt are in alpha, so with beta alone there must be none.
    QVERIFY(apt.reverseProvides(QStringLiteral("virt")).isEmpty());

    // The other source with both its architectures and components as the line's parts.
    QVERIFY(apt.createCustomSourcesList({alphaSource}));
    // Creating a second list replaces the first, whose file must not stay behind.
    QVERIFY(!QFileInfo::exists(listPath));
    QFile alphaList(apt.customSourcesListFile()->fileName());
    QVERIFY(alphaList.open(QIODevice::ReadOnly));
    const QString line = QString::fromLocal8Bit(alphaList.readAll());
    // Architectures and components may stand in either order, but each must be there once. The
    // path is escaped so that its characters match literally.
    QVERIFY2(QRegularExpression(QStringLiteral("^deb \\[arch=(amd64,i386|i386,amd64)\\] file:%1 alpha "
                                               "(main contrib|contrib main)\\n$")
                                    .arg(QRegularExpression::escape(m_alpha->path())))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
    QCOMPARE(apt.packageVersions(QStringLiteral("foo"), QStringLiteral("i386")).keys(),
             QStringList{alphaKey(QStringLiteral("i386"))});
    // The two are 0ad and allpkg, which are visible again now that alpha is the chosen source.
    QCOMPARE(apt.reverseProvides(QStringLiteral("virt")).size(), 2);

    const QString alphaPath = apt.customSourcesListFile()->fileName();
    apt.removeCustomSourcesList();
    QVERIFY(apt.customSourcesListFileIsNull());
    QVERIFY(!QFileInfo::exists(alphaPath));
    // Without the custom list the root's own sources count again: one version of foo from alpha
    // and one from beta.
    QCOMPARE(apt.packageVersions(QStringLiteral("foo"), QStringLiteral("amd64")).size(), 2);
    // The local root ends with this function, so the environment has to point at the shared one
    // again for the tests that follow.
    m_apt->setAsEnvironment();
}

void TestAptUtils::customSourcesListRefusesBadSources_data()
{
    // Each source is meant to become one line of an apt list. A line break would start a second
    // entry, and brackets in the URI look like apt's own options, so such input must be refused as
    // a whole.
    QTest::addColumn<QString>("source");
    QTest::newRow("too few words") << "file:/srv/repo alpha";
    QTest::newRow("a second line") << "file:/srv/repo alpha main\ndeb http://example.org evil main";
    QTest::newRow("not a URI") << "/srv/repo alpha main";
    QTest::newRow("options smuggled in the URI") << "file:/srv/repo[trusted=yes] alpha main";
    QTest::newRow("component with a slash") << "file:/srv/repo alpha ../main";
}

void TestAptUtils::customSourcesListRefusesBadSources()
{
    QFETCH(QString, source);
    AptUtils apt;
    QVERIFY(!apt.createCustomSourcesList({source}));
    // A refused source must leave no list file set, or later queries would run against it.
    QVERIFY(apt.customSourcesListFileIsNull());
}

void TestAptUtils::failingAptCache()
{
    AptRoot broken;
    // A deb line without URI and suite is malformed, so apt can't read its sources and the queries
    // below fail.
    QVERIFY(broken.addSource(QStringLiteral("deb")));
    broken.setAsEnvironment();
    AptUtils apt;
    QSignalSpy critical(&apt, &AptUtils::critical);
    QVERIFY(apt.aptRepositories().isEmpty());
    // A failed query returns an empty list just as one without results does; the signal is what
    // tells them apart. The first argument is the title, the second the details.
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().first().toString(), QStringLiteral("Apt error"));
    QVERIFY(!critical.first().at(1).toString().isEmpty());
    QVERIFY(apt.reverseProvides(QStringLiteral("foo")).isEmpty());
    QCOMPARE(critical.count(), 2);
    QCOMPARE(critical.last().first().toString(), QStringLiteral("apt-cache: error showing package foo info"));
    QHash<QString, QList<AptUtils::SourceVersion>> tables;
    // The table queries report failure through their return value and emit no signal, so the count
    // stays at 2. A caller has to check the result itself and can get the text from queryError().
    QVERIFY(!apt.versionTables({QStringLiteral("foo")}, QStringLiteral("amd64"), &tables));
    QCOMPARE(critical.count(), 2);
    m_apt->setAsEnvironment();
}

QTEST_GUILESS_MAIN(TestAptUtils)
#include "tst_aptutils.moc"
