/*
 * Implements the calls of the core on top of one shared State, which holds the database, settings,
 * identity, history, device link and sync engine. initApp builds the State and publishes it under
 * m_mutex; calls then borrow it through state(), which keeps it alive until they return. Changes
 * to the history run in a transaction under m_historyMutex and are reported to the list feed
 * before that mutex is released, so the feed hears them in commit order. Settings that are read
 * often are cached under cacheMutex. A timer applies the age limit and a background reclaimer
 * frees what removals leave behind, both through the same State.
 */
#include "core_app.h"

#include "core_clock.h"
#include "data_dir.h"
#include "formats.h"
#include "logger.h"
#include "oauth_config.h"
#include "sqlite_error.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

namespace tallybird::core {

namespace {

// Keys of the stored settings. A renamed key no longer finds the value saved under the old one,
// and the default is used in its place.
constexpr std::string_view kCarriedText = "app.carriedText";
constexpr std::string_view kCarriedNumber = "app.carriedNumber";
constexpr std::string_view kMaxHistoryItems = "app.maxHistoryItems";
constexpr std::string_view kKnownClients = "app.knownClients";
constexpr std::string_view kSyncInterval = "cloud.syncIntervalSeconds";
constexpr std::string_view kRetentionDays = "app.retentionDays";
// 86,400,000 ms; the product still fits a 32-bit int before it is widened.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
// The age limit removes this many entries per transaction at most, releasing the history
// lock in between.
constexpr std::size_t kRetentionPart = 4000;
// How long one step of the background freeing holds the database.
constexpr std::chrono::milliseconds kReclaimStep{20};
// The wait before the freeing after a removal, so that the removal's batch for the list
// (which reads the database) is built before the freeing takes the lock.
constexpr std::chrono::milliseconds kReclaimAfterRemoval{100};

// Guards against stored numbers that do not fit: a missing value, -1 or 4294967296 gives the
// fallback, while 4294967295 is kept. A plain cast would turn -1 into 4294967295.
std::uint32_t toU32(std::optional<std::int64_t> v, std::uint32_t fallback)
{
    return v && *v >= 0 && *v <= std::int64_t(UINT32_MAX) ? std::uint32_t(*v) : fallback;
}

// Tells a broken database file from other SQLite errors. commitInserts answers false for these two
// codes, while other errors, a full disk aside, reach the caller as exceptions.
bool isDamagedDatabase(const SqliteError &e)
{
    return e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB;
}

} // namespace

// The sync engine's view of the core: the database, the identity and the history with its
// list stream.
class CoreApp::SyncBridge final : public sync::SyncHost
{
public:
    // Plain references, because the State owns this bridge and a shared_ptr back to it would keep
    // the State alive forever. The methods use m_state rather than CoreApp::state(): the engine is
    // started inside initApp, while m_mutex is held and nothing is published yet.
    SyncBridge(CoreApp &app, State &state) : m_app(app), m_state(state) {}

    Database &database() override { return *m_state.db; }
    SecretVault &secretVault() override { return *m_state.vault; }
    std::string clientId() override { return m_state.identity->clientId(); }
    std::string localName() override
    {
        // The name is copied while the lock is held, since a rename may replace the cached string
        // at any time.
        std::lock_guard lock(m_state.cacheMutex);
        return m_state.localNameCache;
    }
    std::string renewClientId() override { return m_state.identity->renewClientId(); }
    bool hasEntry(const std::string &id) override
    {
        // The query selects a constant, so step() returning true means just that a row with this
        // id exists.
        return m_state.db->withSession([&](const Database::Session &s) {
            Statement st = s.prepare("SELECT 1 FROM entries WHERE id = ?1");
            st.bindText(1, id);
            return st.step();
        });
    }
    void refreshList() override { m_app.m_feed.refresh(); }
    // Without an advert the engine gets a default-constructed one.
    link::LinkAdvert localLink() override { return m_state.link->advert().value_or(link::LinkAdvert{}); }
    void devicesSeen(std::vector<link::PeerRecord> devices) override { m_state.link->peersSeen(std::move(devices)); }
    link::JoinExchange exchangeJoinKeys(const std::string &clientId, const sync::crypto::PublicKey &ownKey) override
    {
        return m_state.link->exchangeJoinKeys(clientId, ownKey);
    }
    void setJoinHandler(link::JoinHandler handler) override { m_state.link->setJoinHandler(std::move(handler)); }
    CloudProviderOAuthConfig oauthClient(CloudProvider provider) override
    {
        return OAuthConfig::lookup(provider, m_state.dataDir / "oauth.conf");
    }

