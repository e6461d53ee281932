#pragma once

// The time seam of the periodic polls: starting a repeating timer goes through a factory that
// tests replace with one they tick by hand, so a 2-second poll is testable without sleeping.

#include <QObject>

#include <chrono>
#include <functional>

namespace tallybird {

class RepeatingTimer
{
public:
    // Calls `onTick` every `interval` on the UI loop for as long as `owner` lives.
    using Factory =
        std::function<void(QObject *owner, std::chrono::milliseconds interval, std::function<void()> onTick)>;

    // QTimer-based.
    static Factory qtFactory();
};

} // namespace tallybird
