/*
 * Replaces real time for code that takes a OneShotTimer::Factory. Timers from factory() get a
 * deadline counted from m_now; advance() moves m_now and runs the callbacks on the caller's stack.
 * Each timer shares its Entry with m_entries, so cancelling or destroying it clears live and a
 * pending callback no longer runs.
 */
#pragma once

// One-shot timers driven by hand: advance() moves the clock and fires what fell due.

#include "one_shot_timer.h"

#include <memory>
#include <vector>

namespace tallybird::test {

class ManualTimers
{
public:
    OneShotTimer::Factory factory()
    {
        return [this](std::chrono::milliseconds interval, std::function<void()> fn) {
            auto e = std::make_shared<Entry>(Entry{m_now + interval, std::move(fn)});
            m_entries.push_back(e);
            return std::make_unique<Timer>(e);
        };
    }
    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        const auto due = m_entries; // callbacks may start new timers
        // Callbacks fire in creation order, not by deadline. A timer started by one of them waits
        // for the next advance(), even with a zero interval.
        for (const auto &e : due) {
            if (!e->live || e->due > m_now)
                continue;
            e->live = false;
            e->fn();
        }
    }
    int liveCount() const
    {
        int n = 0;
        for (const auto &e : m_entries)
            n += e->live ? 1 : 0;
        return n;
    }

private:
    struct Entry
    {
        std::chrono::milliseconds due;
        std::function<void()> fn;
        bool live = true;
    };
    struct Timer final : OneShotTimer
    {
        explicit Timer(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Timer() override { entry->live = false; }
        void cancel() override { entry->live = false; }
        std::shared_ptr<Entry> entry;
    };

    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace tallybird::test
