#include "clipboard_shortcut_action.h"

namespace tallybird {

QString clipboardShortcutActionName(ClipboardShortcutAction action)
{
    switch (action) {
    case ClipboardShortcutAction::nextPage: return QStringLiteral("nextPage");
    case ClipboardShortcutAction::previousPage: return QStringLiteral("previousPage");
    case ClipboardShortcutAction::search: return QStringLiteral("search");
    case ClipboardShortcutAction::deleteEntry: return QStringLiteral("deleteEntry");
    case ClipboardShortcutAction::togglePin: return QStringLiteral("togglePin");
    case ClipboardShortcutAction::preview: return QStringLiteral("preview");
    }
    return {};
}

QString toString(ClipboardShortcutAction action)
{
    return QStringLiteral("ClipboardShortcutAction.") + clipboardShortcutActionName(action);
}

} // namespace tallybird
