#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// Runs one program from the GUI thread and waits for its end in a local event loop that takes no user
// input: windows keep repainting and timers and queued signals are delivered, but clicks, keys and window
// closes that arrive meanwhile are dropped (as a modal dialog would refuse them). A box opened by a timer
// during the wait runs its own loop and takes input as usual.
class ToolWait : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        // The program started.
        bool started = false;
        // It ended by itself before the time limit.
        bool finished = false;
        bool crashed = false;
        int exitCode = -1;
        // What it wrote up to its end (or up to the time limit, after which it was killed).
        QByteArray output;
        QByteArray errorOutput;
    };

    // `program` is looked up on PATH; standard input is /dev/null. A negative `timeoutMs` waits for as long
    // as the program runs.
    static Result run(const QString &program, const QStringList &arguments, int timeoutMs = -1);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ToolWait(int loopLevel);

    int m_loopLevel;
};
