// Changing a repository: its description in place, its directory, the kept packages, the removed index
// folders, signing that falls back to an unsigned repository, refused targets and the job's signals.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QtTest>

#include <sys/stat.h>

class TestChangeRepo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void changeInPlace_data();
    void changeInPlace();
    void signalOrder();
    void renameToNewName();
    void renameOntoExisting_data();
    void renameOntoExisting();
    void failedRenameKeepsBoth();
    void refusedTargets_data();
    void refusedTargets();
    void unusableSigningKey();
    void repreproFailure_data();
    void repreproFailure();
    void stopBeforeStart();
    void stopDuringChange();

private:
    // A repository kavren (amd64 i386, main contrib) with one package per component and architecture and a
    // udeb, opened in `shell`.
    QString makeRepo(const QString &name);
    bool open(RepoShell &shell, const QString &path);
    static QStringList list(const QString &path, const QString &codename);
    static QStringList indexFolders(const QString &path);
    static QString distributions(const QString &path);

    QTemporaryDir m_work;
    QStringList m_debs;
    int m_counter = 0;
};

QString TestChangeRepo::makeRepo(const QString &name)
{
    const QString path = m_work.filePath(QStringLiteral("%1-%2/%3").arg(++m_counter).arg(name, name));
    TempRepo repo(path);
    repo.setCodename(QStringLiteral("kavren"));
    repo.setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    repo.setUdebComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    if (!repo.create()) {
        qWarning("%s", qPrintable(repo.lastError()));
        return QString();
    }
    for (const QString &deb : qAsConst(m_debs)) {
        const QString component =
            deb.contains(QStringLiteral("contrib")) ? QStringLiteral("contrib") : QStringLiteral("main");
        if (!repo.include(deb, component)) {
            qWarning("%s", qPrintable(repo.lastError()));
            return QString();
        }
    }
    return repo.path();
}

bool TestChangeRepo::open(RepoShell &shell, const QString &path)
{
    shell.openRepo(path);
    return waitForJobs(shell) && shell.result() == RepoShell::SUCCESS;
}

QStringList TestChangeRepo::list(const QString &path, const QString &codename)
{
    const ToolResult run = ToolRunner::run(QStringLiteral("reprepro"),
                                           {QStringLiteral("-b"), path, QStringLiteral("list"), codename});
    if (!run.ok) {
        return {QStringLiteral("reprepro failed: ") + run.error};
    }
    QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The index folders below dists/, relative to it.
QStringList TestChangeRepo::indexFolders(const QString &path)
{
    QStringList folders;
    const QString dists = path + QStringLiteral("/dists/");
    QDirIterator it(dists, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).fileName().startsWith(QLatin1String("binary-"))) {
            folders.append(folder.mid(dists.size()));
        }
    }
    folders.sort();
    return folders;
}

QString TestChangeRepo::distributions(const QString &path)
{
    QFile file(RepoShell::distributionsPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(unreadable)");
    }
    return QString::fromUtf8(file.readAll());
}

void TestChangeRepo::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString debs = m_work.filePath(QStringLiteral("debs"));
    for (const QString &component : {QStringLiteral("main"), QStringLiteral("contrib")}) {
        for (const QString &architecture : {QStringLiteral("amd64"), QStringLiteral("i386")}) {
            DebSpec spec;
            spec.name = QStringLiteral("p-%1-%2").arg(component, architecture);
            spec.version = QStringLiteral("1.0");
            spec.architecture = architecture;
            spec.section =
                component == QLatin1String("main") ? QStringLiteral("misc") : QStringLiteral("contrib/misc");
            spec.priority = QStringLiteral("optional");
            QString error;
            const QString deb = DebBuilder::build(spec, debs, &error);
            QVERIFY2(!deb.isEmpty(), qPrintable(error));
            m_debs.append(deb);
        }
    }
    DebSpec udeb;
    udeb.name = QStringLiteral("inst");
    udeb.version = QStringLiteral("0.1");
    udeb.section = QStringLiteral("debian-installer");
    udeb.priority = QStringLiteral("standard");
    udeb.udeb = true;
    QString error;
    const QString file = DebBuilder::build(udeb, debs, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    m_debs.append(file);
}

