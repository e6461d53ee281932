/*
 * Runs history synchronisation on one background thread and lets callers on other threads
 * configure, wake and stop it. Local changes are recorded inside the caller's database transaction
 * and wake the thread, which hands its store and session to m_run and turns the outcome into the
 * next due time and the visible status. save, clear, start and shutdown hold m_controlMutex, and
 * the first two stop the thread before they touch the store, session and configuration it uses.
 * Status sits behind m_stateMutex and the wake flags behind m_wakeMutex. Where both are held,
 * m_wakeMutex is taken first, so never take it while holding m_stateMutex.
 */
#include "sync_engine.h"

#include "logger.h"
#include "remote_files.h"
#include "statement.h"
#include "sync_records.h"

#include <algorithm>

namespace tallybird::core::sync {

namespace {

constexpr const char *kLog = "core.sync";

} // namespace

// The hooks given to m_run lock m_stateMutex, which is not recursive, so no call into m_run that
// may reach a hook can be made with that mutex held. m_run is also declared before the mutex and
// the status fields, so the hooks are usable only once construction has finished.
SyncEngine::SyncEngine(SyncHost &host, SyncTiming timing, StoreFactory factory)
    : m_host(host), m_timing(timing), m_settings(host.database(), host.secretVault()),
      m_factory(timing.stall, std::move(factory)),
      m_run(host, m_settings, m_timing,
            SyncRun::Hooks{[this] {
                               std::lock_guard lock(m_stateMutex);
                               return m_state.syncIntervalSeconds;
                           },
                           [this](const std::string &spaceId) {
                               std::lock_guard lock(m_stateMutex);
                               m_state.userId = spaceId;
                           },
                           [this](std::vector<ClientEntry> clients) {
                               std::lock_guard lock(m_stateMutex);
                               m_clients = std::move(clients);
                           }})
{
}

// A std::thread destroyed while still joinable ends the process, so the thread is joined here even
// when the owner never called shutdown.
SyncEngine::~SyncEngine() { shutdown(); }

std::shared_ptr<OAuthSession> SyncEngine::newSession(const CloudSyncConfig &config, OAuthTokens tokens)
{
    return m_factory.session(config, std::move(tokens),
                             [this](CloudProvider p) { return m_host.oauthClient(p); });
}

// Only the session that is kept gets a persist callback. Sessions made for test or for a refused
// save therefore never write renewed tokens over the stored ones. The pointer may be null, and
// then there is nothing to persist.
void SyncEngine::keepSession(std::shared_ptr<OAuthSession> session)
{
    m_session = std::move(session);
    if (m_session)
        m_session->setPersist([this](const OAuthTokens &t) {
            try {
                m_settings.storeTokens(t);
            } catch (const SecretError &e) {
                // A failed write is only logged, so the exception does not travel into the session
                // that is renewing its tokens.
                logWarning(kLog, std::string("renewed tokens not saved: ") + e.what());
            }
        });
}

std::uint32_t SyncEngine::clampInterval(std::uint32_t seconds) const
{
    // The upper bound is one hour: 7200 becomes 3600, and 0 becomes minInterval. std::clamp
    // requires minInterval to be no greater than 3600.
    return std::clamp<std::uint32_t>(seconds, m_timing.minInterval, 3600);
}

void SyncEngine::start(std::uint32_t intervalSeconds)
{
    std::lock_guard control(m_controlMutex);
    {
        std::lock_guard lock(m_stateMutex);
        m_state.syncIntervalSeconds = clampInterval(intervalSeconds);
        // Set before the configuration is loaded, so the status carries the device id even when
        // sync is off or its credentials cannot be read.
        m_state.clientId = m_host.clientId();
    }
    std::optional<CloudSyncConfig> config;
    try {
        config = m_settings.load();
        if (config)
            m_run.encryption().load();
    } catch (const SecretError &e) {
        // Nothing is syncing with credentials that cannot be read; the page asks for them.
        logWarning(kLog, std::string("cloud sync not started: ") + e.what());
        std::lock_guard lock(m_stateMutex);
        // connected stays false here; the provider is filled in so that the status still tells
        // which configuration failed to load.
        m_state.provider = m_settings.text(SyncSettings::kProvider);
        m_state.lastError = std::string("Cloud sync did not start: ") + e.what() + ".";
        return;
    }
    if (!config)
        return;
    {
        std::lock_guard lock(m_stateMutex);
        m_state.connected = true;
        m_state.provider = valueName(config->provider);
        m_state.userId = m_settings.text(SyncSettings::kSpaceId);
        m_state.lastSyncAt = m_settings.integer(SyncSettings::kLastSyncAt);
    }
    m_config = *config;
    keepSession(newSession(*config, OAuthTokens{config->accessToken, config->refreshToken,
                                                m_settings.integer(SyncSettings::kTokenExpiresAt)}));
    // Must precede startThread, which does nothing while m_enabled is false.
    m_enabled = true;
    startThread();
}

bool SyncEngine::enabled() const { return m_enabled.load(); }

void SyncEngine::enqueueLocal(const Database::Session &s, const std::string &id)
{
    if (!m_enabled)
        return;
    // Removes this entry's row that has no seq yet before adding a new one, so copying the same
    // entry three times leaves one waiting row with the latest stamp. Rows that already have a seq
    // are left alone.
    Statement drop = s.prepare("DELETE FROM sync_outbox WHERE entry_id = ?1 AND kind = ?2 AND seq IS NULL");
    drop.bindText(1, id).bindInt64(2, int(SyncRecords::Kind::entry)).run();
    Statement add = s.prepare("INSERT INTO sync_outbox(entry_id, stamp) VALUES (?1, ?2)");
    add.bindText(1, id).bindInt64(2, m_run.nextStamp()).run();
    wakeSoon(); // publish soon rather than after a whole interval
}

// Unlike enqueueLocal, this goes on when sync is off: the deletion is still handed to SyncRecords,
// with m_enabled as the last argument, and only the wake-up is skipped. Clears and pins follow the
// same pattern.
void SyncEngine::enqueueDeletion(const Database::Session &s, const std::vector<std::string> &ids)
{
    if (ids.empty())
        return;
    SyncRecords::deleted(s, ids, m_run.nextStamp(), m_enabled);
    if (m_enabled)
        wakeSoon();
}

void SyncEngine::enqueueClear(const Database::Session &s)
{
    SyncRecords::cleared(s, m_run.nextStamp(), m_enabled);
    if (m_enabled)
        wakeSoon();
}

void SyncEngine::enqueuePin(const Database::Session &s, const std::string &id, bool pinned)
{
    SyncRecords::pinned(s, id, pinned, m_run.nextStamp(), m_enabled);
    if (m_enabled)
        wakeSoon();
}

CloudSyncState SyncEngine::state() const
{
    CloudSyncState out;
    {
        std::lock_guard lock(m_stateMutex);
        out = m_state;
    }
    // Asked after the lock is released, so m_stateMutex is not held during a call into the vault.
    out.secretsUnprotected = m_host.secretVault().keyPlace() == SecretVault::KeyPlace::file;
    return out;
}

// This device comes first, built fresh from the host. An entry in m_clients with the same id is
// skipped, so it cannot be listed twice.
std::vector<ClientEntry> SyncEngine::knownClients() const
{
    ClientEntry self;
    self.clientId = m_host.clientId();
    self.name = m_host.localName();
    self.status = ClientStatus::lan;
    std::lock_guard lock(m_stateMutex);
    std::vector<ClientEntry> out{self};
    for (const ClientEntry &c : m_clients)
        if (c.clientId != self.clientId)
            out.push_back(c);
    return out;
}

// The session starts with an expiry of 0 and is dropped afterwards. probe reports its own
// RemoteError as text; the catch here covers one thrown while the session is made.
std::string SyncEngine::test(const CloudSyncConfig &config)
{
    try {
        return probe(config, newSession(config, OAuthTokens{config.accessToken, config.refreshToken, 0}));
    } catch (const RemoteError &e) {
        return e.what();
    }
}

std::string SyncEngine::probe(const CloudSyncConfig &config, const std::shared_ptr<OAuthSession> &session)
{
    try {
        auto store = m_factory.store(config, session);
        {
            std::lock_guard lock(m_stateMutex);
            // The flag is checked and the store registered under one lock. Either shutdown ran
            // first and the probe gives up here, or shutdown finds m_probeStore and aborts it.
            if (m_shutDown)
                return "Sync was stopped.";
            m_probeStore = store.get();
        }
        // Declared after `store`, so it is destroyed first: m_probeStore is cleared on return or
        // exception before the store it points to is freed.
        struct Reset
        {
            SyncEngine *e;
            ~Reset()
            {
                std::lock_guard lock(e->m_stateMutex);
                e->m_probeStore = nullptr;
            }
        } reset{this};
        store->probe();
        return {};
    } catch (const RemoteError &e) {
        return e.what();
    }
}

// Tries the new configuration with the thread stopped and stores it only after both the probe and
// the join succeed. On refusal the previous configuration, if one could be read, is put back and
// its thread restarted. m_session is replaced only on success, so the previous account's session
// is still there to go back to.
CloudSyncState SyncEngine::save(const CloudSyncConfig &config)
{
    std::lock_guard control(m_controlMutex);
    stopThread();
    std::optional<CloudSyncConfig> previous;
    try {
        previous = m_settings.load();
    } catch (const SecretError &) {
        // Credentials that no longer open are being entered again: nothing to go back to.
    }
    CloudSyncState failed = state();
    try {
        // The credentials are kept only sealed: a vault that cannot open refuses the
        // configuration before anything is tried.
        m_host.secretVault().protectedByKeyring();
    } catch (const SecretError &e) {
        failed.connected = false;
        failed.lastError = e.what();
        if (previous)
            startThread();
        return failed;
    }
    // One session for the checks and, when they pass, for syncing: a provider that rotates
    // refresh tokens may hand out a new one on the first renewal.
    std::shared_ptr<OAuthSession> session;
    std::string error;
    try {
        session = newSession(config, OAuthTokens{config.accessToken, config.refreshToken, 0});
        error = probe(config, session);
    } catch (const std::exception &e) {
        error = e.what();
    }
    std::unique_ptr<RemoteStore> store;
    if (error.empty()) {
        try {
            store = m_factory.store(config, session);
            {
                std::lock_guard lock(m_stateMutex);
                m_probeStore = store.get();
            }
            // Signing in to the same provider again keeps the cursors: a different account
            // shows up as a different space id and is handled by joining.
            const bool sameSpace = previous && previous->provider == config.provider &&
                                   (config.provider != CloudProvider::webdav ||
                                    previous->endpoint == config.endpoint);
            // Only the provider counts, plus the endpoint for WebDAV. The same endpoint with
            // changed credentials keeps the cursors; another endpoint, or a switch of provider,
            // starts afresh.
            if (!sameSpace) {
                // A new place: forget what belonged to the old one, keep the history.
                m_settings.forgetSpace();
                m_run.forgetPeers();
                m_run.encryption().forget();
            }
            m_config = config;
            m_enabled = true;
            m_run.rejoin();
            m_run.join(*store);
        } catch (const std::exception &e) {
            error = e.what();
        }
        // Cleared on success and failure alike, before the store is moved into m_store or freed
        // with this function, so shutdown never aborts through a stale pointer.
        std::lock_guard lock(m_stateMutex);
        m_probeStore = nullptr;
    }
    if (!error.empty()) {
        logWarning(kLog, "cloud configuration refused: " + error);
        m_enabled = previous.has_value();
        if (previous) {
            m_config = *previous;
            m_run.rejoin();
            startThread();
        }
        failed.connected = false;
        failed.lastError = error;
        return failed;
    }
    // Takes the tokens from the session, not from `config`, because the probe or the join may
    // already have renewed them. The persist callback is attached only two lines below.
    m_settings.store(config, session ? session->tokens() : OAuthTokens{});
    m_store = std::move(store);
    keepSession(session);
    {
        std::lock_guard lock(m_stateMutex);
        m_state.connected = true;
        m_state.provider = valueName(config.provider);
        m_state.lastError.clear();
        m_state.userId = m_settings.text(SyncSettings::kSpaceId);
        // An interval of 0 in the configuration means keep the current one.
        if (config.syncIntervalSeconds)
            m_state.syncIntervalSeconds = clampInterval(config.syncIntervalSeconds);
    }
    logInfo(kLog, "cloud sync configured (" + std::string(valueName(config.provider)) + ")");
    // The back-off earned by the earlier configuration must not delay the first run of this one.
    // Both fields are plain members, written here while no thread runs.
    m_failures = 0;
    m_notBeforeMs = 0;
    startThread();
    return state();
}

// Leaving the space needs m_config and m_session, so it comes before anything is forgotten. A
// failure there is only logged, and the local configuration is removed regardless. A new store is
// made because stopThread has already dropped the old one.
CloudSyncState SyncEngine::clear()
{
    std::lock_guard control(m_controlMutex);
    stopThread();
    if (m_enabled && !m_shutDown) {
        // Best effort, bounded: leave the space and remove this device's own files.
        try {
            std::unique_ptr<RemoteStore> store = m_factory.store(m_config, m_session, std::chrono::seconds(2));
            m_run.leave(*store);
        } catch (const std::exception &e) {
            logInfo(kLog, std::string("leaving the space did not complete: ") + e.what());
        }
    }
    m_enabled = false;
    m_settings.forgetAll();
    m_run.encryption().forget();
    m_store.reset();
    m_session.reset();
    m_run.forgetPeers();
    m_run.rejoin();
    {
        std::lock_guard lock(m_stateMutex);
        // The interval is the user's choice rather than part of the connection, so it survives the
        // reset of the status.
        const std::uint32_t interval = m_state.syncIntervalSeconds;
        m_state = CloudSyncState{};
        m_state.syncIntervalSeconds = interval;
        m_state.clientId = m_host.clientId();
        m_clients.clear();
    }
    logInfo(kLog, "cloud sync disconnected; history kept");
    return state();
}

CloudSyncState SyncEngine::setInterval(std::uint32_t seconds)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.syncIntervalSeconds = clampInterval(seconds);
    }
    std::lock_guard lock(m_wakeMutex);
    // m_wakeNow stays false, so this does not force a run. With a last run that ended 40 s ago,
    // going from 60 s to 30 s makes one due at once, while 300 s moves it 260 s away.
    m_wake.notify_all(); // the thread recomputes its next run
    return state();
}

