// Copies the real core cannot store, end to end: the history manager over the core loaded as
// the app loads it, with its data folder on a tiny filesystem (a size-limited tmpfs, mounted
// when this process may mount) and then with its database damaged under it. Only the
// clipboard change stream is played by the test, so no display is needed.

#include "clip_item_manager.h"
#include "core_lib.h"
#include "fake_clipboard.h"
#include "log_capture.h"
#include "manual_timers.h"
#include "wait_task.h"

#include "history_test_support.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

using namespace tallybird;
using namespace tallybird::test;
using F = ClipFormat;

namespace {

// The history's calls into the core as loaded, except for the clipboard change stream, which
// the test drives.
class CoreWithPlayedMonitor final : public HistoryCore
{
public:
    explicit CoreWithPlayedMonitor(HistoryCore &core) : m_core(core) {}
    std::optional<CoreLibStream<std::string>> monitor;

    CoreLibStream<std::string> startClipboardMonitor() override
    {
        monitor.emplace();
        return *monitor;
    }
    QCoro::Task<bool> stopClipboardMonitor() override { co_return true; }

    int answered = 0; // addClipItemToList calls the core has answered, either way
    int refused = 0;  // ... of them answered false
    int failed = 0;   // ... of them answered with a failure
    QCoro::Task<bool> addClipItemToList(ClipboardListItem i) override
    {
        try {
            const bool stored = co_await m_core.addClipItemToList(std::move(i));
            ++answered;
            refused += stored ? 0 : 1;
            co_return stored;
        } catch (...) {
            ++answered;
            ++failed;
            throw;
        }
    }
    QCoro::Task<CloudSyncState> getCloudSyncState() override { return m_core.getCloudSyncState(); }
    QCoro::Task<void> setClipboardListQuery(Bytes q) override { return m_core.setClipboardListQuery(std::move(q)); }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        return m_core.startClipboardListListener();
    }
    QCoro::Task<bool> stopClipboardListListener() override { return m_core.stopClipboardListListener(); }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t v) override
    {
        return m_core.updateClipboardListVisibleRange(v);
    }
    QCoro::Task<Bytes> getClipItemData(std::string id) override
    {
        return m_core.getClipItemData(std::move(id));
    }
    QCoro::Task<ClipItemInfo> getClipItemInfo(std::string id) override
    {
        return m_core.getClipItemInfo(std::move(id));
    }
    QCoro::Task<std::uint32_t> deleteClipItems(std::vector<std::string> ids) override
    {
        return m_core.deleteClipItems(std::move(ids));
    }
    QCoro::Task<bool> setClipItemPinned(std::string id, bool pinned) override
    {
        return m_core.setClipItemPinned(std::move(id), pinned);
    }
    QCoro::Task<std::uint32_t> clearClipHistory() override { return m_core.clearClipHistory(); }
    QCoro::Task<std::vector<ClipItemInfo>> queryClipItems(Bytes query, std::uint32_t limit) override
    {
        return m_core.queryClipItems(std::move(query), limit);
    }

private:
    HistoryCore &m_core;
};

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Fills the filesystem of `dir` up to its last byte; answers the filler's path.
QString fillUp(const QString &dir)
{
    const QString path = dir + QStringLiteral("/filler");
    QFile f(path);
    if (!f.open(QIODevice::Append))
        return path;
    const QByteArray block(4096, 'f');
    while (f.write(block) == block.size() && f.flush()) {
    }
    for (int i = 0; i < 4096 && f.write("f", 1) == 1 && f.flush(); ++i) {
    }
    return path;
}

QString quickCheck(const QString &file)
{
    sqlite3 *db = nullptr;
    QString result = QStringLiteral("cannot open");
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

const QString kNotice = QStringLiteral("A copy was not saved to the history: %1. The clipboard still holds it.");

} // namespace

class CoreHistoryFailuresTest : public QObject
{
    Q_OBJECT

    QString mountPoint;
    bool mounted = false;
    QString dataDir;
    std::unique_ptr<CoreWithPlayedMonitor> api;
    std::shared_ptr<FakeSystemClipboard> clipboard;
    std::unique_ptr<ManualTimers> timers;
    std::unique_ptr<ClipItemManager> manager;
    int copies = 0;

    // One copy of `size` bytes of text never copied before; returns once the core answered
    // and the answer was handled.
    void copy(int size = 256 << 10)
    {
        QByteArray text = QByteArray::number(++copies) + ' ';
        text.append(QByteArray(size, 'c'));
        text.replace(text.size() - 8, 8, "private!");
        clipboard->contents = contentsOf({item({{F::plainText, text}})});
        const int before = api->answered;
        api->monitor->controller().addItem("changed");
        QVERIFY(waitUntil([&] { return api->answered > before; }, 30000));
        settle(50);
    }