    void editHistory(const std::function<void(sync::HistoryEdit &)> &edit, bool quiet) override
    {
        // Held until the last feed call below, so no local insert or removal can slip in between
        // the commit and its report. The engine's enqueue methods are called with this mutex
        // already held, so they must not lead back into this method on the same thread.
        std::lock_guard lock(m_app.m_historyMutex);
        std::vector<sync::HistoryEdit::Change> changes;
        // The changes are only collected inside the transaction. If the edit or the commit throws,
        // the feed has heard nothing about entries that were rolled back.
        m_state.db->transaction([&](const Database::Session &s) {
            sync::HistoryEdit e(s, m_state.capacity);
            edit(e);
            changes = e.takeChanges();
        });
        // A quiet edit is committed like any other, but neither the feed nor the reclaimer is
        // told.
        if (quiet)
            return;
        for (sync::HistoryEdit::Change &c : changes) {
            using Kind = sync::HistoryEdit::Change::Kind;
            if (c.kind == Kind::stored) {
                // The evicted ids are taken out first because the whole stored record is moved
                // into the feed. The feed then hears of the new entry before the ones that made
                // room for it. clear() is needed since a moved-from vector has no guaranteed
                // content.
                std::vector<std::string> evicted = std::move(c.stored.evicted);
                c.stored.evicted.clear();
                m_app.m_feed.entryStored(std::move(c.stored));
                m_app.m_feed.entriesEvicted(std::move(evicted));
            } else if (c.kind == Kind::removed) {
                // Small removals do not wake the reclaimer. The size has to be read before the ids
                // are moved away below.
                if (c.ids.size() >= HistoryStore::kBulkFrom)
                    m_app.reclaimLater(kReclaimAfterRemoval);
                m_app.m_feed.entriesRemoved(std::move(c.ids));
            } else {
                // What is left are the pin changes; the flag is true for pinned and false for the
                // opposite.
                m_app.m_feed.pinChanged(std::move(c.ids), c.kind == Kind::pinned);
            }
        }
    }

private:
    CoreApp &m_app;
    State &m_state;
};

// The link manager's view of the core.
class CoreApp::LinkBridge final : public link::LinkHost
{
public:
    // Needs only the State, as the link manager's view has no access to the history feed.
    explicit LinkBridge(State &state) : m_state(state) {}
    Database &database() override { return *m_state.db; }
    std::string clientId() override { return m_state.identity->clientId(); }
    std::string localName() override
    {
        std::lock_guard lock(m_state.cacheMutex);
        return m_state.localNameCache;
    }

private:
    State &m_state;
};

// The sync engine reaches the link manager through its bridge, so it has to go first. Both are
// reset here, before the members are destroyed, while the database, the identity and the bridges
// they call still exist.
CoreApp::State::~State()
{
    sync.reset();
    link.reset();
}

// Builds everything in a local State and publishes it near the end, so a step that throws leaves
// the core uninitialised and initApp can be called again. A call on an initialised core does
// nothing. Other threads that ask for state() wait on m_mutex meanwhile.
void CoreApp::initApp()
{
    std::lock_guard lock(m_mutex);
    if (m_state)
        return;
    auto state = std::make_shared<State>();
    state->dataDir = DataDir::resolve();
    DataDir::prepare(state->dataDir);
    // The directory lock comes before the database is opened, so the file is not touched until the
    // lock is held.
    state->lock = DataDirLock::acquire(state->dataDir);
    state->db = Database::open(state->dataDir / "tallybird.db", m_options);
    state->vault = std::make_unique<SecretVault>(state->dataDir);
    try {
        // Credentials an older version kept in the clear are sealed once; the vault stays
        // shut when there are none.
        sync::SyncSettings::sealClearSecrets(*state->db, *state->vault);
    } catch (const std::exception &e) {
        logWarning(logcat::kStore, std::string("saved cloud credentials not sealed yet (kept as they were; "
                                               "tried again at the next start): ") + e.what());
    }
    // The order follows the dependencies: the identity reads the settings, loadCache reads both,
    // and the capacity must be set before the sync engine can edit the history.
    state->settings = std::make_unique<SettingsStore>(*state->db);
    state->identity = std::make_unique<Identity>(*state->settings);
    state->history = std::make_unique<HistoryStore>(*state->db);
    state->capacity = toU32(state->settings->integer(kMaxHistoryItems), kDefaultMaxHistoryItems);
    state->retentionDays = toU32(state->settings->integer(kRetentionDays), 0);
    loadCache(*state);
    // The link manager exists before the sync engine because the engine's bridge forwards to it.
    // Each host object is created before the part that keeps a reference to it.
    state->linkHost = std::make_unique<LinkBridge>(*state);
    state->link = std::make_unique<link::LinkManager>(*state->linkHost, state->dataDir);
    state->link->cleanReceived();
    state->syncHost = std::make_unique<SyncBridge>(*this, *state);
    state->sync = std::make_unique<sync::SyncEngine>(*state->syncHost);
    state->sync->start(state->syncIntervalCache);
    if (state->sync->enabled()) {
        // The link port is open only while cloud sync is configured.
        state->link->start();
        // The engine was started before the link, so it is told now that the link's advert may
        // have changed.
        state->sync->linkChanged();
    }
    // The age limit applies at every start, then hourly.
    try {
        // Works on the local State: state() would lock m_mutex, which this thread already holds. A
        // failure costs only a warning, and the start goes on.
        applyRetention(*state);
    } catch (const std::exception &e) {
        logWarning(logcat::kHistory, std::string("age limit not applied at start: ") + e.what());
    }
    m_state = std::move(state);
    // The timer and the reclaimer start after publication because their callbacks go through
    // state(). One that fires at once simply waits until initApp releases m_mutex.
    m_retentionTimer.start(kRetentionPeriod, [this] { retentionTick(); });
    // Resumes freeing what bulk removals of an earlier run left behind.
    m_reclaimer.start([this] { return reclaimStep(); });
    reclaimLater(std::chrono::milliseconds(0));
    logInfo(logcat::kStore, "core initialised");
}

// Both background jobs are stopped before m_mutex is taken, since a callback in progress may need
// that mutex in state() to finish. Afterwards state() throws until initApp runs again.
void CoreApp::close()
{
    m_retentionTimer.stop();
    m_reclaimer.stop();
    // Declared outside the locked block so that, if this is the last owner, the State is torn down
    // after m_mutex is released.
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        state = std::move(m_state);
    }
    // The database closes when the last call still using it lets go.
}

