#pragma once

// Window focus and the paste keystroke on a Wayland compositor, through the wlroots protocols:
// foreign-toplevel management (which window is active, activating one) and the virtual
// keyboard (typing the paste chord: Ctrl+V, or a terminal's own key by its app id, see
// terminal_window_classes.h). One connection, used on the UI thread; each question
// first brings the compositor's view up to date with a round trip.
//
// The protocols name no process or window id: windows are numbered here, per toplevel
// handle, and our own windows are told apart by their app id (the one Qt gives them).
// Where the compositor lacks foreign-toplevel (KDE without the grant, GNOME), focus works by
// "return on hide": hiding our window hands the focus back to the previous one, which is
// then named kPreviousWindow. Where it lacks the virtual keyboard there is no paste route,
// and sendPaste says so.

#include "paste_keystroke.h"
#include "terminal_window_classes.h"
#include "window_focus.h"

#include <QString>

#include <memory>

namespace tallybird::platform {

class WaylandDesktop
{
public:
    // Connects to WAYLAND_DISPLAY. `ownAppId`: the app id of our own windows, which are never
    // reported as focused (empty: Qt's default for this process).
    explicit WaylandDesktop(QString ownAppId = {});
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop &) = delete;
    WaylandDesktop &operator=(const WaylandDesktop &) = delete;

    // The window that stands for "whichever had the focus before ours" without
    // foreign-toplevel.
    static constexpr NativeWindow kPreviousWindow = 1;

    bool tracksWindows() const;
    bool canType() const;

    NativeWindow focusedWindow();
    QString activate(NativeWindow window);
    bool exists(NativeWindow window);
    // The app id of a known window ("" when unknown).
    QString appId(NativeWindow window);
    QString sendPaste(NativeWindow target);
    PasteRoute routeFor(NativeWindow target);

    // Our own toplevel with this title (the one of ours, when there is only one): whether the
    // compositor lists it, and handing it the focus. A mapped window's own request for the
    // focus is ignored by wlroots compositors without an activation token; this one, on the
    // seat, is honoured. `justMapped`: the window was mapped for this request; when the
    // compositor has given it the focus since (as it does a new window), nothing is asked, so
    // that a focus the user has moved on in the meantime is not taken back. Answers an error
    // text, empty when asked (or when nothing was to ask).
    bool ownWindowListed(const QString &title);
    QString activateOwnWindow(const QString &title, bool justMapped);

    struct Impl;

private:
    TerminalPaste terminalPasteOf(NativeWindow target);

    std::unique_ptr<Impl> m;
};

class WaylandWindowFocus final : public WindowFocus
{
public:
    explicit WaylandWindowFocus(std::shared_ptr<WaylandDesktop> desktop) : m_desktop(std::move(desktop)) {}
    NativeWindow focusedWindow() override { return m_desktop->focusedWindow(); }
    QString activate(NativeWindow window) override { return m_desktop->activate(window); }
    bool exists(NativeWindow window) override { return m_desktop->exists(window); }
    WaylandDesktop &desktop() { return *m_desktop; }

private:
    std::shared_ptr<WaylandDesktop> m_desktop;
};

class WaylandPasteKeystroke final : public PasteKeystroke
{
public:
    explicit WaylandPasteKeystroke(std::shared_ptr<WaylandDesktop> desktop) : m_desktop(std::move(desktop)) {}
    PasteRoute routeFor(NativeWindow target) override { return m_desktop->routeFor(target); }
    QString sendPaste(NativeWindow target) override { return m_desktop->sendPaste(target); }
    bool available() const override { return m_desktop->canType(); }

private:
    std::shared_ptr<WaylandDesktop> m_desktop;
};

} // namespace tallybird::platform
