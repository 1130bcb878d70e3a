// The external-command runner and the dpkg, archive and signing runners, against the real tools.
#include "engine/archiveutils.h"
#include "engine/dpkgutils.h"
#include "engine/processutils.h"
#include "engine/signprocess.h"
#include "tests/support/debbuilder.h"
#include "tests/support/environmentguard.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>

#include <sys/types.h>

// Runs real programs through ProcessUtils and the runners for dpkg, archives and signing, and
// compares what they report with known results. The slots ending in _data feed the slot of the
// same name row by row. initTestCase() prepares a probe script, a file without execute permission
// and a German locale, and all later slots run under them until cleanupTestCase() releases the
// guards. The remaining tests build their own packages, archives and scripts in temporary
// directories, and check what is left on disk once a runner has been destroyed.
class TestToolRunners : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void run_data();
    void run();
    void runReplacesLastValues();
    void runWorkingDirectory();
    void runDoesNotWaitForLeftBehindProcess();
    void runInheritsEnvironment();
    void dpkgInfo_data();
    void dpkgInfo();
    void compareVersions_data();
    void compareVersions();
    void mountNotAnArchive();
    void mountArchiveReadOnly();
    void signScriptLocation_data();
    void signScriptLocation();

private:
    // Lives as long as the test object, because run_data() puts paths below it into its rows and
    // run() uses them later.
    QTemporaryDir m_dir;
    // Held by pointer so that the guards can be created in initTestCase() and released in
    // cleanupTestCase(), instead of living as long as the object.
    std::unique_ptr<EnvironmentGuard> m_language;
    std::unique_ptr<EnvironmentGuard> m_lcAll;
};

