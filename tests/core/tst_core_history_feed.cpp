// The list stream against a host whose post function the test controls: batch sizes with a
// history of large images, entries the receiver holds named without their data, and how the
// stream ends when a message cannot be posted or the store fails.

#include "database.h"
#include "held_ids.h"
#include "history_feed.h"
#include "history_store.h"
#include "port_sender.h"
#include "records.h"

#include "history_test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace tallybird;
using namespace tallybird::core;
using namespace tallybird::test;

namespace {

// What the host received on its one port, and which messages it refuses.
struct Host
{
    std::mutex mutex;
    std::vector<wire::Bytes> messages;  // taken
    std::size_t refusedAbove = SIZE_MAX; // larger messages are refused
    bool closed = false;                 // every message is refused
    int attempts = 0;

    static Host *current;
    static bool post(std::int64_t, const tallybird_message *m)
    {
        std::lock_guard lock(current->mutex);
        ++current->attempts;
        if (current->closed || std::size_t(m->length) > current->refusedAbove)
            return false;
        current->messages.emplace_back(m->data, m->data + m->length);
        return true;
    }

    struct Received
    {
        std::vector<ClipboardListBatch> batches;
        std::vector<std::size_t> sizes; // message size of each batch
        std::vector<std::string> errors;
        bool closed = false;
    };
    Received received()
    {
        std::lock_guard lock(mutex);
        Received out;
        for (const wire::Bytes &m : messages) {
            const wire::Bytes payload(m.begin() + 1, m.end());
            switch (wire::ReplyTag(m.at(0))) {
            case wire::ReplyTag::Success:
                out.batches.push_back(wire::decodeAll<ClipboardListBatch>(payload));
                out.sizes.push_back(m.size());
                break;
            case wire::ReplyTag::Error: out.errors.push_back(wire::decodeAll<std::string>(payload)); break;
            case wire::ReplyTag::CloseStream: out.closed = true; break;
            default: out.errors.push_back("unexpected tag"); break;
            }
        }
        return out;
    }
};
Host *Host::current = nullptr;

template <class F> bool eventually(F done, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ClipboardListItem image(int n, std::size_t size)
{
    ClipboardListItem item = entry(formats::Format::png, "");
    item.data.assign(size, std::uint8_t(n));
    item.data[0] = std::uint8_t(n >> 8);
    return item;
}

std::size_t dataBytes(const ClipboardListBatch &b)
{
    std::size_t n = 0;
    for (const auto &i : b.items)
        n += i.data.size();
    return n;
}

} // namespace

class CoreHistoryFeedTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<HistoryStore> store;
    Host host;
    PortSender sender;
    std::unique_ptr<HistoryFeed> feed;
    std::uint32_t capacity = 1000;

    HistoryStore::Stored add(const ClipboardListItem &item)
    {
        const HistoryStore::Prepared p = HistoryStore::prepare(item);
        HistoryStore::Stored stored = db->transaction([&](const Database::Session &s) {
            return HistoryStore::insert(s, p, capacity, 0);
        });
        feed->entryStored(stored);
        return stored;
    }
    std::vector<std::string> storedIds()
    {
        std::vector<std::string> ids;
        for (const HistoryEntry &e : store->page(SearchQuery::parse(""), HistoryStore::kNoUpperBound, 100000))
            ids.push_back(e.item.id);
        return ids;
    }
    static std::vector<std::string> ids(const ReceivedList &list)
    {
        std::vector<std::string> out;
        for (const auto &i : list.items)
            out.push_back(i.id);
        return out;
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(dir.filePath("feed.db"));
        db = Database::open(dir.filePath("feed.db").toStdString(), Database::Options{false});
        store = std::make_shared<HistoryStore>(*db);
        host.messages.clear();
        host.refusedAbove = SIZE_MAX;
        host.closed = false;
        host.attempts = 0;
        Host::current = &host;
        sender.setPostFunction(&Host::post);
        feed = std::make_unique<HistoryFeed>();
        capacity = 1000;
    }
    void cleanup()
    {
        feed.reset();
        store.reset();
        db.reset();
    }

