#include "engine/processutils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

QAtomicInt ProcessUtils::s_startedCount;
std::atomic<qint64> ProcessUtils::s_startNanoseconds{0};

namespace {

const QByteArray toolLocale = QByteArrayLiteral("LC_ALL=C.UTF-8");

// The key of one "KEY=value" entry, with its "=".
QByteArray entryKey(const QByteArray &entry)
{
    const int equals = entry.indexOf('=');
    return equals < 0 ? entry + '=' : entry.left(equals + 1);
}

// The process's environment for a tool: no LANGUAGE (gettext would translate by it even under LC_ALL), the C
// locale, then the caller's own additions.
QByteArrayList toolEntries(const QProcessEnvironment &extra)
{
    QByteArrayList overrides;
    const QStringList extraEntries = extra.toStringList();
    for (const QString &entry : extraEntries) {
        overrides.append(entry.toLocal8Bit());
    }
    QList<QByteArray> overriddenKeys;
    for (const QByteArray &entry : qAsConst(overrides)) {
        overriddenKeys.append(entryKey(entry));
    }
    QByteArrayList entries;
    for (char **variable = environ; variable && *variable; ++variable) {
        const QByteArray entry(*variable);
        const QByteArray key = entryKey(entry);
        if (key == "LANGUAGE=" || key == "LC_ALL=" || overriddenKeys.contains(key)) {
            continue;
        }
        entries.append(entry);
    }
    if (!overriddenKeys.contains(entryKey(toolLocale))) {
        entries.append(toolLocale);
    }
    entries += overrides;
    return entries;
}

void closeDescriptor(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reads what the pipe holds now into the buffer; closes it at its end.
void drain(int &fd, QByteArray &buffer)
{
    char chunk[65536];
    while (fd >= 0) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            buffer.append(chunk, int(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        closeDescriptor(fd);
    }
}

// A descriptor that becomes readable when the process has ended; -1 where the kernel has none.
int openPidDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    Q_UNUSED(pid)
#endif
    return -1;
}

} // namespace

ProcessUtils::ProcessUtils(QObject *parent)
    : QObject(parent)
{
}

int ProcessUtils::startedCount()
{
    return s_startedCount.loadRelaxed();
}

qint64 ProcessUtils::startNanoseconds()
{
    return s_startNanoseconds.load(std::memory_order_relaxed);
}

QString ProcessUtils::decodeLocal(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLocal8Bit(nul < 0 ? bytes : bytes.left(nul));
}

bool ProcessUtils::run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    m_standardError.clear();
    m_standardOutput.clear();
    m_exitStatus = QProcess::NormalExit;
    m_exitCode = 0;
    m_stopped = false;
    m_started = false;

    auto startFailed = [this, &program](int error) {
        m_standardError =
            tr("Failed to start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error)));
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = -1;
        return false;
    };

    // Everything the child needs is prepared here, before it exists: posix_spawn then only runs the file
    // actions and exec in a child that shares the engine's memory until exec (no copy of it).
    const QByteArray programPath = QFile::encodeName(program);
    QByteArrayList argumentBytes;
    argumentBytes.reserve(arguments.size());
    for (const QString &argument : arguments) {
        argumentBytes.append(QFile::encodeName(argument));
    }
    std::vector<char *> argv;
    argv.reserve(size_t(argumentBytes.size()) + 2);
    argv.push_back(const_cast<char *>(programPath.constData()));
    for (const QByteArray &argument : qAsConst(argumentBytes)) {
        argv.push_back(const_cast<char *>(argument.constData()));
    }
    argv.push_back(nullptr);
    const QByteArrayList environmentBytes = toolEntries(m_environment);
    std::vector<char *> envp;
    envp.reserve(size_t(environmentBytes.size()) + 1);
    for (const QByteArray &entry : environmentBytes) {
        envp.push_back(const_cast<char *>(entry.constData()));
    }
    envp.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(workingDirectory);

    if (programPath.isEmpty()) {
        return startFailed(ENOENT);
    }
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return startFailed(errno);
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        closeDescriptor(outPipe[0]);
        closeDescriptor(outPipe[1]);
        return startFailed(error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Nothing else of the engine's leaks into the tool, whoever opened it without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!directory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    // A signal the engine ignores (SIGPIPE) is not ignored by the tool.
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    s_startedCount.fetchAndAddRelaxed(1);
    QElapsedTimer startTimer;
    startTimer.start();
    pid_t pid = -1;
    const int spawnError =
        ::posix_spawnp(&pid, programPath.constData(), &actions, &attributes, argv.data(), envp.data());
    s_startNanoseconds.fetch_add(startTimer.nsecsElapsed(), std::memory_order_relaxed);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeDescriptor(outPipe[1]);
    closeDescriptor(errPipe[1]);
    if (spawnError != 0) {
        closeDescriptor(outPipe[0]);
        closeDescriptor(errPipe[0]);
        return startFailed(spawnError);
    }
    m_started = true;

    int outFd = outPipe[0];
    int errFd = errPipe[0];
    ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(errFd, F_SETFL, ::fcntl(errFd, F_GETFL) | O_NONBLOCK);
    int pidFd = openPidDescriptor(pid);

    // Both pipes are read as the child writes, so it never blocks on a full pipe. The run ends when the
    // child has ended (not when its pipes close: a process it left behind may hold them).
    QByteArray out;
    QByteArray err;
    int status = 0;
    bool reaped = false;
    bool ended = false;
    while (!ended) {
        pollfd fds[3];
        nfds_t count = 0;
        if (outFd >= 0) {
            fds[count++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            fds[count++] = {errFd, POLLIN, 0};
        }
        if (pidFd >= 0) {
            fds[count++] = {pidFd, POLLIN, 0};
        }
        // Without a process descriptor the child's end is looked for now and then; a stop flag is looked at
        // every 100 ms.
        const int timeout = m_stopFlag ? 100 : (pidFd < 0 ? 20 : -1);
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        drain(outFd, out);
        drain(errFd, err);
        if (pidFd >= 0) {
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].fd == pidFd && fds[i].revents != 0) {
                    ended = true;
                }
            }
        } else {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                reaped = true;
                ended = true;
            } else if (done < 0 && errno != EINTR) {
                ended = true;
            }
        }
        if (!ended && m_stopFlag && m_stopFlag->load(std::memory_order_relaxed)) {
            ::kill(pid, SIGKILL);
            m_stopped = true;
            ended = true;
        }
    }
    closeDescriptor(pidFd);
    if (!reaped) {
        pid_t done;
        do {
            done = ::waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
    }
    // What the child wrote before it ended is in the pipes.
    drain(outFd, out);
    drain(errFd, err);
    closeDescriptor(outFd);
    closeDescriptor(errFd);

    m_standardOutput = decodeLocal(out);
    m_standardError = decodeLocal(err);
    if (WIFEXITED(status)) {
        m_exitStatus = QProcess::NormalExit;
        m_exitCode = WEXITSTATUS(status);
    } else {
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    if (m_stopped) {
        return false;
    }
    return m_exitStatus == QProcess::NormalExit && m_exitCode == 0;
}
