/*
 * Tells terminals from other windows by comparing a lower-cased name with fixed lists. X11 class
 * names are checked against the shared list alone, Wayland app ids against that list and a second
 * one of ids. The lists are built on first use and not changed afterwards.
 */
#include "terminal_window_classes.h"

namespace tallybird::platform {

const QStringList &terminalWindowClasses()
{
    // Terminals whose paste shortcut is Ctrl+Shift+V.
    static const QStringList classes = {
        QStringLiteral("alacritty"),
        QStringLiteral("foot"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("guake"),
        QStringLiteral("kitty"),
        QStringLiteral("konsole"),
        QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("qterminal"),
        QStringLiteral("sakura"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminator"),
        QStringLiteral("terminology"),
        QStringLiteral("tilix"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("yakuake"),
        QStringLiteral("tabby"),
        QStringLiteral("terminal"),
    };
    return classes;
}

// Either part is enough, and the whole name must match: "XTerm" becomes "xterm" and is found,
// while "xterm-dev" is not.
bool isTerminalWindowClass(const QString &instanceName, const QString &className)
{
    const QStringList &known = terminalWindowClasses();
    return known.contains(instanceName.toLower()) || known.contains(className.toLower());
}

bool isTerminalAppId(const QString &appId)
{
    // These names count for app ids alone, not for window classes. Entries must be lower-case,
    // because the id is lowered before the comparison and the list is not.
    static const QStringList appIds = {
        QStringLiteral("footclient"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("org.codeberg.dnkl.foot"),
    };
    const QString id = appId.toLower();
    return terminalWindowClasses().contains(id) || appIds.contains(id);
}

} // namespace tallybird::platform
