#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

struct PublicationPaths;

// Runs a helper program (the real helper or the scripted stand-in) on the private system bus and waits
// until it owns the helper's bus name. The destructor ends it.
class HelperProcess
{
public:
    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    // False when it did not start or did not take the name (error() says why, with its output).
    bool start(const QString &program, const QStringList &arguments);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString error() const { return m_error; }
    QString output();

    static QString helperProgram() { return QStringLiteral(NIMB_HELPER_BINARY); }
    static QString fakeHelperProgram() { return QStringLiteral(NIMB_FAKE_HELPER_BINARY); }
    // The options that point the real helper at `paths` (the files it writes and the systemctl it runs),
    // with no idle time-out.
    static QStringList helperArguments(const PublicationPaths &paths);
    // Whether the helper's name has an owner on the system bus.
    static bool isServiceRegistered();

private:
    QProcess m_process;
    QString m_error;
    QString m_output;
};
