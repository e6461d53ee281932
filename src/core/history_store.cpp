#include "history_store.h"

#include "content_id.h"
#include "formats.h"
#include "text_folding.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace tallybird::core {

std::optional<std::string> HistoryStore::refusalReason(const ClipboardListItem &item)
{
    if (!formats::formatFromName(item.format))
        return std::string("the format text is not one of the known formats");
    if (item.data.empty())
        return std::string("the entry has no data");
    if (item.data.size() > kMaxEntryBytes)
        return "the entry has " + std::to_string(item.data.size()) + " bytes, more than the " +
               std::to_string(kMaxEntryBytes) + " allowed";
    return std::nullopt;
}

HistoryStore::Prepared HistoryStore::prepare(const ClipboardListItem &item)
{
    Prepared p;
    p.item = &item;
    p.id = ContentId::compute(item.format, item.data);
    if (!formats::isImage(*formats::formatFromName(item.format))) {
        // Plain text and file lists (one path per line) are searched by their text.
        const std::string_view text(reinterpret_cast<const char *>(item.data.data()),
                                    std::min(item.data.size(), kMaxSearchableBytes));
        p.searchable = TextFolding::searchableText(text);
    }
    return p;
}

HistoryStore::Stored HistoryStore::insert(const Database::Session &s, const Prepared &entry,
                                          std::uint32_t capacity, std::int64_t copiedAtMs)
{
    const ClipboardListItem &item = *entry.item;
    Stored out;
    out.id = entry.id;
    {
        Statement next = s.prepare("UPDATE history_state SET last_order = last_order + 1 "
                                   "WHERE singleton = 1 RETURNING last_order");
        if (!next.step())
            throw std::runtime_error("the history order counter is missing");
        out.key = next.columnInt64(0);
    }
    {
        Statement find = s.prepare("SELECT ord FROM entries WHERE id = ?1");
        find.bindText(1, entry.id);
        if (find.step())
            out.previousKey = find.columnInt64(0);
    }
    if (out.previousKey) {
        // Identical content: the existing entry moves to the top and takes this copy's origin.
        Statement move = s.prepare(
            "UPDATE entries SET ord = ?1, copied_at = ?2, source_client_id = ?3, "
            "is_synthesized = ?4, is_virtual = ?5, source_app = ?7 WHERE id = ?6");
        move.bindInt64(1, out.key)
            .bindInt64(2, copiedAtMs)
            .bindText(3, item.sourceClientId)
            .bindInt64(4, item.isSynthesized)
            .bindInt64(5, item.isVirtual)
            .bindText(6, entry.id)
            .bindText(7, storedSourceApp(item.sourceApp))
            .run();
        // Its searchable text (if any) moves along, and with it the index entry.
        Statement text = s.prepare("UPDATE entry_text SET ord = ?1 WHERE ord = ?2");
        text.bindInt64(1, out.key).bindInt64(2, *out.previousKey).run();
    } else {
        Statement add = s.prepare(
            "INSERT INTO entries(ord, id, format, source_client_id, is_synthesized, is_virtual, "
            "copied_at, size, source_app) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        add.bindInt64(1, out.key)
            .bindText(2, entry.id)
            .bindText(3, item.format)
            .bindText(4, item.sourceClientId)
            .bindInt64(5, item.isSynthesized)
            .bindInt64(6, item.isVirtual)
            .bindInt64(7, copiedAtMs)
            .bindInt64(8, std::int64_t(item.data.size()))
            .bindText(9, storedSourceApp(item.sourceApp))
            .run();
        if (entry.searchable) {
            Statement text = s.prepare("INSERT INTO entry_text(ord, folded) VALUES (?1, ?2)");
            text.bindInt64(1, out.key).bindText(2, *entry.searchable).run();
        }
        // The same content removed in bulk may still wait to be freed: its data and device-link
        // mark go now, so that the new entry's take their place.
        Statement stale = s.prepare("DELETE FROM entry_data WHERE entry_id = ?1");
        stale.bindText(1, entry.id).run();
        Statement staleMark = s.prepare("DELETE FROM link_local_files WHERE entry_id = ?1");
        staleMark.bindText(1, entry.id).run();
        Statement data = s.prepare("INSERT INTO entry_data(entry_id, data) VALUES (?1, ?2)");
        if (item.data.size() < kPiecewiseWriteBytes) {
            // The item outlives the statement, so SQLite need not copy the bytes first.
            data.bindText(1, entry.id).bindBlobInPlace(2, item.data).run();
        } else {
            // SQLite builds a row in memory before writing it: for a picture of many MiB that
            // is a second copy beside the item's. A zeroblob row costs nothing; the bytes then
            // go in pieces.
            data.bindText(1, entry.id).bindZeroBlob(2, item.data.size()).run();
            s.writeBlob("entry_data", "data", s.lastInsertRowid(), item.data);
        }
    }
    out.evicted = evictBeyond(s, capacity);
    return out;
}

namespace {

// The unpinned entries by order key and by copy time. Named, so that a range over the order
// key (the rowid) never walks the pinned rows in it instead.
constexpr const char *kByOrder = "entries INDEXED BY entries_unpinned_ord";
constexpr const char *kByCopyTime = "entries INDEXED BY entries_unpinned_copied";

// Switches the connection to `secure_delete = FAST` for its lifetime and back afterwards.
// SQLite is built here to overwrite every freed page with zeros: for a clear of a large
// history that writes hundreds of MiB (every picture) once more. Bulk removals and their
// freeing zero the content on b-tree pages only (short texts live there) and leave freed
// overflow pages as they are; a removal of a few entries keeps the full overwrite.
class SecureDeleteScope
{
public:
    explicit SecureDeleteScope(const Database::Session &s) : m_session(s)
    {
        Statement read = s.prepare("PRAGMA secure_delete");
        m_previous = read.step() ? read.columnInt64(0) : 1;
        s.exec("PRAGMA secure_delete = FAST");
    }
    ~SecureDeleteScope()
    {
        try {
            m_session.exec(m_previous == 0   ? "PRAGMA secure_delete = OFF"
                           : m_previous == 2 ? "PRAGMA secure_delete = FAST"
                                             : "PRAGMA secure_delete = ON");
        } catch (...) {
            // Only the cost of later deletes changes.
        }
    }
    SecureDeleteScope(const SecureDeleteScope &) = delete;
    SecureDeleteScope &operator=(const SecureDeleteScope &) = delete;

private:
    const Database::Session &m_session;
    std::int64_t m_previous = 1;
};

std::int64_t stateCount(const Database::Session &s, const char *column)
{
    Statement count = s.prepare(std::string("SELECT ") + column +
                                " FROM history_state WHERE singleton = 1");
    if (!count.step())
        throw std::runtime_error("the history entry count is missing");
    return count.columnInt64(0);
}

bool isImageFormat(const std::string &format)
{
    const std::optional<formats::Format> f = formats::formatFromName(format);
    return f && formats::isImage(*f);
}

// Reads the row of `infoColumns` that `st` stands on.
constexpr const char *kInfoColumns =
    "SELECT e.id, e.format, e.copied_at, e.source_client_id, e.source_app, e.pinned, e.size, "
    "d.rowid FROM entries e JOIN entry_data d ON d.entry_id = e.id ";

ClipItemInfo readInfo(const Database::Session &s, const Statement &st)
{
    ClipItemInfo info;
    info.id = st.columnText(0);
    info.format = st.columnText(1);
    info.copiedAt = st.columnInt64(2);
    info.sourceClientId = st.columnText(3);
    info.sourceApp = st.columnText(4);
    info.pinned = st.columnInt64(5) != 0;
    info.size = st.columnInt64(6);
    if (!isImageFormat(info.format))
        info.text = s.readBlob("entry_data", "data", st.columnInt64(7));
    return info;
}

} // namespace

std::string HistoryStore::storedSourceApp(std::string_view name)
{
    if (name.size() <= kMaxSourceAppBytes)
        return std::string(name);
    std::size_t cut = kMaxSourceAppBytes;
    // Back off continuation bytes, so that the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

std::vector<std::string> HistoryStore::evictBeyond(const Database::Session &s, std::uint32_t capacity)
{
    // The kept counts say how many of the oldest unpinned entries go, so the cost depends on
    // how many are evicted (usually one), not on the history's size.
    const std::int64_t excess = stateCount(s, "entry_count") - stateCount(s, "pinned_count") -
                                std::int64_t(capacity);
    if (excess <= 0)
        return {};
    std::optional<std::int64_t> threshold;
    {
        Statement oldest = s.prepare(
            "SELECT ord FROM entries INDEXED BY entries_unpinned_ord WHERE pinned = 0 "
            "ORDER BY ord LIMIT 1 OFFSET ?1");
        oldest.bindInt64(1, excess - 1);
        if (oldest.step())
            threshold = oldest.columnInt64(0);
    }
    if (!threshold)
        return {};
    return removeWhere(s, kByOrder, "pinned = 0 AND ord <= ?1", threshold, true);
}

std::vector<std::string> HistoryStore::removeWhere(const Database::Session &s, const char *table,
                                                   const char *where,
                                                   std::optional<std::int64_t> bound, bool settle)
{
    const auto bind = [&](Statement &st) -> Statement & {
        if (bound)
            st.bindInt64(1, *bound);
        return st;
    };
    std::vector<std::string> ids;
    {
        Statement pick = s.prepare(std::string("SELECT id FROM ") + table + " WHERE " + where);
        bind(pick);
        while (pick.step())
            ids.push_back(pick.columnText(0));
    }
    if (ids.empty())
        return ids;
    if (ids.size() < kBulkFrom) {
        // The search text goes first (its trigger updates the index), the data and device-link
        // mark by hand (the caller's transaction may run without cascades); the counts follow
        // by trigger.
        for (const char *dependent : {"DELETE FROM entry_text WHERE ord IN (SELECT ord FROM ",
                                      "DELETE FROM entry_data WHERE entry_id IN (SELECT id FROM ",
                                      "DELETE FROM link_local_files WHERE entry_id IN (SELECT id FROM "}) {
            Statement drop = s.prepare(std::string(dependent) + table + " WHERE " + where + ")");
            bind(drop).run();
        }
        Statement drop = s.prepare(std::string("DELETE FROM ") + table + " WHERE " + where);
        bind(drop).run();
        return ids;
    }
    // Only the slim rows go now (the counts follow by trigger). Inside a transaction without
    // cascades the data stays for reclaim(); with cascades it goes along, which is slower
    // but as correct, and then frees its overflow pages without overwriting them (as
    // reclaim() does; see SecureDeleteScope).
    const SecureDeleteScope fastDelete(s);
    Statement list = s.prepare(std::string("INSERT INTO entry_freeing(ord, id, indexed) "
                                           "SELECT ord, id, 1 FROM ") +
                               table + " WHERE " + where);
    bind(list).run();
    Statement drop = s.prepare(std::string("DELETE FROM ") + table + " WHERE " + where);
    bind(drop).run();
    if (settle)
        settleSearchIndex(s);
    return ids;
}

void HistoryStore::settleSearchIndex(const Database::Session &s)
{
    std::int64_t stale = 0;
    {
        Statement count = s.prepare("SELECT count(*) FROM entry_freeing WHERE indexed = 1");
        if (count.step())
            stale = count.columnInt64(0);
    }
    if (stale < std::int64_t(kBulkFrom) || stale <= stateCount(s, "entry_count"))
        return;
    // FTS5 tokenizes a text again to delete it from the index: with fewer texts staying than
    // going, indexing the staying ones afresh is the cheaper way.
    s.exec("INSERT INTO entry_search(entry_search) VALUES ('delete-all');"
           "INSERT INTO entry_search(rowid, folded)"
           "  SELECT t.ord, t.folded FROM entries e CROSS JOIN entry_text t ON t.ord = e.ord;"
           "UPDATE entry_freeing SET indexed = 0 WHERE indexed = 1;");
}

bool HistoryStore::reclaim(const Database::Session &s, std::chrono::steady_clock::time_point until,
                           bool settleFirst)
{
    SecureDeleteScope fastDelete(s);
    if (settleFirst) {
        settleSearchIndex(s);
        if (std::chrono::steady_clock::now() >= until)
            return hasUnfreed(s);
    }
    Statement next = s.prepare("SELECT ord, id FROM entry_freeing ORDER BY ord LIMIT 32");
    Statement dropText = s.prepare("DELETE FROM entry_text WHERE ord = ?1");
    // A content copied again meanwhile is a new entry with the same id: its rows stay.
    Statement dropData = s.prepare("DELETE FROM entry_data WHERE entry_id = ?1 "
                                   "AND NOT EXISTS (SELECT 1 FROM entries WHERE id = ?1)");
    Statement dropMark = s.prepare("DELETE FROM link_local_files WHERE entry_id = ?1 "
                                   "AND NOT EXISTS (SELECT 1 FROM entries WHERE id = ?1)");
    Statement done = s.prepare("DELETE FROM entry_freeing WHERE ord = ?1");
    for (;;) {
        std::vector<std::pair<std::int64_t, std::string>> batch;
        next.reset();
        while (next.step())
            batch.emplace_back(next.columnInt64(0), next.columnText(1));
        if (batch.empty())
            return false;
        for (const auto &[key, id] : batch) {
            // The text before its row in entry_freeing, which tells the index's trigger
            // whether the index still holds it.
            dropText.reset();
            dropText.bindInt64(1, key).run();
            dropData.reset();
            dropData.bindText(1, id).run();
            dropMark.reset();
            dropMark.bindText(1, id).run();
            done.reset();
            done.bindInt64(1, key).run();
            if (std::chrono::steady_clock::now() >= until) {
                Statement more = s.prepare("SELECT 1 FROM entry_freeing LIMIT 1");
                return more.step();
            }
        }
    }
}

bool HistoryStore::hasUnfreed(const Database::Session &s)
{
    Statement any = s.prepare("SELECT 1 FROM entry_freeing LIMIT 1");
    return any.step();
}

std::vector<std::string> HistoryStore::remove(const Database::Session &s,
                                              const std::vector<std::string> &ids)
{
    std::vector<std::string> removed;
    Statement find = s.prepare("SELECT ord FROM entries WHERE id = ?1");
    Statement dropText = s.prepare("DELETE FROM entry_text WHERE ord = ?1");
    Statement drop = s.prepare("DELETE FROM entries WHERE ord = ?1");
    for (const std::string &id : ids) {
        find.reset();
        find.bindText(1, id);
        if (!find.step())
            continue; // unknown, or named twice
        const std::int64_t key = find.columnInt64(0);
        dropText.reset();
        dropText.bindInt64(1, key).run();
        drop.reset();
        drop.bindInt64(1, key).run();
        removed.push_back(id);
    }
    return removed;
}

std::vector<std::string> HistoryStore::clearUnpinned(const Database::Session &s, bool settleIndex)
{
    const std::int64_t pinned = stateCount(s, "pinned_count");
    bool cascades = true;
    {
        Statement fk = s.prepare("PRAGMA foreign_keys");
        cascades = !fk.step() || fk.columnInt64(0) != 0;
    }
    if (cascades || stateCount(s, "entry_count") - pinned < std::int64_t(kBulkFrom) ||
        pinned > kTruncateKeepsAtMost)
        return removeWhere(s, kByOrder, "pinned = 0", std::nullopt, settleIndex);
    // Few entries stay: deleting every row at once lets SQLite drop the table's pages whole
    // instead of taking each row out of the table and its three indexes (about 30 times
    // faster at 100,000 entries). That needs a table without triggers, so the pinned rows are
    // put aside, the triggers dropped and created again, and the kept counts set afterwards.
    std::vector<std::string> ids;
    {
        Statement pick = s.prepare(std::string("SELECT id FROM ") + kByOrder + " WHERE pinned = 0");
        while (pick.step())
            ids.push_back(pick.columnText(0));
    }
    std::vector<std::string> triggers;
    std::vector<std::string> triggerNames;
    {
        Statement read = s.prepare(
            "SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'entries'");
        while (read.step()) {
            triggerNames.push_back(read.columnText(0));
            triggers.push_back(read.columnText(1));
        }
    }
    for (const std::string &name : triggerNames) // our own names, from the schema
        s.exec(("DROP TRIGGER " + name).c_str());
    s.exec(std::string("INSERT INTO entry_freeing(ord, id, indexed) SELECT ord, id, 1 FROM ")
               .append(kByOrder)
               .append(" WHERE pinned = 0;"
                       "CREATE TEMP TABLE cleared_keep AS SELECT * FROM entries WHERE pinned <> 0;"
                       "DELETE FROM entries;"
                       "INSERT INTO entries SELECT * FROM temp.cleared_keep;"
                       "DROP TABLE temp.cleared_keep;")
               .c_str());
    for (const std::string &sql : triggers)
        s.exec(sql.c_str());
    s.exec("UPDATE history_state SET entry_count = (SELECT count(*) FROM entries),"
           "  pinned_count = (SELECT count(*) FROM entries WHERE pinned <> 0) WHERE singleton = 1;");
    if (settleIndex)
        settleSearchIndex(s);
    return ids;
}

std::vector<std::string> HistoryStore::forgetUnpinnedBefore(const Database::Session &s,
                                                            std::int64_t cutoffMs)
{
    return removeWhere(s, kByCopyTime, "pinned = 0 AND copied_at < ?1", cutoffMs, true);
}

std::vector<std::string> HistoryStore::forgetOldestUnpinned(const Database::Session &s,
                                                            std::int64_t cutoffMs,
                                                            std::size_t limit, bool &more)
{
    // The copy time of the oldest entry beyond `limit`: the part goes up to it.
    std::int64_t bound = cutoffMs;
    more = false;
    {
        Statement beyond = s.prepare(std::string("SELECT copied_at FROM ") + kByCopyTime +
                                     " WHERE pinned = 0 AND copied_at < ?1 ORDER BY copied_at "
                                     "LIMIT 1 OFFSET ?2");
        beyond.bindInt64(1, cutoffMs).bindInt64(2, std::int64_t(std::max<std::size_t>(limit, 1)));
        if (beyond.step()) {
            bound = beyond.columnInt64(0);
            more = true;
        }
    }
    std::vector<std::string> gone =
        removeWhere(s, kByCopyTime, "pinned = 0 AND copied_at < ?1", bound, false);
    if (gone.empty() && more) // the whole part shares one copy time: take it in one go
        gone = removeWhere(s, kByCopyTime, "pinned = 0 AND copied_at <= ?1", bound, false);
    return gone;
}

std::vector<std::string> HistoryStore::setPinned(const Database::Session &s, std::string_view id,
                                                 bool pinned)
{
    Statement set = s.prepare(
        "UPDATE entries SET pinned = ?2 WHERE id = ?1 AND pinned <> ?2 RETURNING id");
    set.bindText(1, id).bindInt64(2, pinned ? 1 : 0);
    std::vector<std::string> changed;
    while (set.step())
        changed.push_back(set.columnText(0));
    return changed;
}

bool HistoryStore::contains(const Database::Session &s, std::string_view id)
{
    Statement find = s.prepare("SELECT 1 FROM entries WHERE id = ?1");
    find.bindText(1, id);
    return find.step();
}

std::optional<ClipItemInfo> HistoryStore::info(const Database::Session &s, std::string_view id)
{
    Statement st = s.prepare(std::string(kInfoColumns) + "WHERE e.id = ?1");
    st.bindText(1, id);
    if (!st.step())
        return std::nullopt;
    return readInfo(s, st);
}

std::optional<ClipItemInfo> HistoryStore::info(std::string_view id) const
{
    return m_db.withSession([&](const Database::Session &s) { return info(s, id); });
}

std::vector<ClipItemInfo> HistoryStore::query(const SearchQuery &query, std::size_t limit) const
{
    if (limit == 0)
        return {};
    return m_db.withSession([&](const Database::Session &s) {
        const std::vector<std::int64_t> keys = matchingKeys(s, query, 0, kNoUpperBound, limit);
        std::vector<ClipItemInfo> out;
        out.reserve(keys.size());
        Statement load = s.prepare(std::string(kInfoColumns) + "WHERE e.ord = ?1");
        for (const std::int64_t key : keys) {
            load.reset();
            load.bindInt64(1, key);
            if (load.step())
                out.push_back(readInfo(s, load));
        }
        return out;
    });
}

std::vector<std::int64_t> HistoryStore::matchingKeys(const Database::Session &s,
                                                     const SearchQuery &query, std::int64_t lowerKey,
                                                     std::int64_t upperKey, std::size_t limit)
{
    // The statement text depends only on how many terms of each kind there are; the terms
    // themselves are always bound.
    const bool indexed = !query.indexedTerms().empty();
    // Without terms every entry matches, images too; with terms only entries with a
    // searchable text (the rows of entry_text) can.
    const bool scanned = !query.scannedTerms().empty();
    std::string sql = indexed   ? "SELECT rowid FROM entry_search WHERE entry_search MATCH ?4 "
                                  "AND rowid >= ?1 AND rowid < ?2"
                      : scanned ? "SELECT ord FROM entry_text WHERE ord >= ?1 AND ord < ?2"
                                : "SELECT ord FROM entries WHERE ord >= ?1 AND ord < ?2";
    // Entries removed in bulk whose text is still to be freed stay in entry_text and maybe in
    // the index until then: only keys of entries that exist match.
    if ((indexed || scanned) && hasUnfreed(s))
        sql += indexed ? " AND EXISTS (SELECT 1 FROM entries e WHERE e.ord = entry_search.rowid)"
                       : " AND EXISTS (SELECT 1 FROM entries e WHERE e.ord = entry_text.ord)";
    int parameter = 5;
    for (std::size_t i = 0; i < query.scannedTerms().size(); ++i)
        sql += " AND instr(folded, ?" + std::to_string(parameter++) + ") > 0";
    sql += indexed ? " ORDER BY rowid DESC LIMIT ?3" : " ORDER BY ord DESC LIMIT ?3";

    Statement st = s.prepare(sql);
    st.bindInt64(1, lowerKey).bindInt64(2, upperKey).bindInt64(3, std::int64_t(limit));
    if (indexed)
        st.bindText(4, query.ftsExpression());
    parameter = 5;
    for (const std::string &term : query.scannedTerms())
        st.bindText(parameter++, term);
    std::vector<std::int64_t> keys;
    while (st.step())
        keys.push_back(st.columnInt64(0));
    return keys;
}

std::vector<HistoryEntry> HistoryStore::page(const SearchQuery &query, std::int64_t upperKey,
                                             std::size_t limit, std::int64_t lowerKey) const
{
    return page(query, upperKey, limit, DataLimits{}, lowerKey).entries;
}

HistoryStore::Page HistoryStore::page(const SearchQuery &query, std::int64_t upperKey,
                                      std::size_t limit, const DataLimits &limits,
                                      std::int64_t lowerKey) const
{
    if (limit == 0)
        return {};
    return m_db.withSession([&](const Database::Session &s) {
        const std::vector<std::int64_t> keys = matchingKeys(s, query, lowerKey, upperKey, limit);
        Page out;
        out.entries.reserve(keys.size());
        // Small data comes with the row; a large blob is read apart, into its final buffer,
        // and only when the reader lacks it. (Small data of a known entry is read and dropped:
        // a second statement per entry would cost every page more than it saves.)
        Statement load = s.prepare(
            "SELECT e.id, e.format, e.source_client_id, e.is_synthesized, e.is_virtual, "
            "CASE WHEN e.size <= ?2 THEN d.data END, d.rowid, e.size, e.pinned, e.copied_at, "
            "e.source_app FROM entries e JOIN entry_data d ON d.entry_id = e.id WHERE e.ord = ?1");
        std::size_t dataRead = 0;
        for (const std::int64_t key : keys) {
            load.reset();
            load.bindInt64(1, key).bindInt64(2, kDirectReadBytes);
            if (!load.step())
                continue;
            HistoryEntry e;
            e.key = key;
            e.item.id = load.columnText(0);
            e.item.format = load.columnText(1);
            e.item.sourceClientId = load.columnText(2);
            e.item.isSynthesized = load.columnInt64(3) != 0;
            e.item.isVirtual = load.columnInt64(4) != 0;
            e.item.pinned = load.columnInt64(8) != 0;
            e.item.copiedAt = load.columnInt64(9);
            e.item.sourceApp = load.columnText(10);
            const auto size = std::size_t(std::max<std::int64_t>(0, load.columnInt64(7)));
            if (!limits.known || !limits.known(e.item.id)) {
                if (dataRead > 0 && size > limits.maxDataBytes - std::min(dataRead, limits.maxDataBytes)) {
                    out.cut = true;
                    break;
                }
                e.item.data = std::int64_t(size) <= kDirectReadBytes
                                  ? load.columnBlob(5)
                                  : s.readBlob("entry_data", "data", load.columnInt64(6));
                dataRead += e.item.data.size();
            }
            out.entries.push_back(std::move(e));
        }
        return out;
    });
}

std::optional<HistoryEntry> HistoryStore::findMatching(const SearchQuery &query,
                                                       std::string_view id) const
{
    return findMatching(query, id, DataLimits{});
}

std::optional<HistoryEntry> HistoryStore::findMatching(const SearchQuery &query,
                                                       std::string_view id,
                                                       const DataLimits &limits) const
{
    const std::optional<std::int64_t> key =
        m_db.withSession([&](const Database::Session &s) -> std::optional<std::int64_t> {
            Statement find = s.prepare("SELECT ord FROM entries WHERE id = ?1");
            find.bindText(1, id);
            return find.step() ? std::optional(find.columnInt64(0)) : std::nullopt;
        });
    if (!key)
        return std::nullopt;
    Page p = page(query, *key + 1, 1, limits, *key);
    if (p.entries.empty())
        return std::nullopt;
    return std::move(p.entries.front());
}

std::size_t HistoryStore::count() const
{
    return m_db.withSession([](const Database::Session &s) {
        Statement st = s.prepare("SELECT entry_count FROM history_state WHERE singleton = 1");
        return st.step() ? std::size_t(st.columnInt64(0)) : std::size_t(0);
    });
}

} // namespace tallybird::core