void SyncEngine::wakeSoon()
{
    std::lock_guard lock(m_wakeMutex);
    m_wakeNow = true;
    m_wake.notify_all();
}

void SyncEngine::linkChanged()
{
    m_run.linkChanged();
    wakeSoon();
}

void SyncEngine::nameChanged()
{
    m_run.nameChanged();
    wakeSoon();
}

// The flag and the abort come before m_controlMutex because a save may hold that mutex during a
// network probe; aborting the probe lets it finish and release the lock. m_shutDown is never
// reset, so startThread refuses from then on.
std::string SyncEngine::shutdown()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_shutDown = true;
        if (m_probeStore)
            m_probeStore->abort();
    }
    m_host.setJoinHandler({});
    std::lock_guard control(m_controlMutex);
    stopThread();
    {
        std::lock_guard lock(m_stateMutex);
        m_state.syncing = false;
    }
    return {};
}

// Callers hold m_controlMutex. The joinable check matters because assigning to a running
// std::thread ends the process. m_stop is still true after an earlier stopThread and must be
// cleared before the new thread looks at it.
void SyncEngine::startThread()
{
    if (m_thread.joinable() || !m_enabled || m_shutDown)
        return;
    {
        std::lock_guard lock(m_wakeMutex);
        m_stop = false;
        m_wakeNow = true;
    }
    // stopThread drops the store, so one is normally made here; after a successful save, the store
    // that joined the space is already in place and is used again.
    if (!m_store)
        m_store = m_factory.store(m_config, m_session);
    // A device of the space may start a join over the link while this one waits for keys.
    m_host.setJoinHandler([this](const std::string &peer, const crypto::PublicKey &key, const wire::Bytes &exporter) {
        return m_run.encryption().linkJoinRequested(peer, key, exporter);
    });
    m_thread = std::thread([this] { threadMain(); });
}

