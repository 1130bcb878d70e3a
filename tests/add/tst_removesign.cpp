// The remove job and the signing job: end messages and counts, stops, failures that must change nothing, and
// signing in place (also of a package whose pool file several architectures share).
#include "engine/reposhell.h"
#include "tests/add/addtestutils.h"
#include "tests/support/gnupghome.h"

#include <QSettings>
#include <QtTest>

using namespace AddTest;

// Drives a RepoShell against small throwaway repositories and checks that what it reports matches
// what it left on disk. A test builds its repository with makeRepo, opens it in a shell, starts a
// job and blocks in waitForJobs; the signals caught by the spies are then compared with what the
// repository and the shell's own records hold. The last test calls the single-package methods
// directly instead of queuing jobs. initTestCase has to run first, because it makes the signing
// key and sets up the key ring for the process. The scratch directory, the key and the build
// counter are shared between tests, the repositories are not.
class TestRemoveSign : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void remove_data();
    void remove();
    void removeRefused();
    void removeBatchRefusesOne();
    void signInPlace_data();
    void signInPlace();
    void signFailure_data();
    void signFailure();
    void signStop();
    void singlePackageOperations();

private:
    // Returns null when the repository or one of its packages could not be made, so a caller has
    // to check the pointer before using it.
    std::unique_ptr<TempRepo> makeRepo(const QStringList &architectures, const QList<DebSpec> &packages);
    static PackageInfoPtr record(const RepoShell &shell, const QString &name, const QString &architecture);

    // Lives as long as the test object, so files built by one test are still there in the next;
    // subdirectory names must therefore differ.
    QTemporaryDir m_work;
    GnupgHome m_gnupg;
    // The text expected both in a signed record's keyInfo and in packages.conf.
    QString m_signerEntry;
    // Raised before each package build, so that no two builds share a directory, whichever test or
    // data row asks for them.
    int m_builds = 0;
};

// Creates the repository first and then builds and includes the packages one at a time in
// component main. The first failure ends it with a null result and a warning; QVERIFY cannot be
// used here, because on failure it returns without a value.
std::unique_ptr<TempRepo> TestRemoveSign::makeRepo(const QStringList &architectures,
                                                   const QList<DebSpec> &packages)
{
    auto repo = std::make_unique<TempRepo>();
    repo->setCodename(QStringLiteral("kavren"));
    repo->setArchitectures(architectures);
    if (!repo->create()) {
        qWarning("%s", qPrintable(repo->lastError()));
        return nullptr;
    }
    for (const DebSpec &package : packages) {
        QString error;
        // The counter is raised before its value is used: the first build goes to fixture-1, the
        // next to fixture-2.
        const QString file =
            DebBuilder::build(package, m_work.filePath(QStringLiteral("fixture-%1").arg(++m_builds)), &error);
        // An empty path means the build failed, and the include is then not attempted. Either step
        // may be the one that failed, so the warning prints both error texts.
        if (file.isEmpty() || !repo->include(file, QStringLiteral("main"))) {
            qWarning("%s %s", qPrintable(error), qPrintable(repo->lastError()));
            return nullptr;
        }
    }
    return repo;
}

// Looks a record up through a probe that has only name and architecture filled in. An "all"
// package in a repository with amd64 and i386 is reached under those two architectures, as two
// entries.
PackageInfoPtr TestRemoveSign::record(const RepoShell &shell, const QString &name,
                                      const QString &architecture)
{
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->architecture = architecture;
    return shell.packageAt(shell.findPackage(probe));
}

// Qt Test calls this before the first test function and runs none of them if it fails, so the
// tests can rely on the key being there.
void TestRemoveSign::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY2(m_gnupg.generateKey(QStringLiteral("Nimb Signer <signer@example.org>")),
             qPrintable(m_gnupg.lastError()));
    // The signing jobs are given a key id but no key ring path, so the ring has to be set for the
    // whole process before a shell is used.
    m_gnupg.setAsEnvironment();
    // Only the last eight characters of the key id appear in the entry: an id 0123456789ABCDEF
    // would show as [89ABCDEF].
    m_signerEntry = QStringLiteral("Nimb Signer <signer@example.org> [%1]").arg(m_gnupg.keyId().right(8));
}

