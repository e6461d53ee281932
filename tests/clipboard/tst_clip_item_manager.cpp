// ClipItemManager over the shared fake of its core calls, a fake clipboard and hand-driven timers.

#include "clip_item_manager.h"
#include "fake_clipboard.h"
#include "wait_task.h"
#include "fake_history_core.h"
#include "ignored_applications.h"
#include "log_capture.h"
#include "manual_timers.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using namespace std::chrono_literals;
using F = ClipFormat;

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

ClipboardListItem record(const std::string &id, F format = F::plainText)
{
    const QByteArray name = formatName(format).toUtf8();
    ClipboardListItem r;
    r.id = id;
    r.format = name.toStdString();
    r.data = Bytes(id.begin(), id.end());
    return r;
}

ClipboardListBatch batch(std::vector<std::string> ids, bool reset, bool prepend)
{
    ClipboardListBatch b;
    for (const auto &id : ids)
        b.items.push_back(record(id));
    b.reset = reset;
    b.prepend = prepend;
    return b;
}

QStringList ids(const QList<ClipItem> &items)
{
    QStringList out;
    for (const ClipItem &i : items)
        out << i.id();
    return out;
}

QByteArray bytes(const ClipboardListItem &r)
{
    return QByteArray(reinterpret_cast<const char *>(r.data.data()), qsizetype(r.data.size()));
}

} // namespace

class TestClipItemManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeHistoryCore> core;
    std::shared_ptr<FakeSystemClipboard> clipboard;
    std::unique_ptr<ManualTimers> timers;
    std::unique_ptr<ClipItemManager> manager;

    void startMonitor()
    {
        waitTask(manager->startMonitor());
        settle(); // streams deliver from the event loop
        QVERIFY(manager->isMonitoring());
    }
    void clipboardChanged()
    {
        core->monitor->controller().addItem("changed");
        settle();
    }
    void sendBatch(const ClipboardListBatch &b)
    {
        core->list->controller().addItem(b);
        settle();
    }

