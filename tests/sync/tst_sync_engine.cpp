// The sync engine in process, on the in-memory stores: two engines sharing one store exchange
// their entries (inline and as blobs) and see each other; a store that fails every request
// shows in lastError while nothing local is lost, and everything goes out once it works
// again; a configuration whose store refuses is not kept.

#include "database.h"
#include "failing_store.h"
#include "formats.h"
#include "history_store.h"
#include "identity.h"
#include "memory_store.h"
#include "settings_store.h"
#include "statement.h"
#include "remote_files.h"
#include "secret_vault.h"
#include "space_crypto.h"
#include "space_files.h"
#include "sync_engine.h"
#include "sync_records.h"
#include "uuid.h"

#include <QJsonDocument>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace tallybird;
using namespace tallybird::core;
using namespace tallybird::core::sync;
using namespace tallybird::test;

namespace {

SyncTiming fastTiming()
{
    SyncTiming t;
    t.heartbeat = std::chrono::seconds(2);
    t.offlineAfter = std::chrono::seconds(8);
    t.stall = std::chrono::seconds(3);
    t.maxBackoff = std::chrono::seconds(1);
    t.minInterval = 1;
    return t;
}

CloudSyncConfig memoryConfig()
{
    CloudSyncConfig c;
    c.provider = CloudProvider::webdav;
    c.endpoint = "http://memory.invalid/";
    c.syncIntervalSeconds = 1;
    return c;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ClipboardListItem textItem(const std::string &text)
{
    ClipboardListItem item;
    item.format = std::string(formats::formatName(formats::Format::plainText));
    item.data.assign(text.begin(), text.end());
    return item;
}

std::string idOf(const std::string &text) { return HistoryStore::prepare(textItem(text)).id; }

SegmentOp entryOp(const std::string &text, std::int64_t stamp)
{
    SegmentOp op;
    op.format = std::string(formats::formatName(formats::Format::plainText));
    op.data.assign(text.begin(), text.end());
    op.size = std::int64_t(op.data.size());
    op.id = idOf(text);
    op.stamp = stamp;
    return op;
}

SegmentOp pinOp(const std::string &text, std::int64_t stamp)
{
    SegmentOp op;
    op.kind = SegmentOp::Kind::pin;
    op.id = idOf(text);
    op.pinned = true;
    op.stamp = stamp;
    return op;
}

// Another device's log of one segment, written straight into the space (its folders exist
// once a device joined, or after `makeRoot`): a device that went away, or an older build.
void publishAs(MemoryStore &server, const std::string &clientId, std::vector<SegmentOp> ops,
               int format = kSpaceFormat)
{
    server.ensureFolder("devices");
    server.ensureFolder("log");
    server.ensureFolder("log/" + clientId);
    Segment seg;
    seg.format = format;
    seg.clientId = clientId;
    seg.epoch = generateUuidV4();
    seg.seq = 1;
    seg.ops = std::move(ops);
    QVERIFY(server.put(segmentPath(clientId, 1), writeSegment(seg)));
    const std::string file = "{\"format\":" + std::to_string(format) + ",\"clientId\":\"" + clientId +
                             "\",\"name\":\"Other\",\"epoch\":\"" + seg.epoch + "\",\"head\":1}";
    QVERIFY(server.put(deviceFilePath(clientId), wire::Bytes(file.begin(), file.end())));
}

// One step of a record-rules case: the entry "x" copied here, or a record or an import of it
// from another device, at `stamp`.
struct Step
{
    enum Kind { localCopy, localPin, deletion, clear, pinRecord, import } kind;
    std::int64_t stamp = 0;
    bool pinned = false;
};
using Steps = std::vector<Step>;

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The device link between engines in one process, for joins: the approving device's
// exchangeJoinKeys calls the joining device's handler directly. Both sides get the same
// exporter, as from one TLS session; `manInTheMiddle` gives each side its own, as two
// sessions through somebody in between would.
struct FakeLink
{
    std::mutex mutex;
    std::map<std::string, link::JoinHandler> handlers;
    bool manInTheMiddle = false;

    static wire::Bytes randomExporter()
    {
        const crypto::Nonce n = crypto::freshNonce();
        return wire::Bytes(n.begin(), n.end());
    }
    link::JoinExchange exchange(const std::string &approver, const std::string &joining,
                                const crypto::PublicKey &approverKey)
    {
        link::JoinHandler handler;
        {
            std::lock_guard lock(mutex);
            auto it = handlers.find(joining);
            if (it == handlers.end() || !it->second)
                throw std::runtime_error("The device is not reachable over the link.");
            handler = it->second;
        }
        const wire::Bytes approverSide = randomExporter();
        const wire::Bytes joiningSide = manInTheMiddle ? randomExporter() : approverSide;
        const std::optional<crypto::PublicKey> key = handler(approver, approverKey, joiningSide);
        if (!key)
            throw std::runtime_error("The device refused the join.");
        return link::JoinExchange{joining, *key, approverSide};
    }
};

// One device: its own database and identity, and an engine whose stores come from `maker`.
// Imports go through the history store the way the core stores them. With a FakeLink it can
// join over the link.
class Device final : public SyncHost
{
public:
    static constexpr int kCapacity = 2000;

    Device(const QTemporaryDir &dir, std::string name, ProviderFactory::Maker maker, FakeLink *link = nullptr,
           SyncTiming timing = fastTiming())
        : m_db(Database::open(dir.filePath(QString::fromStdString(name) + ".db").toStdString(),
                              Database::Options{false})),
          m_vault(vaultDir(dir, name)), m_settings(*m_db), m_identity(m_settings), m_name(std::move(name)),
          m_link(link), engine(*this, timing, std::move(maker))
    {
    }
    ~Device() override { engine.shutdown(); }

    link::JoinExchange exchangeJoinKeys(const std::string &clientId, const crypto::PublicKey &ownKey) override
    {
        if (!m_link)
            return SyncHost::exchangeJoinKeys(clientId, ownKey);
        return m_link->exchange(this->clientId(), clientId, ownKey);
    }
    void setJoinHandler(link::JoinHandler handler) override
    {
        if (!m_link)
            return;
        std::lock_guard lock(m_link->mutex);
        m_link->handlers[clientId()] = std::move(handler);
    }

    Database &database() override { return *m_db; }
    SecretVault &secretVault() override { return m_vault; }
    SyncSettings settings() { return SyncSettings(*m_db, m_vault); }
    std::string clientId() override { return m_identity.clientId(); }
    std::string localName() override { return m_name; }
    std::string renewClientId() override { return m_identity.renewClientId(); }
    void refreshList() override {}
    bool hasEntry(const std::string &id) override
    {
        return m_db->withSession([&](const Database::Session &s) {
            Statement st = s.prepare("SELECT 1 FROM entries WHERE id = ?1");
            st.bindText(1, id);
            return st.step();
        });
    }
    // The import path of the core: the history store's functions inside one transaction.
    void editHistory(const std::function<void(HistoryEdit &)> &edit, bool) override
    {
        m_db->transaction([&](const Database::Session &s) {
            HistoryEdit e(s, kCapacity);
            edit(e);
        });
    }

    // A local copy, committed and queued for publishing like the core's.
    void copy(const std::string &text)
    {
        m_db->transaction([&](const Database::Session &s) {
            const ClipboardListItem item = textItem(text);
            const HistoryStore::Stored st = HistoryStore::insert(s, HistoryStore::prepare(item), kCapacity, nowMs());
            engine.enqueueLocal(s, st.id);
        });
    }
    // Local deletions, clears and pin changes, committed with their records like the core's.
    void remove(const std::string &text)
    {
        m_db->transaction([&](const Database::Session &s) {
            engine.enqueueDeletion(s, HistoryStore::remove(s, {idOf(text)}));
        });
    }
    void clearHistory()
    {
        m_db->transaction([&](const Database::Session &s) {
            HistoryStore::clearUnpinned(s);
            engine.enqueueClear(s);
        });
    }
    void pin(const std::string &text, bool pinned)
    {
        m_db->transaction([&](const Database::Session &s) {
            if (!HistoryStore::contains(s, idOf(text)))
                return;
            HistoryStore::setPinned(s, idOf(text), pinned);
            engine.enqueuePin(s, idOf(text), pinned);
        });
    }
    bool pinned(const std::string &text)
    {
        return m_db->withSession([&](const Database::Session &s) {
            Statement st = s.prepare("SELECT pinned FROM entries WHERE id = ?1");
            st.bindText(1, idOf(text));
            return st.step() && st.columnInt64(0) != 0;
        });
    }
    // Texts of the entries, oldest first.
    std::vector<std::string> texts()
    {
        return m_db->withSession([&](const Database::Session &s) {
            std::vector<std::string> out;
            Statement st = s.prepare("SELECT d.data FROM entries e JOIN entry_data d ON d.entry_id = e.id ORDER BY e.ord");
            while (st.step()) {
                const wire::Bytes data = st.columnBlob(0);
                out.emplace_back(data.begin(), data.end());
            }
            return out;
        });
    }
    // Text of every entry -> the device it came from ("" for this device's own).
    std::map<std::string, std::string> entries()
    {
        return m_db->withSession([&](const Database::Session &s) {
            std::map<std::string, std::string> out;
            Statement st = s.prepare("SELECT d.data, e.source_client_id FROM entries e "
                                     "JOIN entry_data d ON d.entry_id = e.id");
            while (st.step()) {
                const wire::Bytes data = st.columnBlob(0);
                out[std::string(data.begin(), data.end())] = st.columnText(1);
            }
            return out;
        });
    }
    bool has(const std::string &text) { return entries().count(text) > 0; }
    std::int64_t pending()
    {
        return m_db->withSession([&](const Database::Session &s) {
            Statement st = s.prepare("SELECT count(*) FROM sync_outbox");
            st.step();
            return st.columnInt64(0);
        });
    }
    bool knows(const std::string &clientId, const std::string &name)
    {
        for (const ClientEntry &c : engine.knownClients())
            if (c.clientId == clientId && c.name == name)
                return true;
        return false;
    }

private:
    // Each device's own folder for its device key.
    static std::filesystem::path vaultDir(const QTemporaryDir &dir, const std::string &name)
    {
        const std::filesystem::path path = dir.filePath(QString::fromStdString(name) + ".keys").toStdString();
        std::filesystem::create_directories(path);
        return path;
    }

    std::unique_ptr<Database> m_db;
    SecretVault m_vault;
    SettingsStore m_settings;
    Identity m_identity;
    std::string m_name;
    FakeLink *m_link;

public:
    SyncEngine engine; // last: its thread stops before the rest goes away
};

// A client of `server` that fails every request with `failing` while `down` is set.
class FlakyStore final : public RemoteStore
{
public:
    FlakyStore(const MemoryStore &server, FailingStore &failing, const std::atomic<bool> &down)
        : m_healthy(server.sibling()), m_failing(failing), m_down(down)
    {
    }
    void probe() override { target().probe(); }
    void ensureFolder(const std::string &f) override { target().ensureFolder(f); }
    std::optional<RemoteListing> list(const std::string &f, std::size_t max) override { return target().list(f, max); }
    std::optional<RemoteFile> get(const std::string &p, std::size_t max) override { return target().get(p, max); }
    bool put(const std::string &p, const wire::Bytes &d, Precondition c, const std::string &t) override
    {
        return target().put(p, d, c, t);
    }
    void remove(const std::string &p) override { target().remove(p); }

private:
    RemoteStore &target()
    {
        if (aborted())
            throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
        return m_down ? static_cast<RemoteStore &>(m_failing) : *m_healthy;
    }
    std::unique_ptr<MemoryStore> m_healthy;
    FailingStore &m_failing;
    const std::atomic<bool> &m_down;
};

// Every file of the space under `folder`, by path.
void collectFiles(MemoryStore &server, const std::string &folder, std::map<std::string, wire::Bytes> &out)
{
    const auto listing = server.list(folder);
    if (!listing)
        return;
    for (const RemoteEntry &e : listing->entries) {
        const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
        if (e.isFolder)
            collectFiles(server, path, out);
        else if (auto f = server.get(path, std::size_t(1) << 30))
            out[path] = f->data;
    }
}
std::map<std::string, wire::Bytes> allFiles(MemoryStore &server)
{
    std::map<std::string, wire::Bytes> out;
    collectFiles(server, "", out);
    return out;
}
// The paths of the files holding any of `needles` (case-sensitive bytes).
std::vector<std::string> filesContaining(MemoryStore &server, const std::vector<std::string> &needles)
{
    std::vector<std::string> out;
    for (const auto &[path, data] : allFiles(server))
        for (const std::string &n : needles)
            if (std::search(data.begin(), data.end(), n.begin(), n.end()) != data.end())
                out.push_back(path + " holds \"" + n.substr(0, 40) + "\"");
    return out;
}

// New spaces made while one is alive are encrypted.
struct EncryptedSpaces
{
    EncryptedSpaces() { qunsetenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES"); }
    ~EncryptedSpaces() { qputenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1"); }
};

// A provider in the middle of a join through the storage: the approving device reading through
// this store sees the joining device's envelope with the provider's own key, committed to and
// revealed with the provider's own nonce, so that every check of the envelope itself passes.
class KeySwappingStore final : public RemoteStore
{
public:
    KeySwappingStore(const MemoryStore &server, std::shared_ptr<std::string> victim)
        : m_inner(server.sibling()), m_victim(std::move(victim)), m_pair(crypto::KeyPair::fresh()),
          m_nonce(crypto::freshNonce())
    {
    }
    void probe() override { inner().probe(); }
    void ensureFolder(const std::string &f) override { inner().ensureFolder(f); }
    std::optional<RemoteListing> list(const std::string &f, std::size_t max) override { return inner().list(f, max); }
    std::optional<RemoteFile> get(const std::string &p, std::size_t max) override
    {
        auto file = inner().get(p, max);
        if (!file || m_victim->empty() || p != deviceFilePath(*m_victim))
            return file;
        DeviceEnvelope env;
        try {
            env = parseDeviceEnvelope(file->data, *m_victim);
        } catch (const RemoteFileError &) {
            return file;
        }
        env.publicKey = m_pair.publicKey;
        if (env.join) {
            env.join->commitment = crypto::commitment(m_pair.publicKey, m_nonce);
            if (!env.join->revealedNonce.empty())
                env.join->revealedNonce = crypto::toBase64(m_nonce.data(), m_nonce.size());
        }
        file->data = writeDeviceEnvelope(env);
        return file;
    }
    bool put(const std::string &p, const wire::Bytes &d, Precondition c, const std::string &t) override
    {
        return inner().put(p, d, c, t);
    }
    void remove(const std::string &p) override { inner().remove(p); }

private:
    MemoryStore &inner()
    {
        if (aborted())
            throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
        return *m_inner;
    }
    std::unique_ptr<MemoryStore> m_inner;
    std::shared_ptr<std::string> m_victim;
    crypto::KeyPair m_pair;
    crypto::Nonce m_nonce;
};

CloudEncryptionState enc(Device &d) { return d.engine.encryptionState(); }

std::optional<EncryptionDevice> deviceIn(const CloudEncryptionState &s, const std::string &id)
{
    for (const EncryptionDevice &d : s.devices)
        if (d.clientId == id)
            return d;
    return std::nullopt;
}

bool waitingOn(Device &approver, Device &joiner)
{
    const auto d = deviceIn(enc(approver), joiner.clientId());
    return d && d->waiting;
}

std::string codeOn(Device &approver, Device &joiner)
{
    const auto d = deviceIn(enc(approver), joiner.clientId());
    return d ? d->code : std::string();
}

// A code of six digits that is not `code`.
std::string otherCode(const std::string &code)
{
    std::string c = code;
    c[0] = c[0] == '9' ? '0' : char(c[0] + 1);
    return c;
}

// `joiner` waits; `approver` starts the approval (through the storage when there is no
// link); both show the same code, which both sides confirm.
void approve(Device &approver, Device &joiner, const char *via = "storage")
{
    QTRY_VERIFY_WITH_TIMEOUT(waitingOn(approver, joiner), 10000);
    QCOMPARE(approver.engine.startDeviceApproval(joiner.clientId()).error, std::string());
    QTRY_VERIFY_WITH_TIMEOUT(!enc(joiner).joinCode.empty() && !codeOn(approver, joiner).empty(), 10000);
    const std::string code = enc(joiner).joinCode;
    QCOMPARE(codeOn(approver, joiner), code);
    QCOMPARE(deviceIn(enc(approver), joiner.clientId())->via, std::string(via));
    QCOMPARE(enc(joiner).joinApproverId, approver.clientId());
    QCOMPARE(joiner.engine.confirmJoin(code).error, std::string());
    QCOMPARE(approver.engine.approveDevice(joiner.clientId(), code).error, std::string());
    QTRY_COMPARE_WITH_TIMEOUT(enc(joiner).status, EncryptionStatus::on, 10000);
}

// The space keys a device holds (from its vault).
crypto::SpaceKeys keysOf(Device &d)
{
    const wire::Bytes b = d.settings().sealedBytes(SyncSettings::kSpaceKeys);
    return b.empty() ? crypto::SpaceKeys{} : crypto::SpaceKeys::fromBytes(b);
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TstSyncEngine : public QObject
{
    Q_OBJECT

private slots:
    // The cases about other things sync plain spaces; the encrypted ones lift this.
    void initTestCase() { qputenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1"); }

    // History from before the configuration and later copies, small and large (a blob),
    // reach the other device with their source; each lists the other by name; leaving
    // removes the device from the other's list but none of its entries.
    void twoDevicesShareOneStore()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        a.copy("alpha, before sync");
        QVERIFY(a.engine.save(memoryConfig()).connected);
        const CloudSyncState bState = b.engine.save(memoryConfig());
        QVERIFY2(bState.connected, bState.lastError.c_str());
        const std::string large(300 * 1024, 'g'); // above the inline limit: travels as a blob
        b.copy("beta");
        b.copy(large);

        QTRY_VERIFY_WITH_TIMEOUT(a.has("beta") && a.has(large) && b.has("alpha, before sync"), 15000);
        QCOMPARE(a.entries()["beta"], b.clientId());
        QCOMPARE(a.entries()[large], b.clientId());
        QCOMPARE(b.entries()["alpha, before sync"], a.clientId());
        QCOMPARE(a.entries()["alpha, before sync"], std::string()); // its own stays its own
        QTRY_VERIFY_WITH_TIMEOUT(a.knows(b.clientId(), "B") && b.knows(a.clientId(), "A"), 10000);
        QVERIFY(!a.engine.state().userId.empty());
        QCOMPARE(a.engine.state().userId, b.engine.state().userId);
        QTRY_COMPARE_WITH_TIMEOUT(a.pending() + b.pending(), std::int64_t(0), 5000);
        QCOMPARE(a.engine.state().lastError, std::string());
        QVERIFY(server.list("blobs/" + b.clientId())->entries.size() == 1);

        a.engine.clear();
        QVERIFY(!server.get("devices/" + a.clientId() + ".json", 1 << 16));
        QTRY_VERIFY_WITH_TIMEOUT(!b.knows(a.clientId(), "A"), 10000);
        QVERIFY(b.has("alpha, before sync"));
        QVERIFY(a.has("beta"));
    }

    void failingStoreLosesNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("unreachable") << int(RemoteError::Kind::network)
                                     << "Cannot connect to the server: connection refused" << 0;
        QTest::newRow("disk full") << int(RemoteError::Kind::full) << "The server has no space left (HTTP 507)." << 507;
    }
    // While every request fails: the run reports the error, the device stays configured and
    // its copies stay queued. Once the store works again they reach the other device and the
    // error is gone.
    void failingStoreLosesNothing()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, status);
        const std::string text = message.toStdString();
        QTemporaryDir dir;
        MemoryStore server;
        FailingStore failing(RemoteError(RemoteError::Kind(kind), text, status));
        std::atomic<bool> down{false};
        Device a(dir, "A", [&](const CloudSyncConfig &) { return std::make_unique<FlakyStore>(server, failing, down); });
        Device b(dir, "B", [&](const CloudSyncConfig &) { return server.sibling(); });
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        a.copy("before the outage");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("before the outage"), 10000);

        down = true;
        a.copy("during the outage 1");
        a.copy("during the outage 2");
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.state().lastError, text, 10000);
        const int refused = failing.calls();
        QTRY_VERIFY_WITH_TIMEOUT(failing.calls() > refused, 5000); // and it keeps retrying
        QVERIFY(a.engine.state().connected);
        QVERIFY(a.has("during the outage 1") && a.has("during the outage 2"));
        QCOMPARE(a.pending(), std::int64_t(2));
        QVERIFY(!b.has("during the outage 1"));

        down = false;
        QTRY_VERIFY_WITH_TIMEOUT(b.has("during the outage 1") && b.has("during the outage 2"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.state().lastError, std::string(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.pending(), std::int64_t(0), 5000);
        QCOMPARE(b.entries()["during the outage 2"], a.clientId());
    }

    // A deletion on A reaches B within a run. Nothing brings the entry back: not B's
    // restart, not A publishing its whole log again under a new epoch, not another device's
    // old copy, also for a device that joins afterwards. A later copy is an entry again.
    void deletionReachesEveryDevice()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer);
        auto b = std::make_unique<Device>(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b->engine.save(memoryConfig()).connected);
        a.copy("secret");
        a.copy("kept");
        QTRY_VERIFY_WITH_TIMEOUT(b->has("secret") && b->has("kept"), 10000);
        const std::int64_t oldStamp = nowMs() - 1000;

        a.remove("secret");
        QVERIFY(!a.has("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(!b->has("secret"), 10000);
        QVERIFY(b->has("kept"));

        b.reset();
        b = std::make_unique<Device>(dir, "B", onServer);
        b->engine.start(1);
        const std::string epoch = a.settings().text(SyncSettings::kEpoch);
        QVERIFY(server.get(deviceFilePath(a.clientId()), 1 << 16));
        server.remove(deviceFilePath(a.clientId())); // A's files look gone: it publishes again
        QTRY_VERIFY_WITH_TIMEOUT(a.settings().text(SyncSettings::kEpoch) != epoch, 10000);
        publishAs(server, generateUuidV4(), {entryOp("secret", oldStamp), entryOp("from D", oldStamp)});
        a.copy("marker");
        QTRY_VERIFY_WITH_TIMEOUT(b->has("marker") && b->has("from D") && a.has("from D"), 10000);
        QVERIFY(!b->has("secret") && !a.has("secret"));

        Device c(dir, "C", onServer);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(c.has("marker") && c.has("from D") && c.has("kept"), 10000);
        QVERIFY(!c.has("secret"));

        b->copy("secret");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("secret") && c.has("secret"), 10000);
        QCOMPARE(a.entries()["secret"], b->clientId());
    }

    // Pins: A's pin reaches B, B's later unpin wins on A, and a pin reaches an entry that
    // arrives after it (a device joining later, a pin published before anyone had the entry).
    void pinsFollowTheLatestChange()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        a.copy("note");
        b.copy("from B");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("note") && a.has("from B"), 10000);

