#include "core_lib_api_impl.h"

#include "calls.h"
#include "core_lib_ports.h"
#include "core_lib_reader.h"
#include "core_lib_stream_sink.h"
#include "core_lib_wire.h"
#include "core_lib_write_buffer.h"
#include "worker_task.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <atomic>
#include <coroutine>

Q_LOGGING_CATEGORY(lcBridge, "tallybird.bridge")

namespace tallybird::wire {
// A byte-list result (an entry's data): raw bytes, any content.
template <> Bytes decode<Bytes>(Reader &r) { return r.readBytes(); }
} // namespace tallybird::wire

namespace tallybird {

namespace {

// The state shared between a one-shot port's handler and the coroutine waiting on it; shared
// so that a reply arriving after the waiting coroutine was destroyed touches nothing freed.
struct PendingReply
{
    std::int64_t port = 0;
    QByteArray bytes;
    std::coroutine_handle<> waiter;
    bool done = false;
};

// Holds a plain pointer: the waiting coroutine's PendingGuard keeps the state alive. GCC 12 may
// destroy a temporary inside a co_await expression twice, which a shared_ptr member does not
// survive (it corrupted the reference count).
struct ReplyAwaiter
{
    PendingReply *pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
    QByteArray await_resume() { return std::move(pending->bytes); }
};

// Lives in the waiting coroutine's frame: if that frame is destroyed before the reply came,
// the port stops listening and nothing resumes a dead coroutine.
struct PendingGuard
{
    std::shared_ptr<PendingReply> pending;
    ~PendingGuard()
    {
        if (!pending->done) {
            pending->waiter = nullptr;
            CoreLibPorts::instance().close(pending->port);
        }
    }
};

template <class W> void encodeArgs(W &) {}
template <class W, class A, class... Rest> void encodeArgs(W &w, const A &a, const Rest &...rest)
{
    wire::encode(w, a);
    encodeArgs(w, rest...);
}

using calls::FunctionId;

class CoreLibApiImpl final : public CoreLibApi
{
public:
    explicit CoreLibApiImpl(CoreLibWire &wire) : m_wire(wire) {}

    // Entries with at least this many data bytes are encoded on a worker thread.
    static constexpr std::size_t kWorkerEncodeBytes = 256 * 1024;

    // History.
    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override
    {
        if (item.data.size() < kWorkerEncodeBytes) {
            QCoro::Task<bool> small = call<bool>(FunctionId::addClipItemToList, item);
            co_return co_await small;
        }
        // A picture is megabytes: copying it into the argument buffer would hold the UI loop
        // up for milliseconds, so it is encoded on a worker (the core's allocator is
        // thread-safe). The entry goes with it and is freed there too.
        // Named: GCC 12 may destroy a temporary inside a co_await expression twice.
        PendingResult<CoreLibWriteBuffer> encoding = onWorker([this, item = std::move(item)] {
            CoreLibWriteBuffer encoded = newBuffer();
            try {
                encodeArgs(encoded, item);
            } catch (const wire::WireError &e) {
                throw GenericException(
                    QStringLiteral("Cannot encode the arguments of addClipItemToList: %1")
                        .arg(QString::fromUtf8(e.what())));
            }
            return encoded;
        });
        CoreLibWriteBuffer buffer = co_await encoding;
        QCoro::Task<QByteArray> dispatched =
            dispatch(FunctionId::addClipItemToList, std::move(buffer));
        QByteArray reply = co_await dispatched;
        co_return decodeReply<bool>(std::move(reply));
    }
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        return call<CloudSyncState>(FunctionId::getCloudSyncState);
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        return call<void>(FunctionId::setClipboardListQuery, query);
    }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        return openStream<ClipboardListBatch>(FunctionId::startClipboardListListener);
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        return openStream<std::string>(FunctionId::startClipboardMonitor);
    }
    QCoro::Task<bool> stopClipboardListListener() override
    {
        return call<bool>(FunctionId::stopClipboardListListener);
    }
    QCoro::Task<bool> stopClipboardMonitor() override
    {
        return call<bool>(FunctionId::stopClipboardMonitor);
    }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override
    {
        return call<void>(FunctionId::updateClipboardListVisibleRange, visibleEnd);
    }
    QCoro::Task<Bytes> getClipItemData(std::string id) override
    {
        return call<Bytes>(FunctionId::getClipItemData, id);
    }
    QCoro::Task<ClipItemInfo> getClipItemInfo(std::string id) override
    {
        return call<ClipItemInfo>(FunctionId::getClipItemInfo, id);
    }
    QCoro::Task<std::uint32_t> deleteClipItems(std::vector<std::string> ids) override
    {
        return call<std::uint32_t>(FunctionId::deleteClipItems, ids);
    }
    QCoro::Task<bool> setClipItemPinned(std::string id, bool pinned) override
    {
        return call<bool>(FunctionId::setClipItemPinned, id, pinned);
    }
    QCoro::Task<std::uint32_t> clearClipHistory() override
    {
        return call<std::uint32_t>(FunctionId::clearClipHistory);
    }
    QCoro::Task<std::vector<ClipItemInfo>> queryClipItems(Bytes query, std::uint32_t limit) override
    {
        return call<std::vector<ClipItemInfo>>(FunctionId::queryClipItems, query, limit);
    }

