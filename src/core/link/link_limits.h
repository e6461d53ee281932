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
    // Connections that have not finished their handshake yet:
    std::uint32_t firstBytesTimeoutMs = 1500;         // link.firstBytesTimeoutMs: until the first byte
    std::uint32_t handshakeTimeoutMs = 4000;          // link.handshakeTimeoutMs: until it is complete
    std::uint32_t pendingPerAddress = 8;              // link.pendingPerAddress: at once from one address
    std::uint32_t pendingTotal = 64;                  // link.pendingTotal: at once in total

    static LinkLimits load(const SettingsStore &settings);
};

} // namespace tallybird::core::link
