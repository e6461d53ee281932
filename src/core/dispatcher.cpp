/*
 * Turns a numeric function id and its raw argument bytes into reply bytes. A call passes through
 * two stages: the entry's decoder reads the arguments and returns an invocation, and the work
 * happens only when that invocation is called with a context. handle() runs both stages, while
 * checkArguments() stops after the first. Exceptions from either stage become Panic replies, since
 * both methods are noexcept.
 */
#include "dispatcher.h"

#include "logger.h"
#include "port_sender.h"

#include <exception>
#include <stdexcept>

namespace tallybird::core {

// The refusal is thrown by the invocation, not the decoder, so checkArguments() accepts such a
// call and handle() answers it with a Panic reply.
void Dispatcher::addUnsupported(calls::FunctionId id)
{
    std::string name(calls::callName(id));
    // Arguments are not decoded: the call is refused whatever it carries.
    Decoder decoder = [name](wire::Reader &) -> Invocation {
        return [name](const CallContext &) -> wire::Bytes {
            throw std::runtime_error("unsupported call: " + name);
        };
    };
    m_entries[std::int32_t(id)] = Entry{name, std::move(decoder)};
}

const Dispatcher::Entry *Dispatcher::find(std::int32_t functionId) const
{
    // The result points into m_entries, so that entry must not be erased or reassigned while a
    // caller still uses it.
    const auto it = m_entries.find(functionId);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::string Dispatcher::callLabel(std::int32_t functionId)
{
    const auto call = calls::findCall(functionId);
    return call ? std::string(call->name) : "function id " + std::to_string(functionId);
}

wire::Bytes Dispatcher::checkArguments(std::int32_t functionId, const std::uint8_t *data,
                                       std::size_t length) const noexcept
{
    try {
        const Entry *entry = find(functionId);
        if (!entry)
            return PortSender::textReply(wire::ReplyTag::Panic,
                                         "unknown function id " + std::to_string(functionId));
        wire::Reader reader(data, length);
        // Caught here, where the entry is known, so that the reply can name the call.
        try {
            (void)entry->decode(reader);
        } catch (const wire::WireError &e) {
            return PortSender::textReply(wire::ReplyTag::Panic, "malformed arguments for " +
                                                                    entry->name + ": " + e.what());
        }
        // Empty means the arguments decoded; otherwise the result is a finished Panic reply.
        return {};
    } catch (const std::exception &e) {
        return PortSender::textReply(wire::ReplyTag::Panic, e.what());
    } catch (...) {
        return PortSender::textReply(wire::ReplyTag::Panic, "unknown failure");
    }
}

wire::Bytes Dispatcher::handle(std::int32_t functionId, const std::uint8_t *data,
                               std::size_t length, const CallContext &context) const noexcept
{
    try {
        const Entry *entry = find(functionId);
        if (!entry) {
            logWarning(logcat::kDispatch, "call refused: unknown function id " +
                                              std::to_string(functionId));
            return PortSender::textReply(wire::ReplyTag::Panic,
                                         "unknown function id " + std::to_string(functionId));
        }
        Invocation invocation;
        // Kept apart from the invocation's try, so a WireError thrown while the call runs is not
        // reported as malformed arguments.
        try {
            // The reader is destroyed before the invocation runs, so an invocation must not keep a
            // reference to it.
            wire::Reader reader(data, length);
            invocation = entry->decode(reader);
        } catch (const wire::WireError &e) {
            // The decoder's message names positions and lengths, never argument contents.
            const std::string message = "malformed arguments for " + entry->name + ": " + e.what();
            logWarning(logcat::kDispatch, message);
            return PortSender::textReply(wire::ReplyTag::Panic, message);
        }
        try {
            return PortSender::successReply(invocation(context));
        } catch (const ReplyDeferred &) {
            return {}; // the handler's own thread answers
        } catch (const std::exception &e) {
            logWarning(logcat::kDispatch, entry->name + " failed: " + e.what());
            return PortSender::textReply(wire::ReplyTag::Panic, e.what());
        }
    } catch (const std::exception &e) {
        return PortSender::textReply(wire::ReplyTag::Panic, e.what());
    } catch (...) {
        // Takes whatever is not a std::exception from the decoder or the invocation; leaving a
        // noexcept function, it would end the process.
        return PortSender::textReply(wire::ReplyTag::Panic, "unknown failure");
    }
}

} // namespace tallybird::core
