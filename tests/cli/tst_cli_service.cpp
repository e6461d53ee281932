// The requests of the command line served by the running app, over the fake core, a
// recording clipboard and the fake window host: what reaches the core for each command, what
// comes back, what copy puts on the clipboard (and that it never pastes), what add refuses,
// and which entries forget finds.

#include "cli_service.h"
#include "clip_item_manager.h"
#include "clipboard_writer.h"
#include "core_lib_errors.h"
#include "fake_history_core.h"
#include "fake_window_host.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tallybird;
using namespace tallybird::cli;
using namespace tallybird::test;

namespace {

// Each test drives CommandService::handle() through serve(), which blocks on the coroutine until
// an Answer is there, and then checks both the answer and what the fakes recorded. Tests prepare
// the fake core by filling its public members (infos, stored, queryAnswer, fetchAnswer) and read
// back its logs, such as itemQueries, deletions and added. The service, the manager and the fakes
// are built anew before every test, so counts of recorded calls start from nothing. The small
// helpers build entries and requests, and contentId() gives the ids that add and forget are
// checked against.
class NoClipboard final : public SystemClipboard
{
public:
    // Reads as an empty clipboard, so the manager gets nothing from here to store and the core's
    // records come from the requests alone.
    QCoro::Task<std::optional<ClipboardContents>> read() override { co_return std::nullopt; }
    QCoro::Task<void> writeEmptyText() override { co_return; }
};

// Keeps every write in order instead of touching a real clipboard, so tests can count writes and
// compare their formats and bytes.
class RecordingWriter final : public ClipboardWriter
{
public:
    std::vector<std::vector<ClipboardWriteItem>> writes;
    bool silent = false; // takes the write but never reports it done
    // onWritten is posted to the event loop, not called inside write(), so the service sees the
    // write finish only after this call has returned. It fires while serve() is waiting; with
    // silent set it is dropped and the caller is left without an end.
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        writes.push_back(std::move(items));
        if (!silent)
            QTimer::singleShot(0, std::move(onWritten));
    }
};

// Format names as the entries carry them. contentId() hashes them too, so another spelling would
// give another id for the same bytes.
const char kText[] = "text-value (std-13)";
const char kFiles[] = "uri-value (std-15)";
const char kPng[] = "file (PNG)";
const QByteArray kPngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
const QByteArray kJpegBytes = QByteArray::fromHex("ffd8ffe000104a464946");

// An entry id worked out here, not by the app: MD5 of the format name, then the bytes.
std::string contentId(const char *format, const QByteArray &data)
{
    // The format name goes first, so equal bytes held as text and as an image get different ids.
    // The forget test relies on this.
    return QCryptographicHash::hash(QByteArray(format) + data, QCryptographicHash::Md5).toHex().toStdString();
}

// An empty source stands for an entry of this device; a name such as "laptop" makes the entry one
// that was copied elsewhere.
ClipItemInfo infoOf(const std::string &id, const char *format, const QByteArray &text, bool pinned = false,
                    const std::string &source = {})
{
    ClipItemInfo e;
    e.id = id;
    e.format = format;
    // Copied by range rather than as a C string, so zero bytes inside the text are kept and size
    // matches.
    e.text = Bytes(text.begin(), text.end());
    e.size = text.size();
    e.pinned = pinned;
    e.sourceClientId = source;
    e.copiedAt = 1767225600000;
    return e;
}

Request requestOf(Command command, std::vector<std::string> ids = {})
{
    Request r;
    r.command = command;
    r.ids = std::move(ids);
    return r;
}

Bytes bytesOf(const QByteArray &data)
{
    return Bytes(data.begin(), data.end());
}

} // namespace

class CliServiceTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the environment is already isolated when init() builds
    // the first manager and service.
    void initTestCase() { test::isolateEnvironment(); }
    void init();
    void cleanup();
    void listAndSearchAskTheCore();
    void getAnswersTheStoredBytes();
    void copyPutsTheEntryOnTheClipboardWithoutPasting();
    void copyOfFileListsGoesThroughTheHost();
    void copyReportsAWriteThatNeverEnds();
    void addStoresWhatIsValid_data();
    void addStoresWhatIsValid();
    void deletePinAndClearReachTheCore();
    void countAndClearCountUnpinnedEntries();
    void pauseAndResumeAreTheManagers();
    void forgetDeletesEntriesOfExactlyThatText();

