// The X11 adapter against real owners under the test display: xclip and clipboard_owner copy
// text, images and file lists; the reader must capture each as the right format, skip a
// password manager's copy and survive odd contents, and name the application of the owner a
// change notice names.

#include "clip_item.h"
#include "core_lib_errors.h"
#include "system_clipboard_x11.h"
#include "x11_clipboard_item.h"
#include "x11_selection_reader.h"
#include "test_env.h"
#include "wait_task.h"
#include "x11_owner.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using F = ClipFormat;

namespace {

// Gives the exact bytes an owner will offer. Tests keep or rebuild their expectation from the same
// image, so nothing depends on how the encoder lays out its output.
QByteArray encodeImage(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Random pixels barely compress, so the PNG stays close to its raw size: 1200 x 900 pixels at 3
// bytes is about 3 MB, enough to force an incremental transfer. A plain fill would shrink to a few
// KB and skip that path. The content differs on each run, so expected values must come from the
// same image object.
QImage noiseImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        // RGB32 holds one 32-bit word per pixel and ignores its top byte, so whole random words
        // can be written without masking.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng->generate();
    }
    return image;
}

// Takes one clipboard item through both asynchronous steps, first the reader's info, then the
// entry built from it. The owner's data is transferred here and not by the earlier clipboard read,
// so the owner must still be running, and a transfer or decoding failure is thrown from this call.
// An empty optional means the item makes no entry.
std::optional<ClipItem> capture(const std::shared_ptr<ClipboardItemReader> &reader)
{
    return waitTask(ClipItem::fromReaderInfo(waitTask(ReaderInfo::fromReader(reader))));
}

} // namespace