// The returned pointer shares ownership, so a call that has begun keeps the database open even
// when close() runs beside it. Callers should fetch it once and hold on to it for the whole call.
std::shared_ptr<CoreApp::State> CoreApp::state() const
{
    std::lock_guard lock(m_mutex);
    if (!m_state)
        throw std::runtime_error("the core is not initialised: initApp must complete first");
    return m_state;
}

std::filesystem::path CoreApp::dataDir() const { return state()->dataDir; }

std::string CoreApp::movedAsideDatabase() const
{
    const std::optional<std::filesystem::path> &aside = state()->db->movedAsideTo();
    // An empty text means that no database was moved aside.
    return aside ? aside->string() : std::string();
}

// Fills the caches from the stored settings, with defaults for what is missing or out of range. It
// needs the identity as well, for the local name.
void CoreApp::loadCache(State &state)
{
    const SettingsStore &settings = *state.settings;
    AppSettings out;
    out.carriedText = settings.text(kCarriedText).value_or(std::string());
    out.carriedNumber = settings.integer(kCarriedNumber).value_or(0);
    out.maxHistoryItems = toU32(settings.integer(kMaxHistoryItems), kDefaultMaxHistoryItems);
    // An unreadable list is logged and left empty; it must not keep the core from starting. The
    // assignment happens only after the decoding has succeeded, so no partial list is kept.
    if (auto blob = settings.blob(kKnownClients)) {
        try {
            out.knownClients = wire::decodeAll<std::vector<ClientEntry>>(*blob);
        } catch (const wire::WireError &e) {
            logWarning(logcat::kSettings, std::string("stored known clients unreadable: ") + e.what());
        }
    }
    std::lock_guard lock(state.cacheMutex);
    state.settingsCache = std::move(out);
    state.syncIntervalCache = toU32(settings.integer(kSyncInterval), kDefaultSyncIntervalSeconds);
    state.localNameCache = state.identity->localName();
}

AppSettings CoreApp::appSettings() const
{
    const auto s = state();
    std::lock_guard lock(s->cacheMutex);
    return s->settingsCache;
}

