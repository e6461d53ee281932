#pragma once

// Maps function ids to handlers. A call is handled in two steps: its arguments are decoded
// from the argument buffer (any WireError becomes "malformed arguments for <call>: ..."),
// then the handler runs and its result is encoded. Every outcome is one reply message:
// tag 0 with the result, or tag 3 (panic) with a message for bad input and failures.

#include "call_context.h"
#include "calls.h"
#include "records.h"
#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tallybird::core {

class Dispatcher
{
public:
    // A decoded call, ready to run; returns the success payload.
    using Invocation = std::function<wire::Bytes(const CallContext &)>;
    // Decodes the arguments of one call (throws WireError) and binds them.
    using Decoder = std::function<Invocation(wire::Reader &)>;

    // Registers a handler `R fn(const CallContext &, Args...)`; arguments are decoded in
    // order with wire::decode and must fill the buffer exactly.
    template <class... Args, class Fn> void add(calls::FunctionId id, Fn fn);

    // Registers a call that answers a panic "unsupported call: <name>".
    void addUnsupported(calls::FunctionId id);

    // Decodes and runs one call synchronously and returns the complete reply message, or an
    // empty one when the handler answers later on its own (ReplyDeferred). Never throws.
    wire::Bytes handle(std::int32_t functionId, const std::uint8_t *data, std::size_t length,
                       const CallContext &context) const noexcept;

    // Decode step only: the panic reply for undecodable input, or an empty vector when the
    // arguments are well formed. Used by the fuzzer to exercise every decoder.
    wire::Bytes checkArguments(std::int32_t functionId, const std::uint8_t *data,
                               std::size_t length) const noexcept;

    static std::string callLabel(std::int32_t functionId);

private:
    struct Entry
    {
        std::string name;
        Decoder decode;
    };

    const Entry *find(std::int32_t functionId) const;

    std::map<std::int32_t, Entry> m_entries;
};

template <class... Args, class Fn> void Dispatcher::add(calls::FunctionId id, Fn fn)
{
    Decoder decoder = [fn](wire::Reader &r) -> Invocation {
        // Braced initialisation decodes the arguments left to right, in wire order.
        std::tuple<std::decay_t<Args>...> args{wire::decode<std::decay_t<Args>>(r)...};
        r.expectEnd();
        return [fn, args = std::move(args)](const CallContext &ctx) mutable -> wire::Bytes {
            using R = std::invoke_result_t<Fn, const CallContext &, std::decay_t<Args>...>;
            auto call = [&](auto &...a) -> decltype(auto) { return fn(ctx, std::move(a)...); };
            if constexpr (std::is_void_v<R>) {
                std::apply(call, args);
                return {};
            } else {
                return wire::encodeToBytes(std::apply(call, args));
            }
        };
    };
    m_entries[std::int32_t(id)] = Entry{std::string(calls::callName(id)), std::move(decoder)};
}

} // namespace tallybird::core
