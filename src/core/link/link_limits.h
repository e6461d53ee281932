#pragma once

// Limits of device links, kept in the settings table (keys "link.*"); a missing or out-of-range
// value means the default.

#include <cstdint>

namespace tallybird::core {
class SettingsStore;
}

namespace tallybird::core::link {

struct LinkLimits
{
    std::uint64_t maxBytes = std::uint64_t(1) << 30;  // link.maxBytes: bytes per fetch
    std::uint32_t maxFiles = 10000;                   // link.maxFiles: files per fetch
    std::uint32_t maxDepth = 32;                      // link.maxDepth: folder levels
    std::uint32_t maxRequestBytes = 1 << 20;          // link.maxRequestBytes: request body
    std::uint32_t idleTimeoutSeconds = 30;            // link.idleTimeoutSeconds
    std::uint32_t transfersPerPeer = 2;               // link.transfersPerPeer
    std::uint32_t transfersTotal = 4;                 // link.transfersTotal

    static LinkLimits load(const SettingsStore &settings);
};

} // namespace tallybird::core::link
