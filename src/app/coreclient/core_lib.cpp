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
    std::unique_ptr<CoreLibApiImpl> api;
};

// Both live until the process ends: core threads may use them while it shuts down.
State *g_state = nullptr;
CoreLibApi *g_testInstance = nullptr;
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
    state->api = std::make_unique<CoreLibApiImpl>(*wire);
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
    if (g_testInstance)
        return *g_testInstance;
    if (!g_state)
        throw StateError(QStringLiteral("The core library bridge has not been initialized. "
                                        "Await CoreLib::init() before making any core call."));
    return *g_state->api;
}

bool CoreLib::isInitialized() { return g_testInstance || g_state; }

QString CoreLib::loadDescription() { return g_state ? g_state->wire->debugText() : QString(); }

void CoreLib::setInstanceForTesting(CoreLibApi *api) { g_testInstance = api; }

namespace {

// The narrow interfaces over whatever CoreLib::instance() is at the time of each call, so a
// service built before the bridge is up (or a test that swaps the instance) still reaches it.
class CurrentHistoryCore final : public HistoryCore
{
public:
    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override
    {
        return CoreLib::instance().addClipItemToList(std::move(item));
    }
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        return CoreLib::instance().getCloudSyncState();
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        return CoreLib::instance().setClipboardListQuery(std::move(query));
    }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        return CoreLib::instance().startClipboardListListener();
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        return CoreLib::instance().startClipboardMonitor();
    }
    QCoro::Task<bool> stopClipboardListListener() override
    {
        return CoreLib::instance().stopClipboardListListener();
    }
    QCoro::Task<bool> stopClipboardMonitor() override
    {
        return CoreLib::instance().stopClipboardMonitor();
    }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override
    {
        return CoreLib::instance().updateClipboardListVisibleRange(visibleEnd);
    }
    QCoro::Task<Bytes> getClipItemData(std::string id) override
    {
        return CoreLib::instance().getClipItemData(std::move(id));
    }
};

class CurrentRemoteFilesCore final : public RemoteFilesCore
{
public:
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        return CoreLib::instance().getCloudSyncState();
    }
    QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) override
    {
        return CoreLib::instance().requestRemoteFilePaste(std::move(sourceClientId),
                                                          std::move(filePaths));
    }
};

class CurrentSettingsCore final : public SettingsCore
{
public:
    QCoro::Task<AppSettings> getAppSettings() override
    {
        return CoreLib::instance().getAppSettings();
    }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) override
    {
        return CoreLib::instance().saveAppSettings(std::move(settings));
    }
};

class CurrentCloudCore final : public CloudCore
{
public:
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        return CoreLib::instance().getCloudSyncState();
    }
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        return CoreLib::instance().getKnownClients();
    }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) override
    {
        return CoreLib::instance().saveCloudSyncConfig(std::move(config));
    }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) override
    {
        return CoreLib::instance().testCloudSyncConfig(std::move(config));
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) override
    {
        return CoreLib::instance().saveCloudSyncInterval(seconds);
    }
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override
    {
        return CoreLib::instance().clearCloudSyncConfig();
    }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider) override
    {
        return CoreLib::instance().getCloudProviderOauthConfig(provider);
    }
    QCoro::Task<std::string> getLocalClientName() override
    {
        return CoreLib::instance().getLocalClientName();
    }
    QCoro::Task<bool> setLocalClientName(std::string name) override
    {
        return CoreLib::instance().setLocalClientName(std::move(name));
    }
};

} // namespace

HistoryCore &coreHistory()
{
    static CurrentHistoryCore core;
    return core;
}

RemoteFilesCore &coreRemoteFiles()
{
    static CurrentRemoteFilesCore core;
    return core;
}

SettingsCore &coreSettings()
{
    static CurrentSettingsCore core;
    return core;
}

CloudCore &coreCloud()
{
    static CurrentCloudCore core;
    return core;
}

namespace core {
QCoro::Task<bool> addClipItemToList(ClipboardListItem item)
{
    return CoreLib::instance().addClipItemToList(std::move(item));
}
QCoro::Task<CloudSyncState> clearCloudSyncConfig()
{
    return CoreLib::instance().clearCloudSyncConfig();
}
QCoro::Task<AppSettings> getAppSettings() { return CoreLib::instance().getAppSettings(); }
QCoro::Task<Bytes> getClipItemData(std::string id)
{
    return CoreLib::instance().getClipItemData(std::move(id));
}
QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider)
{
    return CoreLib::instance().getCloudProviderOauthConfig(provider);
}
QCoro::Task<CloudSyncState> getCloudSyncState() { return CoreLib::instance().getCloudSyncState(); }
QCoro::Task<std::vector<ClientEntry>> getKnownClients()
{
    return CoreLib::instance().getKnownClients();
}
QCoro::Task<std::string> getLocalClientName() { return CoreLib::instance().getLocalClientName(); }
QCoro::Task<std::string> getMovedAsideDatabase()
{
    return CoreLib::instance().getMovedAsideDatabase();
}
QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string sourceClientId,
                                                          std::vector<std::string> filePaths)
{
    return CoreLib::instance().requestRemoteFilePaste(std::move(sourceClientId),
                                                      std::move(filePaths));
}
QCoro::Task<AppSettings> saveAppSettings(AppSettings settings)
{
    return CoreLib::instance().saveAppSettings(std::move(settings));
}
QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config)
{
    return CoreLib::instance().saveCloudSyncConfig(std::move(config));
}
QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds)
{
    return CoreLib::instance().saveCloudSyncInterval(seconds);
}
QCoro::Task<void> setClipboardListQuery(Bytes query)
{
    return CoreLib::instance().setClipboardListQuery(std::move(query));
}
QCoro::Task<bool> setLocalClientName(std::string name)
{
    return CoreLib::instance().setLocalClientName(std::move(name));
}
QCoro::Task<std::string> shutdownCloudSync() { return CoreLib::instance().shutdownCloudSync(); }
CoreLibStream<ClipboardListBatch> startClipboardListListener()
{
    return CoreLib::instance().startClipboardListListener();
}
CoreLibStream<std::string> startClipboardMonitor()
{
    return CoreLib::instance().startClipboardMonitor();
}
QCoro::Task<bool> stopClipboardListListener()
{
    return CoreLib::instance().stopClipboardListListener();
}
QCoro::Task<bool> stopClipboardMonitor() { return CoreLib::instance().stopClipboardMonitor(); }
QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config)
{
    return CoreLib::instance().testCloudSyncConfig(std::move(config));
}
QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd)
{
    return CoreLib::instance().updateClipboardListVisibleRange(visibleEnd);
}
} // namespace core

} // namespace tallybird