// The flag is set first, then the store and the run are interrupted so that a blocked transfer
// returns, and only then is the thread joined. Do not call it with m_wakeMutex or m_stateMutex
// held: the thread needs both to reach its exit.
void SyncEngine::stopThread()
{
    {
        std::lock_guard lock(m_wakeMutex);
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_store)
        m_store->abort();
    m_run.interrupt();
    if (m_thread.joinable())
        m_thread.join();
    m_store.reset(); // a stopped store refuses further requests
}

void SyncEngine::threadMain()
{
    std::int64_t lastRunEnd = 0;
    for (;;) {
        {
            std::unique_lock lock(m_wakeMutex);
            for (;;) {
                if (m_stop)
                    return;
                std::uint32_t interval;
                {
                    std::lock_guard s(m_stateMutex);
                    interval = m_state.syncIntervalSeconds;
                }
                // A wake-up skips the interval but not the back-off. With an interval of 30 s and
                // a last run that ended at 100000, the next is due at 130000, or at once when
                // woken; if m_notBeforeMs is 150000, both wait until then.
                const std::int64_t due =
                    std::max(m_wakeNow ? 0 : lastRunEnd + std::int64_t(interval) * 1000, m_notBeforeMs);
                const std::int64_t now = deviceNowMs();
                if (now >= due)
                    break;
                // Waits at most a minute at a time, then computes the due time again from the
                // current clock and interval. Spurious wake-ups are harmless for the same reason.
                m_wake.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(due - now, 60000)));
            }
            // Cleared before the run, not after it, so a change queued while the run is under way
            // sets the flag again and leads to another run.
            m_wakeNow = false;
        }
        runOnce();
        lastRunEnd = deviceNowMs();
    }
}

