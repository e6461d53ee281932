#pragma once

// One thread running tasks one at a time, in the order they were posted. Whatever a stream
// sends is produced here, so its messages always follow the order of the changes they
// describe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tallybird::core {

class SerialExecutor
{
public:
    SerialExecutor() = default;
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Queues `task` (starting the thread on first use); false once stop() has begun.
    bool post(std::function<void()> task);
    // Runs `task` after everything queued before it and waits for it; false (not run) once
    // stop() has begun. Must not be called from the executor's own thread.
    bool runAndWait(std::function<void()> task);

    // Lets the queued tasks finish, then joins the thread. Idempotent.
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace tallybird::core
