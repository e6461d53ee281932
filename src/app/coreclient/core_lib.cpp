#include "core_lib.h"

#include "core_lib_api_impl.h"
#include "core_lib_errors.h"
#include "core_lib_ports.h"
#include "core_lib_wire.h"

#include "calls.h"

#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)
Q_LOGGING_CATEGORY(lcCore, "tallybird.core")

namespace tallybird {

namespace {

struct State
{
    std::unique_ptr<CoreLibWire> wire;
    std::unique_ptr<CoreLibApi> api;
};

// Both live until the process ends: core threads may use them while it shuts down.
State *g_state = nullptr;
bool g_initializing = false;

std::atomic<tallybird_shutdown_fn> g_shutdown{nullptr};

// A load begun by beginLoading. The thread writes `wire` or `error`, then finishes `done`;
// init() reads them only after `done` has finished.
struct Loading
{
    std::thread thread;
    QFuture<void> done;
    std::unique_ptr<CoreLibWire> wire;
    std::exception_ptr error;
};
Loading *g_loading = nullptr;

// The library opened by the background load, or its failure rethrown; nullptr when no load was
// begun (or it was already taken).
QCoro::Task<std::unique_ptr<CoreLibWire>> takeLoadedLibrary()
{
    if (!g_loading)
        co_return std::unique_ptr<CoreLibWire>();
    co_await g_loading->done;
    std::unique_ptr<Loading> loading(std::exchange(g_loading, nullptr));
    loading->thread.join();
    if (loading->error)
        std::rethrow_exception(loading->error);
    co_return std::move(loading->wire);
}

void runShutdownHook()
{
    if (auto fn = g_shutdown.exchange(nullptr))
        fn(nullptr);
}

// The core's log lines go through Qt's message handling under "tallybird.core.<category>".
void logFromCore(std::int32_t level, const char *category, const char *text)
{
    const QString line = QStringLiteral("[%1] %2").arg(QString::fromUtf8(category ? category : ""),
                                                       QString::fromUtf8(text ? text : ""));
    switch (level) {
    case 0: qCDebug(lcCore).noquote() << line; break;
    case 1: qCInfo(lcCore).noquote() << line; break;
    case 2: qCWarning(lcCore).noquote() << line; break;
    default: qCCritical(lcCore).noquote() << line; break;
    }
}

tallybird_host_api g_hostApi{sizeof(tallybird_host_api), &logFromCore};

} // namespace

QCoro::Task<void> CoreLib::init()
{
    if (g_state || g_initializing)
        throw StateError(QStringLiteral(
            "CoreLib must not be initialized twice: init() was already called in this process"));
    g_initializing = true;
    struct Reset
    {
        ~Reset() { g_initializing = false; }
    } reset;

    auto wire = co_await takeLoadedLibrary();
    if (!wire)
        wire = CoreLibWire::open();
    qCDebug(lcBridge).noquote() << "core library opened" << wire->debugText();

    const std::int32_t coreHash = wire->contentHash();
    if (coreHash != calls::kContentHash)
        throw StateError(
            QStringLiteral("Content hash mismatch: the app expects %1 but the core library (%2) "
                           "reports %3. The app and the core were built from different versions "
                           "of the call surface and must be rebuilt together.")
                .arg(calls::kContentHash)
                .arg(wire->debugText())
                .arg(coreHash));

    auto state = std::make_unique<State>();
    state->api = createCoreLibApi(*wire);
    state->wire = std::move(wire);

    CoreLibPorts::instance(); // created on the UI thread before the core can post
    state->wire->storePostFunction(&CoreLibPorts::postFromCore);
    state->wire->initHostApi(&g_hostApi);
    static std::once_flag hookOnce;
    tallybird_shutdown_fn hook = state->wire->createShutdownCallback();
    std::call_once(hookOnce, [hook] {
        g_shutdown = hook;
        qAddPostRoutine(&runShutdownHook); // the UI runtime goes away
        std::atexit(&runShutdownHook);     // the process ends without it
    });

    g_state = state.release();
    co_await g_state->api->initApp();
}

void CoreLib::beginLoading()
{
    if (g_loading || g_state)
        return;
    auto *loading = new Loading;
    QPromise<void> promise;
    loading->done = promise.future();
    promise.start();
    loading->thread = std::thread([loading, promise = std::move(promise)]() mutable {
        try {
            loading->wire = CoreLibWire::open();
        } catch (...) {
            loading->error = std::current_exception();
        }
        promise.finish();
    });
    g_loading = loading;
}

CoreLibApi &CoreLib::instance()
{
    if (!g_state)
        throw StateError(QStringLiteral("The core library bridge has not been initialized. "
                                        "Await CoreLib::init() before making any core call."));
    return *g_state->api;
}

bool CoreLib::isInitialized() { return g_state; }

QString CoreLib::loadDescription() { return g_state ? g_state->wire->debugText() : QString(); }

} // namespace tallybird
