#pragma once

// The process-wide core behind the C exports: the post function, the worker threads, the
// dispatcher and the app state. Created on first use and deliberately never destroyed, so
// that no static destructor races a host that exits without calling the shutdown hook.

#include "core_app.h"
#include "dispatcher.h"
#include "port_sender.h"
#include "thread_pool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tallybird::core {

class CoreRuntime
{
public:
    static CoreRuntime &instance();

    PortSender &sender() { return m_sender; }

    // Takes ownership of `data` (malloc'ed; freed here with free) and queues the call.
    // Bad buffer arguments are answered with a panic. A call that arrives once shutdown()
    // has begun is answered at once with the panic kShutDownMessage and starts no thread.
    void dispatch(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                  std::int32_t capacity, std::int32_t length);

    // Finishes every call already queued, stops the workers and closes the database.
    // Idempotent.
    void shutdown();

    static constexpr const char *kShutDownMessage =
        "the core is shut down: no calls are accepted after the shutdown hook";

private:
    CoreRuntime();
    // Queues `task` on the workers (started by the first call); false once shut down.
    bool queue(std::function<void()> task);
    void refuseAfterShutdown(std::int64_t replyPort);
    void run(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data, std::size_t length);

    PortSender m_sender;
    CoreApp m_app;
    Dispatcher m_dispatcher;
    std::mutex m_poolMutex;
    std::unique_ptr<ThreadPool> m_pool; // started by the first dispatch; guarded by m_poolMutex
    bool m_shutDown = false;            // guarded by m_poolMutex
};

} // namespace tallybird::core
