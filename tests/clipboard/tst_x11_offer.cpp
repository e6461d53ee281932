// How the X11 adapter maps an owner's TARGETS onto formats, and how it reads uri-lists.

#include "core_lib_errors.h"
#include "x11_clipboard_item.h"
#include "x11_offer.h"
#include "x11_uri_list.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <cstring>

using namespace tallybird;
using F = ClipFormat;

// Checks the pure mapping side of the X11 adapter with literal target names and byte arrays, so
// nothing here asks an X server. Each _data method fills a table, and Qt Test runs the method of
// the same name once per row, which fetches the columns by name and type. The rows cover which
// formats an offer yields and in what order, how another image type turns into PNG, and which
// lines of a uri-list survive. The list of formats is itself a column type, hence its meta-type
// declaration at global scope, ahead of the tables.
Q_DECLARE_METATYPE(QList<tallybird::ClipFormat>)

class TestX11Offer : public QObject
{
    Q_OBJECT
private slots:
    void choice_data()
    {
        QTest::addColumn<QByteArrayList>("targets");
        QTest::addColumn<QList<ClipFormat>>("formats");   // availableFormats(all), in order
        QTest::addColumn<QByteArray>("textTarget");       // what plainText is read from
        // True when PNG is on offer only because another image type can be converted to it; an
        // owner that lists image/png itself gives false.
        QTest::addColumn<bool>("pngConverted");

        QTest::newRow("protocol targets filtered")
            << QByteArrayList{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "UTF8_STRING"}
            << QList<F>{F::plainText} << QByteArray("UTF8_STRING") << false;
        QTest::newRow("png before text")
            << QByteArrayList{"TARGETS", "image/png", "text/plain"}
            << QList<F>{F::png, F::plainText} << QByteArray("text/plain") << false;
        // Position and reading target are decided separately: STRING at index 0 puts plainText
        // ahead of the png at index 2, yet the text is read from UTF8_STRING at index 3.
        QTest::newRow("text before png, UTF-8 target preferred for reading")
            << QByteArrayList{"STRING", "text/plain", "image/png", "UTF8_STRING"}
            << QList<F>{F::plainText, F::png} << QByteArray("UTF8_STRING") << false;
        QTest::newRow("charset spelling")
            << QByteArrayList{"text/plain", "text/plain;charset=UTF-8"}
            << QList<F>{F::plainText} << QByteArray("text/plain;charset=UTF-8") << false;
        QTest::newRow("compound text before text/plain, STRING and TEXT, at the first text target")
            << QByteArrayList{"image/png", "TEXT", "STRING", "text/plain", "COMPOUND_TEXT"}
            << QList<F>{F::png, F::plainText} << QByteArray("COMPOUND_TEXT") << false;
        QTest::newRow("UTF-8 before compound text")
            << QByteArrayList{"COMPOUND_TEXT", "UTF8_STRING"} << QList<F>{F::plainText}
            << QByteArray("UTF8_STRING") << false;
        QTest::newRow("STRING before TEXT") << QByteArrayList{"TEXT", "STRING"}
                                            << QList<F>{F::plainText} << QByteArray("STRING") << false;
        QTest::newRow("TEXT alone") << QByteArrayList{"TEXT"} << QList<F>{F::plainText}
                                    << QByteArray("TEXT") << false;
        // image/bmp is convertible in this test, but image/png is offered directly, so PNG is not
        // marked as converted and bmp adds no format of its own.
        QTest::newRow("a Qt image owner: the first of our types")
            << QByteArrayList{"application/x-qt-image", "image/png", "image/bmp", "image/jpeg",
                              "image/tiff", "image/webp", "image/gif"}
            << QList<F>{F::png, F::jpeg, F::tiff, F::webp, F::gif} << QByteArray() << false;
        // Target names are compared exactly: an x- prefix, a parameter or other letter case each
        // make a different target. None of the three is in the convertible list that choice()
        // passes either, so no converted PNG appears.
        QTest::newRow("webp only under image/webp")
            << QByteArrayList{"image/x-webp", "image/webp;q=1", "IMAGE/WEBP"} << QList<F>{}
            << QByteArray() << false;
        // The converted PNG takes the place of the type it is made from: image/bmp stands before
        // text/plain, so png comes before plainText.
        QTest::newRow("another image type becomes a converted png")
            << QByteArrayList{"text/html", "image/bmp", "text/plain"}
            << QList<F>{F::png, F::plainText} << QByteArray("text/plain") << true;
        QTest::newRow("uri-list")
            << QByteArrayList{"x-special/gnome-copied-files", "text/plain", "text/uri-list"}
            << QList<F>{F::plainText, F::fileList} << QByteArray("text/plain") << false;
        QTest::newRow("vector images are never converted")
            << QByteArrayList{"image/svg+xml", "image/svg+xml-compressed", "text/plain"}
            << QList<F>{F::plainText} << QByteArray("text/plain") << false;
        // An empty target name is tolerated, and with no text target at all the reading target is
        // an empty byte array.
        QTest::newRow("nothing we know") << QByteArrayList{"text/html", "application/x-foo", ""}
                                         << QList<F>{} << QByteArray() << false;
    }

