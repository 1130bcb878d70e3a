#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Carries a job's questions to the GUI without tying the job to the GUI's answer. The GUI receives them
// through blocking queued connections; that emission runs on a thread of its own, while the job waits either
// for the answer or for a stop, whichever comes first. After a stop the job goes on with the answer that
// keeps data, and an answer that comes later is ignored.
class QuestionGate
{
public:
    struct Request
    {
        // Written by the GUI while the emission is pending, read once it has returned.
        bool answer = false;
        int rules = 0;
        bool answered = false;
    };

    explicit QuestionGate(const std::atomic<bool> *stopFlag);
    ~QuestionGate();
    QuestionGate(const QuestionGate &) = delete;
    QuestionGate &operator=(const QuestionGate &) = delete;

    // Runs emission (which blocks until the GUI has answered) on a thread of its own and waits. True when the
    // GUI answered: the answer is in *request. False when a stop came first: *request is as it was.
    bool ask(Request *request, const std::function<void(Request *pending)> &emission);
    // The GUI's answer to the question whose emission is pending.
    void setAnswer(bool answer);
    // A stop was asked for: a job waiting in ask goes on.
    void wake();
    // The engine goes: from now on ask asks nothing and returns false at once (a stop alone lasts only until
    // a nested job's end clears it).
    void close();
    // For the engine's destruction, in the GUI thread, once no job waits any more: delivers the questions
    // still pending in this thread (their answers are ignored) and ends their threads. Never waits for an
    // event that only this thread could deliver.
    void shutdown();

private:
    struct Asker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void joinDone();

    const std::atomic<bool> *m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Asker> m_askers;
    // The request of the emission in progress; the GUI's answer goes there.
    std::shared_ptr<Request> m_open;
    bool m_closed = false;
};
