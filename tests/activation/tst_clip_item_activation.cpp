// Activating history entries: text and images written back and pasted, local file lists
// handed to the host, remote file lists fetched once through the core, the notice for an
// unreachable source, and the diagnostics. Core, host and clipboard are test doubles.

#include "clip_item_activation.h"
#include "clip_item_manager.h"
#include "clipboard_writer.h"
#include "fake_history_core.h"
#include "fake_window_host.h"
#include "test_env.h"
#include "window_visibility.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tallybird;
using namespace tallybird::test;
using F = ClipFormat;

namespace {

// Drives the event loop by hand until work that posts further work has run out, such as the
// writer's zero timer, whose callback may start the next step. It takes ten rounds and does not
// wait for time to pass, so a step behind a real delay would not be reached; that is why the hide
// delay is replaced in initTestCase().
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// A system clipboard that is always empty, for the manager's constructor. Both coroutines finish
// without suspending, so nothing from the desktop's real clipboard enters a history; the entries
// come from loadHistory() alone.
class NoClipboard final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override { co_return std::nullopt; }
    QCoro::Task<void> writeEmptyText() override { co_return; }
};

// Stands in for the clipboard the app writes to. Each write stays a vector of its own, so a test
// can tell one write of two items from two writes of one item.
class RecordingWriter final : public ClipboardWriter
{
public:
    std::vector<std::vector<ClipboardWriteItem>> writes;
    // Set by a test to make the next writes throw; init() puts it back to false.
    bool fails = false;
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        // Throws before anything is recorded or scheduled, so a failed write leaves `writes` as it
        // was and onWritten never runs.
        if (fails)
            throw GenericException(QStringLiteral("clipboard busy"));
        writes.push_back(std::move(items));
        // Reports success from the event loop and not from inside write(), so whatever follows a
        // write happens only after the caller has returned and settle() has run.
        QTimer::singleShot(0, std::move(onWritten));
    }
};

