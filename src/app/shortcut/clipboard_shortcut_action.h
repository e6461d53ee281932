#pragma once

#include <QString>

namespace tallybird {

// The list actions whose keys the user can change, in this order.
enum class ClipboardShortcutAction { nextPage, previousPage, search };

inline constexpr ClipboardShortcutAction allClipboardShortcutActions[] = {
    ClipboardShortcutAction::nextPage,
    ClipboardShortcutAction::previousPage,
    ClipboardShortcutAction::search,
};

// "nextPage", "previousPage", "search".
QString clipboardShortcutActionName(ClipboardShortcutAction action);
// "ClipboardShortcutAction." followed by the name.
QString toString(ClipboardShortcutAction action);

} // namespace tallybird
