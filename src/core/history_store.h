#pragma once

// The clipboard history in the database: one row per distinct content, newest first by an
// order key that grows with every copy. Paging and searching select order keys first and read
// the data only for the entries of the page, so large blobs stay out of the hot paths.

#include "database.h"
#include "records.h"
#include "search_query.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird::core {

struct HistoryEntry
{
    std::int64_t key = 0; // order key: larger is newer
    ClipboardListItem item;
};

class HistoryStore
{
public:
    static constexpr std::size_t kMaxEntryBytes = std::size_t(64) << 20;
    // Only the start of a very long text is indexed and searched: indexing costs time and
    // space in proportion to the text, and nobody searches page 300 of a pasted log.
    static constexpr std::size_t kMaxSearchableBytes = std::size_t(1) << 20;
    static constexpr std::int64_t kNoUpperBound = std::numeric_limits<std::int64_t>::max();
    // Larger entries are read with incremental blob I/O straight into their buffer.
    static constexpr std::int64_t kDirectReadBytes = std::int64_t(1) << 20;
    // Larger entries are written the same way, so that an insert holds no second copy.
    static constexpr std::size_t kPiecewiseWriteBytes = std::size_t(1) << 20;

    // An entry checked and made ready for storing (id and searchable text computed), so
    // that the expensive part runs outside the database lock.
    struct Prepared
    {
        const ClipboardListItem *item = nullptr;
        std::string id;
        std::optional<std::string> searchable; // nullopt for images
    };

    struct Stored
    {
        std::string id;
        std::int64_t key = 0;                    // the entry's order key now
        std::optional<std::int64_t> previousKey; // set when identical content moved to the top
        std::vector<std::string> evicted;        // ids removed to respect the capacity
        // The entry's bytes, when the writer hands them on (a local copy): the list stream
        // then sends these instead of reading back what was just written.
        std::optional<wire::Bytes> data;
    };

    explicit HistoryStore(Database &db) : m_db(db) {}

    // Why `item` cannot be stored (it is never quoted), or nullopt when it can.
    static std::optional<std::string> refusalReason(const ClipboardListItem &item);
    // Computes the id and the searchable text. `item` must have passed refusalReason.
    static Prepared prepare(const ClipboardListItem &item);

    // Inside the caller's transaction: stores the entry (or moves identical content to the
    // top) and evicts the oldest entries beyond `capacity`.
    static Stored insert(const Database::Session &s, const Prepared &entry, std::uint32_t capacity,
                         std::int64_t copiedAtMs);
    // Inside the caller's transaction: removes the oldest unpinned entries beyond `capacity`
    // (pinned entries are never evicted and do not count); returns their ids.
    static std::vector<std::string> evictBeyond(const Database::Session &s, std::uint32_t capacity);

