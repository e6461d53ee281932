/*
 * Drives the main window through a WindowHost and runs the cleanup that follows a hide. The
 * cleanup hooks and the replaceable delay live in function-local statics, which the add and set
 * functions fill and the hide coroutine reads. Showing and toggling put a refusal in the log,
 * while the hide throws it to whoever awaits the task.
 */
#include "window_visibility.h"

#include "clear_stale_hardware_keys.h"
#include "heap_trim.h"
#include "pending_result.h"
#include "window_host.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <stdexcept>
#include <vector>

Q_LOGGING_CATEGORY(lcWindow, "tallybird.window")

namespace tallybird {

namespace {

std::vector<std::function<void()>> &imageCacheReleasers()
{
    static std::vector<std::function<void()>> list;
    return list;
}

std::vector<std::function<void()>> &memoryPressureHandlers()
{
    static std::vector<std::function<void()>> list;
    return list;
}

HideDelay &delaySeam()
{
    static HideDelay delay;
    return delay;
}

void startDelay(std::chrono::milliseconds interval, std::function<void()> done)
{
    // With the application object as context, the timer callback runs in that object's thread and
    // is dropped if the object is destroyed first.
    if (delaySeam())
        delaySeam()(interval, std::move(done));
    else
        QTimer::singleShot(interval, QCoreApplication::instance(), std::move(done));
}

void logRefusal(const char *what, const WindowHost::Result &result)
{
    if (!result.ok())
        qCWarning(lcWindow).noquote()
            << "The host window did not" << what << "the main window:" << result.message;
}

} // namespace

void showMainWindow(WindowHost &host)
{
    clearStaleHardwareKeys();
    logRefusal("show", host.show());
}

void toggleMainWindow(WindowHost &host)
{
    if (host.isShown()) {
        logRefusal("hide", host.hide());
        return;
    }
    showMainWindow(host);
}

QCoro::Task<void> hideMainWindow(WindowHost &host)
{
    PendingResult<bool> elapsed;
    // The callback captures a copy of the pending result, not a reference into the coroutine
    // frame.
    startDelay(kHideDelay, [elapsed] { elapsed.complete(true); });
    co_await elapsed;

    const WindowHost::Result hidden = host.hide();
    if (!hidden.ok())
        throw std::runtime_error(hidden.message.toStdString());

    // A hook must not add another hook to the list being walked, since push_back can invalidate
    // the loop's iterators. A hook that throws ends the task before the later hooks and the trim.
    for (const auto &release : imageCacheReleasers())
        release();
    for (const auto &handler : memoryPressureHandlers())
        handler();
    // Comes after the hooks so that the memory they free can be given back too.
    trimHeapLater();
}

void addImageCacheReleaser(std::function<void()> releaser)
{
    imageCacheReleasers().push_back(std::move(releaser));
}

void addMemoryPressureHandler(std::function<void()> handler)
{
    memoryPressureHandlers().push_back(std::move(handler));
}

void setHideDelayForTesting(HideDelay delay)
{
    delaySeam() = std::move(delay);
}

} // namespace tallybird
