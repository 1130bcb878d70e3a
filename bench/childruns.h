#pragma once

// The window benchmarks run each measurement in a child process of their own (a fresh configuration, its own
// peak memory) and read back what it printed, one "key value" line per figure.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

namespace ChildRuns {

inline double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// Runs the event loop until nothing is left to do.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs the event loop until `done` holds, then settles; at most `limitMs`, false (said on stderr) when it
// never held. An open's rows reach the tree and its status line in slices after the open's job has ended,
// so an engine that is idle does not yet mean a tab that is ready.
inline bool settleUntil(const std::function<bool()> &done, int limitMs = 600 * 1000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            std::fprintf(stderr, "the window was still not ready after %d ms\n", limitMs);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    settle();
    return true;
}

// The measurements a child can run, by mode; each takes the repository and returns the exit code.
using Modes = QMap<QString, std::function<int(const QString &repo)>>;

// As a child ("<program> <mode> <repo>", see run below): the exit code of that mode's measurement, 2 for an
// unknown mode. As the parent (other arguments): no value.
inline std::optional<int> childMode(const Modes &modes)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        return std::nullopt;
    }
    const auto mode = modes.constFind(arguments.at(1));
    return mode == modes.cend() ? 2 : (*mode)(arguments.at(2));
}

// The engine keeps dependency results in the user's configuration; a benchmark never writes there.
inline void usePrivateHome(const QTemporaryDir &work)
{
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", work.filePath(QStringLiteral("runtime")).toLocal8Bit());
    QDir().mkpath(work.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(work.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Runs this program as "<program> mode repo" and returns its output as key -> rest of line; lines whose key
// is "keystroke" go to *keystrokes when given. Empty when the child failed.
inline QMap<QString, QString> run(const QString &mode, const QString &repo, int run,
                                  QStringList *keystrokes = nullptr)
{
    QProcess child;
    // Each run starts without stored dependency results (the engine saves them when it goes).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QStringLiteral("%1-config-%2-%3").arg(repo, mode).arg(run));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), {mode, repo});
    child.waitForFinished(-1);
    QMap<QString, QString> values;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        if (key == QLatin1String("keystroke") && keystrokes) {
            keystrokes->append(line.section(QLatin1Char(' '), 1));
        } else if (!key.isEmpty()) {
            values.insert(key, line.section(QLatin1Char(' '), 1));
        }
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s run failed\n", qPrintable(mode));
        values.clear();
    }
    return values;
}

// Keeps in `best` the run with the smallest `key` so far. False, `best` as it was, when the run failed.
inline bool keepFastest(QMap<QString, QString> &best, const QMap<QString, QString> &run,
                        const QString &key = QStringLiteral("open"))
{
    if (run.isEmpty()) {
        return false;
    }
    if (best.isEmpty() || run.value(key).toDouble() < best.value(key).toDouble()) {
        best = run;
    }
    return true;
}

// The whole program, offscreen: as a child, the measurement of its mode; as the parent, `parent` with a
// temporary directory whose configuration and runtime directories the runs use.
inline int program(int argc, char **argv, const Modes &modes,
                   const std::function<int(const QTemporaryDir &work)> &parent)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const std::optional<int> child = childMode(modes)) {
        return *child;
    }
    QTemporaryDir work;
    usePrivateHome(work);
    return parent(work);
}

} // namespace ChildRuns
