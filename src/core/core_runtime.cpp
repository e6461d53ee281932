#include "core_runtime.h"

#include "call_table.h"
#include "logger.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace tallybird::core {

namespace {

struct FreeDeleter
{
    void operator()(std::uint8_t *p) const { std::free(p); }
};
using OwnedBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// Enough for calls to overlap with a slow disk, few enough to stay polite on small machines.
std::size_t workerCount()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

} // namespace

CoreRuntime &CoreRuntime::instance()
{
    static CoreRuntime *runtime = new CoreRuntime; // never deleted; see the class comment
    return *runtime;
}

CoreRuntime::CoreRuntime() { registerCalls(m_dispatcher, m_app); }

bool CoreRuntime::queue(std::function<void()> task)
{
    // Checked and queued under one lock with shutdown(): a call either lands in the queue that
    // shutdown() drains, or sees the shutdown; no pool is ever started after it.
    std::lock_guard lock(m_poolMutex);
    if (m_shutDown)
        return false;
    if (!m_pool)
        m_pool = std::make_unique<ThreadPool>(workerCount());
    return m_pool->post(std::move(task));
}

void CoreRuntime::refuseAfterShutdown(std::int64_t replyPort)
{
    // No worker is left to answer from, and none may be started: the answer comes from the
    // calling thread, which is safe because the post function only queues the message.
    logDebug(logcat::kDispatch, "call after shutdown refused");
    m_sender.postPanic(replyPort, kShutDownMessage);
}

void CoreRuntime::dispatch(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                           std::int32_t capacity, std::int32_t length)
{
    OwnedBuffer buffer(data);
    std::string invalid;
    if (capacity < 0 || length < 0)
        invalid = "negative capacity (" + std::to_string(capacity) + ") or length (" +
                  std::to_string(length) + ")";
    else if (length > capacity)
        invalid = "length " + std::to_string(length) + " exceeds capacity " + std::to_string(capacity);
    else if (!data && length > 0)
        invalid = "no data for length " + std::to_string(length);
    if (!invalid.empty()) {
        const std::string message =
            "invalid argument buffer for " + Dispatcher::callLabel(functionId) + ": " + invalid;
        logWarning(logcat::kDispatch, message);
        // Answered from a worker like every other reply, so that the host never sees its
        // post function re-entered from inside core_dispatch while the core runs.
        if (!queue([this, replyPort, message] { m_sender.postPanic(replyPort, message); }))
            refuseAfterShutdown(replyPort);
        return;
    }
    // The task owns the buffer from here; a task that is never run frees it when dropped.
    auto shared = std::make_shared<OwnedBuffer>(std::move(buffer));
    const bool queued = queue([this, functionId, replyPort, shared, length] {
        run(functionId, replyPort, shared->get(), std::size_t(length));
    });
    if (!queued)
        refuseAfterShutdown(replyPort);
}

void CoreRuntime::run(std::int32_t functionId, std::int64_t replyPort, std::uint8_t *data,
                      std::size_t length)
{
    const CallContext context{replyPort, m_sender};
    const wire::Bytes reply = m_dispatcher.handle(functionId, data, length, context);
    if (!reply.empty()) // empty: the handler answers later from a thread of its own
        m_sender.post(replyPort, reply);
}

void CoreRuntime::shutdown()
{
    std::unique_ptr<ThreadPool> pool;
    {
        std::lock_guard lock(m_poolMutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
        pool = std::move(m_pool);
    }
    if (pool) {
        if (pool->isWorkerThread()) {
            // Joining ourselves would deadlock: let the workers end on their own.
            logError(logcat::kAbi, "shutdown called from a core thread; workers left running");
            pool->shutdown();
            (void)pool.release();
        } else {
            pool->shutdown();
        }
    }
    m_app.stopStreams();
    m_app.close();
    logInfo(logcat::kAbi, "core shut down");
}

} // namespace tallybird::core
