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
    // Version 2 (history tables and their full-text index) goes here.
};

} // namespace

std::span<const Migration> migrations() { return kMigrations; }

int latestSchemaVersion() { return kMigrations.back().version; }

} // namespace tallybird::core
