#pragma once

#include <cstdint>

namespace tallybird::core {

class PortSender;

// Thrown by a handler that answers later through `sender` (a long transfer): the call's
// worker then posts nothing itself.
struct ReplyDeferred
{
};

// What a handler knows about the call it serves. A stream handler keeps `replyPort` (or the
// port of its sink argument) and posts further messages through `sender`.
struct CallContext
{
    std::int64_t replyPort = 0;
    const PortSender &sender;
};

} // namespace tallybird::core
