#pragma once

// Background synchronisation of the history through a RemoteStore.
//
// Every device writes only its own files (a device file, numbered immutable segments, blobs)
// and reads everybody else's; the one shared file, .configuration.json, is merged per device
// entry. One run: list devices/ (the only request when nothing changed), fetch the segments
// of devices whose head moved and import them, publish this device's pending entries, refresh
// the heartbeat when due. Local history is never deleted because of anything remote.
//
// The status the app polls is kept in memory and answered without touching the network or
// the database.

#include "database.h"
#include "oauth_session.h"
#include "records.h"
#include "remote_store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallybird::core::sync {

// A device's direct link as published in its device file (port 0: none).
struct DeviceLink
{
    std::uint16_t port = 0;
    std::vector<std::string> lan;
    std::string pin;
};

// Another device as the latest listing of the space showed it.
struct SeenDevice
{
    std::string clientId;
    std::string name;
    bool offline = false; // its heartbeat is stale
    DeviceLink link;
};

// What the engine needs from the rest of the core.
class SyncHost
{
public:
    struct Import
    {
        ClipboardListItem item; // id set; data empty when the content is known locally
        std::int64_t stamp = 0;
    };
    virtual ~SyncHost() = default;
    virtual Database &database() = 0;
    virtual std::string clientId() = 0;
    virtual std::string localName() = 0;
    // Gives this device a fresh client id (its data folder turned out to be a copy).
    virtual std::string renewClientId() = 0;
    // Stores `items` (oldest first) like local copies but without publishing them, and runs
    // `alsoInTransaction` in the same transaction. `quiet`: the list stream is told later
    // through refreshList() instead of once per entry.
    virtual void importEntries(std::vector<Import> items,
                               const std::function<void(const Database::Session &)> &alsoInTransaction,
                               bool quiet) = 0;
    virtual void refreshList() = 0;
    // True when an entry with this id exists locally.
    virtual bool hasEntry(const std::string &id) = 0;
    // This device's link, published with every device-file write.
    virtual DeviceLink localLink() { return {}; }
    // Called after every listing with the other devices of the space.
    virtual void devicesSeen(std::vector<SeenDevice>) {}
    // The OAuth client registration for `provider` (renewing tokens needs it).
    virtual CloudProviderOAuthConfig oauthClient(CloudProvider) { return {}; }
};

struct SyncTiming
{
    std::chrono::seconds heartbeat{120};
    std::chrono::seconds offlineAfter{360};
    std::chrono::seconds stall{30};
    std::chrono::seconds maxBackoff{300};
    std::uint32_t minInterval = 5;
    // TALLYBIRD_SYNC_TEST_TIMING=fast shortens all of these for the tests.
    static SyncTiming fromEnvironment();
};

class SyncEngine
{
public:
    using StoreFactory = std::function<std::unique_ptr<RemoteStore>(const CloudSyncConfig &)>;

    SyncEngine(SyncHost &host, SyncTiming timing = SyncTiming::fromEnvironment(),
               StoreFactory factory = {});
    ~SyncEngine();
    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    // Reads a stored configuration and starts syncing when there is one.
    void start(std::uint32_t intervalSeconds);

    // "" when `config` works, else the reason. Nothing is stored.
    std::string test(const CloudSyncConfig &config);
    // Checks `config` with a real round trip and joins its space; keeps it only when that
    // worked.
    CloudSyncState save(const CloudSyncConfig &config);
    CloudSyncState clear();
    CloudSyncState setInterval(std::uint32_t seconds);
    void nameChanged();
    // This device's link changed: its device file is written again soon.
    void linkChanged();
    // Stops the thread and every transfer; returns within a few seconds.
    std::string shutdown();

    CloudSyncState state() const;
    std::vector<ClientEntry> knownClients() const;

    // Inside the caller's transaction: queues a local copy for publishing (when configured).
    void enqueueLocal(const Database::Session &s, const std::string &id);
    bool enabled() const;

    std::uint32_t clampInterval(std::uint32_t seconds) const;

private:
    struct Peer
    {
        std::string tag;
        std::string name;
        std::string epoch;
        std::int64_t applied = 0;
        std::int64_t modifiedMs = 0;
        std::uint32_t intervalSeconds = 0;
        DeviceLink link;
        bool asked = false; // its device file was requested since start
        bool read = false;  // and read
    };

    void threadMain();
    void stopThread();
    void startThread();
    void runOnce();
    void join(RemoteStore &store);
    void pull(RemoteStore &store, bool &quietImport);
    // Imported stamps above `ceiling` are lowered to it.
    void importPeer(RemoteStore &store, const std::string &id, const struct DeviceFile &file,
                    std::int64_t ceiling, bool &quietImport);
    void push(RemoteStore &store);
    void writeDeviceFile(RemoteStore &store, std::int64_t head);
    void updateMembership(RemoteStore &store, bool leaving);
    void restartLog(const char *why);
    void publishClients(std::int64_t serverNowMs, const std::set<std::string> &listed);
    std::int64_t nextStamp();
    std::unique_ptr<RemoteStore> makeStore(const CloudSyncConfig &config,
                                           const std::shared_ptr<OAuthSession> &session,
                                           std::chrono::seconds totalTimeout = {}) const;
    std::shared_ptr<OAuthSession> newSession(const CloudSyncConfig &config, OAuthTokens tokens);
    std::string probe(const CloudSyncConfig &config, const std::shared_ptr<OAuthSession> &session);
    void persistTokens(const OAuthTokens &tokens);
    std::optional<CloudSyncConfig> loadConfig() const;
    void setSetting(const std::string &key, const std::string &value);
    std::string setting(const std::string &key) const;
    std::int64_t settingInt(const std::string &key) const;

    SyncHost &m_host;
    SyncTiming m_timing;
    StoreFactory m_factory;

    // Control: configuration changes and the thread's life.
    std::mutex m_controlMutex;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;       // guarded by m_wakeMutex
    bool m_wakeNow = false;    // guarded by m_wakeMutex
    bool m_shutDown = false;

    // Thread-owned state (the thread is the only user while it runs).
    std::unique_ptr<RemoteStore> m_store;
    CloudSyncConfig m_config;
    // The signed-in account of an OAuth provider: its tokens, renewed as they expire.
    std::shared_ptr<OAuthSession> m_session;
    bool m_joined = false;
    bool m_memberDirty = false;
    std::int64_t m_lastHeartbeatMs = 0;
    std::string m_ownTag;     // tag of our device file as last listed
    bool m_wroteOwnFile = true;
    std::map<std::string, Peer> m_peers;
    int m_runs = 0;
    std::string m_runWarning; // a problem that did not stop the run (a damaged remote file)
    int m_failures = 0;
    std::int64_t m_notBeforeMs = 0;

    // Published status, answered from memory.
    mutable std::mutex m_stateMutex;
    CloudSyncState m_state;
    std::vector<ClientEntry> m_clients; // other devices
    std::atomic<bool> m_enabled{false};
    std::atomic<std::int64_t> m_lastStamp{0};
    std::atomic<bool> m_nameDirty{false};
    std::atomic<bool> m_linkDirty{false};
    RemoteStore *m_probeStore = nullptr; // guarded by m_stateMutex; aborted by shutdown
};

} // namespace tallybird::core::sync
