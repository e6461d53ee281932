/*
 * Turns the app's window, clipboard and exit requests into named calls on the host channel. The
 * work runs in coroutines that take their own copy of the MethodChannel, so a call in progress
 * does not depend on the ChannelManager that started it. Requests nobody waits for end in a log
 * line when they fail, while the hide and the file-list calls pass failures on to the awaiting
 * caller. The cleanup hooks and the delay replacement are process-wide and shared by all
 * instances.
 */
#include "channel_manager.h"

#include "clear_stale_hardware_keys.h"
#include "pending_result.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcChannel, "tallybird.channel")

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

ChannelManager::Delay &delaySeam()
{
    static ChannelManager::Delay delay;
    return delay;
}

// Using the application object as context runs `done` on its thread and drops the timer if that
// object is destroyed first.
void startDelay(std::chrono::milliseconds interval, std::function<void()> done)
{
    if (delaySeam())
        delaySeam()(interval, std::move(done));
    else
        QTimer::singleShot(interval, QCoreApplication::instance(), std::move(done));
}

// Calls whose answers nobody reads: a failure is only logged.
QCoro::Task<void> sendUnread(MethodChannel channel, QString method, QVariant argument)
{
    // Callers may discard the returned task, since a QCoro task starts at once and runs on without
    // it; an exception would then reach nobody, so it ends here.
    try {
        co_await channel.invokeMethod(method, argument);
    } catch (const std::exception &e) {
        qCWarning(lcChannel) << "Host call" << method << "failed:" << e.what();
    }
}

QCoro::Task<void> toggle(MethodChannel channel)
{
    try {
        const QVariant answer = co_await channel.invokeMethod(QStringLiteral("isMainWindowShow"));
        // The type is checked first because toBool() also converts other types: an integer 1 would
        // otherwise count as shown.
        const bool shown = answer.metaType().id() == QMetaType::Bool && answer.toBool();
        // Stale keys are cleared only on the way to showing, and before the host is asked to show.
        if (!shown)
            clearStaleHardwareKeys();
        sendUnread(channel, QStringLiteral("showMainWindow"), !shown);
    } catch (const std::exception &e) {
        qCWarning(lcChannel) << "Host call isMainWindowShow failed:" << e.what();
    }
}

// Calls back only with a real boolean. A host error or an answer of another type is logged and
// leaves the app running. The callback runs outside the try block, so its own exceptions are not
// logged as host failures.
QCoro::Task<void> askExit(MethodChannel channel, std::function<void(bool)> callback)
{
    QVariant answer;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("confirmExit"));
    } catch (const std::exception &e) {
        qCWarning(lcChannel) << "Host call confirmExit failed:" << e.what();
        co_return;
    }
    if (answer.metaType().id() != QMetaType::Bool) {
        qCWarning(lcChannel) << "Host answered confirmExit with" << answer.metaType().name()
                             << "instead of a boolean; not exiting";
        co_return;
    }
    callback(answer.toBool());
}

} // namespace

ChannelManager::ChannelManager() : platform(QString::fromLatin1(channelName)) {}

void ChannelManager::showMainWindow()
{
    clearStaleHardwareKeys();
    sendUnread(platform, QStringLiteral("showMainWindow"), true);
}

void ChannelManager::toggleMainWindow()
{
    toggle(platform);
}

QCoro::Task<void> ChannelManager::hideMainWindow()
{
    const MethodChannel channel = platform; // this object may be gone after the first wait
    PendingResult<bool> elapsed;
    // The lambda's copy and the local one share one result, so completing the copy resumes the
    // wait below.
    startDelay(hideDelay, [elapsed] { elapsed.complete(true); });
    co_await elapsed;

    // An error answer throws here, so the caches stay filled while the window may still be
    // visible.
    co_await channel.invokeMethod(QStringLiteral("showMainWindow"), false);

    // A hook must not register another hook of the same kind while these loops run: push_back can
    // reallocate the vector being walked.
    for (const auto &release : imageCacheReleasers())
        release();
    for (const auto &handler : memoryPressureHandlers())
        handler();
#if defined(__GLIBC__)
    // Has to come last, so that the memory freed by the hooks above can be returned too.
    malloc_trim(0);
#endif
}

QCoro::Task<void> ChannelManager::pasteCurrentContext()
{
    co_await sendUnread(platform, QStringLiteral("pasteCurrentContext"), QVariant());
}

QCoro::Task<QString> ChannelManager::fileListCall(MethodChannel channel, QString method,
                                                  QVariant argument)
{
    const QVariant answer = co_await channel.invokeMethod(method, argument);
    if (!answer.isValid() || answer.isNull())
        co_return QString();
    // A wrong answer type becomes error text rather than success: the caller reads an empty string
    // as "done", so a boolean answer must not end up as one.
    if (answer.metaType().id() != QMetaType::QString)
        co_return QStringLiteral("The host window gave an unexpected answer to %1.").arg(method);
    co_return answer.toString();
}

QCoro::Task<QString> ChannelManager::setCopyFileListOnClipboard(QStringList paths)
{
    return fileListCall(platform, QStringLiteral("setCopyFileListOnClipboard"), paths);
}

QCoro::Task<QString> ChannelManager::setCutDirectoryOnClipboard(QString directory)
{
    return fileListCall(platform, QStringLiteral("setCutDirectoryOnClipboard"), directory);
}

void ChannelManager::confirmExit(std::function<void(bool)> callback)
{
    askExit(platform, std::move(callback));
}

void ChannelManager::exit()
{
    sendUnread(platform, QStringLiteral("exit"), QVariant());
}

void ChannelManager::addImageCacheReleaser(std::function<void()> releaser)
{
    // There is no way to unregister, so whatever the function captures must stay usable for the
    // rest of the process.
    imageCacheReleasers().push_back(std::move(releaser));
}

void ChannelManager::addMemoryPressureHandler(std::function<void()> handler)
{
    memoryPressureHandlers().push_back(std::move(handler));
}

void ChannelManager::setDelayForTesting(Delay delay)
{
    delaySeam() = std::move(delay);
}

} // namespace tallybird