    // Remote files.
    QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) override
    {
        return call<RemoteFilePasteResult>(FunctionId::requestRemoteFilePaste, sourceClientId,
                                           filePaths);
    }

    // Settings.
    QCoro::Task<AppSettings> getAppSettings() override
    {
        return call<AppSettings>(FunctionId::getAppSettings);
    }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) override
    {
        return call<AppSettings>(FunctionId::saveAppSettings, settings);
    }
    QCoro::Task<std::uint32_t> setHistoryRetention(std::uint32_t days) override
    {
        return call<std::uint32_t>(FunctionId::setHistoryRetention, days);
    }
    QCoro::Task<std::uint32_t> getHistoryRetention() override
    {
        return call<std::uint32_t>(FunctionId::getHistoryRetention);
    }

    // Cloud.
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        return call<std::vector<ClientEntry>>(FunctionId::getKnownClients);
    }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) override
    {
        return call<CloudSyncState>(FunctionId::saveCloudSyncConfig, config);
    }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) override
    {
        return call<std::string>(FunctionId::testCloudSyncConfig, config);
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) override
    {
        return call<CloudSyncState>(FunctionId::saveCloudSyncInterval, seconds);
    }
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override
    {
        return call<CloudSyncState>(FunctionId::clearCloudSyncConfig);
    }
    QCoro::Task<CloudProviderOAuthConfig>
    getCloudProviderOauthConfig(CloudProvider provider) override
    {
        return call<CloudProviderOAuthConfig>(FunctionId::getCloudProviderOauthConfig, provider);
    }
    QCoro::Task<std::string> getLocalClientName() override
    {
        return call<std::string>(FunctionId::getLocalClientName);
    }
    QCoro::Task<bool> setLocalClientName(std::string name) override
    {
        return call<bool>(FunctionId::setLocalClientName, name);
    }
    QCoro::Task<std::string> shutdownCloudSync() override
    {
        return call<std::string>(FunctionId::shutdownCloudSync);
    }

    // Encryption.
    QCoro::Task<CloudEncryptionState> getCloudEncryptionState() override
    {
        return call<CloudEncryptionState>(FunctionId::getCloudEncryptionState);
    }
    QCoro::Task<EncryptionActionResult> enableCloudEncryption() override
    {
        return call<EncryptionActionResult>(FunctionId::enableCloudEncryption);
    }
    QCoro::Task<EncryptionActionResult> createCloudRecoveryKey(std::string passphrase) override
    {
        return call<EncryptionActionResult>(FunctionId::createCloudRecoveryKey, passphrase);
    }
    QCoro::Task<EncryptionActionResult> enterCloudRecoveryKey(std::string secret) override
    {
        return call<EncryptionActionResult>(FunctionId::enterCloudRecoveryKey, secret);
    }
    QCoro::Task<EncryptionActionResult> startCloudDeviceApproval(std::string clientId) override
    {
        return call<EncryptionActionResult>(FunctionId::startCloudDeviceApproval, clientId);
    }
    QCoro::Task<EncryptionActionResult> approveCloudDevice(std::string clientId,
                                                           std::string code) override
    {
        return call<EncryptionActionResult>(FunctionId::approveCloudDevice, clientId, code);
    }
    QCoro::Task<EncryptionActionResult> confirmCloudJoin(std::string code) override
    {
        return call<EncryptionActionResult>(FunctionId::confirmCloudJoin, code);
    }
    QCoro::Task<EncryptionActionResult> removeCloudDevice(std::string clientId) override
    {
        return call<EncryptionActionResult>(FunctionId::removeCloudDevice, clientId);
    }
    QCoro::Task<EncryptionActionResult> resetCloudEncryption() override
    {
        return call<EncryptionActionResult>(FunctionId::resetCloudEncryption);
    }

    // The start-up's own.
    QCoro::Task<void> initApp() override { return call<void>(FunctionId::initApp); }
    QCoro::Task<std::string> getMovedAsideDatabase() override
    {
        return call<std::string>(FunctionId::getMovedAsideDatabase);
    }

