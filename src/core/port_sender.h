#pragma once

// Delivers reply bytes to the host through the post function it registered. Handlers that
// serve a stream keep their reply port and post many messages to it over time.

#include "tallybird_core.h"
#include "wire.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tallybird::core {

class PortSender
{
public:
    void setPostFunction(tallybird_post_fn post) { m_post.store(post); }
    bool hasPostFunction() const { return m_post.load() != nullptr; }

    // Posts one message; false when no post function is set or the host's port is closed.
    bool post(std::int64_t port, const wire::Bytes &message) const;

    bool postSuccess(std::int64_t port, const wire::Bytes &payload) const;
    bool postError(std::int64_t port, std::string_view message) const;
    bool postCloseStream(std::int64_t port) const;
    bool postPanic(std::int64_t port, std::string_view message) const;

    // Reply framing: tag byte, then the payload.
    static wire::Bytes successReply(const wire::Bytes &payload);
    static wire::Bytes textReply(wire::ReplyTag tag, std::string_view message);

private:
    std::atomic<tallybird_post_fn> m_post{nullptr};
};

} // namespace tallybird::core
