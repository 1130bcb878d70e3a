// The engine's private working directory when it cannot be made (TMPDIR missing, a regular file, or a
// directory the user may not write into): the jobs that need it end with an error that says why, the others
// work, and nothing is ever written, mounted or removed at "/" or at a guessable place instead.
#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/environmentguard.h"
#include "tests/support/temprepo.h"

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// For its lifetime the process acts as the user "nobody" when it runs as root: root may write into any
// directory, so an unwritable one is only unwritable for a user. The effective ids are process-wide, and
// root's are taken back at the end.
class UnprivilegedUser
{
public:
    UnprivilegedUser()
    {
        if (::geteuid() != 0) {
            m_ok = true;
            return;
        }
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || nobody->pw_uid == 0) {
            return;
        }
        m_dropped = ::setegid(nobody->pw_gid) == 0 && ::seteuid(nobody->pw_uid) == 0;
        m_ok = m_dropped;
    }
    ~UnprivilegedUser()
    {
        if (m_dropped) {
            const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0;
            Q_ASSERT(back);
            Q_UNUSED(back)
        }
    }
    UnprivilegedUser(const UnprivilegedUser &) = delete;
    UnprivilegedUser &operator=(const UnprivilegedUser &) = delete;
    bool isOk() const { return m_ok; }

private:
    bool m_ok = false;
    bool m_dropped = false;
};

} // namespace

class TestWorkDir : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cannotCreate_data();
    void cannotCreate();

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_importDirectory;
};

void TestWorkDir::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The unprivileged user reaches the unwritable directory below it.
    QVERIFY(QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                     QFile::ExeGroup));
    DebSpec spec;
    spec.name = QStringLiteral("plain");
    spec.version = QStringLiteral("1.0");
    spec.section = QStringLiteral("misc");
    spec.priority = QStringLiteral("optional");
    QString error;
    m_deb = DebBuilder::build(spec, m_work.filePath(QStringLiteral("debs")), &error);
    QVERIFY2(!m_deb.isEmpty(), qPrintable(error));
    spec.name = QStringLiteral("other");
    m_importDirectory = m_work.filePath(QStringLiteral("import"));
    QVERIFY2(!DebBuilder::build(spec, m_importDirectory, &error).isEmpty(), qPrintable(error));
}

void TestWorkDir::cannotCreate_data()
{
    QTest::addColumn<QString>("location");
    QTest::newRow("TMPDIR missing") << "missing";
    QTest::newRow("TMPDIR a regular file") << "file";
    QTest::newRow("TMPDIR unwritable for the user") << "unwritable";
}

