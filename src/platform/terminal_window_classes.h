#pragma once

// Terminal emulators do not paste with Ctrl+V: the program running inside them receives it as
// a control character (^V). Each family binds a paste key of its own, and not all read the
// same selection:
//
//   Ctrl+Shift+V   reads CLIPBOARD (VTE and Qt terminals, kitty, alacritty, foot, st, ...)
//   Shift+Insert   reads PRIMARY (xterm and the rxvt family, which bind no key to CLIPBOARD:
//                  Ctrl+Shift+V there types ^V as well)
//
// Terminals are recognised by their window class (X11) or app id (Wayland).

#include <QString>
#include <QStringList>

namespace tallybird::platform {

enum class TerminalPaste {
    none,          // not a terminal: Ctrl+V
    controlShiftV, // Ctrl+Shift+V, reads CLIPBOARD
    shiftInsert,   // Shift+Insert, reads PRIMARY
};

// The lower-case window class names (X11 WM_CLASS instance or class part) of the terminals we
// know, of either paste key. Kept in terminal_window_classes.cpp; extend it there.
const QStringList &terminalWindowClasses();

// How to paste into a window with this WM_CLASS (instance and class name). Case-insensitive;
// a Shift+Insert terminal wins when the two parts disagree.
TerminalPaste terminalPasteForWindowClass(const QString &instanceName, const QString &className);

// Whether a window with this WM_CLASS is a terminal (of either paste key).
bool isTerminalWindowClass(const QString &instanceName, const QString &className);

// Whether a Wayland app id (the toplevel's app_id, often the reverse-domain desktop file
// name such as org.kde.konsole) names a terminal. Case-insensitive.
bool isTerminalAppId(const QString &appId);

// How to paste into a toplevel with this Wayland app id. An X11 program under XWayland is
// listed with its WM_CLASS class name as app id ("XTerm", "URxvt"), so xterm and the rxvt
// family paste with Shift+Insert there as well. Case-insensitive.
TerminalPaste terminalPasteForAppId(const QString &appId);

} // namespace tallybird::platform
