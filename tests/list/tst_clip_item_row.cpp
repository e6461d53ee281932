// What a history row shows: the preview rules, icons, colours, labels and marks, the picture
// sizes and the image cache.

#include "clip_image_cache.h"
#include "clip_item_delegate.h"
#include "clip_item_row.h"
#include "path_kind_probe.h"
#include "test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTest>
#include <QUrl>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// Builds one history entry in memory, so a test needs neither a core nor a clipboard. `searched`
// decides whether the row may highlight matches, and `source` is the device name that the file
// list tests look up; left empty, the entry names no device.
ClipItem entry(const QByteArray &data, ClipFormat format = ClipFormat::plainText,
               bool searched = false, const QString &source = {})
{
    ClipItemOptions options;
    options.searched = searched;
    return ClipItem(format, source, false, false, data, options);
}

// The light scheme is fixed so that colour comparisons don't depend on the desktop's theme. With
// no `chars` nothing can match, and the text comes out as a single run. The callbacks for
// unavailable sources and running copies stay unset until a test assigns them.
ClipItemRowContext context(QSet<char32_t> chars = {})
{
    ClipItemRowContext c;
    c.scheme = ColorScheme::light();
    c.searchChars = std::move(chars);
    // The rules see the file system as it is; how the app asks it is PathKindProbe's business.
    c.isDirectory = [](const QString &path) { return std::optional<bool>(QFileInfo(path).isDir()); };
    return c;
}

// The text of the runs drawn in `colour`.
QString charsIn(const ClipPreview &p, const QColor &colour)
{
    // Runs are addressed by start and length in UTF-16 units, the same units `mid` takes, so the
    // pieces join up in text order without any conversion.
    QString out;
    for (const ClipTextRun &r : p.runs)
        if (r.color == colour)
            out += p.text.mid(r.start, r.length);
    return out;
}

