// The clip item model: capture choices over a fake clipboard item, ids, format name lookup,
// UTF-8 decoding and the record conversion.

#include "clip_item.h"
#include "fake_clipboard.h"
#include "log_capture.h"
#include "wait_task.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using Offer = FakeItemReader::Offer;
using F = ClipFormat;

// QTest::addColumn and QFETCH carry these two types through Qt's meta-type system, which has to
// know them by the time a column uses them. The macro specialises a Qt template, so both lines
// stay at global scope and spell the types out in full.
Q_DECLARE_METATYPE(QList<tallybird::test::FakeItemReader::Offer>)
Q_DECLARE_METATYPE(std::optional<tallybird::ClipFormat>)

namespace {

// Runs both capture steps to their end, one after the other: the reader is first turned into a
// ReaderInfo, then that into a clip item. An empty result means the copy makes no entry. A failed
// read leaves here as an exception, which captureFlagsAndFailures relies on.
std::optional<ClipItem> capture(std::shared_ptr<ClipboardItemReader> reader)
{
    return waitTask(ClipItem::fromReaderInfo(waitTask(ReaderInfo::fromReader(reader))));
}

// Written as hex because the data holds zero bytes, and a QByteArray made from a plain string
// literal would end at the first of them.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace

// Each private slot is one test. The capture tests drive the model through a FakeItemReader, while
// the others build clip items directly and need no clipboard. Nothing is shared between tests
// beyond the environment prepared in initTestCase.
class TestClipItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { isolateEnvironment(); }

    void captureChoice_data()
    {
        // Every row must stream its values in the order of these columns, and captureChoice
        // fetches them by the same names and types. An empty format stands for a copy that makes
        // no entry.
        QTest::addColumn<QList<Offer>>("offers");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<std::optional<ClipFormat>>("format");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("synthesized");

        // Offers are filled by position: format, bytes, synthesized, isVirtual, fails, noValue.
        // The next two rows share this list and differ only in whether the reader answers inside
        // the call or later from the event loop.
        const QList<Offer> textThenFile = {{F::plainText, "notes"},
                                           {F::fileList, "file:///C:/dir/x.txt"}};
        QTest::newRow("file list wins over text offered first")
            << textThenFile << false << std::optional(F::fileList)
            << QByteArray("file:///C:/dir/x.txt") << false;
        QTest::newRow("file list wins, answers from the event loop")
            << textThenFile << true << std::optional(F::fileList)
            << QByteArray("file:///C:/dir/x.txt") << false;
        QTest::newRow("png offered first")
            << QList<Offer>{{F::png, kPng}, {F::plainText, "caption"}} << false
            << std::optional(F::png) << kPng << false;
        // The third field marks the text as synthesized while the png is not, so the last column
        // shows that the flag comes from the chosen offer.
        QTest::newRow("text offered first")
            << QList<Offer>{{F::plainText, "caption", true}, {F::png, kPng}} << true
            << std::optional(F::plainText) << QByteArray("caption") << true;
        // %20 becomes a space and %C3%A9 the two bytes c3 a9, which together are one UTF-8
        // character and are kept as bytes.
        QTest::newRow("percent-escapes decoded, UTF-8 kept")
            << QList<Offer>{{F::fileList, "file:///C:/dir/a%20b%C3%A9.txt"}} << false
            << std::optional(F::fileList) << QByteArray("file:///C:/dir/a b\xc3\xa9.txt")
            << false;
        // %25 decodes to a percent sign, leaving a%41. A second pass would turn that into aA and
        // name another file.
        QTest::newRow("decoded once: a%2541 stays a%41")
            << QList<Offer>{{F::fileList, "file:///tmp/a%2541.txt"}} << false
            << std::optional(F::fileList) << QByteArray("file:///tmp/a%41.txt") << false;
        // Names a line cannot hold make no entry, not two paths, not another name, and not the
        // text the item also offers.
        QTest::newRow("line feed in a file name")
            << QList<Offer>{{F::fileList, "file:///tmp/a%0Ab.txt"}, {F::plainText, "a"}} << false
            << std::optional<ClipFormat>() << QByteArray() << false;
        QTest::newRow("NUL in a file name")
            << QList<Offer>{{F::fileList, "file:///tmp/a%00b.txt"}} << true
            << std::optional<ClipFormat>() << QByteArray() << false;
        // %E9 decodes to the single byte e9, which in UTF-8 must be followed by two continuation
        // bytes. Here a dot follows, so the name is malformed.
        QTest::newRow("file name not UTF-8 once decoded")
            << QList<Offer>{{F::fileList, "file:///tmp/caf%E9.txt"}} << false
            << std::optional<ClipFormat>() << QByteArray() << false;
        // Paths in a file list are separated by line feeds, so a carriage return inside a name
        // does not split it.
        QTest::newRow("carriage return is carried")
            << QList<Offer>{{F::fileList, "file:///tmp/a%0Db"}} << false
            << std::optional(F::fileList) << QByteArray("file:///tmp/a\rb") << false;
        // The png is chosen because it is offered first, and its lack of bytes ends the capture:
        // the text behind it is not tried.
        QTest::newRow("empty png makes no entry")
            << QList<Offer>{{F::png, QByteArray()}, {F::plainText, "t"}} << false
            << std::optional<ClipFormat>() << QByteArray() << false;
        // The last field is noValue: the reader claims to provide a file list, then answers with
        // nothing. Unlike the empty png above, this does not end the capture, and the gif is
        // taken.
        QTest::newRow("file list without a value falls back to the offer order")
            << QList<Offer>{{F::gif, "GIF89a"}, {F::fileList, "", false, false, false, true}}
            << false << std::optional(F::gif) << QByteArray("GIF89a") << false;
        QTest::newRow("text without a value")
            << QList<Offer>{{F::plainText, "", false, false, false, true}} << true
            << std::optional<ClipFormat>() << QByteArray() << false;
        QTest::newRow("nothing capturable") << QList<Offer>{} << false
                                            << std::optional<ClipFormat>() << QByteArray() << false;
        QTest::newRow("text with CR LF kept as is")
            << QList<Offer>{{F::plainText, "a\r\nb\r\n"}} << false
            << std::optional(F::plainText) << QByteArray("a\r\nb\r\n") << false;
    }