    QStringList shown() const
    {
        QStringList out;
        for (const ClipItem &i : manager->items())
            out << QString::fromLatin1(i.data().left(i.data().indexOf(' ')));
        return out;
    }

private slots:
    void initTestCase()
    {
        const QString root = isolateEnvironment();
        mountPoint = root + QStringLiteral("/tiny");
        QDir().mkpath(mountPoint);
        mounted = run(QStringLiteral("mount"),
                      {"-t", "tmpfs", "-o", "size=8m,mode=0700", "tallybird-test", mountPoint});
        dataDir = mountPoint + QStringLiteral("/data");
        qputenv("TALLYBIRD_DATA_DIR", dataDir.toUtf8());
        QCoro::waitFor(CoreLib::init());
        api = std::make_unique<CoreWithPlayedMonitor>(CoreLib::instance());
        clipboard = std::make_shared<FakeSystemClipboard>();
        timers = std::make_unique<ManualTimers>();
        manager = std::make_unique<ClipItemManager>(*api, clipboard, timers->factory());
        waitTask(manager->startMonitor());
        QVERIFY(waitUntil([&] { return api->monitor.has_value(); }));
    }

    void cleanupTestCase()
    {
        if (manager)
            waitTask(manager->stopMonitor({}));
        manager.reset();
        if (mounted)
            run(QStringLiteral("umount"), {"-l", mountPoint});
    }

    // On a full disk the core answers the copy with false, as for any entry it cannot store
    // (not with a failure), and logs why; the copy is lost to the history, and the user hears
    // of it once, told that the disk is full (the app sees the disk has no room left): one
    // notice and one log line for a run of failing copies, without their text. The database
    // stays sound, and once there is room again copies are stored and the next failure is
    // told again.
    void fullDisk()
    {
        if (!mounted)
            QSKIP("mounting a size-limited tmpfs is not allowed here (needs root or "
                  "CAP_SYS_ADMIN); the full-disk case was not run");
        QSignalSpy notices(manager.get(), &ClipItemManager::storeNoticeChanged);
        copy();
        QVERIFY(waitUntil([&] { return shown() == QStringList{"1"}; }));

        LogCapture log;
        const QString filler = fillUp(dataDir);
        copy();
        copy(); // a second failure in a row: nothing more is said
        QCOMPARE(api->failed, 0);
        QCOMPARE(api->refused, 2);
        QVERIFY(log.contains(QStringLiteral("entry not stored, the disk is full")));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(manager->storeNotice(), kNotice.arg(QStringLiteral("the disk is full")));
        QCOMPARE(log.lines().filter(QStringLiteral("Error adding current clipboard item to history")).size(), 1);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("private!")) && !line.contains(QStringLiteral("ccccc")),
                     qPrintable(line));
        QCOMPARE(clipboard->emptyWrites, 0);
        QCOMPARE(shown(), QStringList{"1"});
        QVERIFY(manager->isListStreamRunning());

        QVERIFY(QFile::remove(filler));
        manager->takeStoreNotice();
        copy();
        QVERIFY(waitUntil([&] { return shown() == QStringList{QString::number(copies), "1"}; }));
        QCOMPARE(quickCheck(dataDir + QStringLiteral("/tallybird.db")), QStringLiteral("ok"));

        const QString again = fillUp(dataDir);
        copy();
        QCOMPARE(notices.size(), 2);
        QCOMPARE(api->failed, 0);
        QCOMPARE(api->refused, 3);
        QVERIFY(QFile::remove(again));
    }

    // A database damaged under the running core: the copy is refused, the user is told, the
    // clipboard is left alone, and the list stream says it failed instead of going quiet.
    void damagedDatabase()
    {
        QSignalSpy notices(manager.get(), &ClipItemManager::storeNoticeChanged);
        manager->takeStoreNotice();
        const QString file = dataDir + QStringLiteral("/tallybird.db");
        copy(); // something stored, so there are pages to damage
        notices.clear();

        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray header = f.read(100);
            const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
            QVERIFY(pageSize >= 512);
            QVERIFY(f.seek(pageSize)); // every page after the first
            QVERIFY(f.write(QByteArray(int(f.size() - pageSize), '\xa5')) > 0);
        }
        // A write through another connection makes the core's connection drop its cache.
        QCOMPARE(sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        LogCapture log;
        const int failedBefore = api->failed;
        copy();
        QCOMPARE(api->failed, failedBefore); // answered false, as on a full disk
        QCOMPARE(notices.size(), 1);
        QCOMPARE(manager->storeNotice(), kNotice.arg(QStringLiteral("the history could not store it")));
        QCOMPARE(clipboard->emptyWrites, 0);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("private!")), qPrintable(line));

        // Reading the damaged list ends the stream with an error, reported, and a restart is due.
        waitTask(manager->search("c"));
        QVERIFY(waitUntil([&] { return !manager->isListStreamRunning(); }, 10000));
        QVERIFY(log.contains(QStringLiteral("Error in the clipboard history stream")));
    }
};

QTEST_GUILESS_MAIN(CoreHistoryFailuresTest)
#include "tst_core_history_failures.moc"
