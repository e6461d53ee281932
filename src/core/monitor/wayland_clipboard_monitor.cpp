/*
 * Turns selection reports from a private Wayland connection into numbered notices. start() makes a
 * wake-up pipe and a thread; run() opens the connection there and alternates between dispatching
 * its events and sleeping in poll(). stop() writes to the pipe, joins the thread and only then
 * closes the pipe.
 */
#include "wayland_clipboard_monitor.h"

#include "data_control_connection.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tallybird::core {

WaylandClipboardMonitor::~WaylandClipboardMonitor() { stop(); }

void WaylandClipboardMonitor::start(ChangeFn onChange, ErrorFn onError)
{
    if (m_thread.joinable())
        return;
    // The pipe must exist before the thread, which polls its read end. On failure onError runs on
    // the caller's thread and no thread starts.
    if (::pipe(m_wake) != 0) {
        onError(std::string("cannot create the monitor's wake-up pipe: ") + std::strerror(errno));
        return;
    }
    m_thread = std::thread([this, onChange = std::move(onChange), onError = std::move(onError)] {
        run(onChange, onError);
    });
}

void WaylandClipboardMonitor::stop()
{
    if (!m_thread.joinable())
        return;
    // The byte stays in the pipe until the thread polls, so a stop before the first poll() is not
    // lost.
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(m_wake[1], &b, 1);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
}

void WaylandClipboardMonitor::run(const ChangeFn &onChange, const ErrorFn &onError)
{
    std::string error;
    auto connection = wayland::DataControlConnection::open(error);
    if (!connection) {
        onError("cannot watch the clipboard: " + error);
        return;
    }
    // The selection present at start was reported when the device was bound; only later
    // reports are changes.
    std::uint64_t sequence = 0;
    connection->onChange = [&](const wayland::DataControlSelection &s) {
        onChange(std::to_string(++sequence) + (s.present ? " offer" : " none"));
    };
    for (;;) {
        pollfd fds[2] = {{connection->fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Requests queued by a dispatch are sent before sleeping.
        if (!connection->dispatch(std::chrono::milliseconds(0))) {
            onError("stopped watching the clipboard: the Wayland connection was lost");
            return;
        }
        // A readable Wayland socket needs no branch here: the next pass dispatches it. EINTR just
        // starts another pass, since fds is rebuilt with empty revents.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            onError(std::string("stopped watching the clipboard: ") + std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return; // stop()
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            onError("stopped watching the clipboard: the Wayland connection was lost");
            return;
        }
    }
}

} // namespace tallybird::core
