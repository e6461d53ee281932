/*
 * Keeps the client id both in the settings table and in a member guarded by a mutex, and reads the
 * local name from the settings on each call. The constructor settles the id, so the other methods
 * can rely on a stored one. An id that is no version 4 UUID is replaced, and the name falls back
 * to the host name while none is stored.
 */
#include "identity.h"

#include "logger.h"
#include "platform.h"
#include "uuid.h"

namespace tallybird::core {

namespace {

constexpr std::string_view kClientIdKey = "identity.clientId";
constexpr std::string_view kLocalNameKey = "identity.localName";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Returns a view into `s`, valid only as long as the caller's text. For "  Desk PC " first is 2
// and last is 8, which gives the 7 characters "Desk PC".
std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(kWhiteSpace);
    return s.substr(first, last - first + 1);
}

} // namespace

Identity::Identity(SettingsStore &settings) : m_settings(settings)
{
    // Read and create in one transaction so that two first calls cannot make two ids.
    m_clientId = settings.database().transaction([](const Database::Session &s) {
        Statement st = s.prepare("SELECT value FROM settings WHERE key = ?1");
        st.bindText(1, kClientIdKey);
        if (st.step()) {
            std::string id = st.columnText(0);
            if (isUuidV4(id))
                return id;
            logWarning(logcat::kSettings, "stored client id is malformed; creating a new one");
        }
        std::string id = generateUuidV4();
        SettingsStore::setText(s, kClientIdKey, id);
        logInfo(logcat::kSettings, "created this device's client id");
        return id;
    });
}

std::string Identity::clientId() const
{
    std::lock_guard lock(m_mutex);
    return m_clientId;
}

std::string Identity::renewClientId()
{
    std::string id = generateUuidV4();
    m_settings.database().transaction(
        [&](const Database::Session &s) { SettingsStore::setText(s, kClientIdKey, id); });
    // Reached only after the transaction has returned: if storing throws, clientId() keeps
    // answering the old id. The lock is not held during the database work.
    std::lock_guard lock(m_mutex);
    m_clientId = id;
    logInfo(logcat::kSettings, "this device got a new client id");
    return id;
}

std::string Identity::localName() const
{
    if (auto name = m_settings.text(kLocalNameKey); name && !name->empty())
        return *name;
    std::string host = platform::hostName();
    // A host name that is not valid UTF-8 is answered as an empty name, so callers never get
    // broken text.
    return wire::isValidUtf8(host) ? host : std::string();
}

bool Identity::setLocalName(std::string_view name)
{
    const std::string_view value = trimmed(name);
    if (value.empty())
        return false;
    m_settings.database().transaction(
        [&](const Database::Session &s) { SettingsStore::setText(s, kLocalNameKey, value); });
    return true;
}

} // namespace tallybird::core
