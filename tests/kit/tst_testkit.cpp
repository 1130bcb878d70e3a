// Checks that the test kit's fixtures really do what the other tests rely on, with the real tools.

#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/environmentguard.h"
#include "tests/support/gnupghome.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using Fields = QMap<QString, QString>;
// Lets a DebSpec travel in a QVariant, which addColumn() and QFETCH need. Fields needs no such
// line, as Qt handles a QMap of known types itself.
Q_DECLARE_METATYPE(DebSpec)

namespace {

// The priority is always set, so a test that wants a package without one has to clear it
// afterwards. An empty section is passed as an empty string.
DebSpec spec(const QString &name, const QString &version,
             const QString &architecture = QStringLiteral("amd64"),
             const QString &section = QStringLiteral("utils"))
{
    DebSpec s;
    s.name = name;
    s.version = version;
    s.architecture = architecture;
    s.section = section;
    s.priority = QStringLiteral("optional");
    return s;
}

// Works on its own copy, so the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// Uses the fixtures together the way other tests do: packages from DebBuilder go into a TempRepo,
// which a GnupgHome may sign and an AptRoot then reads. Failure cases are checked next to the good
// ones, because a fixture that hides an error would make the tests built on it pass for the wrong
// reason.
class TestKit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void buildsPackages_data();
    void buildsPackages();
    void refusesUnbuildablePackages_data();
    void refusesUnbuildablePackages();

    void repositoryListsPackagesPerComponentAndArchitecture();
    void repositoryReportsRefusedInclusion();

    void gnupgHomeSignsAndOthersVerify();
    void gnupgHomeWorksUnderLongTemporaryPath();
    void environmentIsRestored();

    void aptRootReadsRepository();
    void aptRootChecksRepositorySignature();
    void aptRootNamesNoMachinePath();

private:
    QString build(const DebSpec &s);

    // Shared by all tests of the class. Versions 1.0-1 and 1:1.0-1 of foo both give
    // foo_1.0-1_amd64.deb, so a path must be used before the next build with the same file name.
    QTemporaryDir m_debs;
};

// When this check fails, Qt Test runs none of the test functions, so they can rely on the
// directory.
void TestKit::initTestCase()
{
    QVERIFY(m_debs.isValid());
}

// Logs the reason for a failed build and returns an empty path, so the caller's own check fails
// with the cause already in the output.
QString TestKit::build(const DebSpec &s)
{
    QString error;
    const QString path = DebBuilder::build(s, m_debs.path(), &error);
    if (path.isEmpty()) {
        qWarning("%s", qPrintable(error));
    }
    return path;
}

