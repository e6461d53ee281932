#pragma once

// How the app shows, toggles and hides the main window through its WindowHost: showing first
// clears stale pressed keys, a toggle asks the host whether the window is shown, and a hide
// waits 200 ms, then releases the image caches and the memory freed with the window. Stateless:
// the window's visibility is the host's and is asked for, never kept.

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace tallybird {

class WindowHost;

inline constexpr std::chrono::milliseconds kHideDelay{200};

// Clears stale pressed keys, then asks the host to show the window. A refusal is logged.
void showMainWindow(WindowHost &host);

// Asks whether the window is shown; then hides it, or clears stale pressed keys and shows it.
// A refusal is logged.
void toggleMainWindow(WindowHost &host);

// After 200 ms asks the host to hide the window; then runs the image-cache releasers, the
// memory-pressure handlers and (on glibc) gives freed heap back to the system. Fails with the
// host's message when it refuses the hide; nothing is released then. `host` must outlive the
// task.
QCoro::Task<void> hideMainWindow(WindowHost &host);

// Hooks of the hide, run in the order they were added: image-cache releasers first, then the
// memory-pressure handlers.
void addImageCacheReleaser(std::function<void()> releaser);
void addMemoryPressureHandler(std::function<void()> handler);

// The time seam of the hide's delay: `delay(interval, done)` must call `done` once on the UI
// loop after `interval`. An empty function restores the QTimer-based default.
using HideDelay =
    std::function<void(std::chrono::milliseconds interval, std::function<void()> done)>;
void setHideDelayForTesting(HideDelay delay);

} // namespace tallybird
