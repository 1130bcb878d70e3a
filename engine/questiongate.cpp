/*
 * Runs each emission on a thread of its own while the job waits on a condition variable for the
 * answer, a stop or the closing. One mutex guards the open request, the asker list and the closed
 * flag; the emission runs without it, so setAnswer can take it meanwhile. Threads that have ended
 * are joined at the next ask or in shutdown.
 */
#include "engine/questiongate.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

QuestionGate::QuestionGate(const std::atomic<bool> *stopFlag)
    : m_stop(stopFlag)
{
}

QuestionGate::~QuestionGate()
{
    shutdown();
}

bool QuestionGate::ask(Request *request, const std::function<void(Request *pending)> &emission)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    joinDone();
    if (m_closed) {
        return false;
    }
    // The emission's own copy outlives this call when a stop lets the job go on first.
    auto pending = std::make_shared<Request>(*request);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_open = pending;
    std::thread thread([this, pending, done, emission] {
        emission(pending.get());
        std::lock_guard<std::mutex> guard(m_mutex);
        pending->answered = true;
        if (m_open == pending) {
            m_open.reset();
        }
        // Set with the mutex held: joinDone, which runs under the same mutex, sees it only after
        // this thread has let the mutex go, so the join cannot deadlock.
        done->store(true);
        m_changed.notify_all();
    });
    m_askers.push_back(Asker{std::move(thread), done});
    m_changed.wait(locker, [&] { return pending->answered || m_stop->load() || m_closed; });
    if (!pending->answered) {
        return false;
    }
    *request = *pending;
    return true;
}

void QuestionGate::setAnswer(bool answer)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_open) {
        m_open->answer = answer;
    }
}

void QuestionGate::wake()
{
    // The lock keeps the notification from falling between the waiter's check of the stop flag and
    // its sleep, where it would be lost.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_changed.notify_all();
}

void QuestionGate::close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void QuestionGate::joinDone()
{
    for (auto it = m_askers.begin(); it != m_askers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_askers.erase(it);
        } else {
            ++it;
        }
    }
}

void QuestionGate::shutdown()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    m_open.reset();
    joinDone();
    while (!m_askers.empty()) {
        // A question for a receiver in this thread is delivered here (its answer goes nowhere); one for a
        // receiver in another thread is delivered there.
        locker.unlock();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        locker.lock();
        // The wait is short because an event posted to this thread does not signal m_changed.
        m_changed.wait_for(locker, std::chrono::milliseconds(10));
        m_open.reset();
        joinDone();
    }
}
