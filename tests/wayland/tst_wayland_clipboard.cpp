// The app's clipboard on a real compositor through data-control, with no window of ours: what
// wl-copy offers is captured as the same formats and bytes (so the same entry ids) as on X11,
// a password manager's copy is skipped, and the clipboard owner puts data on the clipboard
// (and the primary selection, apart from it) that another program (wl-paste) reads back,
// without any input event of ours, and reads the clipboard's text from whoever owns it.

#include "clip_item.h"
#include "clipboard_reader_info.h"
#include "core_lib_errors.h"
#include "system_clipboard_x11.h"
#include "test_env.h"
#include "wait_task.h"
#include "wayland_clipboard_owner.h"
#include "wayland_selection_reader.h"
#include "wayland_session.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using F = ClipFormat;

Q_DECLARE_METATYPE(ClipFormat)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QByteArray noisePng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng->generate();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class WaylandClipboardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SystemClipboardX11> m_clipboard;

    // Reads until the clipboard offers `format` (or is sensitive), at most 5 s: wl-copy
    // takes the clipboard a moment after it returns.
    std::optional<ClipboardContents> readOffering(F format)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            std::optional<ClipboardContents> contents;
            try {
                contents = waitTask(m_clipboard->read("1 offer"));
            } catch (const ClipboardOwnerChanged &) {
                continue;
            }
            if (contents && (contents->sensitive ||
                             (!contents->items.empty() &&
                              !contents->items.front()->availableFormats({format}).isEmpty())))
                return contents;
            QTest::qWait(20);
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        TALLYBIRD_USE_TEST_COMPOSITOR();
        m_clipboard = std::make_unique<SystemClipboardX11>(std::make_shared<WaylandSelectionReader>());
    }

    void foreignCopyIsCaptured_data();
    void foreignCopyIsCaptured();
    void latin1StringIsConverted();
    void passwordManagerCopyIsSkipped();
    void clearedClipboardGivesNothing();
    void ownerServesOtherProgramsWithoutInput();
    void ownerFillsThePrimarySelectionApart();
    void ownerReadsTheClipboardsText_data();
    void ownerReadsTheClipboardsText();
};

void WaylandClipboardTest::foreignCopyIsCaptured_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<ClipFormat>("format");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("text, non-ASCII and CR LF kept")
        << QString() << QByteArray("h\xc3\xa9llo \xe2\x82\xac\r\nworld") << F::plainText
        << QByteArray("h\xc3\xa9llo \xe2\x82\xac\r\nworld");
    // wl-copy offers such bytes under every text type; none of them is valid UTF-8, and the
    // copy is still recorded, the bad bytes as U+FFFD.
    QTest::newRow("text, invalid UTF-8 repaired")
        << "UTF8_STRING" << QByteArray("ok\xff\xfe") << F::plainText
        << QByteArray("ok\xef\xbf\xbd\xef\xbf\xbd");
    // Offered under this type alone: ISO 8859-2 and a UTF-8 segment.
    QTest::newRow("compound text") << "COMPOUND_TEXT"
                                   << QByteArray("\x1b-B\xb1 \x1b%G\xe2\x82\xac\x1b%@")
                                   << F::plainText << QByteArray("\xc4\x85 \xe2\x82\xac");
    // Over a megabyte: many pipe buffers, so a short or blocking read shows.
    const QByteArray png = noisePng(700, 500);
    QTest::newRow("png, read whole") << "image/png" << png << F::png << png;
    QTest::newRow("file list, escapes decoded")
        << "text/uri-list" << QByteArray("file:///tmp/dir/a%20b.txt\r\n") << F::fileList
        << QByteArray("file:///tmp/dir/a b.txt");
}

