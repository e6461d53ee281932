/*
 * Follows the owner of the CLIPBOARD selection over a private X connection, and picks the X11 or
 * Wayland monitor for the session. start() makes the wake-up pipe and the thread; run() connects,
 * checks for XFixes, subscribes through a window of its own, then alternates between draining
 * events and sleeping. A failure in run() is reported once and ends the thread, which stop() must
 * still join before it closes the pipe.
 */
#include "clipboard_monitor.h"
#include "session_backend.h"
#include "wayland_clipboard_monitor.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tallybird::core {

namespace {

// XFixes selection events on CLIPBOARD, read on a private XCB connection. The thread sleeps
// in poll() on the connection and on a wake-up pipe, so stop() never waits for an X event.
class X11ClipboardMonitor : public ClipboardMonitor
{
public:
    ~X11ClipboardMonitor() override { stop(); }

    void start(ChangeFn onChange, ErrorFn onError) override
    {
        if (m_thread.joinable())
            return;
        if (::pipe(m_wake) != 0) {
            onError(std::string("cannot create the monitor's wake-up pipe: ") +
                    std::strerror(errno));
            return;
        }
        m_thread = std::thread([this, onChange = std::move(onChange),
                                onError = std::move(onError)] { run(onChange, onError); });
    }

    void stop() override
    {
        if (!m_thread.joinable())
            return;
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &b, 1);
        // Joined before the pipe is closed, since the thread may still be polling the read end and
        // a closed descriptor number can be reused elsewhere.
        m_thread.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
    }

private:
    void run(const ChangeFn &onChange, const ErrorFn &onError)
    {
        // Checked first for a clearer message; xcb_connect(nullptr) reads the same variable, and
        // the failure text below names it.
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) {
            onError("cannot watch the clipboard: no X display (DISPLAY is not set)");
            return;
        }
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        // xcb_connect returns a non-null object even when it fails, and that too must be released,
        // so the guard is set up before the error check and covers every return.
        struct Disconnect
        {
            xcb_connection_t *c;
            ~Disconnect() { xcb_disconnect(c); }
        } disconnect{c};
        if (xcb_connection_has_error(c)) {
            onError(std::string("cannot watch the clipboard: cannot connect to X display ") +
                    display);
            return;
        }
        // This reply belongs to the connection's cache and must not be freed, unlike the replies
        // below.
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present) {
            onError("cannot watch the clipboard: the X server lacks the XFixes extension");
            return;
        }
        // XFixes must be told which version the client speaks before it sends events.
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

        // 9 is the length of the name without its null byte; the 0 before it asks the server to
        // create the atom if it does not exist yet.
        const xcb_intern_atom_cookie_t ac = xcb_intern_atom(c, 0, 9, "CLIPBOARD");
        xcb_intern_atom_reply_t *ar = xcb_intern_atom_reply(c, ac, nullptr);
        if (!ar) {
            onError("cannot watch the clipboard: the CLIPBOARD atom is unavailable");
            return;
        }
        const xcb_atom_t clipboard = ar->atom;
        free(ar);

        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The window is never mapped; it exists only as the target to which the selection events
        // are addressed.
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_xfixes_select_selection_input(c, window, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        // XCB buffers requests. Without the flush the subscription could sit in the buffer while
        // poll() sleeps, and no event would come.
        xcb_flush(c);

        // The server assigns extension event numbers at run time, so the type is an offset from
        // first_event: with a base of 87 and an offset of 0 it is 87.
        const int notifyType = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        std::uint64_t sequence = 0;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            // Drained before each sleep: XCB may have read events into its own queue while waiting
            // for a reply, and poll() on the socket would not show those.
            while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
                // The top bit marks events sent by another client, so 215 (87 + 128) also matches
                // 87.
                if ((ev->response_type & 0x7f) == notifyType) {
                    const auto *sn = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(ev);
                    // The owner and the time it took the selection let the reader convert
                    // from exactly this owner and notice when the clipboard changes hands.
                    if (sn->selection == clipboard)
                        onChange(std::to_string(++sequence) + ' ' + std::to_string(sn->owner) +
                                 ' ' + std::to_string(sn->selection_timestamp));
                }
                free(ev);
            }
            // xcb_poll_for_event returns null both for an empty queue and for a broken connection;
            // this tells them apart.
            if (xcb_connection_has_error(c)) {
                onError("stopped watching the clipboard: the X connection was lost");
                return;
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                onError(std::string("stopped watching the clipboard: ") + std::strerror(errno));
                return;
            }
            if (fds[1].revents)
                return; // stop()
        }
    }

    std::thread m_thread;
    int m_wake[2] = {-1, -1};
};

} // namespace

std::unique_ptr<ClipboardMonitor> ClipboardMonitor::create()
{
    if (wayland::sessionBackend().backend == wayland::SessionBackend::wayland)
        return std::make_unique<WaylandClipboardMonitor>();
    return std::make_unique<X11ClipboardMonitor>();
}

} // namespace tallybird::core