static const QStringList allPackages(const QString &codename, const QStringList &architectures,
                                     const QStringList &components)
{
    QStringList lines;
    for (const QString &component : components) {
        for (const QString &architecture : architectures) {
            lines.append(QStringLiteral("%1|%2|%3: p-%2-%3 1.0").arg(codename, component, architecture));
        }
    }
    if (components.contains(QLatin1String("main")) && architectures.contains(QLatin1String("amd64"))) {
        lines.append(QStringLiteral("u|%1|main|amd64: inst 0.1").arg(codename));
    }
    lines.sort();
    return lines;
}

static QStringList folders(const QString &codename, const QStringList &architectures,
                           const QStringList &components)
{
    QStringList result;
    for (const QString &component : components) {
        for (const QString &architecture : architectures) {
            result.append(QStringLiteral("%1/%2/binary-%3").arg(codename, component, architecture));
            result.append(
                QStringLiteral("%1/%2/debian-installer/binary-%3").arg(codename, component, architecture));
        }
    }
    result.sort();
    return result;
}

void TestChangeRepo::changeInPlace_data()
{
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("suite");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<QString>("components");

    QTest::newRow("suite and version") << "kavren"
                                       << "testing"
                                       << "13"
                                       << "amd64 i386"
                                       << "main contrib";
    QTest::newRow("drop architecture") << "kavren"
                                       << "stable"
                                       << "12"
                                       << "amd64"
                                       << "main contrib";
    QTest::newRow("drop component") << "kavren"
                                    << "stable"
                                    << "12"
                                    << "amd64 i386"
                                    << "main";
    QTest::newRow("codename") << "dolmir"
                              << "stable"
                              << "12"
                              << "amd64 i386"
                              << "main contrib";
    QTest::newRow("codename, drop architecture and component") << "dolmir"
                                                               << "stable"
                                                               << "12"
                                                               << "i386"
                                                               << "contrib";
    QTest::newRow("add architecture") << "kavren"
                                      << "stable"
                                      << "12"
                                      << "amd64 i386 armhf"
                                      << "main contrib";
}

void TestChangeRepo::changeInPlace()
{
    QFETCH(QString, codename);
    QFETCH(QString, suite);
    QFETCH(QString, version);
    QFETCH(QString, architectures);
    QFETCH(QString, components);

    const QString path = makeRepo(QStringLiteral("repo"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList packagesBefore = list(path, QStringLiteral("kavren"));
    QCOMPARE(packagesBefore.size(), 5);

    RepoInfo info = shell.repoInfo();
    info.codename = codename;
    info.suite = suite;
    info.version = version;
    info.architectures = architectures;
    info.components = components;
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 0);
    QCOMPARE(finishMessages(finished),
             QStringList({QStringLiteral("Repositry is opened"), QStringLiteral("Repository is changed.")}));
    QCOMPARE(finished.last().first().value<JobId>(), JOB_CHANGE_REPO);

    const QStringList archList = architectures.split(QLatin1Char(' '));
    const QStringList compList = components.split(QLatin1Char(' '));
    QStringList kept = archList;
    kept.removeAll(QStringLiteral("armhf"));
    // Packages of the architectures and components that stay are kept, under the new codename.
    QCOMPARE(list(path, codename), allPackages(codename, kept, compList));
    if (codename != QLatin1String("kavren")) {
        // The old codename is gone from the configuration and from reprepro's databases.
        const ToolResult old = ToolRunner::run(
            QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("_listdbidentifiers")});
        QVERIFY2(old.ok, qPrintable(old.error));
        QVERIFY2(!old.output.contains(QStringLiteral("kavren")), qPrintable(old.output));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/dists/kavren")));
    }
    QCOMPARE(indexFolders(path), folders(codename, archList, compList));

    const RepoInfo written = RepoShell::parseDistributions(distributions(path));
    QCOMPARE(written.codename, codename);
    QCOMPARE(written.suite, suite);
    QCOMPARE(written.version, version);
    QCOMPARE(written.architectures, architectures);
    QCOMPARE(written.components, components);
    QCOMPARE(shell.repoInfo().codename, codename);
    QCOMPARE(shell.packagesCount(), list(path, codename).size());
    // Every pool file still in use is there; reprepro's own check agrees.
    const ToolResult check =
        ToolRunner::run(QStringLiteral("reprepro"), {QStringLiteral("-b"), path, QStringLiteral("check")});
    QVERIFY2(check.ok, qPrintable(check.error));
}