AppSettings CoreApp::saveAppSettings(const AppSettings &settings)
{
    const auto s = state();
    // Encoded before any lock is taken, so a list too large for the encoding throws before
    // anything is written.
    const wire::Bytes clients = wire::encodeToBytes(settings.knownClients);
    {
        // The capacity applies in the same transaction as the settings.
        std::lock_guard lock(m_historyMutex);
        // Lowering the limit evicts at once. The settings and the evictions commit together, so
        // the stored limit and the history cannot disagree.
        std::vector<std::string> evicted =
            s->db->transaction([&](const Database::Session &session) {
                SettingsStore::setText(session, kCarriedText, settings.carriedText);
                SettingsStore::setInteger(session, kCarriedNumber, settings.carriedNumber);
                SettingsStore::setInteger(session, kMaxHistoryItems, settings.maxHistoryItems);
                SettingsStore::setBlob(session, kKnownClients, clients);
                return HistoryStore::evictBeyond(session, settings.maxHistoryItems);
            });
        // Changed only after the commit and still under m_historyMutex, which inserts also hold
        // when they read it. A failed save therefore leaves the old limit in force.
        s->capacity = settings.maxHistoryItems;
        {
            // Committed: the cache takes the values exactly as stored (the known clients
            // round-trip through their wire encoding unchanged).
            std::lock_guard cacheLock(s->cacheMutex);
            s->settingsCache = settings;
        }
        if (!evicted.empty())
            logInfo(logcat::kHistory, "capacity " + std::to_string(settings.maxHistoryItems) +
                                          ": evicted " + std::to_string(evicted.size()) +
                                          " entries");
        if (evicted.size() >= HistoryStore::kBulkFrom)
            reclaimLater(kReclaimAfterRemoval);
        m_feed.entriesEvicted(std::move(evicted));
    }
    // Read back after m_historyMutex is released, so a second save that ends in between shows in
    // this answer.
    return appSettings();
}

CloudSyncState CoreApp::cloudSyncState() const
{
    const auto s = state();
    CloudSyncState out = s->sync->state();
    // The client id is filled in here from the identity, as in the other methods that answer with
    // this state.
    out.clientId = s->identity->clientId();
    return out;
}

std::vector<ClientEntry> CoreApp::knownClients() const
{
    const auto s = state();
    return s->link->decorate(s->sync->knownClients());
}

void CoreApp::requestRemoteFilePaste(const std::string &sourceClientId, std::vector<std::string> paths,
                                     std::function<void(RemoteFilePasteResult)> done)
{
    const auto s = state();
    std::string source = sourceClientId;
    // Trims blanks at both ends: " ab \n" becomes "ab". For a text of blanks only, the search
    // finds nothing and returns npos, so this erases everything.
    source.erase(0, source.find_first_not_of(" \t\r\n"));
    // On an emptied string the search again returns npos, and npos + 1 wraps to 0, which makes the
    // erase harmless.
    source.erase(source.find_last_not_of(" \t\r\n") + 1);
    s->link->fetch(source, std::move(paths), std::move(done));
}

CloudSyncState CoreApp::saveCloudSyncConfig(const CloudSyncConfig &config)
{
    const auto s = state();
    CloudSyncState out = s->sync->save(config);
    // The link starts only for a configuration that connected, and the engine is told after that,
    // once the link has something to advertise.
    if (out.connected) {
        s->link->start();
        s->sync->linkChanged();
    }
    // An interval of 0 leaves the current one untouched. Otherwise the nested call saves it, and
    // its newer state replaces the answer.
    if (out.connected && config.syncIntervalSeconds)
        out = saveCloudSyncInterval(config.syncIntervalSeconds);
    out.clientId = s->identity->clientId();
    return out;
}

std::string CoreApp::testCloudSyncConfig(const CloudSyncConfig &config)
{
    // The temporary pointer lives until the end of the full expression, so the engine stays alive
    // for the whole call. The one-line forwards below rely on the same.
    return state()->sync->test(config);
}

CloudSyncState CoreApp::clearCloudSyncConfig()
{
    const auto s = state();
    s->link->stop(); // the port closes with the configuration
    CloudSyncState out = s->sync->clear();
    out.clientId = s->identity->clientId();
    return out;
}

