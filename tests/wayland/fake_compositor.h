#pragma once

// A compositor that is nothing but a registry: it lists the globals a test asks for and
// answers the core protocol, on a thread of its own. Enough to tell whether the backend choice
// looks for the right protocol, without starting a real compositor.

#include <wayland-server.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace tallybird::test {

class FakeCompositor
{
public:
    // Listens on `socketPath` (absolute). `withDataControl`: also lists
    // zwlr_data_control_manager_v1 version 2.
    FakeCompositor(const QString &socketPath, bool withDataControl);
    ~FakeCompositor();
    bool listening() const { return m_listening; }

private:
    wl_display *m_display = nullptr;
    bool m_listening = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace tallybird::test