private:
    // waitFor() runs an event loop until the coroutine ends, which lets the recording writer's
    // posted callback arrive. A request that never finished would hang the test here.
    Answer serve(Request request) { return QCoro::waitFor(m_service->handle(std::move(request))); }

    std::unique_ptr<FakeHistoryCore> m_core;
    std::unique_ptr<ClipItemManager> m_manager;
    std::unique_ptr<RecordingWriter> m_writer;
    std::unique_ptr<FakeWindowHost> m_host;
    std::unique_ptr<CommandService> m_service;
};

// Called before each test function and also before each row of a data-driven one, so
// addStoresWhatIsValid() can expect exactly one added record per accepted row.
void CliServiceTest::init()
{
    m_core = std::make_unique<FakeHistoryCore>();
    m_manager = std::make_unique<ClipItemManager>(*m_core, std::make_shared<NoClipboard>());
    m_writer = std::make_unique<RecordingWriter>();
    m_host = std::make_unique<FakeWindowHost>();
    // The fake core is passed twice because it fills two of the service's parameters; both
    // therefore see the same state. The service is built last, since it is handed all the other
    // objects.
    m_service = std::make_unique<CommandService>(*m_core, *m_core, *m_manager, *m_writer, *m_host);
}

// Users go before what they use: the service was given the manager and the core, and the manager
// was given the core. The writer and host live on until the next init() replaces them, when no
// service is left to use them.
void CliServiceTest::cleanup()
{
    m_service.reset();
    m_manager.reset();
    m_core.reset();
}

void CliServiceTest::listAndSearchAskTheCore()
{
    // Three entries are on offer, so the limit of 2 must be what shortens the list.
    m_core->queryAnswer = {infoOf("a", kText, "one"), infoOf("b", kText, "two"), infoOf("c", kPng, {})};
    Request list = requestOf(Command::list);
    list.limit = 2;
    const Answer listed = serve(list);
    QCOMPARE(listed.status, Status::ok);
    QCOMPARE(listed.entries.size(), size_t(2));
    QCOMPARE(listed.entries[1].id, std::string("b"));
    QCOMPARE(listed.localClientId, std::string("this-device"));

    Request search = requestOf(Command::search);
    search.data = QStringLiteral("tëxt").toUtf8();
    search.limit = 0; // out of range: held to 1..10000
    // The limit of 0 is raised to 1, so one of the three entries comes back.
    QCOMPARE(serve(search).entries.size(), size_t(1));
    search.limit = 50000;
    serve(search);
    // The core filters; an empty query for list, whatever the request carried.
    list.data = "ignored";
    serve(list);
    const std::vector<std::pair<QByteArray, std::uint32_t>> expected{
        {QByteArray(), 2}, {QStringLiteral("tëxt").toUtf8(), 1}, {QStringLiteral("tëxt").toUtf8(), 10000}, {QByteArray(), 2}};
    // The whole log is compared, in order: limits 2, 1, 10000 and 2, with the search text passed
    // as UTF-8 bytes and both list requests sending an empty query.
    QVERIFY(m_core->itemQueries == expected);
}

void CliServiceTest::getAnswersTheStoredBytes()
{
    // The length is given because the text holds a zero byte: three letters, two bytes for the
    // accented one, the zero and the line feed make 7. Without it the array would end at the zero,
    // and the test would not show that such bytes survive.
    const QByteArray text = QByteArray("caf\xc3\xa9\0\n", 7);
    m_core->infos["t"] = infoOf("t", kText, text);
    m_core->stored["t"] = bytesOf(text);
    const Answer got = serve(requestOf(Command::get, {"t"}));
    QCOMPARE(got.status, Status::ok);
    QCOMPARE(got.data, text);
    QCOMPARE(got.entries.size(), size_t(1));
    QCOMPARE(got.entries[0].format, std::string(kText));
    QVERIFY(got.entries[0].text.empty()); // the bytes come once

    QCOMPARE(serve(requestOf(Command::get, {"missing"})).status, Status::notFound);
    // Listed a moment ago, deleted since: no bytes any more.
    m_core->infos["gone"] = infoOf("gone", kText, "x");
    // infos knows this id but stored has no bytes for it, so the lookup succeeds and the fetch of
    // the bytes does not. The answer must be notFound with the id in its message, not an ok with
    // empty data.
    const Answer gone = serve(requestOf(Command::get, {"gone"}));
    QCOMPARE(gone.status, Status::notFound);
    QVERIFY2(gone.message.contains(QStringLiteral("gone")), qPrintable(gone.message));
}

