// What a history row shows: the preview rules, icons, colours, labels and marks, the picture
// sizes and the image cache.

#include "clip_image_cache.h"
#include "clip_item_row.h"
#include "test_env.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tallybird;
using namespace tallybird::test;

namespace {

ClipItem entry(const QByteArray &data, ClipFormat format = ClipFormat::plainText,
               bool searched = false, const QString &source = {})
{
    return ClipItem(format, source, false, false, data, ClipItemOptions{std::nullopt, searched});
}

ClipItemRowContext context(QSet<char32_t> chars = {})
{
    ClipItemRowContext c;
    c.scheme = ColorScheme::light();
    c.searchChars = std::move(chars);
    return c;
}

// The text of the runs drawn in `colour`.
QString charsIn(const ClipPreview &p, const QColor &colour)
{
    QString out;
    for (const ClipTextRun &r : p.runs)
        if (r.color == colour)
            out += p.text.mid(r.start, r.length);
    return out;
}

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

} // namespace

class TestClipItemRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }

    void textPreviewLineEndsAndTrim()
    {
        const ClipItemRow row = widgetForClipItem(entry("\r\n  hello\r\nworld  "), 0, 0, context());
        QCOMPARE(row.preview.kind, ClipPreview::Kind::text);
        QCOMPARE(row.preview.icon, ClipTypeIcon::notes);
        QCOMPARE(row.preview.text, QStringLiteral("hello\nworld"));
        // A lone CR also breaks the line; the runs cover the whole text.
        const ClipPreview p = _widgetForText(entry("a\rb"), context());
        QCOMPARE(p.text, QStringLiteral("a\nb"));
        QCOMPARE(p.runs.size(), 1);
        QCOMPARE(p.runs[0].length, 3);
    }

    void invalidUtf8ShowsReplacementCharacters()
    {
        const ClipPreview p = _widgetForText(entry(QByteArray("ok \xff\xfe end")), context());
        QVERIFY(p.text.startsWith(QStringLiteral("ok ")));
        QVERIFY(p.text.contains(QChar(0xFFFD)));
        QVERIFY(p.text.endsWith(QStringLiteral(" end")));
    }

    void longTextDecodesOnlyAHead()
    {
        QByteArray big;
        for (int i = 0; i < 100000; ++i)
            big += "line " + QByteArray::number(i) + "\n";
        const ClipPreview p = _widgetForText(entry(big), context());
        QVERIFY(p.text.startsWith(QStringLiteral("line 0\nline 1\n")));
        QVERIFY(p.text.size() < 20000);
        // A multi-byte character at the cut is not split into replacement characters.
        QByteArray euros = QByteArray(16 * 1024 - 1, 'x') + QByteArray("\xe2\x82\xac") + "tail";
        QVERIFY(!previewTextOf(euros).contains(QChar(0xFFFD)));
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
        const ClipItemRowContext c = context({U'a', U'b'});
        const ClipPreview p = _widgetForText(entry("big cab xab", ClipFormat::plainText, searched), c);
        QCOMPARE(charsIn(p, c.scheme.highlight), highlighted);
        QCOMPARE(charsIn(p, p.normalColor).size(), p.text.size() - highlighted.size());
    }

    void highlightCountsCodePoints()
    {
        // U+1F600 is one code point in two UTF-16 units; a lone surrogate stands for itself.
        const QString text = QString::fromUcs4(U"x\U0001F600y");
        const auto runs = colourRuns(text, {U'\U0001F600'}, true, Qt::black, Qt::red);
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[1].start, 1);
        QCOMPARE(runs[1].length, 2);
        QCOMPARE(runs[1].color, QColor(Qt::red));
        const QString lone = QString(QChar(0xD800)) + QStringLiteral("a");
        QCOMPARE(colourRuns(lone, {U'a'}, true, Qt::black, Qt::red).size(), 2);
    }

    void fileListIcons_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("directories");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("icon");
        const QString dir = QDir::tempPath();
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
        QTest::newRow("blank lines only") << QStringList{"  ", ""} << 0 << 0 << int(ClipTypeIcon::file);
    }
    void fileListIcons()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, directories);
        QFETCH(int, files);
        QFETCH(int, icon);
        const ClipPreview p =
            _widgetForFile(entry(lines.join(QStringLiteral("\r\n")).toUtf8(), ClipFormat::fileList),
                           false, context());
        QCOMPARE(p.directoryCount, directories);
        QCOMPARE(p.fileCount, files);
        QCOMPARE(int(p.icon), icon);
    }

    void directoryTestFollowsTheFileSystem()
    {
        QTemporaryDir tmp;
        const QString plain = tmp.path() + QStringLiteral("/sub");
        QVERIFY(!_looksLikeDirectoryPath(plain));
        QVERIFY(QDir().mkdir(plain));
        QVERIFY(_looksLikeDirectoryPath(plain));
        QVERIFY(_looksLikeDirectoryPath(QUrl::fromLocalFile(plain).toString()));
        QVERIFY(!_looksLikeDirectoryPath(QStringLiteral("https://example.com/a")));
        QVERIFY(_looksLikeDirectoryPath(QStringLiteral("https://example.com/a/")));
    }

    void unavailableSourceIsGreyedOutButTappable()
    {
        ClipItemRowContext c = context({U'a'});
        c.isSourceUnavailable = [](const QString &source) { return source == "phone"; };
        const ClipItem files = entry("file:///a/x.txt", ClipFormat::fileList, true, "phone");
        const ClipItemRow row = widgetForClipItem(files, 3, 0, c);
        QVERIFY(row.sourceUnavailable);
        QVERIFY(row.tappable());
        for (const ClipTextRun &r : row.preview.runs)
            QCOMPARE(r.color, c.scheme.disabled);
        // The same entry from a reachable device shows its matches.
        const ClipItemRow fine =
            widgetForClipItem(entry("file:///a/x.txt", ClipFormat::fileList, true, "laptop"), 3, 0, c);
        QVERIFY(!fine.sourceUnavailable);
        QCOMPARE(charsIn(fine.preview, c.scheme.highlight), QStringLiteral("a"));
        // Only file lists ask about their source.
        QVERIFY(!widgetForClipItem(entry("a", ClipFormat::plainText, false, "phone"), 0, 0, c).sourceUnavailable);
    }

    void copyingShowsTheSpinnerAndTakesNoInput()
    {
        ClipItemRowContext c = context();
        const ClipItem files = entry("file:///a/x.txt", ClipFormat::fileList, false, "phone");
        c.isRemoteCopying = [&](const QString &id) { return id == files.id(); };
        const ClipItemRow row = widgetForClipItem(files, 0, 1, c);
        QVERIFY(row.copying);
        QVERIFY(!row.tappable());
        QVERIFY(!row.focusable());
        QCOMPARE(row.label, QStringLiteral("1")); // kept for when the copy ends
        c.isRemoteCopying = [](const QString &) { return false; };
        QVERIFY(widgetForClipItem(files, 0, 1, c).tappable());
    }

    void labels_data()
    {
        QTest::addColumn<int>("visualIndex");
        QTest::addColumn<QString>("label");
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
        QCOMPARE(widgetForClipItem(entry("x"), 50, visualIndex, context()).label, label);
    }

    void nullPreviews()
    {
        // An image without bytes shows "null"; the row stays tappable.
        const ClipItemRow empty = widgetForClipItem(entry({}, ClipFormat::png), 0, 0, context());
        QCOMPARE(empty.preview.kind, ClipPreview::Kind::line);
        QCOMPARE(empty.preview.text, QStringLiteral("null"));
        QVERIFY(empty.tappable());
        QCOMPARE(widgetForClipItem(entry(png(4, 4), ClipFormat::png), 0, 0, context()).preview.kind,
                 ClipPreview::Kind::picture);
    }

    void pictureSizes_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QSizeF>("shown");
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
        cache.setAlwaysAsyncForTesting(true);
        QSignalSpy ready(&cache, &ClipImageCache::ready);
        const QByteArray bytes = png(300, 200);
        QVERIFY(!cache.picture("big", bytes, QSize(150, 100)));
        QCOMPARE(cache.pendingDecodes(), 1);
        QVERIFY(ready.wait(5000));
        QCOMPARE(ready.first().first().toString(), QStringLiteral("big"));
        QCOMPARE(cache.picture("big", bytes, QSize(150, 100))->size(), QSize(150, 100));
        QCOMPARE(cache.decodeCount(), 1);
    }

    void undecodableImage()
    {
        ClipImageCache cache;
        const QByteArray junk("\x89PNG not really", 15);
        QVERIFY(!cache.header("bad", junk).readable);
        QVERIFY(!cache.picture("bad", junk, QSize(10, 10)));
        QVERIFY(cache.isUndecodable("bad"));
        QCOMPARE(undecodableImageLine(ClipFormat::png, 12 * 1024 + 300),
                 QStringLiteral("image could not be shown (PNG, 12.3 kB)"));
    }
};

QTEST_MAIN(TestClipItemRow)
#include "tst_clip_item_row.moc"
