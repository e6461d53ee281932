#include "migrations.h"

#include <array>

namespace tallybird::core {

namespace {

constexpr std::array kMigrations = {
    Migration{1, "settings table",
              // Untyped value column: each key keeps the SQLite type it was written with
              // (text, integer or blob).
              "CREATE TABLE settings ("
              "  key TEXT PRIMARY KEY NOT NULL,"
              "  value NOT NULL"
              ") WITHOUT ROWID;"},
    Migration{2, "history tables and their full-text index",
              // One row per distinct content. `ord` (the rowid) is the order key: newest is
              // largest; a re-copy gives the entry a fresh one. `last_order` hands out keys so
              // that a key is never reused, even after every entry was evicted. The data lives
              // in its own table so that paging and searching never read large blobs;
              // `folded` is the case-folded searchable text (NULL for images), indexed by
              // the trigram table, which reads it back from `entries` (external content).
              "CREATE TABLE history_state ("
              "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),"
              "  last_order INTEGER NOT NULL"
              ");"
              "INSERT INTO history_state(singleton, last_order) VALUES (1, 0);"
              "CREATE TABLE entries ("
              "  ord INTEGER PRIMARY KEY,"
              "  id TEXT NOT NULL UNIQUE,"
              "  format TEXT NOT NULL,"
              "  source_client_id TEXT NOT NULL,"
              "  is_synthesized INTEGER NOT NULL,"
              "  is_virtual INTEGER NOT NULL,"
              "  copied_at INTEGER NOT NULL,"
              "  size INTEGER NOT NULL,"
              "  folded TEXT"
              ");"
              "CREATE TABLE entry_data ("
              "  entry_id TEXT NOT NULL UNIQUE REFERENCES entries(id) ON DELETE CASCADE,"
              "  data BLOB NOT NULL"
              ");"
              "CREATE VIRTUAL TABLE entry_search USING fts5("
              "  folded, content='entries', content_rowid='ord',"
              "  tokenize='trigram case_sensitive 1'"
              ");"
              "CREATE TRIGGER entries_search_insert AFTER INSERT ON entries"
              "  WHEN new.folded IS NOT NULL BEGIN"
              "  INSERT INTO entry_search(rowid, folded) VALUES (new.ord, new.folded);"
              "END;"
              "CREATE TRIGGER entries_search_delete AFTER DELETE ON entries"
              "  WHEN old.folded IS NOT NULL BEGIN"
              "  INSERT INTO entry_search(entry_search, rowid, folded)"
              "    VALUES ('delete', old.ord, old.folded);"
              "END;"
              "CREATE TRIGGER entries_search_update AFTER UPDATE OF ord, folded ON entries BEGIN"
              "  INSERT INTO entry_search(entry_search, rowid, folded)"
              "    SELECT 'delete', old.ord, old.folded WHERE old.folded IS NOT NULL;"
              "  INSERT INTO entry_search(rowid, folded)"
              "    SELECT new.ord, new.folded WHERE new.folded IS NOT NULL;"
              "END;"},
    Migration{3, "cloud sync: outbox and per-device cursors",
              // Local copies waiting to be published; `seq` is set once a row is assigned to
              // a segment, so that a crash re-publishes the same segment with the same rows.
              "CREATE TABLE sync_outbox ("
              "  rowid INTEGER PRIMARY KEY,"
              "  entry_id TEXT NOT NULL,"
              "  stamp INTEGER NOT NULL,"
              "  seq INTEGER"
              ");"
              "CREATE INDEX sync_outbox_seq ON sync_outbox(seq);"
              // How far each other device's log has been imported, within its current epoch.
              "CREATE TABLE sync_peers ("
              "  client_id TEXT PRIMARY KEY NOT NULL,"
              "  epoch TEXT NOT NULL,"
              "  applied INTEGER NOT NULL"
              ") WITHOUT ROWID;"},
    Migration{4, "slim history rows: searchable text apart, a kept entry count",
              // Paging and eviction walk `entries` in order; with the folded text in the same
              // rows every step read kilobytes of overflow pages. The text moves to
              // `entry_text` (one row per searchable entry, keyed by the entry's order key,
              // moved with it), which the trigram index now reads back. `entry_count` is kept
              // by triggers, so that an insert finds what to evict without counting rows.
              "CREATE TABLE entry_text ("
              "  ord INTEGER PRIMARY KEY,"
              "  folded TEXT NOT NULL"
              ");"
              "INSERT INTO entry_text(ord, folded)"
              "  SELECT ord, folded FROM entries WHERE folded IS NOT NULL;"
              "DROP TRIGGER entries_search_insert;"
              "DROP TRIGGER entries_search_delete;"
              "DROP TRIGGER entries_search_update;"
              "DROP TABLE entry_search;"
              "ALTER TABLE entries DROP COLUMN folded;"
              "CREATE VIRTUAL TABLE entry_search USING fts5("
              "  folded, content='entry_text', content_rowid='ord',"
              "  tokenize='trigram case_sensitive 1'"
              ");"
              "INSERT INTO entry_search(entry_search) VALUES ('rebuild');"
              "CREATE TRIGGER entry_text_search_insert AFTER INSERT ON entry_text BEGIN"
              "  INSERT INTO entry_search(rowid, folded) VALUES (new.ord, new.folded);"
              "END;"
              "CREATE TRIGGER entry_text_search_delete AFTER DELETE ON entry_text BEGIN"
              "  INSERT INTO entry_search(entry_search, rowid, folded)"
              "    VALUES ('delete', old.ord, old.folded);"
              "END;"
              "CREATE TRIGGER entry_text_search_update AFTER UPDATE ON entry_text BEGIN"
              "  INSERT INTO entry_search(entry_search, rowid, folded)"
              "    VALUES ('delete', old.ord, old.folded);"
              "  INSERT INTO entry_search(rowid, folded) VALUES (new.ord, new.folded);"
              "END;"
              "ALTER TABLE history_state ADD COLUMN entry_count INTEGER NOT NULL DEFAULT 0;"
              "UPDATE history_state SET entry_count = (SELECT count(*) FROM entries);"
              "CREATE TRIGGER entries_count_insert AFTER INSERT ON entries BEGIN"
              "  UPDATE history_state SET entry_count = entry_count + 1 WHERE singleton = 1;"
              "END;"
              "CREATE TRIGGER entries_count_delete AFTER DELETE ON entries BEGIN"
              "  UPDATE history_state SET entry_count = entry_count - 1 WHERE singleton = 1;"
              "END;"},
    Migration{5, "device links: file lists captured on this device",
              // The only entries whose paths other devices may fetch. Imported entries can
              // name any source device, so the mark is made at capture time, not derived.
              "CREATE TABLE link_local_files ("
              "  entry_id TEXT PRIMARY KEY NOT NULL REFERENCES entries(id) ON DELETE CASCADE"
              ") WITHOUT ROWID;"
              "INSERT INTO link_local_files(entry_id)"
              "  SELECT id FROM entries WHERE format = 'uri-value (std-15)' AND source_client_id = '';"},
    Migration{6, "pinned entries and the application an entry was copied from",
              // The capacity bounds the unpinned entries only: eviction and the age limit walk
              // the unpinned rows through partial indexes (by order key and by copy time), so
              // neither ever steps over pinned ones, and `pinned_count` (kept by triggers, like
              // `entry_count`) says how many unpinned entries there are without counting rows.
              "ALTER TABLE entries ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
              "ALTER TABLE entries ADD COLUMN source_app TEXT NOT NULL DEFAULT '';"
              "CREATE INDEX entries_unpinned_ord ON entries(ord) WHERE pinned = 0;"
              "CREATE INDEX entries_unpinned_copied ON entries(copied_at) WHERE pinned = 0;"
              "ALTER TABLE history_state ADD COLUMN pinned_count INTEGER NOT NULL DEFAULT 0;"
              "CREATE TRIGGER entries_pinned_insert AFTER INSERT ON entries WHEN new.pinned <> 0 BEGIN"
              "  UPDATE history_state SET pinned_count = pinned_count + 1 WHERE singleton = 1;"
              "END;"
              "CREATE TRIGGER entries_pinned_delete AFTER DELETE ON entries WHEN old.pinned <> 0 BEGIN"
              "  UPDATE history_state SET pinned_count = pinned_count - 1 WHERE singleton = 1;"
              "END;"
              "CREATE TRIGGER entries_pinned_update AFTER UPDATE OF pinned ON entries"
              "  WHEN (old.pinned <> 0) <> (new.pinned <> 0) BEGIN"
              "  UPDATE history_state SET pinned_count = pinned_count +"
              "    CASE WHEN new.pinned <> 0 THEN 1 ELSE -1 END WHERE singleton = 1;"
              "END;"},
    Migration{7, "cloud sync: deletions, clears and pin changes",
              // An outbox row publishes an entry (kind 1), a deletion (3), a clear (4, no
              // entry id) or a pin change (5, with `pinned`). The deletions and pin changes
              // this device knows of, its own and imported, keep the latest stamp per content
              // id, so that nothing deleted is imported again and a pin reaches an entry that
              // arrives later; the latest clear's stamp is the setting sync.clearedThrough.
              "ALTER TABLE sync_outbox ADD COLUMN kind INTEGER NOT NULL DEFAULT 1;"
              "ALTER TABLE sync_outbox ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
              "CREATE TABLE sync_tombstones ("
              "  content_id TEXT PRIMARY KEY NOT NULL,"
              "  stamp INTEGER NOT NULL"
              ") WITHOUT ROWID;"
              "CREATE TABLE sync_pins ("
              "  content_id TEXT PRIMARY KEY NOT NULL,"
              "  pinned INTEGER NOT NULL,"
              "  stamp INTEGER NOT NULL"
              ") WITHOUT ROWID;"},
    Migration{8, "removed entries freed in the background",
              // A bulk removal deletes the slim rows (what every reader sees) and lists here
              // what is left to free: the search text, the data and the device-link mark,
              // which a worker removes afterwards in short transactions. `indexed` is 0 once
              // the search index was rebuilt without the entry's text: deleting that text
              // must then leave the index alone.
              "CREATE TABLE entry_freeing ("
              "  ord INTEGER PRIMARY KEY,"
              "  id TEXT NOT NULL,"
              "  indexed INTEGER NOT NULL"
              ");"
              "DROP TRIGGER entry_text_search_delete;"
              "CREATE TRIGGER entry_text_search_delete AFTER DELETE ON entry_text"
              "  WHEN NOT EXISTS (SELECT 1 FROM entry_freeing WHERE ord = old.ord AND indexed = 0)"
              "  BEGIN"
              "  INSERT INTO entry_search(entry_search, rowid, folded)"
              "    VALUES ('delete', old.ord, old.folded);"
              "END;"},
};

} // namespace

std::span<const Migration> migrations() { return kMigrations; }

int latestSchemaVersion() { return kMigrations.back().version; }

} // namespace tallybird::core
