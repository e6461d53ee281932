/*
 * Turns menu choices into fixed names and translated labels, and names back into choices. The
 * reverse lookup has no table of its own: it walks the list of choices and compares names, so a
 * choice has to be in both the list and the name switch to be found.
 */
#include "main_menu_item.h"

#include <QCoreApplication>

namespace tallybird {

QList<MainMenuItem> allMainMenuItems()
{
    return {MainMenuItem::clipboardRecord, MainMenuItem::preference, MainMenuItem::cloud,
            MainMenuItem::about, MainMenuItem::exit};
}

QString mainMenuItemName(MainMenuItem item)
{
    switch (item) {
    case MainMenuItem::clipboardRecord:
        return QStringLiteral("clipboardRecord");
    case MainMenuItem::preference:
        return QStringLiteral("preference");
    case MainMenuItem::cloud:
        return QStringLiteral("cloud");
    case MainMenuItem::about:
        return QStringLiteral("about");
    case MainMenuItem::exit:
        return QStringLiteral("exit");
    }
    // Reached only by a value cast from outside the enum.
    return QString();
}

QString mainMenuItemLabel(MainMenuItem item)
{
    switch (item) {
    case MainMenuItem::clipboardRecord:
        return QCoreApplication::translate("tallybird::MainMenu", "Clipboard");
    case MainMenuItem::preference:
        return QCoreApplication::translate("tallybird::MainMenu", "Preference");
    case MainMenuItem::cloud:
        return QCoreApplication::translate("tallybird::MainMenu", "Cloud");
    case MainMenuItem::about:
        return QCoreApplication::translate("tallybird::MainMenu", "About");
    case MainMenuItem::exit:
        return QCoreApplication::translate("tallybird::MainMenu", "Exit");
    }
    return QString();
}

std::optional<MainMenuItem> mainMenuItemFromName(const QString &name)
{
    // The comparison is case-sensitive: "cloud" gives MainMenuItem::cloud, while "Cloud" matches
    // none of the names and gives nullopt.
    for (MainMenuItem item : allMainMenuItems())
        if (mainMenuItemName(item) == name)
            return item;
    return std::nullopt;
}

} // namespace tallybird