// Each test starts a foreign owner, polls with readOffering until its copy is visible, then turns
// the items into entries with capture. X11 keeps no copy of its own: the data lives in the owning
// process, so the owner object has to stay in scope until the last capture. Tests that need other
// limits build their own reader and leave the shared one alone.
class TestX11Clipboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<SystemClipboardX11> clipboard;
    QString ownerPath;

    // Reads until the owner has taken the clipboard (offers `format`) or 5 s pass.
    ClipboardContents readOffering(F format) { return readOffering(*clipboard, format); }
    // Takes the reader as a parameter so that tests with their own limits can poll through it.
    // Sensitive contents are returned whatever the format asked for, because they carry no items
    // that could be matched against it. If the format does not turn up in time the result is
    // default contents: no items.
    static ClipboardContents readOffering(SystemClipboardX11 &clipboard, F format)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            std::optional<ClipboardContents> contents;
            try {
                contents = waitTask(clipboard.read());
            } catch (const ClipboardOwnerChanged &) {
                continue; // read while the owner was taking over
            }
            if (contents && (contents->sensitive
                             || (!contents->items.empty()
                                 && !contents->items.front()->availableFormats({format}).isEmpty())))
                return *contents;
            if (t.elapsed() > 5000)
                return {};
            // qWait keeps the event loop running between two reads, which a plain sleep would not.
            QTest::qWait(20);
        }
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test display");
        ownerPath = QStringLiteral(CLIPBOARD_OWNER_PATH);
        clipboard = std::make_unique<SystemClipboardX11>();
    }

    // In these rows `synthesized` is true exactly where the stored bytes differ from the offered
    // ones, that is where the text had to be converted or repaired. Formats travel as int and are
    // cast back in the test.
    void xclipOwner_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("synthesized");

        const QByteArray png = encodeImage(noiseImage(64, 48), "PNG");
        const QByteArray bigPng = encodeImage(noiseImage(1200, 900), "PNG"); // several MB: INCR
        // The CRLF is expected back unchanged: line endings are not normalised.
        QTest::newRow("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray("h\xc3\xa9llo\r\nworld")
                                     << int(F::plainText) << QByteArray("h\xc3\xa9llo\r\nworld") << false;
        QTest::newRow("charset utf-8")
            << QByteArray("text/plain;charset=utf-8") << QByteArray("\xe2\x82\xac 5")
            << int(F::plainText) << QByteArray("\xe2\x82\xac 5") << false;
        // Byte E9 is U+00E9 in Latin-1, which UTF-8 writes as C3 A9.
        QTest::newRow("STRING is Latin-1, converted")
            << QByteArray("STRING") << QByteArray("caf\xe9") << int(F::plainText)
            << QByteArray("caf\xc3\xa9") << true;
        // Guards against guessing the encoding from the bytes. C3 A9 would be one valid UTF-8
        // character, but as STRING it is two, U+00C3 and U+00A9, stored as C3 83 C2 A9.
        QTest::newRow("STRING is Latin-1 even when it reads as UTF-8")
            << QByteArray("STRING") << QByteArray("caf\xc3\xa9") << int(F::plainText)
            << QByteArray("caf\xc3\x83\xc2\xa9") << true;
        // Text that claims to be UTF-8 and is not: recorded, the bad bytes as U+FFFD.
        QTest::newRow("UTF8_STRING, invalid bytes repaired")
            << QByteArray("UTF8_STRING") << QByteArray("ok\xff\xfe") << int(F::plainText)
            << QByteArray("ok\xef\xbf\xbd\xef\xbf\xbd") << true;
        // ESC - B selects the right half of ISO 8859-2, where B1 is U+0105, stored as C4 85. ESC %
        // G switches to UTF-8, so E2 82 AC passes through as the euro sign, and ESC % @ switches
        // back. The escape sequences themselves must not reach the entry.
        QTest::newRow("COMPOUND_TEXT, ISO 8859-2 and UTF-8 segments")
            << QByteArray("COMPOUND_TEXT") << QByteArray("\x1b-B\xb1 \x1b%G\xe2\x82\xac\x1b%@")
            << int(F::plainText) << QByteArray("\xc4\x85 \xe2\x82\xac") << true;
        // A lone E9 at the end is not valid UTF-8, which is what makes the reader fall back to
        // Latin-1 here.
        QTest::newRow("TEXT without a charset, not UTF-8: Latin-1")
            << QByteArray("TEXT") << QByteArray("caf\xe9") << int(F::plainText)
            << QByteArray("caf\xc3\xa9") << true;
        QTest::newRow("png") << QByteArray("image/png") << png << int(F::png) << png << false;
        QTest::newRow("png in increments") << QByteArray("image/png") << bigPng << int(F::png)
                                           << bigPng << false;
        // The length is given because the literal contains NUL bytes; without it the array would
        // end after five bytes instead of twelve.
        QTest::newRow("webp") << QByteArray("image/webp") << QByteArray("RIFF\x04\0\0\0WEBP", 12)
                              << int(F::webp) << QByteArray("RIFF\x04\0\0\0WEBP", 12) << false;
        // Four bytes are no decodable picture, so this row passes only while a JPEG is stored as
        // offered, without being decoded or encoded again.
        QTest::newRow("jpeg") << QByteArray("image/jpeg") << QByteArray("\xff\xd8\xff\xe0")
                              << int(F::jpeg) << QByteArray("\xff\xd8\xff\xe0") << false;
    }

    void xclipOwner()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, offered);
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        QFETCH(bool, synthesized);

        auto owner = ForeignOwner::xclip(target, offered);
        QVERIFY(owner);
        const ClipboardContents contents = readOffering(F(format));
        QCOMPARE(contents.items.size(), std::size_t(1));
        const auto item = capture(contents.items.front());
        QVERIFY(item);
        QCOMPARE(int(item->format()), format);
        // The sizes are compared first and the bytes with QVERIFY, so a mismatch in a PNG of
        // several MB reports two numbers and not a dump of the data.
        QCOMPARE(item->data().size(), expected.size());
        QVERIFY(item->data() == expected);
        QCOMPARE(item->isSynthesized(), synthesized);
        QVERIFY(!item->isVirtual());
    }

    // The comment line and the https address are dropped, and the percent escape is decoded:
    // a%20b.txt becomes "a b.txt".
    void fileList()
    {
        auto owner = ForeignOwner::xclip(
            "text/uri-list", "# from a file manager\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\r\n"
                             "https://example.org/\r\n");
        QVERIFY(owner);
        const ClipboardContents contents = readOffering(F::fileList);
        QCOMPARE(contents.items.size(), std::size_t(2)); // one item per file
        QCOMPARE(capture(contents.items[0])->data(), QByteArray("file:///tmp/a b.txt"));
        QCOMPARE(capture(contents.items[1])->data(), QByteArray("file:///tmp/c.txt"));
        QCOMPARE(capture(contents.items[1])->format(), F::fileList);
    }

    // Only BMP is offered, yet the item must announce PNG and produce it on demand.
    void convertedImage()
    {
        QImage image = noiseImage(40, 30);
        auto owner = ForeignOwner::xclip("image/bmp", encodeImage(image, "BMP"));
        QVERIFY(owner);
        const auto item = capture(readOffering(F::png).items.front());
        QVERIFY(item);
        QCOMPARE(item->format(), F::png);
        QVERIFY(item->isSynthesized());
        // Compares pixels, not bytes, since no PNG was ever offered to compare with. Both sides
        // are brought to RGB32 because images of different pixel formats do not compare equal.
        QCOMPARE(QImage::fromData(item->data(), "PNG").convertToFormat(QImage::Format_RGB32),
                 image.convertToFormat(QImage::Format_RGB32));
    }

    // Between text and an image, the one the owner lists first wins; a file list wins even when
    // listed after text.
    void offerOrderOfSeveralFormats_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("format");
        QTest::newRow("text first") << QStringList{"text/plain=caption", "image/png=@PNG"}
                                    << int(F::plainText);
        QTest::newRow("png first") << QStringList{"image/png=@PNG", "text/plain=caption"}
                                   << int(F::png);
        QTest::newRow("file list beats text first")
            << QStringList{"text/plain=caption", "text/uri-list=file:///tmp/x"} << int(F::fileList);
    }

    void offerOrderOfSeveralFormats()
    {
        QFETCH(QStringList, args);
        QFETCH(int, format);
        // Declared before the owner so that it is destroyed after it: the file has to exist for as
        // long as the helper may read it.
        QTemporaryFile png;
        QVERIFY(png.open());
        png.write(encodeImage(noiseImage(16, 16), "PNG"));
        // Another process opens the file by name, so buffered bytes must be written out first.
        png.flush();
        // The data rows cannot know the temporary name, so they carry a placeholder:
        // "image/png=@PNG" becomes "image/png=@" followed by the file's path.
        for (QString &a : args)
            a.replace(QStringLiteral("@PNG"), u'@' + png.fileName());
        auto owner = ForeignOwner::qtOwner(ownerPath, args);
        QVERIFY(owner);
        const auto item = capture(readOffering(F(format)).items.front());
        QVERIFY(item);
        QCOMPARE(int(item->format()), format);
    }

    // Owners that send too much, too slowly or too many targets: each transfer ends with a
    // clear error or a bounded answer, never a hang or a gigabyte.
    void hostileOwners_data()
    {
        QTest::addColumn<QStringList>("owner");    // clipboard_owner --hostile arguments
        QTest::addColumn<qint64>("maxBytes");      // the reader's limit; 0: the default
        QTest::addColumn<int>("timeoutMs");        // the reader's deadline; 0: the default
        QTest::addColumn<QString>("error");        // the read's failure, or empty
        QTest::addColumn<QByteArray>("text");      // else the text captured

        const QString tooLarge = QStringLiteral("Exception: Clipboard transfer exceeds the size limit");
        // This row and the next send the same 3000 bytes against a limit of 2000. With an
        // announced size the reader could refuse up front; without one it has to count what
        // arrives.
        QTest::newRow("increments over the limit, size announced")
            << QStringList{"big", "3000"} << qint64(2000) << 0 << tooLarge << QByteArray();
        QTest::newRow("increments over the limit, no size announced")
            << QStringList{"big", "3000", "quiet"} << qint64(2000) << 0 << tooLarge << QByteArray();
        // The limit is inclusive: exactly 2000 bytes still pass.
        QTest::newRow("increments at the limit")
            << QStringList{"big", "2000", "quiet"} << qint64(2000) << 0 << QString()
            << QByteArray(2000, 'b');
        // 64 << 20 is 67108864, so the owner sends 67108865 bytes. The limit column is 0, which
        // puts the reader's default to the test.
        QTest::newRow("one byte over the core's 64 MiB, by default")
            << QStringList{"big", QString::number((qint64(64) << 20) + 1)} << qint64(0) << 0
            << tooLarge << QByteArray();
        // A deadline restarted by each increment would never expire at 300 ms a piece; one for the
        // whole transfer ends it after about five.
        QTest::newRow("one increment every 300 ms: one deadline for the whole transfer")
            << QStringList{"dribble"} << qint64(0) << 1500
            << QStringLiteral("Exception: The clipboard owner did not answer in time") << QByteArray();
        // The target list is cut to kMaxTargets, yet the text must still be found in what is kept.
        QTest::newRow("fifty thousand targets")
            << QStringList{"many-targets", "50000"} << qint64(0) << 0 << QString()
            << QByteArray("hostile text");
        QTest::newRow("endless target list in increments")
            << QStringList{"incr-targets"} << qint64(0) << 0 << QString()
            << QByteArray("hostile text");
    }

    void hostileOwners()
    {
        QFETCH(QStringList, owner);
        QFETCH(qint64, maxBytes);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);
        QFETCH(QByteArray, text);

        X11SelectionLimits limits;
        // Zero leaves the default in place, so those rows test the limits the reader has out of
        // the box.
        if (maxBytes)
            limits.maxBytes = maxBytes;
        if (timeoutMs)
            limits.transferTimeout = std::chrono::milliseconds(timeoutMs);
        SystemClipboardX11 reader(std::make_shared<X11SelectionReader>(QByteArray(), limits));

        // Only the mode is joined to the option: {"big", "3000"} becomes {"--hostile=big",
        // "3000"}.
        owner.front().prepend(QStringLiteral("--hostile="));
        auto o = ForeignOwner::qtOwner(ownerPath, owner);
        QVERIFY(o);
        const ClipboardContents contents = readOffering(reader, F::plainText);
        QCOMPARE(contents.items.size(), std::size_t(1));
        // The number of targets kept is not visible through the general reader interface, so the
        // test needs the concrete X11 item.
        auto *item = dynamic_cast<X11ClipboardItem *>(contents.items.front().get());
        QVERIFY(item);
        QVERIFY(item->offer().targets().size() <= X11SelectionReader::kMaxTargets);
        QElapsedTimer t;
        t.start();
        // The clipboard read succeeds even for these owners; the limits take effect when capture
        // fetches the data. Getting past capture in a row that expects an error fails the test,
        // and so does a Failure in a row that expects none, since its text is then compared with
        // an empty string.
        try {
            const auto captured = capture(contents.items.front());
            QVERIFY2(error.isEmpty(), "the read should have failed");
            QVERIFY(captured);
            QCOMPARE(captured->data().size(), text.size());
            QVERIFY(captured->data() == text);
        } catch (const Failure &e) {
            QCOMPARE(e.text(), error);
        }
        // Not a speed figure: a hung reader would take the test's whole time.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    }

    // An owner that never answers holds nothing up: the next copy ends its read at once
    // (long before the deadline) and is read normally.
    void stalledOwnerDoesNotDelayTheNextCopy()
    {
        X11SelectionLimits limits;
        // Far above the 20 s bound checked below, so a read that ends in time was ended by the
        // next copy and not by its own deadline.
        limits.transferTimeout = std::chrono::seconds(60);
        SystemClipboardX11 reader(std::make_shared<X11SelectionReader>(QByteArray(), limits));
        auto stall = ForeignOwner::qtOwner(ownerPath, {"--hostile=stall"});
        QVERIFY(stall);
        QTest::qWait(100);

        QElapsedTimer t;
        t.start();
        // Started but not awaited. The wait that follows lets the request reach the owner, and the
        // check after it proves that the read really is stuck before the next copy comes.
        auto stalled = reader.read();
        QTest::qWait(300);
        QVERIFY(!stalled.isReady());
        auto next = ForeignOwner::xclip("UTF8_STRING", "after the stall");
        QVERIFY(next);
        // The interrupted read may end either way, with empty contents or with
        // ClipboardOwnerChanged; what matters is that it ends.
        try {
            const auto contents = waitTask(std::move(stalled));
            QVERIFY(!contents || contents->items.empty()); // nobody answered
        } catch (const ClipboardOwnerChanged &) {
        }
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        const auto item = capture(readOffering(reader, F::plainText).items.front());
        QVERIFY(item);
        QCOMPARE(item->data(), QByteArray("after the stall"));
    }

    void passwordManagerHint()
    {
        {
            auto owner = ForeignOwner::qtOwner(
                ownerPath, {"text/plain=hunter2", "x-kde-passwordManagerHint=secret"});
            QVERIFY(owner);
            const ClipboardContents contents = readOffering(F::plainText);
            QVERIFY(contents.sensitive);
            QVERIFY(contents.items.empty()); // nothing of it is read
        }
        // The value of the hint decides, not its presence: with anything other than "secret", here
        // "other", the text is read as usual.
        auto owner = ForeignOwner::qtOwner(ownerPath, {"text/plain=hello",
                                                       "x-kde-passwordManagerHint=other"});
        QVERIFY(owner);
        const ClipboardContents contents = readOffering(F::plainText);
        QVERIFY(!contents.sensitive);
        QCOMPARE(capture(contents.items.front())->data(), QByteArray("hello"));
    }

    // The application is that of the owner the notice names, even once another one owns the
    // clipboard; a notice of a cleared clipboard names nobody, one without an owner the
    // owner now.
    void sourceOfTheNoticedOwner()
    {
        // The helper's first output line is "ready " and its window id in decimal, so "ready
        // 4194305" gives 4194305. Any other line gives 0, which the test rejects.
        auto windowOf = [](ForeignOwner &owner) {
            const QByteArray line = owner.output().split('\n').value(0);
            return line.startsWith("ready ") ? line.mid(6).toUInt() : 0u;
        };
        auto first = ForeignOwner::qtOwner(ownerPath, {"--named", "--wm-class=alpha,Alpha", "a"});
        QVERIFY(first);
        const uint firstWindow = windowOf(*first);
        QVERIFY(firstWindow != 0);
        auto second = ForeignOwner::qtOwner(ownerPath, {"--named", "--wm-class=beta,Beta", "b"});
        QVERIFY(second);

        // The middle field of the notice is the owner's window. Beta owns the clipboard by now, so
        // the answer Alpha can only come from that field. The first owner is kept alive so that
        // its window can still be asked.
        const ClipboardSource noticed =
            clipboard->sourceOf(QStringLiteral("7 %1 0").arg(firstWindow).toStdString());
        QCOMPARE(noticed.application, QStringLiteral("Alpha"));
        // Class, then instance, then executable: "alpha,Alpha" sets the instance first, while the
        // application name is the class.
        QCOMPARE(noticed.names, (QStringList{"Alpha", "alpha", "clipboard_owner"}));
        QCOMPARE(clipboard->sourceOf(std::string()).application, QStringLiteral("Beta"));
        // Window 0 means that nobody owns the clipboard, and the reader must not fall back to
        // Beta, which still does.
        QCOMPARE(clipboard->sourceOf("8 0 0").application, QString());
        QCOMPARE(clipboard->sourceOf("8 0 0").names, QStringList());
    }

    void oddContents()
    {
        // An empty image makes no entry; an image that does not decode fails cleanly.
        {
            auto owner = ForeignOwner::xclip("image/png", QByteArray());
            QVERIFY(owner);
            // A fixed wait instead of readOffering, which would poll for its full 5 s if the empty
            // image is not offered as an item at all. Both outcomes are accepted below: no item,
            // or an item that makes no entry.
            QTest::qWait(200);
            const auto contents = waitTask(clipboard->read());
            if (contents && !contents->items.empty())
                QVERIFY(!capture(contents->items.front()));
        }
        {
            auto owner = ForeignOwner::xclip("image/bmp", "BM not really");
            QVERIFY(owner);
            const ClipboardContents contents = readOffering(F::png);
            // The item announces PNG because of the BMP target alone; the bytes are decoded only
            // in capture, so that is where the failure has to appear.
            QVERIFY_THROWS_EXCEPTION(Failure, capture(contents.items.front()));
        }
        // Once the owner is gone the clipboard is empty: no items.
        QTest::qWait(100);
        // The last owner went away with its scope. An empty clipboard still yields contents, only
        // without items, and not an empty optional.
        const auto contents = waitTask(clipboard->read());
        QVERIFY(contents && contents->items.empty());
    }
};

QTEST_MAIN(TestX11Clipboard)
#include "tst_x11_clipboard.moc"
