/*
 * Stores deletions, clears and pin changes as stamped rows and, for local changes, adds matching
 * outbox rows that SyncRun::push later turns into segments. Records from other devices enter
 * through apply; the entries of the same segment are then tested with admits and, once inserted,
 * get their pin from applyPin. Everything runs on the caller's session without opening a
 * transaction, so a record, its outbox row and the history change can commit together. A kept
 * stamp is replaced only by a higher one, which makes replaying a segment harmless.
 */
#include "sync_records.h"

#include "settings_store.h"
#include "statement.h"

namespace tallybird::core::sync {

// The row starts without a seq. push assigns seqs in rowid order, so the order of calls here
// becomes the order in the published log.
void SyncRecords::queue(const Database::Session &s, Kind kind, const std::string &id, bool pinned,
                        std::int64_t stamp)
{
    Statement add = s.prepare("INSERT INTO sync_outbox(kind, entry_id, pinned, stamp) VALUES (?1, ?2, ?3, ?4)");
    add.bindInt64(1, int(kind)).bindText(2, id).bindInt64(3, pinned).bindInt64(4, stamp).run();
}

// Returns 0 when nothing was ever cleared, and requeue relies on that to skip the clear record.
std::int64_t SyncRecords::clearedThrough(const Database::Session &s)
{
    Statement st = s.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bindText(1, kClearedThrough);
    return st.step() ? st.columnInt64(0) : 0;
}

bool SyncRecords::keepDeletion(const Database::Session &s, const std::string &id, std::int64_t stamp)
{
    // RETURNING yields a row only if the insert or the update took place, so step() doubles as the
    // "was newer" answer. With 100 kept, a stamp of 100 or 90 gives false and 101 gives true.
    Statement st = s.prepare("INSERT INTO sync_tombstones(content_id, stamp) VALUES (?1, ?2) "
                             "ON CONFLICT(content_id) DO UPDATE SET stamp = excluded.stamp "
                             "WHERE excluded.stamp > sync_tombstones.stamp RETURNING 1");
    st.bindText(1, id).bindInt64(2, stamp);
    return st.step();
}

bool SyncRecords::keepPin(const Database::Session &s, const std::string &id, bool pinned, std::int64_t stamp)
{
    // The flag and its stamp change together, so an older pin record arriving late cannot undo a
    // newer unpin.
    Statement st = s.prepare("INSERT INTO sync_pins(content_id, pinned, stamp) VALUES (?1, ?2, ?3) "
                             "ON CONFLICT(content_id) DO UPDATE SET pinned = excluded.pinned, "
                             "stamp = excluded.stamp WHERE excluded.stamp > sync_pins.stamp RETURNING 1");
    st.bindText(1, id).bindInt64(2, pinned).bindInt64(3, stamp);
    return st.step();
}

void SyncRecords::deleted(const Database::Session &s, const std::vector<std::string> &ids,
                          std::int64_t stamp, bool publish)
{
    for (const std::string &id : ids) {
        keepDeletion(s, id, stamp);
        if (!publish)
            continue;
        // A copy still waiting for its segment would only be dropped when published.
        Statement drop = s.prepare("DELETE FROM sync_outbox WHERE entry_id = ?1 AND kind = ?2 AND seq IS NULL");
        // Rows that already have a seq stay: their segment may be uploaded already, and push must
        // be able to send the same seq again. The deletion queued next follows them in the log.
        drop.bindText(1, id).bindInt64(2, int(Kind::entry)).run();
        queue(s, Kind::deletion, id, false, stamp);
    }
}

void SyncRecords::cleared(const Database::Session &s, std::int64_t stamp, bool publish)
{
    // The mark only moves up; lowering it would let entries covered by a later clear be imported
    // again.
    if (stamp > clearedThrough(s))
        SettingsStore::setInteger(s, kClearedThrough, stamp);
    if (!publish)
        return;
    // The pins that kept entries here go out again just before the clear: a device that
    // reads this log before the log that pinned an entry then keeps that entry too.
    Statement pins = s.prepare("INSERT INTO sync_outbox(kind, entry_id, pinned, stamp) "
                               "SELECT ?1, p.content_id, 1, p.stamp FROM sync_pins p "
                               "JOIN entries e ON e.id = p.content_id WHERE p.pinned = 1 AND e.pinned = 1");
    // Each pin keeps its own stamp rather than the clear's, so a device that already holds it
    // ignores the repeat.
    pins.bindInt64(1, int(Kind::pin)).run();
    queue(s, Kind::clear, std::string(), false, stamp);
}

void SyncRecords::pinned(const Database::Session &s, const std::string &id, bool pinned,
                         std::int64_t stamp, bool publish)
{
    keepPin(s, id, pinned, stamp);
    if (!publish)
        return;
    // Only the last state matters before publishing: pin, unpin, pin between two pushes leaves a
    // single row.
    Statement drop = s.prepare("DELETE FROM sync_outbox WHERE entry_id = ?1 AND kind = ?2 AND seq IS NULL");
    drop.bindText(1, id).bindInt64(2, int(Kind::pin)).run();
    queue(s, Kind::pin, id, pinned, stamp);
}

void SyncRecords::apply(HistoryEdit &edit, const SegmentOp &record)
{
    const Database::Session &s = edit.session();
    switch (record.kind) {
    // Entries are not handled here; importPeer inserts them after all records of the segment were
    // applied.
    case SegmentOp::Kind::entry:
        return;
    case SegmentOp::Kind::deletion: {
        if (!keepDeletion(s, record.id, record.stamp))
            return; // known already: applied before
        Statement find = s.prepare("SELECT copied_at FROM entries WHERE id = ?1");
        find.bindText(1, record.id);
        // A copy made here after the deletion stays.
        if (find.step() && find.columnInt64(0) <= record.stamp)
            edit.remove({record.id});
        return;
    }
    case SegmentOp::Kind::clear:
        if (record.stamp <= clearedThrough(s))
            return;
        SettingsStore::setInteger(s, kClearedThrough, record.stamp);
        edit.clearThrough(record.stamp);
        return;
    case SegmentOp::Kind::pin:
        // The record is kept even if the entry is not here yet; applyPin uses it when the entry
        // arrives.
        if (keepPin(s, record.id, record.pinned, record.stamp))
            edit.setPinned(record.id, record.pinned);
        return;
    }
}

// With a deletion of this id at 100 and a clear at 200, stamp 100 is refused even if pinned, 150
// passes only if pinned, and 201 passes.
bool SyncRecords::admits(const Database::Session &s, const std::string &id, std::int64_t stamp)
{
    {
        Statement st = s.prepare("SELECT stamp FROM sync_tombstones WHERE content_id = ?1");
        st.bindText(1, id);
        if (st.step() && st.columnInt64(0) >= stamp)
            return false;
    }
    if (stamp > clearedThrough(s))
        return true;
    // Cleared since, unless it is pinned (here, or by its latest pin record).
    for (const char *sql : {"SELECT pinned FROM sync_pins WHERE content_id = ?1",
                            "SELECT pinned FROM entries WHERE id = ?1"}) {
        // The first query that finds a row decides, so a kept unpin record outweighs a pinned flag
        // on the local entry.
        Statement pin = s.prepare(sql);
        pin.bindText(1, id);
        if (pin.step())
            return pin.columnInt64(0) != 0;
    }
    return false;
}

void SyncRecords::applyPin(HistoryEdit &edit, const std::string &id)
{
    Statement st = edit.session().prepare("SELECT pinned FROM sync_pins WHERE content_id = ?1");
    st.bindText(1, id);
    if (st.step())
        edit.setPinned(id, st.columnInt64(0) != 0);
}

// Does not empty the outbox itself: restartLog deletes the old rows first and appends the entries
// afterwards, in the same transaction.
void SyncRecords::requeue(const Database::Session &s)
{
    // Records first: a device reading the new log from its start then drops what they delete
    // before it would import it.
    Statement deletions = s.prepare("INSERT INTO sync_outbox(kind, entry_id, pinned, stamp) "
                                    "SELECT ?1, content_id, 0, stamp FROM sync_tombstones ORDER BY stamp");
    deletions.bindInt64(1, int(Kind::deletion)).run();
    if (const std::int64_t cleared = clearedThrough(s); cleared > 0)
        queue(s, Kind::clear, std::string(), false, cleared);
    // Unpins are sent too. Since the pins precede the entries, a reader's admits can let in a
    // pinned entry that lies below the clear mark.
    Statement pins = s.prepare("INSERT INTO sync_outbox(kind, entry_id, pinned, stamp) "
                               "SELECT ?1, content_id, pinned, stamp FROM sync_pins ORDER BY stamp");
    pins.bindInt64(1, int(Kind::pin)).run();
}

} // namespace tallybird::core::sync
