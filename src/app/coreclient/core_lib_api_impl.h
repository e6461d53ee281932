#pragma once

// CoreLibApi over a loaded core library: encodes each call's arguments into a buffer the core
// allocated, dispatches it with a one-shot reply port, and decodes the reply on the UI loop.

#include "core_lib_api.h"
#include "core_lib_write_buffer.h"

#include "calls.h"

#include <QByteArray>

namespace tallybird {

class CoreLibWire;

class CoreLibApiImpl : public CoreLibApi
{
public:
    explicit CoreLibApiImpl(CoreLibWire &wire);

    // Entries with at least this many data bytes are encoded on a worker thread.
    static constexpr std::size_t kWorkerEncodeBytes = 256 * 1024;

    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override;
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override;
    QCoro::Task<Bytes> getClipItemData(std::string id) override;
    QCoro::Task<AppSettings> getAppSettings() override;
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider) override;
    QCoro::Task<CloudSyncState> getCloudSyncState() override;
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override;
    QCoro::Task<std::string> getLocalClientName() override;
    QCoro::Task<void> initApp() override;
    QCoro::Task<std::string> getMovedAsideDatabase() override;
    QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) override;
    QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) override;
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) override;
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) override;
    QCoro::Task<void> setClipboardListQuery(Bytes query) override;
    QCoro::Task<bool> setLocalClientName(std::string name) override;
    QCoro::Task<std::string> shutdownCloudSync() override;
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override;
    CoreLibStream<std::string> startClipboardMonitor() override;
    QCoro::Task<bool> stopClipboardListListener() override;
    QCoro::Task<bool> stopClipboardMonitor() override;
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) override;
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override;

    // A fresh argument buffer from the core's allocator.
    CoreLibWriteBuffer newBuffer();
    // Dispatches a call and yields its raw reply bytes.
    QCoro::Task<QByteArray> dispatch(calls::FunctionId id, CoreLibWriteBuffer args);

private:
    template <class R, class... Args> QCoro::Task<R> call(calls::FunctionId id, const Args &...args);
    template <class T> CoreLibStream<T> openStream(calls::FunctionId id);

    CoreLibWire &m_wire;
};

} // namespace tallybird