void CliServiceTest::copyPutsTheEntryOnTheClipboardWithoutPasting()
{
    m_core->infos["t"] = infoOf("t", kText, "line\r\nnext");
    m_core->stored["t"] = bytesOf("line\r\nnext");
    m_core->infos["p"] = infoOf("p", kPng, {});
    m_core->stored["p"] = bytesOf(kPngBytes);

    QCOMPARE(serve(requestOf(Command::copy, {"t"})).status, Status::ok);
    QVERIFY(m_manager->isSuppressing()); // its own write does not come back as a new entry
    QCOMPARE(serve(requestOf(Command::copy, {"p"})).status, Status::ok);
    QCOMPARE(m_writer->writes.size(), size_t(2));
    // The line end stays CR LF, so copy hands over the stored bytes unchanged. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    QVERIFY((m_writer->writes[0] == std::vector<ClipboardWriteItem>{{QStringLiteral("text/plain"), "line\r\nnext"}}));
    QVERIFY((m_writer->writes[1] == std::vector<ClipboardWriteItem>{{QStringLiteral("image/png"), kPngBytes}}));
    QTest::qWait(300); // past the hide delay an activation would wait
    QVERIFY2(!m_host->calls.contains(QStringLiteral("paste")) && !m_host->calls.contains(QStringLiteral("hide")),
             qPrintable(m_host->calls.join(u',')));

    QCOMPARE(serve(requestOf(Command::copy, {"missing"})).status, Status::notFound);
    m_core->infos["odd"] = infoOf("odd", "file (BMP)", {});
    m_core->stored["odd"] = bytesOf("BM..");
    // The entry exists and has bytes, but its format has no clipboard form here. That is failed,
    // not notFound, and the message names the format.
    const Answer odd = serve(requestOf(Command::copy, {"odd"}));
    QCOMPARE(odd.status, Status::failed);
    QVERIFY2(odd.message.contains(QStringLiteral("file (BMP)")), qPrintable(odd.message));
    // Still the two writes from before: neither the missing id nor the unusable format reached the
    // writer.
    QCOMPARE(m_writer->writes.size(), size_t(2));
}

