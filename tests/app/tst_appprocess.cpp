// The built program as real processes under the preloaded network guard: a second start hands its package
// files to the running one and exits with 255, relative paths arrive absolute, and a running instance that
// is stopped or killed neither hangs nor blocks the next start.

#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/gnupghome.h"
#include "tests/support/temprepo.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

QString program()
{
    return QStringLiteral(NIMB_PROGRAM);
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NIMB_NETWORK_GUARD_PRELOAD));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Keys (inode and change time) of the sockets below the runtime directory (a running instance's, or one a
// killed instance left behind).
QSet<quint64> instanceSockets()
{
    QSet<quint64> sockets;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QDirIterator it(runtime, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(it.next()).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // An inode freed by a removed socket may come back: the change time tells the new one.
            sockets.insert(quint64(info.st_ino) ^ (quint64(info.st_ctim.tv_sec) << 20) ^
                           quint64(info.st_ctim.tv_nsec));
        }
    }
    return sockets;
}

// The path of a socket below the runtime directory.
QString instanceSocketPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QDirIterator it(runtime, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return path;
        }
    }
    return QString();
}

// Waits, by the clock, until the repository lists the names (the add runs in another process).
QStringList waitForNames(const std::function<QStringList()> &names, const QStringList &expected,
                         int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QStringList current = names();
    while (current != expected && timer.elapsed() < timeoutMs) {
        QTest::qWait(100);
        current = names();
    }
    return current;
}

} // namespace

class TestAppProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handOver_data();
    void handOver();
    void stoppedPrimary();
    void killedPrimary();
    void twoStartsAtOnce();
    void badPeers_data();
    void badPeers();

private:
    // Starts the program in the given directory; with primary set, waits until it listens.
    std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &directory, bool primary);
    // Runs a second start to its end; its exit code, -2 when it did not end within the time.
    static int runSecond(QProcess &process, int timeoutMs);
    QStringList packageNames() const;

    QTemporaryDir m_work;
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<GnupgHome> m_gnupg;
    std::unique_ptr<TempRepo> m_repo;
    QString m_debs;
    QString m_elsewhere;
    QList<std::shared_ptr<QProcess>> m_processes;
    int m_repoCount = 0;
};

void TestAppProcess::initTestCase()
{
    QVERIFY(QFileInfo(program()).isExecutable());
    QVERIFY(m_work.isValid());
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    m_gnupg = std::make_unique<GnupgHome>();
    m_gnupg->setAsEnvironment();

    m_debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    DebSpec foo;
    foo.name = QStringLiteral("foo");
    foo.version = QStringLiteral("1.0");
    QVERIFY2(!DebBuilder::build(foo, m_debs, &error).isEmpty(), qPrintable(error));
    QVERIFY(QFile::rename(m_debs + QLatin1Char('/') + DebBuilder::fileName(foo),
                          m_debs + QStringLiteral("/foo.deb")));
    DebSpec bar;
    bar.name = QStringLiteral("bar");
    bar.version = QStringLiteral("2.0");
    QVERIFY2(!DebBuilder::build(bar, m_debs, &error).isEmpty(), qPrintable(error));
    QVERIFY(QFile::rename(m_debs + QLatin1Char('/') + DebBuilder::fileName(bar),
                          m_debs + QStringLiteral("/ü ä.deb")));
    // The primary runs here, where no package file lies: a relative path read here would name nothing.
    m_elsewhere = m_work.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(m_elsewhere));
    QVERIFY(QFile::copy(m_debs + QStringLiteral("/foo.deb"), m_elsewhere + QStringLiteral("/decoy.deb")));
}

void TestAppProcess::init()
{
    m_repo = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("repo-%1").arg(++m_repoCount)));
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    // The program's own settings: it reopens the repository, and its tab probes the loopback address.
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("recentOpennedRepos"), QStringList{m_repo->path()});
    settings.setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
    // No dependency check after adding: the add is what is looked at.
    settings.setValue(QStringLiteral("addPkgCheckDepends"), false);
    settings.sync();
}

void TestAppProcess::cleanup()
{
    for (const std::shared_ptr<QProcess> &process : qAsConst(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            ::kill(pid_t(process->processId()), SIGCONT);
            process->kill();
            process->waitForFinished(5000);
        }
    }
    m_processes.clear();
}

std::unique_ptr<QProcess> TestAppProcess::start(const QStringList &arguments, const QString &directory,
                                                bool primary)
{
    const QSet<quint64> before = instanceSockets();
    // A socket made after the start is the new primary's.
    const auto listening = [&before] { return !(instanceSockets() - before).isEmpty(); };
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(programEnvironment());
    process->setWorkingDirectory(directory);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program(), arguments);
    if (!process->waitForStarted(10000)) {
        return nullptr;
    }
    if (primary) {
        QElapsedTimer timer;
        timer.start();
        while (!listening() && timer.elapsed() < 20000 && process->state() == QProcess::Running) {
            QTest::qWait(50);
        }
        if (!listening() || process->state() != QProcess::Running) {
            qWarning("the primary did not start listening");
            return nullptr;
        }
    }
    return process;
}

int TestAppProcess::runSecond(QProcess &process, int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs)) {
        return -2;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}

QStringList TestAppProcess::packageNames() const
{
    QStringList names;
    const QList<RepoEntry> entries = m_repo->entries();
    for (const RepoEntry &entry : entries) {
        names.append(entry.name);
    }
    names.sort();
    return names;
}