void TestChangeRepo::signalOrder()
{
    const QString path = makeRepo(QStringLiteral("order"));
    QVERIFY(!path.isEmpty());
    QStringList events;
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QString newPath = QFileInfo(path).absolutePath() + QStringLiteral("/renamed");

    connect(
        &shell, &RepoShell::started, &shell,
        [&](const QString &m) { events << QStringLiteral("started ") + m; }, Qt::DirectConnection);
    connect(
        &shell, &RepoShell::finished, &shell,
        [&](JobId id, const QString &m) { events << QStringLiteral("finished %1 %2").arg(int(id)).arg(m); },
        Qt::DirectConnection);
    connect(
        &shell, &RepoShell::pathChanged, &shell,
        [&](const QString &p) { events << QStringLiteral("pathChanged ") + p; }, Qt::DirectConnection);
    connect(
        &shell, &RepoShell::requestForSavingPackages, &shell,
        [&](const QList<PackageInfoPtr> &p) { events << QStringLiteral("saving %1").arg(p.size()); },
        Qt::DirectConnection);

    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("renamed");
    shell.changeRepo(newPath, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(
        events,
        QStringList({QStringLiteral("started Repository changing"), QStringLiteral("saving 5"),
                     QStringLiteral("pathChanged ") + newPath, QStringLiteral("started Opening repository"),
                     QStringLiteral("pathChanged "), QStringLiteral("finished 0 Repositry is opened"),
                     QStringLiteral("finished 4 Repository is changed.")}));
}

void TestChangeRepo::renameToNewName()
{
    const QString path = makeRepo(QStringLiteral("old"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString newPath = QFileInfo(path).absolutePath() + QStringLiteral("/new");
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("new");
    shell.changeRepo(newPath, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(shell.repoPath(), newPath);
    QCOMPARE(shell.repoInfo().name, QStringLiteral("new"));
    QCOMPARE(shell.packagesConf(), newPath + QStringLiteral("/packages.conf"));
    QCOMPARE(list(newPath, QStringLiteral("kavren")), before);
    QCOMPARE(shell.packagesCount(), 5);
    QVERIFY(shell.packageAt(0)->filePath.startsWith(newPath + QStringLiteral("/pool/")));
}

void TestChangeRepo::renameOntoExisting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("repository") << "repository" << false << true;
    QTest::newRow("empty directory") << "empty" << false << true;
    QTest::newRow("foreign directory, confirmed") << "foreign" << true << true;
    QTest::newRow("foreign directory, not confirmed") << "foreign" << false << false;
    QTest::newRow("link to a directory") << "link" << false << true;
}

void TestChangeRepo::renameOntoExisting()
{
    QFETCH(QString, kind);
    QFETCH(bool, confirmed);
    QFETCH(bool, replaced);

    const QString path = makeRepo(QStringLiteral("source"));
    QVERIFY(!path.isEmpty());
    const QString parent = QFileInfo(path).absolutePath();
    const QString target = parent + QStringLiteral("/target");
    const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere-%1").arg(++m_counter));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(DebBuilder::writeTextFile(elsewhere + QStringLiteral("/keep.txt"), QStringLiteral("keep")));
    if (kind == QLatin1String("repository")) {
        TempRepo other(target);
        QVERIFY2(other.create(), qPrintable(other.lastError()));
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(DebBuilder::writeTextFile(target + QStringLiteral("/notes.txt"), QStringLiteral("mine")));
    } else {
        QVERIFY(QFile::link(elsewhere, target));
    }

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    if (confirmed) {
        shell.confirmDirectoryRemoval(target);
    }
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("target");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));

    if (replaced) {
        QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(list(target, QStringLiteral("kavren")), before);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/notes.txt")));
        // Nothing is left over beside the repository.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("target")});
    } else {
        QCOMPARE(shell.result(), int(RepoShell::ERROR));
        QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
        QCOMPARE(finished.first().first().value<JobId>(), JOB_GENERAL);
        QCOMPARE(critical.count(), 1);
        QCOMPARE(list(path, QStringLiteral("kavren")), before);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/notes.txt")));
        QCOMPARE(shell.repoPath(), path);
    }
    // What a link pointed to is never touched.
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/keep.txt")));
}

void TestChangeRepo::failedRenameKeepsBoth()
{
    // A rename to another file system fails (EXDEV): the target that was moved aside comes back.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/nimb-change-XXXXXX"));
    QVERIFY(otherFileSystem.isValid());
    struct stat here
    {
    };
    struct stat there
    {
    };
    QVERIFY(::stat(QFile::encodeName(m_work.path()).constData(), &here) == 0);
    QVERIFY(::stat(QFile::encodeName(otherFileSystem.path()).constData(), &there) == 0);
    QVERIFY2(here.st_dev != there.st_dev, "the test needs /dev/shm on a file system of its own");

    const QString path = makeRepo(QStringLiteral("crossing"));
    QVERIFY(!path.isEmpty());
    const QString target = otherFileSystem.filePath(QStringLiteral("target"));
    TempRepo other(target);
    QVERIFY2(other.create(), qPrintable(other.lastError()));
    const QString otherConf = distributions(target);

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    QSignalSpy finished(&shell, &RepoShell::finished);
    RepoInfo info = shell.repoInfo();
    info.name = QStringLiteral("target");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    QCOMPARE(distributions(target), otherConf);
    QCOMPARE(QDir(otherFileSystem.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("target")});
    QCOMPARE(shell.repoPath(), path);
}

void TestChangeRepo::refusedTargets_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("trailing slash") << "/";
    QTest::newRow("double slash") << "//";
    QTest::newRow("dot") << "/.";
    QTest::newRow("double slash inside") << "//../REPO";
    QTest::newRow("parent") << "/..";
    QTest::newRow("child") << "/pool";
    QTest::newRow("new child") << "/inner";
    QTest::newRow("link to the repository") << "LINK";
}

