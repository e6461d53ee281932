#pragma once

// RemoteStore over the Google Drive API v3. The space is the folder "Tallybird" in My Drive;
// Drive names files by id, so paths are resolved folder by folder (folder ids are cached and
// checked again when a listing finds its folder gone). Several files may carry one name: the
// earliest created one counts. Tags are file versions. Drive has no conditional write, so the
// preconditions are checked just before writing. Files above 5 MiB go up in a resumable
// upload session in 8 MiB chunks.

#include "oauth_store.h"

#include <map>
#include <optional>

namespace tallybird::core::sync {

class GDriveStore final : public OAuthStore
{
public:
    explicit GDriveStore(OAuthStoreSettings settings);

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<RemoteListing> list(const std::string &folder,
                                      std::size_t maxEntries = kWholeListing) override;
    std::optional<RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition,
             const std::string &tag) override;
    void remove(const std::string &path) override;

    struct Item
    {
        std::string id;
        std::string name;
        bool isFolder = false;
        std::string version;
        std::int64_t size = 0;
        std::int64_t modifiedMs = 0;
        std::int64_t createdMs = 0;
    };

private:
    // Every item of `parentId` matching `extra` ("" or " and name='x'"), earliest created first.
    // Pages are read until `maxItems` items are in; `truncated` tells whether there were more.
    std::vector<Item> query(const std::string &parentId, const std::string &extra, std::int64_t *serverNow = nullptr,
                            std::size_t maxItems = kWholeListing, bool *truncated = nullptr);
    std::optional<Item> child(const std::string &parentId, const std::string &name, bool folder);
    // The id of `folder` ("" = the space's root), created when `create`; nullopt when missing.
    std::optional<std::string> folderId(const std::string &folder, bool create);
    std::string createFolder(const std::string &parentId, const std::string &name);
    void upload(const std::optional<Item> &existing, const std::string &parentId, const std::string &name,
                const wire::Bytes &data);
    void forget(const std::string &folder);

    std::string m_api, m_upload;
    std::map<std::string, std::string> m_folders; // path -> id
};

} // namespace tallybird::core::sync