// ---------------------------------------------------------------------------------------------------------

void TestRemoveSign::remove_data()
{
    // The column "left" holds the listing lines expected after the job, and "message" the complete
    // finish text, which is compared as a whole, so order and punctuation count.
    QTest::addColumn<bool>("stopAfterFirst");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("message");
    QTest::newRow("all three") << false << QStringList()
                               << "3 packages removed: alpha_1.0_amd64.deb, beta_1.0_amd64.deb, qux";
    // The stop is requested while alpha's removal is being announced, so alpha counts as done and
    // the other two stay: 1 of 3.
    QTest::newRow("stop after the first")
        << true << QStringList{QStringLiteral("main|amd64: beta 1.0"), QStringLiteral("main|amd64: qux 1.0")}
        << "Operation stopped. 1 of 3 packages(s) removed: alpha_1.0_amd64.deb";
}

// Removes two packages that were there when the shell opened the repository and one that was added
// afterwards. Both rows run the same steps; they differ in whether a stop is requested at the
// first removal.
void TestRemoveSign::remove()
{
    QFETCH(bool, stopAfterFirst);
    QFETCH(QStringList, left);
    QFETCH(QString, message);
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("alpha"), QStringLiteral("1.0")),
                                                     spec(QStringLiteral("beta"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    // A package added since the repository was opened has no file path: it is named by its package name.
    QString error;
    const QString qux =
        DebBuilder::build(spec(QStringLiteral("qux"), QStringLiteral("1.0")),
                          m_work.filePath(QStringLiteral("remove-%1").arg(++m_builds)), &error);
    QVERIFY2(!qux.isEmpty(), qPrintable(error));
    shell.addPackages({qux}, QString(), false, QString());
    // The add job has to end before the records are looked up below, otherwise qux might not be
    // found yet.
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.packagesCount(), 3);

    // The records are fetched before the job, while the shell still lists them. Their order here
    // is the order of the names in the finish message.
    const QList<PackageInfoPtr> packages = {record(shell, QStringLiteral("alpha"), QStringLiteral("amd64")),
                                            record(shell, QStringLiteral("beta"), QStringLiteral("amd64")),
                                            record(shell, QStringLiteral("qux"), QStringLiteral("amd64"))};
    // The spies are created after the add job has ended, so its finish message is not caught and
    // exactly one is expected below.
    QSignalSpy removed(&shell, &RepoShell::packageRemoved);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    // A direct connection runs the lambda inside the emit, in whichever thread emits, so the stop
    // is requested before the job can go on to beta. A queued call would wait for an event loop,
    // and more packages could be gone by then.
    if (stopAfterFirst) {
        connect(
            &shell, &RepoShell::packageRemoved, &shell, [&shell] { shell.stop(); }, Qt::DirectConnection);
    }
    shell.removePackages(packages);
    QVERIFY(waitForJobs(shell));
    // Being stopped is not an error: no critical message is expected in either row.
    QVERIFY2(critical.isEmpty(), qPrintable(criticalTexts(critical)));
    QCOMPARE(shell.result(), int(stopAfterFirst ? RepoShell::CANCEL : RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished), QStringList{message});
    // The signals, the repository, its indexes and the engine's records agree.
    QCOMPARE(removed.count(), stopAfterFirst ? 1 : 3);
    QCOMPARE(listing(*repo), left);
    QCOMPARE(indexListing(repo->path(), repo->codename()), left);
    QCOMPARE(records(shell), left);
}