void TestKit::buildsPackages_data()
{
    QTest::addColumn<DebSpec>("spec");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Fields>("fields"); // an empty value: the field must be missing

    // The Maintainer and Description expected below aren't set here; they come from the defaults
    // of DebSpec.
    DebSpec plain = spec(QStringLiteral("foo"), QStringLiteral("1.0-1"));
    plain.depends = QStringLiteral("libc6 (>= 2.36)");
    plain.provides = QStringLiteral("foo-virtual");
    QTest::newRow("deb") << plain << "foo_1.0-1_amd64.deb"
                         << Fields{
                                {QStringLiteral("Package"), QStringLiteral("foo")},
                                {QStringLiteral("Version"), QStringLiteral("1.0-1")},
                                {QStringLiteral("Architecture"), QStringLiteral("amd64")},
                                {QStringLiteral("Section"), QStringLiteral("utils")},
                                {QStringLiteral("Priority"), QStringLiteral("optional")},
                                {QStringLiteral("Depends"), QStringLiteral("libc6 (>= 2.36)")},
                                {QStringLiteral("Provides"), QStringLiteral("foo-virtual")},
                                {QStringLiteral("Maintainer"), QStringLiteral("Test <test@example.org>")},
                                {QStringLiteral("Description"), QStringLiteral("test package\n more text")}};

    DebSpec udeb = spec(QStringLiteral("foo-udeb"), QStringLiteral("1.0"), QStringLiteral("amd64"),
                        QStringLiteral("debian-installer"));
    udeb.udeb = true;
    QTest::newRow("udeb") << udeb << "foo-udeb_1.0_amd64.udeb"
                          << Fields{{QStringLiteral("Package"), QStringLiteral("foo-udeb")},
                                    {QStringLiteral("Section"), QStringLiteral("debian-installer")}};

    // The version 2:3.1-4 keeps its epoch in the control field while the file name has just 3.1-4.
    QTest::newRow("epoch left out of the file name")
        << spec(QStringLiteral("bar"), QStringLiteral("2:3.1-4"), QStringLiteral("all"))
        << "bar_3.1-4_all.deb"
        << Fields{{QStringLiteral("Version"), QStringLiteral("2:3.1-4")},
                  {QStringLiteral("Architecture"), QStringLiteral("all")}};

    // Clears what spec() sets by itself, so that the Section and Priority fields are left out of
    // the control file.
    DebSpec bare = spec(QStringLiteral("bare"), QStringLiteral("1"), QStringLiteral("i386"), QString());
    bare.priority.clear();
    QTest::newRow("no section, no priority") << bare << "bare_1_i386.deb"
                                             << Fields{{QStringLiteral("Section"), QStringLiteral("")},
                                                       {QStringLiteral("Priority"), QStringLiteral("")},
                                                       {QStringLiteral("Depends"), QStringLiteral("")}};

    DebSpec extra = spec(QStringLiteral("extra"), QStringLiteral("0.1"));
    // Lines after the first get a leading space and the empty line becomes " .", since an empty
    // line would end the control paragraph.
    extra.description = QStringLiteral("synopsis\nline two\n\nline four");
    // An extra field wins over the one made from the spec: the empty Maintainer removes the
    // default, and "net" replaces the section "utils".
    extra.extraFields = {{QStringLiteral("Homepage"), QStringLiteral("https://example.org/extra")},
                         {QStringLiteral("Maintainer"), QStringLiteral("")},
                         {QStringLiteral("Section"), QStringLiteral("net")}};
    extra.files = {{QStringLiteral("usr/lib/extra/data.txt"), QStringLiteral("data\n")}};
    QTest::newRow("extra fields, raw description")
        << extra << "extra_0.1_amd64.deb"
        << Fields{{QStringLiteral("Homepage"), QStringLiteral("https://example.org/extra")},
                  {QStringLiteral("Maintainer"), QStringLiteral("")},
                  {QStringLiteral("Section"), QStringLiteral("net")},
                  {QStringLiteral("Description"), QStringLiteral("synopsis\n line two\n .\n line four")}};
}

// Checks the named control fields first, then the archive's file list. Fields that a row doesn't
// name are not compared.
void TestKit::buildsPackages()
{
    QFETCH(DebSpec, spec);
    QFETCH(QString, fileName);
    QFETCH(Fields, fields);

    const QString path = build(spec);
    QVERIFY(!path.isEmpty());
    QCOMPARE(QFileInfo(path).fileName(), fileName);
    QCOMPARE(QFileInfo(path).absolutePath(), m_debs.path());
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        QString error;
        // An empty value can stand for a missing field or for a failed read, so the error text is
        // checked as well.
        QCOMPARE(DebBuilder::controlField(path, field.key(), &error), field.value());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    const ToolResult contents =
        ToolRunner::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), path});
    QVERIFY2(contents.ok, qPrintable(contents.error));
    // The files must belong to root inside the package, whichever user runs the test.
    QVERIFY2(contents.output.contains(QStringLiteral(" root/root ")), qPrintable(contents.output));
    // The newline in the pattern ties it to the end of the name, so a longer name with the same
    // beginning doesn't match.
    QVERIFY2(contents.output.contains(QStringLiteral("./usr/share/doc/%1/README\n").arg(spec.name)),
             qPrintable(contents.output));
    // Looks for one listing line with mode 755, owner root and size 0. The ".*" in the middle
    // covers the date and can't run into the next line, because a dot doesn't match a newline
    // here.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("drwxr-xr-x root/root +0 .* \\./usr/share/doc/%1/\n").arg(spec.name))
                 .match(contents.output)
                 .hasMatch(),
             qPrintable(contents.output));
    // The keys are paths without a leading slash, which dpkg-deb lists with "./" in front.
    for (auto file = spec.files.cbegin(); file != spec.files.cend(); ++file) {
        QVERIFY2(contents.output.contains(QStringLiteral("./") + file.key() + QLatin1Char('\n')),
                 qPrintable(contents.output));
    }
}

