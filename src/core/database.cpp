#include "database.h"

#include "data_dir.h"
#include "logger.h"
#include "migrations.h"
#include "sqlite_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace tallybird::core {

namespace {

#ifdef SQLITE_OPEN_NOFOLLOW
constexpr int kNoFollow = SQLITE_OPEN_NOFOLLOW;
#else
constexpr int kNoFollow = 0; // SQLite before 3.31; the file was checked just before
#endif

bool isUnreadableDatabase(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

std::string utcStamp()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

std::uint32_t bigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Whether the -wal next to `file` holds at least one frame SQLite could replay. Such a log may
// legitimately complete a database file that a crash left shorter than its header says.
bool walMayHoldFrames(const fs::path &file, std::uint32_t pageSize)
{
    const fs::path wal = file.string() + "-wal";
    std::error_code ec;
    const auto size = fs::file_size(wal, ec);
    if (ec || size < 32 + 24 + std::uintmax_t(pageSize))
        return false;
    std::ifstream in(wal, std::ios::binary);
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char *>(magic), 4);
    const std::uint32_t m = bigEndian32(magic);
    return in.gcount() == 4 && (m == 0x377f0682u || m == 0x377f0683u);
}

// Statements that each touch a few pages of one b-tree (its root and an edge leaf): damage
// to the structure shows up here at start, at a cost independent of the history's size.
// (min() and max() go in separate statements: SQLite answers a lone min or max from the edge
// of the b-tree, but both in one statement with a scan of the whole table.)
constexpr std::array kProbes = {
    "SELECT 1 FROM settings LIMIT 1",
    "SELECT last_order, entry_count FROM history_state",
    "SELECT min(ord) FROM entries",
    "SELECT max(ord) FROM entries",
    "SELECT id FROM entries WHERE id >= '' LIMIT 1",
    "SELECT min(rowid) FROM entry_data",
    "SELECT max(rowid) FROM entry_data",
    "SELECT entry_id FROM entry_data WHERE entry_id >= '' LIMIT 1",
    "SELECT min(ord) FROM entry_text",
    "SELECT max(ord) FROM entry_text",
    "SELECT 1 FROM entry_search_data LIMIT 1",
    "SELECT 1 FROM entry_search_idx LIMIT 1",
    "SELECT 1 FROM entry_search_docsize LIMIT 1",
    "SELECT 1 FROM entry_search_config LIMIT 1",
};

} // namespace

void Database::Session::exec(const char *sql) const
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = "database statement failed: ";
        message += error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xFF, message);
    }
}