void TestChangeRepo::refusedTargets()
{
    QFETCH(QString, suffix);
    const QString path = makeRepo(QStringLiteral("same"));
    QVERIFY(!path.isEmpty());
    QString target;
    if (suffix == QLatin1String("LINK")) {
        target = QFileInfo(path).absolutePath() + QStringLiteral("/alias");
        QVERIFY(QFile::link(path, target));
    } else if (suffix.endsWith(QLatin1String("REPO"))) {
        target = path + suffix.chopped(4) + QFileInfo(path).fileName();
    } else {
        target = path + suffix;
    }

    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString conf = distributions(path);
    // Confirming the removal does not make the repository, a parent or a child removable.
    shell.confirmDirectoryRemoval(target);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    RepoInfo info = shell.repoInfo();
    info.suite = QStringLiteral("testing");
    shell.changeRepo(target, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository not changed")});
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("The repository cannot be moved."));
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    QCOMPARE(distributions(path), conf);
    QCOMPARE(shell.repoPath(), path);
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/pool/main")));
}

void TestChangeRepo::unusableSigningKey()
{
    // The test's GNUPGHOME holds no key, so reprepro cannot sign.
    const QString path = makeRepo(QStringLiteral("sign"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    RepoInfo info = shell.repoInfo();
    info.signWith = true;
    info.contents = true;
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to sign repository!"));
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("gpgme gave error")));
    QCOMPARE(finishMessages(finished).last(), QStringLiteral("Repository is changed."));
    const QString conf = distributions(path);
    QVERIFY2(!conf.contains(QStringLiteral("SignWith")), qPrintable(conf));
    QVERIFY(conf.contains(QStringLiteral("Contents: .gz")));
    QVERIFY(!shell.repoInfo().signWith);
    QVERIFY(QFileInfo::exists(path + QStringLiteral("/dists/kavren/Release")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/dists/kavren/Release.gpg")));
}

void TestChangeRepo::repreproFailure_data()
{
    QTest::addColumn<QString>("codename");
    QTest::newRow("same codename") << "kavren";
    QTest::newRow("new codename") << "dolmir";
}

void TestChangeRepo::repreproFailure()
{
    // reprepro refuses to work while another holds the repository's lock.
    QFETCH(QString, codename);
    const QString path = makeRepo(QStringLiteral("locked"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QStringList before = list(path, QStringLiteral("kavren"));
    const QString lock = path + QStringLiteral("/db/lockfile");
    QVERIFY(DebBuilder::writeTextFile(lock, QString()));

    RepoInfo info = shell.repoInfo();
    info.codename = codename;
    info.suite = QStringLiteral("testing");
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy critical(&shell, &RepoShell::critical);
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    // The job's result, never reprepro's exit code.
    QCOMPARE(shell.result(), int(RepoShell::ERROR));
    QCOMPARE(finishMessages(finished), QStringList{QStringLiteral("Repository is not changed.")});
    QCOMPARE(finished.first().first().value<JobId>(), JOB_CHANGE_REPO);
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Failed to change repository!"));
    QVERIFY(critical.first().at(1).toString().contains(QStringLiteral("lock")));

    QVERIFY(QFile::remove(lock));
    QCOMPARE(list(path, QStringLiteral("kavren")), before);
    if (codename != QLatin1String("kavren")) {
        // The copy to the new codename failed: the old description is back and nothing is lost.
        QCOMPARE(RepoShell::parseDistributions(distributions(path)).codename, QStringLiteral("kavren"));
        QCOMPARE(shell.repoInfo().codename, QStringLiteral("kavren"));
    }
}

void TestChangeRepo::stopBeforeStart()
{
    const QString path = makeRepo(QStringLiteral("stopped"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    const QString conf = distributions(path);
    QSignalSpy finished(&shell, &RepoShell::finished);
    stopAtStart(shell);
    RepoInfo info = shell.repoInfo();
    info.codename = QStringLiteral("dolmir");
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    QCOMPARE(finishMessages(finished),
             QStringList{QStringLiteral("Operation stopped. Repository is not changed.")});
    QCOMPARE(distributions(path), conf);

    // The next job starts with a clear flag.
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::SUCCESS));
}

void TestChangeRepo::stopDuringChange()
{
    // A stop pressed while the change runs: the change is carried out, and the end says that the job stopped
    // (the reopening was stopped), never "Repository is changed." beside a closed repository.
    const QString path = makeRepo(QStringLiteral("stopping"));
    QVERIFY(!path.isEmpty());
    RepoShell shell;
    QVERIFY(open(shell, path));
    connect(
        &shell, &RepoShell::requestForSavingPackages, &shell,
        [&shell](const QList<PackageInfoPtr> &) { shell.stop(); }, Qt::DirectConnection);
    QSignalSpy finished(&shell, &RepoShell::finished);
    QSignalSpy closed(&shell, &RepoShell::needCloseRepo);
    RepoInfo info = shell.repoInfo();
    info.codename = QStringLiteral("dolmir");
    shell.changeRepo(path, info);
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.result(), int(RepoShell::CANCEL));
    const QStringList messages = finishMessages(finished);
    QCOMPARE(messages.last(), QStringLiteral("Operation stopped. Repository is changed, but not opened."));
    QVERIFY(!messages.contains(QStringLiteral("Repository is changed.")));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(list(path, QStringLiteral("dolmir")),
             allPackages(QStringLiteral("dolmir"), {QStringLiteral("amd64"), QStringLiteral("i386")},
                         {QStringLiteral("main"), QStringLiteral("contrib")}));
}

QTEST_GUILESS_MAIN(TestChangeRepo)
#include "tst_changerepo.moc"
