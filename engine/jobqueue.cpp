#include "engine/jobqueue.h"

#include <QThreadPool>

JobQueue::~JobQueue()
{
    waitForIdle();
}

QFuture<int> JobQueue::enqueue(std::function<int()> body)
{
    Pending pending{std::move(body), QFutureInterface<int>()};
    pending.interface.reportStarted();
    QFuture<int> future = pending.interface.future();
    QMutexLocker locker(&m_mutex);
    m_pending.enqueue(pending);
    if (!m_running) {
        m_running = true;
        QThreadPool::globalInstance()->start([this] { runLoop(); });
    }
    return future;
}

void JobQueue::dropQueued(int result)
{
    QQueue<Pending> dropped;
    {
        QMutexLocker locker(&m_mutex);
        dropped.swap(m_pending);
    }
    for (Pending &pending : dropped) {
        pending.interface.reportResult(result);
        pending.interface.reportFinished();
    }
}

void JobQueue::waitForIdle()
{
    QMutexLocker locker(&m_mutex);
    while (m_running || !m_pending.isEmpty()) {
        m_idle.wait(&m_mutex);
    }
}

void JobQueue::runLoop()
{
    for (;;) {
        Pending pending;
        {
            QMutexLocker locker(&m_mutex);
            if (m_pending.isEmpty()) {
                m_running = false;
                m_idle.wakeAll();
                return;
            }
            pending = m_pending.dequeue();
        }
        const int result = pending.body();
        pending.interface.reportResult(result);
        pending.interface.reportFinished();
    }
}
