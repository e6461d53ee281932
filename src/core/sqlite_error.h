#pragma once

#include <stdexcept>
#include <string>

namespace tallybird::core {

// A failed SQLite operation; `code` is the primary result code (SQLITE_CORRUPT, ...).
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace tallybird::core