CloudSyncState CoreApp::saveCloudSyncInterval(std::uint32_t seconds)
{
    const auto s = state();
    // The clamped value is the one that is stored, cached and passed to the engine, so the three
    // agree.
    const std::uint32_t value = s->sync->clampInterval(seconds);
    {
        // The lock spans the write, so that of two concurrent calls the cache keeps the value
        // committed last. The order is cacheMutex first and the database second; code inside a
        // transaction must therefore not take cacheMutex.
        std::lock_guard lock(s->cacheMutex);
        s->db->transaction([&](const Database::Session &session) {
            SettingsStore::setInteger(session, kSyncInterval, value);
        });
        s->syncIntervalCache = value;
    }
    CloudSyncState out = s->sync->setInterval(value);
    out.clientId = s->identity->clientId();
    return out;
}

CloudEncryptionState CoreApp::cloudEncryptionState() const
{
    return state()->sync->encryptionState();
}

EncryptionActionResult CoreApp::enableCloudEncryption()
{
    return state()->sync->enableEncryption();
}

EncryptionActionResult CoreApp::createCloudRecoveryKey(const std::string &passphrase)
{
    return state()->sync->createRecoveryKey(passphrase);
}

EncryptionActionResult CoreApp::enterCloudRecoveryKey(const std::string &secret)
{
    return state()->sync->enterRecoveryKey(secret);
}

EncryptionActionResult CoreApp::startCloudDeviceApproval(const std::string &clientId)
{
    return state()->sync->startDeviceApproval(clientId);
}

EncryptionActionResult CoreApp::approveCloudDevice(const std::string &clientId, const std::string &code)
{
    return state()->sync->approveDevice(clientId, code);
}

EncryptionActionResult CoreApp::confirmCloudJoin(const std::string &code)
{
    return state()->sync->confirmJoin(code);
}

EncryptionActionResult CoreApp::removeCloudDevice(const std::string &clientId)
{
    return state()->sync->removeDevice(clientId);
}

EncryptionActionResult CoreApp::resetCloudEncryption()
{
    return state()->sync->resetEncryption();
}

std::string CoreApp::localClientName() const
{
    const auto s = state();
    std::lock_guard lock(s->cacheMutex);
    return s->localNameCache;
}

bool CoreApp::setLocalClientName(std::string_view name)
{
    const auto s = state();
    // The cache lock is held across the write so that two renames leave the cache with the
    // name that was committed last.
    std::lock_guard lock(s->cacheMutex);
    // A refused name changes neither the cache nor the engine.
    if (!s->identity->setLocalName(name))
        return false;
    // Taken from the identity rather than from the argument, so the cache holds the name as the
    // identity reports it. cacheMutex is still held during nameChanged, and the bridges'
    // localName() locks the same mutex.
    s->localNameCache = s->identity->localName();
    s->sync->nameChanged();
    return true;
}

CloudProviderOAuthConfig CoreApp::oauthConfig(CloudProvider provider) const
{
    return OAuthConfig::lookup(provider, state()->dataDir / "oauth.conf");
}

bool CoreApp::addClipItem(ClipboardListItem item)
{
    const auto s = state();
    // A refused entry is an ordinary answer of false, not an exception.
    if (const auto reason = HistoryStore::refusalReason(item)) {
        logWarning(logcat::kHistory, "entry refused: " + *reason);
        return false;
    }
    // Id and case folding are computed before the database lock is taken.
    const HistoryStore::Prepared prepared = HistoryStore::prepare(item);
    // Group commit: an insert queues itself, and whoever takes the history lock next commits
    // everything queued in one transaction (one flush of the WAL). A call waiting for the lock
    // while another commits thus usually finds its entry committed already; either way it
    // answers only once its own entry is.
    PendingInsert mine;
    // The queue holds pointers into this stack frame. They stay valid because this call cannot
    // pass the history lock below while another thread is committing a batch that contains them.
    mine.prepared = &prepared;
    mine.item = &item;
    {
        std::lock_guard queue(m_pendingMutex);
        m_pending.push_back(&mine);
    }
    // If A holds this lock while B and C queue up, B commits both its own entry and C's when it
    // gets the lock; C then finds itself done and goes straight to its answer.
    std::lock_guard lock(m_historyMutex);
    // `done` needs no atomic, as it is read and written under m_historyMutex. When it is still
    // false, the entry is still in m_pending, so the batch taken here contains it.
    if (!mine.done) {
        std::vector<PendingInsert *> batch;
        {
            std::lock_guard queue(m_pendingMutex);
            batch.swap(m_pending);
        }
        commitInserts(*s, batch);
    }
    // The failure may have been caught on another caller's thread; it is raised again here, on the
    // thread that is waiting for the answer.
    if (mine.failure)
        std::rethrow_exception(mine.failure);
    return mine.stored;
}

