/*
 * Reads and writes single settings by key, preparing a new statement for each call. The readers
 * open their own database session and return nothing when the key has no row. The writers take the
 * caller's session instead, which lets them take part in a transaction already under way.
 */
#include "settings_store.h"

#include "logger.h"

#include <string>

namespace tallybird::core {

namespace {

constexpr std::string_view kSelect = "SELECT value FROM settings WHERE key = ?1";
// `excluded` is the row the INSERT tried to add, so an existing key gets the new value and stays a
// single row.
constexpr std::string_view kUpsert =
    "INSERT INTO settings(key, value) VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Names the key only, so the stored value stays out of the log.
void warnType(std::string_view key)
{
    logWarning(logcat::kSettings, "setting " + std::string(key) + " has an unexpected type; ignored");
}

} // namespace

std::optional<std::string> SettingsStore::text(std::string_view key) const
{
    // The return type is spelled out because the lambda returns both nullopt and a string, from
    // which none could be deduced.
    return m_db.withSession([&](const Database::Session &s) -> std::optional<std::string> {
        Statement st = s.prepare(kSelect);
        st.bindText(1, key);
        if (!st.step())
            return std::nullopt;
        std::string value = st.columnText(0);
        // The check is on the bytes, not the column type: SQLite converts on reading, so a stored
        // integer 42 comes back as "42".
        if (!wire::isValidUtf8(value)) {
            warnType(key);
            return std::nullopt;
        }
        return value;
    });
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const
{
    return m_db.withSession([&](const Database::Session &s) -> std::optional<std::int64_t> {
        Statement st = s.prepare(kSelect);
        st.bindText(1, key);
        if (!st.step())
            return std::nullopt;
        // Tested before reading, because SQLite would otherwise convert silently and turn the text
        // "abc" into 0.
        if (!st.isInteger(0)) {
            warnType(key);
            return std::nullopt;
        }
        return st.columnInt64(0);
    });
}

std::optional<wire::Bytes> SettingsStore::blob(std::string_view key) const
{
    return m_db.withSession([&](const Database::Session &s) -> std::optional<wire::Bytes> {
        Statement st = s.prepare(kSelect);
        st.bindText(1, key);
        if (!st.step())
            return std::nullopt;
        // A stored empty blob gives a present but empty value, unlike a missing key.
        return st.columnBlob(0);
    });
}

void SettingsStore::setText(const Database::Session &s, std::string_view key, std::string_view value)
{
    Statement st = s.prepare(kUpsert);
    // A failed bind or step throws SqliteError to the caller.
    st.bindText(1, key).bindText(2, value).run();
}

void SettingsStore::setInteger(const Database::Session &s, std::string_view key, std::int64_t value)
{
    Statement st = s.prepare(kUpsert);
    st.bindText(1, key).bindInt64(2, value).run();
}

void SettingsStore::setBlob(const Database::Session &s, std::string_view key, const wire::Bytes &value)
{
    Statement st = s.prepare(kUpsert);
    st.bindText(1, key).bindBlob(2, value).run();
}

} // namespace tallybird::core
