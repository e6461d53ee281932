#pragma once

// This device's identity: a random client id created at first start and kept for good, and
// the human-readable name shared with other devices (the host name until the user sets one).

#include "settings_store.h"

#include <mutex>
#include <string>
#include <string_view>

namespace tallybird::core {

class Identity
{
public:
    // Loads the client id, creating and storing it on first start.
    explicit Identity(SettingsStore &settings);

    std::string clientId() const;
    // Replaces the client id with a new random one (this data folder was copied from
    // another installation) and returns it.
    std::string renewClientId();
    std::string localName() const;
    // Stores `name` trimmed of surrounding white space; false (and nothing stored) when
    // nothing is left.
    bool setLocalName(std::string_view name);

private:
    SettingsStore &m_settings;
    mutable std::mutex m_mutex;
    std::string m_clientId;
};

} // namespace tallybird::core