    void choice()
    {
        QFETCH(QByteArrayList, targets);
        QFETCH(QList<ClipFormat>, formats);
        QFETCH(QByteArray, textTarget);
        QFETCH(bool, pngConverted);

        // The second argument names the image types that may be converted. The SVG types are
        // listed on purpose: the vector row must still yield no PNG although they are in the list.
        const X11Offer offer = X11Offer::fromTargets(
            targets, {"image/svg+xml", "image/svg+xml-compressed", "image/bmp", "image/png"});
        const QList<F> all(kAllClipFormats.begin(), kAllClipFormats.end());
        QCOMPARE(offer.availableFormats(all), formats);
        QCOMPARE(offer.targetFor(F::plainText), textTarget);
        QCOMPARE(offer.convertsFrom(F::png), pngConverted);
        // Protocol targets have to be gone from the stored list too, not merely yield no format.
        QVERIFY(!offer.targets().contains("TARGETS"));
        // A request for fewer formats keeps the owner's order of those.
        const QList<F> reversed(all.rbegin(), all.rend());
        QCOMPARE(offer.availableFormats(reversed), formats);
    }

    // Duplicates collapse and the work stays linear however long the list is.
    void longTargetLists()
    {
        QByteArrayList targets(100000, QByteArray("text/plain"));
        for (int i = 0; i < 20000; ++i)
            targets.append("x-junk-" + QByteArray::number(i));
        targets.append("image/png");
        const X11Offer offer = X11Offer::fromTargets(targets);
        // 100000 copies of text/plain count once, plus 20000 distinct junk names and one
        // image/png: 1 + 20000 + 1 = 20002.
        QCOMPARE(offer.targets().size(), 20002);
        QCOMPARE(offer.targets().front(), QByteArray("text/plain"));
        const QList<F> all(kAllClipFormats.begin(), kAllClipFormats.end());
        QCOMPARE(offer.availableFormats(all), (QList<F>{F::plainText, F::png}));
    }

    // Conversion of another raster type to PNG: the owner's type picks the decoder, the
    // declared size is checked before anything is decoded.
    void convertToPng_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error"); // empty: converts

        // Unequal sides make a swapped width and height show up in the size check.
        QImage small(7, 5, QImage::Format_RGB32);
        small.fill(Qt::red);
        QByteArray bmp;
        {
            QBuffer b(&bmp);
            b.open(QIODevice::WriteOnly);
            small.save(&b, "BMP");
        }
        QByteArray png;
        {
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            small.save(&b, "PNG");
        }
        // A BMP header that declares 8000 x 7000 pixels (56 million) and carries none.
        QByteArray huge = bmp.left(54);
        // The header is 14 bytes of file header and 40 of info header, 54 together, with the width
        // at offset 18 and the height at 22 as 32-bit little-endian numbers. Copying host integers
        // in therefore relies on a little-endian machine.
        const qint32 w = 8000, h = 7000;
        std::memcpy(huge.data() + 18, &w, 4);
        std::memcpy(huge.data() + 22, &h, 4);
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='50000' "
                               "height='50000'><rect width='1' height='1'/></svg>";