// The whole removal is refused by reprepro, so the job has to report the error, announce nothing
// and leave both the repository and the shell's records as they were.
void TestRemoveSign::removeRefused()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("alpha"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    const QStringList before = listing(*repo);
    // reprepro refuses to work on a database that another reprepro holds.
    const QString lock = repo->path() + QStringLiteral("/db/lockfile");
    // The lock file is written only after the repository has been opened and listed, and deleted
    // as soon as the job has ended, so it affects the removal alone and not the checks.
    QVERIFY(DebBuilder::writeTextFile(lock, QString()));
    QSignalSpy removed(&shell, &RepoShell::packageRemoved);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.removePackages({record(shell, QStringLiteral("alpha"), QStringLiteral("amd64"))});
    QVERIFY(waitForJobs(shell));
    QVERIFY(QFile::remove(lock));
    QVERIFY(!critical.isEmpty());
    QCOMPARE(critical.first().first().toString(), QStringLiteral("Error removing package alpha!"));
    // The second argument of the signal carries the details. Only the word "lock" is looked for,
    // because the rest of the wording is reprepro's own.
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("lock")));
    QCOMPARE(removed.count(), 0);
    // The job still ends with its normal message after a refusal. With no names to join, the text
    // stops after the colon and one space.
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("0 packages removed: ")});
    QCOMPARE(listing(*repo), before);
    QCOMPARE(records(shell), before);
}

// A reprepro run that exits with an error may still have removed part of its packages. The job
// must blame only the one that is still there and count the others: 1 from the first run and 2
// from the second make the 3 in the finish message.
void TestRemoveSign::removeBatchRefusesOne()
{
    // Four packages go in batches of 1 and 3: beta shares its reprepro run with gamma and delta. The stand-in
    // reprepro removes the others of that run and refuses beta, as reprepro does when it fails part-way.
    const QStringList names = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                               QStringLiteral("delta")};
    QList<DebSpec> specs;
    for (const QString &name : names) {
        specs.append(spec(name, QStringLiteral("1.0")));
    }
    auto repo = makeRepo({QStringLiteral("amd64")}, specs);
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QList<PackageInfoPtr> packages;
    for (const QString &name : names) {
        packages.append(record(shell, name, QStringLiteral("amd64")));
        // A null record would make the batch sizes differ from the expected 1 and 3, so a failed
        // lookup ends the test here.
        QVERIFY(packages.last());
    }

    QTemporaryDir bin;
    // The script has to be called reprepro, because it takes the real program's place through the
    // search in PATH.
    const QString reprepro = bin.filePath(QStringLiteral("reprepro"));
    // Calls without the word "remove" go straight to the real program. A removal is logged as one
    // line, then the loop takes the arguments off the front one by one and appends them again,
    // except beta: "remove kavren beta gamma delta" becomes "remove kavren gamma delta". The real
    // program runs with that list, and if beta was dropped the script ends with an error and code
    // 254. The real program is named by its full path, since a search in PATH would find this
    // script again.
    QVERIFY(
        DebBuilder::writeTextFile(reprepro, QStringLiteral("#!/bin/sh\n"
                                                           "case \" $* \" in *\" remove \"*) ;; *) exec "
                                                           "/usr/bin/reprepro \"$@\" ;; esac\n"
                                                           "runs=\"$0.runs\"; echo \"$*\" >> \"$runs\"\n"
                                                           "refused=no\n"
                                                           "for a do\n"
                                                           "  shift\n"
                                                           "  if [ \"$a\" = beta ]; then refused=yes; "
                                                           "else set -- \"$@\" \"$a\"; fi\n"
                                                           "done\n"
                                                           "/usr/bin/reprepro \"$@\" || exit $?\n"
                                                           "if [ $refused = yes ]; then echo 'error: beta "
                                                           "is held by the stand-in' >&2; exit 254; fi\n")));
    // Without the execute permission the search in PATH would pass over the script and run the
    // installed reprepro.
    QVERIFY(QFile::setPermissions(reprepro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    QSignalSpy removed(&shell, &RepoShell::packageRemoved);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    shell.removePackages(packages);
    // The outcome is kept and checked only after PATH is back. A failing QVERIFY returns at once
    // and would leave the changed PATH to the tests that follow.
    const bool ended = waitForJobs(shell);
    qputenv("PATH", path);
    QVERIFY(ended);

    // Two reprepro removals for four packages, the second with three names.
    QFile runs(reprepro + QStringLiteral(".runs"));
    // The script appends ".runs" to its own path, so the log lies beside it. It has one line for
    // each removal, which makes the number of lines the number of runs.
    QVERIFY(runs.open(QIODevice::ReadOnly));
    const QStringList removals =
        QString::fromLocal8Bit(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(removals.size(), 2);
    // Only the end of the line is compared, as the options in front of the command do not matter
    // here.
    QVERIFY2(removals.at(1).endsWith(QStringLiteral("remove kavren beta gamma delta")),
             qPrintable(removals.at(1)));

    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Error removing package beta!"));
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("held by the stand-in")));
    // The expected announcements are in alphabetical order, while the finish message below names
    // gamma before delta, in the order of the request.
    QCOMPARE(announced(removed),
             (QStringList{QStringLiteral("alpha 1.0 amd64"), QStringLiteral("delta 1.0 amd64"),
                          QStringLiteral("gamma 1.0 amd64")}));
    // One refused package does not make the job fail: the refusal shows in the critical message,
    // and the result is still SUCCESS.
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(finishMessages(finished),
             QStringList{QStringLiteral(
                 "3 packages removed: alpha_1.0_amd64.deb, gamma_1.0_amd64.deb, delta_1.0_amd64.deb")});
    const QStringList left = {QStringLiteral("main|amd64: beta 1.0")};
    QCOMPARE(listing(*repo), left);
    QCOMPARE(indexListing(repo->path(), repo->codename()), left);
    QCOMPARE(records(shell), left);
}