void Database::Session::execQuietly(const char *sql) const noexcept
{
    sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

wire::Bytes Database::Session::readBlob(const char *table, const char *column,
                                       std::int64_t rowid) const
{
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(m_db, "main", table, column, rowid, 0, &blob);
    if (rc != SQLITE_OK) {
        const std::string message = std::string("database blob open failed: ") + sqlite3_errmsg(m_db);
        sqlite3_blob_close(blob);
        throw SqliteError(rc & 0xFF, message);
    }
    wire::Bytes out(std::size_t(sqlite3_blob_bytes(blob)));
    rc = out.empty() ? SQLITE_OK : sqlite3_blob_read(blob, out.data(), int(out.size()), 0);
    const std::string message = rc == SQLITE_OK ? std::string()
                                                : std::string("database blob read failed: ") +
                                                      sqlite3_errmsg(m_db);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        throw SqliteError(rc & 0xFF, message);
    return out;
}

void Database::Session::writeBlob(const char *table, const char *column, std::int64_t rowid,
                                  const wire::Bytes &bytes) const
{
    // A piece at a time: SQLite writes it through its page cache, which spills to the log.
    constexpr std::size_t kPiece = 1024 * 1024;
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(m_db, "main", table, column, rowid, 1, &blob);
    std::string what = "open";
    if (rc == SQLITE_OK && std::size_t(sqlite3_blob_bytes(blob)) != bytes.size()) {
        sqlite3_blob_close(blob);
        throw std::runtime_error("database blob write: the stored value has another size");
    }
    for (std::size_t at = 0; rc == SQLITE_OK && at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        rc = sqlite3_blob_write(blob, bytes.data() + at, int(n), int(at));
        what = "write";
    }
    const std::string message = rc == SQLITE_OK
        ? std::string()
        : "database blob " + what + " failed: " + sqlite3_errmsg(m_db);
    const int closed = sqlite3_blob_close(blob);
    if (rc == SQLITE_OK && closed != SQLITE_OK)
        throw SqliteError(closed & 0xFF,
                          std::string("database blob close failed: ") + sqlite3_errmsg(m_db));
    if (rc != SQLITE_OK)
        throw SqliteError(rc & 0xFF, message);
}

std::int64_t Database::Session::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

std::unique_ptr<Database> Database::open(const fs::path &file, Options options)
{
    // SQLite unlinks a -wal it cannot use when the failed connection closes. A second name
    // for the file keeps its bytes (possibly the last transactions) for the moved-aside copy.
    const fs::path wal = file.string() + "-wal";
    const fs::path walKeep = file.string() + "-wal.keep";
    // Neither a link nor another user's file is used, moved aside or replaced.
    for (const fs::path &f : {file, wal, fs::path(file.string() + "-shm")})
        DataDir::checkOwnedIfPresent(f);
    std::error_code ec;
    fs::remove(walKeep, ec); // left over from an interrupted start
    bool walKept = false;
    if (fs::exists(wal, ec)) {
        fs::create_hard_link(wal, walKeep, ec);
        if (ec)
            fs::copy_file(wal, walKeep, ec);
        walKept = !ec;
    }
    try {
        auto db = openChecked(file, options);
        fs::remove(walKeep, ec);
        return db;
    } catch (const SqliteError &e) {
        if (!isUnreadableDatabase(e.code())) {
            fs::remove(walKeep, ec);
            throw;
        }
        logWarning(logcat::kStore, std::string("the database cannot be read (") + e.what() +
                                       "); moving it aside and starting a new one");
    }
    const fs::path aside = moveAside(file, walKept ? walKeep : fs::path());
    logWarning(logcat::kStore, "unreadable database kept as " + aside.string());
    auto db = openChecked(file, options);
    db->m_movedAsideTo = aside;
    return db;
}

std::unique_ptr<Database> Database::openChecked(const fs::path &file, Options options)
{
    DataDir::prepareOwnerOnlyFile(file);
    checkFileHeader(file);
    std::unique_ptr<Database> db(new Database);
    // SQLite creates the -wal and -shm with the rights of the database file (0600).
    const int rc = sqlite3_open_v2(file.string().c_str(), &db->m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kNoFollow, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db->m_db ? sqlite3_errmsg(db->m_db) : sqlite3_errstr(rc);
        throw SqliteError(rc & 0xFF, "cannot open the database: " + message);
    }
    sqlite3_extended_result_codes(db->m_db, 0);
    db->configure(options);
    db->migrate();
    db->probeStructure();
    db->startCheckpointer(file, options);
    return db;
}

Database::~Database()
{
    stopCheckpointer();
    if (m_db && sqlite3_close(m_db) != SQLITE_OK)
        logError(logcat::kStore, std::string("closing the database failed: ") + sqlite3_errmsg(m_db));
}

void Database::configure(Options options)
{
    sqlite3_busy_timeout(m_db, 5000);
    const Session s(m_db);
    // journal_mode answers the mode actually in force; a file that is not a database fails
    // here with SQLITE_NOTADB.
    {
        Statement mode = s.prepare("PRAGMA journal_mode=WAL");
        if (!mode.step() || mode.columnText(0) != "wal")
            logWarning(logcat::kStore, "the database could not switch to WAL mode");
    }
    s.exec(options.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    s.exec("PRAGMA foreign_keys=ON");
}

void Database::startCheckpointer(const fs::path &file, Options options)
{
    const int rc = sqlite3_open_v2(file.string().c_str(), &m_checkpointDb,
                                   SQLITE_OPEN_READWRITE | kNoFollow, nullptr);
    if (rc != SQLITE_OK) {
        // Not fatal: the main connection then checkpoints after its commits, as SQLite does
        // by default.
        logWarning(logcat::kStore, std::string("no checkpoint connection (") +
                                       (m_checkpointDb ? sqlite3_errmsg(m_checkpointDb)
                                                       : sqlite3_errstr(rc)) +
                                       "); commits checkpoint themselves");
        sqlite3_close(m_checkpointDb);
        m_checkpointDb = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_checkpointDb, 5000);
    // The checkpoint's flush of the database file follows the same durability setting.
    sqlite3_exec(m_checkpointDb, options.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF",
                 nullptr, nullptr, nullptr);
    m_checkpointer = std::thread([this] { checkpointLoop(); });
    // Replaces the automatic checkpoint that SQLite runs inside a long commit.
    sqlite3_wal_hook(m_db, &Database::onWalCommit, this);
}

int Database::onWalCommit(void *self, sqlite3 *, const char *, int frames)
{
    // SQLite's own default threshold for its automatic checkpoint.
    constexpr int kCheckpointFrames = 1000;
    if (frames >= kCheckpointFrames) {
        auto *db = static_cast<Database *>(self);
        {
            std::lock_guard lock(db->m_checkpointMutex);
            db->m_checkpointWanted = true;
        }
        db->m_checkpointWake.notify_one();
    }
    return SQLITE_OK;
}

void Database::checkpointLoop()
{
    std::unique_lock lock(m_checkpointMutex);
    for (;;) {
        m_checkpointWake.wait(lock, [this] { return m_checkpointWanted || m_checkpointStop; });
        if (m_checkpointStop)
            return;
        m_checkpointWanted = false;
        lock.unlock();
        // Passive: copies what no reader still needs, never waits for the main connection,
        // which keeps committing meanwhile. The next commit after a complete copy starts the
        // WAL over from its beginning.
        const int rc = sqlite3_wal_checkpoint_v2(m_checkpointDb, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                 nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            logWarning(logcat::kStore, std::string("checkpoint failed: ") + sqlite3_errmsg(m_checkpointDb));
        lock.lock();
    }
}

void Database::stopCheckpointer() noexcept
{
    if (m_checkpointer.joinable()) {
        {
            std::lock_guard lock(m_checkpointMutex);
            m_checkpointStop = true;
        }
        m_checkpointWake.notify_one();
        m_checkpointer.join();
    }
    if (m_db)
        sqlite3_wal_hook(m_db, nullptr, nullptr);
    if (m_checkpointDb && sqlite3_close(m_checkpointDb) != SQLITE_OK)
        logError(logcat::kStore, std::string("closing the checkpoint connection failed: ") +
                                     sqlite3_errmsg(m_checkpointDb));
    m_checkpointDb = nullptr;
}

void Database::checkFileHeader(const fs::path &file)
{
    // Cheap checks instead of reading the whole file at every start: the header's magic and
    // page size, and a file no shorter than the page count the header gives.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size == 0)
        return; // a new, empty database
    unsigned char h[100] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char *>(h), sizeof h);
    if (in.gcount() != std::streamsize(sizeof h) ||
        std::memcmp(h, "SQLite format 3", 16) != 0)
        throw SqliteError(SQLITE_NOTADB, "the file is not an SQLite database");
    std::uint32_t pageSize = std::uint32_t(h[16]) << 8 | h[17];
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        throw SqliteError(SQLITE_CORRUPT, "the database header gives an invalid page size");
    const std::uint32_t changeCounter = bigEndian32(h + 24);
    const std::uint32_t pageCount = bigEndian32(h + 28);
    const std::uint32_t validFor = bigEndian32(h + 92);
    // The page count is only meaningful when the header says it is current.
    if (pageCount > 0 && validFor == changeCounter &&
        size < std::uintmax_t(pageCount) * pageSize && !walMayHoldFrames(file, pageSize))
        throw SqliteError(SQLITE_CORRUPT, "the database file is shorter than its header says");
}

void Database::probeStructure()
{
    const Session s(m_db);
    for (const char *sql : kProbes) {
        Statement probe = s.prepare(sql);
        probe.run();
    }
}

void Database::migrate()
{
    const Session s(m_db);
    {
        Statement version = s.prepare("PRAGMA user_version");
        m_schemaVersion = version.step() ? int(version.columnInt64(0)) : 0;
    }
    const int latest = latestSchemaVersion();
    if (m_schemaVersion > latest)
        throw std::runtime_error("the database has schema version " + std::to_string(m_schemaVersion) +
                                 ", newer than this build understands (" + std::to_string(latest) +
                                 ")");
    for (const Migration &m : migrations()) {
        if (m.version <= m_schemaVersion)
            continue;
        s.exec("BEGIN IMMEDIATE");
        try {
            s.exec(m.sql);
            // PRAGMA takes no bound parameters; the value is our own constant.
            s.exec(("PRAGMA user_version = " + std::to_string(m.version)).c_str());
            s.exec("COMMIT");
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        m_schemaVersion = m.version;
        logInfo(logcat::kStore, "database migrated to version " + std::to_string(m.version) + " (" +
                                    m.description + ")");
    }
}

void Database::rollbackQuietly() noexcept
{
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

fs::path Database::moveAside(const fs::path &file, const fs::path &keptWal)
{
    const std::string base = file.string() + ".corrupt-" + utcStamp();
    fs::path aside = base;
    std::error_code ec;
    for (int n = 2; fs::exists(aside, ec); ++n)
        aside = base + "-" + std::to_string(n);
    fs::rename(file, aside, ec);
    if (ec)
        throw std::runtime_error("cannot move the unreadable database aside: " + ec.message());
    const fs::path wal = file.string() + "-wal";
    const fs::path shm = file.string() + "-shm";
    if (!keptWal.empty()) {
        fs::rename(keptWal, aside.string() + "-wal", ec);
        fs::remove(wal, ec);
    } else if (fs::exists(wal, ec)) {
        fs::rename(wal, aside.string() + "-wal", ec);
    }
    // A stale journal must never be replayed into the new file.
    if (fs::exists(wal, ec))
        fs::remove(wal, ec);
    fs::remove(shm, ec); // derived from the -wal; SQLite rebuilds it
    return aside;
}

} // namespace tallybird::core
