#pragma once

// A task the core runs on a thread of its own at a fixed period (the hourly age limit of the
// history). stop() wakes the thread and joins it, also while it waits, so that nothing is
// left running after the shutdown hook.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tallybird::core {

class PeriodicTask
{
public:
    PeriodicTask() = default;
    ~PeriodicTask() { stop(); }
    PeriodicTask(const PeriodicTask &) = delete;
    PeriodicTask &operator=(const PeriodicTask &) = delete;

    // Runs `task` every `period`, the first time one period from now. A running task is
    // stopped first. `task` must not call stop().
    void start(std::chrono::milliseconds period, std::function<void()> task);
    // Ends the thread (after the task's current run, if any); idempotent.
    void stop();
    bool running() const;

private:
    void loop(std::chrono::milliseconds period, const std::function<void()> &task);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tallybird::core