// A folder of received files with these entries.
bool makeReceivedFolder(const QTemporaryDir &dir, std::initializer_list<const char *> files)
{
    for (const char *name : files) {
        // Opening for writing creates an empty file, and the destructor closes it; the tests need
        // the names, not the contents.
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

} // namespace

// Each test loads a history into the manager, activates a row and then reads what the doubles
// recorded: the writer's items, the host's calls, the hide delays, the notices and the log lines.
// The doubles are rebuilt or cleared before each test, while the hide-delay hook and s_self are
// set once for the whole run.
class TestClipItemActivation : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeHistoryCore> core;
    // Built on a reference to *core, so it has to be destroyed before the core; cleanup() keeps
    // that order.
    std::unique_ptr<ClipItemManager> manager;
    std::unique_ptr<FakeWindowHost> host;
    RecordingWriter writer;
    QList<std::chrono::milliseconds> hideDelays;
    QStringList notices;
    QStringList logLines;

    // The page as activation sees it. It points at the fixture's own writer and its callbacks
    // capture `this`, so it may be used as long as the fixture lives. Only "offline-phone" counts
    // as unavailable.
    ActivationPage page()
    {
        ActivationPage p;
        p.clipboard = &writer;
        p.isSourceUnavailable = [](const QString &source) { return source == "offline-phone"; };
        p.showNotice = [this](const QString &text, std::chrono::milliseconds d) {
            // Text and duration become one string, so a single comparison checks both: a notice
            // shown for 4000 ms ends in "/4000".
            notices << text + "/" + QString::number(d.count());
        };
        return p;
    }
    // Returns once the activation has run as far as it can: to its end, or to a fetch or paste
    // answer that the test holds back.
    void activate(int row)
    {
        activateClipItem(page(), *host, *manager, *core, row);
        settle();
    }
    // Qt takes a plain function pointer as message handler, so this is static and reaches the
    // fixture through s_self, which initTestCase() sets before init() first installs the handler.
    static void messages(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        s_self->logLines << msg;
    }
    static inline TestClipItemActivation *s_self = nullptr;

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        s_self = this;
        // Records the delay asked for and continues at once, so hide and paste follow each other
        // without real waiting while the tests can still check the length, 200 ms for text.
        setHideDelayForTesting([this](std::chrono::milliseconds d, std::function<void()> done) {
            hideDelays << d;
            done();
        });
    }

    void init()
    {
        core = std::make_unique<FakeHistoryCore>();
        manager = std::make_unique<ClipItemManager>(*core, std::make_shared<NoClipboard>());
        host = std::make_unique<FakeWindowHost>();
        // Assigning a fresh value empties `writes` and clears `fails` while the object stays at
        // the same address, which page() hands out.
        writer = RecordingWriter();
        hideDelays.clear();
        notices.clear();
        logLines.clear();
        qInstallMessageHandler(&messages);
    }
    void cleanup()
    {
        // The handler goes first, so messages logged during teardown are not added to logLines.
        // The manager then goes before the core it refers to.
        qInstallMessageHandler(nullptr);
        manager.reset();
        host.reset();
        core.reset();
    }

    // CRLF pairs and the final line break must come through unchanged, since a paste should give
    // back what was copied. The call list also fixes the order: the window is hidden before the
    // paste.
    void textIsWrittenExactlyThenHiddenAndPasted()
    {
        loadHistory(*core, *manager, {listRecord("one\r\ntwo\r\n")});
        activate(0);
        QCOMPARE(writer.writes.size(), size_t(1));
        QCOMPARE(writer.writes[0], (std::vector<ClipboardWriteItem>{{"text/plain", "one\r\ntwo\r\n"}}));
        QVERIFY(manager->isSuppressing());
        QCOMPARE(hideDelays, QList<std::chrono::milliseconds>{std::chrono::milliseconds(200)});
        QCOMPARE(host->calls, (QStringList{"hide", "paste"}));
        // The entry's text never reaches the log.
        for (const QString &l : logLines)
            QVERIFY(!l.contains("one"));
    }

    void imageIsWrittenInItsOwnFormat()
    {
        // A readable picture: no list shows it, so the list holds no bytes for it and they come
        // from the core.
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // Holds PNG bytes whatever its name says: the image is saved as "PNG" and recorded as
        // F::png, hence the expected type image/png.
        QByteArray gif;
        QBuffer buffer(&gif);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        loadHistory(*core, *manager, {listRecord(gif.toStdString(), F::png)});
        QVERIFY(manager->items()[0].data().isEmpty());
        activate(0);
        // Exactly one request shows that the bytes were fetched for this activation and not taken
        // from the list.
        QCOMPARE(core->dataRequests, std::vector<std::string>{"id-0"});
        QCOMPARE(writer.writes.size(), size_t(1));
        QCOMPARE(writer.writes[0], (std::vector<ClipboardWriteItem>{{"image/png", gif}}));
        QCOMPARE(host->calls, (QStringList{"hide", "paste"}));

        // Bytes that are no readable picture stay with the entry: written as they are.
        writer.writes.clear();
        host->calls.clear();
        ClipboardListItem unreadable = listRecord("GIF89a-bytes", F::gif);
        unreadable.id = "unreadable"; // ids name content
        loadHistory(*core, *manager, {unreadable});
        QCOMPARE(manager->items()[0].data(), QByteArray("GIF89a-bytes"));
        activate(0);
        QCOMPARE(writer.writes[0], (std::vector<ClipboardWriteItem>{{"image/gif", "GIF89a-bytes"}}));

        // An image the core no longer has is not written, and nothing is pasted.
        loadHistory(*core, *manager, {listRecord(gif.toStdString(), F::png)});
        writer.writes.clear();
        host->calls.clear();
        // With nothing stored, the core cannot supply the bytes the list does not hold, so
        // activation has to stop before the write, the hide and the paste.
        core->stored.clear();
        activate(0);
        QVERIFY(writer.writes.empty());
        QVERIFY(host->calls.isEmpty());
    }

    // An empty history still lists one item, the placeholder. Activating it takes the text path,
    // so its own text is what lands on the clipboard.
    void placeholderIsWrittenLikeText()
    {
        loadHistory(*core, *manager, {});
        QCOMPARE(manager->items().size(), 1);
        activate(0);
        QCOMPARE(writer.writes.size(), size_t(1));
        QCOMPARE(writer.writes[0][0].data, ClipItem::emptyHistoryPlaceholder().data());
    }

    // Two ways to say that the files are here: no source at all, and this device's name, which
    // must match even with spaces around it.
    void localFileListGoesToTheHost_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("no source") << "";
        QTest::newRow("this device") << " this-device ";
    }
    void localFileListGoesToTheHost()
    {
        QFETCH(QString, source);
        // The two lines end differently, CRLF and LF, and both endings have to be stripped.
        // "c%41.txt" must stay as it is and not turn into "cA.txt".
        loadHistory(*core, *manager,
                    {listRecord("file:///dir/a b.txt\r\nfile:///dir/c%41.txt\n", F::fileList,
                                source.toStdString())});
        activate(0);
        // Local files are offered as a copy, since they are the user's own and must stay in place;
        // received ones are offered as a move. The host does this alone, so neither the writer nor
        // the hide delay is used.
        QCOMPARE(host->calls, QStringList{"putFiles:copy"});
        QCOMPARE(host->filePaths, QList<QStringList>{(QStringList{"/dir/a b.txt", "/dir/c%41.txt"})});
        QVERIFY(manager->isSuppressing());
        QVERIFY(writer.writes.empty());
        QVERIFY(hideDelays.isEmpty());
        QVERIFY(core->fetches.empty());
    }

    // The host's refusal ends in the log, and the list is not written through the clipboard writer
    // as a substitute.
    void hostRefusingALocalListIsReported()
    {
        loadHistory(*core, *manager, {listRecord("file:///dir/x", F::fileList)});
        host->filesAnswer = {WindowHost::Error::clipboardFailed, "no such file"};
        activate(0);
        QVERIFY(logLines.contains("Error copying local file item: Exception: no such file"));
        QVERIFY(writer.writes.empty());
    }

    void remoteFileListIsFetchedOnce()
    {
        QTemporaryDir received;
        QVERIFY(makeReceivedFolder(received, {"r.txt"}));
        loadHistory(*core, *manager,
                    {listRecord("file:///C:/shared/r.txt\r\n", F::fileList, "laptop")});
        const QString id = manager->items()[0].id();
        // Keeps the fetch unanswered, so the state in between can be checked: the entry is marked
        // as being copied and the host has not been called yet.
        core->holdFetches = true;
        activate(0);
        activate(0); // while the fetch runs: ignored
        QCOMPARE(core->fetches.size(), size_t(1));
        QCOMPARE(core->fetches[0].source, std::string("laptop"));
        // The source gets the stored URI whole, scheme included, with only the line ending
        // removed; it is not turned into a local path, because it names a file on the other
        // device.
        QCOMPARE(core->fetches[0].paths, std::vector<std::string>{"file:///C:/shared/r.txt"});
        QVERIFY(manager->isRemoteCopying(id));
        QVERIFY(host->calls.isEmpty());

        // An empty second field means no error. The first names the folder whose entries are then
        // handed to the host.
        core->heldFetches.front().complete(RemoteFilePasteResult{received.path().toStdString(), ""});
        settle();
        QVERIFY(!manager->isRemoteCopying(id));
        QCOMPARE(host->calls, QStringList{"putFiles:move"});
        QCOMPARE(host->filePaths, QList<QStringList>{QStringList{received.filePath("r.txt")}});
        QVERIFY(manager->isSuppressing());
        QVERIFY(writer.writes.empty());
    }

    // One row for each stage that can fail: the core's fetch, the host's answer and the reading of
    // the folder. In the first row the folder does hold a file, so the core's error must win over
    // files that are present.
    void remoteFailuresRemoveTheMark_data()
    {
        QTest::addColumn<QString>("coreError");
        QTest::addColumn<bool>("filesReceived");
        QTest::addColumn<QString>("hostAnswer");
        QTest::addColumn<QString>("diagnostic");
        QTest::newRow("fetch fails") << "device offline" << true << ""
                                     << "Error pasting remote file item: Exception: device offline";
        QTest::newRow("host refuses") << "" << true << "cannot cut"
                                      << "Error pasting remote file item: Exception: cannot cut";
        QTest::newRow("received folder empty")
            << "" << false << ""
            << "Error pasting remote file item: Exception: The folder of received files is empty.";
    }
    void remoteFailuresRemoveTheMark()
    {
        QFETCH(QString, coreError);
        QFETCH(bool, filesReceived);
        QFETCH(QString, hostAnswer);
        QFETCH(QString, diagnostic);
        QTemporaryDir received;
        if (filesReceived)
            QVERIFY(makeReceivedFolder(received, {"r.txt"}));
        loadHistory(*core, *manager, {listRecord("file:///r.txt", F::fileList, "laptop")});
        core->fetchAnswer = RemoteFilePasteResult{received.path().toStdString(), coreError.toStdString()};
        if (!hostAnswer.isEmpty())
            host->filesAnswer = {WindowHost::Error::clipboardFailed, hostAnswer};
        activate(0);
        QVERIFY2(logLines.contains(diagnostic), qPrintable(logLines.join('\n')));
        // The mark must go on failure too: activation ignores an entry while it is marked, so a
        // mark left behind would block another try.
        QVERIFY(!manager->isRemoteCopying(manager->items()[0].id()));
        QVERIFY(writer.writes.empty());
    }

    void remoteListWithoutPaths()
    {
        // The lines hold only white space, so no path is left after trimming, and the failure must
        // come before the core is asked for anything.
        loadHistory(*core, *manager, {listRecord(" \r\n ", F::fileList, "laptop")});
        activate(0);
        QVERIFY(logLines.contains(
            "Error pasting remote file item: Exception: Remote file item does not contain any paths."));
        QVERIFY(core->fetches.empty());
        QVERIFY(host->calls.isEmpty());
    }

    void offlineSourceOnlyShowsTheNotice()
    {
        loadHistory(*core, *manager, {listRecord("file:///r.txt", F::fileList, "offline-phone")});
        activate(0);
        // The unavailable source is noticed before a fetch starts, so the user gets a notice for
        // 4000 ms and clipboard, host and suppression stay untouched.
        QCOMPARE(notices, QStringList{"Connection failed to the source client for this clipboard entry./4000"});
        QVERIFY(core->fetches.empty());
        QVERIFY(host->calls.isEmpty());
        QVERIFY(writer.writes.empty());
        QVERIFY(!manager->isSuppressing());
    }

    void clipboardWriteFailureIsReported()
    {
        loadHistory(*core, *manager, {listRecord("secret text")});
        writer.fails = true;
        activate(0);
        // The log carries the writer's reason and the step that failed. Because the write threw,
        // the steps after it, hide and paste, must not run.
        QVERIFY(logLines.contains("Error copying to clipboard: Exception: clipboard busy"));
        QVERIFY(host->calls.isEmpty()); // no hide, no paste
    }

    // The paste waits for the host's answer; a refusal (nobody to paste into) is a diagnostic
    // and nothing more: the entry stays on the clipboard.
    void pasteRefusalIsOnlyLogged()
    {
        loadHistory(*core, *manager, {listRecord("note")});
        host->holdPaste = true;
        host->pasteAnswer = {WindowHost::Error::noTarget, "The window to paste into is gone or was never known."};
        activate(0);
        QCOMPARE(host->calls, (QStringList{"hide", "paste"}));
        QVERIFY(host->pastePending());
        // Nothing may be logged while the answer is pending; the diagnostic appears only when
        // releasePaste() delivers the refusal.
        QVERIFY(logLines.isEmpty());
        host->releasePaste();
        QCOMPARE(logLines, QStringList{"Error pasting into the previous window: The window to paste into "
                                       "is gone or was never known."});
        QCOMPARE(writer.writes.size(), size_t(1));
    }

    // The received files are the folder's entries, hidden ones too, in name order.
    void receivedFilesOfAFolder()
    {
        QTemporaryDir received;
        QVERIFY(QDir(received.path()).mkdir(QStringLiteral("photos")));
        QVERIFY(makeReceivedFolder(received, {"b.txt", ".hidden"}));
        // ".hidden" sorts before "b.txt", and that before "photos". The subfolder counts as one
        // entry and is listed by its own path, not by its contents.
        const QStringList expected{received.filePath(".hidden"), received.filePath("b.txt"),
                                   received.filePath("photos")};
        QCOMPARE(receivedFilePaths(received.path()), expected);
        // The folder may also be given as a file URL, with the same result as the plain path.
        QCOMPARE(receivedFilePaths(QUrl::fromLocalFile(received.path()).toString()), expected);

        QTemporaryDir empty;
        const struct
        {
            QString directory;
            QString error;
        } refused[] = {
            {empty.filePath("missing"), "Exception: The folder of received files does not exist."},
            {empty.path(), "Exception: The folder of received files is empty."},
            {"relative/dir", "Exception: The folder of received files does not exist."},
            {"", "Exception: The folder of received files does not exist."},
        };
        for (const auto &c : refused) {
            // Stays empty when receivedFilePaths() does not throw, so a missing failure shows up
            // in the comparison below, where every row expects a text.
            QString error;
            try {
                receivedFilePaths(c.directory);
            } catch (const Failure &f) {
                error = f.text();
            }
            QCOMPARE(error, c.error);
        }
    }

    void fileListWrittenByTheAppSkipsUnparsableLines()
    {
        // copyToClipboard on a file list: one uri-list item per line that parses.
        loadHistory(*core, *manager, {listRecord("file:///a\n:::not a uri\nfile:///b", F::fileList)});
        bool written = false;
        copyToClipboard(writer, *manager, 0, [&] { written = true; });
        settle();
        QVERIFY(written);
        QCOMPARE(writer.writes[0], (std::vector<ClipboardWriteItem>{{"text/uri-list", "file:///a"},
                                                                    {"text/uri-list", "file:///b"}}));
        // Here no line parses, so there is nothing to write: the callback must not run, and the
        // writer still holds just the one write from before.
        loadHistory(*core, *manager, {listRecord("\n:::\n", F::fileList)});
        written = false;
        copyToClipboard(writer, *manager, 0, [&] { written = true; });
        settle();
        QVERIFY(!written);
        QCOMPARE(writer.writes.size(), size_t(1));
    }

    void pathParsing()
    {
        // Mixes the separators CRLF, lone CR and LF with blank lines and padding, so splitting,
        // trimming and the dropping of empty lines are tested together.
        const ClipItem e(F::fileList, {}, false, false,
                         "file:///dir/a b.txt\r\n  /plain/path \rhttp://x/y\n\n  \nfile://otherhost/z\r\n");
        QCOMPARE(parseFilePaths(e), (QStringList{"file:///dir/a b.txt", "/plain/path", "http://x/y",
                                                 "file://otherhost/z"}));
        QCOMPARE(parseLocalClipboardFilePaths(e),
                 (QStringList{"/dir/a b.txt", "/plain/path", "http://x/y"}));
    }

    // Stored lines hold the names' own characters (escapes were decoded once, when the copy
    // was recorded), so they are taken literally on the way back.
    void localPathsAreTakenLiterally_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("paths");
        // Decoding would turn "a%41.txt" into "aA.txt", the name of a different file. In the next
        // row "%2541" must likewise not shrink to "%41".
        QTest::newRow("percent sign in the name") << "file:///home/me/a%41.txt" << QStringList{"/home/me/a%41.txt"};
        QTest::newRow("escaped percent sign") << "file:///home/me/a%2541.txt" << QStringList{"/home/me/a%2541.txt"};
        QTest::newRow("space") << "file:///home/me/a b.txt" << QStringList{"/home/me/a b.txt"};
        // A URL parser would cut the path at "#" as a fragment or at "?" as a query; both are
        // ordinary characters in a file name.
        QTest::newRow("hash and question mark") << "file:///tmp/x#1?.txt" << QStringList{"/tmp/x#1?.txt"};
        QTest::newRow("localhost") << "file://localhost/etc/hosts" << QStringList{"/etc/hosts"};
        QTest::newRow("upper-case scheme") << "FILE:///etc/hosts" << QStringList{"/etc/hosts"};
        QTest::newRow("non-ASCII") << QString::fromUtf8("file:///tmp/Ärger 100%.txt")
                                   << QStringList{QString::fromUtf8("/tmp/Ärger 100%.txt")};
        QTest::newRow("another host") << "file://nas/share/x" << QStringList{};
        QTest::newRow("no path") << "file://" << QStringList{};
    }
    void localPathsAreTakenLiterally()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, paths);
        const ClipItem e(F::fileList, {}, false, false, line.toUtf8());
        QCOMPARE(parseLocalClipboardFilePaths(e), paths);
    }
};

// Supplies main() and runs the private slots as tests. The class with Q_OBJECT is defined in this
// .cpp, so the moc file has to be included after it.
QTEST_MAIN(TestClipItemActivation)
#include "tst_clip_item_activation.moc"