void SyncEngine::runOnce()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.syncing = true;
    }
    const SyncRun::Outcome run = m_run.run(*m_store, m_session.get());
    // An interrupted run counts as neither success nor failure: the back-off, the last error and
    // the last sync time stay as they were.
    if (run.aborted) {
        std::lock_guard lock(m_stateMutex);
        m_state.syncing = false;
        return;
    }
    if (run.quietImport)
        m_host.refreshList();

    const std::int64_t now = deviceNowMs();
    if (run.error.empty()) {
        m_failures = 0;
        m_notBeforeMs = 0;
        m_settings.setLastSyncAt(now);
    } else {
        ++m_failures;
        // m_failures is already incremented, so the waits go 2 s, 4 s, 8 s and so on; the shift
        // stops at 10 (1024 s), and maxBackoff caps the result.
        std::int64_t wait = std::min<std::int64_t>(
            std::int64_t(1000) << std::min(m_failures, 10),
            std::chrono::milliseconds(m_timing.maxBackoff).count());
        if (run.fatal)
            wait = std::chrono::milliseconds(m_timing.maxBackoff).count();
        // Applied after the cap, so the server's request can exceed maxBackoff. On a third
        // failure, 8 s becomes 30 s when the server asks for 30, and stays 8 s when it asks for 5.
        if (run.retryAfterSeconds > 0)
            wait = std::max<std::int64_t>(wait, std::int64_t(run.retryAfterSeconds) * 1000);
        m_notBeforeMs = now + wait;
        logWarning(kLog, "sync run failed: " + run.error);
    }
    std::lock_guard lock(m_stateMutex);
    m_state.syncing = false;
    // A damaged remote file did not stop the run; it shows until a clean run.
    m_state.lastError = run.error.empty() ? run.warning : run.error;
    m_state.clientId = m_host.clientId();
    if (run.error.empty())
        m_state.lastSyncAt = now;
}

} // namespace tallybird::core::sync
