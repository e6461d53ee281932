#pragma once

// Background synchronisation of the history through a RemoteStore: the sync thread and its
// schedule (the interval, a wake-up after a local copy, exponential back-off after a failed
// run), the configuration calls (test, save, clear), and the status the app polls, kept in
// memory and answered without touching the network or the database. What one run does is in
// SyncRun, the stored configuration in SyncSettings, the stores in ProviderFactory.

#include "database.h"
#include "oauth_session.h"
#include "provider_factory.h"
#include "records.h"
#include "remote_store.h"
#include "sync_host.h"
#include "sync_run.h"
#include "sync_settings.h"
#include "sync_timing.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallybird::core::sync {

class SyncEngine
{
public:
    using StoreFactory = ProviderFactory::Maker;

    // `factory`, when set, makes every store instead of the providers (tests).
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

    // End-to-end encryption of the space (see docs/sync.md). The state is answered from
    // memory; the actions check and change what this device keeps at once, leave the remote
    // work to the next run (which they wake) and answer "" or why they were refused.
    CloudEncryptionState encryptionState() const;
    EncryptionActionResult enableEncryption();
    EncryptionActionResult createRecoveryKey(const std::string &passphrase);
    EncryptionActionResult enterRecoveryKey(const std::string &secret);
    EncryptionActionResult startDeviceApproval(const std::string &clientId);
    EncryptionActionResult approveDevice(const std::string &clientId, const std::string &code);
    EncryptionActionResult confirmJoin(const std::string &code);
    EncryptionActionResult removeDevice(const std::string &clientId);
    EncryptionActionResult resetEncryption();

    // Inside the caller's transaction: queues a local copy for publishing (when configured).
    void enqueueLocal(const Database::Session &s, const std::string &id);
    // Inside the caller's transaction, after the history store made the change: keeps the
    // local deletion of `ids` (the ids the store removed), a clear, or a pin change, so that
    // nothing deleted or cleared here is imported again, and queues it for publishing (when
    // configured). Every device of the space then applies it.
    void enqueueDeletion(const Database::Session &s, const std::vector<std::string> &ids);
    void enqueueClear(const Database::Session &s);
    void enqueuePin(const Database::Session &s, const std::string &id, bool pinned);
    bool enabled() const;

    std::uint32_t clampInterval(std::uint32_t seconds) const;

private:
    EncryptionActionResult act(const std::function<EncryptionActionResult(SyncEncryption &)> &action);
    void threadMain();
    void stopThread();
    void startThread();
    void runOnce();
    void wakeSoon();
    std::shared_ptr<OAuthSession> newSession(const CloudSyncConfig &config, OAuthTokens tokens);
    void keepSession(std::shared_ptr<OAuthSession> session);
    std::string probe(const CloudSyncConfig &config, const std::shared_ptr<OAuthSession> &session);

    SyncHost &m_host;
    SyncTiming m_timing;
    SyncSettings m_settings;
    ProviderFactory m_factory;
    SyncRun m_run;

    // Control: configuration changes and the thread's life.
    std::mutex m_controlMutex;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;    // guarded by m_wakeMutex
    bool m_wakeNow = false; // guarded by m_wakeMutex
    bool m_shutDown = false;

    // Thread-owned state (the thread is the only user while it runs).
    std::unique_ptr<RemoteStore> m_store;
    CloudSyncConfig m_config;
    // The signed-in account of an OAuth provider: its tokens, renewed as they expire.
    std::shared_ptr<OAuthSession> m_session;
    int m_failures = 0;
    std::int64_t m_notBeforeMs = 0;

    // Published status, answered from memory.
    mutable std::mutex m_stateMutex;
    CloudSyncState m_state;
    std::vector<ClientEntry> m_clients; // other devices
    std::atomic<bool> m_enabled{false};
    RemoteStore *m_probeStore = nullptr; // guarded by m_stateMutex; aborted by shutdown
};

} // namespace tallybird::core::sync
