/*
 * Runs a callback on one worker thread that sleeps on a condition variable between runs, so stop()
 * can cut a wait short.
 */
#include "periodic_task.h"

namespace tallybird::core {

void PeriodicTask::start(std::chrono::milliseconds period, std::function<void()> task)
{
    stop();
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    m_thread = std::thread([this, period, task = std::move(task)] { loop(period, task); });
}

void PeriodicTask::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Taken out under the lock but joined after it, because loop() needs m_mutex to see
        // m_stopping.
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool PeriodicTask::running() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable();
}

void PeriodicTask::loop(std::chrono::milliseconds period, const std::function<void()> &task)
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, period, [this] { return m_stopping; })) {
        // Unlocked so that stop() can set the flag during a run; the next predicate check then
        // ends the loop.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace tallybird::core
