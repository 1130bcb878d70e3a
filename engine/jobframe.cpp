#include "engine/jobframe.h"

#include "engine/reposhell.h"

#include <QThread>

JobFrame::JobFrame(RepoShell *shell, const QString &startMessage)
    : m_shell(shell)
{
    void *thisThread = QThread::currentThread();
    m_nested = m_shell->m_jobDepth > 0 && m_shell->m_jobThread.load() == thisThread;
    if (!m_nested) {
        // Two bodies of one engine never run at the same time: the queue runs them one after the other.
        void *expected = nullptr;
        const bool free = m_shell->m_jobThread.compare_exchange_strong(expected, thisThread);
        Q_ASSERT_X(free, "JobFrame", "a second job body of one engine started while another runs");
        Q_UNUSED(free)
        // The GUI's settings as they are now hold for the whole job.
        std::lock_guard<std::mutex> locker(m_shell->m_settingsMutex);
        m_shell->m_jobSettings = m_shell->m_settings;
    }
    ++m_shell->m_jobDepth;

    {
        std::lock_guard<std::mutex> locker(m_shell->m_mutex);
        m_outerMessage = m_shell->m_startMessage;
        m_shell->m_startMessage = startMessage;
    }
    emit m_shell->started(startMessage);
    emit m_shell->progressRangeChanged(0);
    emit m_shell->progressStepChanged(0);
    m_shell->m_processedCount.store(0, std::memory_order_relaxed);
}

JobFrame::~JobFrame()
{
    // Whatever way a body leaves, the GUI gets its end.
    if (!m_ended) {
        end(JOB_GENERAL, QString(), RepoShell::ERROR);
    }
    --m_shell->m_jobDepth;
    {
        // The start text stays until the job has ended; a nested body gives its outer job's back.
        std::lock_guard<std::mutex> locker(m_shell->m_mutex);
        m_shell->m_startMessage = m_nested ? m_outerMessage : QString();
    }
    if (!m_nested) {
        m_shell->m_jobThread.store(nullptr);
    }
}

bool JobFrame::stopRequested() const
{
    return m_shell->stopRequested();
}

void JobFrame::setRange(int count)
{
    emit m_shell->progressRangeChanged(count);
}

void JobFrame::itemDone()
{
    m_shell->m_processedCount.fetch_add(1, std::memory_order_relaxed);
}

void JobFrame::resetProcessed()
{
    m_shell->m_processedCount.store(0, std::memory_order_relaxed);
}

int JobFrame::end(JobId jobId, const QString &message, int result)
{
    m_ended = true;
    m_shell->resetStop();
    if (!m_nested) {
        // result() and jobResult answer for the job whose finished the GUI is about to get.
        m_shell->m_lastResult.store(result);
        emit m_shell->jobResult(int(jobId), result);
    }
    emit m_shell->finished(jobId, message);
    return result;
}
