#pragma once

#include <cstdint>

namespace tallybird::core {

class PortSender;

// What a handler knows about the call it serves. A stream handler keeps `replyPort` (or the
// port of its sink argument) and posts further messages through `sender`.
struct CallContext
{
    std::int64_t replyPort = 0;
    const PortSender &sender;
};

} // namespace tallybird::core