    // A history at capacity of large images, scrolled to its end, while copies keep coming:
    // every batch stays within the byte cap (or is one entry), the receiver always shows the
    // stored history with the right bytes, and each change sends the data of new entries
    // only: an eviction, a re-copy and a query reset name the loaded entries by id.
    void capacityOfLargeImagesWhileCopying()
    {
        constexpr std::size_t kImage = 3u << 20;
        capacity = 24; // 72 MiB: more than two batches' worth
        for (int n = 0; n < int(capacity); ++n)
            add(image(n, kImage));
        feed->start(sender, 7, store);
        feed->setVisibleEnd(capacity); // scrolled to the end
        auto shows = [&](const std::vector<std::string> &expected) {
            return eventually([&] { return ids(ReceivedList::of(host.received().batches)) == expected; });
        };
        QVERIFY(shows(storedIds()));
        const std::size_t loadedBatches = host.received().batches.size();
        QVERIFY2(loadedBatches >= 3, "the loaded window must have been split by bytes");

        std::vector<std::size_t> sentPerChange;
        auto change = [&](auto &&doIt) {
            const std::size_t before = host.received().batches.size();
            doIt();
            QVERIFY(shows(storedIds()));
            std::size_t sent = 0;
            const auto got = host.received();
            for (std::size_t i = before; i < got.batches.size(); ++i)
                sent += dataBytes(got.batches[i]);
            sentPerChange.push_back(sent);
        };
        for (int n = 100; n < 106; ++n)
            change([&] { add(image(n, kImage)); }); // each evicts the oldest, loaded entry
        change([&] { add(image(10, kImage)); });    // a re-copy from the middle
        change([&] { feed->setQuery(""); });        // the same results again
        QCOMPARE(sentPerChange, (std::vector<std::size_t>{kImage, kImage, kImage, kImage, kImage,
                                                          kImage, 0, 0}));

        const Host::Received got = host.received();
        QVERIFY(got.errors.empty() && !got.closed);
        for (std::size_t i = 0; i < got.batches.size(); ++i) {
            const ClipboardListBatch &b = got.batches[i];
            QVERIFY(b.items.size() <= HistoryFeed::kMaxBatchItems);
            std::size_t withData = 0;
            for (const auto &item : b.items)
                withData += item.data.empty() ? 0 : 1;
            QVERIFY2(dataBytes(b) <= HistoryFeed::kMaxBatchBytes || withData == 1,
                     qPrintable(QString("batch %1 holds %2 bytes").arg(i).arg(got.sizes[i])));
        }
        const ReceivedList shown = ReceivedList::of(got.batches);
        QVERIFY(!shown.broken);
        const auto entries = store->page(SearchQuery::parse(""), HistoryStore::kNoUpperBound, 1000);
        QCOMPARE(shown.items.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            QVERIFY(shown.items[i].data == entries[i].item.data);
    }

    // A reset longer than one batch holds: one reset batch, then appends, in order.
    void longResetIsSplitByCount()
    {
        const std::size_t total = HistoryFeed::kMaxBatchItems + 40;
        for (std::size_t n = 0; n < total; ++n)
            add(textEntry("entry " + std::to_string(n)));
        feed->start(sender, 7, store);
        feed->setVisibleEnd(std::uint32_t(total));
        QVERIFY(eventually([&] { return ReceivedList::of(host.received().batches).items.size() == total; }));
        add(textEntry("entry 0")); // the oldest, loaded, moves to the top: a reset of everything
        QVERIFY(eventually([&] {
            return ReceivedList::of(host.received().batches).texts().front() == "entry 0";
        }));
        const Host::Received got = host.received();
        std::size_t lastReset = 0;
        for (std::size_t i = 0; i < got.batches.size(); ++i)
            if (got.batches[i].reset)
                lastReset = i;
        QCOMPARE(got.batches.size() - lastReset, std::size_t(2));
        QCOMPARE(got.batches[lastReset].items.size(), HistoryFeed::kMaxBatchItems);
        QVERIFY(!got.batches.back().prepend && !got.batches.back().reset);
        QCOMPARE(dataBytes(got.batches[lastReset]) + dataBytes(got.batches.back()), std::size_t(0));
        const ReceivedList shown = ReceivedList::of(got.batches);
        QVERIFY(!shown.broken);
        QCOMPARE(ids(shown), storedIds());
    }

    // Removals and pins the receiver holds come as ids and never resend bytes: a delete in the
    // loaded window and a pin as id batches, a clear of a loaded list longer than a batch as a
    // reset of the pinned entries that stay; ids the receiver never got are not sent.
    void removalsAndPinsAsIds()
    {
        const std::size_t total = HistoryFeed::kMaxBatchItems + 200;
        std::vector<std::string> all;
        for (std::size_t n = 0; n < total; ++n)
            all.push_back(add(textEntry("entry " + std::to_string(n))).id);
        feed->start(sender, 7, store);
        feed->setVisibleEnd(560); // ten pages; the oldest 72 entries are not loaded
        QVERIFY(eventually([&] { return ReceivedList::of(host.received().batches).items.size() == 640; }));
        const std::size_t loaded = ReceivedList::of(host.received().batches).items.size();
        auto since = [&](std::size_t from) {
            const Host::Received got = host.received();
            return std::vector<ClipboardListBatch>(got.batches.begin() + std::ptrdiff_t(from), got.batches.end());
        };
        auto write = [&](auto &&f) { return db->transaction([&](const Database::Session &s) { return f(s); }); };

        std::size_t from = host.received().batches.size();
        const std::vector<std::string> gone = write([&](auto &s) {
            return HistoryStore::remove(s, {all[total - 1], all[0]}); // loaded, and not loaded
        });
        feed->entriesRemoved(gone);
        for (const std::string &id : {all[total - 2], all[1]})
            feed->pinChanged(write([&](auto &s) { return HistoryStore::setPinned(s, id, true); }), true);
        QVERIFY(eventually([&] { return since(from).size() == 2; }));
        QCOMPARE(since(from)[0].removedIds, std::vector<std::string>{all[total - 1]});
        QCOMPARE(since(from)[1].pinnedIds, std::vector<std::string>{all[total - 2]});
        QVERIFY(since(from)[0].items.empty() && since(from)[1].items.empty());
        ReceivedList shown = ReceivedList::of(host.received().batches);
        QCOMPARE(shown.items.size(), loaded - 1);
        QVERIFY(shown.items.front().pinned);

        from = host.received().batches.size();
        feed->entriesRemoved(write([](auto &s) { return HistoryStore::clearUnpinned(s); }));
        QVERIFY(eventually([&] { return !since(from).empty(); }));
        QVERIFY(since(from).front().reset);
        shown = ReceivedList::of(host.received().batches);
        QVERIFY(!shown.broken);
        QCOMPARE(ids(shown), (std::vector<std::string>{all[total - 2], all[1]}));
        std::size_t bytes = 0;
        for (const ClipboardListBatch &b : since(from))
            bytes += dataBytes(b);
        QCOMPARE(bytes, textEntry("entry 1").data.size()); // never loaded: its bytes come now
    }

    // When a message cannot be posted, an open port hears that the stream ended (an error),
    // and nothing more is sent; a failing store does the same. A closed port ends it quietly.
    void streamEndsWithAnError_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("errorExpected");
        QTest::newRow("batch refused by the host") << "refused" << true;
        QTest::newRow("store fails") << "store" << true;
        QTest::newRow("port closed") << "closed" << false;
    }
    void streamEndsWithAnError()
    {
        QFETCH(QString, fault);
        QFETCH(bool, errorExpected);
        add(textEntry("first"));
        feed->start(sender, 7, store);
        QVERIFY(eventually([&] { return host.received().batches.size() == 1; }));

        if (fault == "refused") {
            host.refusedAbove = 1 << 20;
            add(image(1, 2u << 20));
        } else if (fault == "store") {
            db->withSession([](const Database::Session &s) { s.exec("DROP TABLE entry_data"); });
            feed->setQuery("first");
        } else {
            host.closed = true;
            add(textEntry("second"));
        }
        QVERIFY(eventually([&] { return host.attempts >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int attempts = host.attempts;
        const Host::Received got = host.received();
        QCOMPARE(got.batches.size(), std::size_t(1));
        QVERIFY(!got.closed);
        QCOMPARE(got.errors.size(), std::size_t(errorExpected ? 1 : 0));
        if (errorExpected)
            QVERIFY2(got.errors[0].find("history list") != std::string::npos, got.errors[0].c_str());

        // The stream is over: later changes post nothing.
        if (fault != "store")
            add(textEntry("later"));
        feed->setVisibleEnd(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(host.attempts, attempts);
    }

    // An insert holds no second copy of the entry's bytes inside SQLite, however large the
    // entry: beside the caller's buffer, SQLite's own memory grows by its page cache at most,
    // not by the entry. The bytes read back are the bytes stored, at the sizes around the
    // point where the insert changes its way of writing and one that is no multiple of it.
    void largeEntryIsStoredWithoutASecondCopy_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("just below 1 MiB") << qint64((1 << 20) - 1);
        QTest::newRow("1 MiB") << qint64(1 << 20);
        QTest::newRow("24 MiB and a few bytes") << qint64((24 << 20) + 12345);
    }
    void largeEntryIsStoredWithoutASecondCopy()
    {
        QFETCH(qint64, size);
        if (sqlite3_memory_used() == 0)
            QSKIP("this SQLite keeps no memory statistics");
        ClipboardListItem item = image(7, std::size_t(size));
        for (std::size_t i = 0; i < item.data.size(); i += 4093)
            item.data[i] = std::uint8_t(i >> 12); // not one repeated byte: a misplaced piece shows
        const sqlite3_int64 before = sqlite3_memory_used();
        sqlite3_memory_highwater(1);
        const HistoryStore::Prepared prepared = HistoryStore::prepare(item);
        const HistoryStore::Stored stored = db->transaction(
            [&](const Database::Session &s) { return HistoryStore::insert(s, prepared, capacity, 0); });
        const sqlite3_int64 growth = sqlite3_memory_highwater(0) - before;
        QVERIFY2(growth < 8 << 20, qPrintable(QStringLiteral("SQLite grew by %1 bytes").arg(growth)));

        const std::optional<HistoryEntry> read = store->findMatching(SearchQuery::parse(""), stored.id);
        QVERIFY(read);
        QVERIFY(read->item.data == item.data);
    }

    // The ids a stream remembers: content ids are packed, every other id kept as text, and
    // no two ids that differ as texts meet (upper-case digits, a digit short, a digit more,
    // an id that only shares the packed form's halves).
    void heldIdsTellEveryIdApart()
    {
        const std::string hex = "0123456789abcdef0123456789abcdef";
        const std::vector<std::string> ids = {
            hex,
            "0123456789ABCDEF0123456789ABCDEF",
            hex.substr(0, 31),
            hex + "0",
            "0123456789abcdef0123456789abcdeg",
            "fedcba9876543210fedcba9876543210",
            "0123456789abcdef0123456789abcdee",
            "",
            "not an id",
        };
        HeldIds<std::int64_t> held;
        for (std::size_t i = 0; i < ids.size(); ++i)
            held.set(ids[i], std::int64_t(i));
        QCOMPARE(held.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            QVERIFY2(held.find(ids[i]) && *held.find(ids[i]) == std::int64_t(i), ids[i].c_str());
        }
        held.set(hex, 100); // replaces
        QCOMPARE(held.size(), ids.size());
        QCOMPARE(*held.find(hex), std::int64_t(100));

        QVERIFY(held.erase(hex));
        QVERIFY(!held.erase(hex));
        QVERIFY(!held.contains(hex));
        QVERIFY(held.contains("0123456789ABCDEF0123456789ABCDEF"));
        QVERIFY(held.erase("not an id"));
        QVERIFY(!held.contains("not an id"));
        QCOMPARE(held.size(), ids.size() - 2);
        QVERIFY(!held.contains("00000000000000000000000000000000"));
        held.clear();
        QVERIFY(held.empty());
    }
};

QTEST_GUILESS_MAIN(CoreHistoryFeedTest)
#include "tst_core_history_feed.moc"