// The caller must hold m_historyMutex. The batch shares one transaction and so one outcome: if a
// single insert fails, the others are rolled back with it and get the same answer. Exceptions are
// kept in the queued records instead of being thrown, so that no waiting caller is left without a
// result.
void CoreApp::commitInserts(State &s, const std::vector<PendingInsert *> &batch)
{
    const auto finish = [&](bool stored, std::exception_ptr failure) {
        for (PendingInsert *p : batch) {
            p->stored = stored;
            p->failure = failure;
            p->done = true;
        }
    };
    try {
        std::vector<HistoryStore::Stored> stored =
            s.db->transaction([&](const Database::Session &session) {
                std::vector<HistoryStore::Stored> out;
                out.reserve(batch.size());
                for (const PendingInsert *p : batch) {
                    out.push_back(HistoryStore::insert(session, *p->prepared, s.capacity, CoreClock::nowMs()));
                    // Queued for sync in the same transaction, so an entry cannot be committed
                    // without its sync record, nor the record without its entry.
                    s.sync->enqueueLocal(session, out.back().id);
                    // OR IGNORE lets the same file list be copied again: its id is already marked,
                    // and a second row would otherwise be an error.
                    if (p->item->format == formats::formatName(formats::Format::fileList)) {
                        // Captured here: other devices of the space may fetch these paths.
                        Statement mark = session.prepare(
                            "INSERT OR IGNORE INTO link_local_files(entry_id) VALUES (?1)");
                        mark.bindText(1, out.back().id).run();
                    }
                }
                return out;
            });
        // Runs after the commit. stored[i] belongs to batch[i] because the results were appended
        // in batch order. The bytes are moved to the feed instead of copied, which must wait until
        // a rollback is no longer possible.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // The statements that bound the bytes in place are done with them.
            stored[i].data = std::move(batch[i]->item->data);
            m_feed.entryStored(std::move(stored[i]));
        }
        finish(true, nullptr);
    } catch (const SqliteError &e) {
        // A full disk is an entry that cannot be stored, like one over the size limit: the
        // call answers false (the transaction was rolled back, nothing is half written).
        if (e.code() == SQLITE_FULL) {
            logError(logcat::kHistory, std::string("entry not stored, the disk is full: ") + e.what());
            finish(false, nullptr);
            return;
        }
        // Errors other than a full disk or a damaged file go to each caller in the batch as the
        // original exception.
        if (!isDamagedDatabase(e)) {
            finish(false, std::current_exception());
            return;
        }
        logError(logcat::kHistory, std::string("entry not stored, the database is damaged: ") +
                                       e.what());
        finish(false, nullptr);
    } catch (...) {
        finish(false, std::current_exception());
    }
}

void CoreApp::startListListener(const PortSender &sender, std::int64_t port)
{
    const auto s = state();
    // This pointer leads to the history store but shares ownership of the whole State. While the
    // feed holds it, the database under the store stays open, even after close().
    m_feed.start(sender, port, std::shared_ptr<const HistoryStore>(s, s->history.get()));
}

bool CoreApp::stopListListener()
{
    m_feed.stop();
    return true;
}

wire::Bytes CoreApp::clipItemData(const std::string &id) const
{
    const auto s = state();
    std::optional<HistoryEntry> entry = s->history->findMatching(SearchQuery{}, id);
    // An unknown id gives empty bytes, the same answer as for an entry without data.
    return entry ? std::move(entry->item.data) : wire::Bytes{};
}

void CoreApp::setListQuery(const wire::Bytes &query)
{
    (void)state();
    // The state() call above is there only to throw when the core is not initialised. The bytes
    // are passed on unchanged, without a check for valid text.
    m_feed.setQuery(std::string(query.begin(), query.end()));
}

void CoreApp::updateListVisibleRange(std::uint32_t visibleEnd)
{
    (void)state();
    m_feed.setVisibleEnd(visibleEnd);
}

void CoreApp::startMonitor(const PortSender &sender, std::int64_t port)
{
    m_monitor.start(sender, port);
}

bool CoreApp::stopMonitor()
{
    m_monitor.stop();
    return true;
}

// Stops the background jobs and the monitor before the feed, since the age limit still reports its
// removals to the feed. The State stays published; dropping it is left to close().
void CoreApp::stopStreams()
{
    m_retentionTimer.stop();
    m_reclaimer.stop();
    m_monitor.stop();
    m_feed.shutdown();
}