void TestKit::refusesUnbuildablePackages_data()
{
    QTest::addColumn<DebSpec>("spec");
    QTest::addColumn<bool>("builds");

    QTest::newRow("no name") << spec(QString(), QStringLiteral("1.0")) << false;
    QTest::newRow("no version") << spec(QStringLiteral("foo"), QString()) << false;
    QTest::newRow("slash in the file name") << spec(QStringLiteral("a/b"), QStringLiteral("1.0")) << false;
    QTest::newRow("name dpkg refuses") << spec(QStringLiteral("Bad_Name"), QStringLiteral("1.0")) << false;
    // Has to come after the refused row of the same name. Both have the same file name, and the
    // refused row checks that no such file exists, so a package built earlier could make it fail.
    DebSpec unchecked = spec(QStringLiteral("Bad_Name"), QStringLiteral("1.0"));
    unchecked.noCheck = true;
    QTest::newRow("the same, unchecked") << unchecked << true;
}

void TestKit::refusesUnbuildablePackages()
{
    QFETCH(DebSpec, spec);
    QFETCH(bool, builds);

    QString error;
    const QString path = DebBuilder::build(spec, m_debs.path(), &error);
    // The path and the error must agree: a built package has a path and no error, a refused one
    // has an error and no path.
    QCOMPARE(!path.isEmpty(), builds);
    QCOMPARE(error.isEmpty(), builds);
    if (builds) {
        // dpkg-deb -f folds the name to lower case; the control file itself holds it as written.
        const ToolResult control = ToolRunner::run(
            QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), path, QStringLiteral("control")});
        QVERIFY2(control.ok, qPrintable(control.error));
        QVERIFY2(control.output.startsWith(QStringLiteral("Package: ") + spec.name + QLatin1Char('\n')),
                 qPrintable(control.output));
    } else {
        // A refusal must not leave a partly written package under the name it would have had.
        QVERIFY(!QFileInfo::exists(m_debs.filePath(DebBuilder::fileName(spec))));
    }
}

