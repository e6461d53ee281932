#pragma once

// OAuth client registrations. None are compiled in: each comes from the environment
// (TALLYBIRD_OAUTH_<PROVIDER>_CLIENT_ID / _CLIENT_SECRET, PROVIDER one of GDRIVE, DROPBOX,
// ONEDRIVE, WEBDAV) or from `oauth.conf` in the data folder, with lines such as
//   dropbox.clientId=...
//   dropbox.clientSecret=...
// A set, non-empty environment variable wins over the file. Values are never logged.

#include "records.h"

#include <filesystem>
#include <string_view>

namespace tallybird::core {

class OAuthConfig
{
public:
    // Reads the file on every lookup, so edits apply without a restart.
    static CloudProviderOAuthConfig lookup(CloudProvider provider,
                                           const std::filesystem::path &configFile);

    // The file's entries for `provider`; malformed lines are skipped with a warning that
    // gives the line number only.
    static CloudProviderOAuthConfig parse(std::string_view text, CloudProvider provider);
};

} // namespace tallybird::core
