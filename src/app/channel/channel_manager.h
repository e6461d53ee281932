#pragma once

// The app's side of the host window channel "host_platform_channel". Stateless: create one
// wherever it is needed; every instance talks to the same host. The window's visibility is the
// host's state and is asked for, never cached.
//
// Every clipboard write of the app, including the file lists handed to the host here, must be
// preceded by the history manager's suppressNextClipboardNotification(); that is the caller's
// job.

#include "method_channel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace tallybird {

class ChannelManager
{
public:
    static constexpr auto channelName = "host_platform_channel";
    static constexpr std::chrono::milliseconds hideDelay{200};

    ChannelManager();

    // Clears stale pressed keys, then asks the host to show the window (not waited for).
    void showMainWindow();
    // Asks whether the window is shown; then hides it, or clears stale pressed keys and shows
    // it. Only an answer of exactly `true` counts as shown.
    void toggleMainWindow();
    // After 200 ms asks the host to hide the window and waits for it; then releases the image
    // caches and runs the memory-pressure step. Fails when the host answers the hide with an
    // error.
    QCoro::Task<void> hideMainWindow();
    // Asks the host to paste into the window that had the focus before ours was shown. Send it
    // only after the window is hidden. Completes when the host answers; never fails (an error
    // answer is logged).
    QCoro::Task<void> pasteCurrentContext();
    // Put files on the clipboard; each answers the host's error text, empty on success (also
    // when the host answers nothing). Fail with ChannelError when the host answers with an
    // error instead of a text.
    QCoro::Task<QString> setCopyFileListOnClipboard(QStringList paths);
    QCoro::Task<QString> setCutDirectoryOnClipboard(QString directory);
    // Asks the host whether to exit; `callback` gets the answer. An answer that is not a
    // boolean is a failed exchange: the callback is not called.
    void confirmExit(std::function<void(bool)> callback);
    // Asks the host to end the process; the answer is not read.
    void exit();

    // Hooks of the hide: image-cache releasers run once the host has hidden the window, then
    // the memory-pressure handlers, then (on glibc) freed heap goes back to the system.
    static void addImageCacheReleaser(std::function<void()> releaser);
    static void addMemoryPressureHandler(std::function<void()> handler);

    // The time seam of the 200 ms hide delay: `delay(interval, done)` must call `done` once on
    // the UI loop after `interval`. An empty function restores the QTimer-based default.
    using Delay = std::function<void(std::chrono::milliseconds interval, std::function<void()> done)>;
    static void setDelayForTesting(Delay delay);

    MethodChannel platform;

private:
    static QCoro::Task<QString> fileListCall(MethodChannel channel, QString method,
                                             QVariant argument);
};

} // namespace tallybird
