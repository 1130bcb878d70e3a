/*
 * Runs a peer program as real processes and checks that one start becomes the primary while later
 * ones hand it their message and exit. Peer wraps such a process; the tests follow it through the
 * lines it prints, such as "primary", "sent 1" or "message ... raised 1". Each line is consumed
 * when read, so the order of nextLine calls matters, and a message that should not have arrived
 * shows up as a wrong next line. init gives each test and data row a new runtime directory, where
 * the primary's socket lies under nimb-si, so that instances of different tests never meet.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of the peer program (tests/platform/singlepeer.cpp).
class Peer
{
public:
    // Starts the process without waiting for it. A program that cannot be started shows up later,
    // as an empty result from nextLine.
    Peer(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Peer()
    {
        // Also ends peers of a test that returned early on a failed check. The state is tested
        // first because the process id is 0 once the process has ended, and kill() with 0 would
        // signal the test's own process group.
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid(), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Gives 0 when the process is not running, so it must be read while the peer lives.
    pid_t pid() const { return pid_t(m_process.processId()); }
    QProcess &process() { return m_process; }

    // The next line of its output, waiting at most timeout ms; empty when none came.
    QByteArray nextLine(int timeout = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        // Loops until a whole line is buffered, since output may arrive in pieces; text without a
        // line feed does not count as a line.
        while (!m_process.canReadLine()) {
            // The lower bound of 1 matters at the deadline: with a timeout of 10000 the clock may
            // show 10000 in the first test and 10001 in the subtraction, and the resulting -1
            // would make waitForReadyRead wait without limit.
            if (clock.elapsed() > timeout ||
                !m_process.waitForReadyRead(int(qMax<qint64>(1, timeout - clock.elapsed())))) {
                // The wait also fails when the process ends, so the buffer is looked at once more
                // before giving up.
                if (!m_process.canReadLine()) {
                    return QByteArray();
                }
            }
        }
        // Trimming removes the line feed. Blanks inside a message are not at risk, as messages are
        // printed in hex.
        return m_process.readLine().trimmed();
    }

    // Waits for the end and gives the exit code; -2 when it did not end in time.
    int finish(int timeout = 15000)
    {
        if (!m_process.waitForFinished(timeout)) {
            return -2;
        }
        // -3 stands for an end by a signal or crash. Real exit codes run from 0 to 255, so neither
        // negative value can be mistaken for one.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -3;
    }

    QByteArray errors()
    {
        // Reading empties the process's buffer, so the text is collected here; otherwise a later
        // search would miss what an earlier call had taken.
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

    // Waits at most timeout ms for the text on standard error.
    bool waitForError(const QByteArray &text, int timeout = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        // Text that is already there is found without waiting. The wait follows standard output,
        // not standard error, so it is cut into slices of 100 ms, after each of which the errors
        // are looked at again.
        while (!errors().contains(text) && clock.elapsed() < timeout) {
            m_process.waitForReadyRead(100);
        }
        return m_errors.contains(text);
    }

private:
    QProcess m_process;
    QByteArray m_errors;
};

// Builds the line a primary prints for a received message. Hex of the UTF-8 bytes keeps a text
// with line feeds on one line: "next" becomes "message 6e657874 raised 1".
QByteArray messageLine(const QString &text)
{
    return "message " + text.toUtf8().toHex() + " raised 1";
}

} // namespace

class TestSingleApplication : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messages_data();
    void messages();
    void longestMessage_data();
    void longestMessage();
    void twoAtOnceOnePrimary();
    void killedPrimaryIsReplaced_data();
    void killedPrimaryIsReplaced();
    void stoppedPrimaryBoundsTheSecondStart();
    void misbehavingPeers_data();
    void misbehavingPeers();
    void otherUserIsRefused();
    void messagesWaitForTheReceiver();
    void identity_data();
    void identity();
    void unsafeDirectory_data();
    void unsafeDirectory();

private:
    // Returns at once, so two calls in a row give two processes that run side by side. An empty
    // program means the peer program itself.
    std::unique_ptr<Peer> start(const QStringList &arguments = {}, const QString &program = QString());
    // Waits for the line "primary" and gives null if something else came, so callers must check
    // the result before using it.
    std::unique_ptr<Peer> startPrimary(const QStringList &arguments = {});
    // Runs a second start that sends the message and checks that it exits with -1 having sent it.
    void handOver(const QString &message, bool expectSent = true);
    QString socketPath() const;

    QString m_peer;
    QString m_preload;
    // Replaced before each test; the peers are local to the test functions and have ended by the
    // time cleanup removes it.
    std::unique_ptr<QTemporaryDir> m_runtime;
    QProcessEnvironment m_environment;
};

void TestSingleApplication::initTestCase()
{
    m_peer = QStringLiteral(NIMB_SINGLE_PEER);
    m_preload = QStringLiteral(NIMB_NETWORK_GUARD_PRELOAD);
    // A failure here stops the whole run at once, instead of each test waiting for a program that
    // is not there.
    QVERIFY(QFileInfo(m_peer).isExecutable());
    QVERIFY(QFileInfo::exists(m_preload));
}

void TestSingleApplication::init()
{
    // A short path: a local socket's path has at most 107 bytes.
    m_runtime = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/nimb-si-test-XXXXXX"));
    QVERIFY(m_runtime->isValid());
    // Only the owner may enter the directory, mode 0700.
    QVERIFY(QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Starts from the inherited environment and then overrides single entries, so an LD_PRELOAD
    // set outside is replaced, not extended.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("LD_PRELOAD"), m_preload);
}

void TestSingleApplication::cleanup()
{
    m_runtime.reset();
}

std::unique_ptr<Peer> TestSingleApplication::start(const QStringList &arguments, const QString &program)
{
    return std::make_unique<Peer>(m_environment, program.isEmpty() ? m_peer : program, arguments);
}

std::unique_ptr<Peer> TestSingleApplication::startPrimary(const QStringList &arguments)
{
    auto peer = start(arguments);
    const QByteArray line = peer->nextLine();
    if (line != "primary") {
        // Says what came instead, since the caller only sees a null pointer.
        qWarning("expected a primary, got \"%s\"; errors: %s", line.constData(), peer->errors().constData());
        return nullptr;
    }
    return peer;
}

void TestSingleApplication::handOver(const QString &message, bool expectSent)
{
    auto second = start({message});
    // A failed check returns from this helper only; the calling test goes on and usually fails at
    // its next comparison.
    QCOMPARE(second->nextLine(), expectSent ? QByteArray("sent 1") : QByteArray("sent 0"));
    // An exit code of -1 reaches the parent as its low eight bits, 255.
    QCOMPARE(second->finish(), 255);
}

QString TestSingleApplication::socketPath() const
{
    const QDir directory(m_runtime->path() + QStringLiteral("/nimb-si"));
    // Sockets are listed only with QDir::System; QDir::Files alone would leave them out.
    const QStringList sockets = directory.entryList(QDir::System | QDir::Files);
    for (const QString &name : sockets) {
        // The lock file lies in the same directory and is skipped. The result is empty when there
        // is no socket, for instance before a primary has started.
        if (!name.endsWith(QLatin1String(".lock"))) {
            return directory.filePath(name);
        }
    }
    return QString();
}

void TestSingleApplication::messages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no arguments: raise") << QStringList() << "raise";
    QTest::newRow("raise") << QStringList{QStringLiteral("raise")} << "raise";
    QTest::newRow("umlauts and a blank") << QStringList{QStringLiteral("ü ä.deb")} << "ü ä.deb";
    QTest::newRow("joined with &") << QStringList{QStringLiteral("/t/a.deb&/t/b c.deb&&")}
                                   << "/t/a.deb&/t/b c.deb&&";
    // One empty argument differs from no argument: it sends an empty message, while no argument
    // sends "raise".
    QTest::newRow("empty") << QStringList{QString()} << "";
    QTest::newRow("line feed and CJK") << QStringList{QStringLiteral("a\nb\u4e2d.deb")} << "a\nb\u4e2d.deb";
}

void TestSingleApplication::messages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    auto primary = startPrimary({QStringLiteral("--minimized")});
    QVERIFY(primary);
    auto second = start(arguments);
    QCOMPARE(second->nextLine(), QByteArray("sent 1"));
    QCOMPARE(second->finish(), 255);
    // The exact text, and the window raised before the signal.
    QCOMPARE(primary->nextLine(), messageLine(expected));

    // The primary goes on: a further message arrives too.
    handOver(QStringLiteral("next"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("next")));
}

void TestSingleApplication::longestMessage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sent");
    // The limit counts bytes: 1048576 pass and 1048577 do not. The filling letter x takes one byte
    // in UTF-8, so size is also the message's length in bytes.
    QTest::newRow("1 MiB") << 1024 * 1024 << true;
    // The sender refuses it: the primary never sees it.
    QTest::newRow("1 MiB and a byte") << 1024 * 1024 + 1 << false;
}

void TestSingleApplication::longestMessage()
{
    QFETCH(int, size);
    QFETCH(bool, sent);

    auto primary = startPrimary();
    QVERIFY(primary);
    // The peer makes up the long text itself, because Linux does not accept a single argument of
    // this length on a command line.
    auto second = start({QStringLiteral("--fill"), QString::number(size)});
    QCOMPARE(second->nextLine(), sent ? QByteArray("sent 1") : QByteArray("sent 0"));
    // The exit code is the same whether or not the message was sent: a start that could not
    // deliver does not go on as a program of its own.
    QCOMPARE(second->finish(), 255);
    if (sent) {
        QCOMPARE(primary->nextLine(), messageLine(QString(size, QLatin1Char('x'))));
    }
    // For the refused size this line must be the first message the primary reports, which shows
    // that nothing of the long one reached it.
    handOver(QStringLiteral("after"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("after")));
}

void TestSingleApplication::twoAtOnceOnePrimary()
{
    // The outcome of a race varies, so it is run several times. The peers of a round are ended
    // with it, and the next round starts with what the killed primary left behind.
    for (int round = 0; round < 5; ++round) {
        // Both are started before either is read; waiting for the first one's line would remove
        // the race.
        auto first = start();
        auto second = start();
        const QByteArray a = first->nextLine();
        const QByteArray b = second->nextLine();
        // Comparing the two truth values with != demands exactly one primary: it fails for two as
        // well as for none.
        QVERIFY2((a == "primary") != (b == "primary"),
                 qPrintable(QStringLiteral("%1 / %2").arg(QString::fromLatin1(a), QString::fromLatin1(b))));
        Peer &primary = a == "primary" ? *first : *second;
        Peer &other = a == "primary" ? *second : *first;
        QCOMPARE(a == "primary" ? b : a, QByteArray("sent 1"));
        QCOMPARE(other.finish(), 255);
        QCOMPARE(primary.nextLine(), messageLine(QStringLiteral("raise")));
        QCOMPARE(primary.process().state(), QProcess::Running);
    }
}

void TestSingleApplication::killedPrimaryIsReplaced_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alone") << QStringList();
    // A program it started lives on: it must not keep the instance's lock or socket.
    QTest::newRow("with a child that outlives it") << QStringList{QStringLiteral("--child")};
}

void TestSingleApplication::killedPrimaryIsReplaced()
{
    QFETCH(QStringList, arguments);
    auto primary = startPrimary(arguments);
    QVERIFY(primary);
    // Looked up while the primary lives, to check after the kill that this very file remains.
    const QString socket = socketPath();
    QVERIFY(!socket.isEmpty());
    ::kill(primary->pid(), SIGKILL);
    // -3 confirms that the signal ended it, and waiting here makes sure the process is gone before
    // the next start.
    QCOMPARE(primary->finish(), -3);
    // Its socket is left behind; the next start is the primary all the same, and it is reachable.
    QVERIFY(QFileInfo::exists(socket));
    auto next = startPrimary();
    QVERIFY(next);
    handOver(QStringLiteral("to the new one"));
    QCOMPARE(next->nextLine(), messageLine(QStringLiteral("to the new one")));
}

void TestSingleApplication::stoppedPrimaryBoundsTheSecondStart()
{
    // A stopped process keeps its socket, and the kernel still queues connections to it, but
    // nothing answers. The second start must therefore give up by its own time limit.
    auto primary = startPrimary();
    QVERIFY(primary);
    ::kill(primary->pid(), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    // The peer gets a limit of 5 s, while the test allows 16 s in all, which leaves room for slow
    // machines.
    auto second = start({QStringLiteral("--timeout"), QStringLiteral("5000"), QStringLiteral("x.deb")});
    QCOMPARE(second->nextLine(16000), QByteArray("sent 0"));
    // Even without an answer it exits and does not become a second primary, since the first one
    // still exists.
    QCOMPARE(second->finish(1000), 255);
    QVERIFY2(clock.elapsed() < 16000, qPrintable(QString::number(clock.elapsed())));

    // Woken up, the primary still runs and takes the next message (the late one may come first).
    ::kill(primary->pid(), SIGCONT);
    handOver(QStringLiteral("after"));
    QByteArray line = primary->nextLine();
    if (line == messageLine(QStringLiteral("x.deb"))) {
        line = primary->nextLine();
    }
    QCOMPARE(line, messageLine(QStringLiteral("after")));
}

void TestSingleApplication::misbehavingPeers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("end"); // what the raw peer sees in the end
    QTest::addColumn<int>("atLeast");    // ms before the primary drops it
    // The first two rows are ended by a time limit, so the primary must hold the connection for at
    // least 4 s; the last two are ended because of what was sent, so no minimum applies.
    QTest::newRow("silent") << "silent" << QByteArray("closed") << 4000;
    QTest::newRow("half a message") << "partial" << QByteArray("closed") << 4000;
    QTest::newRow("2 MiB") << "oversize" << QByteArray("closed") << 0;
    QTest::newRow("not UTF-8") << "invalid" << QByteArray("closed") << 0;
}

void TestSingleApplication::misbehavingPeers()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, end);
    QFETCH(int, atLeast);

    auto primary = startPrimary();
    QVERIFY(primary);
    QElapsedTimer clock;
    clock.start();
    // The raw mode connects to the given socket path directly, so the path must be looked up after
    // the primary has created the socket.
    auto bad = start({QStringLiteral("raw"), socketPath(), mode});
    QCOMPARE(bad->nextLine(), QByteArray("connected"));

    // While it hangs on, a good message is handled at once: nothing waits on the bad peer.
    QElapsedTimer good;
    good.start();
    handOver(QStringLiteral("good"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("good")));
    // 3 s is less than the 4 s for which the silent peers are held, so in those rows the good
    // message cannot have waited for the bad connection to be dropped.
    QVERIFY2(good.elapsed() < 3000, qPrintable(QString::number(good.elapsed())));

    QCOMPARE(bad->nextLine(15000), end);
    // The clock was started before the peer, so its start-up time is included in both bounds.
    QVERIFY2(clock.elapsed() >= atLeast, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bad->finish(), 0);

    // Nothing came of it, and the next message is still handled.
    handOver(QStringLiteral("next"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("next")));
}

void TestSingleApplication::otherUserIsRefused()
{
    if (::geteuid() != 0) {
        QSKIP("starting a peer as another user (setpriv --reuid) needs root");
    }
    // The raw client must first connect and then be cut off: that order shows that the primary
    // turned it away, not the file permissions.
    auto primary = startPrimary();
    QVERIFY(primary);
    // The other user may pass the directory's permissions (DAC override): the primary still refuses it.
    auto other = std::make_unique<Peer>(
        m_environment, QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_override"),
                    QStringLiteral("--ambient-caps=+dac_override"), m_peer, QStringLiteral("raw"),
                    socketPath(), QStringLiteral("send"), QStringLiteral("raise")});
    QCOMPARE(other->nextLine(), QByteArray("connected"));
    QCOMPARE(other->nextLine(), QByteArray("closed"));
    QCOMPARE(other->finish(), 0);

    // Its message never arrived: the next line is that of the next message.
    handOver(QStringLiteral("own user"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("own user")));

    // The same raw client of this user is acknowledged (the refusal is the uid's, not the client's).
    auto own =
        start({QStringLiteral("raw"), socketPath(), QStringLiteral("send"), QStringLiteral("raw own")});
    QCOMPARE(own->nextLine(), QByteArray("connected"));
    QCOMPARE(own->nextLine(), QByteArray("ack"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("raw own")));
}

void TestSingleApplication::messagesWaitForTheReceiver()
{
    // The receiver is connected 3 s after the start; two messages come before.
    auto primary = startPrimary({QStringLiteral("--connect-after"), QStringLiteral("3000")});
    QVERIFY(primary);
    // handOver already checks for "sent 1", so these calls fail if the primary waits for its
    // receiver before acknowledging.
    handOver(QStringLiteral("first"));
    handOver(QStringLiteral("second"));
    // Both were acknowledged before anything was connected; they arrive, in order, once it is.
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("first")));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("second")));
    handOver(QStringLiteral("third"));
    QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("third")));
}

void TestSingleApplication::identity_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sameInstance");
    // The canonical path: a link to the program is the same program.
    QTest::newRow("symbolic link") << "link" << true;
    QTest::newRow("copy elsewhere") << "copy" << false;
}

void TestSingleApplication::identity()
{
    QFETCH(QString, how);
    QFETCH(bool, sameInstance);

    // Declared before the peers, so it is destroyed after them and the program file stays in place
    // while they run.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString other = elsewhere.filePath(QStringLiteral("peer"));
    if (how == QLatin1String("link")) {
        QVERIFY(QFile::link(m_peer, other));
    } else {
        // A copy has the same content but its own canonical path, so it must count as a different
        // program.
        QVERIFY(QFile::copy(m_peer, other));
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    auto primary = startPrimary();
    QVERIFY(primary);
    // The message carries the row's name, such as "via link", so the primary's line shows that it
    // came from this start.
    auto second = start({QStringLiteral("via ") + how}, other);
    if (sameInstance) {
        QCOMPARE(second->nextLine(), QByteArray("sent 1"));
        QCOMPARE(second->finish(), 255);
        QCOMPARE(primary->nextLine(), messageLine(QStringLiteral("via ") + how));
    } else {
        // The first primary is still running, so this line shows two instances side by side.
        QCOMPARE(second->nextLine(), QByteArray("primary"));
    }
}

void TestSingleApplication::unsafeDirectory_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("open to others") << "0755";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("another user's") << "chown";
    QTest::newRow("not a directory") << "file";
}

void TestSingleApplication::unsafeDirectory()
{
    QFETCH(QString, how);
    // The tests prepare this path before any start, so that the peers find it already there in an
    // unsuitable form.
    const QString directory = m_runtime->path() + QStringLiteral("/nimb-si");
    const QByteArray native = QFile::encodeName(directory);
    if (how == QLatin1String("0755")) {
        QCOMPARE(::mkdir(native.constData(), 0755), 0);
        // mkdir applies the umask, so a umask of 077 would leave 0700 and the case would test
        // nothing; chmod sets the mode exactly.
        QCOMPARE(::chmod(native.constData(), 0755), 0);
    } else if (how == QLatin1String("link")) {
        const QString target = m_runtime->path() + QStringLiteral("/elsewhere");
        // The target itself is private and owned by this user, so the link is the only thing to
        // object to.
        QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
        QVERIFY(QFile::link(target, directory));
    } else if (how == QLatin1String("chown")) {
        if (::geteuid() != 0) {
            QSKIP("handing the directory to another user needs root");
        }
        QCOMPARE(::mkdir(native.constData(), 0700), 0);
        // The mode stays 0700, so only the owner differs from a directory that would be accepted.
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    } else {
        // Opening for writing creates an empty file where the directory should be.
        QFile file(directory);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Each start runs on its own and says why; none takes the other's messages.
    auto first = start();
    auto second = start();
    // Both print "primary" although they run at the same time, so neither has found the other.
    QCOMPARE(first->nextLine(), QByteArray("primary"));
    QCOMPARE(second->nextLine(), QByteArray("primary"));
    QVERIFY(first->waitForError("running on its own"));
    QVERIFY(second->waitForError("running on its own"));
}

// A QCoreApplication is enough here, as this process only starts others and reads their output.
QTEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