void TestWorkDir::cannotCreate()
{
    QFETCH(QString, location);
    const QString base = m_work.filePath(location);
    QString tmpdir = base;
    if (location == QLatin1String("missing")) {
        tmpdir = base + QStringLiteral("/deeper");
    } else if (location == QLatin1String("file")) {
        QVERIFY(DebBuilder::writeTextFile(base, QStringLiteral("a file")));
    } else {
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    const bool rootImportDirBefore = QFileInfo::exists(QStringLiteral("/importTempDir"));
    // The engine runs from a directory of its own: whatever it would remove by an empty path is there.
    const QString current = m_work.filePath(location + QStringLiteral("-current"));
    QVERIFY(DebBuilder::writeTextFile(current + QStringLiteral("/keep"), QStringLiteral("keep")));
    const QString savedCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current));

    {
        std::unique_ptr<RepoShell> shell;
        {
            EnvironmentGuard temporary("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(tmpdir));
            std::unique_ptr<UnprivilegedUser> user;
            if (location == QLatin1String("unwritable")) {
                user = std::make_unique<UnprivilegedUser>();
                QVERIFY(user->isOk());
            }
            shell = std::make_unique<RepoShell>();
        }
        QVERIFY(!shell->hasWorkingDirectory());
        const QString tempDir = shell->tempDir();
        QVERIFY(!tempDir.isEmpty());
        QVERIFY(tempDir != QLatin1String("/"));
        QVERIFY2(tempDir.startsWith(tmpdir + QLatin1Char('/')), qPrintable(tempDir));
        QVERIFY(!QFileInfo::exists(tempDir));
        QVERIFY(shell->tempCopyPath(QStringLiteral("/elsewhere/pkg.deb")) != QLatin1String("/pkg.deb"));

        // Every job that needs the directory ends with ERROR and says why.
        TempRepo repo(m_work.filePath(location + QStringLiteral("-repo")));
        QVERIFY2(repo.create(), qPrintable(repo.lastError()));
        shell->openRepo(repo.path());
        QVERIFY(waitForJobs(*shell));
        QCOMPARE(shell->result(), int(RepoShell::SUCCESS));
        PackageInfo download;
        download.name = QStringLiteral("plain");
        download.version = QStringLiteral("1.0");
        download.architecture = QStringLiteral("amd64");
        const PackageInfoPtr record = PackageInfoPtr::create(download);
        const QList<std::function<void()>> jobs = {
            [&] { shell->importRepo(m_work.filePath(QStringLiteral("packages.tgz")), false); },
            [&] { shell->downloadPackages({download}); },
            [&] { shell->addPackages({m_deb}, QString(), true, QStringLiteral("ABCDEF1234567890")); },
            [&] { shell->signPackages({record}, QStringLiteral("ABCDEF1234567890")); },
            [&] { shell->upgradeRepo({QStringLiteral("plain")}); },
        };
        const QString failure =
            QStringLiteral("Cannot create the working directory %1: ").arg(tempDir.chopped(1));
        for (int i = 0; i < jobs.size(); ++i) {
            QSignalSpy started(shell.get(), &RepoShell::started);
            QSignalSpy finished(shell.get(), &RepoShell::finished);
            QSignalSpy critical(shell.get(), &RepoShell::critical);
            jobs.at(i)();
            QVERIFY(waitForJobs(*shell));
            QCOMPARE(shell->result(), int(RepoShell::ERROR));
            QCOMPARE(started.count(), 1);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(critical.count(), 1);
            const QString text = critical.first().at(0).toString();
            QVERIFY2(text.startsWith(failure) && text.size() > failure.size(), qPrintable(text));
        }
        // The download forwarder refuses as well.
        QVERIFY(
            shell->downloadPackage(QStringLiteral("plain"), QStringLiteral("1.0"), QStringLiteral("amd64"))
                .isEmpty());

        // What does not need it still works: an unsigned add and a directory import.
        shell->addPackages({m_deb}, QString(), false, QString());
        QVERIFY(waitForJobs(*shell));
        QCOMPARE(shell->result(), int(RepoShell::SUCCESS));
        QCOMPARE(repo.list(), QStringList{QStringLiteral("bookworm|main|amd64: plain 1.0")});
        shell->importRepo(m_importDirectory, false);
        QVERIFY(waitForJobs(*shell));
        QCOMPARE(shell->result(), int(RepoShell::SUCCESS));
        QCOMPARE(repo.list(), QStringList({QStringLiteral("bookworm|main|amd64: other 1.0"),
                                           QStringLiteral("bookworm|main|amd64: plain 1.0")}));
        shell->closeRepo();
    }

    // Nothing was made where the directory should have been, at the root, or removed by an empty path.
    QVERIFY(QDir::setCurrent(savedCurrent));
    QVERIFY(QFileInfo::exists(current + QStringLiteral("/keep")));
    if (location == QLatin1String("missing")) {
        QVERIFY(!QFileInfo::exists(base));
    } else if (location == QLatin1String("file")) {
        QVERIFY(QFileInfo(base).isFile());
    } else {
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
    QCOMPARE(QFileInfo::exists(QStringLiteral("/importTempDir")), rootImportDirBefore);
}

QTEST_GUILESS_MAIN(TestWorkDir)
#include "tst_workdir.moc"