void TestToolRunners::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Stand-ins: one that tells what its standard input is, one that may not be executed.
    const QString stdinProbe = m_dir.filePath(QStringLiteral("stdin-probe"));
    // The script prints what descriptor 0 points to, so its output names the file that the runner
    // connected to standard input.
    QVERIFY(DebBuilder::writeTextFile(stdinProbe, QStringLiteral("#!/bin/sh\nreadlink /proc/self/fd/0\n")));
    // Written files don't get execute permission by themselves; without this the probe could not
    // be started.
    QVERIFY(QFile::setPermissions(stdinProbe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // No permissions are set for this one. The file exists but can't be started, which is a
    // different case from a missing program.
    QVERIFY(DebBuilder::writeTextFile(m_dir.filePath(QStringLiteral("not-executable")),
                                      QStringLiteral("#!/bin/sh\necho ran\n")));
    // The tools must answer in the C locale whatever the user's is.
    m_language = std::make_unique<EnvironmentGuard>("LANGUAGE");
    m_lcAll = std::make_unique<EnvironmentGuard>("LC_ALL");
    // Set after both guards exist, so that they can see the values from before the change. The
    // German values differ from what the runner must pass on, so a runner that merely inherits
    // them is noticed.
    qputenv("LANGUAGE", "de:fr");
    qputenv("LC_ALL", "de_DE.UTF-8");
}

void TestToolRunners::cleanupTestCase()
{
    m_language.reset();
    m_lcAll.reset();
}

void TestToolRunners::run_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("out");
    // A regular expression the whole of standard error matches.
    QTest::addColumn<QString>("err");

    const QString sh = QStringLiteral("sh");
    const QString c = QStringLiteral("-c");
    // "(?s)" lets the dot match line breaks, and the plus asks for at least one character: any
    // error text will do, but there must be one.
    const QString any = QStringLiteral("(?s).+");
    QTest::newRow("success") << QStringLiteral("true") << QStringList() << QString() << false << true << true
                             << false << 0 << 0 << QString() << QString();
    // Started but not ok: an exit code other than 0 makes run() return false, while both streams
    // and the code remain readable.
    QTest::newRow("exit code and both streams")
        << sh << QStringList{c, QStringLiteral("echo out; echo err >&2; exit 3")} << QString() << false
        << false << true << false << 3 << 0 << QStringLiteral("out\n") << QStringLiteral("err\n");
    // The highest exit code a program can return must come back as 255 and not as a negative
    // number.
    QTest::newRow("exit code 255") << sh << QStringList{c, QStringLiteral("exit 255")} << QString() << false
                                   << false << true << false << 255 << 0 << QString() << QString();
    // The shell kills itself with SIGSEGV. For a crash the exit status is 1 and the exit code
    // holds the signal number, 11, so the code alone can't be told from an ordinary exit 11.
    QTest::newRow("crash") << sh << QStringList{c, QStringLiteral("kill -SEGV $$")} << QString() << false
                           << false << true << false << 11 << 1 << QString() << QString();
    // With "sh -c" the first argument after the script becomes $0, hence the extra "sh"; the four
    // that follow are "$@". printf repeats its format for each, so the output shows that the
    // blank, the empty argument and "$HOME;*" arrive untouched.
    QTest::newRow("arguments unchanged, no shell") << sh
                                                   << QStringList{c,
                                                                  QStringLiteral("printf '[%s]' \"$@\""),
                                                                  QStringLiteral("sh"),
                                                                  QStringLiteral("a b"),
                                                                  QString(),
                                                                  QStringLiteral("-x"),
                                                                  QStringLiteral("$HOME;*")}
                                                   << QString() << false << true << true << false << 0 << 0
                                                   << QStringLiteral("[a b][][-x][$HOME;*]") << QString();
    // Each stream far beyond a pipe's buffer, written in turns: the runner must read both as they come.
    QTest::newRow("large output on both streams")
        << sh
        << QStringList{c, QStringLiteral("head -c 300000 /dev/zero | tr '\\0' a; "
                                         "head -c 300000 /dev/zero | tr '\\0' b >&2; "
                                         "head -c 300000 /dev/zero | tr '\\0' c")}
        << QString() << false << true << true << false << 0 << 0
        << QString(QString(300000, QLatin1Char('a')) + QString(300000, QLatin1Char('c')))
        << QStringLiteral("(?:b{50000}){6}");
    QTest::newRow("standard input is /dev/null")
        << m_dir.filePath(QStringLiteral("stdin-probe")) << QStringList() << QString() << false << true
        << true << false << 0 << 0 << QStringLiteral("/dev/null\n") << QString();
    // cat reads until its input ends, so it would hang here if standard input were left open.
    QTest::newRow("standard input at its end") << QStringLiteral("cat") << QStringList() << QString() << false
                                               << true << true << false << 0 << 0 << QString() << QString();
    // "${LANGUAGE-unset}" prints "unset" only if the variable doesn't exist. An empty LANGUAGE
    // would print nothing, so it has to be removed and not just cleared.
    QTest::newRow("C locale, no LANGUAGE")
        << sh << QStringList{c, QStringLiteral("printf '%s|%s' \"$LC_ALL\" \"${LANGUAGE-unset}\"")}
        << QString() << false << true << true << false << 0 << 0 << QStringLiteral("C.UTF-8|unset")
        << QString();
    // A program that can't be started has no exit code of its own: -1 with status 1 stands for
    // that, and started is false.
    QTest::newRow("missing program") << QStringLiteral("/nonexistent/program") << QStringList() << QString()
                                     << false << false << false << false << -1 << 1 << QString() << any;
    QTest::newRow("program not on PATH") << QStringLiteral("nimb-no-such-tool") << QStringList() << QString()
                                         << false << false << false << false << -1 << 1 << QString() << any;
    QTest::newRow("program not executable")
        << m_dir.filePath(QStringLiteral("not-executable")) << QStringList() << QString() << false << false
        << false << false << -1 << 1 << QString() << any;
    // The program itself exists; a missing working directory alone must count as a failed start,
    // not as a run in some other directory.
    QTest::newRow("missing working directory")
        << QStringLiteral("true") << QStringList() << m_dir.filePath(QStringLiteral("no-such-directory"))
        << false << false << false << false << -1 << 1 << QString() << any;
    // The flag is already set when the run begins. The program is still started and then killed,
    // so the code is 9, the number of SIGKILL, and the test doesn't wait for the 30 seconds.
    QTest::newRow("stop") << QStringLiteral("sleep") << QStringList{QStringLiteral("30")} << QString() << true
                          << false << true << true << 9 << 1 << QString() << QString();
}

