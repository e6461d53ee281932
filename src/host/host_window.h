#pragma once

// The native side of the main window: answers the app's calls on "host_platform_channel".
//
//   "isMainWindowShow"            → bool: the window is visible (and not minimised)
//   "showMainWindow" bool         → shows it near the pointer with keyboard focus, or hides it;
//                                   answers nothing. Showing remembers the window that had the
//                                   focus before.
//   "pasteCurrentContext"         → gives the focus back to the remembered window and types
//                                   the paste chord there (a terminal's own paste key, after
//                                   the text is put on the selection that key reads; nothing
//                                   when the clipboard holds no text for a terminal); answers
//                                   nothing, or an error. Where
//                                   the desktop lets no program type (some Wayland
//                                   compositors), it types nothing and tells the user once
//                                   to paste by hand.
//   "setCopyFileListOnClipboard" [paths]  → text: "" or why the files were not placed
//   "setCutDirectoryOnClipboard" dir      → text: "" or why; places the directory's entries
//                                           (the received files) for a move
//   "confirmExit"                 → bool, from an Exit / Cancel dialog
//   "exit"                        → answers, then quits the event loop
//
// Anything else is answered "not implemented"; an argument of the wrong type is an error
// answer.

#include "method_channel.h"
#include "native_window.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

namespace tallybird {

namespace platform {
struct PlatformBackends;
struct PasteRoute;
}

class HostWindow : public QObject
{
    Q_OBJECT

public:
    // Created on first use; registers itself on the channel and the image-cache release of
    // the hide.
    static HostWindow &instance();

    // The top-level window the host shows and hides. The shell calls this once; it also
    // installs the application-wide KeyboardStateFilter.
    void setMainWindow(QWidget *window);
    QWidget *mainWindow() const { return m_window; }

    // Shows the main window near the pointer with keyboard focus, as "showMainWindow" true
    // does. The process entry calls it directly for a start that is not a launch at login:
    // whether the window is visible at start is the host's own decision.
    void show();

    // The window that had the focus when ours was last shown, 0 if none.
    platform::NativeWindow rememberedWindow() const { return m_remembered; }

    // Test seams. The exit prompt gets a callback to call once with the user's answer; the
    // default is a modal Exit / Cancel dialog over the main window. The quit function ends the
    // process's event loop. An empty function restores the default.
    using ExitPrompt = std::function<void(QWidget *parent, std::function<void(bool)> answer)>;
    void setExitPromptForTesting(ExitPrompt prompt);
    void setQuitForTesting(std::function<void()> quit);
    // Replaces the platform backends (nullptr restores the real ones).
    void setBackendsForTesting(platform::PlatformBackends *backends);

    // Builds and shows the default exit dialog (exposed so its look can be checked).
    static void showExitDialog(QWidget *parent, std::function<void(bool)> answer);

private:
    HostWindow();

    void handle(const QString &method, const QVariant &argument, const MethodResult &result);
    void hide();
    void placeNearPointer();
    static void syncWidgetActivation(QWidget *window);
    void paste(const MethodResult &result);
    QString prepareSelectionFor(const platform::PasteRoute &route);
    void showPasteYourselfNotice();
    QString copyFileList(const QVariant &argument);
    QString cutDirectory(const QVariant &argument);
    platform::PlatformBackends &backends();

    QPointer<QWidget> m_window;
    platform::NativeWindow m_remembered = 0;
    bool m_toldHowToPaste = false;
    ExitPrompt m_exitPrompt;
    std::function<void()> m_quit;
    platform::PlatformBackends *m_testBackends = nullptr;
};

} // namespace tallybird
