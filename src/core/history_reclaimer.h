#pragma once

// Frees, on a thread of its own, what bulk removals of the history left behind (their search
// text, data and device-link marks; see HistoryStore::reclaim), one short transaction at a
// time with the database lock released in between, so that a copy made meanwhile waits for
// one such step at most. Woken after a bulk removal and at start, which resumes the work an
// earlier run left unfinished.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tallybird::core {

class HistoryReclaimer
{
public:
    HistoryReclaimer() = default;
    ~HistoryReclaimer() { stop(); }
    HistoryReclaimer(const HistoryReclaimer &) = delete;
    HistoryReclaimer &operator=(const HistoryReclaimer &) = delete;

    // `step` does one short part of the work and answers whether some is left (false also
    // when it failed: the next wake() tries again). A running thread is stopped first.
    void start(std::function<bool()> step);
    // There is work: the thread runs steps until none is left, the first after `delay`.
    void wake(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Ends the thread after its current step; idempotent.
    void stop();
    // Waits until the thread has no work left (or was stopped); false when `timeout` passed.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::function<bool()> m_step;
    bool m_wanted = false;
    std::chrono::milliseconds m_delay{0};
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tallybird::core