        const QString undecodable = QStringLiteral("Exception: The clipboard image could not be decoded");
        QTest::newRow("bmp") << QByteArray("image/bmp") << bmp << QString();
        QTest::newRow("declared size over the cap")
            << QByteArray("image/bmp") << huge
            << QStringLiteral("Exception: The clipboard image is too large to convert");
        // The declared 50000 x 50000 would be over the size cap as well; the expected message
        // shows that the type is judged first.
        QTest::newRow("svg is not a raster type")
            << QByteArray("image/svg+xml") << svg
            << QStringLiteral("Exception: The clipboard image type cannot be converted");
        QTest::newRow("bytes of another type are not sniffed")
            << QByteArray("image/bmp") << png << undecodable;
        // Twenty bytes end in the middle of the width field, so no size can be read.
        QTest::newRow("truncated header") << QByteArray("image/bmp") << bmp.left(20) << undecodable;
        QTest::newRow("empty") << QByteArray("image/bmp") << QByteArray() << undecodable;
    }

    void convertToPng()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        try {
            // Either outcome is checked: a row that expects an error fails on the next line if
            // nothing is thrown, and a row that expects success fails in the catch block, where
            // the message is compared with an empty string.
            const QByteArray png = X11ClipboardItem::convertToPng(bytes, type);
            QVERIFY2(error.isEmpty(), "the conversion should have failed");
            const QImage image = QImage::fromData(png, "PNG");
            QCOMPARE(image.size(), QSize(7, 5));
            // The centre pixel of the 7 x 5 image. Exact equality holds because neither format
            // loses colour here.
            QCOMPARE(image.pixelColor(3, 2), QColor(Qt::red));
        } catch (const Failure &e) {
            QCOMPARE(e.text(), error);
        }
    }

    void passwordHint()
    {
        // The hint is recognised from the target's name alone; no content is fetched for it.
        QVERIFY(X11Offer::fromTargets({"text/plain", "x-kde-passwordManagerHint"})
                    .hasPasswordManagerHint());
        QVERIFY(!X11Offer::fromTargets({"text/plain"}).hasPasswordManagerHint());
    }

    void uriList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("uris");
        // Percent escapes stay as they are: the parser returns URIs, not decoded paths.
        QTest::newRow("CR LF, comment, trailing blank")
            << QByteArray("# copied\r\nfile:///home/u/a%20b.txt\r\nfile:///home/u/c\r\n\r\n")
            << QStringList{"file:///home/u/a%20b.txt", "file:///home/u/c"};
        // The last line counts without a line end, and the host part is kept.
        QTest::newRow("LF only, host form") << QByteArray("file://server/share/x\nfile:///y")
                                            << QStringList{"file://server/share/x", "file:///y"};
        QTest::newRow("not files") << QByteArray("https://example.org/a.png\nmailto:x@y")
                                   << QStringList{};
        // The explicit length of 47 carries the list past its NUL byte; taken as a C string it
        // would end after 45 bytes, before that last line. The good line after the bad ones shows
        // that parsing goes on.
        QTest::newRow("malformed lines skipped")
            << QByteArray("file:///ok\n\xff\xfe\nfile://\nfile:///also%20ok\n::::\n\0\n", 47)
            << QStringList{"file:///ok", "file:///also%20ok"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void uriList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, uris);
        QCOMPARE(parseFileUriList(list), uris);
    }
};

// No GUI application is created: QImage reads and writes these formats without one, so the test
// needs no display.
QTEST_GUILESS_MAIN(TestX11Offer)
#include "tst_x11_offer.moc"
