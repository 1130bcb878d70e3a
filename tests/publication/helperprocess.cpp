/*
 * Runs one helper program as a child process and takes the ownership of the helper's bus name as
 * the sign that it is ready or gone. start() launches it and polls until the name has an owner;
 * stop() ends it and polls until the name is free. Both poll by sleeping, so they block the
 * calling thread.
 */
#include "tests/publication/helperprocess.h"

#include "engine/helperservice.h"
#include "engine/publicationpaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

HelperProcess::~HelperProcess()
{
    stop();
}

bool HelperProcess::isServiceRegistered()
{
    // The interface is null when there is no connection to the bus; that counts as not registered.
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(HelperServiceName)).value();
}

QStringList HelperProcess::helperArguments(const PublicationPaths &paths)
{
    return {QStringLiteral("--unit-dir"),      paths.unitDirectory,
            QStringLiteral("--unit-template"), paths.unitTemplate,
            QStringLiteral("--vsftpd-config"), paths.vsftpdConfig,
            QStringLiteral("--sources-list"),  paths.sourcesList,
            QStringLiteral("--systemctl"),     paths.systemctl,
            QStringLiteral("--idle-timeout"),  QStringLiteral("0")};
}

bool HelperProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // The check asks only whether somebody owns the name, so it must be free before start() is
    // called.
    while (!isServiceRegistered()) {
        if (m_process.state() == QProcess::NotRunning || timer.elapsed() > 20000) {
            m_error = QStringLiteral("%1 did not take the name %2: %3")
                          .arg(program, QString::fromLatin1(HelperServiceName), output());
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void HelperProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    // A helper that ignores the polite request for 10 s is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // Wait until the bus has seen the name go, so the next helper can take it.
    QElapsedTimer timer;
    timer.start();
    while (isServiceRegistered() && timer.elapsed() < 10000) {
        QThread::msleep(20);
    }
}

QString HelperProcess::output()
{
    // readAll() empties the process's buffer, so the text is collected: after "a" and then "b",
    // the second call returns "ab".
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}