    // The following work inside the caller's transaction and answer the ids they changed, in
    // no particular order.
    // Removes the entries with these ids (pinned ones too); unknown ids are skipped.
    static std::vector<std::string> remove(const Database::Session &s,
                                           const std::vector<std::string> &ids);
    // Removes every unpinned entry. `settleIndex` false leaves rebuilding the search index
    // to reclaim().
    static std::vector<std::string> clearUnpinned(const Database::Session &s,
                                                  bool settleIndex = true);
    // Removes the unpinned entries copied before `cutoffMs` (ms since the epoch).
    static std::vector<std::string> forgetUnpinnedBefore(const Database::Session &s,
                                                         std::int64_t cutoffMs);
    // The same in parts, oldest first: removes about `limit` of them (entries copied in the
    // same millisecond go together); `more` is set when some are left for another call.
    // Rebuilding the search index is left to reclaim().
    static std::vector<std::string> forgetOldestUnpinned(const Database::Session &s,
                                                         std::int64_t cutoffMs, std::size_t limit,
                                                         bool &more);
    // Removals of many entries (kBulkFrom or more, by clearUnpinned, forgetUnpinnedBefore and
    // the like) delete the entries' rows at once and leave their search text, data and
    // device-link mark to be freed afterwards. Readers never see such an entry meanwhile;
    // inside a transaction without cascades (Database::transactionWithoutCascades) the data
    // is left too, else it goes along.
    static constexpr std::size_t kBulkFrom = 512;
    // A clear keeping at most this many (pinned) entries empties the table at once.
    static constexpr std::int64_t kTruncateKeepsAtMost = 20000;
    // Frees what removed entries left, oldest first, until `until` passes (one entry at
    // least); answers whether some is left. `settleFirst`: first rebuild the search index
    // from the text that stays if more of it is stale than live (one step, whose length
    // grows with the text that stays).
    static bool reclaim(const Database::Session &s, std::chrono::steady_clock::time_point until,
                        bool settleFirst = false);
    static bool hasUnfreed(const Database::Session &s);
    // Sets the pin of entry `id`: answers {id} when its flag changed, nothing when it already
    // had that value or there is no such entry (see contains()). Unpinning evicts nothing; the
    // capacity applies again at the next copy.
    static std::vector<std::string> setPinned(const Database::Session &s, std::string_view id,
                                              bool pinned);
    static bool contains(const Database::Session &s, std::string_view id);
    // Entry `id`'s details without the device name (the store does not know devices); the
    // text only for text entries and file lists. nullopt when there is no such entry.
    static std::optional<ClipItemInfo> info(const Database::Session &s, std::string_view id);

    // The application name as stored: at most kMaxSourceAppBytes, cut at a UTF-8 boundary.
    static constexpr std::size_t kMaxSourceAppBytes = 256;
    static std::string storedSourceApp(std::string_view name);

    // Matching entries with lowerKey <= key < upperKey, newest first, at most `limit`.
    std::vector<HistoryEntry> page(const SearchQuery &query, std::int64_t upperKey,
                                   std::size_t limit, std::int64_t lowerKey = 0) const;

    // How much of the entries' data a bounded page reads.
    struct DataLimits
    {
        // Entries this answers true for come with empty data: the reader already holds their
        // bytes (ids name content, so the same id is the same bytes).
        std::function<bool(const std::string &id)> known;
        // The page stops before an entry whose data would take the data read past this; an
        // entry is always read when nothing has been read yet, so every page makes progress.
        std::size_t maxDataBytes = std::numeric_limits<std::size_t>::max();
    };
    struct Page
    {
        std::vector<HistoryEntry> entries;
        bool cut = false; // stopped by maxDataBytes before `limit`: more matches follow
    };
    Page page(const SearchQuery &query, std::int64_t upperKey, std::size_t limit,
              const DataLimits &limits, std::int64_t lowerKey = 0) const;
    // The entry `id` if it exists and matches `query`, read under `limits`.
    std::optional<HistoryEntry> findMatching(const SearchQuery &query, std::string_view id,
                                             const DataLimits &limits) const;
    // The entry `id` if it exists and matches `query`.
    std::optional<HistoryEntry> findMatching(const SearchQuery &query, std::string_view id) const;
    std::size_t count() const;
    // Matching entries' details, newest first, at most `limit` (the rules of page()); the
    // device names are left empty.
    std::vector<ClipItemInfo> query(const SearchQuery &query, std::size_t limit) const;
    // Entry `id`'s details (see info()).
    std::optional<ClipItemInfo> info(std::string_view id) const;

private:
    // Removes the entries `where` selects from `table` (`entries`, maybe with the index to
    // use; ?1 bound to `bound` when given); answers their ids. `settle`: rebuild the search
    // index when more of it is stale than live (settleSearchIndex).
    static std::vector<std::string> removeWhere(const Database::Session &s, const char *table,
                                                const char *where,
                                                std::optional<std::int64_t> bound, bool settle);
    static void settleSearchIndex(const Database::Session &s);
    static std::vector<std::int64_t> matchingKeys(const Database::Session &s, const SearchQuery &query,
                                                  std::int64_t lowerKey, std::int64_t upperKey,
                                                  std::size_t limit);

    Database &m_db;
};

} // namespace tallybird::core