void WaylandClipboardTest::foreignCopyIsCaptured()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, offered);
    QFETCH(ClipFormat, format);
    QFETCH(QByteArray, expected);

    QStringList args;
    if (!type.isEmpty())
        args << "--type" << type;
    QVERIFY(!runWlClipboard("wl-copy", args, offered).isNull());

    const std::optional<ClipboardContents> contents = readOffering(format);
    QVERIFY2(contents, "the copy never showed up");
    QVERIFY(!contents->sensitive);
    QVERIFY(!contents->items.empty());
    const std::optional<ClipItem> item = waitTask(
        ClipItem::fromReaderInfo(waitTask(ReaderInfo::fromReader(contents->items.front()))));
    QVERIFY(item);
    QCOMPARE(item->format(), format);
    QCOMPARE(item->data().size(), expected.size());
    QVERIFY(item->data() == expected);
    // Same format text and bytes as on X11, so the same entry id.
    QCOMPARE(item->id(), ClipItem(format, QString(), false, false, expected).id());
}

void WaylandClipboardTest::latin1StringIsConverted()
{
    // An owner offering STRING alone (wl-copy adds the UTF-8 types), as an X11 owner does
    // through Xwayland: ISO 8859-1, also when the bytes would read as UTF-8.
    platform::WaylandClipboardOwner owner;
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("STRING"), QByteArray("caf\xc3\xa9"));
    QCOMPARE(owner.setMimeData(std::move(data)), QString());

    const std::optional<ClipboardContents> contents = readOffering(F::plainText);
    QVERIFY(contents);
    QVERIFY(!contents->items.empty());
    const std::optional<ClipItem> item = waitTask(
        ClipItem::fromReaderInfo(waitTask(ReaderInfo::fromReader(contents->items.front()))));
    QVERIFY(item);
    QCOMPARE(item->format(), F::plainText);
    QCOMPARE(item->data(), QByteArray("caf\xc3\x83\xc2\xa9"));
    QVERIFY(item->isSynthesized());
}

void WaylandClipboardTest::passwordManagerCopyIsSkipped()
{
    // A password manager offers the text together with the hint; the owner here is the
    // Wayland clipboard owner, which can offer several types at once (wl-copy cannot).
    platform::WaylandClipboardOwner owner;
    auto data = std::make_unique<QMimeData>();
    data->setText(QStringLiteral("hunter2"));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    QCOMPARE(owner.setMimeData(std::move(data)), QString());

    const std::optional<ClipboardContents> contents = readOffering(F::plainText);
    QVERIFY(contents);
    QVERIFY(contents->sensitive);
    QVERIFY(contents->items.empty());
}

