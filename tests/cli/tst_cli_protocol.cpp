// The command line's frames and payloads: every request and answer survives the round trip
// as it was, and malformed bytes of any kind are refused with a reason, never half-read.

#include "cli_frame.h"
#include "cli_messages.h"
#include "wire.h"

#include <QTest>

using namespace tallybird;
using namespace tallybird::cli;

// QTest::addColumn and QFETCH carry each row's value through Qt's meta-type system, so the two
// plain structs are declared to it here, outside the anonymous namespace and before their first
// use.
Q_DECLARE_METATYPE(tallybird::cli::Request)
Q_DECLARE_METATYPE(tallybird::cli::Answer)

namespace {

// A std::string, as the ids in Request and Answer are; the hand-built payloads below convert it to
// QByteArray first.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Builds the ten header bytes by hand instead of through Frame::encode, so that the rows can hold
// versions, kinds and lengths that are wrong. The length goes lowest byte first: header(1, 1, 101)
// gives "TBCL", 01, 01, 65 00 00 00.
QByteArray header(char version, char kind, quint32 length)
{
    QByteArray h("TBCL");
    h.append(version).append(kind);
    for (int i = 0; i < 4; ++i)
        h.append(char((length >> (8 * i)) & 0xff));
    return h;
}

// Takes ints so that values such as 0xff need no cast in the rows, and appends one by one because
// a QByteArray made from a plain literal would end at the first zero byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Lowest byte first, as in header(): le32(1000) gives e8 03 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
    return b;
}

// A length of four bytes, then the bytes themselves: "x" becomes 01 00 00 00 78. The content is
// not checked, which lets a row send text that is not UTF-8.
QByteArray wireString(const QByteArray &s)
{
    return le32(quint32(s.size())) + s;
}

} // namespace

class CliProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void framesRoundTripAndArriveInPieces();
    // QtTest runs the slot ending in _data first, then the test of the same name once for each row
    // it added.
    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void requestsRoundTrip_data();
    void requestsRoundTrip();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void answersRoundTrip_data();
    void answersRoundTrip();
    void malformedAnswersAreRefused_data();
    void malformedAnswersAreRefused();
};

void CliProtocolTest::framesRoundTripAndArriveInPieces()
{
    // The explicit size keeps the zero bytes in the payload; without it the array would stop after
    // the first byte.
    const QByteArray payload("\x01\x00\x00\x00\x05", 5);
    const QByteArray frame = Frame::encode(FrameKind::request, payload);
    QCOMPARE(frame.size(), Frame::kHeaderSize + payload.size());
    // Every prefix waits for the rest; the whole frame gives the payload back.
    for (qsizetype n = 0; n < frame.size(); ++n)
        QCOMPARE(Frame::parse(frame.left(n), FrameKind::request, 100).state, FrameParse::State::incomplete);
    // The cap of 100 is well above the five bytes sent, so only completeness is in question here.
    const FrameParse whole = Frame::parse(frame, FrameKind::request, 100);
    QCOMPARE(whole.state, FrameParse::State::complete);
    QCOMPARE(whole.payload, payload);
    // An empty payload is a frame too; the cap is inclusive.
    QCOMPARE(Frame::parse(Frame::encode(FrameKind::answer, {}), FrameKind::answer, 0).state,
             FrameParse::State::complete);
    QCOMPARE(Frame::parse(frame, FrameKind::request, payload.size()).state, FrameParse::State::complete);
    // What the instance socket goes by to tell frames from its show/toggle messages.
    QVERIFY(Frame::mayBeFrame("TB"));
    // Both a buffer shorter than the magic and one that runs past it have to pass, since the first
    // read may bring any part of a frame.
    QVERIFY(Frame::mayBeFrame(frame));
    QVERIFY(!Frame::mayBeFrame("toggle\n"));
    QVERIFY(!Frame::mayBeFrame("show\n"));
}

