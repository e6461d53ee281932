#pragma once

// The deletions, clears and pin changes this device knows of, its own and other devices',
// kept in small local rows (sync_tombstones, sync_pins, and the latest clear's stamp in the
// settings) so that nothing deleted or cleared is imported again from another device's log,
// also after a restart or when a device publishes its whole history again, and so that a pin
// reaches an entry that arrives later. Rows are kept while sync is off and across a change
// of space; the outbox publishes them like copies.
//
// The rules, all by stamp (the hybrid clock of sync_run.h):
//   deletion (id, T)  every copy of `id` stamped at or below T is gone; a later copy is an
//                     entry again
//   clear (T)         every unpinned entry stamped at or below T is gone
//   pin (id, p, T)    the latest stamp per id wins, whenever the entry arrives

#include "database.h"
#include "history_edit.h"
#include "remote_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird::core::sync {

class SyncRecords
{
public:
    // What an outbox row publishes (the same numbers as the segment's record kinds).
    enum class Kind : int { entry = 1, deletion = 3, clear = 4, pin = 5 };

    static constexpr const char *kClearedThrough = "sync.clearedThrough";

    // Local changes, inside the caller's transaction: kept, and queued for publishing when
    // `publish` (sync is configured).
    static void deleted(const Database::Session &s, const std::vector<std::string> &ids,
                        std::int64_t stamp, bool publish);
    static void cleared(const Database::Session &s, std::int64_t stamp, bool publish);
    static void pinned(const Database::Session &s, const std::string &id, bool pinned,
                       std::int64_t stamp, bool publish);

    // Another device's record (not an entry), applied through `edit` when it is newer than
    // what is kept here. Apply a segment's records before its entries.
    static void apply(HistoryEdit &edit, const SegmentOp &record);
    // False when an entry of `id` stamped `stamp` was deleted or cleared since.
    static bool admits(const Database::Session &s, const std::string &id, std::int64_t stamp);
    // Gives entry `id` (just imported) the pin its latest pin record says, if there is one.
    static void applyPin(HistoryEdit &edit, const std::string &id);

    // Queues every kept record again, with its stamp (this device's log restarts).
    static void requeue(const Database::Session &s);

private:
    static void queue(const Database::Session &s, Kind kind, const std::string &id, bool pinned,
                      std::int64_t stamp);
    static std::int64_t clearedThrough(const Database::Session &s);
    // Keeps a deletion or pin record when it is newer than the one kept; true when it was.
    static bool keepDeletion(const Database::Session &s, const std::string &id, std::int64_t stamp);
    static bool keepPin(const Database::Session &s, const std::string &id, bool pinned, std::int64_t stamp);
};

} // namespace tallybird::core::sync
