/*
 * Runs posted functions one after another on a single thread, which the first post starts. The
 * mutex guards the queue, the stop flag and the thread handle, and the condition variable wakes
 * the worker for new work or a stop. Tasks run outside the lock, so a task may post others.
 */
#include "serial_executor.h"

#include "logger.h"

#include <exception>
#include <future>
#include <string>

namespace tallybird::core {

SerialExecutor::~SerialExecutor() { stop(); }

bool SerialExecutor::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    // Done under the lock, so two simultaneous first posts cannot start two threads.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_queue.push_back(std::move(task));
    m_wake.notify_one();
    return true;
}

bool SerialExecutor::runAndWait(std::function<void()> task)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Capturing locals by reference works because this frame waits until the task has run, and a
    // queued task is still run after a stop. The catch sends the exception to the waiting caller
    // instead of the worker's log.
    if (!post([&task, &done] {
            try {
                task();
            } catch (...) {
                done.set_exception(std::current_exception());
                return;
            }
            done.set_value();
        }))
        return false;
    finished.get(); // rethrows what the task threw
    return true;
}

void SerialExecutor::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Taking the handle under the lock leaves the join to one caller. The join itself comes
        // after unlocking, because the worker needs the mutex to drain the queue.
        thread = std::move(m_thread);
        m_wake.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void SerialExecutor::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping and drained
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // An exception that escaped the thread function would terminate the process.
        try {
            task();
        } catch (const std::exception &e) {
            logError(logcat::kHistory, std::string("stream task failed: ") + e.what());
        } catch (...) {
            logError(logcat::kHistory, "stream task failed");
        }
    }
}

} // namespace tallybird::core