void WaylandClipboardTest::clearedClipboardGivesNothing()
{
    QVERIFY(!runWlClipboard("wl-copy", {"--clear"}).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(runWlClipboard("wl-paste", {"--list-types"}).isNull(), 5000);
    const std::optional<ClipboardContents> contents = waitTask(m_clipboard->read("7 none"));
    QVERIFY(contents);
    QVERIFY(!contents->sensitive);
    QVERIFY(contents->items.empty());
}

void WaylandClipboardTest::ownerServesOtherProgramsWithoutInput()
{
    platform::WaylandClipboardOwner owner;
    auto data = std::make_unique<QMimeData>();
    const QByteArray text("from the history \xc3\xa9\r\nline two");
    data->setText(QString::fromUtf8(text));
    QCOMPARE(owner.setMimeData(std::move(data)), QString());
    QCOMPARE(runWlClipboard("wl-paste", {"--no-newline"}), text);
    QCOMPARE(runWlClipboard("wl-paste", {"--no-newline", "--type", "UTF8_STRING"}), text);

    // Our own source is read back through the reader as any owner's would be.
    const std::optional<ClipboardContents> contents = readOffering(F::plainText);
    QVERIFY(contents && !contents->items.empty());
    const std::optional<ClipItem> item = waitTask(
        ClipItem::fromReaderInfo(waitTask(ReaderInfo::fromReader(contents->items.front()))));
    QVERIFY(item && item->data() == text);

    // A later copy by another program replaces ours cleanly.
    QVERIFY(!runWlClipboard("wl-copy", {"next"}).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(runWlClipboard("wl-paste", {"--no-newline"}), QByteArray("next"), 5000);
}

void WaylandClipboardTest::ownerFillsThePrimarySelectionApart()
{
    platform::WaylandClipboardOwner owner;
    auto entry = std::make_unique<QMimeData>();
    entry->setText(QStringLiteral("on the clipboard"));
    QCOMPARE(owner.setMimeData(std::move(entry)), QString());
    auto primary = std::make_unique<QMimeData>();
    const QByteArray text("for Shift+Insert \xc3\xa9");
    primary->setText(QString::fromUtf8(text));
    QCOMPARE(owner.setPrimarySelection(std::move(primary)), QString());

    // Each selection has a source of its own: the second did not cancel the first.
    QCOMPARE(runWlClipboard("wl-paste", {"--primary", "--no-newline"}), text);
    QCOMPARE(runWlClipboard("wl-paste", {"--primary", "--no-newline", "--type", "STRING"}), text);
    QCOMPARE(runWlClipboard("wl-paste", {"--no-newline"}), QByteArray("on the clipboard"));

    // Another program's selection replaces ours there alone.
    QVERIFY(!runWlClipboard("wl-copy", {"--primary", "selected elsewhere"}).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(runWlClipboard("wl-paste", {"--primary", "--no-newline"}),
                              QByteArray("selected elsewhere"), 5000);
    QCOMPARE(runWlClipboard("wl-paste", {"--no-newline"}), QByteArray("on the clipboard"));
}

void WaylandClipboardTest::ownerReadsTheClipboardsText_data()
{
    QTest::addColumn<QString>("copiedBy"); // "owner", "wl-copy" or "nobody" (cleared)
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<std::optional<QString>>("expected");
    const QByteArray text("ls -l \xc3\xa9");
    const std::optional<QString> none;
    QTest::newRow("our own copy") << "owner" << "text/plain" << text << std::optional(QString::fromUtf8(text));
    QTest::newRow("another program's text") << "wl-copy" << "text/plain" << text
                                            << std::optional(QString::fromUtf8(text));
    // What an X11 program's copy may offer through XWayland (wl-copy would add UTF-8 types).
    QTest::newRow("Latin-1 STRING alone") << "owner" << "STRING" << QByteArray("caf\xe9")
                                          << std::optional(QStringLiteral("caf\u00e9"));
    QTest::newRow("another program's image") << "wl-copy" << "image/png" << noisePng(8, 8) << none;
    QTest::newRow("our own image") << "owner" << "image/png" << noisePng(8, 8) << none;
    QTest::newRow("cleared") << "nobody" << QString() << QByteArray() << none;
}

void WaylandClipboardTest::ownerReadsTheClipboardsText()
{
    QFETCH(QString, copiedBy);
    QFETCH(QString, type);
    QFETCH(QByteArray, offered);
    QFETCH(std::optional<QString>, expected);
    platform::WaylandClipboardOwner owner;
    if (copiedBy == QLatin1String("owner")) {
        auto data = std::make_unique<QMimeData>();
        if (type == QLatin1String("text/plain"))
            data->setText(QString::fromUtf8(offered));
        else
            data->setData(type, offered);
        QCOMPARE(owner.setMimeData(std::move(data)), QString());
    } else if (copiedBy == QLatin1String("wl-copy")) {
        QVERIFY(!runWlClipboard("wl-copy", {"--type", type}, offered).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(runWlClipboard("wl-paste", {"--list-types"}).split('\n').contains(type.toUtf8()),
                                 5000);
    } else {
        QVERIFY(!runWlClipboard("wl-copy", {"--clear"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(runWlClipboard("wl-paste", {"--list-types"}).isNull(), 5000);
    }
    const platform::ClipboardText read = owner.text();
    QCOMPARE(read.error, QString());
    QCOMPARE(read.text, expected);
}

QTEST_MAIN(WaylandClipboardTest)
#include "tst_wayland_clipboard.moc"
