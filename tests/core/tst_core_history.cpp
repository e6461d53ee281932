// The history through the real core, loaded and called exactly as the app does it (CoreLib,
// in-process): what the list stream sends for each change, search, capacity, refused
// entries, and the monitor stream without a display. One core per process, so every test
// starts by emptying the history (capacity 0) and restoring the capacity.

#include "history_test_support.h"

#include "core_lib_errors.h"
#include "test_env.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <set>

using namespace tallybird;
using namespace tallybird::test;
using formats::Format;

namespace {

constexpr std::size_t kPage = 64;

template <class T> T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
void wait(QCoro::Task<void> &&task) { QCoro::waitFor(std::move(task)); }

void setCapacity(std::uint32_t capacity)
{
    AppSettings s = wait(CoreLib::instance().getAppSettings());
    s.maxHistoryItems = capacity;
    wait(CoreLib::instance().saveAppSettings(s));
}

void resetHistory(std::uint32_t capacity = 1000)
{
    setCapacity(0); // leaves the pinned entries
    std::vector<std::string> pinned;
    for (const ClipItemInfo &i : wait(CoreLib::instance().queryClipItems({}, 10000)))
        pinned.push_back(i.id);
    if (!pinned.empty())
        wait(CoreLib::instance().deleteClipItems(pinned));
    setCapacity(capacity);
}

std::string idOf(const std::string &text) { return expectedId(textEntry(text)); }

std::size_t dataBytes(const std::vector<ClipboardListBatch> &batches, std::size_t from)
{
    std::size_t n = 0;
    for (std::size_t b = from; b < batches.size(); ++b)
        for (const auto &i : batches[b].items)
            n += i.data.size();
    return n;
}

void add(const std::string &text)
{
    QVERIFY(wait(CoreLib::instance().addClipItemToList(textEntry(text))));
}

std::vector<std::string> texts(const ClipboardListBatch &b)
{
    std::vector<std::string> out;
    for (const auto &i : b.items)
        out.push_back(textOf(i));
    return out;
}

using Texts = std::vector<std::string>;
using BatchRecorder = Recorder<ClipboardListBatch>;

// Starts a listener and waits for its first (reset) batch.
[[nodiscard]] bool startListener(BatchRecorder &r)
{
    r.attach(CoreLib::instance().startClipboardListListener());
    return r.waitFor(1, 30000) && r.items[0].reset;
}

void stopListener(BatchRecorder &r)
{
    QVERIFY(wait(CoreLib::instance().stopClipboardListListener()));
    QVERIFY(waitUntil([&] { return r.ended; }));
}

} // namespace

Q_DECLARE_METATYPE(Texts)

class CoreHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        QCoro::waitFor(CoreLib::init());
    }

    // Start sends the newest page; new entries come one prepend batch each, in order; the
    // stored item carries the core's id (MD5 of format text and data) and the entry's fields.
    void startAndPrepend()
    {
        resetHistory();
        add("alpha");
        add("beta");
        BatchRecorder r;
        QVERIFY(startListener(r));
        QCOMPARE(texts(r.items[0]), (Texts{"beta", "alpha"}));
        QVERIFY(!r.items[0].prepend);

        ClipboardListItem files = entry(Format::fileList, "file:///home/u/a.txt");
        files.sourceClientId = "device-1";
        files.isSynthesized = true;
        files.sourceApp = "Files";
        files.pinned = true; // set by the core only
        files.copiedAt = 1;
        const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(wait(CoreLib::instance().addClipItemToList(files)));
        const std::int64_t after = QDateTime::currentMSecsSinceEpoch();
        add("gamma");
        add("delta");
        QVERIFY(r.waitFor(4));
        settle();
        QCOMPARE(r.items.size(), std::size_t(4));
        for (std::size_t i = 1; i < 4; ++i) {
            QVERIFY(r.items[i].prepend && !r.items[i].reset);
            QCOMPARE(r.items[i].items.size(), std::size_t(1));
        }
        ClipboardListItem expected = files;
        expected.id = expectedId(files);
        expected.pinned = false;
        const std::int64_t copiedAt = r.items[1].items[0].copiedAt;
        QVERIFY(copiedAt >= before && copiedAt <= after);
        expected.copiedAt = copiedAt;
        QCOMPARE(r.items[1].items[0], expected);
        QCOMPARE(texts(r.items[2]), Texts{"gamma"});
        QCOMPARE(texts(r.items[3]), Texts{"delta"});
        stopListener(r);
    }

    // Copying identical content again keeps one entry and moves it to the top: a reset batch
    // of the window that names the loaded entries without resending their data. Re-copying
    // the entry already on top changes nothing for the receiver.
    void recopyMovesToTop()
    {
        resetHistory();
        for (const char *t : {"one", "two", "three"})
            add(t);
        BatchRecorder r;
        QVERIFY(startListener(r));
        add("one");
        QVERIFY(r.waitFor(2));
        QVERIFY(r.items[1].reset);
        QCOMPARE(texts(r.items[1]), (Texts{"", "", ""}));
        QCOMPARE(ReceivedList::of(r.items).texts(), (Texts{"one", "three", "two"}));
        add("one");
        settle();
        QCOMPARE(r.items.size(), std::size_t(2));
        stopListener(r);
        // Still three entries: the restart shows them once each.
        BatchRecorder again;
        QVERIFY(startListener(again));
        QCOMPARE(texts(again.items[0]), (Texts{"one", "three", "two"}));
        stopListener(again);
    }

    // The capacity evicts the oldest entries on insert and when settings are saved; loaded
    // entries that go are named as removed ids (with the new entry, for an insert), and no
    // entry's bytes are sent again.
    void capacityOnInsertAndOnSave()
    {
        resetHistory(3);
        for (const char *t : {"a", "b", "c"})
            add(t);
        BatchRecorder r;
        QVERIFY(startListener(r));
        QCOMPARE(texts(r.items[0]), (Texts{"c", "b", "a"}));
        add("d");
        QVERIFY(r.waitFor(2));
        QVERIFY(r.items[1].prepend && !r.items[1].reset);
        QCOMPARE(texts(r.items[1]), Texts{"d"});
        QCOMPARE(r.items[1].removedIds, std::vector<std::string>{expectedId(textEntry("a"))});
        QCOMPARE(ReceivedList::of(r.items).texts(), (Texts{"d", "c", "b"}));

        setCapacity(1);
        QVERIFY(r.waitFor(3));
        QVERIFY(!r.items[2].reset && r.items[2].items.empty());
        QCOMPARE(std::set<std::string>(r.items[2].removedIds.begin(), r.items[2].removedIds.end()),
                 (std::set<std::string>{expectedId(textEntry("b")), expectedId(textEntry("c"))}));
        QCOMPARE(ReceivedList::of(r.items).texts(), Texts{"d"});
        QCOMPARE(wait(CoreLib::instance().getAppSettings()).maxHistoryItems, 1u);

        // Raising the capacity evicts nothing and sends nothing.
        setCapacity(1000);
        settle();
        QCOMPARE(r.items.size(), std::size_t(3));
        stopListener(r);
    }

    // A pinned entry outlives 150 copies at capacity 100 and a clear; pins, the clear and a
    // delete reach the list as ids, without resending bytes; the answers count what was here.
    void pinClearAndDelete()
    {
        resetHistory(100);
        add("keep me");
        BatchRecorder r;
        QVERIFY(startListener(r));
        QVERIFY(wait(CoreLib::instance().setClipItemPinned(idOf("keep me"), true)));
        QVERIFY(r.waitFor(2));
        QCOMPARE(r.items[1].pinnedIds, std::vector<std::string>{idOf("keep me")});
        QVERIFY(ReceivedList::of(r.items).items.at(0).pinned);
        QVERIFY(wait(CoreLib::instance().setClipItemPinned(idOf("keep me"), true))); // no change
        QVERIFY(!wait(CoreLib::instance().setClipItemPinned(idOf("never stored"), true)));

        for (int i = 0; i < 150; ++i)
            add("copy " + std::to_string(i));
        wait(CoreLib::instance().updateClipboardListVisibleRange(200)); // the whole history
        const std::vector<ClipItemInfo> all = wait(CoreLib::instance().queryClipItems({}, 1000));
        QCOMPARE(all.size(), std::size_t(101));
        QCOMPARE(all.back().id, idOf("keep me"));
        QVERIFY(all.back().pinned);
        QCOMPARE(all.front().id, idOf("copy 149"));
        QVERIFY(waitUntil([&] { return ReceivedList::of(r.items).items.size() == 101; }));
        settle();
        {
            const ReceivedList list = ReceivedList::of(r.items);
            QCOMPARE(list.items.size(), std::size_t(101));
            QCOMPARE(list.texts().front(), std::string("copy 149"));
            QCOMPARE(list.texts()[99], std::string("copy 50"));
            QCOMPARE(list.texts().back(), std::string("keep me"));
            QVERIFY(list.items.back().pinned && !list.items.front().pinned);
        }

        std::size_t before = r.items.size();
        QCOMPARE(wait(CoreLib::instance().clearClipHistory()), 100u);
        QVERIFY(waitUntil([&] { return ReceivedList::of(r.items).items.size() == 1; }));
        settle();
        QCOMPARE(ReceivedList::of(r.items).texts(), Texts{"keep me"});
        QCOMPARE(dataBytes(r.items, before), std::size_t(0));
        QVERIFY(!ReceivedList::of(r.items).broken);
        QCOMPARE(wait(CoreLib::instance().clearClipHistory()), 0u);

        before = r.items.size();
        QVERIFY(wait(CoreLib::instance().setClipItemPinned(idOf("keep me"), false)));
        QVERIFY(r.waitFor(before + 1));
        QCOMPARE(r.items[before].unpinnedIds, std::vector<std::string>{idOf("keep me")});
        add("another");
        QCOMPARE(wait(CoreLib::instance().deleteClipItems({idOf("keep me"), idOf("keep me"), idOf("nothing")})), 1u);
        QVERIFY(waitUntil([&] { return ReceivedList::of(r.items).texts() == Texts{"another"}; }));
        QCOMPARE(wait(CoreLib::instance().getClipItemInfo(idOf("keep me"))).id, std::string());
        QCOMPARE(wait(CoreLib::instance().deleteClipItems({})), 0u);
        stopListener(r);
    }

    // Details of one entry and of a query: time, origin, application, device name (this
    // device's, a known client's, or empty), text only for text and file lists.
    void infoAndQuery()
    {
        resetHistory();
        AppSettings settings = wait(CoreLib::instance().getAppSettings());
        ClientEntry known;
        known.clientId = "device-known";
        known.name = "Desk";
        settings.knownClients = {known};
        wait(CoreLib::instance().saveAppSettings(settings));

        ClipboardListItem mine = textEntry("from here");
        mine.sourceApp = "Editor";
        ClipboardListItem remote = textEntry("from the desk");
        remote.sourceClientId = "device-known";
        ClipboardListItem stranger = entry(Format::fileList, "/tmp/a.txt");
        stranger.sourceClientId = "device-unknown";
        ClipboardListItem picture = entry(Format::png, std::string("\x89PNG\r\n", 6));
        const std::int64_t start = QDateTime::currentMSecsSinceEpoch();
        for (const ClipboardListItem &i : {mine, remote, stranger, picture})
            QVERIFY(wait(CoreLib::instance().addClipItemToList(i)));

        const ClipItemInfo info = wait(CoreLib::instance().getClipItemInfo(expectedId(mine)));
        QCOMPARE(info.id, expectedId(mine));
        QCOMPARE(info.format, mine.format);
        QVERIFY(info.copiedAt >= start && info.copiedAt <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(info.sourceApp, std::string("Editor"));
        QCOMPARE(info.deviceName, wait(CoreLib::instance().getLocalClientName()));
        QCOMPARE(info.size, std::int64_t(9));
        QCOMPARE(info.text, mine.data);
        QVERIFY(!info.pinned);
        QCOMPARE(wait(CoreLib::instance().getClipItemInfo("0123")), ClipItemInfo{});

        const std::vector<ClipItemInfo> found = wait(CoreLib::instance().queryClipItems({}, UINT32_MAX));
        QCOMPARE(found.size(), std::size_t(4));
        QCOMPARE(found[0].id, expectedId(picture));
        QVERIFY(found[0].text.empty());
        QCOMPARE(found[0].size, std::int64_t(6));
        QCOMPARE(found[1].deviceName, std::string());           // a device the core never saw
        QCOMPARE(found[1].text, stranger.data);                 // a file list's text
        QCOMPARE(found[2].deviceName, std::string("Desk"));
        QCOMPARE(found[3], info);
        const std::vector<ClipItemInfo> desk = wait(CoreLib::instance().queryClipItems(Bytes{'D', 'E', 'S', 'K'}, 5));
        QCOMPARE(desk.size(), std::size_t(1));
        QCOMPARE(desk[0].id, expectedId(remote));
        QCOMPARE(wait(CoreLib::instance().queryClipItems({}, 2)).size(), std::size_t(2));
        settings.knownClients.clear();
        wait(CoreLib::instance().saveAppSettings(settings));
    }

    // Append batches follow the visible end: at least visibleEnd + one page delivered, each
    // entry once, newest first, until the history ends.
    void visibleRangePaging()
    {
        resetHistory();
        const int total = 150;
        for (int i = 0; i < total; ++i)
            add("entry " + std::to_string(i));
        BatchRecorder r;
        QVERIFY(startListener(r));
        QCOMPARE(r.items[0].items.size(), kPage);

        auto delivered = [&] {
            std::size_t n = 0;
            for (const auto &b : r.items)
                n += b.items.size();
            return n;
        };
        wait(
            CoreLib::instance().updateClipboardListVisibleRange(10)); // 64 < 10 + 64: one more page
        QVERIFY(waitUntil([&] { return delivered() >= 74; }));
        settle();
        QCOMPARE(delivered(), 2 * kPage);
        wait(CoreLib::instance().updateClipboardListVisibleRange(10)); // already enough: nothing
        wait(CoreLib::instance().updateClipboardListVisibleRange(0));
        settle();
        QCOMPARE(r.items.size(), std::size_t(2));
        wait(CoreLib::instance().updateClipboardListVisibleRange(100)); // the rest, then the end
        QVERIFY(waitUntil([&] { return delivered() >= std::size_t(total); }));
        wait(CoreLib::instance().updateClipboardListVisibleRange(149));
        settle();
        QCOMPARE(delivered(), std::size_t(total));

        Texts all;
        for (const auto &b : r.items) {
            QVERIFY(!b.prepend);
            for (const auto &t : texts(b))
                all.push_back(t);
        }
        for (int i = 0; i < total; ++i)
            QCOMPARE(all[std::size_t(i)], "entry " + std::to_string(total - 1 - i));
        stopListener(r);
    }

    // A query resets to its first page of matches; paging stays inside the matches; the empty
    // query returns to the whole history; a new entry is prepended only when it matches.
    void queryWithPaging()
    {
        resetHistory();
        for (int i = 0; i < 100; ++i) {
            add("match item " + std::to_string(i));
            add("other " + std::to_string(i));
        }
        BatchRecorder r;
        QVERIFY(startListener(r));
        wait(CoreLib::instance().setClipboardListQuery(Bytes{'M', 'A', 'T', 'C', 'H'}));
        QVERIFY(r.waitFor(2));
        QVERIFY(r.items[1].reset);
        QCOMPARE(r.items[1].items.size(), kPage);
        QCOMPARE(ReceivedList::of(r.items).texts().front(), std::string("match item 99"));
        wait(CoreLib::instance().updateClipboardListVisibleRange(60));
        QVERIFY(r.waitFor(3));
        settle();
        QCOMPARE(r.items.size(), std::size_t(3));
        QCOMPARE(r.items[2].items.size(), std::size_t(36));
        QCOMPARE(ReceivedList::of(r.items).texts().back(), std::string("match item 0"));

        add("unrelated");
        add("late match");
        QVERIFY(r.waitFor(4));
        settle();
        QCOMPARE(r.items.size(), std::size_t(4));
        QVERIFY(r.items[3].prepend);
        QCOMPARE(texts(r.items[3]), Texts{"late match"});

        wait(CoreLib::instance().setClipboardListQuery({}));
        QVERIFY(r.waitFor(5));
        QVERIFY(r.items[4].reset);
        QCOMPARE(r.items[4].items.size(), kPage);
        const ReceivedList shown = ReceivedList::of(r.items);
        QVERIFY(!shown.broken);
        QCOMPARE(shown.texts()[0], std::string("late match"));
        QCOMPARE(shown.texts()[1], std::string("unrelated"));
        stopListener(r);
    }

    // Case-insensitive substring search with full Unicode case folding, every term required,
    // short terms (scanned) and long ones (indexed), file-list paths, images only for the
    // empty query, and text that is not valid UTF-8 searched as far as it decodes.
    void search_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<Texts>("expected"); // newest first
        QTest::newRow("folded umlaut") << QByteArray("äpfel") << Texts{"Äpfel und Birnen"};
        QTest::newRow("upper umlaut") << QByteArray("ÄPFEL") << Texts{"Äpfel und Birnen"};
        QTest::newRow("sharp s") << QByteArray("STRASSE") << Texts{"STRASSE groß", "Straße"};
        QTest::newRow("capital sharp s") << QByteArray("ẞ") << Texts{"STRASSE groß", "Straße"};
        QTest::newRow("one char") << QByteArray("ß") << Texts{"STRASSE groß", "Straße"};
        QTest::newRow("two chars") << QByteArray("bi") << Texts{"Äpfel und Birnen"};
        QTest::newRow("two terms") << QByteArray("wor  HEL") << Texts{"hello world"};
        QTest::newRow("short and long term") << QByteArray("o hello") << Texts{"hello world"};
        QTest::newRow("a term missing") << QByteArray("hello xyz") << Texts{};
        QTest::newRow("file path") << QByteArray("q3.PDF")
                                   << Texts{"file:///home/u/Report Q3.pdf\nfile:///tmp/x.txt"};
        QTest::newRow("file path short") << QByteArray("x.") 
                                         << Texts{"file:///home/u/Report Q3.pdf\nfile:///tmp/x.txt"};
        QTest::newRow("image bytes not searched") << QByteArray("png") << Texts{};
        QTest::newRow("valid prefix") << QByteArray("prefix") << Texts{"valid prefix \xff hidden"};
        QTest::newRow("after invalid byte") << QByteArray("hidden") << Texts{};
        QTest::newRow("query with invalid byte") << QByteArray("hello \xff straße") << Texts{"hello world"};
        QTest::newRow("quote in term") << QByteArray("say \"hi\"") << Texts{"say \"hi\" now"};
        QTest::newRow("like wildcard is literal") << QByteArray("%_") << Texts{};
        QTest::newRow("only blanks") << QByteArray(" \t ")
                                     << Texts{"<image>", "say \"hi\" now", "valid prefix \xff hidden",
                                              "file:///home/u/Report Q3.pdf\nfile:///tmp/x.txt",
                                              "STRASSE groß", "Straße", "hello world",
                                              "Äpfel und Birnen"};
    }
    void search()
    {
        QFETCH(QByteArray, query);
        QFETCH(Texts, expected);
        resetHistory();
        for (const char *t : {"Äpfel und Birnen", "hello world", "Straße", "STRASSE groß"})
            add(t);
        QVERIFY(wait(CoreLib::instance().addClipItemToList(
            entry(Format::fileList, "file:///home/u/Report Q3.pdf\nfile:///tmp/x.txt"))));
        add("valid prefix \xff hidden");
        add("say \"hi\" now");
        QVERIFY(wait(
            CoreLib::instance().addClipItemToList(entry(Format::png, "\x89PNG image png bytes"))));

        BatchRecorder r;
        QVERIFY(startListener(r));
        wait(CoreLib::instance().setClipboardListQuery(Bytes(query.begin(), query.end())));
        QVERIFY(r.waitFor(2));
        QVERIFY(r.items[1].reset);
        Texts got;
        for (const auto &i : ReceivedList::of(r.items).items)
            got.push_back(i.format == formats::formatName(Format::png) ? "<image>" : textOf(i));
        QCOMPARE(got, expected);
        stopListener(r);
    }

    // Refused entries answer false and change nothing: over 64 MiB, an unknown format text,
    // no data. Exactly 64 MiB is accepted.
    void refusedEntries_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        const QString text = QString::fromLatin1(formats::formatName(Format::plainText).data());
        QTest::newRow("over 64 MiB") << text << qint64(64 << 20) + 1 << false;
        QTest::newRow("exactly 64 MiB") << text << qint64(64 << 20) << true;
        QTest::newRow("unknown format") << "text/plain" << qint64(10) << false;
        QTest::newRow("format in other case") << text.toUpper() << qint64(10) << false;
        QTest::newRow("no data") << text << qint64(0) << false;
    }
    void refusedEntries()
    {
        QFETCH(QString, format);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        resetHistory();
        add("kept");
        BatchRecorder r;
        QVERIFY(startListener(r));
        ClipboardListItem item;
        item.format = format.toStdString();
        item.data.assign(std::size_t(size), 'z');
        QCOMPARE(wait(CoreLib::instance().addClipItemToList(item)), accepted);
        if (accepted)
            QVERIFY(r.waitFor(2, 30000));
        settle();
        if (accepted) {
            QCOMPARE(r.items.size(), std::size_t(2));
            QCOMPARE(r.items[1].items[0].data.size(), std::size_t(size));
        } else {
            QCOMPARE(r.items.size(), std::size_t(1));
        }
        stopListener(r);
        BatchRecorder again;
        QVERIFY(startListener(again));
        // After a 64 MiB entry the rest of the page comes in the next batch.
        const std::size_t expected = accepted ? 2 : 1;
        QVERIFY(waitUntil([&] { return ReceivedList::of(again.items).items.size() == expected; }));
        QCOMPARE(ReceivedList::of(again.items).texts().back(), std::string("kept"));
        stopListener(again);
    }

    // A second start replaces the running stream (the old one is closed); stop closes the
    // new one and answers true, also when nothing runs.
    void listenerReplacedAndStopped()
    {
        resetHistory();
        add("x");
        BatchRecorder first;
        QVERIFY(startListener(first));
        BatchRecorder second;
        QVERIFY(startListener(second));
        QVERIFY(waitUntil([&] { return first.ended; }));
        QVERIFY(first.error.empty());
        QVERIFY(!second.ended);
        add("y");
        QVERIFY(second.waitFor(2));
        QCOMPARE(first.items.size(), std::size_t(1));
        stopListener(second);
        QVERIFY(second.error.empty());
        QVERIFY(wait(CoreLib::instance().stopClipboardListListener()));
        // Calls for a stream that does not run answer and do nothing.
        wait(CoreLib::instance().setClipboardListQuery(Bytes{'x'}));
        wait(CoreLib::instance().updateClipboardListVisibleRange(500));
    }

    // Without an X display the monitor stream reports one clear error and ends.
    void monitorWithoutDisplay()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        Recorder<std::string> m;
        m.attach(CoreLib::instance().startClipboardMonitor());
        QVERIFY(waitUntil([&] { return m.ended; }));
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
        QVERIFY(m.items.empty());
        QVERIFY2(m.error.find("no X display") != std::string::npos, m.error.c_str());
        QVERIFY(wait(CoreLib::instance().stopClipboardMonitor()));
    }
};

QTEST_GUILESS_MAIN(CoreHistoryTest)
#include "tst_core_history.moc"
