/*
 * Each timer is a child of its owner, so deleting the owner both stops the ticks and frees the
 * timer.
 */
#include "repeating_timer.h"

#include <QTimer>

namespace tallybird {

RepeatingTimer::Factory RepeatingTimer::qtFactory()
{
    return [](QObject *owner, std::chrono::milliseconds interval, std::function<void()> onTick) {
        auto *timer = new QTimer(owner);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, owner, std::move(onTick));
        timer->start();
    };
}

} // namespace tallybird
