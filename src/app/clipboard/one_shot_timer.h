#pragma once

// The time seam of the history manager: a one-shot timer that tests replace with one they fire
// by hand, so the 1-second suppression window is testable without sleeping.

#include <chrono>
#include <functional>
#include <memory>

namespace tallybird {

class OneShotTimer
{
public:
    virtual ~OneShotTimer() = default;
    virtual void cancel() = 0;

    // Starts a timer that calls `onTimeout` once after `interval` on the UI loop unless it is
    // cancelled or destroyed first.
    using Factory = std::function<std::unique_ptr<OneShotTimer>(std::chrono::milliseconds interval,
                                                                std::function<void()> onTimeout)>;
    // QTimer-based.
    static Factory qtFactory();
};

} // namespace tallybird
