#pragma once

// The recording-pause choices of the main menu and the tray menu, and the tray tooltip that
// tells whether recording is paused. Not paused, the menus offer the three pauses; paused,
// only the entry that resumes. A value's name is the key of its tray menu entry.

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace tallybird {

enum class PauseMenuItem { fiveMinutes, oneHour, untilResumed, resume };

// The entries the menus show: {resume} while paused, else the three pauses.
QList<PauseMenuItem> pauseMenuItems(bool paused);
// "pauseFiveMinutes", "pauseOneHour", "pauseUntilResumed", "resumeRecording".
QString pauseMenuItemName(PauseMenuItem item);
QString pauseMenuItemLabel(PauseMenuItem item);
// The value whose name equals `name` exactly.
std::optional<PauseMenuItem> pauseMenuItemFromName(const QString &name);
// How long the pause of `item` lasts: none for untilResumed (and for resume, which is none).
std::optional<std::chrono::milliseconds> pauseDuration(PauseMenuItem item);

// The tray's tooltip: "Tallybird" while recording; while paused it says so and until when
// (`until` local time, invalid for a pause until resumed).
QString recordingToolTip(bool paused, const QDateTime &until);

} // namespace tallybird