// ---------------------------------------------------------------------------------------------------------

void TestRemoveSign::signInPlace_data()
{
    // "architectures" are those of the repository, "architecture" is the package's own field, and
    // "selected" names the entries handed to the job. For an "all" package these three differ.
    QTest::addColumn<QStringList>("architectures");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("message");
    QTest::newRow("one architecture")
        << QStringList{QStringLiteral("amd64")} << "amd64" << QStringList{QStringLiteral("amd64")}
        << "1 package(s) is signed: foo_1.0_amd64.deb";
    // The message counts the selected entries and not files. Both entries lead to the same pool
    // file, so its name appears twice.
    QTest::newRow("all, both entries selected")
        << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")} << "all"
        << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")}
        << "2 package(s) is signed: foo_1.0_all.deb, foo_1.0_all.deb";
    // Only the i386 entry is handed over and counted, but the amd64 entry has the same file and is
    // expected to change with it.
    QTest::newRow("all, one entry selected")
        << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")} << "all"
        << QStringList{QStringLiteral("i386")} << "1 package(s) is signed: foo_1.0_all.deb";
}

// Signs foo inside the repository and checks that nothing but its signature changed: same
// packages, same versions, one pool file for foo and signed records for each of its architectures.
void TestRemoveSign::signInPlace()
{
    QFETCH(QStringList, architectures);
    QFETCH(QString, architecture);
    QFETCH(QStringList, selected);
    QFETCH(QString, message);
    // The package "other" is not selected for signing. It shows that the job leaves its neighbours
    // alone.
    auto repo = makeRepo(architectures, {spec(QStringLiteral("foo"), QStringLiteral("1.0"), architecture),
                                         spec(QStringLiteral("other"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    const QStringList before = listing(*repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QList<PackageInfoPtr> packages;
    for (const QString &entry : qAsConst(selected)) {
        packages.append(record(shell, QStringLiteral("foo"), entry));
        QVERIFY(packages.last());
    }
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.signPackages(packages, m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));
    QVERIFY2(critical.isEmpty(), qPrintable(criticalTexts(critical)));
    QCOMPARE(finishMessages(finished), QStringList{message});
    // A signature changes the bytes of the file but not the name, version or architecture, so the
    // three listings have to equal the one taken before the job.
    QCOMPARE(listing(*repo), before);
    QCOMPARE(indexListing(repo->path(), repo->codename()), before);
    QCOMPARE(records(shell), before);

    // Every architecture's entry points at the one signed file, whose signature is the key's.
    const QMap<QString, QString> keys = fileKeys(*repo, QStringLiteral("foo"));
    // The map has one pool path per architecture. Putting its values into a set drops duplicates,
    // so for amd64 and i386 two entries must shrink to a single path.
    QCOMPARE(keys.size(), architectures.size());
    QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), 1);
    QString why;
    QVERIFY2(originSignatureVerifies(repo->path() + QLatin1Char('/') + keys.first(), m_gnupg.path(),
                                     m_gnupg.fingerprint(), m_work.path(), &why),
             qPrintable(why));
    // One file for foo and one for "other". An unsigned foo left beside the signed one would make
    // it three.
    QCOMPARE(poolSnapshot(repo->path()).size(), 2);

    // Opened only after the job has ended, so that it reads what the job stored.
    QSettings conf(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat);
    // Expected once per architecture and not per selected entry: in the last row one entry is
    // selected but two changes are announced.
    QCOMPARE(changed.count(), architectures.size());
    for (const QString &entry : qAsConst(architectures)) {
        // The key is made of component, architecture and package name, for example
        // KeyInfo/main_i386_foo.
        QCOMPARE(conf.value(QStringLiteral("KeyInfo/main_%1_foo").arg(entry)).toString(), m_signerEntry);
        const PackageInfoPtr signedRecord = record(shell, QStringLiteral("foo"), entry);
        QVERIFY(signedRecord->isSigned);
        QCOMPARE(signedRecord->keyInfo, m_signerEntry);
    }
    // A key entry for the package that was not signed would mean that the job wrote more than it
    // was asked to.
    QVERIFY(!conf.contains(QStringLiteral("KeyInfo/main_amd64_other")));
    // The records the views hold were not written by the job; the engine's list has the signed ones.
    for (const PackageInfoPtr &package : qAsConst(packages)) {
        QVERIFY(!package->isSigned);
    }
}

void TestRemoveSign::signFailure_data()
{
    // "failure" chooses how the test provokes the error, "critical" is the expected title of the
    // error message.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("critical");
    QTest::newRow("unknown key") << "key"
                                 << "Failed to sign package foo!";
    // The signing step itself succeeds in this row. The error comes from including the result,
    // hence the different title.
    QTest::newRow("signed copy refused by reprepro") << "refused"
                                                     << "Error adding package foo!";
    QTest::newRow("package not in the repository") << "ghost"
                                                   << "Failed to sign package ghost!";
}

// A package that could not be signed, or whose signed copy could not be included, is not listed as signed and
// the repository still holds it as it was.
void TestRemoveSign::signFailure()
{
    QFETCH(QString, failure);
    QFETCH(QString, critical);
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    const QStringList before = listing(*repo);
    // The listing shows names and versions only. The snapshot of the pool would also reveal a file
    // that was replaced under the same version.
    const QMap<QString, QByteArray> poolBefore = poolSnapshot(repo->path());

    // The refused case: a signing script that hands back a signed package reprepro will not take (it lacks
    // the Maintainer field).
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // Has to outlive the job, which runs the fake script and copies the prepared package from
    // here.
    QTemporaryDir fakeData;
    if (failure == QLatin1String("refused")) {
        DebSpec broken = spec(QStringLiteral("foo"), QStringLiteral("1.0"));
        broken.extraFields.insert(QStringLiteral("Maintainer"), QString());
        QString error;
        const QString unsignedFile =
            DebBuilder::build(broken, fakeData.filePath(QStringLiteral("in")), &error);
        QVERIFY2(!unsignedFile.isEmpty(), qPrintable(error));
        const QString prepared = fakeData.filePath(QStringLiteral("prepared.deb"));
        // The broken package is signed with the real script beforehand, so its signature is in
        // order and the refusal can only come from including it.
        const ToolResult signedCopy =
            ToolRunner::run(QStringLiteral("%1/share/nimb-admin-repo/nimb-admin-repo-sign.sh")
                                .arg(qEnvironmentVariable("NIMB_BUILD_DIR")),
                            {unsignedFile, prepared, m_gnupg.keyId()});
        QVERIFY2(signedCopy.ok, qPrintable(signedCopy.error));
        // The fake script ignores the file it is given and copies the prepared package to its
        // second argument, which is the target in the call order file, target, key id.
        QVERIFY(DebBuilder::writeTextFile(
            fakeData.filePath(QStringLiteral("nimb-admin-repo/nimb-admin-repo-sign.sh")),
            QStringLiteral("#!/bin/sh\ncp -- '%1' \"$2\"\n").arg(prepared)));
        QVERIFY(QFile::setPermissions(
            fakeData.filePath(QStringLiteral("nimb-admin-repo/nimb-admin-repo-sign.sh")),
            QFile::ReadOwner | QFile::ExeOwner));
        // The signing script is looked for in the third generic data location.
        QVERIFY(QDir().mkpath(fakeData.filePath(QStringLiteral("unused"))));
        // The user's own data directory comes first in Qt's list and the entries of this variable
        // follow. "unused" is thus the second location and the directory with the fake script the
        // third.
        qputenv("XDG_DATA_DIRS",
                QStringLiteral("%1/unused:%2").arg(fakeData.path(), fakeData.path()).toLocal8Bit());
    }
    RepoShell shell;
    // Put back as soon as the shell is constructed, so the test depends on the constructor working
    // out where the signing script is. The rows that did not change the variable pass through here
    // too.
    qputenv("XDG_DATA_DIRS", dataDirs);
    QVERIFY(openRepository(shell, repo->path()));
    PackageInfoPtr package = record(shell, QStringLiteral("foo"), QStringLiteral("amd64"));
    // The name is changed on a copy and not on the record obtained from the shell, so the
    // comparison of the records at the end still sees foo.
    if (failure == QLatin1String("ghost")) {
        package = PackageInfoPtr::create(*package);
        package->name = QStringLiteral("ghost");
    }
    QSignalSpy changed(&shell, &RepoShell::packageChanged);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy criticalSpy(&shell, &RepoShell::critical);
    // The id in the "key" row is well formed, but the test key ring has no such key, so the
    // failure comes from the signing and not from the form of the id.
    shell.signPackages({package}, failure == QLatin1String("key") ? QStringLiteral("0123456789ABCDEF")
                                                                  : m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));

    QVERIFY2(criticalSpy.size() == 1, qPrintable(criticalTexts(criticalSpy)));
    QCOMPARE(criticalSpy.first().first().toString(), critical);
    // As with removals, the job ends with its usual message even if nothing was done, with a count
    // of zero and no names.
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("0 package(s) is signed: ")});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(listing(*repo), before);
    QCOMPARE(poolSnapshot(repo->path()), poolBefore);
    QCOMPARE(records(shell), before);
    // Fetched again from the shell, since a signed record would be a new one in its list and would
    // not show in the pointer taken before the job.
    QVERIFY(!record(shell, QStringLiteral("foo"), QStringLiteral("amd64"))->isSigned);
    QVERIFY(!QSettings(repo->path() + QStringLiteral("/packages.conf"), QSettings::IniFormat)
                 .contains(QStringLiteral("KeyInfo/main_amd64_foo")));
}

