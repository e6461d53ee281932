#pragma once

// The list stream: what the app's history list receives as ClipboardListBatch pushes.
//
// - start: one reset batch with the newest page;
// - a new matching entry: a prepend batch with it;
// - a re-copy moving a loaded entry (other than the top one) to the top: a reset batch of the
//   current window;
// - entries removed from the history (deleted, cleared, forgotten by age, evicted) that the
//   receiver holds: their ids in `removedIds` (with the new entry, for an eviction by a copy);
//   when more would go than stay, a reset batch of what stays instead;
// - a pin changed on an entry the receiver holds: its id in `pinnedIds` / `unpinnedIds`;
// - setVisibleEnd(n): append batches until at least n + one page are delivered or the
//   results end, never resending what was delivered since the last reset;
// - setQuery: a reset batch with the first page of matches; paging continues within them.
//
// Size: a batch holds at most kMaxBatchItems entries and stops before the entry whose data
// would take it past kMaxBatchBytes (one entry always fits, and entries are at most 64 MiB),
// so no message comes near the host's limit. A reset larger than that is one reset batch
// followed by append batches.
//
// References: an entry whose bytes the receiver holds (it was loaded, or it was loaded before
// the last reset, which the receiver keeps aside until the next one) is sent with empty data.
// Stored entries never have empty data, and ids name content, so the receiver takes the
// bytes from its copy of that id. A re-copy or an eviction thus costs a reset of ids, not a
// resend of every loaded image.
//
// A batch that cannot be posted to an open port, or a task that fails (a damaged database),
// ends the stream with an error message, so the receiver learns of it and can start over; a
// closed port ends it quietly.
//
// All of it runs on one serial executor, so batches leave in the order of the changes they
// describe. Batches read the store when they are built, so one may already contain an entry
// whose change is still queued; the delivered set makes that later change a no-op.

#include "held_ids.h"
#include "history_store.h"
#include "search_query.h"
#include "serial_executor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallybird::core {

class PortSender;

class HistoryFeed
{
public:
    static constexpr std::size_t kPageSize = 64;
    static constexpr std::size_t kMaxBatchItems = 512;
    static constexpr std::size_t kMaxBatchBytes = std::size_t(32) << 20;

    HistoryFeed() = default;
    ~HistoryFeed() { shutdown(); }
    HistoryFeed(const HistoryFeed &) = delete;
    HistoryFeed &operator=(const HistoryFeed &) = delete;

    // Starts a stream on `port`; a running one is ended with close-stream first.
    void start(const PortSender &sender, std::int64_t port, std::shared_ptr<const HistoryStore> store);
    // Ends the stream with close-stream (if one runs) and returns once that is sent.
    void stop();
    void setQuery(std::string queryBytes);
    void setVisibleEnd(std::uint32_t visibleEnd);

    // Changes of the store, reported in commit order.
    void entryStored(HistoryStore::Stored stored);
    // Entries gone from the store (any reason).
    void entriesRemoved(std::vector<std::string> ids);
    void entriesEvicted(std::vector<std::string> ids) { entriesRemoved(std::move(ids)); }
    // Entries whose pin flag changed to `pinned`.
    void pinChanged(std::vector<std::string> ids, bool pinned);
    // Many changes at once (a sync import): one reset batch of the current window.
    void refresh();

    // Ends the stream and the executor; later calls do nothing. Idempotent.
    void shutdown();

private:
    struct Stream
    {
        // Declared, so that std::optional<Stream> can tell it is default-constructible while
        // this class is still incomplete (clang evaluates that early).
        Stream() {}
        const PortSender *sender = nullptr;
        std::int64_t port = 0;
        std::shared_ptr<const HistoryStore> store;
        SearchQuery query;
        // What the receiver holds since the last reset: id -> order key.
        HeldIds<std::int64_t> delivered;
        // What the receiver set aside at the last reset (with their keys then): it still
        // holds their bytes.
        HeldIds<std::int64_t> retired;
        std::int64_t topKey = 0;                               // newest delivered
        std::int64_t lowestKey = HistoryStore::kNoUpperBound;  // oldest delivered
        bool exhausted = false; // paging reached the end of the results
    };

    // Executor thread only.
    void startStream(const PortSender &sender, std::int64_t port,
                     std::shared_ptr<const HistoryStore> store);
    void endStream();
    void sendReset(std::size_t window);
    void fill(std::uint32_t visibleEnd);
    void onStored(HistoryStore::Stored &stored);
    void onRemoved(const std::vector<std::string> &ids);
    void onPinChanged(const std::vector<std::string> &ids, bool pinned);
    // Forgets `ids`; answers those the receiver held (delivered since the last reset).
    std::vector<std::string> forget(const std::vector<std::string> &ids);
    // Tells the receiver of `removed` ids it held: a batch naming them, or, when more went
    // than stay loaded, a reset of what stays. False when the stream ended.
    bool sendRemoved(std::vector<std::string> removed);
    // Runs a stream task; a failure (a damaged database, say) ends the stream with an error.
    template <class F> void guarded(F &&task);
    void failStream(const std::string &why);
    // False when the stream ended because the batch could not be posted.
    bool send(const ClipboardListBatch &batch);
    void remember(const HistoryEntry &entry);
    HistoryStore::DataLimits dataLimits() const;

    std::optional<Stream> m_stream; // executor thread only
    SerialExecutor m_executor;
};

} // namespace tallybird::core