std::string CoreApp::shutdownCloudSync()
{
    const auto s = state();
    // The engine goes first because it can still call the link through its bridge.
    std::string out = s->sync->shutdown();
    s->link->shutdown(); // cancels running fetches; returns within about 3 s
    return out;
}

// Finds a display name in steps: an empty id or our own gives the local name, then the engine's
// clients are searched, then the clients saved with the settings. An empty text means the device
// is unknown.
std::string CoreApp::deviceName(State &s, const std::string &clientId) const
{
    if (clientId.empty() || clientId == s.identity->clientId()) {
        std::lock_guard lock(s.cacheMutex);
        return s.localNameCache;
    }
    // A client without a name is skipped, so that the saved settings can still supply one.
    for (const ClientEntry &c : s.sync->knownClients())
        if (c.clientId == clientId && !c.name.empty())
            return c.name;
    // Taken only now, so cacheMutex is not held while the engine is asked for its clients.
    std::lock_guard lock(s.cacheMutex);
    for (const ClientEntry &c : s.settingsCache.knownClients)
        if (c.clientId == clientId)
            return c.name;
    return {};
}

ClipItemInfo CoreApp::clipItemInfo(const std::string &id) const
{
    const auto s = state();
    std::optional<ClipItemInfo> info = s->history->info(id);
    // An unknown id is answered with default values, not with an error.
    if (!info)
        return {};
    info->deviceName = deviceName(*s, info->sourceClientId);
    return std::move(*info);
}

std::vector<ClipItemInfo> CoreApp::queryClipItems(const wire::Bytes &query, std::uint32_t limit) const
{
    const auto s = state();
    // Larger limits are cut to kMaxQueryLimit, so one call cannot ask for the entire history of a
    // large store.
    std::vector<ClipItemInfo> out = s->history->query(
        SearchQuery::parse(std::string(query.begin(), query.end())), std::min(limit, kMaxQueryLimit));
    // Remembers the name per device, because each lookup asks the engine for its client list: 500
    // entries from 3 devices need 3 lookups. Empty names are remembered too.
    std::map<std::string, std::string> names; // few devices, many entries
    for (ClipItemInfo &info : out) {
        auto it = names.find(info.sourceClientId);
        if (it == names.end())
            it = names.emplace(info.sourceClientId, deviceName(*s, info.sourceClientId)).first;
        info.deviceName = it->second;
    }
    return out;
}

std::uint32_t CoreApp::deleteClipItems(const std::vector<std::string> &ids)
{
    const auto s = state();
    std::lock_guard lock(m_historyMutex);
    std::vector<std::string> removed = s->db->transaction([&](const Database::Session &session) {
        std::vector<std::string> gone = HistoryStore::remove(session, ids);
        // Only ids that were really removed are passed on, and in the same transaction, so a
        // rolled-back removal is not announced to other devices.
        s->sync->enqueueDeletion(session, gone); // gone on every device of the space
        return gone;
    });
    // Counted before the ids are moved into the feed.
    const auto count = std::uint32_t(removed.size());
    if (count)
        logInfo(logcat::kHistory, "deleted " + std::to_string(count) + " entries");
    m_feed.entriesRemoved(std::move(removed));
    return count;
}

bool CoreApp::setClipItemPinned(const std::string &id, bool pinned)
{
    const auto s = state();
    std::lock_guard lock(m_historyMutex);
    bool found = false;
    std::vector<std::string> changed = s->db->transaction([&](const Database::Session &session) {
        // Checked inside the transaction, so the entry cannot vanish between this test and the
        // change. For an unknown id no pin change is queued.
        found = HistoryStore::contains(session, id);
        if (found)
            s->sync->enqueuePin(session, id, pinned); // the latest pin change wins on every device
        return HistoryStore::setPinned(session, id, pinned);
    });
    m_feed.pinChanged(std::move(changed), pinned);
    // Tells whether the entry exists, not whether its pin changed: pinning an entry that is
    // already pinned answers true as well.
    return found;
}

std::uint32_t CoreApp::clearHistory()
{
    const auto s = state();
    std::lock_guard lock(m_historyMutex);
    std::vector<std::string> removed =
        s->db->transactionWithoutCascades([&](const Database::Session &session) {
            std::vector<std::string> gone = HistoryStore::clearUnpinned(session, false);
            s->sync->enqueueClear(session); // every device keeps only its pinned entries
            return gone;
        });
    const auto count = std::uint32_t(removed.size());
    logInfo(logcat::kHistory, "history cleared: " + std::to_string(count) + " entries");
    m_feed.entriesRemoved(std::move(removed));
    // Woken whatever the count, unlike the bulk threshold used for evictions.
    reclaimLater(kReclaimAfterRemoval);
    return count;
}

