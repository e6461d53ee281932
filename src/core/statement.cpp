/*
 * Wraps one SQLite statement from prepare to finalize. The constructor compiles the SQL, the bind
 * methods fill parameters and return the object so calls can be chained, step() or run() executes,
 * and the column methods read the current row. Failed result codes from prepare, bind and step go
 * through fail(), which throws SqliteError. To run a statement again, call reset() before binding
 * new values.
 */
#include "statement.h"

#include "sqlite_error.h"

#include <climits>
#include <sqlite3.h>

namespace tallybird::core {

Statement::Statement(sqlite3 *db, std::string_view sql) : m_db(db)
{
    // The length is passed explicitly because a string_view need not end in a zero byte.
    const int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, "prepare");
}

// Finalizing a null statement does nothing in SQLite.
Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::fail(int code, const char *what) const
{
    // The low byte of an extended code is its primary code: 2067 (a unique constraint) becomes 19,
    // SQLITE_CONSTRAINT.
    throw SqliteError(code & 0xFF, std::string("database ") + what + " failed: " + sqlite3_errmsg(m_db));
}

Statement &Statement::bindText(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away after this
    // call.
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

Statement &Statement::bindInt64(int index, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

Statement &Statement::bindBlob(int index, const wire::Bytes &value)
{
    // A zero-length blob still binds as a blob (not NULL) with a non-null pointer.
    static const std::uint8_t kEmpty = 0;
    const void *data = value.empty() ? &kEmpty : value.data();
    const int rc = sqlite3_bind_blob64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

Statement &Statement::bindBlobInPlace(int index, const wire::Bytes &value)
{
    static const std::uint8_t kEmpty = 0;
    const void *data = value.empty() ? &kEmpty : value.data();
    // SQLITE_STATIC tells SQLite to keep the pointer, hence the lifetime rule on `value`; kEmpty
    // meets it by being static.
    const int rc = sqlite3_bind_blob64(m_stmt, index, data, value.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

Statement &Statement::bindZeroBlob(int index, std::uint64_t size)
{
    const int rc = sqlite3_bind_zeroblob64(m_stmt, index, size);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

Statement &Statement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK)
        fail(rc, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail() does not return, so no value is needed here.
    fail(rc, "step");
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The result is ignored because it only repeats the error of the last step(). SQLite keeps
    // bindings across a reset, so they are cleared separately and unbound parameters read as NULL.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

// Ask for the type before reading the column as another type, since a conversion can leave the
// reported type undefined.
bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

bool Statement::isInteger(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Statement::columnText(int column) const
{
    // Fetch the text before its size: the first call may convert the value to UTF-8, and the byte
    // count must describe the converted form. NULL becomes an empty string, so use isNull() to
    // tell them apart.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(p, std::size_t(n)) : std::string();
}

wire::Bytes Statement::columnBlob(int column) const
{
    const auto *p = static_cast<const std::uint8_t *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become empty
    // Bytes.
    return p ? wire::Bytes(p, p + n) : wire::Bytes();
}

} // namespace tallybird::core
