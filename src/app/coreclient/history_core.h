#pragma once

// The core calls the clipboard history uses, and nothing else: capture hands entries to the
// core, the list stream brings batches back, the query and the visible range steer what the
// core sends, and an entry's bytes can be asked for again by id (the list keeps the bytes of
// the rows near the view only). Activation adds the fetch of another device's files.
//
// CoreLibApi implements it over the bridge; the start-up hands it to the history manager and
// the history page; tests use one shared fake (tests/support).

#include "core_lib_stream.h"
#include "records.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird {

class HistoryCore
{
public:
    virtual ~HistoryCore() = default;

    virtual QCoro::Task<bool> addClipItemToList(ClipboardListItem item) = 0;
    // Only its clientId is read: this device's id, the source of a captured file list.
    virtual QCoro::Task<CloudSyncState> getCloudSyncState() = 0;
    virtual QCoro::Task<void> setClipboardListQuery(Bytes query) = 0;
    virtual CoreLibStream<ClipboardListBatch> startClipboardListListener() = 0;
    virtual CoreLibStream<std::string> startClipboardMonitor() = 0;
    virtual QCoro::Task<bool> stopClipboardListListener() = 0;
    virtual QCoro::Task<bool> stopClipboardMonitor() = 0;
    virtual QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) = 0;
    // The stored bytes of entry `id`; empty when there is no such entry.
    virtual QCoro::Task<Bytes> getClipItemData(std::string id) = 0;

    // Managing what the history keeps. Each change reaches the list through the stream
    // (removedIds, pinnedIds, unpinnedIds of a batch) and, when syncing, every device.
    // One entry's details (time, device, source application); an empty id when it is gone.
    virtual QCoro::Task<ClipItemInfo> getClipItemInfo(std::string id) = 0;
    // Answers how many of `ids` were in the history.
    virtual QCoro::Task<std::uint32_t> deleteClipItems(std::vector<std::string> ids) = 0;
    // False when there is no such entry.
    virtual QCoro::Task<bool> setClipItemPinned(std::string id, bool pinned) = 0;
    // Removes every unpinned entry; answers how many went.
    virtual QCoro::Task<std::uint32_t> clearClipHistory() = 0;
    // Entries matching `query` (the list's search; empty: all), newest first, at most `limit`.
    virtual QCoro::Task<std::vector<ClipItemInfo>> queryClipItems(Bytes query, std::uint32_t limit) = 0;
};

// The fetch of a file list's files from the device it was copied on.
class RemoteFilesCore
{
public:
    virtual ~RemoteFilesCore() = default;

    virtual QCoro::Task<CloudSyncState> getCloudSyncState() = 0;
    virtual QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) = 0;
};

} // namespace tallybird
