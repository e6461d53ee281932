#pragma once

// The X11 lookup of the application behind the CLIPBOARD owner window, over an xcb
// connection of its own (opened on first use, opened again after it broke).
//
// Toolkits often own the selection with an unmapped helper window that carries no hints of
// its own (Qt's carries only a name, xclip's nothing at all), so the lookup goes:
//   1. the owner window's WM_CLASS (class part, else instance);
//   2. its _NET_WM_PID, when its WM_CLIENT_MACHINE is absent or this host;
//   3. when either is missing, the windows its hints point to (WM_CLIENT_LEADER,
//      WM_TRANSIENT_FOR, the WM_HINTS window group), one level: their WM_CLASS and
//      _NET_WM_PID the same way, first answer wins;
//   4. the X server's own word on which local process made the window (the X-Resource
//      extension's client ids, where the server offers version 1.2): it needs no hint and is
//      taken over a pid a window claims for itself.
// The process's executable is the base name of /proc/<pid>/exe, else its comm.
// The requests for one window are sent together and answered in one round trip.

#include "clipboard_source.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace tallybird::platform {

class X11ClipboardSource final : public ClipboardSourceLookup
{
public:
    // `displayName` empty: $DISPLAY.
    explicit X11ClipboardSource(QByteArray displayName = {});
    ~X11ClipboardSource() override;
    X11ClipboardSource(const X11ClipboardSource &) = delete;
    X11ClipboardSource &operator=(const X11ClipboardSource &) = delete;

    OwnerApplication applicationOf(std::uint32_t owner) override;

    // The executable file name of local process `pid` (the base name of /proc/<pid>/exe, else
    // its comm); empty when the process is gone or not ours to see.
    static QString executableOfProcess(std::uint32_t pid);

private:
    struct WindowFacts;
    bool connect();
    WindowFacts factsOf(std::uint32_t window);
    std::optional<std::uint32_t> serverPidOf(std::uint32_t window);
    std::uint32_t currentOwner();

    QByteArray m_displayName;
    xcb_connection_t *m_conn = nullptr;
    std::uint32_t m_clipboard = 0;
    std::uint32_t m_wmPid = 0;
    std::uint32_t m_clientLeader = 0;
    std::uint32_t m_hostName = 0;
    bool m_hasClientIds = false; // X-Resource 1.2 or later
    QByteArray m_localHost;
};

} // namespace tallybird::platform