void TestToolRunners::run()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDirectory);
    QFETCH(bool, stop);
    // Declared before the runner, which gets a pointer to it, so the flag is destroyed after the
    // runner.
    std::atomic<bool> stopFlag{stop};
    ProcessUtils runner;
    // The other rows run without a flag, which shows that a runner works when none was ever set.
    if (stop) {
        runner.setStopFlag(&stopFlag);
    }
    // The counter is static and shared by all runners, so only the difference across this one run
    // means anything.
    const int before = ProcessUtils::startedCount();
    QTEST(runner.run(program, arguments, workingDirectory), "ok");
    // Attempts are counted, not successes: the rows whose program can't be started raise the
    // counter by one as well.
    QCOMPARE(ProcessUtils::startedCount(), before + 1);
    QTEST(runner.wasStarted(), "started");
    QTEST(runner.wasStopped(), "stopped");
    QTEST(runner.exitCode(), "exitCode");
    QTEST(runner.exitStatus(), "exitStatus");
    QTEST(runner.standardOutput(), "out");
    QFETCH(QString, err);
    // Anchoring makes the pattern cover the whole text, so an empty pattern accepts only an empty
    // error stream. The large-output row asks for 300000 letters as 6 times 50000, since the
    // expression engine takes no repeat count above 65535.
    const QRegularExpression errorPattern(QRegularExpression::anchoredPattern(err));
    QVERIFY2(errorPattern.match(runner.standardError()).hasMatch(),
             qPrintable(runner.standardError().left(200)));
    // A failed start must name the program in its error text, even when the working directory was
    // the cause.
    if (!runner.wasStarted()) {
        QVERIFY(runner.standardError().contains(program));
    }
}

void TestToolRunners::runReplacesLastValues()
{
    ProcessUtils runner;
    // Leaves output, error text and an exit code behind on purpose, so that the next run has
    // something to clear.
    QVERIFY(!runner.run(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}, QString()));
    QVERIFY(runner.run(QStringLiteral("true"), {}, QString()));
    QVERIFY(runner.standardOutput().isEmpty());
    QVERIFY(runner.standardError().isEmpty());
    QCOMPARE(runner.exitCode(), 0);
    QCOMPARE(runner.exitStatus(), 0);
    // The same check after a failed start, which sets other values: the run that follows must
    // report itself as started and have no error text.
    QVERIFY(!runner.run(QStringLiteral("/nonexistent/program"), {}, QString()));
    QVERIFY(runner.run(QStringLiteral("true"), {}, QString()));
    QVERIFY(runner.wasStarted());
    QVERIFY(runner.standardError().isEmpty());
}

void TestToolRunners::runWorkingDirectory()
{
    QTemporaryDir dir;
    ProcessUtils runner;
    QVERIFY(runner.run(QStringLiteral("pwd"), {}, dir.path()));
    // pwd prints the path with links resolved, and the temporary directory may be reached through
    // one, so the expected path is resolved as well.
    QCOMPARE(runner.standardOutput().trimmed(), QFileInfo(dir.path()).canonicalFilePath());
    // The same runner now gets an empty directory, which means the current one; the directory of
    // the previous run must not stick.
    QVERIFY(runner.run(QStringLiteral("pwd"), {}, QString()));
    QCOMPARE(runner.standardOutput().trimmed(), QDir::currentPath());
}

