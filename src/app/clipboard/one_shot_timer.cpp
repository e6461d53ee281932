/*
 * Implements the timer interface on a single-shot QTimer, which needs a running event loop in the
 * thread that creates it.
 */
#include "one_shot_timer.h"

#include <QTimer>

namespace tallybird {

namespace {

class QtOneShotTimer final : public OneShotTimer
{
public:
    QtOneShotTimer(std::chrono::milliseconds interval, std::function<void()> onTimeout)
    {
        m_timer.setSingleShot(true);
        // The connection belongs to m_timer, so destroying this object drops the pending timeout
        // together with the callback.
        QObject::connect(&m_timer, &QTimer::timeout, std::move(onTimeout));
        m_timer.start(interval);
    }
    void cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace

OneShotTimer::Factory OneShotTimer::qtFactory()
{
    return [](std::chrono::milliseconds interval, std::function<void()> onTimeout) {
        return std::make_unique<QtOneShotTimer>(interval, std::move(onTimeout));
    };
}

} // namespace tallybird
