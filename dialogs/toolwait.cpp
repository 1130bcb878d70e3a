/*
 * Runs a program while an application-wide event filter swallows user input. run() finds the
 * executable, installs the filter for the loop one level deeper than the current one, waits,
 * removes the filter and only then copies the state of the process into the result.
 */
#include "dialogs/toolwait.h"

#include "platform/processwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

ToolWait::ToolWait(int loopLevel)
    : m_loopLevel(loopLevel)
{
}

bool ToolWait::eventFilter(QObject *watched, QEvent *event)
{
    // Only input meant for the windows under this wait; a box opened meanwhile runs a deeper loop.
    if (QThread::currentThread()->loopLevel() != m_loopLevel) {
        return QObject::eventFilter(watched, event);
    }
    // spontaneous() holds for closes that come from the window system, so a close() called by the
    // program itself still goes through.
    if (isUserInput(event->type()) || (event->type() == QEvent::Close && event->spontaneous())) {
        // An accepted shortcut override keeps the key from triggering a shortcut; a close stays refused.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
        } else {
            event->ignore();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

ToolWait::Result ToolWait::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Result result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        // The result keeps its defaults: not started, not finished, exit code -1.
        return result;
    }
    QProcess process;
    // Called from a loop at level 1, the filter acts on events delivered at level 2.
    ToolWait filter(QThread::currentThread()->loopLevel() + 1);
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(&filter);
    }
    const bool ended = NimbAdmin::ProcessWait::run(process, path, arguments, timeoutMs);
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(&filter);
    }
    // A crash or a time limit leaves another error code, so only a failed start clears this.
    result.started = process.error() != QProcess::FailedToStart;
    if (ended && result.started) {
        result.finished = true;
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : process.exitCode();
    }
    // Read on every path past the start, so a killed or crashed program still leaves its output.
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    return result;
}
