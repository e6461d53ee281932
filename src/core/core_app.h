#pragma once

// The core's state behind the calls: data folder, database, settings, identity and the
// clipboard history with its two streams. initApp() opens everything once; every other
// operation needs it to have run.

#include "data_dir.h"
#include "database.h"
#include "history_feed.h"
#include "history_reclaimer.h"
#include "history_store.h"
#include "identity.h"
#include "link_manager.h"
#include "monitor_stream.h"
#include "periodic_task.h"
#include "records.h"
#include "settings_store.h"
#include "sync_engine.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird::core {

class CoreApp
{
public:
    explicit CoreApp(Database::Options options = {}) : m_options(options) {}

    // Opens the data folder and the database and loads the identity. Idempotent.
    void initApp();
    // Closes the database; later calls fail as before initApp().
    void close();

    AppSettings appSettings() const;
    AppSettings saveAppSettings(const AppSettings &settings);
    CloudSyncState cloudSyncState() const;
    std::vector<ClientEntry> knownClients() const;
    std::string localClientName() const;
    bool setLocalClientName(std::string_view name);
    CloudProviderOAuthConfig oauthConfig(CloudProvider provider) const;
    std::string shutdownCloudSync();
    CloudSyncState saveCloudSyncConfig(const CloudSyncConfig &config);
    std::string testCloudSyncConfig(const CloudSyncConfig &config);
    CloudSyncState clearCloudSyncConfig();
    CloudSyncState saveCloudSyncInterval(std::uint32_t seconds);
    // End-to-end encryption of the sync space, answered by the sync engine (status off while
    // sync is off). The secrets these take and answer are never logged.
    CloudEncryptionState cloudEncryptionState() const;
    EncryptionActionResult enableCloudEncryption();
    EncryptionActionResult createCloudRecoveryKey(const std::string &passphrase);
    EncryptionActionResult enterCloudRecoveryKey(const std::string &secret);
    EncryptionActionResult startCloudDeviceApproval(const std::string &clientId);
    EncryptionActionResult approveCloudDevice(const std::string &clientId, const std::string &code);
    EncryptionActionResult confirmCloudJoin(const std::string &code);
    EncryptionActionResult removeCloudDevice(const std::string &clientId);
    EncryptionActionResult resetCloudEncryption();
    // Fetches files from another device on a transfer thread; `done` gets the answer (at
    // once, on the calling thread, when the source cannot be reached).
    void requestRemoteFilePaste(const std::string &sourceClientId, std::vector<std::string> paths,
                                std::function<void(RemoteFilePasteResult)> done);

    // History. Entries are refused (false, reason logged) when over 64 MiB, without data or
    // of an unknown format; an accepted entry is committed before this returns true.
    // Takes the item by value: after the commit its bytes go on to the list stream.
    bool addClipItem(ClipboardListItem item);
    void startListListener(const PortSender &sender, std::int64_t port);
    bool stopListListener();
    void setListQuery(const wire::Bytes &query);
    // The stored bytes of entry `id`; empty when there is no such entry.
    wire::Bytes clipItemData(const std::string &id) const;
    void updateListVisibleRange(std::uint32_t visibleEnd);

    // Managing the history. Each change commits before it answers and reaches the list stream
    // as removed or (un)pinned ids.
    // Entry `id`'s details (an empty id when there is no such entry), with the name of the
    // device it was copied on when the core knows it.
    ClipItemInfo clipItemInfo(const std::string &id) const;
    // Matching entries' details, newest first, at most min(limit, kMaxQueryLimit).
    std::vector<ClipItemInfo> queryClipItems(const wire::Bytes &query, std::uint32_t limit) const;
    // How many of `ids` were here (pinned ones too).
    std::uint32_t deleteClipItems(const std::vector<std::string> &ids);
    // False when there is no such entry.
    bool setClipItemPinned(const std::string &id, bool pinned);
    // Removes every unpinned entry; answers how many went.
    std::uint32_t clearHistory();
    // Keeps unpinned entries for `days` (0: no age limit), stored and applied at once, at
    // every initApp and hourly; answers how many went now.
    std::uint32_t setHistoryRetention(std::uint32_t days);
    std::uint32_t historyRetention() const;
    // Waits until what bulk removals left behind is freed (tests and benchmarks); false when
    // `timeout` passed first.
    bool waitForReclaimed(std::chrono::milliseconds timeout);
    void startMonitor(const PortSender &sender, std::int64_t port);
    bool stopMonitor();
    // Shutdown: ends both streams and their threads.
    void stopStreams();