void CliProtocolTest::malformedFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("reason");
    // Rows are parsed as requests with a cap of 100. The reason is matched as a part of the error
    // text, so rewording a message in the parser can break a row.
    QTest::newRow("another magic") << QByteArray("TBXX\x01\x01\0\0\0\0", 10) << "not a command frame";
    QTest::newRow("a show message") << QByteArray("show\n") << "not a command frame";
    QTest::newRow("version 2") << header(2, 1, 0) << "version 2";
    // Only five of the ten header bytes are there, yet the answer must be malformed and not
    // incomplete: a wrong version is refused as soon as it can be read.
    QTest::newRow("version 0, header cut short") << QByteArray("TBCL\x00", 5) << "version 0";
    QTest::newRow("an answer sent as request") << header(1, 2, 0) << "kind 2";
    QTest::newRow("kind 0") << header(1, 0, 0) << "kind 0";
    // Just the header is given, so the announced length alone must lead to the refusal, without
    // waiting for a payload that is too large.
    QTest::newRow("length over the cap") << header(1, 1, 101) << "101 bytes";
    // The largest length the field can hold; the reason must show it unsigned, not as -1.
    QTest::newRow("length 4 GiB") << header(1, 1, 0xffffffffu) << "4294967295";
    // The header announces one byte and two follow, so exactly one is left over.
    QTest::newRow("bytes after the frame") << header(1, 1, 1) + "xy" << "1 unexpected";
}

void CliProtocolTest::malformedFramesAreRefused()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, reason);
    const FrameParse parsed = Frame::parse(buffer, FrameKind::request, 100);
    QCOMPARE(parsed.state, FrameParse::State::malformed);
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
}

void CliProtocolTest::requestsRoundTrip_data()
{
    QTest::addColumn<Request>("request");
    // Fields a row does not set keep their defaults, and they are compared after decoding as well.
    const auto make = [](Command c) {
        Request r;
        r.command = c;
        return r;
    };
    Request r = make(Command::list);
    r.limit = 10000;
    QTest::newRow("list") << r;
    r = make(Command::search);
    // Nine bytes: "caf", two for the accented letter, a space, the NUL, a space and "x". The size
    // is given so that the NUL does not cut the text short.
    r.data = QByteArray("caf\xc3\xa9 \0 x", 9);
    r.limit = 3;
    QTest::newRow("search with a NUL and UTF-8") << r;
    r = make(Command::get);
    r.ids = {kId};
    QTest::newRow("get") << r;
    r = make(Command::copy);
    r.ids = {kId};
    QTest::newRow("copy") << r;
    r = make(Command::add);
    r.format = ClipFormat::tiff;
    // 70000 does not fit in 16 bits, so a length field or counter that narrow would fail here.
    r.data = QByteArray(70000, '\xff');
    QTest::newRow("add, large") << r;
    r = make(Command::remove);
    // Order and repetition must both survive; decoding into a set would lose the second kId.
    r.ids = {kId, "ffffffffffffffffffffffffffffffff", kId};
    QTest::newRow("delete, an id twice") << r;
    r = make(Command::setPinned);
    r.ids = {kId};
    r.pinned = true;
    QTest::newRow("pin") << r;
    // The row above already holds its own copy, so r can be changed and used again.
    r.pinned = false;
    QTest::newRow("unpin") << r;
    r = make(Command::pause);
    r.minutes = 90;
    QTest::newRow("pause") << r;
    r = make(Command::forget);
    r.data = "secret\n";
    QTest::newRow("forget") << r;
    QTest::newRow("count") << make(Command::count);
    QTest::newRow("clear") << make(Command::clear);
    QTest::newRow("resume") << make(Command::resume);
}

void CliProtocolTest::requestsRoundTrip()
{
    QFETCH(Request, request);
    const QByteArray frame = Frame::encode(FrameKind::request, encodeRequest(request));
    const FrameParse parsed = Frame::parse(frame, FrameKind::request, Frame::kMaxRequestPayload);
    QCOMPARE(parsed.state, FrameParse::State::complete);
    QVERIFY(decodeRequest(parsed.payload) == request);
}

void CliProtocolTest::malformedRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << "too short";
    // 0 and 13 must stay unassigned: a new command given one of these numbers would break its row.
    QTest::newRow("command 0") << bytes({0}) << "unknown command 0";
    QTest::newRow("command 13") << bytes({13}) << "unknown command 13";
    // This row and the next close in on the size of the limit: two bytes after the command are too
    // few, five are too many.
    QTest::newRow("list without its limit") << bytes({1, 20, 0}) << "too short";
    QTest::newRow("list with a byte too many") << bytes({1, 20, 0, 0, 0, 0}) << "trailing";
    QTest::newRow("clear with a byte") << bytes({9, 0}) << "trailing";
    QTest::newRow("get, empty id") << bytes({3, 0, 0, 0, 0}) << "empty entry id";
    // The id claims 50 bytes and only three follow.
    QTest::newRow("get, id longer than the payload") << bytes({3, 50, 0, 0, 0}) + "abc" << "exceeds";
    QTest::newRow("get, id not UTF-8") << bytes({3}) + wireString("\xff\xfe") << "UTF-8";
    QTest::newRow("add, format 7") << bytes({5, 7}) + wireString("x") << "unknown format 7";
    // Four 0xff bytes read as a signed 32-bit length give -1.
    QTest::newRow("add, negative length") << bytes({5, 1, 0xff, 0xff, 0xff, 0xff}) << "negative";
    QTest::newRow("delete, no ids") << bytes({6}) + le32(0) << "out of range";
    // 1000 ids are announced with no bytes behind the count.
    QTest::newRow("delete, more ids than bytes") << bytes({6}) + le32(1000) << "exceeds";
    // Command and id are valid here, so the refusal can only come from the flag byte.
    QTest::newRow("pin, flag 2") << bytes({7}) + wireString(QByteArray::fromStdString(kId)) + bytes({2})
                                 << "not 0 or 1";
}

