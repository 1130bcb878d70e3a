#pragma once

#include <QAtomicInt>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>

// Runs one external program to its end and keeps its output, exit code and exit status. Every program the
// engine starts goes through here: an argument list, never a shell, standard input on /dev/null, and the C
// locale (LC_ALL=C.UTF-8, no LANGUAGE), since the engine reads what the tools print. The program is started
// with posix_spawn, so a start costs the same however large the engine has grown (no copy of its memory).
class ProcessUtils : public QObject
{
    Q_OBJECT
public:
    explicit ProcessUtils(QObject *parent = nullptr);

    // True exactly when the program exited normally with code 0. A program that cannot be started gives
    // false with the reason as standard error.
    bool run(const QString &program, const QStringList &arguments, const QString &workingDirectory);

    QString standardError() const { return m_standardError; }
    QString standardOutput() const { return m_standardOutput; }
    int exitStatus() const { return m_exitStatus; }
    int exitCode() const { return m_exitCode; }
    // The last run was ended by the stop flag.
    bool wasStopped() const { return m_stopped; }
    // The last run's program could be started at all.
    bool wasStarted() const { return m_started; }

    // A read-only query may be ended early: while the flag is set the running program (with every process
    // it started) is killed. Null (the default) lets every program run to its end.
    void setStopFlag(const std::atomic<bool> *stopFlag) { m_stopFlag = stopFlag; }
    // Extra environment for the started programs (the rest is inherited, with the C locale).
    void setEnvironment(const QProcessEnvironment &environment) { m_environment = environment; }

    // Processes started by every runner of the process so far, and the time spent starting them (from the
    // call that starts a program to its return), for the benchmarks.
    static int startedCount();
    static qint64 startNanoseconds();

signals:
    void critical(QString text, QString detailedtext = QString());

protected:
    static QString decodeLocal(const QByteArray &bytes);

private:
    QString m_standardError;
    QString m_standardOutput;
    int m_exitStatus = 0;
    int m_exitCode = 0;
    bool m_stopped = false;
    bool m_started = false;
    const std::atomic<bool> *m_stopFlag = nullptr;
    QProcessEnvironment m_environment;
    static QAtomicInt s_startedCount;
    static std::atomic<qint64> s_startNanoseconds;
};
