#pragma once

// A private D-Bus session bus for one test process and its children, started before the
// QApplication (Qt connects to the session bus once) and stopped by its PID at the end.

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

namespace tallybird::test {

class PrivateBus
{
public:
    // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it (unset when it fails).
    PrivateBus()
    {
        if (FILE *out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r")) {
            char address[512] = {}, pid[32] = {};
            const bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
            ::pclose(out);
            if (ok) {
                m_pid = pid_t(std::atoi(pid));
                qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
                return;
            }
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~PrivateBus()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

private:
    pid_t m_pid = 0;
};

} // namespace tallybird::test
