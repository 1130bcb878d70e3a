/*
 * Serialises bodies with one loop on a pool thread that takes entries from m_pending until none is
 * left. enqueue() starts that loop only when m_running is false, and the flag changes only under
 * m_mutex, so two loops never take entries at once. Bodies and dropped functions run without the
 * lock, so they may queue more work or request a stop.
 */
#include "engine/jobqueue.h"

#include <QThreadPool>

JobQueue::~JobQueue()
{
    waitForIdle();
}

void JobQueue::setHooks(Hook beforeBody, Hook idle)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_beforeBody = std::move(beforeBody);
    m_onIdle = std::move(idle);
}

void JobQueue::enqueue(Body body, Hook dropped)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_pending.enqueue(Pending{std::move(body), std::move(dropped), false});
    if (!m_running) {
        m_running = true;
        QThreadPool::globalInstance()->start([this] { runLoop(); });
    }
}

void JobQueue::stop(const Hook &whileLocked)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (whileLocked) {
        whileLocked();
    }
    for (Pending &pending : m_pending) {
        pending.isDropped = true;
    }
}

bool JobQueue::isBusy() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_running || !m_pending.isEmpty();
}

void JobQueue::waitForIdle()
{
    // Must not be called from a body: m_running stays true until that body returns, so the wait
    // would never end.
    std::unique_lock<std::recursive_mutex> locker(m_mutex);
    m_idle.wait(locker, [this] { return !m_running && m_pending.isEmpty(); });
}

void JobQueue::runLoop()
{
    for (;;) {
        Pending pending;
        {
            std::lock_guard<std::recursive_mutex> locker(m_mutex);
            if (m_pending.isEmpty()) {
                // Cleared before the idle hook, so a body queued by the hook starts a new loop; a
                // waiter then checks the condition again and goes on waiting.
                m_running = false;
                if (m_onIdle) {
                    m_onIdle();
                }
                m_idle.notify_all();
                return;
            }
            pending = m_pending.dequeue();
            // In the same lock as the dequeue: a stop() comes either before it and drops the body,
            // or after the hook has run.
            if (!pending.isDropped && m_beforeBody) {
                m_beforeBody();
            }
        }
        if (pending.isDropped) {
            if (pending.dropped) {
                pending.dropped();
            }
        } else {
            pending.body();
        }
    }
}