void TestAppProcess::handOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("raise") << QStringList() << false << QStringList();
    QTest::newRow("two files, one of them ü ä.deb")
        << QStringList{QStringLiteral("foo.deb"), QStringLiteral("ü ä.deb")} << false
        << QStringList{QStringLiteral("bar"), QStringLiteral("foo")};
    QTest::newRow("relative path") << QStringList{QStringLiteral("foo.deb")} << true
                                   << QStringList{QStringLiteral("foo")};
    QTest::newRow("the flag changes nothing") << QStringList{QStringLiteral("-p"), QStringLiteral("foo.deb")}
                                              << true << QStringList{QStringLiteral("foo")};
}

void TestAppProcess::handOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, relative);
    QFETCH(QStringList, added);
    std::shared_ptr<QProcess> primary = start({}, m_elsewhere, true);
    QVERIFY(primary);
    m_processes.append(primary);

    QStringList given;
    for (const QString &argument : qAsConst(arguments)) {
        given.append(relative || argument.startsWith(QLatin1Char('-'))
                         ? argument
                         : m_debs + QLatin1Char('/') + argument);
    }
    std::shared_ptr<QProcess> second = start(given, m_debs, false);
    QVERIFY(second);
    m_processes.append(second);
    QCOMPARE(runSecond(*second, 15000), 255);

    if (added.isEmpty()) {
        // Nothing arrives; the primary goes on.
        QTest::qWait(1000);
        QCOMPARE(packageNames(), QStringList());
    } else {
        QCOMPARE(waitForNames([this] { return packageNames(); }, added, 60000), added);
    }
    QCOMPARE(primary->state(), QProcess::Running);
}

void TestAppProcess::stoppedPrimary()
{
    std::shared_ptr<QProcess> primary = start({}, m_elsewhere, true);
    QVERIFY(primary);
    m_processes.append(primary);
    QCOMPARE(::kill(pid_t(primary->processId()), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<QProcess> second = start({m_debs + QStringLiteral("/foo.deb")}, m_debs, false);
    QVERIFY(second);
    m_processes.append(second);
    // Every step of the hand-over is bounded: the second start gives up and exits all the same.
    QCOMPARE(runSecond(*second, 20000), 255);
    QVERIFY2(timer.elapsed() < 16000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(::kill(pid_t(primary->processId()), SIGCONT), 0);
}

void TestAppProcess::killedPrimary()
{
    std::shared_ptr<QProcess> primary = start({}, m_elsewhere, true);
    QVERIFY(primary);
    m_processes.append(primary);
    primary->kill();
    QVERIFY(primary->waitForFinished(5000));
    // Its socket stays behind; the next start is the primary all the same and takes hand-overs.
    std::shared_ptr<QProcess> next = start({}, m_elsewhere, true);
    QVERIFY(next);
    m_processes.append(next);
    QTest::qWait(500);
    QCOMPARE(next->state(), QProcess::Running);
    std::shared_ptr<QProcess> second = start({m_debs + QStringLiteral("/foo.deb")}, m_debs, false);
    QVERIFY(second);
    m_processes.append(second);
    QCOMPARE(runSecond(*second, 15000), 255);
    const QStringList foo = {QStringLiteral("foo")};
    QCOMPARE(waitForNames([this] { return packageNames(); }, foo, 60000), foo);
}

void TestAppProcess::twoStartsAtOnce()
{
    std::shared_ptr<QProcess> first = start({}, m_elsewhere, false);
    std::shared_ptr<QProcess> second = start({}, m_elsewhere, false);
    QVERIFY(first && second);
    m_processes.append(first);
    m_processes.append(second);
    // One of them hands over ("raise") and exits; the other stays as the primary.
    QElapsedTimer timer;
    timer.start();
    while (first->state() == QProcess::Running && second->state() == QProcess::Running &&
           timer.elapsed() < 20000) {
        QTest::qWait(50);
    }
    QProcess *ended = first->state() == QProcess::Running ? second.get() : first.get();
    QProcess *running = ended == first.get() ? second.get() : first.get();
    QCOMPARE(ended->state(), QProcess::NotRunning);
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 255);
    QTest::qWait(1000);
    QCOMPARE(running->state(), QProcess::Running);
}

void TestAppProcess::badPeers_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent") << QByteArray();
    // A length of 2 MiB, and that much data: more than a message may be.
    QByteArray big(4, '\0');
    big[1] = char(0x20);
    big.append(QByteArray(2 * 1024 * 1024, 'x'));
    QTest::newRow("2 MiB") << big;
}

void TestAppProcess::badPeers()
{
    QFETCH(QByteArray, sent);
    std::shared_ptr<QProcess> primary = start({}, m_elsewhere, true);
    QVERIFY(primary);
    m_processes.append(primary);
    const QString socketPath = instanceSocketPath();
    QVERIFY(!socketPath.isEmpty());
    QLocalSocket peer;
    peer.connectToServer(socketPath);
    QVERIFY(peer.waitForConnected(5000));
    if (!sent.isEmpty()) {
        peer.write(sent);
        peer.flush();
    }
    // While that peer hangs on (or after it was dropped) a second start is handled.
    std::shared_ptr<QProcess> second = start({m_debs + QStringLiteral("/foo.deb")}, m_debs, false);
    QVERIFY(second);
    m_processes.append(second);
    QCOMPARE(runSecond(*second, 15000), 255);
    const QStringList foo = {QStringLiteral("foo")};
    QCOMPARE(waitForNames([this] { return packageNames(); }, foo, 60000), foo);
    // The bad peer is dropped: its connection ends without an "ack". The primary's 5 s count from when it
    // accepts the connection, which a busy start of its window can delay.
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    while (peer.state() == QLocalSocket::ConnectedState && timer.elapsed() < 30000) {
        peer.waitForReadyRead(100);
        answer += peer.readAll();
    }
    QCOMPARE(answer, QByteArray());
    QCOMPARE(int(peer.state()), int(QLocalSocket::UnconnectedState));
    QCOMPARE(primary->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_appprocess.moc"