    void captureChoice()
    {
        QFETCH(QList<Offer>, offers);
        QFETCH(bool, deferred);
        QFETCH(std::optional<ClipFormat>, format);
        QFETCH(QByteArray, data);
        QFETCH(bool, synthesized);

        // The function is qualified because the variable declared here is already in scope in its
        // own initializer and hides the function's name.
        const std::optional<ClipItem> item = capture(tallybird::test::item(offers, deferred));
        // Comparing presence first makes the dereference of format below valid: once an item
        // exists, an expected format exists too.
        QCOMPARE(item.has_value(), format.has_value());
        if (!item)
            return;
        QCOMPARE(item->format(), *format);
        QCOMPARE(item->data(), data);
        QCOMPARE(item->isSynthesized(), synthesized);
        // Capture leaves the source empty even for file lists. The device's id appears only in the
        // records that ClipItemManager sends to the core.
        QVERIFY(item->sourceClientId().isEmpty());
        QCOMPARE(item->id(), ClipItem::idFor(*format, data));
    }

    void skippedFileNameIsLoggedWithoutTheName()
    {
        // Must exist before the capture, since it collects only what is logged during its
        // lifetime.
        LogCapture log;
        QVERIFY(!capture(tallybird::test::item({{F::fileList, "file:///tmp/pay%0Aroll.txt"}})));
        // Proves that a line was logged at all; without it the loop below would pass on an empty
        // log.
        QVERIFY(log.contains(QStringLiteral("Skipped a copied file")));
        // The halves around the escaped line feed are checked separately, so the name is caught
        // whether it was logged escaped, decoded or in part.
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(QStringLiteral("pay")) && !line.contains(QStringLiteral("roll")));
    }

    void captureFlagsAndFailures()
    {
        // The flags are the reader's for the chosen format.
        auto item = capture(tallybird::test::item({{F::tiff, "II*\0", false, true}}));
        // The offer sets only its fourth field, isVirtual, so a mix-up of the two flags would show
        // here.
        QVERIFY(item && item->isVirtual() && !item->isSynthesized());

        // A failing read is not swallowed: the caller logs it and drops the change.
        for (bool deferred : {false, true}) {
            // The undeferred reader calls the error callback before readFile returns, the deferred
            // one after it. Both must end as the same exception.
            auto reader = tallybird::test::item({{F::jpeg, "x", false, false, true}}, deferred);
            try {
                capture(reader);
                QFAIL("a failing read must fail the capture");
            } catch (const Failure &e) {
                QCOMPARE(e.text(), QStringLiteral("Exception: read failed"));
            }
        }
    }

    void ids()
    {
        const QByteArray bytes("hello");
        const QString id = ClipItem::idFor(F::plainText, bytes);
        // MD5 over the format name text's UTF-8 followed directly by the data (pinned with
        // md5sum of "text-value (std-13)hello").
        QCOMPARE(id, QStringLiteral("ee93ea7572d3ce33b95e6dff61331fa8"));
        // With no id in the options, the constructor derives the same id as idFor.
        QCOMPARE(ClipItem(F::plainText, QString(), false, false, bytes).id(), id);
        QVERIFY(ClipItem::idFor(F::plainText, "hellp") != id);
        // Equal bytes under another format are another entry, because the format name is part of
        // the hashed input.
        QVERIFY(ClipItem::idFor(F::fileList, bytes) != id);
        QVERIFY(ClipItem::idFor(F::png, bytes) != ClipItem::idFor(F::gif, bytes));
        // An explicit id (from the core) is kept unchanged.
        ClipItemOptions fromCore;
        fromCore.id = QStringLiteral("core-7");
        QCOMPARE(ClipItem(F::png, QString(), false, false, bytes, fromCore).id(), QStringLiteral("core-7"));
    }

    void formatNames()
    {
        QSet<QString> seen;
        for (ClipFormat f : kAllClipFormats) {
            const QString name = formatName(f);
            QCOMPARE(ClipItem::dataFormatFromString(name), std::optional(f));
            // Lookup is case-sensitive. The second condition exempts a name that upper-casing
            // leaves unchanged, which would rightly be found.
            QVERIFY(!ClipItem::dataFormatFromString(name.toUpper()).has_value()
                    || name.toUpper() == name);
            QVERIFY(!ClipItem::dataFormatFromString(name + u' ').has_value());
            seen.insert(name);
        }
        // The set would be smaller if two formats shared a name. The count has to follow when a
        // format is added.
        QCOMPARE(seen.size(), 7);
        QCOMPARE(ClipItem::dataFormatFromString(QStringLiteral("file (PNG)")), std::optional(F::png));
        QVERIFY(!ClipItem::dataFormatFromString(QStringLiteral("file (png)")).has_value());
        QVERIFY(!ClipItem::dataFormatFromString(QString()).has_value());
    }

    void contentAsString()
    {
        QCOMPARE(ClipItem(F::plainText, {}, false, false, "caf\xc3\xa9").contentAsString(),
                 QStringLiteral("caf\u00e9"));
        // Three kinds of malformed input: a lead byte with nothing after it, a byte that never
        // occurs in UTF-8, and an encoded surrogate. The second literal is split because the hex
        // escape would otherwise take in the letter b.
        for (const QByteArray &bad : {QByteArray("\xc3"), QByteArray("a\xff" "b"),
                                      QByteArray("\xed\xa0\x80")}) {
            try {
                ClipItem(F::plainText, {}, false, false, bad).contentAsString();
                QFAIL("malformed UTF-8 must fail");
            } catch (const GenericException &) {
            }
        }
    }

    void recordConversion()
    {
        const ClipItem item(F::fileList, QStringLiteral("dev-1"), true, false, "file:///a");
        const ClipboardListItem record = item.toListItem();
        // The item has a derived id, yet its record goes out with an empty one. In the other
        // direction, the id in the record is kept, as abc shows below.
        QCOMPARE(record.id, std::string());
        QCOMPARE(record.format, std::string("uri-value (std-15)"));
        QCOMPARE(record.sourceClientId, std::string("dev-1"));
        QVERIFY(record.isSynthesized && !record.isVirtual);

        ClipboardListItem fromCore = record;
        fromCore.id = "abc";
        const auto back = ClipItem::fromListItem(fromCore, true);
        QVERIFY(back);
        QCOMPARE(back->id(), QStringLiteral("abc"));
        QCOMPARE(back->data(), QByteArray("file:///a"));
        // The mark comes from the second argument of fromListItem, not from the record.
        QVERIFY(back->searched());
        // A record whose format text is not an exact name gives no item instead of a guessed
        // format.
        fromCore.format = "FILE (PNG)";
        QVERIFY(!ClipItem::fromListItem(fromCore, false));
    }

    void placeholders()
    {
        const ClipItem empty = ClipItem::emptyHistoryPlaceholder();
        QCOMPARE(empty.contentAsString(),
                 QStringLiteral("No items in clipboard history. Start by copying something."));
        // The placeholder is an ordinary plain text item with an id derived in the usual way; the
        // synthesized flag is set although nothing was copied.
        QVERIFY(empty.isSynthesized() && !empty.isVirtual() && empty.format() == F::plainText);
        QCOMPARE(empty.id(), ClipItem::idFor(F::plainText, empty.data()));
        QCOMPARE(ClipItem::noSearchResultsPlaceholder().contentAsString(),
                 QStringLiteral("No search results. Try different keywords."));
    }
};

// Creates a QCoreApplication, so the deferred reader's timers have an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestClipItem)
#include "tst_clip_item.moc"
