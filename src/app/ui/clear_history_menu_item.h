#pragma once

// The "Clear history…" entry of the main menu and the tray menu, and the question it asks
// before the history goes: what is removed (every unpinned entry, here and on the synced
// devices) and what stays (the pinned ones). The name is the key of its tray menu entry.

#include <QString>

namespace tallybird {

// "clearHistory".
QString clearHistoryMenuItemName();
// "Clear history…".
QString clearHistoryMenuItemLabel();

// The confirmation's title, question, explanation and the button that clears.
QString clearHistoryDialogTitle();
QString clearHistoryQuestion();
QString clearHistoryExplanation();
QString clearHistoryConfirmLabel();

} // namespace tallybird
