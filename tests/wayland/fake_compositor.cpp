/*
 * Serves a Wayland display from its own thread. The constructor finishes the display, the optional
 * global and the socket before that thread starts, and the destructor joins it before destroying
 * anything, so the two threads never use the display at once. Binding the global yields a resource
 * with no request handlers: clients can find it, not use it.
 */
#include "fake_compositor.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallybird::test {

namespace {

void bindAnything(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource =
        wl_resource_create(client, &zwlr_data_control_manager_v1_interface, int(version), id);
    if (!resource)
        wl_client_post_no_memory(client);
}

int listenOn(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // A path as long as sun_path is refused too, because the zeroed address must keep one byte as
    // terminator.
    if (bytes.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    ::unlink(bytes.constData());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FakeCompositor::FakeCompositor(const QString &socketPath, bool withDataControl)
{
    m_display = wl_display_create();
    if (withDataControl)
        wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, 2, nullptr,
                         bindAnything);
    const int fd = listenOn(socketPath);
    m_listening = fd >= 0 && wl_display_add_socket_fd(m_display, fd) == 0;
    // Started even when listening failed, so the destructor can join unconditionally.
    m_thread = std::thread([this] {
        wl_event_loop *loop = wl_display_get_event_loop(m_display);
        while (!m_stop) {
            // The 50 ms timeout bounds how long an idle loop takes to notice m_stop.
            wl_event_loop_dispatch(loop, 50);
            wl_display_flush_clients(m_display);
        }
    });
}

FakeCompositor::~FakeCompositor()
{
    m_stop = true;
    m_thread.join();
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
}

} // namespace tallybird::test
