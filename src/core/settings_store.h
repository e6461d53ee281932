#pragma once

// Typed access to the key/value `settings` table. Each value keeps the SQLite type it was
// written with.

#include "database.h"
#include "wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallybird::core {

class SettingsStore
{
public:
    explicit SettingsStore(Database &db) : m_db(db) {}

    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<wire::Bytes> blob(std::string_view key) const;

    // Writers for use inside Database::transaction(), so several keys change together.
    static void setText(const Database::Session &s, std::string_view key, std::string_view value);
    static void setInteger(const Database::Session &s, std::string_view key, std::int64_t value);
    static void setBlob(const Database::Session &s, std::string_view key, const wire::Bytes &value);

    Database &database() const { return m_db; }

private:
    Database &m_db;
};

} // namespace tallybird::core
