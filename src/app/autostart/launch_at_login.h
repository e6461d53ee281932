#pragma once

// The operating system's launch-at-login registration for one executable. On Linux a desktop
// entry in the XDG autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart);
// on Windows a value under the current user's Run key.

#include <QString>

namespace tallybird {

class LaunchAtLogin
{
public:
    // The registration starts the app with this option: it then stays in the tray instead of
    // showing its window. A start by the user shows the window.
    static constexpr const char *kStartHiddenOption = "--hidden";

    LaunchAtLogin(QString appName, QString executablePath);

    // Whether the registration is present, names this executable and is not hidden.
    bool isEnabled() const;
    // Each answers whether it succeeded.
    bool enable() const;
    bool disable() const;

    const QString &appName() const { return m_appName; }
    const QString &executablePath() const { return m_executablePath; }

#ifndef Q_OS_WIN
    // Where the desktop entry lives: <autostart folder>/tallybird.desktop.
    static QString desktopEntryPath();
    // The Exec value that starts `executablePath`, quoted and escaped for a desktop entry.
    static QString execValue(const QString &executablePath);
    // The program an Exec value starts (the inverse of execValue), empty when malformed.
    static QString programOfExec(const QString &value);
#endif

private:
    QString m_appName;
    QString m_executablePath;
};

} // namespace tallybird
