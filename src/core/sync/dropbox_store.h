#pragma once

// RemoteStore over the Dropbox API v2. The space lives in "/Tallybird" (inside the app's
// folder for an app-folder registration). Tags are file revisions; `put` uses the upload
// modes add (create-only) and update(rev) (if-match). Single uploads take up to 150 MB, more
// than any entry, so no upload session is needed.

#include "oauth_store.h"

namespace tallybird::core::sync {

class DropboxStore final : public OAuthStore
{
public:
    explicit DropboxStore(OAuthStoreSettings settings);

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<RemoteListing> list(const std::string &folder,
                                      std::size_t maxEntries = kWholeListing) override;
    std::optional<RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition,
             const std::string &tag) override;
    void remove(const std::string &path) override;

private:
    HttpResponse rpc(const std::string &endpoint, const std::string &json, std::size_t maxBytes = 8 << 20);
    std::string m_api, m_content;
};

} // namespace tallybird::core::sync
