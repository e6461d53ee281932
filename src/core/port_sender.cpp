/*
 * Frames replies as a tag byte followed by a payload and hands them to the host's function
 * pointer. The typed methods build a frame and pass it to one posting method, which decides
 * whether it is dropped and returns false if so. The pointer is the only state, and it is atomic,
 * so one thread may set it while others post.
 */
#include "port_sender.h"

#include "logger.h"

#include <climits>
#include <string>

namespace tallybird::core {

bool PortSender::post(std::int64_t port, const wire::Bytes &message) const
{
    // Loaded once, so the null check and the call below use the same pointer even if it is
    // replaced meanwhile.
    const tallybird_post_fn fn = m_post.load();
    if (!fn) {
        logWarning(logcat::kDispatch, "reply dropped: the host has not registered a post function");
        return false;
    }
    // The length travels as a signed 32-bit number, and the tag byte counts towards the limit.
    if (message.size() > std::size_t(INT32_MAX)) {
        logError(logcat::kDispatch, "reply dropped: message too large");
        return false;
    }
    // This struct borrows the bytes of `message` and ends with this call.
    const tallybird_message msg{message.data(), std::int32_t(message.size())};
    const bool queued = fn(port, &msg);
    if (!queued)
        logDebug(logcat::kDispatch, "port " + std::to_string(port) + " is closed; reply dropped");
    return queued;
}

bool PortSender::postSuccess(std::int64_t port, const wire::Bytes &payload) const
{
    return post(port, successReply(payload));
}

bool PortSender::postError(std::int64_t port, std::string_view message) const
{
    return post(port, textReply(wire::ReplyTag::Error, message));
}

bool PortSender::postCloseStream(std::int64_t port) const
{
    // A close has no payload, so the frame is the tag alone.
    return post(port, wire::Bytes{std::uint8_t(wire::ReplyTag::CloseStream)});
}

bool PortSender::postPanic(std::int64_t port, std::string_view message) const
{
    return post(port, textReply(wire::ReplyTag::Panic, message));
}

wire::Bytes PortSender::successReply(const wire::Bytes &payload)
{
    wire::Bytes out;
    out.reserve(payload.size() + 1);
    out.push_back(std::uint8_t(wire::ReplyTag::Success));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

wire::Bytes PortSender::textReply(wire::ReplyTag tag, std::string_view message)
{
    // The host's decoder rejects malformed UTF-8, and exception texts may quote raw bytes.
    std::string text(message);
    if (!wire::isValidUtf8(text))
        for (char &c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    wire::VectorWriter w;
    w.writeU8(std::uint8_t(tag));
    w.writeString(text);
    return w.take();
}

} // namespace tallybird::core