void TestToolRunners::runDoesNotWaitForLeftBehindProcess()
{
    // The program ends at once; the process it leaves behind keeps its output pipes open for 30 s. The run
    // ends with the program, so that process is still there when it returns.
    ProcessUtils runner;
    // "$!" is the number of the background sleep, so the output tells which process to look for
    // afterwards.
    QVERIFY(runner.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!")},
                       QString()));
    bool isNumber = false;
    const pid_t left = pid_t(runner.standardOutput().trimmed().toInt(&isNumber));
    // Must come before the kill calls: a failed conversion gives 0, and kill() with 0 signals the
    // whole process group, this test included.
    QVERIFY(isNumber && left > 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A runner that waited for
    // the pipes to close would return after the sleep had ended, and this call would then fail.
    QCOMPARE(::kill(left, 0), 0);
    ::kill(left, SIGKILL);
}

void TestToolRunners::runInheritsEnvironment()
{
    // The rest of the environment reaches the tool (apt's private configuration, GNUPGHOME); extra values
    // are added to it.
    qputenv("NIMB_RUNNER_PROBE", "inherited");
    ProcessUtils runner;
    // Starts out empty and holds just the one added value, so the inherited variable can reach the
    // tool only if the runner merges the two.
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("NIMB_RUNNER_EXTRA"), QStringLiteral("added"));
    runner.setEnvironment(extra);
    QVERIFY(runner.run(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("printf '%s|%s' \"$NIMB_RUNNER_PROBE\" "
                                                             "\"$NIMB_RUNNER_EXTRA\"")},
                       QString()));
    // Removed before the comparison, because a mismatch returns from the method at once and would
    // leave the variable set for later tests.
    qunsetenv("NIMB_RUNNER_PROBE");
    QCOMPARE(runner.standardOutput(), QStringLiteral("inherited|added"));
}

void TestToolRunners::dpkgInfo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("package") << "package" << true;
    QTest::newRow("text file") << "text" << false;
    QTest::newRow("truncated package") << "truncated" << false;
    QTest::newRow("missing file") << "missing" << false;
}

void TestToolRunners::dpkgInfo()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QString error;
    DebSpec spec;
    spec.name = QStringLiteral("foo");
    spec.version = QStringLiteral("1.0");
    // A valid package is built for all four rows; the rows that must fail then point path at
    // something else.
    const QString deb = DebBuilder::build(spec, dir.path(), &error);
    QVERIFY2(!deb.isEmpty(), qPrintable(error));
    QString path = deb;
    if (kind == QLatin1String("text")) {
        path = dir.filePath(QStringLiteral("x.deb"));
        QVERIFY(DebBuilder::writeTextFile(path, QStringLiteral("not a package\n")));
    } else if (kind == QLatin1String("truncated")) {
        QFile file(deb);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first third still begins like a package, so the failure has to come from reading it
        // through and not from the first bytes.
        const QByteArray head = file.read(file.size() / 3);
        file.close();
        path = dir.filePath(QStringLiteral("cut.deb"));
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // The file object goes out of scope at the end of this branch, which flushes and closes it
        // before dpkg reads the file.
        cut.write(head);
    } else if (kind == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("none.deb"));
    }
    DpkgUtils dpkg;
    QCOMPARE(dpkg.info(path), ok);
    if (ok) {
        // Success leaves no error text and failure always has some, so callers can show
        // lastError() whenever info() returns false.
        QVERIFY(dpkg.lastError().isEmpty());
        QVERIFY(dpkg.output().contains(QStringLiteral("Package: foo")));
    } else {
        QVERIFY(!dpkg.lastError().isEmpty());
    }
}

void TestToolRunners::compareVersions_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("relation");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("holds");
    // A version without a revision sorts before the same version with revision 1.
    QTest::newRow("revision") << "1.0"
                              << "lt"
                              << "1.0-1" << true;
    QTest::newRow("older") << "2.0"
                           << "lt"
                           << "1.0" << false;
    // The epoch is compared first: 1 beats the implied 0 of "9.9", although 0.1 is the smaller
    // number after it.
    QTest::newRow("epoch") << "1:0.1"
                           << "gt"
                           << "9.9" << true;
    // A tilde sorts before the end of the string, so a release candidate is older than the
    // release. This row also uses the "<<" spelling of the relation.
    QTest::newRow("tilde") << "1.0~rc1"
                           << "<<"
                           << "1.0" << true;
    QTest::newRow("equal") << "1.0"
                           << "="
                           << "1.0" << true;
    // False covers two cases, a relation that doesn't hold and a version that can't be compared,
    // so a caller can't conclude the opposite relation from it.
    QTest::newRow("bad version is no answer") << "-1"
                                              << "lt"
                                              << "2" << false;
    // The word is an option and no relation. It must not be answered by a call that happens to
    // succeed, so the result has to be false.
    QTest::newRow("bad relation") << "1"
                                  << "--help"
                                  << "2" << false;
}