// A single flat colour compresses to very few bytes, which keeps even the 4000 x 3000 picture
// cheap to build. Tests that need bulky image data use `noisyPng` instead.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG of random pixels: its image data spans most of the file.
QByteArray noisyPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Any seed but zero would do: xorshift maps zero to zero, and the picture would turn out flat.
    // A fixed seed also gives the same pixels on every run.
    quint32 x = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5; // xorshift
            image.setPixel(i, y, x);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The bitwise CRC-32 that PNG uses for its chunks, in its reflected form. For each bit, `0u - (crc
// & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in
// without a branch. The cast to `quint8` keeps bytes above 0x7F from being sign-extended into the
// upper bits.
quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid small PNG whose header declares `w` x `h` pixels (its data is for 16 x 16).
QByteArray pngDeclaring(quint32 w, quint32 h)
{
    QByteArray bytes = png(16, 16);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC over type + data.
    auto put32 = [&](qsizetype at, quint32 v) {
        // PNG stores its numbers with the highest byte first: i = 0 shifts by 24 and i = 3 by 0.
        // For 50000 (0xC350) the four bytes are 00 00 C3 50.
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The width sits at 8 + 4 + 4 = 16 and the height four bytes later.
    put32(16, w);
    put32(20, h);
    // Must come after both sizes are written, since the checksum covers them. It spans 17 bytes
    // from offset 12, the 4 of the chunk type and the 13 of its data, and is stored right behind
    // them at 12 + 17 = 29. With a stale checksum the picture could be refused for being corrupt,
    // and the tests would no longer show that its declared size is the cause.
    put32(29, crc32(QByteArrayView(bytes).sliced(12, 17)));
    return bytes;
}

} // namespace

// Each test builds its own entries, context and cache, so the tests share no state and can be run
// singly or in any order. A slot ending in `_data` fills the table for the slot of the same name,
// which then runs once per row; `initTestCase` runs before them all.
class TestClipItemRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }

    void textPreviewLineEndsAndTrim()
    {
        const ClipItemRow row = clipItemRowFor(entry("\r\n  hello\r\nworld  "), 0, 0, context());
        QCOMPARE(row.preview.kind, ClipPreview::Kind::text);
        QCOMPARE(row.preview.icon, ClipTypeIcon::notes);
        // The blank first line and the spaces at both ends go, while the inner CRLF becomes one
        // line feed rather than two breaks.
        QCOMPARE(row.preview.text, QStringLiteral("hello\nworld"));
        // A lone CR also breaks the line; the runs cover the whole text.
        const ClipPreview p = textPreviewFor(entry("a\rb"), context());
        QCOMPARE(p.text, QStringLiteral("a\nb"));
        // One run of length 3 covers "a", the line feed and "b": a break does not end a run, only
        // a change of colour does.
        QCOMPARE(p.runs.size(), 1);
        QCOMPARE(p.runs[0].length, 3);
    }

    void invalidUtf8ShowsReplacementCharacters()
    {
        const ClipPreview p = textPreviewFor(entry(QByteArray("ok \xff\xfe end")), context());
        QVERIFY(p.text.startsWith(QStringLiteral("ok ")));
        // Only the presence of a replacement character is checked, not how many there are. The
        // readable text on both sides has to survive the bad bytes.
        QVERIFY(p.text.contains(QChar(0xFFFD)));
        QVERIFY(p.text.endsWith(QStringLiteral(" end")));
    }

    void longTextDecodesOnlyAHead()
    {
        QByteArray big;
        for (int i = 0; i < 100000; ++i)
            big += "line " + QByteArray::number(i) + "\n";
        // The entry is a little over one million bytes, yet the preview has to stay under 20000
        // characters. Without that limit, building a row would cost time in proportion to the size
        // of the copied text.
        const ClipPreview p = textPreviewFor(entry(big), context());
        QVERIFY(p.text.startsWith(QStringLiteral("line 0\nline 1\n")));
        QVERIFY(p.text.size() < 20000);
        // A multi-byte character at the cut is not split into replacement characters.
        QByteArray euros = QByteArray(16 * 1024 - 1, 'x') + QByteArray("\xe2\x82\xac") + "tail";
        // 16383 letters put the first of the euro sign's three bytes at the very end of the
        // 16384-byte head and the other two beyond it. The incomplete character has to be dropped,
        // not decoded.
        QVERIFY(!previewTextOf(euros).contains(QChar(0xFFFD)));
    }

    void pinAndCutMarks()
    {
        QVERIFY(!clipItemRowFor(entry("x"), 0, 0, context()).pinned);
        QVERIFY(clipItemRowFor(entry("x").withPinned(true), 0, 0, context()).pinned);
        // Text beyond the decoded head is cut whatever the layout makes of the head.
        QVERIFY(!clipItemRowFor(entry(QByteArray(16 * 1024, 'x')), 0, 0, context()).cut);
        // One byte over the head is enough: 16384 bytes are shown whole, 16385 are marked as cut.
        QVERIFY(clipItemRowFor(entry(QByteArray(16 * 1024 + 1, 'x')), 0, 0, context()).cut);
        // File lists obey the same limit on their stored bytes, even when, as here, the data is
        // one long line.
        QVERIFY(clipItemRowFor(entry(QByteArray(20000, 'x'), ClipFormat::fileList), 0, 0, context())
                    .cut);
    }

    void layoutCutsBelowTheCap_data()
    {
        QTest::addColumn<QString>("text");
        // `moreFollows` tells the layout that its text is only the head of a longer one. The last
        // row shows the effect: "short head" fits easily and still counts as cut, because there is
        // more that the layout never saw.
        QTest::addColumn<bool>("moreFollows");
        QTest::addColumn<bool>("cut");
        QTest::newRow("one line") << "hello" << false << false;
        QTest::newRow("three lines") << "a\nb\nc" << false << false;
        QTest::newRow("twenty lines") << QString("line\n").repeated(20) << false << true;
        QTest::newRow("one long paragraph") << QString("word ").repeated(400) << false << true;
        QTest::newRow("a head that fits") << "short head" << true << true;
    }
    void layoutCutsBelowTheCap()
    {
        QFETCH(QString, text);
        QFETCH(bool, moreFollows);
        QFETCH(bool, cut);
        constexpr qreal width = 200;
        QTextLayout layout;
        const PreviewTextFit fit = layoutPreviewText(layout, text, {}, width, 100, moreFollows);
        QCOMPARE(fit.cut, cut);
        // Also a guard for the code below: a failed check leaves the test here, so `fit.lines - 1`
        // can't become -1.
        QVERIFY(fit.lines > 0);
        QVERIFY(fit.height <= 100);
        // Exactly the kept lines lie in the row; the rest are moved out of it.
        int inside = 0;
        // Counts lines by their top edge against the cap of 100 passed to the layout. If a dropped
        // line kept its place, a painter drawing the whole layout would show it, and the count
        // would exceed `fit.lines`.
        for (int i = 0; i < layout.lineCount(); ++i)
            inside += layout.lineAt(i).y() < 100 ? 1 : 0;
        QCOMPARE(inside, fit.lines);
        const QTextLine last = layout.lineAt(fit.lines - 1);
        // The half pixel allows for fractional text widths. When nothing was cut no ellipsis is
        // needed, and every line the layout made must have been kept.
        if (cut) // room for the ellipsis after the last line kept
            QVERIFY(last.x() + last.naturalTextWidth() + previewEllipsisWidth() <= width + 0.5);
        else
            QCOMPARE(fit.lines, layout.lineCount());
    }

    void highlight_data()
    {
        QTest::addColumn<bool>("searched");
        QTest::addColumn<QString>("highlighted");
        QTest::newRow("searched: every a and b") << true << QStringLiteral("babab");
        QTest::newRow("not searched: none") << false << QString();
    }
    void highlight()
    {
        QFETCH(bool, searched);
        QFETCH(QString, highlighted);
        // The search characters are set in both rows of the table, so only the entry's `searched`
        // flag can make the difference. In "big cab xab" the matches in order are b, a, b, a, b.
        const ClipItemRowContext c = context({U'a', U'b'});
        const ClipPreview p = textPreviewFor(entry("big cab xab", ClipFormat::plainText, searched), c);
        QCOMPARE(charsIn(p, c.scheme.highlight), highlighted);
        // Comparing the sizes shows that no character is left without a colour: of 11 characters 5
        // are highlighted and the other 6, spaces included, are normal.
        QCOMPARE(charsIn(p, p.normalColor).size(), p.text.size() - highlighted.size());
    }

    void highlightCountsCodePoints()
    {
        // U+1F600 is one code point in two UTF-16 units; a lone surrogate stands for itself.
        const QString text = QString::fromUcs4(U"x\U0001F600y");
        const auto runs = colourRuns(text, {U'\U0001F600'}, true, Qt::black, Qt::red);
        // The runs are "x" at 0, the emoji at 1 with length 2, and "y" at 3. Matching goes by code
        // point while positions stay in UTF-16 units; a run of length 1 would colour half a
        // surrogate pair.
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[1].start, 1);
        QCOMPARE(runs[1].length, 2);
        QCOMPARE(runs[1].color, QColor(Qt::red));
        const QString lone = QString(QChar(0xD800)) + QStringLiteral("a");
        // The unpaired surrogate forms a run of its own in the normal colour, and the "a" behind
        // it still matches, so broken text does not upset the scan.
        QCOMPARE(colourRuns(lone, {U'a'}, true, Qt::black, Qt::red).size(), 2);
    }

    void fileListIcons_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("directories");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("icon");
        const QString dir = QDir::tempPath();
        // This URI has no trailing slash, so its shape alone says "file"; the rows using it count
        // a folder only because the lookup finds one on disk. The "/no/such" paths don't exist and
        // are judged by their ending.
        const QString dirUri = QUrl::fromLocalFile(dir).toString();
        QTest::newRow("one existing folder") << QStringList{dirUri} << 1 << 0 << int(ClipTypeIcon::folder);
        QTest::newRow("two files")
            << QStringList{"file:///no/such/a.txt", "file:///no/such/b.txt"} << 0 << 2
            << int(ClipTypeIcon::twoFiles);
        QTest::newRow("folder and file")
            << QStringList{dirUri, "file:///no/such/a.txt"} << 1 << 1 << int(ClipTypeIcon::folderAndFile);
        QTest::newRow("trailing backslash, missing")
            << QStringList{"C:\\no\\such\\dir\\"} << 1 << 0 << int(ClipTypeIcon::folder);
        QTest::newRow("file URI ending in /")
            << QStringList{"file:///no/such/dir/", "file:///no/such/other/"} << 2 << 0
            << int(ClipTypeIcon::twoFolders);
        QTest::newRow("one missing file") << QStringList{"file:///no/such/x"} << 0 << 1 << int(ClipTypeIcon::file);
        // Blank lines count neither as files nor as folders, and with both counts at zero the icon
        // falls back to the single file.
        QTest::newRow("blank lines only") << QStringList{"  ", ""} << 0 << 0 << int(ClipTypeIcon::file);
    }
    void fileListIcons()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, directories);
        QFETCH(int, files);
        QFETCH(int, icon);
        const ClipPreview p =
            filePreviewFor(entry(lines.join(QStringLiteral("\r\n")).toUtf8(), ClipFormat::fileList),
                           false, context());
        QCOMPARE(p.directoryCount, directories);
        QCOMPARE(p.fileCount, files);
        QCOMPARE(int(p.icon), icon);
    }

    void directoryTestFollowsTheFileSystem()
    {
        QTemporaryDir tmp;
        const QString plain = tmp.path() + QStringLiteral("/sub");
        const DirectoryLookup lookup = context().isDirectory;
        // The same path is asked before and after the folder is made. The answer has to change, so
        // nothing may remember the first one at this level; remembering is left to
        // `PathKindProbe`.
        QVERIFY(!looksLikeDirectoryPath(plain, lookup));
        QVERIFY(QDir().mkdir(plain));
        QVERIFY(looksLikeDirectoryPath(plain, lookup));
        QVERIFY(looksLikeDirectoryPath(QStringLiteral("file://") + plain, lookup));
        QVERIFY(!looksLikeDirectoryPath(QStringLiteral("https://example.com/a"), lookup));
        // A web address can't be looked up on disk, so only the trailing slash makes it count as a
        // folder.
        QVERIFY(looksLikeDirectoryPath(QStringLiteral("https://example.com/a/"), lookup));
        // Without a lookup nothing is asked: only the line's shape counts.
        QVERIFY(!looksLikeDirectoryPath(plain));
    }

    // Stored lines carry the names' own characters; a folder named "a%41" is not "aA".
    void directoryTestTakesStoredLinesLiterally()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("a%41 b")));
        QStringList asked;
        // Records each path it is asked about, so the test can check the exact question and not
        // just the result.
        const DirectoryLookup lookup = [&](const QString &path) {
            asked << path;
            return std::optional<bool>(QFileInfo(path).isDir());
        };
        QVERIFY(looksLikeDirectoryPath(QStringLiteral("file://") + tmp.path() + QStringLiteral("/a%41 b"), lookup));
        QCOMPARE(asked, QStringList{tmp.path() + QStringLiteral("/a%41 b")});
    }

    void pathKindProbeNeverAsksOnTheCallersThread()
    {
        QTemporaryDir tmp;
        PathKindProbe probe;
        // The spy is connected before the first question, so the change that question leads to
        // can't be missed.
        QSignalSpy changed(&probe, &PathKindProbe::changed);
        // The first question is answered from memory only: nothing is known yet.
        QCOMPARE(probe.isDirectory(tmp.path()), std::nullopt);
        QCOMPARE(probe.isDirectory(tmp.path()), std::nullopt); // asked once, not twice
        QCOMPARE(probe.pendingProbes(), 1);
        QVERIFY(changed.wait(5000));
        QCOMPARE(probe.isDirectory(tmp.path()), std::optional<bool>(true));
        QCOMPARE(probe.pendingProbes(), 0);

        // A file: the answer is false and arrives as a change too.
        const QString file = tmp.filePath(QStringLiteral("f.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(probe.isDirectory(file), std::nullopt);
        // Asks again and again while the event loop runs, until the remembered answer replaces the
        // empty one. The file was created and closed before the first question, so what the probe
        // finds is an existing file, not a missing path.
        QTRY_COMPARE(probe.isDirectory(file), std::optional<bool>(false));
    }

    // A row built before the probe answered shows the line's shape; the list rebuilds it once
    // the answer is in.
    void fileListRowsLearnDirectoriesLater()
    {
        QTemporaryDir tmp;
        PathKindProbe probe;
        ClipItemRowContext c = context();
        c.isDirectory = [&](const QString &path) { return probe.isDirectory(path); };
        const ClipItem files = entry((QStringLiteral("file://") + tmp.path()).toUtf8(), ClipFormat::fileList);
        // Building this row is also what puts the question to the probe. With no answer yet, the
        // missing trailing slash makes the path look like a file.
        QCOMPARE(int(clipItemRowFor(files, 0, 0, c).preview.icon), int(ClipTypeIcon::file));
        QSignalSpy changed(&probe, &PathKindProbe::changed);
        QVERIFY(changed.wait(5000));
        // The row has to be built anew to show the folder: the preview is computed at build time
        // and does not follow the probe by itself.
        QCOMPARE(int(clipItemRowFor(files, 0, 0, c).preview.icon), int(ClipTypeIcon::folder));
    }

    void unavailableSourceIsGreyedOutButTappable()
    {
        ClipItemRowContext c = context({U'a'});
        c.isSourceUnavailable = [](const QString &source) { return source == "phone"; };
        const ClipItem files = entry("file:///a/x.txt", ClipFormat::fileList, true, "phone");
        const ClipItemRow row = clipItemRowFor(files, 3, 0, c);
        QVERIFY(row.sourceUnavailable);
        QVERIFY(row.tappable());
        // The entry is marked as searched and its path contains an "a", so it would normally show
        // a highlight. The disabled colour has to win in every run.
        for (const ClipTextRun &r : row.preview.runs)
            QCOMPARE(r.color, c.scheme.disabled);
        // The same entry from a reachable device shows its matches.
        const ClipItemRow fine =
            clipItemRowFor(entry("file:///a/x.txt", ClipFormat::fileList, true, "laptop"), 3, 0, c);
        QVERIFY(!fine.sourceUnavailable);
        QCOMPARE(charsIn(fine.preview, c.scheme.highlight), QStringLiteral("a"));
        // Only file lists ask about their source.
        QVERIFY(!clipItemRowFor(entry("a", ClipFormat::plainText, false, "phone"), 0, 0, c).sourceUnavailable);
    }

    void copyingShowsTheSpinnerAndTakesNoInput()
    {
        ClipItemRowContext c = context();
        const ClipItem files = entry("file:///a/x.txt", ClipFormat::fileList, false, "phone");
        // Copying is looked up by entry id each time a row is built; it is not stored in the
        // entry. That is why swapping the callback further down is enough to make the same entry
        // tappable again.
        c.isRemoteCopying = [&](const QString &id) { return id == files.id(); };
        const ClipItemRow row = clipItemRowFor(files, 0, 1, c);
        QVERIFY(row.copying);
        QVERIFY(!row.tappable());
        QVERIFY(!row.focusable());
        QCOMPARE(row.label, QStringLiteral("1")); // kept for when the copy ends
        c.isRemoteCopying = [](const QString &) { return false; };
        QVERIFY(clipItemRowFor(files, 0, 1, c).tappable());
    }

    void labels_data()
    {
        QTest::addColumn<int>("visualIndex");
        QTest::addColumn<QString>("label");
        // Labels run through the ten digits and then the 26 letters: visual index 10 gives "a" and
        // 10 + 25 = 35 gives "z". From 36 on, and at -1 for a row out of view, there is no label.
        QTest::newRow("first") << 0 << "0";
        QTest::newRow("tenth") << 9 << "9";
        QTest::newRow("11th") << 10 << "a";
        QTest::newRow("36th") << 35 << "z";
        QTest::newRow("37th") << 36 << "";
        QTest::newRow("not visible") << -1 << "";
    }
    void labels()
    {
        QFETCH(int, visualIndex);
        QFETCH(QString, label);
        // The entry's own index stays at 50, past the last label, which shows that the label
        // follows the position on screen and not the place in the history.
        QCOMPARE(clipItemRowFor(entry("x"), 50, visualIndex, context()).label, label);
    }

    void nullPreviews()
    {
        // An image without bytes shows "null"; the row stays tappable.
        const ClipItemRow empty = clipItemRowFor(entry({}, ClipFormat::png), 0, 0, context());
        QCOMPARE(empty.preview.kind, ClipPreview::Kind::line);
        QCOMPARE(empty.preview.text, QStringLiteral("null"));
        QVERIFY(empty.tappable());
        // The counterpart with bytes: the same format now gives a picture preview, so the "null"
        // line comes from the missing data and not from the format.
        QCOMPARE(clipItemRowFor(entry(png(4, 4), ClipFormat::png), 0, 0, context()).preview.kind,
                 ClipPreview::Kind::picture);
    }

    void pictureSizes_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QSizeF>("shown");
        // Pixels are first divided by the device pixel ratio and then shrunk to the row's width,
        // keeping the proportions. Here 4000 x 3000 at ratio 2 is 2000 x 1500, and fitting that
        // into 400 gives 400 x 300. The second row ends at 50 x 25, as it already fits.
        QTest::newRow("4000x3000 @2 in 400") << QSize(4000, 3000) << 2.0 << 400.0 << QSizeF(400, 300);
        QTest::newRow("100x50 @2") << QSize(100, 50) << 2.0 << 400.0 << QSizeF(50, 25);
        QTest::newRow("narrow row") << QSize(800, 200) << 1.0 << 200.0 << QSizeF(200, 50);
        QTest::newRow("never enlarged") << QSize(10, 10) << 1.0 << 900.0 << QSizeF(10, 10);
    }
    void pictureSizes()
    {
        QFETCH(QSize, pixels);
        QFETCH(qreal, dpr);
        QFETCH(qreal, width);
        QFETCH(QSizeF, shown);
        QCOMPARE(imageDisplaySize(pixels, dpr, width), shown);
    }

    void imageCacheDecodesOnce()
    {
        ClipImageCache cache;
        const QByteArray bytes = png(64, 32);
        QCOMPARE(cache.header("a", bytes).pixels, QSize(64, 32));
        // A picture this small is decoded within the call, so the result is there at once. Reading
        // the header just before does not count as a decode, which the count of 1 below confirms.
        const auto first = cache.picture("a", bytes, QSize(32, 16));
        QVERIFY(first);
        QCOMPARE(first->size(), QSize(32, 16));
        QVERIFY(cache.picture("a", bytes, QSize(32, 16)));
        QCOMPARE(cache.decodeCount(), 1);
        cache.release();
        QCOMPARE(cache.usedBytes(), 0);
    }

    void imageCacheDecodesLargePicturesOffTheUiThread()
    {
        ClipImageCache cache;
        // Sends even this small picture through a worker, so the test doesn't depend on the size
        // at which the cache would do so by itself.
        cache.setAlwaysAsyncForTesting(true);
        QSignalSpy ready(&cache, &ClipImageCache::ready);
        const QByteArray bytes = png(300, 200);
        // The first request returns nothing and starts the decode. The caller has to ask again
        // after `ready`, which carries the picture's id, and that second request is served without
        // another decode.
        QVERIFY(!cache.picture("big", bytes, QSize(150, 100)));
        QCOMPARE(cache.pendingDecodes(), 1);
        QVERIFY(ready.wait(5000));
        QCOMPARE(ready.first().first().toString(), QStringLiteral("big"));
        QCOMPARE(cache.picture("big", bytes, QSize(150, 100))->size(), QSize(150, 100));
        QCOMPARE(cache.decodeCount(), 1);
    }

    // A row without bytes draws from the cache: the cache says when it holds a decoded
    // picture (the bytes may go) and when a row found none (the bytes must come back).
    void imageCacheReportsHeldAndMissingPictures()
    {
        ClipImageCache cache;
        cache.setAlwaysAsyncForTesting(true);
        QSignalSpy held(&cache, &ClipImageCache::pictureHeld);
        QSignalSpy missing(&cache, &ClipImageCache::pictureMissing);
        QSignalSpy released(&cache, &ClipImageCache::released);
        const QByteArray bytes = png(300, 200);
        QVERIFY(!cache.picture("p", bytes, QSize(150, 100)));
        QVERIFY(held.wait(5000));
        QCOMPARE(held.first().first().toString(), QStringLiteral("p"));
        QVERIFY(cache.cachedPicture("p", QSize(150, 100)));

        // Another size (the row got narrower): missing, reported once from the event loop.
        QVERIFY(!cache.cachedPicture("p", QSize(75, 50)));
        QVERIFY(!cache.cachedPicture("p", QSize(75, 50)));
        // Nothing has been emitted yet, although two lookups failed: the report waits for the
        // event loop, where both end up as one signal. A listener is therefore not called in the
        // middle of painting a row.
        QCOMPARE(missing.size(), 0);
        QTRY_COMPARE(missing.size(), 1);
        QCOMPARE(missing.first().first().toString(), QStringLiteral("p"));

        // Decoded again at the new size: held, and a later loss is reported again.
        QVERIFY(!cache.picture("p", bytes, QSize(75, 50)));
        QVERIFY(held.wait(5000));
        // Dropping everything announces itself through `released`. The lookup that follows misses
        // and is reported anew, so an earlier report for the same id must not silence this one.
        cache.release();
        QCOMPARE(released.size(), 1);
        QVERIFY(!cache.cachedPicture("p", QSize(75, 50)));
        QTRY_COMPARE(missing.size(), 2);

        // A picture that failed is never asked for again.
        const QByteArray junk("\x89PNG not really", 15);
        QVERIFY(!cache.picture("bad", junk, QSize(10, 10)));
        QVERIFY(!cache.cachedPicture("bad", QSize(10, 10)));
        // Lets the event loop run long enough for a queued report to arrive. Without the wait the
        // count would still be 2 even if the failed picture had been asked for.
        QTest::qWait(20);
        QCOMPARE(missing.size(), 2);
    }

    // Hostile or broken picture bytes never make the list decode more than it shows, never
    // reach a non-raster decoder, and end as the undecodable-picture row.
    void hostilePictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("headerReadable"); // the cache may look at the header
        QTest::newRow("PNG declaring 50000x50000") << pngDeclaring(50000, 50000) << false;
        QTest::newRow("PNG declaring 1x2000000000") << pngDeclaring(1, 2000000000) << false;
        QTest::newRow("SVG in a PNG entry")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='90000' height='90000'>"
                          "<rect width='90000' height='90000' fill='red'/></svg>")
            << false;
        QTest::newRow("XPM in a PNG entry")
            << QByteArray("/* XPM */\nstatic char *x[] = {\"20000 20000 1 1\", \"a c #fff\"};") << false;
        // Half of a noisy picture still holds the complete header but ends inside the pixel data.
        // That makes it the one row whose header can be read while its decode fails.
        const QByteArray whole = noisyPng(64, 64);
        QTest::newRow("truncated PNG") << whole.first(whole.size() / 2) << true;
        QTest::newRow("JPEG signature only") << QByteArray("\xff\xd8\xff\xe0", 4) << false;
        // The length is given explicitly because the bytes contain zeros; without it the array
        // would end after the first three.
        QTest::newRow("TIFF signature only") << QByteArray("II*\0\x08\0\0\0", 8) << false;
    }
    void hostilePictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, headerReadable);
        ClipImageCache cache;
        cache.setAlwaysAsyncForTesting(true);
        QSignalSpy ready(&cache, &ClipImageCache::ready);
        QCOMPARE(cache.header("x", bytes).readable, headerReadable);
        QVERIFY(!cache.picture("x", bytes, QSize(300, 300)));
        if (headerReadable) {
            // `ready` is emitted for a failed decode as well, so a row waiting for its picture
            // learns that none will come.
            QVERIFY(ready.wait(5000)); // a decode was tried on a worker and failed
            QCOMPARE(cache.decodeCount(), 1);
        } else {
            // When the header is refused, the failure is settled within the call: no decode is
            // counted and none is left pending.
            QCOMPARE(cache.decodeCount(), 0); // nothing decoded at all
            QCOMPARE(cache.pendingDecodes(), 0);
        }
        QVERIFY(cache.isUndecodable("x"));
        // Asking again after the failure still gives no picture, whichever of the two ways it
        // failed.
        QVERIFY(!cache.picture("x", bytes, QSize(300, 300)));
    }

    void picturesUpToTheCapAreShown()
    {
        // Large but honest: decoded on a worker, at the preview size.
        ClipImageCache cache;
        // The asynchronous mode is not forced here, so the cache itself has to send 12 million
        // pixels to a worker, unlike the 64 x 32 picture it decodes on the spot.
        QSignalSpy ready(&cache, &ClipImageCache::ready);
        const QByteArray bytes = png(4000, 3000);
        QCOMPARE(cache.header("photo", bytes).pixels, QSize(4000, 3000));
        QVERIFY(!cache.picture("photo", bytes, QSize(400, 300)));
        QVERIFY(ready.wait(10000));
        QCOMPARE(cache.picture("photo", bytes, QSize(400, 300))->size(), QSize(400, 300));
    }

    void undecodableImage()
    {
        ClipImageCache cache;
        const QByteArray junk("\x89PNG not really", 15);
        QVERIFY(!cache.header("bad", junk).readable);
        QVERIFY(!cache.picture("bad", junk, QSize(10, 10)));
        QVERIFY(cache.isUndecodable("bad"));
        // The size is counted in units of 1024 bytes: 12588 / 1024 = 12.29, shown as 12.3.
        // Dividing by 1000 would give 12.6.
        QCOMPARE(undecodableImageLine(ClipFormat::png, 12 * 1024 + 300),
                 QStringLiteral("image could not be shown (PNG, 12.3 kB)"));
    }
};

// Supplies the application object that the signal waits and the text layout depend on. The moc
// include below is needed because the class with `Q_OBJECT` is defined in a source file and not in
// a header.
QTEST_MAIN(TestClipItemRow)
#include "tst_clip_item_row.moc"
