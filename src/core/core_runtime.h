#pragma once

// The process-wide core behind the C exports: the post function, the worker threads, the
// dispatcher and the app state. Created on first use and deliberately never destroyed, so
// that no static destructor races a host that exits without calling the shutdown hook.

#include "core_app.h"
#include "dispatcher.h"
#include "port_sender.h"
#include "thread_pool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tallybird::core {

class CoreRuntime
{
public:
    static CoreRuntime &instance();

    PortSender &sender() { return m_sender; }

    // Takes ownership of `data` (malloc'ed; freed here with free) and queues the call.
    // Bad buffer arguments are answered with a panic; after shutdown nothing is answered.
    void dispatch(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                  std::int32_t capacity, std::int32_t length);

    // Finishes every call already queued, stops the workers and closes the database.
    // Idempotent.
    void shutdown();

private:
    CoreRuntime();
    ThreadPool &pool();
    void run(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data, std::size_t length);

    PortSender m_sender;
    CoreApp m_app;
    Dispatcher m_dispatcher;
    std::mutex m_poolMutex;
    std::unique_ptr<ThreadPool> m_pool; // started by the first dispatch
    std::atomic<bool> m_shutDown{false};
};

} // namespace tallybird::core
