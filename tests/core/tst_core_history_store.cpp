// The history store's management of entries, on a database of the test's own: pinned entries
// and the capacity, removals (one by one, every unpinned one, by age) with the search index
// checked against the stored text afterwards, the pin flag, and the details of entries.

#include "database.h"
#include "history_store.h"
#include "records.h"

#include "history_test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <set>

using namespace tallybird;
using namespace tallybird::core;
using namespace tallybird::test;

namespace {

using Ids = std::vector<std::string>;

std::set<std::string> asSet(const Ids &ids) { return {ids.begin(), ids.end()}; }

} // namespace

class CoreHistoryStoreTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<HistoryStore> store;

    // Stores `item` copied at `copiedAt`, with `capacity`; answers its id and what it evicted.
    HistoryStore::Stored add(const ClipboardListItem &item, std::uint32_t capacity = 100000,
                             std::int64_t copiedAt = 0)
    {
        const HistoryStore::Prepared p = HistoryStore::prepare(item);
        return db->transaction([&](const Database::Session &s) {
            return HistoryStore::insert(s, p, capacity, copiedAt);
        });
    }
    template <class F> auto write(F &&f)
    {
        return db->transaction([&](const Database::Session &s) { return f(s); });
    }
    Ids storedIds(const std::string &query = "")
    {
        Ids ids;
        for (const HistoryEntry &e : store->page(SearchQuery::parse(query), HistoryStore::kNoUpperBound, 1000000))
            ids.push_back(e.item.id);
        return ids;
    }
    std::int64_t scalar(const char *sql)
    {
        return db->withSession([&](const Database::Session &s) {
            Statement st = s.prepare(sql);
            return st.step() ? st.columnInt64(0) : std::int64_t(-1);
        });
    }
    // Frees what bulk removals left (as the core's worker does), in steps that each stop at
    // the first entry; answers how many steps that took.
    int reclaimAll()
    {
        int steps = 0;
        while (write([](auto &s) { return HistoryStore::reclaim(s, std::chrono::steady_clock::now()); }))
            ++steps;
        return steps;
    }
    // Once freed: the search index agrees with the stored text, the kept counts with the rows,
    // and nothing of a removed entry is left.
    void checkConsistent()
    {
        reclaimAll();
        QCOMPARE(scalar("SELECT count(*) FROM entry_freeing"), std::int64_t(0));
        db->withSession([](const Database::Session &s) {
            s.exec("INSERT INTO entry_search(entry_search, rank) VALUES ('integrity-check', 1)");
        });
        QCOMPARE(scalar("SELECT entry_count FROM history_state"), scalar("SELECT count(*) FROM entries"));
        QCOMPARE(scalar("SELECT pinned_count FROM history_state"),
                 scalar("SELECT count(*) FROM entries WHERE pinned <> 0"));
        QCOMPARE(scalar("SELECT count(*) FROM entry_data"), scalar("SELECT count(*) FROM entries"));
        QCOMPARE(scalar("SELECT count(*) FROM entry_text t LEFT JOIN entries e ON e.ord = t.ord "
                        "WHERE e.ord IS NULL"),
                 std::int64_t(0));
        QCOMPARE(scalar("SELECT count(*) FROM link_local_files l LEFT JOIN entries e ON e.id = l.entry_id "
                        "WHERE e.id IS NULL"),
                 std::int64_t(0));
    }
    // `f` in a transaction without cascades, as the core runs its bulk removals.
    template <class F> auto writeWithoutCascades(F &&f)
    {
        return db->transactionWithoutCascades([&](const Database::Session &s) { return f(s); });
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(dir.filePath("store.db"));
        db = Database::open(dir.filePath("store.db").toStdString(), Database::Options{false});
        store = std::make_unique<HistoryStore>(*db);
    }
    void cleanup()
    {
        store.reset();
        db.reset();
    }

    // Capacity 100 bounds the unpinned entries: three pinned ones (the oldest among them)
    // outlive 150 copies, each copy evicts exactly the oldest unpinned entry, a re-copy of a
    // pinned entry keeps its pin, and a clear leaves only the pinned ones.
    void pinnedEntriesOutliveCapacityAndClear()
    {
        Ids pinned;
        for (int n = 0; n < 3; ++n) {
            pinned.push_back(add(textEntry("pinned " + std::to_string(n)), 100).id);
            QCOMPARE(write([&](auto &s) { return HistoryStore::setPinned(s, pinned.back(), true); }),
                     Ids{pinned.back()});
        }
        Ids unpinned;
        for (int n = 0; n < 150; ++n) {
            const HistoryStore::Stored st = add(textEntry("copy " + std::to_string(n)), 100);
            unpinned.push_back(st.id);
            if (n < 100)
                QVERIFY(st.evicted.empty());
            else
                QCOMPARE(st.evicted, Ids{unpinned[std::size_t(n) - 100]});
        }
        QCOMPARE(store->count(), std::size_t(103));
        add(textEntry("pinned 0"), 100); // a re-copy moves it to the top, pinned
        Ids ids = storedIds();
        QCOMPARE(ids.front(), pinned[0]);
        QVERIFY(store->info(pinned[0])->pinned);
        for (const std::string &id : pinned)
            QVERIFY(std::count(ids.begin(), ids.end(), id) == 1);
        checkConsistent();

        const Ids cleared = write([](auto &s) { return HistoryStore::clearUnpinned(s); });
        QCOMPARE(asSet(cleared), asSet(Ids(unpinned.end() - 100, unpinned.end())));
        QCOMPARE(asSet(storedIds()), asSet(pinned));
        checkConsistent();
        // The emptied capacity is free again for unpinned entries; the pins still do not count.
        add(textEntry("after the clear"), 1);
        QCOMPARE(add(textEntry("and one more"), 1).evicted.size(), std::size_t(1));
        QCOMPARE(store->count(), std::size_t(4));
    }

    // Each way of removing entries answers exactly the ids that went, leaves the pinned ones,
    // and keeps the search index true (some of these remove more entries than remain, which
    // rebuilds the index from the remaining text instead of deleting each removed text).
    void removalsKeepTheIndexTrue_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("pinnedEvery"); // every n-th entry is pinned; 0: none
        QTest::addColumn<QString>("how");
        QTest::newRow("delete a few") << 40 << 7 << "delete";
        QTest::newRow("clear, few pinned") << 1500 << 500 << "clear";
        QTest::newRow("clear, half pinned") << 1500 << 2 << "clear";
        QTest::newRow("clear, none pinned") << 1500 << 0 << "clear";
        QTest::newRow("age, most") << 1500 << 300 << "age";
        QTest::newRow("age in parts") << 1500 << 300 << "age in parts";
        QTest::newRow("age, few") << 1500 << 300 << "age-few";
        QTest::newRow("capacity lowered") << 1500 << 400 << "capacity";
    }
    void removalsKeepTheIndexTrue()
    {
        QFETCH(int, entries);
        QFETCH(int, pinnedEvery);
        QFETCH(QString, how);
        std::set<std::string> pinned;
        Ids all;
        write([&](const Database::Session &s) {
            for (int n = 0; n < entries; ++n) {
                // Every entry holds "common"; the numbered words tell them apart in searches.
                const ClipboardListItem item = textEntry("common #" + std::to_string(n) + "# Straße");
                const HistoryStore::Prepared p = HistoryStore::prepare(item);
                all.push_back(HistoryStore::insert(s, p, 100000, 1000 + n).id);
                if (pinnedEvery && n % pinnedEvery == 0) {
                    HistoryStore::setPinned(s, all.back(), true);
                    pinned.insert(all.back());
                }
            }
            return 0;
        });
        add(entry(formats::Format::png, "not text"), 100000, 0); // oldest copy time, no text
        const std::string image = storedIds().front();

        std::set<std::string> expectedGone;
        Ids gone;
        if (how == "delete") {
            const Ids asked{all[3], all[7], "0123456789abcdef0123456789abcdef", all[3], image};
            gone = write([&](auto &s) { return HistoryStore::remove(s, asked); });
            expectedGone = {all[3], all[7], image}; // a pinned one too: a delete is explicit
        } else {
            for (const std::string &id : all)
                if (!pinned.count(id))
                    expectedGone.insert(id);
            expectedGone.insert(image);
            if (how == "clear") {
                gone = writeWithoutCascades([](auto &s) { return HistoryStore::clearUnpinned(s); });
            } else if (how == "age" || how == "age in parts") {
                expectedGone.erase(all.back()); // copied at the cutoff: kept
                const std::int64_t cutoff = 1000 + entries - 1;
                if (how == "age") {
                    gone = writeWithoutCascades([&](auto &s) { return HistoryStore::forgetUnpinnedBefore(s, cutoff); });
                } else {
                    // Parts of 600 oldest first, each its own transaction, as the age limit runs.
                    int parts = 0;
                    for (bool more = true; more; ++parts) {
                        const Ids part = writeWithoutCascades(
                            [&](auto &s) { return HistoryStore::forgetOldestUnpinned(s, cutoff, 600, more); });
                        QVERIFY(part.size() <= 600);
                        // Oldest first: every entry of this part is newer than the earlier
                        // parts' (the image, copied first, is in the first).
                        const auto at = [&](const std::string &id) {
                            return std::find(all.begin(), all.end(), id) - all.begin();
                        };
                        if (!gone.empty()) {
                            std::ptrdiff_t newestBefore = -1;
                            for (const std::string &id : gone)
                                if (id != image)
                                    newestBefore = std::max(newestBefore, at(id));
                            for (const std::string &id : part)
                                QVERIFY(id != image && at(id) > newestBefore);
                        }
                        gone.insert(gone.end(), part.begin(), part.end());
                    }
                    QCOMPARE(parts, 3);
                }
            } else if (how == "age-few") {
                expectedGone.clear();
                expectedGone.insert(image);
                for (int n = 1; n < 10; ++n)
                    expectedGone.insert(all[std::size_t(n)]);
                gone = write([&](auto &s) { return HistoryStore::forgetUnpinnedBefore(s, 1010); });
            } else {
                expectedGone.erase(image); // the newest unpinned entry stays
                gone = write([](auto &s) { return HistoryStore::evictBeyond(s, 1); });
            }
        }
        QCOMPARE(gone.size(), expectedGone.size()); // no id twice
        QCOMPARE(asSet(gone), expectedGone);

        std::set<std::string> kept;
        for (const std::string &id : all)
            if (!expectedGone.count(id))
                kept.insert(id);
        // Before and after the removed entries' text and data are freed, searches find only
        // what stays.
        for (int freed = 0; freed < 2; ++freed) {
            if (freed)
                checkConsistent();
            QCOMPARE(asSet(storedIds("common")), kept);     // the index
            QCOMPARE(asSet(storedIds("strasse co")), kept); // index and scanned term, folded
            std::set<std::string> withOne; // a two-letter term: scanned only
            for (std::size_t n = 0; n < all.size(); ++n)
                if (kept.count(all[n]) && ("#" + std::to_string(n)).find("#1") == 0)
                    withOne.insert(all[n]);
            QCOMPARE(asSet(storedIds("#1")), withOne);
            std::set<std::string> listed(kept);
            if (!expectedGone.count(image))
                listed.insert(image);
            QCOMPARE(asSet(storedIds()), listed);
        }
        // The index keeps working afterwards: deletes of remaining entries and new copies.
        if (!kept.empty()) {
            const std::string some = *kept.begin();
            const std::string someWord =
                "#" + std::to_string(std::find(all.begin(), all.end(), some) - all.begin()) + "#";
            QCOMPARE(storedIds(someWord), Ids{some});
            QCOMPARE(write([&](auto &s) { return HistoryStore::remove(s, Ids{some}); }), Ids{some});
            QVERIFY(storedIds(someWord).empty());
        }
        add(textEntry("common newcomer"));
        checkConsistent();
        QCOMPARE(storedIds("newcomer").size(), std::size_t(1));
    }

    // A clear as the core runs it (no cascades, the index left stale): the removed entries'
    // rows wait in the list to be freed; a content copied again meanwhile is a new entry that
    // keeps its data and device-link mark when the old rows are freed; freeing stopped after a
    // step and resumed over a reopened database ends consistent.
    void bulkRemovalFreedLater()
    {
        Ids texts;
        write([&](const Database::Session &s) {
            for (int n = 0; n < 800; ++n)
                texts.push_back(HistoryStore::insert(s, HistoryStore::prepare(textEntry("line " + std::to_string(n))),
                                                     100000, n)
                                    .id);
            HistoryStore::setPinned(s, texts[5], true);
            return 0;
        });
        const ClipboardListItem files = entry(formats::Format::fileList, "/home/u/line 1.txt");
        const std::string filesId = add(files).id;
        write([&](const Database::Session &s) {
            s.exec(("INSERT INTO link_local_files(entry_id) VALUES ('" + filesId + "')").c_str());
            return 0;
        });

        const Ids gone = writeWithoutCascades([](auto &s) { return HistoryStore::clearUnpinned(s, false); });
        QCOMPARE(gone.size(), std::size_t(800));
        QCOMPARE(scalar("SELECT count(*) FROM entry_freeing"), std::int64_t(800));
        QCOMPARE(scalar("SELECT count(*) FROM entry_data"), std::int64_t(801)); // not freed yet
        QCOMPARE(storedIds(), Ids{texts[5]});
        QCOMPARE(storedIds("line"), Ids{texts[5]}); // indexed and scanned: only what stays
        QCOMPARE(storedIds("li"), Ids{texts[5]});
        QVERIFY(!write([&](auto &s) { return HistoryStore::info(s, texts[7]); }));

        // Copied again before it was freed.
        const std::string again = add(textEntry("line 7")).id;
        QCOMPARE(again, texts[7]);
        QCOMPARE(add(files).id, filesId);
        write([&](const Database::Session &s) {
            s.exec(("INSERT OR IGNORE INTO link_local_files(entry_id) VALUES ('" + filesId + "')").c_str());
            return 0;
        });
        QCOMPARE(asSet(storedIds("line 7")), (std::set<std::string>{texts[7]}));

        // One step, then the database closes and opens again, as at a restart.
        QVERIFY(write([](auto &s) { return HistoryStore::reclaim(s, std::chrono::steady_clock::now(), true); }));
        QVERIFY(scalar("SELECT count(*) FROM entry_freeing") > 0);
        store.reset();
        db.reset();
        db = Database::open(dir.filePath("store.db").toStdString(), Database::Options{false});
        store = std::make_unique<HistoryStore>(*db);
        QVERIFY(reclaimAll() > 10); // each step stops after its first entry here
        checkConsistent();
        QCOMPARE(asSet(storedIds()), (std::set<std::string>{texts[5], texts[7], filesId}));
        QCOMPARE(asSet(storedIds("line")), (std::set<std::string>{texts[5], texts[7], filesId}));
        const std::optional<ClipItemInfo> info = write([&](auto &s) { return HistoryStore::info(s, texts[7]); });
        QVERIFY(info);
        QCOMPARE(info->text, (wire::Bytes{'l', 'i', 'n', 'e', ' ', '7'}));
        QCOMPARE(scalar("SELECT count(*) FROM link_local_files"), std::int64_t(1));
    }

    // The pin answers what it changed; details carry the pin, time, origin and text (none
    // for images); the application name is cut at a character boundary.
    void pinsAndDetails()
    {
        ClipboardListItem text = textEntry("some text");
        text.sourceClientId = "device-b";
        text.sourceApp = std::string(255, 'a') + "\xC3\xA9tail"; // é straddles byte 256
        const std::string id = add(text, 100, 1234).id;
        const std::string imageId = add(entry(formats::Format::png, "\x89PNG..."), 100, 99).id;

        QCOMPARE(write([&](auto &s) { return HistoryStore::setPinned(s, id, true); }), Ids{id});
        QCOMPARE(write([&](auto &s) { return HistoryStore::setPinned(s, id, true); }), Ids{});
        QCOMPARE(write([&](auto &s) { return HistoryStore::setPinned(s, "nope", true); }), Ids{});
        QVERIFY(write([&](auto &s) { return HistoryStore::contains(s, id); }));
        QVERIFY(!write([&](auto &s) { return HistoryStore::contains(s, "nope"); }));

        const std::optional<ClipItemInfo> info = store->info(id);
        QVERIFY(info);
        QCOMPARE(info->id, id);
        QCOMPARE(info->format, text.format);
        QCOMPARE(info->copiedAt, std::int64_t(1234));
        QCOMPARE(info->sourceClientId, std::string("device-b"));
        QCOMPARE(info->sourceApp, std::string(255, 'a'));
        QVERIFY(info->pinned);
        QCOMPARE(info->size, std::int64_t(9));
        QCOMPARE(info->text, text.data);
        QVERIFY(info->deviceName.empty());
        const std::optional<ClipItemInfo> pic = store->info(imageId);
        QVERIFY(pic && pic->text.empty() && pic->size == 7 && !pic->pinned);
        QVERIFY(!store->info("nope"));
        QCOMPARE(HistoryStore::storedSourceApp("short"), std::string("short"));
        QCOMPARE(HistoryStore::storedSourceApp(std::string(300, 'x')).size(), std::size_t(256));

        // The list's entries carry the same fields.
        const std::vector<HistoryEntry> page = store->page(SearchQuery::parse(""), HistoryStore::kNoUpperBound, 10);
        QCOMPARE(page.size(), std::size_t(2));
        QCOMPARE(page[1].item.id, id);
        QVERIFY(page[1].item.pinned && !page[0].item.pinned);
        QCOMPARE(page[1].item.copiedAt, std::int64_t(1234));
        QCOMPARE(page[1].item.sourceApp, std::string(255, 'a'));
    }

    // The query follows the list's search rules, newest first, at most `limit`.
    void queryFollowsTheListsRules()
    {
        for (int n = 0; n < 5; ++n)
            add(textEntry("Entry ÄPFEL " + std::to_string(n)));
        add(entry(formats::Format::png, "picture"));
        add(entry(formats::Format::fileList, "/home/a/äpfel.txt"));
        auto texts = [&](const std::string &q, std::size_t limit) {
            std::vector<std::string> out;
            for (const ClipItemInfo &i : store->query(SearchQuery::parse(q), limit))
                out.emplace_back(i.text.begin(), i.text.end());
            return out;
        };
        using T = std::vector<std::string>;
        QCOMPARE(texts("äpfel", 3), (T{"/home/a/äpfel.txt", "Entry ÄPFEL 4", "Entry ÄPFEL 3"}));
        QCOMPARE(texts("el 2", 10), (T{"Entry ÄPFEL 2"}));
        QCOMPARE(texts("", 3), (T{"/home/a/äpfel.txt", "", "Entry ÄPFEL 4"})); // the image: no text
        QCOMPARE(texts("", 0), T{});
        QCOMPARE(texts("missing", 10), T{});
    }
};

QTEST_GUILESS_MAIN(CoreHistoryStoreTest)
#include "tst_core_history_store.moc"
