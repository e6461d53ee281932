#pragma once

// The receiving end of one core stream: a long-lived reply port and the buffered stream given
// to the caller. Messages: tag 0 adds a decoded item; tag 2 ends the stream normally; tags 1
// and 3 and undecodable messages deliver one error event and end it. When the stream ends or
// its subscription is cancelled, the port closes, and later posts to it answer false.

#include "core_lib_errors.h"
#include "core_lib_ports.h"
#include "core_lib_reader.h"
#include "core_lib_stream.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace tallybird {

namespace detail {
inline std::atomic<int> g_sinkCounter{0};
}

template <class T>
class CoreLibStreamSink
{
public:
    using State = CoreLibStreamState<T>;

    explicit CoreLibStreamSink(const QString &callName) : m_state(std::make_shared<State>())
    {
        auto &ports = CoreLibPorts::instance();
        // Each message is decoded on the core's thread that posts it (a batch can carry
        // megabytes); the UI thread only hands the item on. The handler holds the state: the
        // port keeps the stream alive until it closes.
        m_port = ports.open(
            [](QByteArray bytes) -> CoreLibPorts::Decoded {
                auto outcome = std::make_shared<Outcome>();
                try {
                    outcome->item.emplace(
                        decodeReply<T>(std::move(bytes), ErrorDecoding::coreLibError));
                } catch (const CoreLibCloseStream &) {
                    outcome->closed = true;
                } catch (...) {
                    outcome->error = std::current_exception();
                }
                return outcome;
            },
            [s = m_state](CoreLibPorts::Decoded decoded) {
                Outcome &outcome = *std::static_pointer_cast<Outcome>(decoded);
                if (outcome.item)
                    s->addItem(std::move(*outcome.item));
                else if (outcome.closed)
                    s->close();
                else
                    s->addError(outcome.error);
            },
            QStringLiteral("CoreLibStreamSink<%1>#%2").arg(callName).arg(++detail::g_sinkCounter));
        m_state->onClose = [port = m_port] { CoreLibPorts::instance().close(port); };
    }

    std::int64_t port() const { return m_port; }
    CoreLibStream<T> stream() const { return CoreLibStream<T>(m_state); }

private:
    struct Outcome
    {
        std::optional<T> item;
        bool closed = false;
        std::exception_ptr error;
    };

    std::shared_ptr<State> m_state;
    std::int64_t m_port = 0;
};

} // namespace tallybird
