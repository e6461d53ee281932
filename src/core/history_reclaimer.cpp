/*
 * A worker thread sleeps until work is wanted, then repeats the step until it returns false. The
 * mutex guards the flags shared with callers but is released during a step, so wake() can request
 * more meanwhile. A wake() before start() is lost, because start() clears the request.
 */
#include "history_reclaimer.h"

#include <utility>

namespace tallybird::core {

namespace {
// The pause between two steps: long enough for a waiting writer to take the lock.
constexpr std::chrono::milliseconds kPause{2};
} // namespace

void HistoryReclaimer::start(std::function<bool()> step)
{
    stop();
    std::lock_guard lock(m_mutex);
    m_step = std::move(step);
    m_stopping = false;
    m_wanted = false;
    m_thread = std::thread([this] { loop(); });
}

void HistoryReclaimer::wake(std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_mutex);
        m_wanted = true;
        m_delay = delay;
    }
    m_wake.notify_all();
}

void HistoryReclaimer::stop()
{
    // Moved out under the lock, so of two overlapping calls only one joins; joining happens
    // unlocked because loop() needs the mutex to finish.
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
    m_idle.notify_all();
}

bool HistoryReclaimer::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout,
                           [this] { return m_stopping || (!m_wanted && !m_busy); });
}

void HistoryReclaimer::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_wanted; });
        if (m_stopping)
            return;
        m_wanted = false;
        m_busy = true;
        const std::chrono::milliseconds delay = std::exchange(m_delay, std::chrono::milliseconds(0));
        // Only stopping cuts this wait short: wake(0) during a 500 ms delay leaves it running and
        // applies to the next round.
        if (m_wake.wait_for(lock, delay, [this] { return m_stopping; })) {
            m_busy = false;
            return;
        }
        bool more = true;
        while (more) {
            lock.unlock();
            more = m_step();
            lock.lock();
            if (m_stopping) {
                m_busy = false;
                return;
            }
            if (more && m_wake.wait_for(lock, kPause, [this] { return m_stopping; })) {
                m_busy = false;
                return;
            }
        }
        m_busy = false;
        // A request made during the steps starts another round, so waiters are not notified yet.
        if (!m_wanted)
            m_idle.notify_all();
    }
}

} // namespace tallybird::core
