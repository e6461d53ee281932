#include "terminal_window_classes.h"

namespace tallybird::platform {

namespace {

// Terminals whose paste key is Ctrl+Shift+V (reading CLIPBOARD).
const QStringList &controlShiftVClasses()
{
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
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminator"),
        QStringLiteral("terminology"),
        QStringLiteral("tilix"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("yakuake"),
        QStringLiteral("tabby"),
        QStringLiteral("terminal"),
    };
    return classes;
}

// Terminals that bind no key to CLIPBOARD by default and paste PRIMARY with Shift+Insert.
// xterm's WM_CLASS is "xterm" / "XTerm" (uxterm and lxterm: "uxterm" / "UXTerm"), rxvt-unicode's
// "urxvt" / "URxvt" (also for urxvtc's windows).
const QStringList &shiftInsertClasses()
{
    static const QStringList classes = {
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("lxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"),
    };
    return classes;
}

} // namespace

const QStringList &terminalWindowClasses()
{
    static const QStringList classes = controlShiftVClasses() + shiftInsertClasses();
    return classes;
}

TerminalPaste terminalPasteForWindowClass(const QString &instanceName, const QString &className)
{
    const QString instance = instanceName.toLower();
    const QString cls = className.toLower();
    if (shiftInsertClasses().contains(instance) || shiftInsertClasses().contains(cls))
        return TerminalPaste::shiftInsert;
    if (controlShiftVClasses().contains(instance) || controlShiftVClasses().contains(cls))
        return TerminalPaste::controlShiftV;
    return TerminalPaste::none;
}

bool isTerminalWindowClass(const QString &instanceName, const QString &className)
{
    return terminalPasteForWindowClass(instanceName, className) != TerminalPaste::none;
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

TerminalPaste terminalPasteForAppId(const QString &appId)
{
    if (shiftInsertClasses().contains(appId.toLower()))
        return TerminalPaste::shiftInsert;
    return isTerminalAppId(appId) ? TerminalPaste::controlShiftV : TerminalPaste::none;
}

} // namespace tallybird::platform
