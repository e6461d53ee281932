#pragma once

// The five choices of the main menu and the tray menu. A value's position is also the index of
// the page it shows; its name is the key of the matching tray menu entry.

#include <QList>
#include <QString>

#include <optional>

namespace tallybird {

enum class MainMenuItem { clipboardRecord = 0, preference = 1, cloud = 2, about = 3, exit = 4 };

QList<MainMenuItem> allMainMenuItems();
// "clipboardRecord", "preference", "cloud", "about", "exit".
QString mainMenuItemName(MainMenuItem item);
// "Clipboard", "Preference", "Cloud", "About", "Exit".
QString mainMenuItemLabel(MainMenuItem item);
// The value whose name equals `name` exactly.
std::optional<MainMenuItem> mainMenuItemFromName(const QString &name);

} // namespace tallybird
