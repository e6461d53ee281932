#pragma once

// The records a device link travels in between the sync engine and the link manager: what a
// device publishes about its link in its device file, and another device as the latest
// listing of the sync space showed it.

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird::core::link {

// What a device publishes about its link (port 0: none).
struct LinkAdvert
{
    std::uint16_t port = 0;
    std::vector<std::string> lan;
    std::string pin;
};

// What the sync space says about another device.
struct PeerRecord
{
    std::string clientId;
    std::string name;
    LinkAdvert link;      // port 0: the device publishes no link
    bool offline = false; // its heartbeat is stale
};

} // namespace tallybird::core::link
