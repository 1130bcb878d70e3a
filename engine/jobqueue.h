#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <functional>

// Runs job bodies of one engine one after the other on the global thread pool. A body queued while another
// runs starts, in order, when the running one has returned. Each body has a future of its own, which is
// running from the moment it was queued until the body has returned (or was dropped, with the given result).
class JobQueue
{
public:
    JobQueue() = default;
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    QFuture<int> enqueue(std::function<int()> body);
    // Finishes every queued body that has not started with the given result; the running one goes on.
    void dropQueued(int result);
    // Blocks until no body runs and none is queued.
    void waitForIdle();

private:
    struct Pending
    {
        std::function<int()> body;
        QFutureInterface<int> interface;
    };
    void runLoop();

    QMutex m_mutex;
    QWaitCondition m_idle;
    QQueue<Pending> m_pending;
    bool m_running = false;
};
