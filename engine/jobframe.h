#pragma once

#include "engine/enginetypes.h"

#include <QString>

class RepoShell;

// The steps every job body shares: announce the start, show a busy indicator, count the processed items,
// notice a stop, clear the stop flag and announce the end. A frame made while another frame of the same
// engine is active on this thread is a nested body (the change job running the open job, say).
class JobFrame
{
public:
    JobFrame(RepoShell *shell, const QString &startMessage);
    ~JobFrame();
    JobFrame(const JobFrame &) = delete;
    JobFrame &operator=(const JobFrame &) = delete;

    bool isNested() const { return m_nested; }
    bool stopRequested() const;
    // The number of items is known: the GUI shows the processed count against it.
    void setRange(int count);
    void itemDone();
    void resetProcessed();
    // Clears the stop flag, emits finished and returns result.
    int end(JobId jobId, const QString &message, int result);
    bool hasEnded() const { return m_ended; }

private:
    RepoShell *m_shell;
    // The outer job's start text, back when a nested body ends.
    QString m_outerMessage;
    bool m_nested = false;
    bool m_ended = false;
};
