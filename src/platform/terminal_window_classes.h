#pragma once

// Terminal emulators paste with Ctrl+Shift+V (Ctrl+V is a control character for the program
// running inside them). They are recognised by their window class.

#include <QString>
#include <QStringList>

namespace tallybird::platform {

// The lower-case window class names (X11 WM_CLASS instance or class part) of the terminals we
// know. Kept in terminal_window_classes.cpp; extend it there.
const QStringList &terminalWindowClasses();

// Whether a window with this WM_CLASS (instance and class name) is a terminal. Case-insensitive.
bool isTerminalWindowClass(const QString &instanceName, const QString &className);

// Whether a Wayland app id (the toplevel's app_id, often the reverse-domain desktop file
// name such as org.kde.konsole) names a terminal. Case-insensitive.
bool isTerminalAppId(const QString &appId);

} // namespace tallybird::platform
