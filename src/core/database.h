#pragma once

// The core's one SQLite database (WAL). One connection, shared by every core thread and
// guarded by a mutex: every use runs inside withSession() or transaction(), which hold the
// lock for their whole duration. Calls are short, so one writer at a time costs little and
// keeps transactions simple.
//
// Checkpoints (copying committed WAL frames into the database file) run on a thread of their
// own over a second connection, so a commit returns once its frames are durable in the WAL;
// with a large entry the copy and its flush would otherwise double the time of the insert.
//
// Opening checks the file cheaply (header, size, the edges of every b-tree; never a full read,
// so a large history starts fast) and applies the schema migrations. A file that SQLite
// cannot read as a database is
// moved aside as "<name>.corrupt-YYYYMMDD-HHMMSS" (with its -wal; the -shm is derived) and replaced by a
// fresh one, so the app keeps working and the old bytes stay on disk for rescue.

#include "statement.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

struct sqlite3;

namespace tallybird::core {

class Database
{
public:
    struct Options
    {
        // synchronous=FULL: a committed transaction survives power loss, not only a crash of
        // the process. Off only for throwaway databases (the fuzzer).
        bool durable = true;
    };

    // Valid only inside withSession()/transaction(), i.e. while the lock is held.
    class Session
    {
    public:
        Statement prepare(std::string_view sql) const { return Statement(m_db, sql); }
        void exec(const char *sql) const;
        // exec() that ignores a failure (for restoring a setting on the way out).
        void execQuietly(const char *sql) const noexcept;
        // Reads one blob value straight into the result, without the intermediate copy a
        // column read makes (which matters for entries of many MiB). Table and column are
        // our own constants.
        wire::Bytes readBlob(const char *table, const char *column, std::int64_t rowid) const;
        // Writes the bytes into a blob value of the same size that is already in the row (a
        // zeroblob), in pieces, so that SQLite never holds a copy of the whole value.
        void writeBlob(const char *table, const char *column, std::int64_t rowid,
                       const wire::Bytes &bytes) const;
        std::int64_t lastInsertRowid() const;

    private:
        friend class Database;
        explicit Session(sqlite3 *db) : m_db(db) {}
        sqlite3 *m_db;
    };

    // Throws SqliteError or std::runtime_error when even a fresh file cannot be used, or when
    // the file's schema is newer than this build knows.
    static std::unique_ptr<Database> open(const std::filesystem::path &file, Options options);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Where an unreadable file was moved during open(), if that happened.
    const std::optional<std::filesystem::path> &movedAsideTo() const { return m_movedAsideTo; }
    int schemaVersion() const { return m_schemaVersion; }

    template <class F> decltype(auto) withSession(F &&f)
    {
        std::lock_guard lock(m_mutex);
        const Session session(m_db);
        return std::forward<F>(f)(session);
    }

    // Runs `f` in an immediate transaction; rolls back and rethrows when `f` throws.
    template <class F> decltype(auto) transaction(F &&f)
    {
        std::lock_guard lock(m_mutex);
        const Session session(m_db);
        return runImmediate(session, std::forward<F>(f));
    }

    // As transaction(), with foreign-key actions off for its length (SQLite changes that
    // setting only outside a transaction): deleting a row then leaves the rows that refer to
    // it, for the caller to remove (see HistoryStore::reclaim).
    template <class F> decltype(auto) transactionWithoutCascades(F &&f)
    {
        std::lock_guard lock(m_mutex);
        const Session session(m_db);
        session.exec("PRAGMA foreign_keys=OFF");
        struct Restore
        {
            const Session &session;
            ~Restore() { session.execQuietly("PRAGMA foreign_keys=ON"); }
        } restore{session};
        return runImmediate(session, std::forward<F>(f));
    }

private:
    // `f` inside BEGIN IMMEDIATE … COMMIT on `session`; rolls back and rethrows when it throws.
    template <class F> decltype(auto) runImmediate(const Session &session, F &&f)
    {
        session.exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(f(session))>) {
                std::forward<F>(f)(session);
                session.exec("COMMIT");
            } else {
                auto result = std::forward<F>(f)(session);
                session.exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    Database() = default;
    static std::unique_ptr<Database> openChecked(const std::filesystem::path &file, Options options);
    static std::filesystem::path moveAside(const std::filesystem::path &file,
                                           const std::filesystem::path &keptWal);
    void configure(Options options);
    static void checkFileHeader(const std::filesystem::path &file);
    void probeStructure();
    void migrate();
    void rollbackQuietly() noexcept;
    void startCheckpointer(const std::filesystem::path &file, Options options);
    void stopCheckpointer() noexcept;
    void checkpointLoop();
    static int onWalCommit(void *self, sqlite3 *db, const char *schema, int frames);

    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    // The checkpointer: its own connection, woken when a commit leaves the WAL long.
    sqlite3 *m_checkpointDb = nullptr;
    std::thread m_checkpointer;
    std::mutex m_checkpointMutex;
    std::condition_variable m_checkpointWake;
    bool m_checkpointWanted = false;
    bool m_checkpointStop = false;
    int m_schemaVersion = 0;
    std::optional<std::filesystem::path> m_movedAsideTo;
};

} // namespace tallybird::core
