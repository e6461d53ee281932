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
#include "sync_engine.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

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

// One device: its own database and identity, and an engine whose stores come from `maker`.
// Imports go through the history store the way the core stores them.
class Device final : public SyncHost
{
public:
    Device(const QTemporaryDir &dir, std::string name, ProviderFactory::Maker maker)
        : m_db(Database::open(dir.filePath(QString::fromStdString(name) + ".db").toStdString(),
                              Database::Options{false})),
          m_settings(*m_db), m_identity(m_settings), m_name(std::move(name)),
          engine(*this, fastTiming(), std::move(maker))
    {
    }
    ~Device() override { engine.shutdown(); }

    Database &database() override { return *m_db; }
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
    void importEntries(std::vector<Import> items,
                       const std::function<void(const Database::Session &)> &alsoInTransaction, bool) override
    {
        m_db->transaction([&](const Database::Session &s) {
            for (const Import &im : items) {
                if (im.item.data.empty())
                    continue; // known locally
                HistoryStore::insert(s, HistoryStore::prepare(im.item), 1000, im.stamp);
            }
            alsoInTransaction(s);
        });
    }

    // A local copy, committed and queued for publishing like the core's.
    void copy(const std::string &text)
    {
        ClipboardListItem item;
        item.format = std::string(formats::formatName(formats::Format::plainText));
        item.data.assign(text.begin(), text.end());
        m_db->transaction([&](const Database::Session &s) {
            const HistoryStore::Stored st = HistoryStore::insert(s, HistoryStore::prepare(item), 1000, nowMs());
            engine.enqueueLocal(s, st.id);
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
    std::unique_ptr<Database> m_db;
    SettingsStore m_settings;
    Identity m_identity;
    std::string m_name;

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

} // namespace

class TstSyncEngine : public QObject
{
    Q_OBJECT

private slots:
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
        QVERIFY(!SyncSettings(a.database()).load());
        QVERIFY(a.has("kept"));
        QCOMPARE(a.pending(), std::int64_t(0));
        const int afterSave = made;
        QTest::qWait(1500); // no thread runs on a refused configuration
        QCOMPARE(made, afterSave);
    }
};

QTEST_GUILESS_MAIN(TstSyncEngine)
#include "tst_sync_engine.moc"