private slots:
    void initTestCase() { isolateEnvironment(); }

    void init()
    {
        core = std::make_unique<FakeHistoryCore>();
        clipboard = std::make_shared<FakeSystemClipboard>();
        timers = std::make_unique<ManualTimers>();
        manager = std::make_unique<ClipItemManager>(*core, clipboard, timers->factory());
    }

    void cleanup()
    {
        manager.reset();
        core.reset();
    }

    void batchMerge()
    {
        startMonitor();
        QSignalSpy changed(manager.get(), &ClipItemManager::historyChanged);

        sendBatch(batch({}, true, false)); // a reset notifies even when nothing changed
        QCOMPARE(changed.size(), 1);
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::emptyHistoryPlaceholder()});

        sendBatch(batch({"D", "E"}, false, false));
        sendBatch(batch({"A", "B", "C"}, false, true));
        QCOMPARE(ids(manager->items()), (QStringList{"A", "B", "C", "D", "E"}));
        QCOMPARE(changed.size(), 3);

        sendBatch(batch({"B", "E"}, false, false)); // nothing new: no notification
        sendBatch(batch({"C"}, false, true));
        QCOMPARE(changed.size(), 3);

        sendBatch(batch({"F", "A", "F"}, false, true)); // A keeps its place; F once
        QCOMPARE(ids(manager->items()), (QStringList{"F", "A", "B", "C", "D", "E"}));
        QCOMPARE(changed.size(), 4);

        ClipboardListBatch odd = batch({"G"}, false, false);
        odd.items[0].format = "text-value (STD-13)"; // unknown texts are skipped silently
        sendBatch(odd);
        QCOMPARE(changed.size(), 4);
        QCOMPARE(manager->items().size(), 6);

        sendBatch(batch({"X"}, true, false));
        QCOMPARE(ids(manager->items()), QStringList{"X"});
        const ClipItem &x = manager->items().front();
        QCOMPARE(x.format(), F::plainText);
        QCOMPARE(x.data(), QByteArray("X"));
        QVERIFY(!x.searched());
        QCOMPARE(changed.size(), 5);
    }

    // What the model tells its views is exactly what the batch's flags say: rows on top for a
    // prepend, rows at the end for an append, a reset for a reset; the placeholder row leaves
    // when the first entries come. Rows already loaded are never touched.
    void batchFlagsDriveTheModel()
    {
        startMonitor();
        ClipListModel &model = manager->model();
        QStringList log;
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { log << "reset"; });
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int a, int b) { log << QStringLiteral("insert %1-%2").arg(a).arg(b); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int a, int b) { log << QStringLiteral("remove %1-%2").arg(a).arg(b); });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &a, const QModelIndex &b) {
                    log << QStringLiteral("data %1-%2").arg(a.row()).arg(b.row());
                });
        auto take = [&] { return std::exchange(log, {}); };

        sendBatch(batch({}, true, false));
        QCOMPARE(take(), QStringList{"reset"});
        QCOMPARE(model.rowCount(), 1); // the placeholder
        QVERIFY(model.index(0).data(ClipListModel::PlaceholderRole).toBool());

        sendBatch(batch({"D", "E"}, false, false));
        QCOMPARE(take(), (QStringList{"insert 0-1", "remove 2-2"}));
        sendBatch(batch({"A", "B", "C"}, false, true));
        QCOMPARE(take(), QStringList{"insert 0-2"});
        sendBatch(batch({"B", "C", "E"}, false, true)); // all loaded already
        QCOMPARE(take(), QStringList{});
        sendBatch(batch({"E", "F"}, false, false));
        QCOMPARE(take(), QStringList{"insert 5-5"});
        QCOMPARE(ids(model.items()), (QStringList{"A", "B", "C", "D", "E", "F"}));
        QCOMPARE(model.index(3).data(ClipListModel::IdRole).toString(), QStringLiteral("D"));
        QCOMPARE(ClipListModel::entryOf(model.index(3))->data(),
                 QByteArray("D"));

        manager->beginRemoteCopy(QStringLiteral("B"));
        QCOMPARE(take(), QStringList{"data 1-1"});
        QVERIFY(model.index(1).data(ClipListModel::RemoteCopyingRole).toBool());
        QVERIFY(!model.index(0).data(ClipListModel::RemoteCopyingRole).toBool());

        sendBatch(batch({"X"}, true, false));
        QCOMPARE(take(), QStringList{"reset"});
        QCOMPARE(ids(model.items()), QStringList{"X"});

        // Nothing loaded while a search runs: the placeholder row changes in place.
        sendBatch(batch({}, true, false));
        take();
        waitTask(manager->search("zz"));
        QCOMPARE(take(), QStringList{"data 0-0"});
        QCOMPARE(model.items(), QList<ClipItem>{ClipItem::noSearchResultsPlaceholder()});
    }

    // Image bytes are held only for the rows around the view's window; the others keep their
    // picture size, and their bytes come back from the core when they come into the window
    // again or when the entry is written back. Text stays whole.
    void imageBytesOnlyNearTheView()
    {
        startMonitor();
        ClipListModel &model = manager->model();
        auto png = [](int i) {
            QImage image(40 + i, 30, QImage::Format_RGB32);
            image.fill(QColor(10 * i, 80, 160));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
        auto imageRecord = [&](const std::string &id, int i) {
            const QByteArray bytes = png(i);
            ClipboardListItem r = record(id, F::png);
            r.data.assign(bytes.begin(), bytes.end());
            core->stored[id] = r.data;
            return r;
        };
        ClipboardListBatch first;
        first.reset = true;
        for (int i = 0; i < 10; ++i)
            first.items.push_back(imageRecord("img" + std::to_string(i), i));
        first.items.push_back(record("T")); // text: always whole
        sendBatch(first);

        auto held = [&] {
            QList<int> rows;
            for (int row = 0; row < model.rowCount(); ++row)
                if (!model.items()[row].data().isEmpty())
                    rows << row;
            return rows;
        };
        // No view reports a window: nothing but the text is held.
        QCOMPARE(held(), QList<int>{10});
        QCOMPARE(model.index(3).data(ClipListModel::ImageSizeRole).toSize(), QSize(43, 30));
        QVERIFY(core->dataRequests.empty());

        model.setDataWindow(4, 5);
        settle();
        QCOMPARE(held(), (QList<int>{4, 5, 10}));
        QCOMPARE(core->dataRequests.size(), std::size_t(2));
        QCOMPARE(model.items()[4].data(), png(4));

        // A view that has decoded a row's picture draws it from that: the bytes go even on
        // screen, and come back only when the view has lost the picture.
        model.setPictureHeld("img4", true);
        QCOMPARE(held(), (QList<int>{5, 10}));
        QCOMPARE(model.picturesReady(), 2);
        QCOMPARE(model.index(4).data(ClipListModel::ImageSizeRole).toSize(), QSize(44, 30));
        settle();
        QCOMPARE(core->dataRequests.size(), std::size_t(2)); // not asked for again
        model.setPictureHeld("img4", false);
        settle();
        QCOMPARE(core->dataRequests.back(), std::string("img4"));
        QCOMPARE(held(), (QList<int>{4, 5, 10}));
        model.setPictureHeld("img5", true);
        model.forgetHeldPictures(); // the view dropped every picture
        settle();
        QCOMPARE(held(), (QList<int>{4, 5, 10}));
        QCOMPARE(core->dataRequests.back(), std::string("img5"));

        // A new picture on top lies outside the window: its bytes go at once. The rows under
        // the window are now other entries: the one that moved in is asked for, the one that
        // moved out lets go.
        ClipboardListBatch top;
        top.prepend = true;
        top.items.push_back(imageRecord("img-new", 20));
        sendBatch(top);
        QCOMPARE(held(), (QList<int>{4, 5, 11}));
        QCOMPARE(core->dataRequests.back(), std::string("img3"));
        QCOMPARE(model.index(0).data(ClipListModel::ImageSizeRole).toSize(), QSize(60, 30));

        // Written back: the bytes of an entry away from the view come from the core.
        const std::optional<ClipItem> whole = waitTask(manager->entryWithData(0));
        QVERIFY(whole);
        QCOMPARE(whole->data(), png(20));
        QCOMPARE(whole->id(), QStringLiteral("img-new"));

        // Nothing shown: only the text is held.
        model.setDataWindow(-1, -1);
        QCOMPARE(held(), QList<int>{11});
        QCOMPARE(model.heldImageCount(), 0);

        // An entry the core no longer has cannot be written back.
        core->stored.clear();
        bool failed = false;
        try {
            waitTask(manager->entryWithData(1));
        } catch (const Failure &) {
            failed = true;
        }
        QVERIFY(failed);
    }

    // A long history paged through keeps whole texts only around the view's window: rows
    // further than the text margin give their bytes up once the view reports a window (not
    // while they arrive, and not with no window), tiny texts stay, and the bytes come back
    // from the core when the window comes near again or the entry is written back.
    void textOnlyNearTheView()
    {
        startMonitor();
        ClipListModel &model = manager->model();
        constexpr int kMargin = ClipListModel::kTextMargin;
        const int rows = 3 * kMargin + 40;
        auto text = [](int i) {
            return "entry " + std::to_string(i) + ": " + std::string(100, char('a' + i % 26));
        };
        ClipboardListBatch first;
        first.reset = true;
        for (int i = 0; i < rows; ++i) {
            const std::string id = "t" + std::to_string(i);
            ClipboardListItem r = record(id);
            const std::string t = i == 1 ? std::string("tiny") : text(i);
            r.data.assign(t.begin(), t.end());
            core->stored[id] = r.data;
            first.items.push_back(r);
        }
        sendBatch(first);

        auto whole = [&](int row) {
            const std::string t = row == 1 ? std::string("tiny") : text(row);
            return model.items()[row].data() == QByteArray::fromStdString(t);
        };
        auto held = [&] {
            int n = 0;
            for (int row = 0; row < model.rowCount(); ++row)
                n += model.items()[row].data().isEmpty() ? 0 : 1;
            return n;
        };
        // Arrived, no window reported: everything is whole.
        QCOMPARE(held(), rows);

        // The view shows rows 0-9: rows past the margin let go, the tiny one is kept anyway.
        model.setDataWindow(0, 9);
        settle();
        QCOMPARE(held(), 10 + kMargin);
        QVERIFY(whole(9 + kMargin));
        QVERIFY(model.items()[10 + kMargin].data().isEmpty());
        QVERIFY(core->dataRequests.empty());

        // Paged far down: the rows near the new window come back from the core (each asked
        // once), the ones near the top go.
        const int first2 = 2 * kMargin + 20;
        model.setDataWindow(first2, first2 + 9);
        settle();
        const int from = first2 - kMargin, to = first2 + 9 + kMargin;
        QVERIFY(to < rows - 1);
        QCOMPARE(core->dataRequests.size(), std::size_t(to - from + 1));
        for (int row = from; row <= to; ++row)
            QVERIFY2(whole(row), qPrintable(QString::number(row)));
        QVERIFY(model.items()[to + 1].data().isEmpty());
        QVERIFY(model.items()[0].data().isEmpty());
        QVERIFY(whole(1)); // tiny
        QCOMPARE(model.heldTextCount(), to - from + 1);

        // Rows arriving at the end keep their text until the view has measured them.
        ClipboardListBatch more;
        for (int i = rows; i < rows + 3; ++i) {
            ClipboardListItem r = record("t" + std::to_string(i));
            const std::string t = text(i);
            r.data.assign(t.begin(), t.end());
            more.items.push_back(r);
        }
        model.setDataWindow(0, 9);
        sendBatch(more);
        QCOMPARE(model.items()[rows + 2].data(), QByteArray::fromStdString(text(rows + 2)));

        // Written back from afar: the whole text comes from the core.
        const std::optional<ClipItem> back = waitTask(manager->entryWithData(first2));
        QVERIFY(back);
        QCOMPARE(back->data(), QByteArray::fromStdString(text(first2)));

        // A reset that refers to rows without their text (the core sends none for entries this
        // side holds) keeps them light, and asks for those the window needs.
        core->dataRequests.clear();
        ClipboardListBatch again;
        again.reset = true;
        for (int i = 0; i < rows; ++i) {
            ClipboardListItem r = record("t" + std::to_string(i));
            r.data.clear();
            again.items.push_back(r);
        }
        sendBatch(again);
        QCOMPARE(model.rowCount(), rows);
        QVERIFY(core->dataRequests.size() <= std::size_t(10 + kMargin));
        for (int row = 0; row < 10 + kMargin; ++row)
            QVERIFY2(whole(row), qPrintable(QString::number(row)));
    }

    void capture()
    {
        struct Case
        {
            const char *name;
            std::vector<std::shared_ptr<ClipboardItemReader>> items;
            std::optional<F> format;
            QByteArray data;
            std::string source;
            bool synthesized;
        };
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        const std::vector<Case> cases = {
            {"text", {item({{F::plainText, "hello"}})}, F::plainText, "hello", "", false},
            {"file list and text: only the file list",
             {item({{F::plainText, "a.txt"}, {F::fileList, "file:///home/u/a.txt"}}, true)},
             F::fileList, "file:///home/u/a.txt", "this-device", false},
            {"files of several items joined, flags or-ed",
             {item({{F::fileList, "file:///a%20b"}, {F::plainText, "x"}}),
              item({{F::fileList, "file:///c", true}}), item({{F::png, png}})},
             F::fileList, "file:///a b\nfile:///c", "this-device", true},
            {"a file whose name holds a line feed is skipped, not split",
             {item({{F::fileList, "file:///tmp/a%0Ab.txt"}}), item({{F::fileList, "file:///tmp/c"}})},
             F::fileList, "file:///tmp/c", "this-device", false},
            {"several non-file items: the first capturable one",
             {item({{F::png, QByteArray()}}), item({{F::png, png}}), item({{F::plainText, "t"}})},
             F::png, png, "", false},
            {"empty clipboard", {}, std::nullopt, {}, "", false},
            {"nothing capturable", {item({})}, std::nullopt, {}, "", false},
        };
        startMonitor();
        // Every entry carries the application the clipboard names, on either way out.
        clipboard->source = ClipboardSource{QStringLiteral("Inkscape"),
                                            {QStringLiteral("Inkscape"), QStringLiteral("inkscape")}};
        for (const Case &c : cases) {
            core->added.clear();
            clipboard->contents = contentsOf(c.items);
            clipboardChanged();
            QCOMPARE_EQ(core->added.size(), std::size_t(c.format ? 1 : 0));
            if (!c.format)
                continue;
            const ClipboardListItem &r = core->added.front();
            QVERIFY2(r.id.empty(), c.name);
            QVERIFY2(r.format == formatName(*c.format).toStdString(), c.name);
            QVERIFY2(bytes(r) == c.data, c.name);
            QVERIFY2(r.sourceClientId == c.source, c.name);
            QVERIFY2(r.isSynthesized == c.synthesized, c.name);
            QVERIFY2(r.sourceApp == "Inkscape", c.name);
        }
        QCOMPARE(clipboard->sourceNotices.size(), cases.size());
        QVERIFY(clipboard->sourceNotices.front() == "changed"); // the change's own notice

        // An application the platform cannot tell leaves the entry without one.
        core->added.clear();
        clipboard->source = {};
        clipboard->contents = contentsOf({item({{F::plainText, "anonymous"}})});
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(1));
        QCOMPARE(core->added.front().sourceApp, std::string());
        // Nothing captured ever reaches the loaded list by itself: only batches do.
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::emptyHistoryPlaceholder()});

        core->added.clear();
        clipboard->contents.reset(); // no reader at all
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(0));
    }

    void sensitiveChangeIsSkipped()
    {
        startMonitor();
        LogCapture log;
        clipboard->contents = contentsOf({item({{F::plainText, "hunter2"}})}, true);
        clipboardChanged();
        QVERIFY(core->added.empty());
        QVERIFY(log.contains(QStringLiteral("sensitive")));
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(QStringLiteral("hunter2")));
    }

    // A change from an ignored application is dropped before anything of it is read; the
    // log says neither what it was nor whose. Other applications' copies go on being stored,
    // and so do the ignored one's once it is off the list.
    void ignoredApplicationIsNotRead()
    {
        auto store = std::make_shared<QSettings>(
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ignored-manager.ini"),
            QSettings::IniFormat);
        IgnoredApplications ignored(store);
        QVERIFY(ignored.add(QStringLiteral("keepassxc")).isEmpty());
        manager->setIgnoredApplications(&ignored);
        startMonitor();
        LogCapture log;

        const ClipboardSource keepass{QStringLiteral("KeePassXC"),
                                      {QStringLiteral("KeePassXC"), QStringLiteral("keepassxc")}};
        auto secret = std::make_shared<FakeItemReader>(QList<FakeItemReader::Offer>{{F::plainText, "hunter2"}});
        clipboard->contents = contentsOf({secret});
        clipboard->source = keepass;
        clipboardChanged();
        QCOMPARE(clipboard->sourceNotices.size(), std::size_t(1));
        QCOMPARE(clipboard->reads, 0);
        QCOMPARE(secret->reads, 0);
        QVERIFY(core->added.empty());
        QVERIFY(log.contains(QStringLiteral("ignored application")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("hunter2")) && !line.contains(QStringLiteral("KeePass")),
                     qPrintable(line));

        clipboard->source = ClipboardSource{QStringLiteral("Firefox"), {QStringLiteral("Firefox")}};
        clipboard->contents = contentsOf({item({{F::plainText, "a link"}})});
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(1));
        QCOMPARE(core->added.back().sourceApp, std::string("Firefox"));

        QVERIFY(ignored.remove(QStringLiteral("KEEPASSXC")));
        clipboard->source = keepass;
        clipboard->contents = contentsOf({item({{F::plainText, "not secret any more"}})});
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(2));
        QCOMPARE(core->added.back().sourceApp, std::string("KeePassXC"));
    }

    void captureFailures()
    {
        startMonitor();
        LogCapture log;
        const QString prefix = QStringLiteral("Error adding current clipboard item to history: ");

        clipboard->contents = contentsOf({item({{F::plainText, "secret text"}})});
        clipboard->readFails = true;
        clipboardChanged();
        QVERIFY(log.lines().contains(prefix + QStringLiteral("Exception: clipboard unavailable")));
        clipboard->readFails = false;

        clipboard->contents = contentsOf({item({{F::gif, "GIF", false, false, true}})});
        clipboardChanged();
        QVERIFY(log.lines().contains(prefix + QStringLiteral("Exception: read failed")));

        core->addFails = true;
        clipboard->contents = contentsOf({item({{F::plainText, "secret text"}})});
        clipboardChanged();
        QVERIFY(log.lines().contains(prefix + QStringLiteral("CoreLibError(store is full)")));
        QVERIFY(core->added.empty());
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(QStringLiteral("secret text")));

        // Without the device's client id a file list is still recorded, with no source.
        core->addFails = false;
        core->cloudStateFails = true;
        clipboard->contents = contentsOf({item({{F::fileList, "file:///x"}})});
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(1));
        QCOMPARE(core->added.front().sourceClientId, std::string());
    }

    // A copy that is not stored is told once per run of failures: one notice for the list
    // window and one log line, neither with the content; the clipboard is not written. The
    // next failure after a stored copy is told again.
    void storeFailureNotice_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("why");
        QTest::newRow("refused") << "refused" << qsizetype(12) << "the history could not store it";
        QTest::newRow("over the size limit")
            << "refused" << ClipItemManager::kMaxStoredBytes + 1 << "it is larger than 64 MiB";
        QTest::newRow("disk full") << "thrown" << qsizetype(12) << "the disk is full";
    }
    void storeFailureNotice()
    {
        QFETCH(QString, failure);
        QFETCH(qsizetype, size);
        QFETCH(QString, why);
        startMonitor();
        QSignalSpy notices(manager.get(), &ClipItemManager::storeNoticeChanged);
        LogCapture log;
        auto copy = [&](bool fails) {
            core->addRefuses = fails && failure == "refused";
            core->addFails = fails && failure == "thrown";
            QByteArray text(size, 's');
            text.replace(0, 6, "secret");
            clipboard->contents = contentsOf({item({{F::plainText, text}})});
            const qsizetype sent = core->calls.count(QStringLiteral("addClipItemToList"));
            clipboardChanged();
            // A large copy goes into its record on a worker: wait until it reached the core.
            QTRY_COMPARE(core->calls.count(QStringLiteral("addClipItemToList")), sent + 1);
            settle();
        };
        copy(true);
        copy(true);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(manager->storeNotice(),
                 QStringLiteral("A copy was not saved to the history: %1. The clipboard still holds it.")
                     .arg(why));
        const QString prefix = QStringLiteral("Error adding current clipboard item to history: ");
        QCOMPARE(log.lines().filter(prefix).size(), 1);
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(QStringLiteral("secret")));
        QCOMPARE(clipboard->emptyWrites, 0);

        QVERIFY(!manager->takeStoreNotice().isEmpty()); // shown: handed over once
        QVERIFY(manager->storeNotice().isEmpty());
        copy(false); // stored again: the run of failures is over
        QCOMPARE(core->added.size(), std::size_t(1));
        QVERIFY(log.contains(QStringLiteral("2 before were not saved")));
        copy(true);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(log.lines().filter(prefix).size(), 2);
    }

    // A history stream that ends with an error is reported and started again, after a pause
    // that doubles while it keeps failing; the active search is sent to the new stream. A
    // stop in the meantime cancels the restart.
    void listStreamErrorRestarts()
    {
        startMonitor();
        sendBatch(batch({"A", "B"}, true, false));
        waitTask(manager->search("q"));
        LogCapture log;
        auto fail = [&] {
            core->list->controller().addError(
                std::make_exception_ptr(CoreLibError(QStringLiteral("batch not delivered"))));
            settle();
        };
        fail();
        QVERIFY(log.lines().contains(QStringLiteral(
            "Error in the clipboard history stream, restarting it: CoreLibError(batch not delivered)")));
        QVERIFY(!manager->isListStreamRunning());
        QCOMPARE(ids(manager->items()), (QStringList{"A", "B"})); // shown until replaced
        const auto starts = [&] { return core->calls.count(QStringLiteral("startClipboardListListener")); };
        timers->advance(ClipItemManager::kFirstListRestartDelay - 1ms);
        QCOMPARE(starts(), 1);
        timers->advance(1ms);
        settle();
        QCOMPARE(starts(), 2);
        QVERIFY(manager->isListStreamRunning());
        QCOMPARE(core->queries, (std::vector<QByteArray>{"q", "q"})); // the new stream filters too
        sendBatch(batch({"C"}, true, false));
        QCOMPARE(ids(manager->items()), QStringList{"C"});

        fail(); // a batch came in between: the pause starts over
        timers->advance(ClipItemManager::kFirstListRestartDelay);
        settle();
        QCOMPARE(starts(), 3);
        fail(); // failing again at once: twice the pause
        timers->advance(ClipItemManager::kFirstListRestartDelay);
        settle();
        QCOMPARE(starts(), 3);
        timers->advance(ClipItemManager::kFirstListRestartDelay);
        settle();
        QCOMPARE(starts(), 4);

        fail();
        waitTask(manager->stopMonitor({}));
        timers->advance(ClipItemManager::kMaxListRestartDelay);
        settle();
        QCOMPARE(starts(), 4);
        QCOMPARE(timers->liveCount(), 0); // no restart left behind
    }

    // Entries the receiver holds come without their data; they take the bytes held under
    // their id, from the loaded list or from what the last reset replaced. A reference to
    // nothing held is a broken stream: reported and restarted.
    void batchesReferToHeldEntries()
    {
        startMonitor();
        sendBatch(batch({"A", "B", "C"}, true, false));
        auto reference = [](const std::string &id) {
            ClipboardListItem r = record(id);
            r.data.clear();
            r.sourceClientId = "moved";
            return r;
        };
        ClipboardListBatch moved;
        moved.reset = true;
        moved.items = {reference("C"), record("D"), reference("A")};
        sendBatch(moved);
        QCOMPARE(ids(manager->items()), (QStringList{"C", "D", "A"}));
        QCOMPARE(manager->items()[0].data(), QByteArray("C"));
        QCOMPARE(manager->items()[0].sourceClientId(), QStringLiteral("moved"));
        ClipboardListBatch more;
        more.items = {reference("B")}; // replaced by the reset, still held
        sendBatch(more);
        QCOMPARE(ids(manager->items()), (QStringList{"C", "D", "A", "B"}));
        QCOMPARE(manager->items()[3].data(), QByteArray("B"));
        QVERIFY(manager->isListStreamRunning());

        LogCapture log;
        ClipboardListBatch broken;
        broken.prepend = true;
        broken.items = {reference("X")};
        sendBatch(broken);
        QVERIFY(log.contains(QStringLiteral("a batch refers to an entry that is not loaded")));
        QVERIFY(!manager->isListStreamRunning());
        QCOMPARE(ids(manager->items()), (QStringList{"C", "D", "A", "B"}));
        timers->advance(ClipItemManager::kFirstListRestartDelay);
        settle();
        QVERIFY(manager->isListStreamRunning());
    }

    void suppression()
    {
        startMonitor();
        clipboard->contents = contentsOf({item({{F::plainText, "mine"}})});

        manager->suppressNextClipboardNotification();
        clipboardChanged(); // the echo of our own write
        QCOMPARE(clipboard->reads, 0);
        QVERIFY(!manager->isSuppressing());
        QCOMPARE(timers->liveCount(), 0);
        clipboardChanged(); // only one change is swallowed
        QCOMPARE(core->added.size(), std::size_t(1));

        manager->suppressNextClipboardNotification();
        timers->advance(999ms);
        QVERIFY(manager->isSuppressing());
        timers->advance(1ms);
        QVERIFY(!manager->isSuppressing());
        clipboardChanged(); // more than a second later: recorded
        QCOMPARE(core->added.size(), std::size_t(2));

        manager->suppressNextClipboardNotification();
        timers->advance(600ms);
        manager->suppressNextClipboardNotification(); // re-arming restarts the window
        timers->advance(600ms);
        QVERIFY(manager->isSuppressing());
        QCOMPARE(timers->liveCount(), 1);
        timers->advance(400ms);
        QVERIFY(!manager->isSuppressing());
        settle();
    }

    // While paused the clipboard is not read at all, and what was copied meanwhile is not
    // recorded when the pause ends; either end (the timer, resume) records again.
    void pauseReadsNothing_data()
    {
        QTest::addColumn<bool>("timed");
        QTest::newRow("five minutes, ends by itself") << true;
        QTest::newRow("until resumed") << false;
    }
    void pauseReadsNothing()
    {
        QFETCH(bool, timed);
        startMonitor();
        QSignalSpy paused(manager.get(), &ClipItemManager::pauseChanged);
        clipboard->contents = contentsOf({item({{F::plainText, "secret"}})});

        manager->pauseRecording(timed ? std::optional(std::chrono::milliseconds(5min))
                                      : std::nullopt);
        QVERIFY(manager->isPaused());
        QCOMPARE(paused.size(), 1);
        QCOMPARE(manager->pausedUntil().isValid(), timed);
        if (timed) {
            const qint64 ahead = QDateTime::currentDateTime().secsTo(manager->pausedUntil());
            QVERIFY2(ahead > 290 && ahead <= 300, qPrintable(QString::number(ahead)));
        }
        clipboardChanged();
        clipboardChanged();
        QCOMPARE(clipboard->reads, 0);

        if (timed) {
            timers->advance(5min - 1ms);
            QVERIFY(manager->isPaused());
            timers->advance(1ms);
        } else {
            QCOMPARE(timers->liveCount(), 0); // no end to wait for
            manager->resumeRecording();
        }
        settle();
        QVERIFY(!manager->isPaused());
        QVERIFY(!manager->pausedUntil().isValid());
        QCOMPARE(paused.size(), 2);
        QCOMPARE(clipboard->reads, 0); // the copies of the pause stay unread
        QVERIFY(core->added.empty());
        QCOMPARE(timers->liveCount(), 0);

        clipboard->contents = contentsOf({item({{F::plainText, "after"}})});
        clipboardChanged();
        QCOMPARE(clipboard->reads, 1);
        QCOMPARE(core->added.size(), std::size_t(1));
        QCOMPARE(bytes(core->added[0]), QByteArray("after"));
    }

    // A pause drops the changes still waiting to be read and does not store one being read;
    // a new pause replaces the old one's end.
    void pauseDuringCaptures()
    {
        startMonitor();
        clipboard->holdReads = true;
        clipboard->contents = contentsOf({item({{F::plainText, "one"}})});
        core->monitor->controller().addItem("1 4194305 100");
        core->monitor->controller().addItem("2 4194306 120");
        settle();
        QCOMPARE(clipboard->reads, 1);
        manager->pauseRecording(1h);
        clipboard->releaseNewestRead();
        settle();
        QCOMPARE(clipboard->reads, 1); // the second was never read
        QVERIFY(core->added.empty());

        manager->pauseRecording(5min); // replaces the hour
        QCOMPARE(timers->liveCount(), 1);
        timers->advance(5min);
        QVERIFY(!manager->isPaused());
        manager->resumeRecording(); // not paused: nothing happens
        QCOMPARE(timers->liveCount(), 0);
    }

    // Changes are captured one at a time, in order, each with its own notice: a later copy
    // never overtakes an earlier one, whichever read the platform finishes first.
    void capturesRunInOrder()
    {
        startMonitor();
        clipboard->holdReads = true;
        clipboard->contents = contentsOf({item({{F::plainText, "one"}})});
        core->monitor->controller().addItem("1 4194305 100");
        settle();
        clipboard->contents = contentsOf({item({{F::plainText, "two"}}, true)});
        core->monitor->controller().addItem("2 4194306 120");
        settle();
        QCOMPARE(clipboard->reads, 1); // the second waits for the first
        clipboard->releaseNewestRead();
        settle();
        QCOMPARE(clipboard->reads, 2);
        clipboard->releaseNewestRead();
        settle();
        QCOMPARE(core->added.size(), std::size_t(2));
        QCOMPARE(bytes(core->added[0]), QByteArray("one"));
        QCOMPARE(bytes(core->added[1]), QByteArray("two"));
        QCOMPARE(clipboard->notices, (std::vector<std::string>{"1 4194305 100", "2 4194306 120"}));

        // A capture dropped because the owner changed meanwhile is no error and stops nothing.
        LogCapture log;
        clipboard->holdReads = false;
        clipboard->contents = contentsOf({item({{F::plainText, "three"}})});
        clipboard->readFails = true;
        clipboard->failWith = [] { throw ClipboardOwnerChanged(); };
        clipboardChanged();
        clipboard->readFails = false;
        clipboardChanged();
        QCOMPARE(core->added.size(), std::size_t(3));
        QVERIFY(log.contains(QStringLiteral("Dropped a clipboard change")));
        QVERIFY(!log.contains(QStringLiteral("Error adding")));
    }

    // A picture's megabytes are copied on a worker thread, on the way to the core and back;
    // the order of copies and of batches stays the order they came in.
    void largeEntriesKeepTheirOrder()
    {
        startMonitor();
        QByteArray picture(int(ClipItemManager::kWorkerCopyBytes) + 100, '\0');
        picture.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
        for (qsizetype i = 8; i < picture.size(); ++i)
            picture[i] = char(i * 7);

        // A large picture copied right before a text: stored first, both whole.
        clipboard->contents = contentsOf({item({{F::png, picture}})});
        core->monitor->controller().addItem("1 4194305 100");
        settle(); // read; its copy into the record runs on a worker
        clipboard->contents = contentsOf({item({{F::plainText, "after"}})});
        core->monitor->controller().addItem("2 4194306 120");
        QTRY_COMPARE(core->added.size(), std::size_t(2));
        QCOMPARE(bytes(core->added[0]), picture);
        QCOMPARE(bytes(core->added[1]), QByteArray("after"));

        // A batch bringing the picture, then one bringing a text, while the first is still
        // being copied: the text goes on top of the picture, as the core sent them.
        QSignalSpy changed(manager.get(), &ClipItemManager::historyChanged);
        ClipboardListItem big = record("pic", F::png);
        big.data.assign(picture.begin(), picture.end());
        ClipboardListBatch first;
        first.prepend = true;
        first.items.push_back(big);
        core->list->controller().addItem(first);
        core->list->controller().addItem(batch({"txt"}, false, true));
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(ids(manager->items()), (QStringList{"txt", "pic"}));
        QCOMPARE(manager->items()[1].format(), F::png);
        QCOMPARE(manager->items()[1].data(), picture); // no readable picture: its bytes stay

        // The same with a search on: entries copied on the worker are marked when merged.
        waitTask(manager->search("p"));
        ClipboardListItem again = big;
        again.id = "pic-2";
        ClipboardListBatch reset;
        reset.reset = true;
        reset.items = {again};
        core->list->controller().addItem(reset);
        QTRY_COMPARE(changed.size(), 3);
        QCOMPARE(ids(manager->items()), QStringList{"pic-2"});
        QVERIFY(manager->items()[0].searched());
    }

    void searchSendLoop()
    {
        // Without the history stream the query is only stored.
        waitTask(manager->search("zz"));
        QVERIFY(core->queries.empty());
        QCOMPARE(manager->searchChars(), QSet<char32_t>{U'z'});

        startMonitor(); // a start resets the search
        QVERIFY(manager->searchChars().isEmpty());
        core->holdQueries = true;
        manager->search("a");
        manager->search("ab");
        manager->search(QByteArray("\xc3\xa9" "b" "a")); // "éba"
        QCOMPARE(core->queries.size(), std::size_t(1));
        QCOMPARE(manager->searchChars(), (QSet<char32_t>{U'\u00e9', U'b', U'a'}));

        waitTask(manager->updateVisibleRange(0, 30)); // dropped while a query is sent
        core->releaseQuery();
        QCOMPARE(core->queries.size(), std::size_t(2));
        core->releaseQuery();
        QCOMPARE(core->queries, (std::vector<QByteArray>{"a", QByteArray("\xc3\xa9" "ba")}));
        QVERIFY(core->visibleEnds.empty());

        // A failing send propagates and leaves no loop running.
        core->holdQueries = false;
        core->queryFails = true;
        try {
            waitTask(manager->search("x"));
            QFAIL("the failure must reach the caller");
        } catch (const CoreLibError &) {
        }
        core->queryFails = false;
        waitTask(manager->search("y"));
        QCOMPARE(core->queries.back(), QByteArray("y"));
    }

    void placeholdersAndSearchMarks()
    {
        startMonitor();
        waitTask(manager->search("q"));
        sendBatch(batch({}, true, false));
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::noSearchResultsPlaceholder()});
        sendBatch(batch({"hit"}, false, false));
        QVERIFY(manager->items().front().searched());

        manager->clearSearchResults();
        settle();
        QCOMPARE(core->queries.back(), QByteArray());
        QVERIFY(manager->searchChars().isEmpty());
        sendBatch(batch({}, true, false));
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::emptyHistoryPlaceholder()});

        const auto sent = core->queries.size();
        manager->clearSearchResults(); // no active search: nothing to clear
        settle();
        QCOMPARE(core->queries.size(), sent);
    }

    void visibleRange()
    {
        startMonitor();
        std::vector<std::string> twenty;
        for (int i = 0; i < 20; ++i)
            twenty.push_back("r" + std::to_string(i));
        sendBatch(batch(twenty, true, false));

        auto report = [&](int first, int last) {
            waitTask(manager->updateVisibleRange(first, last));
        };
        report(0, 9); // first report since the reset, at the top: recorded only
        QVERIFY(core->visibleEnds.empty());
        report(0, 14);
        report(0, 14);
        QCOMPARE(core->visibleEnds, (std::vector<std::uint32_t>{15}));
        sendBatch(batch({"r20"}, false, false)); // the list grew
        report(0, 14);
        report(20, 34); // counted from the top
        report(-1, -1); // nothing visible
        report(-1, -1);
        report(5, 4); // also nothing visible
        QCOMPARE(core->visibleEnds, (std::vector<std::uint32_t>{15, 15, 35, 0}));

        sendBatch(batch({"r0"}, true, false));
        report(-1, -1); // first report after a reset: recorded without a call
        QCOMPARE(core->visibleEnds.size(), std::size_t(4));
        report(3, 5);
        QCOMPARE(core->visibleEnds.back(), std::uint32_t(6));
    }

    void stopMonitor()
    {
        bool done = false;
        waitTask(manager->stopMonitor([&] { done = true; })); // idle
        QVERIFY(done);
        QCOMPARE(clipboard->emptyWrites, 0);
        QVERIFY(core->calls.isEmpty());

        startMonitor();
        done = false;
        waitTask(manager->stopMonitor([&] { done = true; }));
        QVERIFY(done);
        QCOMPARE(core->calls.mid(2), (QStringList{"stopClipboardMonitor", "stopClipboardListListener"}));
        QCOMPARE(clipboard->emptyWrites, 1); // the flush
        QVERIFY(manager->isSuppressing());  // its own change is swallowed
        QVERIFY(!manager->isMonitoring());

        // Streams can start again; a failing flush is reported and stopping goes on.
        startMonitor();
        clipboard->writeFails = true;
        LogCapture log;
        done = false;
        waitTask(manager->stopMonitor([&] { done = true; }));
        QVERIFY(done);
        QVERIFY(log.lines().contains(
            QStringLiteral("Error flushing clipboard notification: Exception: write refused")));
        QVERIFY(!manager->isMonitoring());
    }

    void removalsAndPinChangesFromBatches()
    {
        startMonitor();
        ClipboardListBatch first = batch({"A", "B", "C", "D", "E"}, true, false);
        first.items[0].pinned = true;
        sendBatch(first);
        QSignalSpy changed(manager.get(), &ClipItemManager::historyChanged);

        // Applied after the batch's own entries; unknown ids are ignored; one notification.
        ClipboardListBatch b = batch({"F"}, false, true);
        b.removedIds = {"B", "F", "nope"};
        b.pinnedIds = {"C", "nope"};
        b.unpinnedIds = {"A"};
        sendBatch(b);
        QCOMPARE(ids(manager->items()), (QStringList{"A", "C", "D", "E"}));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!manager->items()[0].pinned());
        QVERIFY(manager->items()[1].pinned());
        QVERIFY(!manager->items()[2].pinned());

        // Nothing that applies: no notification. A removed id may come back as new.
        ClipboardListBatch none;
        none.removedIds = {"B"};
        none.pinnedIds = {"C"};
        none.unpinnedIds = {"D"};
        sendBatch(none);
        QCOMPARE(changed.size(), 1);
        sendBatch(batch({"B"}, false, true));
        QCOMPARE(ids(manager->items()), (QStringList{"B", "A", "C", "D", "E"}));

        // Scattered removals over many runs, and everything removed: the placeholder shows.
        std::vector<std::string> many;
        for (int i = 0; i < 300; ++i)
            many.push_back("m" + std::to_string(i));
        sendBatch(batch(many, true, false));
        ClipboardListBatch evens;
        for (int i = 0; i < 300; i += 2)
            evens.removedIds.push_back("m" + std::to_string(i));
        sendBatch(evens);
        QCOMPARE(manager->items().size(), 150);
        QCOMPARE(manager->items()[0].id(), QStringLiteral("m1"));
        QCOMPARE(manager->items()[149].id(), QStringLiteral("m299"));
        ClipboardListBatch odds;
        for (int i = 1; i < 300; i += 2)
            odds.removedIds.push_back("m" + std::to_string(i));
        sendBatch(odds);
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::emptyHistoryPlaceholder()});
    }

    void undoPutsTheRowBack_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("newOnTop"); // entries arrive on top during the undo window
        QTest::addColumn<QStringList>("after");
        const QStringList plain{"A", "B", "C", "D"};
        const QStringList withNew{"N", "A", "B", "C", "D"};
        QTest::newRow("top") << "A" << false << plain;
        QTest::newRow("middle") << "C" << false << plain;
        QTest::newRow("last") << "D" << false << plain;
        QTest::newRow("top, new rows above") << "A" << true << withNew;
        QTest::newRow("middle, new rows above") << "C" << true << withNew;
        QTest::newRow("last, new rows above") << "D" << true << withNew;
    }
    void undoPutsTheRowBack()
    {
        QFETCH(QString, deleted);
        QFETCH(bool, newOnTop);
        QFETCH(QStringList, after);
        startMonitor();
        sendBatch(batch({"A", "B", "C", "D"}, true, false));
        QSignalSpy pending(manager.get(), &ClipItemManager::pendingDeleteChanged);

        QVERIFY(manager->deleteItem(deleted));
        QVERIFY(!ids(manager->items()).contains(deleted));
        QCOMPARE(manager->pendingDeleteId(), deleted);
        QCOMPARE(pending.size(), 1);
        if (newOnTop)
            sendBatch(batch({"N"}, false, true));
        // The core sending the entry again (a reset, a prepend) does not bring it back.
        sendBatch(batch({deleted.toStdString()}, false, true));
        QVERIFY(!ids(manager->items()).contains(deleted));

        timers->advance(4s);
        QVERIFY(manager->undoDelete());
        QCOMPARE(ids(manager->items()), after);
        QCOMPARE(pending.size(), 2);
        QVERIFY(manager->pendingDeleteId().isEmpty());
        QVERIFY(!manager->undoDelete());
        timers->advance(10s);
        settle();
        QVERIFY(core->deletions.empty());
    }

    // The only entry: the placeholder shows meanwhile, and gives way again.
    void undoOfTheOnlyEntry()
    {
        startMonitor();
        sendBatch(batch({"A"}, true, false));
        QVERIFY(manager->deleteItem(QStringLiteral("A")));
        QCOMPARE(manager->items(), QList<ClipItem>{ClipItem::emptyHistoryPlaceholder()});
        QVERIFY(manager->undoDelete());
        QCOMPARE(ids(manager->items()), QStringList{"A"});
        QVERIFY(!manager->model().showsPlaceholder());
    }

    void deleteIsSentWhenTheUndoWindowEnds()
    {
        startMonitor();
        sendBatch(batch({"A", "B", "C"}, true, false));
        QVERIFY(!manager->deleteItem(QStringLiteral("nope")));
        QVERIFY(manager->deleteItem(QStringLiteral("B")));
        sendBatch(batch({"A", "B", "C"}, true, false)); // a reset naming it keeps it hidden
        QCOMPARE(ids(manager->items()), (QStringList{"A", "C"}));

        timers->advance(ClipItemManager::kUndoWindow - 1ms);
        settle();
        QVERIFY(core->deletions.empty());
        timers->advance(1ms);
        settle();
        QCOMPARE(core->deletions, (std::vector<std::vector<std::string>>{{"B"}}));
        QVERIFY(manager->pendingDeleteId().isEmpty());
        QVERIFY(!manager->undoDelete());
        timers->advance(10s);
        settle();
        QCOMPARE(core->deletions.size(), size_t(1));
    }

    void pendingDeleteIsSentEarly()
    {
        startMonitor();
        sendBatch(batch({"A", "B", "C", "D"}, true, false));

        // Another deletion sends the pending one at once; only the newest can be undone.
        QVERIFY(manager->deleteItem(QStringLiteral("A")));
        QVERIFY(manager->deleteItem(QStringLiteral("B")));
        settle();
        QCOMPARE(core->deletions, (std::vector<std::vector<std::string>>{{"A"}}));
        QCOMPARE(manager->pendingDeleteId(), QStringLiteral("B"));

        // The window hiding.
        manager->commitPendingDelete();
        settle();
        QCOMPARE(core->deletions, (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
        manager->commitPendingDelete();
        settle();
        QCOMPARE(core->deletions.size(), size_t(2));

        // Quitting: sent before the streams stop.
        QVERIFY(manager->deleteItem(QStringLiteral("C")));
        core->calls.clear();
        bool done = false;
        waitTask(manager->stopMonitor([&done] { done = true; }));
        QVERIFY(done);
        QCOMPARE(core->deletions.back(), std::vector<std::string>{"C"});
        QCOMPARE(core->calls.mid(0, 2),
                 (QStringList{"deleteClipItems", "stopClipboardMonitor"}));
        timers->advance(10s);
        settle();
        QCOMPARE(core->deletions.size(), size_t(3));
    }

    void pendingEntryRemovedByTheCore()
    {
        startMonitor();
        sendBatch(batch({"A", "B"}, true, false));
        QVERIFY(manager->deleteItem(QStringLiteral("A")));
        ClipboardListBatch gone;
        gone.removedIds = {"A"};
        sendBatch(gone);
        QVERIFY(manager->pendingDeleteId().isEmpty());
        QVERIFY(!manager->undoDelete());
        timers->advance(10s);
        settle();
        QVERIFY(core->deletions.empty());
        QCOMPARE(ids(manager->items()), QStringList{"B"});
    }

    void pinAndClearCalls()
    {
        startMonitor();
        sendBatch(batch({"A", "B"}, true, false));
        core->stored["A"] = {};
        waitTask(manager->setPinned(QStringLiteral("A"), true));
        waitTask(manager->setPinned(QStringLiteral("gone"), false)); // answered false: no error
        QCOMPARE(core->pinChanges,
                 (std::vector<std::pair<std::string, bool>>{{"A", true}, {"gone", false}}));
        // No change before the core's batch says so.
        QVERIFY(!manager->items()[0].pinned());

        QVERIFY(manager->deleteItem(QStringLiteral("B")));
        core->calls.clear();
        waitTask(manager->clearHistory());
        QCOMPARE(core->calls, (QStringList{"deleteClipItems", "clearClipHistory"}));
        QCOMPARE(core->clears, 1);
        QVERIFY(manager->pendingDeleteId().isEmpty());
    }

    void failedCallsAreTold()
    {
        startMonitor();
        sendBatch(batch({"A", "B", "C"}, true, false));
        core->manageFails = true;
        QSignalSpy failed(manager.get(), &ClipItemManager::actionFailed);

        // The core still holds the entry: it comes back in its place.
        QVERIFY(manager->deleteItem(QStringLiteral("B")));
        timers->advance(ClipItemManager::kUndoWindow);
        settle();
        QCOMPARE(ids(manager->items()), (QStringList{"A", "B", "C"}));
        waitTask(manager->setPinned(QStringLiteral("A"), true));
        waitTask(manager->setPinned(QStringLiteral("A"), false));
        waitTask(manager->clearHistory());
        QCOMPARE(failed.size(), 4);
        const QStringList expected{"could not be deleted", "could not be pinned",
                                   "could not be unpinned", "could not be cleared"};
        for (int i = 0; i < 4; ++i) {
            const QString text = failed.at(i).at(0).toString();
            QVERIFY2(text.contains(expected[i]) && text.endsWith(QStringLiteral(": history is busy")),
                     qPrintable(text));
        }
    }

    void remoteCopyMarks()
    {
        QSignalSpy changed(manager.get(), &ClipItemManager::remoteCopyChanged);
        manager->beginRemoteCopy(QStringLiteral("e1"));
        manager->beginRemoteCopy(QStringLiteral("e1"));
        QVERIFY(manager->isRemoteCopying(QStringLiteral("e1")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0), (QVariantList{QStringLiteral("e1"), true}));
        manager->endRemoteCopy(QStringLiteral("e1"));
        manager->endRemoteCopy(QStringLiteral("e1"));
        QVERIFY(!manager->isRemoteCopying(QStringLiteral("e1")));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1), (QVariantList{QStringLiteral("e1"), false}));
    }
};

QTEST_GUILESS_MAIN(TestClipItemManager)
#include "tst_clip_item_manager.moc"
