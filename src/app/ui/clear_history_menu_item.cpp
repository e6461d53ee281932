#include "clear_history_menu_item.h"

#include <QCoreApplication>

namespace tallybird {

QString clearHistoryMenuItemName()
{
    return QStringLiteral("clearHistory");
}

QString clearHistoryMenuItemLabel()
{
    return QCoreApplication::translate("tallybird::ClearHistory", "Clear history…");
}

QString clearHistoryDialogTitle()
{
    return QCoreApplication::translate("tallybird::ClearHistory", "Clear history");
}

QString clearHistoryQuestion()
{
    return QCoreApplication::translate("tallybird::ClearHistory", "Clear the clipboard history?");
}

QString clearHistoryExplanation()
{
    return QCoreApplication::translate(
        "tallybird::ClearHistory",
        "Every entry that is not pinned is removed, on this device and on every device synced "
        "with it. Pinned entries stay.");
}

QString clearHistoryConfirmLabel()
{
    return QCoreApplication::translate("tallybird::ClearHistory", "Clear history");
}

} // namespace tallybird