void CliProtocolTest::malformedRequestsAreRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    // Only a WireError counts as a refusal. A payload that decodes runs into QFAIL, and an
    // exception of another type is not caught here.
    try {
        decodeRequest(payload);
        QFAIL("decoded");
    } catch (const wire::WireError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

void CliProtocolTest::answersRoundTrip_data()
{
    QTest::addColumn<Answer>("answer");
    // A row should set only fields that its command's answer carries: one that is not encoded
    // would come back as its default and fail the comparison.
    const auto make = [](Command c) {
        Answer a;
        a.command = c;
        return a;
    };
    // Filled by position, so the order of the fields in ClipItemInfo matters. The large number
    // needs 41 bits and would not survive a 32-bit field.
    ClipItemInfo info{kId, "text-value (std-13)", 1767225600123, "other-device", "Laptop", "kate", true, 5,
                      Bytes{'h', 'e', 'l', 'l', 'o'}};
    Answer a = make(Command::list);
    a.localClientId = "this-device";
    // The default entry checks that empty fields survive, and coming second it also checks that
    // the first entry is read to its exact end.
    a.entries = {info, ClipItemInfo{}};
    QTest::newRow("list") << a;
    a = make(Command::get);
    a.localClientId = "this-device";
    a.entries = {info};
    a.data = QByteArray("\x89PNG\0", 5);
    QTest::newRow("get") << a;
    a = make(Command::add);
    a.flag = true;
    a.id = kId;
    QTest::newRow("add") << a;
    a = make(Command::remove);
    a.count = 1;
    a.total = 2;
    QTest::newRow("delete") << a;
    a = make(Command::clear);
    a.count = 3;
    QTest::newRow("clear") << a;
    a = make(Command::count);
    // Two different numbers, so that swapping count and total would be noticed.
    a.count = 7;
    a.total = 10000;
    a.flag = true;
    QTest::newRow("count") << a;
    a = make(Command::pause);
    a.time = 1767225600123;
    QTest::newRow("pause") << a;
    a = make(Command::resume);
    a.flag = true;
    QTest::newRow("resume") << a;
    QTest::newRow("copy") << make(Command::copy);
    QTest::newRow("not found") << Answer::failure(Status::notFound, QStringLiteral("no entry ü"));
    QTest::newRow("failed") << Answer::failure(Status::failed, QStringLiteral("history is busy"));
}

void CliProtocolTest::answersRoundTrip()
{
    QFETCH(Answer, answer);
    // Goes straight from payload to payload; the frame around it is covered by the tests above.
    QVERIFY(decodeAnswer(encodeAnswer(answer)) == answer);
}

void CliProtocolTest::malformedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    QTest::newRow("status 3") << bytes({3}) + wireString("") << "unknown status";
    // A status other than ok ends after its message, so the byte that would be a command is left
    // over.
    QTest::newRow("error with a result") << bytes({1}) + wireString("x") + bytes({1}) << "trailing";
    QTest::newRow("ok without command") << bytes({0}) + wireString("") << "too short";
    // In order: status ok, an empty message, command 1 for list, an empty client id, then a count
    // of three entries with nothing behind it.
    QTest::newRow("list, count over what follows") << bytes({0}) + wireString("") + bytes({1}) + wireString("") + le32(3)
                                                   << "exceeds";
    QTest::newRow("resume, flag 7") << bytes({0}) + wireString("") + bytes({11, 7}) << "not 0 or 1";
}

void CliProtocolTest::malformedAnswersAreRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    try {
        decodeAnswer(payload);
        QFAIL("decoded");
    } catch (const wire::WireError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

// The guiless main sets up a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(CliProtocolTest)
#include "tst_cli_protocol.moc"