void CliServiceTest::copyOfFileListsGoesThroughTheHost()
{
    QTemporaryDir received;
    // An empty file is enough: the test compares only the paths handed to the host, and the
    // received directory must contain something to hand over.
    QFile file(received.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The first value is the directory the fetched files are in, the second the error text, empty
    // on success.
    m_core->fetchAnswer = {received.path().toStdString(), ""};
    // This device's list, and one copied on another device (fetched from there first).
    m_core->infos["here"] = infoOf("here", kFiles, "file:///tmp/a b.txt\nfile:///tmp/c");
    m_core->stored["here"] = bytesOf("file:///tmp/a b.txt\nfile:///tmp/c");
    m_core->infos["there"] = infoOf("there", kFiles, "file:///home/x/a.txt", false, "laptop");
    m_core->stored["there"] = bytesOf("file:///home/x/a.txt");

    QCOMPARE(serve(requestOf(Command::copy, {"here"})).status, Status::ok);
    QCOMPARE(serve(requestOf(Command::copy, {"there"})).status, Status::ok);
    // Files of this device are put as a copy, since the originals must stay; the fetched ones are
    // put as a move out of the directory they were received in.
    QCOMPARE(m_host->calls.filter(QStringLiteral("putFiles")),
             (QStringList{QStringLiteral("putFiles:copy"), QStringLiteral("putFiles:move")}));
    QCOMPARE(m_host->filePaths[0], (QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/c")}));
    // The path is the one in the received directory, not /home/x/a.txt, which names a file on the
    // other device.
    QCOMPARE(m_host->filePaths[1], QStringList{received.filePath(QStringLiteral("a.txt"))});
    // One fetch for two copies: the list without a source was used directly.
    QCOMPARE(m_core->fetches.size(), size_t(1));
    QCOMPARE(m_core->fetches[0].source, std::string("laptop"));

    // The other device cannot be reached: its text, and nothing on the clipboard.
    m_core->fetchAnswer = {"", "device offline"};
    const Answer failed = serve(requestOf(Command::copy, {"there"}));
    QCOMPARE(failed.status, Status::failed);
    QVERIFY2(failed.message.contains(QStringLiteral("device offline")), qPrintable(failed.message));
    // Still the two lists from the successful copies, so the failed fetch left the clipboard
    // alone.
    QCOMPARE(m_host->filePaths.size(), 2);
}

void CliServiceTest::copyReportsAWriteThatNeverEnds()
{
    m_writer->silent = true;
    m_core->infos["t"] = infoOf("t", kText, "x");
    m_core->stored["t"] = bytesOf("x");
    // The writer never calls back, so this returns only because the service stops waiting by
    // itself.
    const Answer answer = serve(requestOf(Command::copy, {"t"}));
    QCOMPARE(answer.status, Status::failed);
    QVERIFY2(answer.message.contains(QStringLiteral("clipboard")), qPrintable(answer.message));
}

void CliServiceTest::addStoresWhatIsValid_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("stored"); // empty: refused
    QTest::addColumn<QString>("reason");
    QTest::newRow("text") << int(ClipFormat::plainText) << QByteArray("hello\n") << QByteArray("hello\n") << QString();
    // A lone 0xE9 opens a longer UTF-8 sequence that never follows, so the input is invalid.
    QTest::newRow("text, not UTF-8") << int(ClipFormat::plainText) << QByteArray("caf\xe9") << QByteArray()
                                     << "not UTF-8";
    QTest::newRow("png") << int(ClipFormat::png) << kPngBytes << kPngBytes << QString();
    QTest::newRow("png that is text") << int(ClipFormat::png) << QByteArray("hello") << QByteArray()
                                      << "not a png image";
    QTest::newRow("png that is a jpeg") << int(ClipFormat::png) << kJpegBytes << QByteArray() << "jpeg image, not png";
    QTest::newRow("files from paths and URIs")
        << int(ClipFormat::fileList) << QByteArray("/tmp/a b.txt\r\n\nfile:///tmp/c%20d.txt\n")
        << QByteArray("file:///tmp/a b.txt\nfile:///tmp/c d.txt") << QString();
    QTest::newRow("files with a relative path") << int(ClipFormat::fileList) << QByteArray("/tmp/a\nnotes.txt\n")
                                                << QByteArray() << "neither an absolute path";
    // Decoded, %0A would be a line feed, which separates entries in the stored list, so one file
    // would read as two lines.
    QTest::newRow("files with a URI naming a line feed")
        << int(ClipFormat::fileList) << QByteArray("file:///tmp/a%0Ab") << QByteArray() << "file URI";
    // A line holding just a space counts as blank as well.
    QTest::newRow("files, blank lines only") << int(ClipFormat::fileList) << QByteArray("\n \n") << QByteArray()
                                             << "no files";
}

void CliServiceTest::addStoresWhatIsValid()
{
    QFETCH(int, format);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, stored);
    QFETCH(QString, reason);
    Request add = requestOf(Command::add);
    add.format = ClipFormat(format);
    add.data = input;
    const Answer answer = serve(add);
    // A refused row must give its reason and leave the core untouched; the early return skips the
    // checks on a stored record.
    if (stored.isEmpty()) {
        QCOMPARE(answer.status, Status::failed);
        QVERIFY2(answer.message.contains(reason), qPrintable(answer.message));
        QVERIFY(m_core->added.empty());
        return;
    }
    QCOMPARE(answer.status, Status::ok);
    QCOMPARE(m_core->added.size(), size_t(1));
    const ClipboardListItem &record = m_core->added.front();
    const QByteArray name = formatName(ClipFormat(format)).toUtf8();
    QCOMPARE(QByteArray::fromStdString(record.format), name);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(record.data.data()), qsizetype(record.data.size())), stored);
    // The id is taken over the stored bytes, so for a file list it follows the normalised text and
    // not what was typed.
    QCOMPARE(answer.id, contentId(name.constData(), stored));
    // Other devices fetch a file list from the device it names.
    QCOMPARE(record.sourceClientId, std::string(ClipFormat(format) == ClipFormat::fileList ? "this-device" : ""));
}

void CliServiceTest::deletePinAndClearReachTheCore()
{
    m_core->stored["a"] = bytesOf("1");
    // The repeated "a" is dropped and the order kept, so the core gets one deletion of {a, b}:
    // total 2, count 1.
    const Answer deleted = serve(requestOf(Command::remove, {"a", "b", "a"}));
    QCOMPARE(deleted.status, Status::ok);
    QCOMPARE(deleted.count, 1u); // of the two different ids, one was there
    QCOMPARE(deleted.total, 2u);
    QCOMPARE(m_core->deletions, (std::vector<std::vector<std::string>>{{"a", "b"}}));

    m_core->stored["p"] = bytesOf("2");
    Request pin = requestOf(Command::setPinned, {"p"});
    pin.pinned = true;
    QCOMPARE(serve(pin).status, Status::ok);
    pin.ids = {"nothing"};
    QCOMPARE(serve(pin).status, Status::notFound);
    // Both changes are logged, so the unknown id was passed on to the core as well and notFound
    // came out of its reply.
    QVERIFY((m_core->pinChanges == std::vector<std::pair<std::string, bool>>{{"p", true}, {"nothing", true}}));

    m_core->manageFails = true;
    // All three commands must pass the core's own error text on unchanged instead of reporting
    // zero entries changed.
    for (Command command : {Command::remove, Command::setPinned, Command::clear}) {
        const Answer failed = serve(requestOf(command, {"p"}));
        QCOMPARE(failed.status, Status::failed);
        QCOMPARE(failed.message, QStringLiteral("history is busy"));
    }
}

