#pragma once

#include <QEventLoop>
#include <QString>
#include <QStringList>

class QProcess;

namespace NimbAdmin {

// Waits for a program from the GUI thread in a local event loop, so that windows keep repainting
// and timers and queued signals are delivered meanwhile. What becomes of user input is the caller's choice:
// `flags` as for QEventLoop::exec() (QEventLoop::ExcludeUserInputEvents holds it back until the wait ends),
// or an event filter installed around the call.
class ProcessWait
{
public:
    // Starts `program` (a path, or a name looked up on PATH) with `arguments` in `process`, set up by the
    // caller but not started, and waits until it ends or fails to start, at most `timeoutMs` (negative: for
    // as long as it runs). A program still running then is killed; false in that case only. Standard input
    // is /dev/null; what the program wrote stays in `process`.
    static bool run(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs,
                    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
};

} // namespace NimbAdmin