void TestToolRunners::compareVersions()
{
    QFETCH(QString, left);
    QFETCH(QString, relation);
    QFETCH(QString, right);
    DpkgUtils dpkg;
    QTEST(dpkg.compareVersions(left, relation, right), "holds");
}

void TestToolRunners::mountNotAnArchive()
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("import"));
    {
        ArchiveUtils archive(mountPoint);
        // The constructor already makes the mount point, before any archive is known.
        QVERIFY(QFileInfo(mountPoint).isDir());
        QSignalSpy critical(&archive, &ProcessUtils::critical);
        // The name looks like an archive and the content is plain text, so the refusal has to come
        // from trying to open it.
        const QString text = dir.filePath(QStringLiteral("notes.tgz"));
        QVERIFY(DebBuilder::writeTextFile(text, QStringLiteral("plain text\n")));
        QVERIFY(archive.mountArchive(text).isEmpty());
        QCOMPARE(critical.count(), 1);
        QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Can't open archive for import!"));
    }
    // The mount point goes with the object even though nothing was ever mounted on it.
    QVERIFY(!QFileInfo::exists(mountPoint));
}

void TestToolRunners::mountArchiveReadOnly()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("content/sub"));
    QVERIFY(
        DebBuilder::writeTextFile(dir.filePath(QStringLiteral("content/sub/a.txt")), QStringLiteral("a\n")));
    const QString archivePath = dir.filePath(QStringLiteral("pack.tgz"));
    ProcessUtils tar;
    // "-C" with "." stores the members relative to the content directory, so the file appears as
    // sub/a.txt below the mount point.
    QVERIFY2(tar.run(QStringLiteral("tar"),
                     {QStringLiteral("-czf"), archivePath, QStringLiteral("-C"),
                      dir.filePath(QStringLiteral("content")), QStringLiteral(".")},
                     QString()),
             qPrintable(tar.standardError()));
    QFile original(archivePath);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // A copy of the bytes from before the mount, to compare with once everything is unmounted.
    const QByteArray before = original.readAll();
    original.close();

    const QString mountPoint = dir.filePath(QStringLiteral("import"));
    {
        ArchiveUtils archive(mountPoint);
        const QString mounted = archive.mountArchive(archivePath);
        // The returned path ends in a slash, so callers can append a relative name directly, as
        // the next check does.
        QCOMPARE(mounted, mountPoint + QLatin1Char('/'));
        QVERIFY(QFileInfo::exists(mounted + QStringLiteral("sub/a.txt")));
        // Read-only: nothing can be written into the archive through the mount.
        QFile write(mounted + QStringLiteral("sub/new.txt"));
        QVERIFY(!write.open(QIODevice::WriteOnly));
        // Destruction unmounts before it removes the mount point.
    }
    QVERIFY(!QFileInfo::exists(mountPoint));
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Neither the refused write nor the unmounting may have changed a single byte of the archive.
    QCOMPARE(original.readAll(), before);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("content/sub/a.txt"))));
}

