/*
 * Starts from the defaults in the struct and replaces each limit only when its stored setting lies
 * between 1 and the ceiling given here.
 */
#include "link_limits.h"

#include "settings_store.h"

namespace tallybird::core::link {

namespace {

// Leaves `value` untouched when the key is missing or out of range: for link.maxDepth, a stored 0
// or 1025 keeps 32. Each `max` must fit in T, as the cast does not check.
template <class T> void read(const SettingsStore &s, const char *key, T &value, std::int64_t max)
{
    if (const auto v = s.integer(key); v && *v > 0 && *v <= max)
        value = T(*v);
}

} // namespace

LinkLimits LinkLimits::load(const SettingsStore &s)
{
    LinkLimits l;
    read(s, "link.maxBytes", l.maxBytes, std::int64_t(1) << 50);
    read(s, "link.maxFiles", l.maxFiles, 100000000);
    read(s, "link.maxDepth", l.maxDepth, 1024);
    read(s, "link.maxRequestBytes", l.maxRequestBytes, 64 << 20);
    read(s, "link.idleTimeoutSeconds", l.idleTimeoutSeconds, 86400);
    read(s, "link.transfersPerPeer", l.transfersPerPeer, 64);
    read(s, "link.transfersTotal", l.transfersTotal, 256);
    read(s, "link.firstBytesTimeoutMs", l.firstBytesTimeoutMs, 60000);
    read(s, "link.handshakeTimeoutMs", l.handshakeTimeoutMs, 60000);
    read(s, "link.pendingPerAddress", l.pendingPerAddress, 1024);
    read(s, "link.pendingTotal", l.pendingTotal, 4096);
    return l;
}

} // namespace tallybird::core::link
