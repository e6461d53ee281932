#pragma once

// RemoteStore over Microsoft Graph (OneDrive). The space is the app's own folder
// (/me/drive/special/approot), addressed by path. Tags are eTags; create-only writes use
// conflictBehavior=fail and if-match writes If-Match. Downloads redirect to a pre-authenticated
// address on another host, which is fetched without the Authorization header. Files above
// 4 MiB go up through an upload session (its address needs no token either).

#include "oauth_store.h"

namespace tallybird::core::sync {

class OneDriveStore final : public OAuthStore
{
public:
    explicit OneDriveStore(OAuthStoreSettings settings);

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<RemoteListing> list(const std::string &folder,
                                      std::size_t maxEntries = kWholeListing) override;
    std::optional<RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition,
             const std::string &tag) override;
    void remove(const std::string &path) override;

private:
    // The item at `path` ("" = the app folder), followed by `action` (":/content", ...).
    std::string itemUrl(const std::string &path, const std::string &action = {}) const;
    bool uploadSession(const std::string &path, const wire::Bytes &data, Precondition precondition,
                       const std::string &tag);

    std::string m_drive;  // .../v1.0/me/drive
    std::string m_origin; // scheme://host[:port] of the API
};

} // namespace tallybird::core::sync