    std::filesystem::path dataDir() const;
    // Where initApp moved an unreadable database aside; empty when it opened the file as it was.
    std::string movedAsideDatabase() const;

    static constexpr std::uint32_t kDefaultMaxHistoryItems = 1000;
    static constexpr std::uint32_t kDefaultSyncIntervalSeconds = 10;
    static constexpr std::uint32_t kMaxQueryLimit = 10000;
    static constexpr std::chrono::milliseconds kRetentionPeriod = std::chrono::hours(1);

private:
    class SyncBridge;
    class LinkBridge;
    struct State
    {
        std::filesystem::path dataDir;
        std::unique_ptr<DataDirLock> lock; // released after everything below is closed
        std::unique_ptr<Database> db;
        std::unique_ptr<SecretVault> vault; // opened only when a credential is read or written
        std::unique_ptr<SettingsStore> settings;
        std::unique_ptr<Identity> identity;
        std::unique_ptr<HistoryStore> history;
        std::uint32_t capacity = kDefaultMaxHistoryItems; // guarded by m_historyMutex
        std::atomic<std::uint32_t> retentionDays{0};      // written under m_historyMutex
        // The settings as stored, read once at initApp and updated after every committed
        // save, so that the frequent reads (the app polls them) never touch the database.
        mutable std::mutex cacheMutex;
        AppSettings settingsCache;
        std::uint32_t syncIntervalCache = kDefaultSyncIntervalSeconds;
        std::string localNameCache;
        // Device links: used by the engine's thread, so they outlive it.
        std::unique_ptr<LinkBridge> linkHost;
        std::unique_ptr<link::LinkManager> link;
        // Declared last: the engine's thread stops before anything it uses goes away.
        std::unique_ptr<SyncBridge> syncHost;
        std::unique_ptr<sync::SyncEngine> sync;
        ~State();
    };
    // One addClipItem call waiting for its entry to be committed. Lives on the caller's
    // stack; written by the committing thread under m_historyMutex, read by the caller after
    // it took that lock itself.
    struct PendingInsert
    {
        const HistoryStore::Prepared *prepared = nullptr;
        ClipboardListItem *item = nullptr;
        bool done = false;
        bool stored = false;
        std::exception_ptr failure;
    };
    // Commits `batch` in one transaction (m_historyMutex held) and marks each one done.
    void commitInserts(State &s, const std::vector<PendingInsert *> &batch);
    // Removes the unpinned entries older than the age limit, oldest first in parts, each in
    // its own transaction with m_historyMutex taken for it (the caller must not hold it);
    // answers how many went.
    std::uint32_t applyRetention(State &s);
    // Wakes the background freeing (after a bulk removal, or at start), the search index
    // checked first.
    void reclaimLater(std::chrono::milliseconds delay);
    // One step of the background freeing; answers whether some is left.
    bool reclaimStep();
    // The hourly run of the age limit.
    void retentionTick();
    // The name of device `clientId` as the core last saw it; empty when unknown.
    std::string deviceName(State &s, const std::string &clientId) const;
    // Reads the cached values from the database (initApp).
    static void loadCache(State &state);
    // The opened state, kept alive by the caller for the length of one call even if close()
    // runs meanwhile; throws when initApp() has not run.
    std::shared_ptr<State> state() const;

    Database::Options m_options;
    mutable std::mutex m_mutex; // guards m_state being opened or closed, not its use
    std::shared_ptr<State> m_state;
    // Serialises history writes, so that the list stream learns of them in commit order.
    std::mutex m_historyMutex;
    // Inserts waiting for the next commit, in arrival order.
    std::mutex m_pendingMutex;
    std::vector<PendingInsert *> m_pending;
    HistoryFeed m_feed;
    MonitorStream m_monitor;
    PeriodicTask m_retentionTimer;
    HistoryReclaimer m_reclaimer;
    std::atomic<bool> m_settleIndex{false}; // the next step checks the search index first
};

} // namespace tallybird::core
