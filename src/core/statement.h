#pragma once

// One prepared statement. Values are only ever bound as parameters, never spliced into SQL.

#include "wire.h"

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tallybird::core {

class Statement
{
public:
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1.
    Statement &bindText(int index, std::string_view value);
    Statement &bindInt64(int index, std::int64_t value);
    Statement &bindBlob(int index, const wire::Bytes &value);
    // Binds the bytes without copying them: they must stay valid and unchanged until the
    // statement has run and is reset or destroyed. For large entries, where a copy costs.
    Statement &bindBlobInPlace(int index, const wire::Bytes &value);
    // A blob of `size` zero bytes, which SQLite stores without building it in memory; the
    // bytes are written afterwards (Database::Session::writeBlob).
    Statement &bindZeroBlob(int index, std::uint64_t size);
    Statement &bindNull(int index);

    // Runs one step: true while a row is available.
    bool step();
    // Runs to completion, for statements that return no rows.
    void run();
    void reset();

    // Column accessors for the current row; columns are numbered from 0.
    bool isNull(int column) const;
    bool isInteger(int column) const;
    std::int64_t columnInt64(int column) const;
    std::string columnText(int column) const;
    wire::Bytes columnBlob(int column) const;

private:
    [[noreturn]] void fail(int code, const char *what) const;

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace tallybird::core
