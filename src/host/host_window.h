#pragma once

// The native side of the main window: the app's WindowHost. Shows the window near the pointer
// with keyboard focus, remembering the window that had the focus before; hides it; pastes into
// the remembered window (a terminal gets its own paste key, after the text is put on the
// selection that key reads, and nothing when the clipboard holds no text); puts file lists on
// the clipboard for a copy or a move; asks Exit / Cancel; ends the event loop. Where the
// desktop lets no program type (some Wayland compositors), a paste types nothing and tells the
// user once to paste by hand.
//
// The process entry creates one and hands it to the app as a WindowHost &.

#include "native_window.h"
#include "window_host.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tallybird {

namespace platform {
struct PlatformBackends;
struct PasteRoute;
}

class HostWindow : public QObject, public WindowHost
{
    Q_OBJECT

public:
    HostWindow();
    ~HostWindow() override;

    // The top-level window the host shows and hides.
    void setMainWindow(QWidget *window);
    QWidget *mainWindow() const { return m_window; }

    bool isShown() const override;
    Result show() override;
    Result hide() override;
    QCoro::Task<Result> pasteIntoPrevious() override;
    Result putFilesOnClipboard(const QStringList &paths, FileOperation operation) override;
    QCoro::Task<bool> confirmExit() override;
    void exit() override;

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
    void placeNearPointer();
    static void syncWidgetActivation(QWidget *window);
    QString prepareSelectionFor(const platform::PasteRoute &route);
    void showPasteYourselfNotice();
    platform::PlatformBackends &backends();

    QPointer<QWidget> m_window;
    platform::NativeWindow m_remembered = 0;
    bool m_toldHowToPaste = false;
    ExitPrompt m_exitPrompt;
    std::function<void()> m_quit;
    platform::PlatformBackends *m_testBackends = nullptr;
};

} // namespace tallybird
