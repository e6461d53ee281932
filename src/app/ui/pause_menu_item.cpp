/*
 * Maps each pause choice to its key, label and duration, and words the tray tooltip. The menus
 * take their entries from pauseMenuItems; a clicked entry's key goes back through
 * pauseMenuItemFromName, and pauseDuration gives the length to pause for. The functions keep no
 * state, so the caller passes in whether recording is paused.
 */
#include "pause_menu_item.h"

#include <QCoreApplication>
#include <QLocale>

namespace tallybird {

namespace {

// The values pauseMenuItemFromName searches; one left out here could be shown but not found again
// by its name.
constexpr PauseMenuItem kAll[] = {PauseMenuItem::fiveMinutes, PauseMenuItem::oneHour,
                                  PauseMenuItem::untilResumed, PauseMenuItem::resume};

} // namespace

QList<PauseMenuItem> pauseMenuItems(bool paused)
{
    if (paused)
        return {PauseMenuItem::resume};
    return {PauseMenuItem::fiveMinutes, PauseMenuItem::oneHour, PauseMenuItem::untilResumed};
}

QString pauseMenuItemName(PauseMenuItem item)
{
    switch (item) {
    case PauseMenuItem::fiveMinutes:
        return QStringLiteral("pauseFiveMinutes");
    case PauseMenuItem::oneHour:
        return QStringLiteral("pauseOneHour");
    case PauseMenuItem::untilResumed:
        return QStringLiteral("pauseUntilResumed");
    case PauseMenuItem::resume:
        return QStringLiteral("resumeRecording");
    }
    return QString();
}

QString pauseMenuItemLabel(PauseMenuItem item)
{
    switch (item) {
    case PauseMenuItem::fiveMinutes:
        return QCoreApplication::translate("tallybird::PauseMenu", "Pause recording for 5 minutes");
    case PauseMenuItem::oneHour:
        return QCoreApplication::translate("tallybird::PauseMenu", "Pause recording for 1 hour");
    case PauseMenuItem::untilResumed:
        return QCoreApplication::translate("tallybird::PauseMenu", "Pause recording until resumed");
    case PauseMenuItem::resume:
        return QCoreApplication::translate("tallybird::PauseMenu", "Resume recording");
    }
    return QString();
}

std::optional<PauseMenuItem> pauseMenuItemFromName(const QString &name)
{
    // Compares whole names with their letter case, so "pauseonehour" gives no value.
    for (PauseMenuItem item : kAll)
        if (pauseMenuItemName(item) == name)
            return item;
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> pauseDuration(PauseMenuItem item)
{
    using namespace std::chrono_literals;
    // untilResumed and resume both give no duration, so a caller has to tell them apart by the
    // item itself.
    switch (item) {
    case PauseMenuItem::fiveMinutes:
        return 5min;
    case PauseMenuItem::oneHour:
        return 1h;
    case PauseMenuItem::untilResumed:
    case PauseMenuItem::resume:
        break;
    }
    return std::nullopt;
}

QString recordingToolTip(bool paused, const QDateTime &until)
{
    if (!paused)
        return QStringLiteral("Tallybird");
    if (!until.isValid())
        return QCoreApplication::translate("tallybird::PauseMenu",
                                           "Tallybird: recording paused until resumed");
    // The default locale decides the format. A pause from 22:15 to 23:15 shows the time alone; one
    // from 23:30 to 00:30 shows the date as well, until midnight has passed.
    const QLocale locale;
    // The day too when the pause ends on another one (an hour's pause late in the evening).
    const QString when = until.date() == QDate::currentDate()
                             ? locale.toString(until.time(), QLocale::ShortFormat)
                             : locale.toString(until, QLocale::ShortFormat);
    return QCoreApplication::translate("tallybird::PauseMenu",
                                       "Tallybird: recording paused until %1")
        .arg(when);
}

} // namespace tallybird