std::uint32_t CoreApp::setHistoryRetention(std::uint32_t days)
{
    const auto s = state();
    {
        std::lock_guard lock(m_historyMutex);
        s->db->transaction([&](const Database::Session &session) {
            SettingsStore::setInteger(session, kRetentionDays, days);
        });
        s->retentionDays = days;
    }
    // Called after the lock above is released, because applyRetention takes m_historyMutex itself
    // for each part.
    return applyRetention(*s);
}

std::uint32_t CoreApp::historyRetention() const
{
    return state()->retentionDays;
}

// Forgets unpinned entries older than the limit and returns how many. Unlike deleteClipItems and
// clearHistory it queues nothing for sync, so this removal is not passed on as a deletion. Parts
// that are already committed stay so if a later one throws. The caller must not hold
// m_historyMutex.
std::uint32_t CoreApp::applyRetention(State &s)
{
    if (s.retentionDays == 0)
        return 0;
    const std::int64_t now = CoreClock::nowMs();
    // Widened before multiplying: 30 days are 2,592,000,000 ms, too many for 32 bits. With the
    // clock at 1,700,000,000,000 the cutoff is 1,697,408,000,000. The test below keeps the
    // subtraction from overflowing when the clock value is extremely low.
    const std::int64_t age = std::int64_t(s.retentionDays) * kDayMs;
    const std::int64_t cutoff = now < std::numeric_limits<std::int64_t>::min() + age
                                    ? std::numeric_limits<std::int64_t>::min()
                                    : now - age;
    std::size_t count = 0;
    // The store sets `more` through the reference and so decides when to stop. With 9,000 old
    // entries at least three parts are needed. The cutoff stays fixed, so entries that reach the
    // age during the loop wait for the next pass.
    for (bool more = true; more;) {
        {
            // A part at a time, so that a copy made meanwhile waits for one part at most.
            std::lock_guard lock(m_historyMutex);
            std::vector<std::string> removed =
                s.db->transactionWithoutCascades([&](const Database::Session &session) {
                    return HistoryStore::forgetOldestUnpinned(session, cutoff, kRetentionPart, more);
                });
            count += removed.size();
            m_feed.entriesRemoved(std::move(removed));
        }
        if (more) // std::mutex is not fair: a copy waiting for the lock gets it now
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (count) {
        logInfo(logcat::kHistory, "age limit of " + std::to_string(s.retentionDays) +
                                      " days: forgot " + std::to_string(count) + " entries");
        reclaimLater(kReclaimAfterRemoval);
    }
    return std::uint32_t(count);
}

void CoreApp::reclaimLater(std::chrono::milliseconds delay)
{
    // Set before the wake, so that the step it triggers already sees the request.
    m_settleIndex = true;
    m_reclaimer.wake(delay);
}

bool CoreApp::reclaimStep()
{
    try {
        const auto s = state();
        // Reads and clears the request in one operation, so one step takes it on; a removal that
        // arrives afterwards sets it again for a later step.
        const bool settle = m_settleIndex.exchange(false);
        // Each step is a transaction of its own, so other calls get to the database between steps.
        // The deadline is computed inside it, so time spent waiting for the database does not use
        // up the 20 ms.
        return s->db->transaction([&](const Database::Session &session) {
            return HistoryStore::reclaim(session, std::chrono::steady_clock::now() + kReclaimStep,
                                         settle);
        });
    } catch (const std::exception &e) {
        // Closed meanwhile, or a damaged database: the next start tries again.
        logWarning(logcat::kHistory, std::string("freeing removed entries stopped: ") + e.what());
        // Ends this run of freeing instead of repeating a step that has just failed.
        return false;
    }
}

bool CoreApp::waitForReclaimed(std::chrono::milliseconds timeout)
{
    return m_reclaimer.waitIdle(timeout);
}

void CoreApp::retentionTick()
{
    // A failed pass costs one warning and leaves the timer running for the next one.
    try {
        const auto s = state();
        applyRetention(*s);
    } catch (const std::exception &e) {
        // Closed meanwhile, or a damaged database: the next hour tries again.
        logWarning(logcat::kHistory, std::string("age limit not applied: ") + e.what());
    }
}

} // namespace tallybird::core
