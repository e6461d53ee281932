// The real core library, loaded and called exactly as the app does it: every implemented call
// through CoreLib, the answers of calls not implemented yet, and state that survives a restart
// of the core (a second process over the same data directory).

#include "core_lib.h"
#include "core_lib_errors.h"
#include "core_lib_wire.h"
#include "core_lib_write_buffer.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <optional>
#include <QTest>

using namespace tallybird;

namespace {

template <class T> T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

template <class T> QString failureOf(QCoro::Task<T> &&task)
{
    try {
        QCoro::waitFor(std::move(task));
    } catch (const Failure &e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

// Runs corelib_probe over `dataDir` (this process's own data folder when empty).
QStringList probe(const QStringList &args, const QString &dataDir = {})
{
    QProcess p;
    if (!dataDir.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLYBIRD_DATA_DIR"), dataDir);
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(PROBE_PATH), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("<timeout>")};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestCoreViaCoreLib : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        QCoro::waitFor(CoreLib::init());
        QVERIFY(CoreLib::isInitialized());
    }

    void defaults()
    {
        const AppSettings s = wait(CoreLib::instance().getAppSettings());
        QCOMPARE(s.maxHistoryItems, 1000u);
        QVERIFY(s.knownClients.empty());

        const CloudSyncState st = wait(CoreLib::instance().getCloudSyncState());
        QVERIFY(!st.connected);
        QCOMPARE(st.syncIntervalSeconds, 10u);
        QVERIFY(!st.everSynced());
        // A random UUID v4 in its canonical lowercase form.
        QVERIFY2(QRegularExpression(QStringLiteral(
                     "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                     .match(QString::fromStdString(st.clientId))
                     .hasMatch(),
                 st.clientId.c_str());

        const auto clients = wait(CoreLib::instance().getKnownClients());
        QCOMPARE(clients.size(), std::size_t(1));
        QCOMPARE(clients[0].clientId, st.clientId);
        QCOMPARE(clients[0].name, wait(CoreLib::instance().getLocalClientName()));
        QVERIFY(!wait(CoreLib::instance().getLocalClientName()).empty());

        QCOMPARE(wait(CoreLib::instance().shutdownCloudSync()), std::string());
        const auto oauth =
            wait(CoreLib::instance().getCloudProviderOauthConfig(CloudProvider::dropbox));
        QVERIFY(oauth.clientId.empty());
        QVERIFY(oauth.clientSecret.empty());
    }

    void settingsRoundTrip()
    {
        AppSettings s = wait(CoreLib::instance().getAppSettings());
        s.maxHistoryItems = 300;
        s.carriedText = "carried \xC3\xA9";
        s.carriedNumber = -9;
        s.knownClients = {ClientEntry{"x", "", 0, "1.2.3.4", 80, ClientStatus::public_, 42, "X"}};
        const AppSettings stored = wait(CoreLib::instance().saveAppSettings(s));
        QCOMPARE(stored, s);
        QCOMPARE(wait(CoreLib::instance().getAppSettings()), s);
    }

    void localName()
    {
        QVERIFY(wait(CoreLib::instance().setLocalClientName("  Lab  ")));
        QCOMPARE(wait(CoreLib::instance().getLocalClientName()), std::string("Lab"));
        QVERIFY(!wait(CoreLib::instance().setLocalClientName("   ")));
        QVERIFY(!wait(CoreLib::instance().setLocalClientName("")));
        QCOMPARE(wait(CoreLib::instance().getLocalClientName()), std::string("Lab"));
    }

    void concurrentCallsEachGetTheirReply()
    {
        std::vector<QCoro::Task<std::string>> names;
        for (int i = 0; i < 50; ++i)
            names.push_back(CoreLib::instance().getLocalClientName());
        for (auto &t : names)
            QCOMPARE(QCoro::waitFor(std::move(t)), std::string("Lab"));
    }

    void sequentialCallsInADetachedCoroutine()
    {
        // The way services use the bridge: a coroutine nobody awaits, one call after another.
        int completed = 0;
        QString failure;
        [](int &completed, QString &failure) -> QCoro::Task<void> {
            try {
                for (int i = 0; i < 300; ++i) {
                    ClipboardListItem item;
                    item.format = "text-value (std-13)";
                    const std::string text = "entry " + std::to_string(i);
                    item.data.assign(text.begin(), text.end());
                    co_await CoreLib::instance().addClipItemToList(item);
                    co_await CoreLib::instance().getLocalClientName();
                    ++completed;
                }
            } catch (const Failure &e) {
                failure = e.text();
            }
        }(completed, failure);
        QTRY_VERIFY_WITH_TIMEOUT(completed == 300 || !failure.isEmpty(), 20000);
        QCOMPARE(failure, QString());
    }

    // An entry's stored bytes come back by id, whole and unchanged (here an image, whose bytes
    // the list drops for rows away from its view); an id that names nothing answers empty.
    void entryDataById()
    {
        ClipboardListItem item;
        item.format = "file (PNG)";
        Bytes picture(300000);
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = std::uint8_t((i * 7919) >> 3);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        std::copy(std::begin(signature), std::end(signature), picture.begin());
        item.data = picture;
        QVERIFY(QCoro::waitFor(CoreLib::instance().addClipItemToList(item)));

        std::optional<ClipboardListBatch> first;
        auto sub =
            CoreLib::instance().startClipboardListListener().listen([&](ClipboardListBatch b) {
                if (!first)
                    first = std::move(b);
            });
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 20000);
        std::string id;
        for (const auto &entry : first->items)
            if (entry.format == "file (PNG)" && entry.data == picture)
                id = entry.id;
        QVERIFY(!id.empty());
        wait(CoreLib::instance().stopClipboardListListener());

        QCOMPARE(QCoro::waitFor(CoreLib::instance().getClipItemData(id)), picture);
        QVERIFY(QCoro::waitFor(CoreLib::instance().getClipItemData("no-such-entry")).empty());
        QVERIFY(QCoro::waitFor(CoreLib::instance().getClipItemData("")).empty());
    }

    void manyInsertsInFlightAtOnce()
    {
        // Each in-flight call owns its reply port and state; a fault there shows up as lost
        // replies or garbled arguments reaching the core.
        std::vector<QCoro::Task<bool>> inserts;
        for (int i = 0; i < 64; ++i) {
            ClipboardListItem item;
            item.format = "text-value (std-13)";
            const std::string text = "in flight " + std::to_string(i);
            item.data.assign(text.begin(), text.end());
            inserts.push_back(CoreLib::instance().addClipItemToList(item));
        }
        for (auto &t : inserts)
            QVERIFY(QCoro::waitFor(std::move(t)));

        std::optional<ClipboardListBatch> first;
        auto sub =
            CoreLib::instance().startClipboardListListener().listen([&](ClipboardListBatch b) {
                if (!first)
                    first = std::move(b);
            });
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 20000);
        QVERIFY(first->reset);
        QSet<QString> texts;
        for (const auto &item : first->items) {
            QCOMPARE(item.format, std::string("text-value (std-13)"));
            texts.insert(QString::fromUtf8(reinterpret_cast<const char *>(item.data.data()),
                                           qsizetype(item.data.size())));
        }
        for (int i = 0; i < 64; ++i)
            QVERIFY(texts.contains(QStringLiteral("in flight %1").arg(i)));
        wait(CoreLib::instance().stopClipboardListListener());
    }

    void stateSurvivesRestart()
    {
        // Child processes, one after the other, over a data folder of their own: this
        // process holds its own folder.
        QTemporaryDir dir;
        const QStringList first = probe({"state", "name", "Desk 7", "capacity", "2500"}, dir.path());
        QVERIFY2(first.contains("setName=1"), qPrintable(first.join('|')));
        const QStringList second = probe({"state"}, dir.path());
        QVERIFY2(second.size() >= 5, qPrintable(second.join('|')));
        const auto value = [](const QStringList &lines, const QString &key) {
            for (const QString &l : lines)
                if (l.startsWith(key + '='))
                    return l.mid(key.size() + 1);
            return QString();
        };
        QVERIFY(!value(first, "clientId").isEmpty());
        QCOMPARE(value(second, "clientId"), value(first, "clientId"));
        QCOMPARE(value(second, "name"), QStringLiteral("Desk 7"));
        QCOMPARE(value(second, "capacity"), QStringLiteral("2500 carried=kept/77 clients=1"));
        QVERIFY(value(second, "clientId").toStdString() !=
                wait(CoreLib::instance().getCloudSyncState()).clientId);
    }

    // A second app process over the same data folder (another display, where the app's
    // single-instance guard does not reach) fails its start with the core's own explanation.
    void secondProcessOverTheSameDataFolderFailsToStart()
    {
        const QStringList out = probe({"init"});
        QCOMPARE(out.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral(
                     "^FAIL CoreLibPanic\\(another Tallybird process \\(pid %1\\) is using the data "
                     "folder .+; only one can use it at a time, quit that one first\\)$")
                                        .arg(QCoreApplication::applicationPid()))
                     .match(out[0])
                     .hasMatch(),
                 qPrintable(out[0]));
        // This process's core goes on working.
        QVERIFY(!wait(CoreLib::instance().getLocalClientName()).empty());
    }

    // The core's allocator as the app uses it. A buffer given back with size 0 is freed and
    // the answer is NULL (the sanitizer build's leak check sees one that is kept); a refused
    // size leaves the buffer with the caller.
    void argumentBufferGivenBackIsFreed()
    {
        const auto wire = CoreLibWire::open();
        std::uint8_t *p = wire->bufferNew(8);
        QVERIFY(p);
        p = wire->bufferResize(p, 8, 4096);
        QVERIFY(p);
        p[4095] = 1;
        QCOMPARE(wire->bufferResize(p, 4096, -1), nullptr);
        QCOMPARE(p[4095], std::uint8_t(1));
        QCOMPARE(wire->bufferResize(p, 4096, 0), nullptr);
        QCOMPARE(wire->bufferNew(-1), nullptr);

        // A call whose arguments cannot be encoded never hands its buffer over: the buffer goes
        // back through the same route.
        CoreLibWriteBuffer::Allocator alloc{
            [&](std::int32_t size) { return wire->bufferNew(size); },
            [&](std::uint8_t *q, std::int32_t oldSize, std::int32_t newSize) {
                return wire->bufferResize(q, oldSize, newSize);
            }};
        for (int i = 0; i < 100; ++i) {
            CoreLibWriteBuffer buffer(alloc);
            buffer.writeString(std::string(100 + i, 'x'));
        }
    }
};

QTEST_GUILESS_MAIN(TestCoreViaCoreLib)
#include "tst_core_via_corelib.moc"
