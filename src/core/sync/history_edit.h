#pragma once

// The changes one sync import makes to the history, inside the import's transaction and
// through the history store's own functions: entries from other devices' logs, and the
// deletions, clears and pin changes those logs carry. It keeps, in order, what changed, so
// that the list stream learns of exactly that once the transaction is committed.

#include "database.h"
#include "history_store.h"
#include "records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird::core::sync {

class HistoryEdit
{
public:
    struct Import
    {
        ClipboardListItem item; // id set; data empty when the content is known locally
        std::int64_t stamp = 0;
    };

    // One change, for the list stream.
    struct Change
    {
        enum class Kind { stored, removed, pinned, unpinned };
        Kind kind = Kind::stored;
        HistoryStore::Stored stored;  // stored (with the ids its capacity evicted)
        std::vector<std::string> ids; // removed, pinned, unpinned
    };

    // `capacity`: the local capacity, applied by every insert.
    HistoryEdit(const Database::Session &session, std::uint32_t capacity)
        : m_session(session), m_capacity(capacity)
    {
    }

    const Database::Session &session() const { return m_session; }

    // Stores `im` like a local copy (identical content moves up), without publishing it. An
    // entry whose local copy is later than `im.stamp` keeps its place; without data, only an
    // entry that exists here is moved. True when something was stored or moved.
    bool insert(const Import &im);
    // Removes these entries, pinned ones too.
    void remove(const std::vector<std::string> &ids);
    // Removes the unpinned entries copied at or before `stamp`.
    void clearThrough(std::int64_t stamp);
    // Pins or unpins entry `id` when it exists here.
    void setPinned(const std::string &id, bool pinned);
    bool contains(const std::string &id) const;

    const std::vector<Change> &changes() const { return m_changes; }
    std::vector<Change> takeChanges() { return std::move(m_changes); }

private:
    const Database::Session &m_session;
    std::uint32_t m_capacity;
    std::vector<Change> m_changes;
};

} // namespace tallybird::core::sync
