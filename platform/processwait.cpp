/*
 * Turns a program's asynchronous run into a blocking call: a local event loop turns until the
 * process ends, fails to start or the timer fires.
 */
#include "platform/processwait.h"

#include <QProcess>
#include <QTimer>

namespace NimbAdmin {

bool ProcessWait::run(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs,
                      QEventLoop::ProcessEventsFlags flags)
{
    process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            loop.quit();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    process.start(program, arguments);
    // A start that fails at once has already called quit(), which has no effect before exec();
    // entering the loop then would wait for the timer, or forever without one.
    if (process.state() != QProcess::NotRunning) {
        if (timeoutMs >= 0) {
            timer.start(timeoutMs);
        }
        loop.exec(flags);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return true;
}

} // namespace NimbAdmin