void TestToolRunners::signScriptLocation_data()
{
    // Data locations: XDG_DATA_HOME, then the entries of XDG_DATA_DIRS; the script is in those listed.
    QTest::addColumn<QList<int>>("withScript");
    QTest::addColumn<int>("found");
    // Positions count from 0 with XDG_DATA_HOME first, so 2 is the second entry of XDG_DATA_DIRS.
    // The second value is the position whose script must run, or -1 for none.
    QTest::newRow("third only") << QList<int>{2} << 2;
    // The user's own directory at 0 would come first in the usual order of data locations; here
    // position 2 is preferred to it.
    QTest::newRow("third before the user's own") << QList<int>{0, 2} << 2;
    // If the preferred position has no script, the search goes on through the others, down to the
    // last one.
    QTest::newRow("the desktop put another directory first") << QList<int>{4} << 4;
    QTest::newRow("first of the others") << QList<int>{1, 3} << 1;
    QTest::newRow("none") << QList<int>{} << -1;
}

void TestToolRunners::signScriptLocation()
{
    QFETCH(QList<int>, withScript);
    QFETCH(int, found);
    {
        // The tests' third generic data location is the build tree's share directory.
        SignProcess sign;
        // Uses the environment the tests are started with, so NIMB_BUILD_DIR has to be set and
        // this check must come before the data locations are changed below.
        QCOMPARE(sign.scriptPath(), qEnvironmentVariable("NIMB_BUILD_DIR") +
                                        QStringLiteral("/share/nimb-admin-repo/nimb-admin-repo-sign.sh"));
    }
    QTemporaryDir dir;
    QStringList locations;
    for (int i = 0; i < 5; ++i) {
        locations.append(dir.filePath(QStringLiteral("data%1").arg(i)));
        // All five directories exist in each row, so only the presence of the script decides which
        // one is chosen.
        QVERIFY(QDir().mkpath(locations.last()));
    }
    for (int i : qAsConst(withScript)) {
        const QString script = locations.at(i) + QStringLiteral("/nimb-admin-repo/nimb-admin-repo-sign.sh");
        // Each script prints its own position, so the output shows which one really ran and not
        // merely which path was reported.
        QVERIFY(DebBuilder::writeTextFile(script, QStringLiteral("#!/bin/sh\necho data%1\n").arg(i)));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(locations.first()));
    // The first location went into XDG_DATA_HOME; the other four are joined with colons, as
    // XDG_DATA_DIRS expects.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(locations.mid(1).join(QLatin1Char(':'))));
    // The object must be created between setting and restoring the variables: sign() runs after
    // the restore and still has to use these locations, so they are looked up during construction.
    SignProcess sign;
    // Restored before the next check, since a failing one returns at once and would leave later
    // code with the temporary locations.
    qputenv("XDG_DATA_HOME", home);
    qputenv("XDG_DATA_DIRS", dirs);
    // Neither package file exists. The scripts written above ignore their arguments, so the result
    // depends on finding and running a script alone.
    const bool ok = sign.sign(dir.filePath(QStringLiteral("a.deb")), dir.filePath(QStringLiteral("b.deb")),
                              QStringLiteral("ABCDEF12"));
    QCOMPARE(ok, found >= 0);
    if (found >= 0) {
        QCOMPARE(sign.output().trimmed(), QStringLiteral("data%1").arg(found));
        return;
    }
    // A missing script fails and names every place it was looked for, the third first.
    QVERIFY(sign.scriptPath().isEmpty());
    QVERIFY2(sign.output().contains(QStringLiteral("nimb-admin-repo/nimb-admin-repo-sign.sh")),
             qPrintable(sign.output()));
    // indexOf() gives -1 for a location that isn't mentioned. Starting at -1 with a strict
    // comparison therefore also fails if the very first one is missing.
    int previous = -1;
    // The order of the search: position 2 first, then the rest from front to back. Each location
    // must appear later in the message than the one before it.
    for (int i : {2, 0, 1, 3, 4}) {
        const int at = sign.output().indexOf(locations.at(i) + QLatin1Char('/'));
        QVERIFY2(at > previous, qPrintable(sign.output()));
        previous = at;
    }
}

// The runners need no window, so a QCoreApplication is enough and the test works without a
// display.
QTEST_GUILESS_MAIN(TestToolRunners)
#include "tst_toolrunners.moc"
