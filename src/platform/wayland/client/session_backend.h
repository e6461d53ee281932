#pragma once

// Which set of desktop backends serves this session, decided once per process:
//   TALLYBIRD_BACKEND=wayland or =x11   forces the choice;
//   otherwise Wayland when WAYLAND_DISPLAY names a compositor that offers the data-control
//   protocol (sway and other wlroots desktops, KDE Plasma), else X11 (X11 sessions, and GNOME,
//   whose XWayland lets X clients see and read every copy without focus).
// The core and the app each ask; both see the same environment and compositor, so they agree.

#include <string>

namespace tallybird::wayland {

enum class SessionBackend { x11, wayland };

struct BackendChoice
{
    SessionBackend backend = SessionBackend::x11;
    // Why, in a few words, for the one log line ("data-control offered by the compositor").
    std::string reason;
};

// Decided on the first call (a short connection to the compositor), then answered from memory.
// Thread-safe.
const BackendChoice &sessionBackend();

// The decision itself, without the memory: for tests.
BackendChoice decideSessionBackend();

// Whether the compositor WAYLAND_DISPLAY names offers zwlr_data_control_manager_v1 (version 2
// or later). False when there is no compositor to ask.
bool compositorOffersDataControl();

const char *backendName(SessionBackend backend);

} // namespace tallybird::wayland
