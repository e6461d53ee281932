#pragma once

#include <QString>

#include <cstddef>
#include <iterator>

namespace tallybird {

// The list actions whose keys the user can change, in this order. The last three act on the
// focused row: delete it, pin or unpin it, show it whole.
enum class ClipboardShortcutAction { nextPage, previousPage, search, deleteEntry, togglePin, preview };

inline constexpr ClipboardShortcutAction allClipboardShortcutActions[] = {
    ClipboardShortcutAction::nextPage,    ClipboardShortcutAction::previousPage,
    ClipboardShortcutAction::search,      ClipboardShortcutAction::deleteEntry,
    ClipboardShortcutAction::togglePin,   ClipboardShortcutAction::preview,
};
inline constexpr std::size_t kClipboardShortcutActionCount = std::size(allClipboardShortcutActions);

// "nextPage", "previousPage", "search", "deleteEntry", "togglePin", "preview".
QString clipboardShortcutActionName(ClipboardShortcutAction action);
// "ClipboardShortcutAction." followed by the name.
QString toString(ClipboardShortcutAction action);

} // namespace tallybird