        a.pin("note", true);
        a.pin("from B", true);
        QVERIFY(a.pinned("note"));
        QTRY_VERIFY_WITH_TIMEOUT(b.pinned("note") && b.pinned("from B"), 10000);
        b.pin("note", false);
        QTRY_VERIFY_WITH_TIMEOUT(!a.pinned("note"), 10000);
        QVERIFY(a.pinned("from B") && b.pinned("from B") && !b.pinned("note"));

        publishAs(server, generateUuidV4(), {pinOp("late", nowMs())});
        b.copy("marker");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("marker"), 10000);
        b.copy("late");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("late"), 10000);
        QVERIFY(a.pinned("late"));

        Device c(dir, "C", onServer);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(c.has("note") && c.has("from B") && c.has("late"), 10000);
        QVERIFY(c.pinned("from B") && c.pinned("late") && !c.pinned("note"));
    }

    // A clear on A leaves every device with its pinned entries only; copies after it stay,
    // and a device joining later imports none of what was cleared, whichever log it reads
    // first.
    void clearKeepsOnlyPinned()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        a.copy("a1");
        b.copy("b1");
        b.copy("b2 pinned");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("b1") && a.has("b2 pinned") && b.has("a1"), 10000);
        b.pin("b2 pinned", true);
        QTRY_VERIFY_WITH_TIMEOUT(a.pinned("b2 pinned"), 10000);

        a.clearHistory();
        QCOMPARE(a.texts(), std::vector<std::string>{"b2 pinned"});
        QTRY_COMPARE_WITH_TIMEOUT(b.texts(), std::vector<std::string>{"b2 pinned"}, 10000);
        b.copy("after the clear");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("after the clear"), 10000);

        Device c(dir, "C", onServer);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(c.has("after the clear") && c.has("b2 pinned"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.knows(a.clientId(), "A") && c.knows(b.clientId(), "B"), 10000);
        QCOMPARE(sorted(c.texts()), sorted({"after the clear", "b2 pinned"}));
        QVERIFY(c.pinned("b2 pinned"));
    }

    // A space written by a build that knows only format 1: joining it imports its entries
    // and moves the space and its own device file on to format 2, listing every device as
    // before; a device joining then has everything.
    void formatOneSpaceMovesOn()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        const std::string old = generateUuidV4(), spaceId = generateUuidV4();
        server.ensureFolder("");
        const std::string config = "{\"format\":1,\"minFormat\":1,\"spaceId\":\"" + spaceId +
                                   "\",\"createdAt\":1,\"devices\":{\"" + old + "\":{\"name\":\"Old\",\"updated\":1,\"left\":false}}}";
        QVERIFY(server.put(".configuration.json", wire::Bytes(config.begin(), config.end())));
        publishAs(server, old, {entryOp("from the old build", nowMs() - 5000)}, 1);

        Device a(dir, "A", onServer);
        a.copy("from A");
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(a.has("from the old build"), 10000);
        const auto file = server.get(".configuration.json", 1 << 20);
        QVERIFY(file);
        const SpaceConfig moved = parseSpaceConfig(file->data);
        QCOMPARE(moved.format, 2);
        QCOMPARE(moved.minFormat, 2);
        QCOMPARE(moved.spaceId, spaceId);
        QVERIFY(moved.devices.count(old) && moved.devices.count(a.clientId()));
        const auto own = server.get(deviceFilePath(a.clientId()), 1 << 16);
        QVERIFY(own);
        const QJsonObject ownJson = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(own->data.data()), qsizetype(own->data.size()))).object();
        QCOMPARE(ownJson["format"].toInt(), 2);
        QCOMPARE(ownJson["minFormat"].toInt(), 2);

        Device b(dir, "B", onServer);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(b.has("from the old build") && b.has("from A"), 10000);
    }

    // A space that asks for a newer build than this one is refused with the newer-format
    // message, and nothing is written to it.
    void newerSpaceRefused()
    {
        QTemporaryDir dir;
        MemoryStore server;
        server.ensureFolder("");
        const std::string config = "{\"format\":4,\"minFormat\":4,\"spaceId\":\"" + generateUuidV4() +
                                   "\",\"createdAt\":1,\"devices\":{}}";
        QVERIFY(server.put(".configuration.json", wire::Bytes(config.begin(), config.end())));
        Device a(dir, "A", [&](const CloudSyncConfig &) { return server.sibling(); });
        a.copy("stays here");
        const CloudSyncState s = a.engine.save(memoryConfig());
        QVERIFY(!s.connected);
        QCOMPARE(s.lastError, std::string("The sync space was created by a newer Tallybird; update this device."));
        QCOMPARE(server.get(".configuration.json", 1 << 20)->data, wire::Bytes(config.begin(), config.end()));
        QVERIFY(!server.list("devices"));
        QVERIFY(a.has("stays here"));
    }

    // The rules of deletions, clears and pins, one device and one entry at a time, in the
    // order other devices' records and entries may arrive in.
    void recordRules_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("pinned");
        using S = Step;
        QTest::newRow("deletion removes an older copy") << Steps{{S::localCopy, 100}, {S::deletion, 200}} << false << false;
        QTest::newRow("deletion removes a pinned copy") << Steps{{S::localCopy, 100}, {S::localPin, 0, true}, {S::deletion, 200}} << false << false;
        QTest::newRow("a later copy here stays") << Steps{{S::localCopy, 300}, {S::deletion, 200}} << true << false;
        QTest::newRow("deleted: not imported again") << Steps{{S::deletion, 200}, {S::import, 150}, {S::import, 200}} << false << false;
        QTest::newRow("a later copy is imported") << Steps{{S::deletion, 200}, {S::import, 250}} << true << false;
        QTest::newRow("a deletion read again changes nothing")
            << Steps{{S::deletion, 200}, {S::localCopy, 150}, {S::deletion, 200}} << true << false;
        QTest::newRow("clear removes unpinned") << Steps{{S::localCopy, 100}, {S::clear, 200}} << false << false;
        QTest::newRow("clear keeps pinned") << Steps{{S::localCopy, 100}, {S::localPin, 0, true}, {S::clear, 200}} << true << true;
        QTest::newRow("clear keeps later") << Steps{{S::localCopy, 300}, {S::clear, 200}} << true << false;
        QTest::newRow("cleared: not imported") << Steps{{S::clear, 200}, {S::import, 150}} << false << false;
        QTest::newRow("cleared but pinned: imported")
            << Steps{{S::pinRecord, 120, true}, {S::clear, 200}, {S::import, 150}} << true << true;
        QTest::newRow("an older pin change loses")
            << Steps{{S::localCopy, 100}, {S::pinRecord, 300, true}, {S::pinRecord, 200, false}} << true << true;
        QTest::newRow("a later unpin wins")
            << Steps{{S::localCopy, 100}, {S::pinRecord, 200, true}, {S::pinRecord, 300, false}} << true << false;
        QTest::newRow("a pin reaches a later entry") << Steps{{S::pinRecord, 100, true}, {S::import, 150}} << true << true;
    }
    void recordRules()
    {
        QFETCH(Steps, steps);
        QFETCH(bool, present);
        QFETCH(bool, pinned);
        QTemporaryDir dir;
        Device d(dir, "D", [](const CloudSyncConfig &) { return std::make_unique<MemoryStore>(); });
        const ClipboardListItem x = textItem("x");
        for (const Step &step : steps) {
            d.database().transaction([&](const Database::Session &s) {
                HistoryEdit edit(s, 1000);
                SegmentOp op;
                op.id = idOf("x");
                op.stamp = step.stamp;
                op.pinned = step.pinned;
                switch (step.kind) {
                case Step::localCopy:
                    HistoryStore::insert(s, HistoryStore::prepare(x), 1000, step.stamp);
                    break;
                case Step::localPin:
                    HistoryStore::setPinned(s, op.id, step.pinned);
                    break;
                case Step::deletion:
                case Step::clear:
                case Step::pinRecord:
                    op.kind = step.kind == Step::deletion ? SegmentOp::Kind::deletion
                              : step.kind == Step::clear  ? SegmentOp::Kind::clear
                                                          : SegmentOp::Kind::pin;
                    SyncRecords::apply(edit, op);
                    break;
                case Step::import: {
                    const HistoryEdit::Import im{x, step.stamp};
                    if (SyncRecords::admits(s, op.id, im.stamp) && edit.insert(im))
                        SyncRecords::applyPin(edit, op.id);
                    break;
                }
                }
            });
        }
        QCOMPARE(d.has("x"), present);
        QCOMPARE(d.pinned("x"), pinned);
    }

    // A store that refuses the check: the reason comes back, nothing is stored or started,
    // and the history is untouched.
    void refusedConfigurationIsNotKept()
    {
        QTemporaryDir dir;
        const std::string reason = "Wrong user name or password (HTTP 401).";
        int made = 0;
        Device a(dir, "A", [&](const CloudSyncConfig &) {
            ++made;
            return std::make_unique<FailingStore>(RemoteError(RemoteError::Kind::auth, reason, 401));
        });
        a.copy("kept");
        QCOMPARE(a.engine.test(memoryConfig()), reason);
        const CloudSyncState s = a.engine.save(memoryConfig());
        QVERIFY(!s.connected);
        QCOMPARE(s.lastError, reason);
        QVERIFY(!a.engine.enabled());
        QVERIFY(!a.settings().load());
        QVERIFY(a.has("kept"));
        QCOMPARE(a.pending(), std::int64_t(0));
        const int afterSave = made;
        QTest::qWait(1500); // no thread runs on a refused configuration
        QCOMPARE(made, afterSave);
    }
    // A new space is encrypted. A second device waits: it imports nothing and says why, until
    // it is approved by a code that both show the same (a wrong one is refused). Then both
    // converge, small and large entries, names and all; the store's bytes hold none of the
    // texts, names or content ids.
    void encryptedDevicesConverge()
    {
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "Laptop-Quokka", onServer), b(dir, "Desk-Marmot", onServer);
        a.copy("alpha before sync");
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QCOMPARE(enc(a).status, EncryptionStatus::on);
        QCOMPARE(enc(a).generation, 1u);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        b.copy("beta from the waiting device");
        QTRY_COMPARE_WITH_TIMEOUT(b.engine.state().lastError, std::string(SyncEncryption::kWaitingText), 10000);
        QCOMPARE(enc(b).status, EncryptionStatus::waiting);
        QTRY_VERIFY_WITH_TIMEOUT(waitingOn(a, b), 10000);
        QCOMPARE(deviceIn(enc(a), b.clientId())->name, std::string("Desk-Marmot")); // the join request's name
        QTest::qWait(1500);
        QVERIFY(!b.has("alpha before sync"));
        QVERIFY(!a.has("beta from the waiting device"));
        QVERIFY(!server.list("log/" + b.clientId()) || server.list("log/" + b.clientId())->entries.empty());

        QCOMPARE(a.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(!enc(b).joinCode.empty() && !codeOn(a, b).empty(), 10000);
        const std::string first = enc(b).joinCode;
        QCOMPARE(codeOn(a, b), first);
        // Started again after B revealed: a new exchange, and the two codes agree again.
        QCOMPARE(a.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(!codeOn(a, b).empty() && enc(b).joinCode == codeOn(a, b) && codeOn(a, b) != first, 15000);
        const std::string code = enc(b).joinCode;
        QVERIFY(!a.engine.approveDevice(b.clientId(), otherCode(code)).error.empty());
        QVERIFY(!b.engine.confirmJoin(otherCode(code)).error.empty());
        QVERIFY(!enc(b).joinConfirmed);
        QCOMPARE(b.engine.confirmJoin(code).error, std::string());
        QVERIFY(enc(b).joinConfirmed);
        QCOMPARE(a.engine.approveDevice(b.clientId(), code).error, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).status, EncryptionStatus::on, 10000);

        const std::string large(300 * 1024, 'g'); // a blob
        a.copy(large);
        b.copy("gamma after approval");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("alpha before sync") && b.has(large) && a.has("beta from the waiting device") &&
                                     a.has("gamma after approval"),
                                 15000);
        QCOMPARE(a.entries()["gamma after approval"], b.clientId());
        QTRY_VERIFY_WITH_TIMEOUT(a.knows(b.clientId(), "Desk-Marmot") && b.knows(a.clientId(), "Laptop-Quokka"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(a.pending() + b.pending(), std::int64_t(0), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(deviceIn(enc(a), b.clientId())->approved, 10000);
        QVERIFY(!deviceIn(enc(a), b.clientId())->waiting);
        QCOMPARE(deviceIn(enc(b), a.clientId())->name, std::string("Laptop-Quokka"));
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.state().lastError, std::string(), 5000);
        QCOMPARE(b.engine.state().lastError, std::string());

        const std::vector<std::string> found = filesContaining(
            server, {"alpha before sync", "beta from the waiting device", "gamma after approval",
                     std::string(64, 'g'), "Laptop-Quokka", "Desk-Marmot", idOf("alpha before sync"),
                     idOf("gamma after approval"), idOf(large)});
        QVERIFY2(found.empty(), found.empty() ? "" : found.front().c_str());
        QVERIFY(server.list("blobs/" + a.clientId())->entries.size() == 1);
        // The space key and the device's secret key are in no byte of the database or its WAL.
        const crypto::SpaceKeys keys = keysOf(a);
        QCOMPARE(keys.keyId(), keysOf(b).keyId());
        const crypto::KeyPair pair = crypto::KeyPair::fromBytes(a.settings().sealedBytes(SyncSettings::kDeviceKeyPair));
        const crypto::Key &key = keys.generations.at(1);
        for (const char *suffix : {".db", ".db-wal"}) {
            QFile f(dir.filePath(QString("Laptop-Quokka") + suffix));
            if (!f.open(QIODevice::ReadOnly)) {
                QVERIFY2(std::string(suffix) != ".db", "the database file is there");
                continue;
            }
            const QByteArray bytes = f.readAll();
            QVERIFY(bytes.size() > 0);
            QVERIFY(!bytes.contains(QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size()))));
            QVERIFY(!bytes.contains(QByteArray(reinterpret_cast<const char *>(pair.secretKey.data()),
                                               qsizetype(pair.secretKey.size()))));
        }
    }

    // A provider in the middle swaps the joining device's key (committing and revealing with
    // its own nonce) in what the approving device reads: the two codes differ, the joining
    // device's code is refused and it gets no keys.
    void storageJoinWithSwappedKey()
    {
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        auto victim = std::make_shared<std::string>();
        Device a(dir, "A", [&](const CloudSyncConfig &) { return std::make_unique<KeySwappingStore>(server, victim); });
        Device b(dir, "B", [&](const CloudSyncConfig &) { return server.sibling(); });
        *victim = b.clientId();
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(waitingOn(a, b), 10000);
        QCOMPARE(a.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(!enc(b).joinCode.empty() && !codeOn(a, b).empty(), 10000);
        QVERIFY(enc(b).joinCode != codeOn(a, b));
        QCOMPARE(b.engine.confirmJoin(enc(b).joinCode).error, std::string());
        QCOMPARE(a.engine.approveDevice(b.clientId(), enc(b).joinCode).error,
                 std::string("The code does not match the one this device shows; the device was not approved."));
        QTest::qWait(2500);
        QCOMPARE(enc(b).status, EncryptionStatus::waiting);
        QVERIFY(!server.get(keysFilePath(b.clientId()), 1 << 16));
    }

    // A join that an approving device started and left is given up after a while on the
    // joining side; then another device's answer counts, and its code is the one shown.
    void abandonedJoinExpires()
    {
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        SyncTiming shortJoins = fastTiming();
        shortJoins.joinExpiry = std::chrono::seconds(4);
        Device a(dir, "A", onServer), c(dir, "C", onServer), b(dir, "B", onServer, nullptr, shortJoins);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        a.copy("after a second approval");
        QVERIFY(c.engine.save(memoryConfig()).connected);
        approve(a, c);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        QTRY_VERIFY_WITH_TIMEOUT(waitingOn(a, b) && waitingOn(c, b), 10000);

        QCOMPARE(a.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).joinApproverId, a.clientId(), 10000);
        QCOMPARE(c.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTest::qWait(1500);
        QCOMPARE(enc(b).joinApproverId, a.clientId()); // the first answer still counts

        QTRY_COMPARE_WITH_TIMEOUT(enc(b).joinApproverId, c.clientId(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!enc(b).joinCode.empty() && codeOn(c, b) == enc(b).joinCode, 10000);
        const std::string code = enc(b).joinCode;
        QCOMPARE(b.engine.confirmJoin(code).error, std::string());
        QCOMPARE(c.engine.approveDevice(b.clientId(), code).error, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).status, EncryptionStatus::on, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.has("after a second approval"), 10000);
    }

    void linkJoin_data()
    {
        QTest::addColumn<bool>("manInTheMiddle");
        QTest::newRow("one session") << false;
        QTest::newRow("a man in the middle") << true;
    }
    // Over the link both sides get the code at once from the session. With a man in the
    // middle (two sessions) the codes differ and the approval is refused.
    void linkJoin()
    {
        QFETCH(bool, manInTheMiddle);
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        FakeLink link;
        link.manInTheMiddle = manInTheMiddle;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer, &link), b(dir, "B", onServer, &link);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        a.copy("over the link");
        QVERIFY(b.engine.save(memoryConfig()).connected);
        if (!manInTheMiddle) {
            approve(a, b, "link");
            QTRY_VERIFY_WITH_TIMEOUT(b.has("over the link"), 10000);
            QVERIFY(!server.list("join/" + b.clientId()) || server.list("join/" + b.clientId())->entries.empty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(waitingOn(a, b), 10000);
        QCOMPARE(a.engine.startDeviceApproval(b.clientId()).error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(!enc(b).joinCode.empty() && !codeOn(a, b).empty(), 10000);
        QCOMPARE(deviceIn(enc(a), b.clientId())->via, std::string("link"));
        QVERIFY(enc(b).joinCode != codeOn(a, b));
        QVERIFY(!a.engine.approveDevice(b.clientId(), enc(b).joinCode).error.empty());
        QTest::qWait(2000);
        QCOMPARE(enc(b).status, EncryptionStatus::waiting);
        QVERIFY(!b.has("over the link"));
    }

    void recovery_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("recovery key") << QString();
        QTest::newRow("passphrase") << QString("correct horse battery staple");
    }
    // The recovery key (or a passphrase) made on one device lets another in without an
    // approval; a wrong one is refused.
    void recovery()
    {
        QFETCH(QString, passphrase);
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        a.copy("recovered entry");
        QCOMPARE(enc(a).recovery, 0u);
        const EncryptionActionResult made = a.engine.createRecoveryKey(passphrase.toStdString());
        QCOMPARE(made.error, std::string());
        const std::string secret = passphrase.isEmpty() ? made.recoveryKey : passphrase.toStdString();
        QCOMPARE(made.recoveryKey.empty(), !passphrase.isEmpty());
        const std::uint32_t kind = passphrase.isEmpty() ? 1 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(enc(a).recovery, kind, 10000);

        QVERIFY(b.engine.save(memoryConfig()).connected);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).status, EncryptionStatus::waiting, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).recovery, kind, 10000);
        const std::string wrong = passphrase.isEmpty() ? crypto::RecoveryKey::fresh().text() : "not the passphrase";
        QVERIFY(!b.engine.enterRecoveryKey(wrong).error.empty());
        QCOMPARE(enc(b).status, EncryptionStatus::waiting);
        QCOMPARE(b.engine.enterRecoveryKey(secret).error, std::string());
        QCOMPARE(enc(b).status, EncryptionStatus::on);
        b.copy("after recovery");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("recovered entry") && a.has("after recovery"), 10000);
    }

    // Removing a device makes a new generation for the others; what is written after it is
    // sealed under that generation, which the removed device cannot open, and it waits again.
    void removalMakesNewGeneration()
    {
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer), c(dir, "C", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        approve(a, b);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        approve(b, c); // any member approves
        a.copy("before removal");
        QTRY_VERIFY_WITH_TIMEOUT(c.has("before removal") && b.has("before removal"), 10000);
        const crypto::SpaceKeys old = keysOf(c);
        QVERIFY(!a.engine.removeDevice(a.clientId()).error.empty());
        QCOMPARE(a.engine.createRecoveryKey({}).error, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).recovery, 1u, 10000);

        QCOMPARE(a.engine.removeDevice(c.clientId()).error, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(enc(a).generation, 2u, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).generation, 2u, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(c).status, EncryptionStatus::waiting, 15000);
        QVERIFY(!deviceIn(enc(a), c.clientId()) || !deviceIn(enc(a), c.clientId())->approved);
        // The recovery key made before would open only the old generation: it is gone, and
        // every device's page asks for a new one.
        QCOMPARE(enc(a).recovery, 0u);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).recovery, 0u, 10000);
        const std::int64_t headBefore = a.settings().integer(SyncSettings::kHead);
        a.copy("after removal");
        c.copy("from the removed device");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("after removal"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a.settings().integer(SyncSettings::kHead) > headBefore, 5000);
        QTest::qWait(1500);
        QVERIFY(!c.has("after removal"));
        QVERIFY(!a.has("from the removed device") && !b.has("from the removed device"));
        QVERIFY(c.has("before removal")); // what it had stays with it
        QVERIFY(!server.get(keysFilePath(c.clientId()), 1 << 16));
        // Every file A wrote since is out of reach of the old keys.
        const std::string epoch = a.settings().text(SyncSettings::kEpoch);
        const std::int64_t head = a.settings().integer(SyncSettings::kHead);
        const auto seg = server.get(segmentPath(a.clientId(), head), std::size_t(1) << 27);
        QVERIFY(seg);
        QCOMPARE(crypto::sealedGeneration(seg->data), std::optional<std::uint32_t>(2));
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError,
                                 crypto::openFile(old, segmentPlace(a.engine.state().userId, a.clientId(), epoch, head),
                                                  seg->data, kMaxSegmentBytes));
        const auto env = parseDeviceEnvelope(server.get(deviceFilePath(a.clientId()), 1 << 16)->data, a.clientId());
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 openDeviceBody(old, a.engine.state().userId, a.clientId(), env.sealedBody));

        // It may ask again: approved, it reads everything and is read again.
        approve(a, c);
        QTRY_VERIFY_WITH_TIMEOUT(c.has("after removal") && a.has("from the removed device"), 15000);
        QCOMPARE(enc(c).generation, 2u);
    }

    // Reset makes a new key: the other devices wait again and are approved into it, and the
    // history of both is there again.
    void resetEncryption()
    {
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        approve(a, b);
        a.copy("from A");
        b.copy("from B");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("from B") && b.has("from A"), 10000);
        const std::string oldKeyId = keysOf(a).keyId();

        const EncryptionActionResult r = b.engine.resetEncryption();
        QCOMPARE(r.error, std::string());
        QVERIFY(!r.recoveryKey.empty());
        QTRY_VERIFY_WITH_TIMEOUT(keysOf(b).keyId() != oldKeyId, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(a).status, EncryptionStatus::waiting, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).recovery, 1u, 5000);
        a.copy("while waiting");
        approve(b, a);
        QCOMPARE(keysOf(a).keyId(), keysOf(b).keyId());
        QTRY_VERIFY_WITH_TIMEOUT(b.has("while waiting"), 15000);
        Device c(dir, "C", onServer);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        QTRY_COMPARE_WITH_TIMEOUT(enc(c).recovery, 1u, 10000);
        QCOMPARE(c.engine.enterRecoveryKey(r.recoveryKey).error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(c.has("from A") && c.has("from B") && c.has("while waiting"), 15000);
    }

    // A plain space of two devices, one with 1,000 entries, moves to encryption: nothing is
    // lost, the other device is approved in, and no plain file is left on the store.
    void migrationLosesNothing()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        a.database().transaction([&](const Database::Session &s) {
            for (int i = 0; i < 1000; ++i)
                HistoryStore::insert(s, HistoryStore::prepare(textItem("entry " + std::to_string(i))),
                                     Device::kCapacity, nowMs() - 100000 + i);
        });
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        b.copy("from B while plain");
        QTRY_VERIFY_WITH_TIMEOUT(b.has("entry 999") && a.has("from B while plain"), 20000);
        QCOMPARE(enc(a).status, EncryptionStatus::plain);
        QVERIFY(!filesContaining(server, {"entry 5"}).empty()); // plain: readable on the store

        const EncryptionActionResult r = a.engine.enableEncryption();
        QCOMPARE(r.error, std::string());
        QVERIFY(!r.recoveryKey.empty());
        QVERIFY(!a.engine.enableEncryption().error.empty());
        QTRY_COMPARE_WITH_TIMEOUT(enc(a).status, EncryptionStatus::on, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(a).recovery, 1u, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enc(b).status, EncryptionStatus::waiting, 15000);
        b.copy("from B while waiting");
        approve(a, b);
        a.copy("from A encrypted");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("from B while waiting") && b.has("from A encrypted"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(a.pending() + b.pending(), std::int64_t(0), 20000);
        for (int i = 0; i < 1000; ++i)
            QVERIFY(a.has("entry " + std::to_string(i)) && b.has("entry " + std::to_string(i)));
        QVERIFY(a.has("from B while plain") && b.has("from B while plain"));
        const std::vector<std::string> found =
            filesContaining(server, {"entry 5", "from B while", "from A encrypted", idOf("entry 7")});
        QVERIFY2(found.empty(), found.empty() ? "" : found.front().c_str());
        for (const auto &[path, data] : allFiles(server))
            if (path.rfind("log/", 0) == 0)
                QVERIFY2(crypto::sealedGeneration(data).has_value(), path.c_str());
        // A third device joining now gets every entry.
        {
            EncryptedSpaces encrypted;
            Device c(dir, "C", onServer);
            QVERIFY(c.engine.save(memoryConfig()).connected);
            QTRY_COMPARE_WITH_TIMEOUT(enc(c).recovery, 1u, 10000);
            QCOMPARE(c.engine.enterRecoveryKey(r.recoveryKey).error, std::string());
            QTRY_COMPARE_WITH_TIMEOUT(int(c.texts().size()), 1003, 30000);
        }
    }

    void damagedFilesRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("entries"); // what B holds in the end
        QTest::newRow("tampered") << "tampered" << 3;
        QTest::newRow("truncated") << "truncated" << 3;
        QTest::newRow("replayed under another seq") << "replayed" << 3;
        QTest::newRow("device file renamed") << "renamed" << 4;
        QTest::newRow("moved to another device") << "moved" << 4;
        QTest::newRow("a plain device forged in") << "plain" << 4;
    }
    // Each damaged file is refused with a message naming it and is not imported; the run
    // goes on and later entries arrive.
    void damagedFilesRefused()
    {
        QFETCH(QString, damage);
        QFETCH(int, entries);
        EncryptedSpaces encrypted;
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), c(dir, "C", onServer);
        auto b = std::make_unique<Device>(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b->engine.save(memoryConfig()).connected);
        approve(a, *b);
        QVERIFY(c.engine.save(memoryConfig()).connected);
        approve(a, c);
        a.copy("first");
        c.copy("from C");
        QTRY_VERIFY_WITH_TIMEOUT(b->has("first") && b->has("from C"), 10000);
        b.reset(); // B is away while the files change

        const std::int64_t before = a.settings().integer(SyncSettings::kHead);
        a.copy("damaged one");
        QTRY_COMPARE_WITH_TIMEOUT(a.settings().integer(SyncSettings::kHead), before + 1, 10000);
        const std::int64_t seq = before + 1;
        const std::string path = segmentPath(a.clientId(), seq);
        wire::Bytes data = server.get(path, std::size_t(1) << 27)->data;
        std::string named = path;
        std::string refusal = " does not open: ";
        std::string hidden = "damaged one";
        if (damage == "tampered") {
            data[data.size() / 2] ^= 0x01;
            QVERIFY(server.put(path, data));
        } else if (damage == "truncated") {
            data.resize(data.size() - 200);
            QVERIFY(server.put(path, data));
        } else if (damage == "replayed") {
            QVERIFY(server.put(path, server.get(segmentPath(a.clientId(), before), 1 << 27)->data));
        } else if (damage == "renamed") {
            // A's device file under another device's name, its clear id changed to match:
            // whoever reads it must not take it for that device.
            const std::string other = generateUuidV4();
            DeviceEnvelope env = parseDeviceEnvelope(server.get(deviceFilePath(a.clientId()), 1 << 16)->data, a.clientId());
            env.clientId = other;
            QVERIFY(server.put(deviceFilePath(other), writeDeviceEnvelope(env)));
            named = deviceFilePath(other);
            hidden.clear();
        } else if (damage == "plain") {
            // A device file and segment in the clear, as a plain space has them.
            const std::string forger = generateUuidV4();
            publishAs(server, forger, {entryOp("forged in the clear", nowMs())});
            named = deviceFilePath(forger);
            refusal = " is not imported: ";
            hidden = "forged in the clear";
        } else {
            // A's newest segment in place of C's newest: a file moved to another device's log.
            const std::int64_t cSeq = c.settings().integer(SyncSettings::kHead);
            c.copy("C again");
            QTRY_COMPARE_WITH_TIMEOUT(c.settings().integer(SyncSettings::kHead), cSeq + 1, 10000);
            named = segmentPath(c.clientId(), cSeq + 1);
            QVERIFY(server.put(named, data));
            hidden = "C again";
        }
        b = std::make_unique<Device>(dir, "B", onServer);
        b->engine.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(b->engine.state().lastError.rfind(named + refusal, 0) == 0, 10000);
        qInfo("refused: %s", b->engine.state().lastError.c_str());
        a.copy("after the damage");
        QTRY_VERIFY_WITH_TIMEOUT(b->has("after the damage"), 10000);
        if (!hidden.empty())
            QVERIFY(!b->has(hidden));
        QCOMPARE(int(b->texts().size()), entries);
        QCOMPARE(b->engine.knownClients().size(), std::size_t(3)); // itself, A and C: no stranger
    }

    // Two devices of a plain space turn encryption on at the same moment: the space's key is
    // the one that reached the configuration first; the other device waits, is approved into
    // it, and nothing is lost.
    void twoEnableAtOnce()
    {
        QTemporaryDir dir;
        MemoryStore server;
        const auto onServer = [&](const CloudSyncConfig &) { return server.sibling(); };
        Device a(dir, "A", onServer), b(dir, "B", onServer);
        QVERIFY(a.engine.save(memoryConfig()).connected);
        QVERIFY(b.engine.save(memoryConfig()).connected);
        a.copy("from A");
        b.copy("from B");
        QTRY_VERIFY_WITH_TIMEOUT(a.has("from B") && b.has("from A"), 10000);
        QCOMPARE(a.engine.enableEncryption().error, std::string());
        QCOMPARE(b.engine.enableEncryption().error, std::string());
        QTRY_VERIFY_WITH_TIMEOUT(enc(a).status != EncryptionStatus::plain && enc(b).status != EncryptionStatus::plain &&
                                     (enc(a).status == EncryptionStatus::on) != (enc(b).status == EncryptionStatus::on),
                                 15000);
        Device &winner = enc(a).status == EncryptionStatus::on ? a : b;
        Device &loser = &winner == &a ? b : a;
        const EncryptedSpaceConfig config = parseEncryptedSpaceConfig(server.get(".configuration.json", 1 << 20)->data);
        QVERIFY(config.encryption);
        QCOMPARE(config.encryption->keyId, keysOf(winner).keyId());
        QVERIFY(keysOf(loser).generations.empty());
        approve(winner, loser);
        winner.copy("after");
        QTRY_VERIFY_WITH_TIMEOUT(loser.has("after"), 15000);
        QVERIFY(a.has("from B") && b.has("from A"));
    }
};

QTEST_GUILESS_MAIN(TstSyncEngine)
#include "tst_sync_engine.moc"
