#include "platform_backends.h"

#include "x11_connection.h"
#include "x11_file_list_clipboard.h"
#include "x11_key_layout.h"
#include "x11_paste_keystroke.h"
#include "x11_window_focus.h"

#include "session_backend.h"
#include "wayland_clipboard_owner.h"
#include "wayland_desktop.h"
#include "xkb_key_layout.h"

#include <QtGlobal>

#include <cstdio>

// The Linux backends: the X11 set or the Wayland set, whichever the session's choice names
// (wayland::sessionBackend(), the same answer the core's clipboard monitor follows).

namespace tallybird::platform {

PlatformBackends createPlatformBackends()
{
    PlatformBackends backends;
    if (waylandSession()) {
        // Focus, paste and the clipboard through the compositor, keys through the
        // environment's XKB layout; the file list formats are the X11 ones (the same MIME
        // types).
        auto desktop = std::make_shared<WaylandDesktop>();
        backends.windowFocus = std::make_unique<WaylandWindowFocus>(desktop);
        backends.pasteKeystroke = std::make_unique<WaylandPasteKeystroke>(desktop);
        backends.keyLayout = std::make_unique<XkbKeyLayout>();
        backends.fileListClipboard = std::make_unique<X11FileListClipboard>();
        backends.clipboardOwner = std::make_unique<WaylandClipboardOwner>();
        return backends;
    }
    auto connection = std::make_shared<X11Connection>();
    backends.windowFocus = std::make_unique<X11WindowFocus>(connection);
    backends.pasteKeystroke = std::make_unique<X11PasteKeystroke>(connection);
    backends.keyLayout = std::make_unique<X11KeyLayout>(connection);
    backends.fileListClipboard = std::make_unique<X11FileListClipboard>();
    return backends;
}

} // namespace tallybird::platform

namespace tallybird::platform {

bool waylandSession()
{
    return wayland::sessionBackend().backend == wayland::SessionBackend::wayland;
}

void selectSessionBackend()
{
    const wayland::BackendChoice &choice = wayland::sessionBackend();
    std::fprintf(stderr, "Tallybird: desktop backend %s (%s)\n",
                 wayland::backendName(choice.backend), choice.reason.c_str());
    // The X11 set names windows by their X ids and types through XTest: our own window must
    // be an X window too. The Wayland set finds our window among the compositor's toplevels.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM",
                choice.backend == wayland::SessionBackend::wayland ? "wayland;xcb" : "xcb");
}

} // namespace tallybird::platform
