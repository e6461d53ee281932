#pragma once

// A few worker threads draining one FIFO queue of tasks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tallybird::core {

class ThreadPool
{
public:
    explicit ThreadPool(std::size_t threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Queues `task`; false (and the task is not run) once shutdown() has begun.
    bool post(std::function<void()> task);

    // Stops accepting tasks, lets the workers finish every task already queued, then joins
    // them. Idempotent. Must not be called from one of the pool's own threads.
    void shutdown();

    bool isWorkerThread() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

} // namespace tallybird::core
