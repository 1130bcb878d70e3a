#include "engine/processutils.h"

#include <QProcess>

QAtomicInt ProcessUtils::s_startedCount;

ProcessUtils::ProcessUtils(QObject *parent)
    : QObject(parent)
{
}

int ProcessUtils::startedCount()
{
    return s_startedCount.loadRelaxed();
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

    QProcess process;
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    if (!m_environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_environment);
        process.setProcessEnvironment(environment);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    s_startedCount.fetchAndAddRelaxed(1);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        m_standardError = tr("Failed to start %1: %2").arg(program, process.errorString());
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = -1;
        return false;
    }
    m_started = true;

    QByteArray out;
    QByteArray err;
    if (m_stopFlag) {
        while (!process.waitForFinished(100)) {
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
            if (process.state() == QProcess::NotRunning) {
                break;
            }
            if (m_stopFlag->load(std::memory_order_relaxed)) {
                process.kill();
                process.waitForFinished(-1);
                m_stopped = true;
                break;
            }
        }
    } else {
        process.waitForFinished(-1);
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();

    m_standardOutput = decodeLocal(out);
    m_standardError = decodeLocal(err);
    m_exitCode = process.exitCode();
    m_exitStatus = process.exitStatus();
    if (m_stopped) {
        return false;
    }
    return m_exitStatus == QProcess::NormalExit && m_exitCode == 0;
}
