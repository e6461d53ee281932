#include "history_store.h"

#include "content_id.h"
#include "formats.h"
#include "text_folding.h"

#include <algorithm>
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
            "is_synthesized = ?4, is_virtual = ?5 WHERE id = ?6");
        move.bindInt64(1, out.key)
            .bindInt64(2, copiedAtMs)
            .bindText(3, item.sourceClientId)
            .bindInt64(4, item.isSynthesized)
            .bindInt64(5, item.isVirtual)
            .bindText(6, entry.id)
            .run();
        // Its searchable text (if any) moves along, and with it the index entry.
        Statement text = s.prepare("UPDATE entry_text SET ord = ?1 WHERE ord = ?2");
        text.bindInt64(1, out.key).bindInt64(2, *out.previousKey).run();
    } else {
        Statement add = s.prepare(
            "INSERT INTO entries(ord, id, format, source_client_id, is_synthesized, is_virtual, "
            "copied_at, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        add.bindInt64(1, out.key)
            .bindText(2, entry.id)
            .bindText(3, item.format)
            .bindText(4, item.sourceClientId)
            .bindInt64(5, item.isSynthesized)
            .bindInt64(6, item.isVirtual)
            .bindInt64(7, copiedAtMs)
            .bindInt64(8, std::int64_t(item.data.size()))
            .run();
        if (entry.searchable) {
            Statement text = s.prepare("INSERT INTO entry_text(ord, folded) VALUES (?1, ?2)");
            text.bindInt64(1, out.key).bindText(2, *entry.searchable).run();
        }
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

std::vector<std::string> HistoryStore::evictBeyond(const Database::Session &s, std::uint32_t capacity)
{
    // The kept count says how many of the oldest entries go, so the cost depends on how many
    // are evicted (usually one), not on the history's size.
    std::int64_t excess = 0;
    {
        Statement count = s.prepare("SELECT entry_count FROM history_state WHERE singleton = 1");
        if (!count.step())
            throw std::runtime_error("the history entry count is missing");
        excess = count.columnInt64(0) - std::int64_t(capacity);
    }
    if (excess <= 0)
        return {};
    std::vector<std::string> ids;
    std::int64_t threshold = 0;
    {
        Statement oldest = s.prepare("SELECT ord, id FROM entries ORDER BY ord LIMIT ?1");
        oldest.bindInt64(1, excess);
        while (oldest.step()) {
            threshold = oldest.columnInt64(0);
            ids.push_back(oldest.columnText(1));
        }
    }
    if (ids.empty())
        return {};
    // The search text goes first (its trigger updates the index); the data rows go with
    // their entries (ON DELETE CASCADE); the count follows by trigger.
    Statement dropText = s.prepare("DELETE FROM entry_text WHERE ord <= ?1");
    dropText.bindInt64(1, threshold).run();
    Statement drop = s.prepare("DELETE FROM entries WHERE ord <= ?1");
    drop.bindInt64(1, threshold).run();
    return ids;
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
            "CASE WHEN e.size <= ?2 THEN d.data END, d.rowid, e.size "
            "FROM entries e JOIN entry_data d ON d.entry_id = e.id WHERE e.ord = ?1");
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