// Puts five packages into two components and checks the result in three ways: through entries(),
// through list() and in an exported index file.
void TestKit::repositoryListsPackagesPerComponentAndArchitecture()
{
    DebSpec udebSpec = spec(QStringLiteral("inst-udeb"), QStringLiteral("1.2"), QStringLiteral("amd64"),
                            QStringLiteral("debian-installer"));
    udebSpec.udeb = true;
    const QString fooAmd64 = build(spec(QStringLiteral("foo"), QStringLiteral("1.0-1")));
    const QString fooI386 =
        build(spec(QStringLiteral("foo"), QStringLiteral("1.0-1"), QStringLiteral("i386")));
    const QString bar = build(spec(QStringLiteral("bar"), QStringLiteral("2:3.1-4"), QStringLiteral("all")));
    const QString bare =
        build(spec(QStringLiteral("bare"), QStringLiteral("1"), QStringLiteral("i386"), QString()));
    const QString udeb = build(udebSpec);
    for (const QString &path : {fooAmd64, fooI386, bar, bare, udeb}) {
        QVERIFY(!path.isEmpty());
    }

    TempRepo repo;
    repo.setCodename(QStringLiteral("kittest"));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    repo.setUdebComponents({QStringLiteral("main")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    // The Release file has to be there right after create(), before any package is included.
    QVERIFY(QFileInfo(repo.path() + QStringLiteral("/dists/kittest/Release")).isFile());
    const QString conf = repo.distributionsText();
    // No signing key was set, so the configuration must not ask reprepro to sign.
    QVERIFY2(conf.contains(QStringLiteral("Codename: kittest\n")) &&
                 conf.contains(QStringLiteral("Architectures: amd64 i386\n")) &&
                 conf.contains(QStringLiteral("Components: main contrib\n")) &&
                 conf.contains(QStringLiteral("UDebComponents: main\n")) &&
                 !conf.contains(QStringLiteral("SignWith")),
             qPrintable(conf));

    QVERIFY2(repo.include(fooAmd64, QStringLiteral("main")), qPrintable(repo.lastError()));
    QVERIFY2(repo.include(fooI386, QStringLiteral("main")), qPrintable(repo.lastError()));
    QVERIFY2(repo.include(bar, QStringLiteral("contrib")), qPrintable(repo.lastError()));
    // This package was built without a section, so one is given here. Its own priority is
    // "optional"; the "extra" given here is what the index must show.
    QVERIFY2(repo.include(bare, QStringLiteral("contrib"), QStringLiteral("i386"), QStringLiteral("misc"),
                          QStringLiteral("extra")),
             qPrintable(repo.lastError()));
    // No component is named for the udeb, and it's expected in main.
    QVERIFY2(repo.include(udeb), qPrintable(repo.lastError()));

    bool ok = false;
    const QList<RepoEntry> entries = repo.entries(&ok);
    QVERIFY2(ok, qPrintable(repo.lastError()));
    QStringList lines;
    for (const RepoEntry &entry : entries) {
        lines << entry.toString();
    }
    // Five inclusions give six lines, because bar is built for "all" and appears under both amd64
    // and i386. Both sides are sorted, so the order in which the repository lists them doesn't
    // matter.
    QCOMPARE(sorted(lines), sorted({
                                QStringLiteral("kittest|main|amd64: foo 1.0-1"),
                                QStringLiteral("kittest|main|i386: foo 1.0-1"),
                                QStringLiteral("kittest|contrib|amd64: bar 2:3.1-4"),
                                QStringLiteral("kittest|contrib|i386: bar 2:3.1-4"),
                                QStringLiteral("kittest|contrib|i386: bare 1"),
                                QStringLiteral("u|kittest|main|amd64: inst-udeb 1.2"),
                            }));
    // The text list and the parsed entries must describe the same content.
    QCOMPARE(sorted(repo.list()), sorted(lines));
    // Looks into the fields of one entry, since toString() shows the udeb type just as a "u" in
    // front.
    const auto udebEntry = std::find_if(entries.cbegin(), entries.cend(), [](const RepoEntry &e) {
        return e.name == QLatin1String("inst-udeb");
    });
    QVERIFY(udebEntry != entries.cend());
    QCOMPARE(udebEntry->packageType, QStringLiteral("udeb"));
    QCOMPARE(udebEntry->component, QStringLiteral("main"));

    // The section and priority given on inclusion are what the index says.
    QFile index(repo.path() + QStringLiteral("/dists/kittest/contrib/binary-i386/Packages"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    const QString packages = QString::fromUtf8(index.readAll());
    // The repeated group takes non-empty lines only, so the match can't cross the blank line that
    // ends a paragraph and pick up the values of another package.
    QVERIFY2(QRegularExpression(QStringLiteral("Package: bare\n(.+\n)*Priority: extra\nSection: misc\n"))
                 .match(packages)
                 .hasMatch(),
             qPrintable(packages));
}

// Tries three inclusions that must be refused: no section, an i386 package asked for as amd64, and
// a file that doesn't exist. The last two pass a section, so they can't fail for the first reason.
void TestKit::repositoryReportsRefusedInclusion()
{
    TempRepo repo;
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    const QString bare =
        build(spec(QStringLiteral("bare"), QStringLiteral("1"), QStringLiteral("i386"), QString()));
    QVERIFY(!bare.isEmpty());

    QVERIFY(!repo.include(bare));
    QVERIFY2(repo.lastError().contains(QStringLiteral("No section given")), qPrintable(repo.lastError()));
    QVERIFY(!repo.include(bare, QString(), QStringLiteral("amd64"), QStringLiteral("misc")));
    QVERIFY(!repo.lastError().isEmpty());
    QVERIFY(!repo.include(m_debs.filePath(QStringLiteral("missing_1_amd64.deb")), QString(), QString(),
                          QStringLiteral("misc")));
    QVERIFY(!repo.lastError().isEmpty());

    bool ok = false;
    // The list is empty and ok is true, so the refused packages left nothing behind. The
    // successful call must also clear the error of the refusal before it.
    QVERIFY(repo.entries(&ok).isEmpty());
    QVERIFY2(ok, qPrintable(repo.lastError()));
    QVERIFY(repo.lastError().isEmpty());

    // A repository that was never created fails loudly instead of listing nothing.
    TempRepo uncreated;
    // An empty list alone can't tell an empty repository from a failed listing; ok and lastError()
    // make the difference.
    QVERIFY(uncreated.list(&ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!uncreated.lastError().isEmpty());
}

// Three homes take part: signer owns a key pair, stranger holds its public key, and empty starts
// with no key at all.
void TestKit::gnupgHomeSignsAndOthersVerify()
{
    GnupgHome signer;
    QVERIFY2(signer.isValid(), qPrintable(signer.lastError()));
    const QFileDevice::Permissions userBits =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // Qt also reports the rights of the current user, which are masked out here. What remains must
    // be read, write and execute for the owner and nothing for group or others.
    QCOMPARE(QFileInfo(signer.path()).permissions() & ~userBits,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Applies when the variable names a directory called gnupg-unused; elsewhere the block is
    // skipped.
    const QString gnupgUnused = qEnvironmentVariable("GNUPGHOME");
    if (QFileInfo(gnupgUnused).fileName() == QLatin1String("gnupg-unused")) {
        // Under the test wrapper the home sits where the wrapper's cleanup looks.
        QCOMPARE(QFileInfo(signer.path()).absolutePath(), QFileInfo(gnupgUnused).absolutePath());
        QVERIFY(QFileInfo(signer.path()).fileName().startsWith(QLatin1String("gnupg-")));
    }

    const QString uid = QStringLiteral("Kit Signer <kit-signer@example.org>");
    QVERIFY2(signer.generateKey(uid), qPrintable(signer.lastError()));
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{40}$")).match(signer.fingerprint()).hasMatch(),
             qPrintable(signer.fingerprint()));
    // The key id is the last 16 of the fingerprint's 40 hex digits.
    QCOMPARE(signer.keyId(), signer.fingerprint().right(16));
    QCOMPARE(signer.uid(), uid);
    QVERIFY(signer.gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-secret-keys")}));
    QVERIFY(signer.lastOutput().contains(signer.fingerprint()));
    QCOMPARE(signer.listedFingerprint({QStringLiteral("--list-secret-keys"), uid}), signer.fingerprint());

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString text = work.filePath(QStringLiteral("text"));
    const QString signature = work.filePath(QStringLiteral("text.asc"));
    QVERIFY(DebBuilder::writeTextFile(text, QStringLiteral("signed text\n")));
    QVERIFY2(signer.gpg({QStringLiteral("--local-user"), signer.fingerprint(), QStringLiteral("--armor"),
                         QStringLiteral("--detach-sign"), QStringLiteral("--output"), signature, text}),
             qPrintable(signer.lastError()));

    GnupgHome stranger;
    QVERIFY2(stranger.importPublicKeyFrom(signer), qPrintable(stranger.lastError()));
    // fingerprint() stands for a key the home generated itself, so an imported key leaves it
    // empty.
    QVERIFY(stranger.fingerprint().isEmpty());
    // Its listing names the signer's key among the public keys only.
    QCOMPARE(stranger.listedFingerprint({QStringLiteral("--list-keys")}), signer.fingerprint());
    QCOMPARE(stranger.listedFingerprint({QStringLiteral("--list-secret-keys")}), QString());
    QVERIFY2(stranger.gpg({QStringLiteral("--verify"), signature, text}), qPrintable(stranger.lastError()));
    QVERIFY2(stranger.lastOutput().contains(QStringLiteral("Good signature")),
             qPrintable(stranger.lastOutput()));
    // Signing needs the secret key, and the import brought the public half alone.
    QVERIFY(
        !stranger.gpg({QStringLiteral("--local-user"), signer.fingerprint(), QStringLiteral("--detach-sign"),
                       QStringLiteral("--output"), work.filePath(QStringLiteral("forged.sig")), text}));
    QVERIFY(!stranger.lastError().isEmpty());
    // There is no key of its own to export, although the signer's key is in the keyring.
    QVERIFY(!stranger.exportPublicKey(work.filePath(QStringLiteral("none.asc"))));

    GnupgHome empty;
    // Shows that verifying fails without the key, so the success after the import below is due to
    // that import.
    QVERIFY(!empty.gpg({QStringLiteral("--verify"), signature, text}));
    // stranger has no key of its own to hand on, and the signer's key it holds doesn't count.
    QVERIFY(!empty.importPublicKeyFrom(stranger));

    const QString exported = work.filePath(QStringLiteral("signer.gpg"));
    QVERIFY2(signer.exportPublicKey(exported, false), qPrintable(signer.lastError()));
    QVERIFY2(empty.importKey(exported), qPrintable(empty.lastError()));
    QVERIFY2(empty.gpg({QStringLiteral("--verify"), signature, text}), qPrintable(empty.lastError()));
}

// gpg-agent listens on Unix sockets, and a socket path can hold 107 bytes on Linux besides the
// closing null. The home must therefore find a short place even when the temporary directory is
// too long for that.
void TestKit::gnupgHomeWorksUnderLongTemporaryPath()
{
    EnvironmentGuard tmpdir("TMPDIR");
    EnvironmentGuard gnupgHome("GNUPGHOME");
    // Has to be built before TMPDIR changes, as tempPath() reads that variable. The 110 letters
    // alone are already over the limit.
    const QString longTemp = QDir::tempPath() + QLatin1Char('/') + QString(110, QLatin1Char('t'));
    QVERIFY(QDir().mkpath(longTemp));
    qputenv("TMPDIR", longTemp.toLocal8Bit());
    // Left set, the variable could decide where the home is placed, and the long temporary path
    // would not be put to the test.
    qunsetenv("GNUPGHOME");
    QCOMPARE(QDir::tempPath(), longTemp);

    GnupgHome home;
    QVERIFY2(home.isValid(), qPrintable(home.lastError()));
    // The socket name takes 20 characters with its slash, which leaves at most 87 for the path of
    // the home.
    QVERIFY2(home.path().size() + int(qstrlen("/S.gpg-agent.browser")) <= 107, qPrintable(home.path()));
    // Generating a key and signing both go through the agent, so they show that its sockets really
    // work and not just that the length fits.
    QVERIFY2(home.generateKey(), qPrintable(home.lastError()));
    QVERIFY2(home.gpg({QStringLiteral("--clearsign"), QStringLiteral("--output"),
                       home.path() + QStringLiteral("/s"), home.path() + QStringLiteral("/pubring.kbx")}),
             qPrintable(home.lastError()));
}

// The two guards put back the real environment at the end of the test. Inside them one variable
// starts with a value and the other unset, as restoring has to handle both.
void TestKit::environmentIsRestored()
{
    EnvironmentGuard gnupgHome("GNUPGHOME");
    EnvironmentGuard aptConfig("APT_CONFIG");
    qputenv("GNUPGHOME", "/nonexistent/before");
    qunsetenv("APT_CONFIG");
    {
        GnupgHome home;
        AptRoot apt;
        home.setAsEnvironment();
        apt.setAsEnvironment();
        QCOMPARE(qEnvironmentVariable("GNUPGHOME"), home.path());
        QCOMPARE(qEnvironmentVariable("APT_CONFIG"), apt.configPath());
        home.setAsEnvironment(); // twice still restores the value from before the first call
    }
    // The inner block has ended, so the destructors of the home and the apt root have run. An
    // unset variable must be unset again, not left empty.
    QCOMPARE(qgetenv("GNUPGHOME"), QByteArray("/nonexistent/before"));
    QVERIFY(!qEnvironmentVariableIsSet("APT_CONFIG"));
}

// Follows a package from the repository through apt: addRepo() names the source, update() reads
// its index, and candidate() can answer after that.
void TestKit::aptRootReadsRepository()
{
    TempRepo repo;
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    DebSpec fooSpec = spec(QStringLiteral("foo"), QStringLiteral("1:1.0-1"));
    // No package called bar exists in this repository; looking up and downloading foo must work
    // without it, because nothing is installed.
    fooSpec.depends = QStringLiteral("bar");
    QVERIFY2(repo.include(build(fooSpec), QStringLiteral("main")), qPrintable(repo.lastError()));
    QVERIFY2(repo.include(build(spec(QStringLiteral("baz"), QStringLiteral("0.5"), QStringLiteral("i386"))),
                          QStringLiteral("contrib")),
             qPrintable(repo.lastError()));

    AptRoot apt;
    QVERIFY2(apt.isValid(), qPrintable(apt.lastError()));
    QVERIFY2(apt.addRepo(repo), qPrintable(apt.lastError()));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    QCOMPARE(apt.candidate(QStringLiteral("foo")), QStringLiteral("1:1.0-1"));
    // Reads the output of the candidate() call just above, so no other apt call may come between
    // them.
    QVERIFY2(
        apt.lastOutput().contains(QStringLiteral("file:%1 bookworm/main amd64 Packages").arg(repo.path())),
        qPrintable(apt.lastOutput()));
    // Found because an AptRoot made without arguments also accepts i386.
    QCOMPARE(apt.candidate(QStringLiteral("baz:i386")), QStringLiteral("0.5"));
    // An unknown package gives an empty version.
    QCOMPARE(apt.candidate(QStringLiteral("missing")), QString());

    QVERIFY2(apt.run(QStringLiteral("apt"), {QStringLiteral("show"), QStringLiteral("foo")}),
             qPrintable(apt.lastError()));
    QVERIFY2(apt.lastOutput().contains(QStringLiteral("Package: foo\n")) &&
                 apt.lastOutput().contains(QStringLiteral("Depends: bar\n")),
             qPrintable(apt.lastOutput()));

    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    QVERIFY2(apt.download(QStringLiteral("foo"), downloads.path()), qPrintable(apt.lastError()));
    const QStringList downloaded = QDir(downloads.path()).entryList(QDir::Files);
    // apt writes the epoch's colon as %3a in the name of a downloaded file, while DebBuilder
    // leaves the epoch out. Comparing the whole listing also shows that no other file was put
    // there.
    QCOMPARE(downloaded, QStringList{QStringLiteral("foo_1%3a1.0-1_amd64.deb")});

    // Only the native architecture: the i386 package is unknown.
    AptRoot native(QStringList{});
    // Adds contrib alone, so foo from main must be unknown below even though its architecture
    // fits.
    QVERIFY2(native.addRepo(repo, {QStringLiteral("contrib")}), qPrintable(native.lastError()));
    QVERIFY2(native.update(), qPrintable(native.lastError()));
    QCOMPARE(native.candidate(QStringLiteral("baz:i386")), QString());
    QCOMPARE(native.candidate(QStringLiteral("foo")), QString());
    // An architecture name with a space is refused, and so is an option value with a double quote,
    // which would end the quoted string in apt's configuration syntax.
    QVERIFY(!native.setForeignArchitectures({QStringLiteral("bad arch")}));
    QVERIFY(!native.setOption(QStringLiteral("Some::Option"), QStringLiteral("a\"b")));
}

// The same signed repository is read by two apt roots that differ in the key they are told to
// accept. One has to work and the other has to fail because of the key.
void TestKit::aptRootChecksRepositorySignature()
{
    GnupgHome signer;
    QVERIFY2(signer.generateKey(), qPrintable(signer.lastError()));
    GnupgHome other;
    QVERIFY2(other.generateKey(QStringLiteral("Other <other@example.org>")), qPrintable(other.lastError()));

    TempRepo repo;
    // The key id and the home that holds its secret key must both be set before create(), which
    // already writes signed index files.
    repo.setSignWith(signer.keyId());
    repo.setGnupgHome(signer.path());
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QVERIFY2(repo.distributionsText().contains(QStringLiteral("SignWith: ") + signer.keyId()),
             qPrintable(repo.distributionsText()));
    QVERIFY2(repo.include(build(spec(QStringLiteral("foo"), QStringLiteral("1.0-1")))),
             qPrintable(repo.lastError()));
    const QString inRelease = repo.path() + QStringLiteral("/dists/bookworm/InRelease");
    // InRelease carries its signature in the same file, so gpg needs no second argument. It is
    // checked after the inclusion, which writes the index again.
    QVERIFY2(signer.gpg({QStringLiteral("--verify"), inRelease}), qPrintable(signer.lastError()));

    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    const QString signerKey = keys.filePath(QStringLiteral("signer.asc"));
    const QString otherKey = keys.filePath(QStringLiteral("other.asc"));
    QVERIFY2(signer.exportPublicKey(signerKey), qPrintable(signer.lastError()));
    QVERIFY2(other.exportPublicKey(otherKey), qPrintable(other.lastError()));

    AptRoot trusting;
    // With an empty component list the package in main is still found, so the list doesn't have to
    // name it.
    QVERIFY2(trusting.addRepo(repo, {}, QStringLiteral("signed-by=") + signerKey),
             qPrintable(trusting.lastError()));
    QVERIFY2(trusting.update(), qPrintable(trusting.lastError()));
    // apt can report a problem as a warning and still succeed, so the output is searched as well.
    QVERIFY2(!trusting.lastOutput().contains(QStringLiteral("W:")), qPrintable(trusting.lastOutput()));
    QCOMPARE(trusting.candidate(QStringLiteral("foo")), QStringLiteral("1.0-1"));

    AptRoot wrongKey;
    QVERIFY2(wrongKey.addRepo(repo, {}, QStringLiteral("signed-by=") + otherKey),
             qPrintable(wrongKey.lastError()));
    QVERIFY(!wrongKey.update());
    // The message must name the key that is missing, which shows that update() failed over the
    // signature and not over something else.
    QVERIFY2(wrongKey.lastError().contains(signer.keyId()), qPrintable(wrongKey.lastError()));
    // An index whose signature can't be checked must not offer packages.
    QCOMPARE(wrongKey.candidate(QStringLiteral("foo")), QString());
}

// Reads apt's merged settings, as apt itself prints them, and looks for values that point at the
// machine's own apt and dpkg directories.
void TestKit::aptRootNamesNoMachinePath()
{
    AptRoot apt;
    QVERIFY2(apt.run(QStringLiteral("apt-config"), {QStringLiteral("dump")}), qPrintable(apt.lastError()));
    const QStringList machinePaths{QStringLiteral("/etc/apt"), QStringLiteral("/var/lib/apt"),
                                   QStringLiteral("/var/cache/apt"), QStringLiteral("/var/lib/dpkg"),
                                   QStringLiteral("/var/log/apt")};
    const QStringList lines = apt.lastOutput().split(QLatin1Char('\n'));
    // Guards the loop below, which would pass without checking anything if the dump were empty.
    QVERIFY(lines.size() > 20);
    for (const QString &line : lines) {
        for (const QString &machinePath : machinePaths) {
            // The quote in front ties the search to the start of a value: "/etc/apt" is caught,
            // while a path inside the test root such as "/tmp/x/etc/apt" is not.
            QVERIFY2(!line.contains(QLatin1Char('"') + machinePath), qPrintable(line));
        }
    }
    // The package status must come from the test root's own file, so packages installed on the
    // machine don't affect the answers.
    QVERIFY(apt.lastOutput().contains(QStringLiteral("Dir::State::status \"%1\"").arg(apt.statusPath())));
    QVERIFY(apt.lastOutput().contains(QStringLiteral("APT::Architectures:: \"i386\"")));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestKit)
#include "tst_testkit.moc"