// Stops a signing job after its first package: alpha has to be complete, with signature and
// indexes, and beta untouched.
void TestRemoveSign::signStop()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("alpha"), QStringLiteral("1.0")),
                                                     spec(QStringLiteral("beta"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    // Direct for the same reason as in the removal test: the request must be in place before the
    // job turns to beta.
    connect(
        &shell, &RepoShell::packageChanged, &shell, [&shell] { shell.stop(); }, Qt::DirectConnection);
    QSignalSpy finished(&shell, &RepoShell::finished);
    shell.signPackages({record(shell, QStringLiteral("alpha"), QStringLiteral("amd64")),
                        record(shell, QStringLiteral("beta"), QStringLiteral("amd64"))},
                       m_gnupg.keyId());
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(
        finishMessages(finished),
        QStringList{QStringLiteral("Operation stopped. 1 of 2 package(s) is signed: alpha_1.0_amd64.deb")});
    // The records are looked up again after the job, because those passed to it are not updated.
    QVERIFY(record(shell, QStringLiteral("alpha"), QStringLiteral("amd64"))->isSigned);
    QVERIFY(!record(shell, QStringLiteral("beta"), QStringLiteral("amd64"))->isSigned);
    // A stopped job still has to export the indexes, otherwise they would describe alpha's file as
    // it was before signing.
    QCOMPARE(indexListing(repo->path(), repo->codename()), listing(*repo));
}

// The single-package operations other jobs call (upgrade, import): each call leaves the indexes exported, and
// a signed copy handed out stays in the engine's private directory for the caller.
void TestRemoveSign::singlePackageOperations()
{
    auto repo = makeRepo({QStringLiteral("amd64")}, {spec(QStringLiteral("foo"), QStringLiteral("1.0"))});
    QVERIFY(repo);
    RepoShell shell;
    QVERIFY(openRepository(shell, repo->path()));
    QString error;
    const QString file =
        DebBuilder::build(spec(QStringLiteral("foo"), QStringLiteral("2.0")),
                          m_work.filePath(QStringLiteral("single-%1").arg(++m_builds)), &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    // Taken before signing, to prove below that the given file is only read and the signature goes
    // into a copy.
    const QByteArray fileHash = sha256(file);

    QString signedCopy;
    // The method does its work before it returns and hands back the path of the copy, so no
    // waitForJobs is needed here.
    QCOMPARE(shell.signPackage(file, QStringLiteral("foo"), m_gnupg.keyId(), &signedCopy),
             int(RepoShell::SUCCESS));
    QVERIFY(signedCopy.startsWith(shell.tempDir()));
    QString why;
    QVERIFY2(originSignatureVerifies(signedCopy, m_gnupg.path(), m_gnupg.fingerprint(), m_work.path(), &why),
             qPrintable(why));
    QCOMPARE(sha256(file), fileHash);

    // This record describes version 2.0, which the shell does not know yet, so it is filled in by
    // hand and not looked up.
    PackageInfoPtr package = PackageInfoPtr::create();
    package->name = QStringLiteral("foo");
    package->version = QStringLiteral("2.0");
    package->component = QStringLiteral("main");
    package->architecture = QStringLiteral("amd64");
    package->section = QStringLiteral("utils");
    QCOMPARE(shell.addPackage(signedCopy, package, true, false, QString()), RepoShell::SUCCESS);
    // A single line: version 2.0 has taken the place of the 1.0 that the repository started with.
    const QStringList expected = {QStringLiteral("main|amd64: foo 2.0")};
    QCOMPARE(listing(*repo), expected);
    QCOMPARE(indexListing(repo->path(), repo->codename()), expected);
    QCOMPARE(records(shell), expected);

    // Component and architecture are passed along with the name, because together they select the
    // entry to remove.
    QVERIFY(shell.removePackage(QStringLiteral("foo"), QStringLiteral("main"), QStringLiteral("amd64")));
    QCOMPARE(listing(*repo), QStringList());
    // The indexes have to be exported again after the last package is gone too, otherwise they
    // would still offer foo 2.0.
    QCOMPARE(indexListing(repo->path(), repo->codename()), QStringList());
    QCOMPARE(shell.packagesCount(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRemoveSign)
#include "tst_removesign.moc"
