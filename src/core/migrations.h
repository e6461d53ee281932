#pragma once

// The schema, as an ordered list of steps. PRAGMA user_version holds the number of steps
// applied; each step runs in its own transaction together with the version bump. Steps are
// only ever appended, never edited, once released.

#include <span>

struct sqlite3;

namespace tallybird::core {

struct Migration
{
    int version;             // user_version after this step
    const char *description; // for the log
    const char *sql;         // one or more statements
};

std::span<const Migration> migrations();
int latestSchemaVersion();

} // namespace tallybird::core
