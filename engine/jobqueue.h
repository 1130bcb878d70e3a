#pragma once

#include <QQueue>

#include <condition_variable>
#include <functional>
#include <mutex>

// Runs job bodies of one engine one after the other on the global thread pool. A body queued while another
// runs starts, in order, when the running one has returned. A stop marks the bodies queued at that moment as
// dropped: in its turn each runs its `dropped` function instead (so every job still ends on the job thread,
// in order), while bodies queued after the stop run as usual.
class JobQueue
{
public:
    using Body = std::function<int()>;
    using Hook = std::function<void()>;

    JobQueue() = default;
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Called with the queue's lock held: before each body that runs (not for dropped ones), and when the
    // queue has neither a running nor a queued body any more. The lock is recursive, so the hooks may call
    // back into the queue from the job thread.
    void setHooks(Hook beforeBody, Hook idle);

    void enqueue(Body body, Hook dropped);
    // Calls `whileLocked` with the queue's lock held, then marks every queued body as dropped. The running
    // body, if any, goes on: `whileLocked` tells it to stop. A body dequeued after this call was queued after
    // it.
    void stop(const Hook &whileLocked);
    // A body runs or is queued.
    bool isBusy() const;
    // Blocks until no body runs and none is queued.
    void waitForIdle();

private:
    struct Pending
    {
        Body body;
        Hook dropped;
        bool isDropped = false;
    };
    void runLoop();

    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_idle;
    QQueue<Pending> m_pending;
    bool m_running = false;
    Hook m_beforeBody;
    Hook m_onIdle;
};