private:
    // A fresh argument buffer from the core's allocator.
    CoreLibWriteBuffer newBuffer()
    {
        CoreLibWriteBuffer::Allocator alloc{
            [this](std::int32_t size) { return m_wire.bufferNew(size); },
            [this](std::uint8_t *p, std::int32_t oldSize, std::int32_t newSize) {
                return m_wire.bufferResize(p, oldSize, newSize);
            }};
        return CoreLibWriteBuffer(std::move(alloc));
    }

    // Dispatches a call and yields its raw reply bytes.
    QCoro::Task<QByteArray> dispatch(FunctionId id, CoreLibWriteBuffer args)
    {
        auto pending = std::make_shared<PendingReply>();
        pending->port = CoreLibPorts::instance().open([pending](QByteArray bytes) {
            // One-shot: the port closes on its first message.
            if (pending->done)
                return;
            pending->done = true;
            CoreLibPorts::instance().close(pending->port);
            pending->bytes = std::move(bytes);
            if (auto h = std::exchange(pending->waiter, nullptr))
                h.resume();
        });
        PendingGuard guard{pending};
        const auto h = args.handOver();
        try {
            m_wire.dispatch(std::int32_t(id), pending->port, h.data, h.capacity, h.length);
        } catch (...) {
            // core_dispatch could not be resolved, so the core never took the buffer: give it
            // back.
            m_wire.bufferResize(h.data, h.capacity, 0);
            throw;
        }
        ReplyAwaiter awaiter{pending.get()};
        QByteArray reply = co_await awaiter;
        co_return reply;
    }

    template <class R, class... Args> QCoro::Task<R> call(FunctionId id, const Args &...args)
    {
        // Encoding runs before the first suspension, while the arguments are alive.
        CoreLibWriteBuffer buffer = newBuffer();
        try {
            encodeArgs(buffer, args...);
        } catch (const wire::WireError &e) {
            throw GenericException(
                QStringLiteral("Cannot encode the arguments of %1: %2")
                    .arg(QLatin1String(calls::callName(id).data()), QString::fromUtf8(e.what())));
        }
        QByteArray reply = co_await dispatch(id, std::move(buffer));
        if constexpr (std::is_void_v<R>) {
            decodeReply<void>(std::move(reply));
            co_return;
        } else {
            co_return decodeReply<R>(std::move(reply));
        }
    }

    template <class T> CoreLibStream<T> openStream(FunctionId id)
    {
        using State = CoreLibStreamState<T>;
        CoreLibStreamSink<T> sink(QLatin1String(calls::callName(id).data()));
        const std::int64_t port = sink.port();
        std::shared_ptr<State> state = sink.stream().state();

        CoreLibWriteBuffer buffer = newBuffer();
        buffer.writeString(std::to_string(port));
        // The start call's own reply is not waited for; if it fails, the stream gets the
        // failure instead of staying silent forever.
        [](CoreLibApiImpl *self, FunctionId id, CoreLibWriteBuffer buffer,
           std::weak_ptr<State> weak) -> QCoro::Task<void> {
            try {
                decodeReply<void>(co_await self->dispatch(id, std::move(buffer)));
            } catch (...) {
                if (auto s = weak.lock())
                    s->addError(std::current_exception());
            }
        }(this, id, std::move(buffer), state);
        return sink.stream();
    }

    CoreLibWire &m_wire;
};

} // namespace

std::unique_ptr<CoreLibApi> createCoreLibApi(CoreLibWire &wire)
{
    return std::make_unique<CoreLibApiImpl>(wire);
}

} // namespace tallybird