void CliServiceTest::countAndClearCountUnpinnedEntries()
{
    m_core->queryAnswer = {infoOf("a", kText, "1"), infoOf("b", kText, "2", true), infoOf("c", kPng, {})};
    const Answer counted = serve(requestOf(Command::count));
    // Entry b is pinned, so count is 2 (a and c) while total covers all 3.
    QCOMPARE(counted.count, 2u);
    QCOMPARE(counted.total, 3u);
    QCOMPARE(counted.flag, false);
    // Counting asks for the largest number of entries, since a smaller limit would cut the totals
    // short.
    QCOMPARE(m_core->itemQueries.back().second, kMaxEntries);

    m_core->stored = {{"a", bytesOf("1")}, {"c", bytesOf("3")}};
    const Answer cleared = serve(requestOf(Command::clear));
    QCOMPARE(cleared.count, 2u);
    QCOMPARE(m_core->clears, 1);
}

void CliServiceTest::pauseAndResumeAreTheManagers()
{
    Request pause = requestOf(Command::pause);
    // With no minutes set the pause has no end, told by time 0 and an invalid pausedUntil().
    QCOMPARE(serve(pause).time, 0);
    QVERIFY(m_manager->isPaused());
    QVERIFY(!m_manager->pausedUntil().isValid());

    pause.minutes = 30;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Answer timed = serve(pause);
    // The end is checked against the clock read before and after the request, since the exact
    // moment is unknown: 30 minutes are 1800000 ms past a time between the two.
    QVERIFY(timed.time >= before + 30 * 60000 && timed.time <= QDateTime::currentMSecsSinceEpoch() + 30 * 60000);
    QCOMPARE(m_manager->pausedUntil().toMSecsSinceEpoch(), timed.time);

    QCOMPARE(serve(requestOf(Command::resume)).flag, true);
    QVERIFY(!m_manager->isPaused());
    // flag tells whether there was a pause to end, so a second resume still answers but with
    // false.
    QCOMPARE(serve(requestOf(Command::resume)).flag, false);
}

void CliServiceTest::forgetDeletesEntriesOfExactlyThatText()
{
    // Held as text and as a file list; other texts, and the same text as an image, stay.
    for (const auto &[format, text] : std::vector<std::pair<const char *, QByteArray>>{
             {kText, "hunter2"}, {kFiles, "hunter2"}, {kText, "hunter2\n"}, {kText, "hunter22"},
             {kText, "Hunter2"}, {kText, " hunter2"}, {kPng, "hunter2"}})
        m_core->stored[contentId(format, text)] = bytesOf(text);

    Request forget = requestOf(Command::forget);
    forget.data = "hunter2\n"; // as echo sends it
    const Answer answer = serve(forget);
    QCOMPARE(answer.status, Status::ok);
    // Seven entries are stored. The text with its line end and without it matches {text, hunter2},
    // {files, hunter2} and {text, hunter2 plus LF}, so 3 go and 4 stay.
    QCOMPARE(answer.count, 3u);
    QCOMPARE(m_core->stored.size(), size_t(4));
    for (const auto &[format, text] : std::vector<std::pair<const char *, QByteArray>>{
             {kText, "hunter22"}, {kText, "Hunter2"}, {kText, " hunter2"}, {kPng, "hunter2"}})
        QVERIFY2(m_core->stored.count(contentId(format, text)), text.constData());

    // Without a line end at the end, only that text.
    m_core->stored[contentId(kText, "hunter2\n")] = bytesOf("hunter2\n");
    m_core->stored[contentId(kText, "hunter2")] = bytesOf("hunter2");
    forget.data = "hunter2";
    // Trimming works one way: input with a final line end also finds the text without it, but
    // input without one does not find the text that has it.
    QCOMPARE(serve(forget).count, 1u);
    QVERIFY(m_core->stored.count(contentId(kText, "hunter2\n")));
}

// Starts a QCoreApplication without a GUI, which is enough for the event loop that serve() and the
// timers need.
QTEST_GUILESS_MAIN(CliServiceTest)
#include "tst_cli_service.moc"
