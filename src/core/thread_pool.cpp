/*
 * Each worker loops in run(), sleeping on m_wake until post() queues a task or shutdown() sets
 * m_stopping; m_mutex guards both the queue and that flag.
 */
#include "thread_pool.h"

#include <algorithm>

namespace tallybird::core {

ThreadPool::ThreadPool(std::size_t threadCount)
{
    // A count of 0 becomes 1, since without a worker queued tasks would never run.
    threadCount = std::max<std::size_t>(1, threadCount);
    m_threads.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        m_threads.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void ThreadPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A joined thread is no longer joinable, so the destructor's call after an explicit shutdown()
    // skips it.
    for (auto &t : m_threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
}

bool ThreadPool::isWorkerThread() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(m_threads.begin(), m_threads.end(),
                       [self](const std::thread &t) { return t.get_id() == self; });
}

void ThreadPool::run()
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
        // Runs with the mutex released, so other workers can take tasks meanwhile and the task
        // itself may call post().
        task();
    }
}

} // namespace tallybird::core
