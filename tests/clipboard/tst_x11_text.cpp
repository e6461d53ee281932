// How text an owner sends under each text target becomes Unicode: the encoding follows the
// reply's type or the target, nothing is refused for its bytes, and compound text (with its
// malformed forms) decodes to the characters it designates or to U+FFFD.

#include "x11_text.h"

#include <QTest>

using namespace tallybird::x11text;

namespace {

// The text is read up to its terminating zero, so an expectation cannot hold U+0000. A character
// above U+FFFF, such as U+1F600, arrives as a surrogate pair.
QString u(const char16_t *text) { return QString::fromUtf16(text); }

} // namespace

class TestX11Text : public QObject
{
    Q_OBJECT
private slots:
    // In each row asOffered is true exactly when the expected text, written as UTF-8, gives the
    // sent bytes back. "plain" under STRING is true; caf\xc3\xa9 under STRING is false, because
    // its last two characters would take four bytes in UTF-8.
    void decodeByTarget_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("replyType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asOffered");

        QTest::newRow("UTF8_STRING, valid") << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING")
                                            << QByteArray("h\xc3\xa9") << u(u"h\u00e9") << true;
        // Each invalid byte, a truncated sequence and an encoded surrogate become U+FFFD; the
        // rest is kept.
        QTest::newRow("UTF8_STRING, invalid bytes repaired")
            << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray("ok\xff\xfe!")
            << u(u"ok\ufffd\ufffd!") << false;
        QTest::newRow("UTF8_STRING, cut in a character")
            << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray("caf\xc3")
            << u(u"caf\ufffd") << false;
        // 0x80 is a continuation byte with nothing before it. Latin-1 would turn it into U+0080,
        // so U+FFFD shows that the charset parameter was honoured in upper case and that there is
        // no fall-back to Latin-1.
        QTest::newRow("charset=UTF-8 spelled otherwise, invalid")
            << QByteArray("text/plain; charset=UTF-8") << QByteArray("text/plain; charset=UTF-8")
            << QByteArray("a\x80z") << u(u"a\ufffdz") << false;
        // ICCCM: STRING is ISO 8859-1, also when its bytes happen to be valid UTF-8.
        QTest::newRow("STRING is Latin-1 even when it reads as UTF-8")
            << QByteArray("STRING") << QByteArray("STRING") << QByteArray("caf\xc3\xa9")
            << u(u"caf\u00c3\u00a9") << false;
        QTest::newRow("STRING, ASCII") << QByteArray("STRING") << QByteArray("STRING")
                                       << QByteArray("plain") << u(u"plain") << true;
        QTest::newRow("text/plain, UTF-8") << QByteArray("text/plain") << QByteArray("text/plain")
                                           << QByteArray("\xe2\x82\xac") << u(u"\u20ac") << true;
        // Without a charset the bytes decide. 0xe9 would have to open a three-byte sequence, none
        // follows, and so the whole reply is read as Latin-1 instead of being repaired.
        QTest::newRow("text/plain, not UTF-8: Latin-1")
            << QByteArray("text/plain") << QByteArray("text/plain") << QByteArray("caf\xe9")
            << u(u"caf\u00e9") << false;
        // Asked for TEXT, the owner answers in an encoding of its choice and names it.
        QTest::newRow("TEXT answered as STRING") << QByteArray("TEXT") << QByteArray("STRING")
                                                 << QByteArray("\xc3\xa9") << u(u"\u00c3\u00a9") << false;
        // The same two bytes as in the row before, under the same target: only the reply type
        // differs, so it has to outrank the target.
        QTest::newRow("TEXT answered as UTF8_STRING")
            << QByteArray("TEXT") << QByteArray("UTF8_STRING") << QByteArray("\xc3\xa9")
            << u(u"\u00e9") << true;
        // ESC - B puts the right half of ISO 8859-2 in place, where 0xb1 is U+0105; in Latin-1 it
        // would be U+00B1.
        QTest::newRow("TEXT answered as COMPOUND_TEXT")
            << QByteArray("TEXT") << QByteArray("COMPOUND_TEXT") << QByteArray("\x1b-B\xb1")
            << u(u"\u0105") << false;
        QTest::newRow("TEXT answered as TEXT: as text/plain")
            << QByteArray("TEXT") << QByteArray("TEXT") << QByteArray("\xe9") << u(u"\u00e9") << false;
        QTest::newRow("compound text, ASCII only") << QByteArray("COMPOUND_TEXT")
                                                   << QByteArray("COMPOUND_TEXT") << QByteArray("a b\n")
                                                   << u(u"a b\n") << true;
        // QString compares null and empty as equal, so this row does not tell which of the two
        // comes back.
        QTest::newRow("empty") << QByteArray("UTF8_STRING") << QByteArray("UTF8_STRING")
                               << QByteArray("") << QString() << true;
    }

    void decodeByTarget()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, replyType);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, asOffered);
        const DecodedText decoded = decodeText(bytes, encodingOf(target, replyType));
        QCOMPARE(decoded.text, text);
        QCOMPARE(decoded.asOffered, asOffered);
        // Repairing is Qt's own: the same text as QString::fromUtf8 for UTF-8 targets.
        if (encodingOf(target, replyType) == TextEncoding::utf8)
            QCOMPARE(decoded.text, QString::fromUtf8(bytes));
    }

    // A hex escape in a C++ literal takes every hex digit that follows it. That is why a byte
    // followed by a letter from a to f is written as two adjacent literals, as in "\xc6" "a".
    void compoundText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("ASCII and controls") << QByteArray("a\tb\nc") << u(u"a\tb\nc");
        QTest::newRow("Latin-1 right half at start") << QByteArray("caf\xe9") << u(u"caf\u00e9");
        QTest::newRow("ISO 8859-2") << QByteArray("\x1b-Bz\xb1") << u(u"z\u0105");
        QTest::newRow("ISO 8859-7") << QByteArray("\x1b-F\xe1\xe2") << u(u"\u03b1\u03b2");
        QTest::newRow("ISO 8859-5, back to Latin-1")
            << QByteArray("\x1b-L\xd0\x1b-A\xe9") << u(u"\u0430\u00e9");
        QTest::newRow("JIS X 0208 in GR") << QByteArray("\x1b$)B\xc6\xfc\xcb\xdc") << u(u"\u65e5\u672c");
        // The bytes of the row before with the high bit off (0xc6 becomes 0x46, 0xfc becomes
        // 0x7c). ESC ( B must end the two-byte reading, or the "!" would be taken as the first
        // half of a character.
        QTest::newRow("JIS X 0208 in GL, then ASCII")
            << QByteArray("\x1b$(B\x46\x7c\x4b\x5c\x1b(B!") << u(u"\u65e5\u672c!");
        QTest::newRow("GB 2312") << QByteArray("\x1b$)A\xd6\xd0 ") << u(u"\u4e2d ");
        QTest::newRow("KS C 5601") << QByteArray("\x1b$)C\xc7\xd1") << u(u"\ud55c");
        QTest::newRow("JIS X 0201 katakana") << QByteArray("\x1b)I\xb1") << u(u"\uff71");
        // JIS roman differs from ASCII at these two codes: 0x5c is the yen sign and 0x7e the
        // overline.
        QTest::newRow("JIS X 0201 roman") << QByteArray("\x1b(J\x5c\x7e") << u(u"\u00a5\u203e");
        QTest::newRow("UTF-8 segment") << QByteArray("a\x1b%G\xe2\x82\xac\x1b%@\xe9")
                                       << u(u"a\u20ac\u00e9");
        QTest::newRow("UTF-8 segment to the end") << QByteArray("\x1b%G\xf0\x9f\x98\x80")
                                                  << u(u"\U0001f600");
        // The two bytes after the "1" hold the length, seven bits each: (0x80 - 128) * 128 + (0x8c
        // - 128) = 12. That covers the ten characters of the name, the 0x02 that ends it and one
        // byte of text, so "!" lies outside.
        QTest::newRow("extended segment") << QByteArray("\x1b%/1\x80\x8ciso8859-15\x02\xa4!")
                                          << u(u"\u20ac!");
        QTest::newRow("direction marks dropped") << QByteArray("a\x9b\x31]b\x9b]") << u(u"ab");

        // Malformed: one U+FFFD where the fault is, everything else kept.
        QTest::newRow("escape at the end") << QByteArray("ab\x1b") << u(u"ab\ufffd");
        QTest::newRow("designation cut off") << QByteArray("ab\x1b(") << u(u"ab\ufffd");
        QTest::newRow("unknown escape") << QByteArray("\x1bZx") << u(u"\ufffdx");
        // The escape and the high bytes meant for the unknown set share one U+FFFD; "x" is in the
        // left half, which is still ASCII.
        QTest::newRow("unknown two-byte set") << QByteArray("\x1b$)Z\xb0\xa1x") << u(u"\ufffdx");
        QTest::newRow("unknown 96-character set") << QByteArray("\x1b-~\xe9x") << u(u"\ufffdx");
        QTest::newRow("half a two-byte character at the end") << QByteArray("\x1b$)B\xc6")
                                                              << u(u"\ufffd");
        QTest::newRow("half a two-byte character before ASCII") << QByteArray("\x1b$)B\xc6" "a")
                                                                << u(u"\ufffda");
        QTest::newRow("0xff in a two-byte set") << QByteArray("\x1b$)B\xff") << u(u"\ufffd");
        QTest::newRow("stray C1 control") << QByteArray("a\x85z") << u(u"a\ufffdz");
        QTest::newRow("invalid UTF-8 in a UTF-8 segment") << QByteArray("\x1b%G\xff\x1b%@z")
                                                          << u(u"\ufffdz");
        // The length says 127 but 12 bytes are left. The segment is cut to what is there and still
        // decoded.
        QTest::newRow("extended segment longer than the text")
            << QByteArray("\x1b%/1\x80\xffiso8859-15\x02\xa4") << u(u"\u20ac");
        // The length is 3, so "abc" is the whole segment and holds no 0x02. It is replaced as a
        // unit, and reading resumes at "z".
        QTest::newRow("extended segment without its name's end")
            << QByteArray("\x1b%/1\x80\x83" "abcz") << u(u"\ufffdz");
        QTest::newRow("extended segment of an unknown encoding")
            << QByteArray("\x1b%/1\x80\x86zzzz\x02\xa4") << u(u"\ufffd");
        // The one malformed row with two marks: the unfinished escape gives the first, and the
        // lone length byte 0x80, a C1 code like the 0x85 above, gives the second.
        QTest::newRow("extended segment header cut off") << QByteArray("\x1b%/1\x80") << u(u"\ufffd\ufffd");
    }

    void compoundText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeCompoundText(bytes), text);
    }
};

// The guiless main creates a QCoreApplication, so these tests need no X server.
QTEST_GUILESS_MAIN(TestX11Text)
#include "tst_x11_text.moc"
