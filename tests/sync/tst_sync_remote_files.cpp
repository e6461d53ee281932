// The files of a sync space as read from an untrusted server: everything malformed is
// refused with a reason (never a crash), everything well-formed round-trips.

#include "content_id.h"
#include "formats.h"
#include "hybrid_clock.h"
#include "remote_files.h"
#include "webdav_store.h"

#include <QtTest>

#include <limits>

using namespace tallybird;
using namespace tallybird::core;
using namespace tallybird::core::sync;

// Feeds the parsers of remote space configs, device files, segments, blobs, WebDAV listings, HTTP
// dates and endpoints with good and damaged input, and checks the result or the reason for
// refusal. Small builders make segment operations whose ids match their data, so a test can spoil
// one field and know which check must object. Written files go straight back into the matching
// parser, while broken ones are assembled by hand as text or raw bytes. Parser exceptions pass
// through one helper that turns them into text, which the tests search for an expected phrase.
// Everything runs in memory, with no server involved.
Q_DECLARE_METATYPE(std::string)

namespace {

// Used as the writing device in segments and device files, so parse calls that should succeed pass
// it as the expected client.
const std::string kA = "0b7c3f7e-1111-4222-8333-444455556666";
// Stands in both for a second device and for an epoch, so a parse that expects this client must
// refuse files written by the first one.
const std::string kB = "9d2a0c11-2222-4333-9444-555566667777";

wire::Bytes bytes(const std::string &s) { return wire::Bytes(s.begin(), s.end()); }

// The id is computed from the format name and the data, and the size from the data, so the three
// agree. Tests that need a mismatch change a field after this returns. The kind and the inline
// flag keep their defaults, which make this an entry carrying its own data.
SegmentOp textOp(const std::string &text)
{
    SegmentOp op;
    op.format = std::string(formats::formatName(formats::Format::plainText));
    op.data = bytes(text);
    op.size = std::int64_t(op.data.size());
    op.id = ContentId::compute(op.format, op.data);
    op.stamp = 1765790000000;
    op.sourceClientId = kA;
    return op;
}

// Carries only the id of the entry it refers to and a stamp; no format, data or size is filled in.
SegmentOp deletion(const std::string &id, std::int64_t stamp)
{
    SegmentOp op;
    op.kind = SegmentOp::Kind::deletion;
    op.id = id;
    op.stamp = stamp;
    return op;
}

// Has no id, since a clear does not refer to a single entry.
SegmentOp clearOp(std::int64_t stamp)
{
    SegmentOp op;
    op.kind = SegmentOp::Kind::clear;
    op.stamp = stamp;
    return op;
}

// Starts from a deletion because both records need an id and a stamp, then changes the kind and
// adds the flag.
SegmentOp pin(const std::string &id, bool pinned, std::int64_t stamp)
{
    SegmentOp op = deletion(id, stamp);
    op.kind = SegmentOp::Kind::pin;
    op.pinned = pinned;
    return op;
}

// Client, epoch and sequence number are fixed here, so readers must be given kA and 3 for the
// result to be accepted. The format stays at its default, which segmentRecords expects to read
// back as 2.
Segment segment(std::vector<SegmentOp> ops)
{
    Segment s;
    s.clientId = kA;
    s.epoch = kB;
    s.seq = 3;
    s.ops = std::move(ops);
    return s;
}

// Which error a parse raised: "" when it succeeded.
template <class F> QString failure(F f)
{
    // Only the two remote-file error types become text. Another exception type escapes to the
    // calling test instead of passing for a refusal.
    try {
        f();
        return {};
    } catch (const NewerFormatError &e) {
        // The prefix separates a format that is too new from a damaged file, so expected reasons
        // can begin with "newer:".
        return QString("newer: ") + e.what();
    } catch (const RemoteFileError &e) {
        return e.what();
    }
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. The class has no fields, so the tests do
// not depend on each other's order.
class TstSyncRemoteFiles : public QObject
{
    Q_OBJECT
private slots:
    void spaceConfigRoundTrip()
    {
        SpaceConfig c;
        c.spaceId = kA;
        c.createdAt = 5;
        // The quotes need JSON escaping and the ü is outside ASCII, so a writer that skips
        // escaping or mangles the encoding fails here.
        c.devices[kA] = SpaceMember{"Work \"laptop\" ü", 7, false};
        c.devices[kB] = SpaceMember{"Home", 9, true};
        const SpaceConfig back = parseSpaceConfig(writeSpaceConfig(c));
        QCOMPARE(back.spaceId, kA);
        QCOMPARE(back.createdAt, 5);
        QVERIFY(back.devices == c.devices);
    }

    void spaceConfigRefused_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QString>("reason");
        // The valid remainder of a config without its format fields. Each row puts its own format
        // in front, so only that part can be at fault.
        const std::string ok = "\"spaceId\":\"" + kA + "\",\"devices\":{}";
        QTest::newRow("empty") << std::string() << "not valid JSON";
        // Twenty characters of the remainder end inside the id: 9 for the quoted key, 1 for the
        // colon, 1 for the opening quote and 9 of the id itself.
        QTest::newRow("truncated") << "{\"format\":1," + ok.substr(0, 20) << "not valid JSON";
        QTest::newRow("array") << std::string("[1,2]") << "not a JSON object";
        QTest::newRow("no format") << "{" + ok + "}" << "lacks \"format\"";
        QTest::newRow("format as text") << "{\"format\":\"1\"," + ok + "}" << "whole number";
        QTest::newRow("format zero") << "{\"format\":0," + ok + "}" << "invalid format";
        QTest::newRow("newer") << "{\"format\":3,\"minFormat\":3," + ok + "}" << "newer: The sync space was created by a newer Tallybird";
        // Without a minimum, the format itself decides, so 3 is refused. Compare
        // spaceConfigTolerance, where format 5 with minimum 1 is read.
        QTest::newRow("newer, no minimum") << "{\"format\":3," + ok + "}" << "newer:";
        // A minimum above the format contradicts itself, so the file must count as invalid rather
        // than as newer.
        QTest::newRow("minimum above format") << "{\"format\":2,\"minFormat\":3," + ok + "}" << "invalid format";
        QTest::newRow("space id not uuid") << std::string("{\"format\":1,\"spaceId\":\"../x\",\"devices\":{}}") << "invalid space id";
        QTest::newRow("devices not object") << "{\"format\":1,\"spaceId\":\"" + kA + "\",\"devices\":[]}" << "not an object";
        // Nesting this deep could exhaust the stack of a parser that recurses without a limit; the
        // expected outcome is an ordinary refusal.
        QTest::newRow("deep nesting") << std::string(100000, '[') << "not valid JSON";
        // The padding is 2 << 20 = 2,097,152 characters inside otherwise valid JSON, so size is
        // the only ground for refusal.
        QTest::newRow("huge") << "{\"format\":1," + ok + ",\"pad\":\"" + std::string(2 << 20, 'x') + "\"}" << "larger than allowed";
        // The byte 0xff never occurs in valid UTF-8.
        QTest::newRow("bad utf-8") << "{\"format\":1,\"spaceId\":\"" + kA + "\xff\",\"devices\":{}}" << "not valid JSON";
    }
    void spaceConfigRefused()
    {
        QFETCH(std::string, text);
        QFETCH(QString, reason);
        const QString got = failure([&] { parseSpaceConfig(bytes(text)); });
        // An accepted input gives an empty string, which cannot contain the reason, so this also
        // fails when the parser lets a bad file through.
        QVERIFY2(got.contains(reason), qPrintable(got));
    }

    // A damaged or foreign device entry is dropped; the others still count. A newer writer
    // that declares old readers welcome is accepted.
    void spaceConfigTolerance()
    {
        // Of the three entries, the first has a key that is not a device id and the second has a
        // number for a name. Only kB is left, hence the size of 1 below.
        const std::string text = "{\"format\":5,\"minFormat\":1,\"spaceId\":\"" + kA +
                                 "\",\"devices\":{\"../../etc\":{\"name\":\"x\"},\"" + kA +
                                 "\":{\"name\":7},\"" + kB + "\":{\"name\":\"Home\",\"updated\":3}}}";
        const SpaceConfig c = parseSpaceConfig(bytes(text));
        QCOMPARE(c.devices.size(), std::size_t(1));
        QCOMPARE(c.devices.at(kB).name, std::string("Home"));
    }

    void deviceFile()
    {
        DeviceFile f;
        f.clientId = kA;
        f.name = "Lab";
        f.epoch = kB;
        f.writer = kB;
        f.head = 42;
        f.heartbeat = 99;
        f.intervalSeconds = 10;
        const DeviceFile back = parseDeviceFile(writeDeviceFile(f), kA);
        QCOMPARE(back.head, 42);
        QCOMPARE(back.name, std::string("Lab"));
        QCOMPARE(back.intervalSeconds, 10u);

        // Leaves out the format and the head so that each case can supply or omit them. The epoch
        // "e" is enough: the accepted files at the end of this test use the same base.
        const std::string base = "\"clientId\":\"" + kA + "\",\"epoch\":\"e\"";
        const std::vector<std::pair<std::string, QString>> bad = {
            {"{\"format\":1," + base + ",\"head\":-1}", "out-of-range"},
            {"{\"format\":1," + base + ",\"head\":1.5}", "whole number"},
            {"{\"format\":1," + base + "}", "lacks \"head\""},
            {"{\"format\":1,\"clientId\":\"" + kA + "\",\"epoch\":\"\",\"head\":1}", "empty epoch"},
            {"{\"format\":3," + base + ",\"head\":1}", "newer:"},
            {"{\"format\":3,\"minFormat\":3," + base + ",\"head\":1}", "newer:"},
            {"{\"format\":2,\"minFormat\":3," + base + ",\"head\":1}", "invalid format"},
            {"{\"format\":0," + base + ",\"head\":1}", "invalid format"},
            {"{\"format\":1," + base + ",\"head\":1,\"intervalSeconds\":-5}", "out-of-range"},
            {"{\"format\":1," + base + ",\"head\":1,\"x\":\"" + std::string(70000, 'y') + "\"}", "larger than allowed"},
        };
        for (const auto &[text, reason] : bad) {
            const QString got = failure([&] { parseDeviceFile(bytes(text), kA); });
            // The text is shortened to 80 characters because the oversized case would otherwise
            // print more than 70,000.
            QVERIFY2(got.contains(reason), qPrintable(QString::fromStdString(text.substr(0, 80)) + " -> " + got));
        }
        // Found under another device's name: refused.
        QVERIFY(failure([&] { parseDeviceFile(writeDeviceFile(f), kB); }).contains("another device"));
        // Written as format 2 that older builds refuse; a format-1 file and a newer one that
        // welcomes this build are read.
        const std::string written = [&] { const wire::Bytes b = writeDeviceFile(f); return std::string(b.begin(), b.end()); }();
        // Both fields are needed: the minimum of 2 is what turns away readers that know only
        // format 1.
        QVERIFY(written.find("\"format\":2") != std::string::npos && written.find("\"minFormat\":2") != std::string::npos);
        // The second file has format 4 but a minimum of 2, so a reader of format 2 may still take
        // it. Both must yield the head value 7.
        for (const std::string &format : {std::string("\"format\":1"), std::string("\"format\":4,\"minFormat\":2")})
            QCOMPARE(parseDeviceFile(bytes("{" + format + "," + base + ",\"head\":7}"), kA).head, 7);
    }

    void segmentRoundTrip()
    {
        // The id and size are taken from the full 300,000 bytes before the data is cleared below.
        // The segment then carries only the description, and the reader must still report that
        // size.
        SegmentOp blob = textOp(std::string(300000, 'b'));
        blob.inlineData = false;
        blob.data.clear();
        const Segment s = segment({textOp("one"), blob, textOp("two")});
        const Segment back = parseSegment(writeSegment(s), kA, 3);
        QCOMPARE(back.ops.size(), std::size_t(3));
        QCOMPARE(back.ops[0].id, s.ops[0].id);
        QVERIFY(!back.ops[1].inlineData);
        QCOMPARE(back.ops[1].size, 300000);
        QCOMPARE(back.ops[2].data, bytes("two"));
        QCOMPARE(back.epoch, kB);
    }

    // Deletions, clears and pin changes travel between entries, in order, with their stamps;
    // a format-1 segment (entries only) is still read.
    void segmentRecords()
    {
        const SegmentOp one = textOp("one");
        // The same entry is added, deleted, pinned and unpinned in one segment. The reader must
        // hand back all six operations as written, without merging or reordering them.
        const Segment s = segment({one, deletion(one.id, 11), clearOp(12), pin(one.id, true, 13),
                                   textOp("two"), pin(one.id, false, 14)});
        const Segment back = parseSegment(writeSegment(s), kA, 3);
        QCOMPARE(back.format, 2);
        QCOMPARE(back.ops.size(), s.ops.size());
        for (std::size_t i = 0; i < s.ops.size(); ++i) {
            // Kinds are compared as integers so that a mismatch prints their values.
            QCOMPARE(int(back.ops[i].kind), int(s.ops[i].kind));
            QCOMPARE(back.ops[i].id, s.ops[i].id);
            QCOMPARE(back.ops[i].stamp, s.ops[i].stamp);
            QCOMPARE(back.ops[i].pinned, s.ops[i].pinned);
        }
        QCOMPARE(back.ops[4].data, bytes("two"));

        Segment old = segment({one, textOp("two")});
        // The writer follows this field, which lets the test produce an older file with the
        // current code.
        old.format = 1;
        const wire::Bytes oldBytes = writeSegment(old);
        // The format starts at offset 8 with its low byte first; segmentRecordsRefused_data
        // patches the same byte.
        QCOMPARE(oldBytes[8], std::uint8_t(1));
        const Segment oldBack = parseSegment(oldBytes, kA, 3);
        QCOMPARE(oldBack.format, 1);
        QCOMPARE(oldBack.ops.size(), std::size_t(2));
        QCOMPARE(oldBack.ops[1].data, bytes("two"));
    }

    // Well-sealed segments whose records are malformed, or that are of a format this build
    // does not know: each refused for its own reason.
    void segmentRecordsRefused_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("reason");
        const std::string id = textOp("x").id;
        // Everything before the operations, then one record's bytes.
        const wire::Bytes head = writeSegment(segment({}));
        const auto withOps = [&](std::uint32_t format, std::uint32_t count, const wire::Bytes &ops) {
            // An empty segment ends with a 4-byte operation count and a 32-byte SHA-256 digest, 36
            // bytes in all. Both are removed here; the count is written anew below, and the test
            // itself appends a fresh digest.
            wire::Bytes b(head.begin(), head.end() - 36);
            b[8] = std::uint8_t(format);
            b.push_back(std::uint8_t(count));
            // These are the upper three bytes of the little-endian count, so the helper suits
            // counts up to 255.
            b.insert(b.end(), {0, 0, 0});
            b.insert(b.end(), ops.begin(), ops.end());
            return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
        };
        // Writes the raw fields without checking them, which allows records the real writer has no
        // reason to produce. An empty id or a negative flag leaves that field out: kind 4 with
        // stamp 5 becomes 1 + 8 = 9 bytes.
        const auto record = [](std::uint8_t kind, const std::string &id, int pinned, std::int64_t stamp) {
            wire::VectorWriter w;
            w.writeU8(kind);
            if (!id.empty())
                w.writeString(id);
            if (pinned >= 0)
                w.writeU8(std::uint8_t(pinned));
            w.writeI64(stamp);
            return w.take();
        };
        // Kinds 3 and 4 are valid in format 2 but must be unknown in format 1, which holds entries
        // only.
        QTest::newRow("deletion in format 1") << withOps(1, 1, record(3, id, -1, 5)) << "unknown entry kind";
        QTest::newRow("clear in format 1") << withOps(1, 1, record(4, "", -1, 5)) << "unknown entry kind";
        QTest::newRow("kind 0") << withOps(2, 1, record(0, "", -1, 5)) << "unknown entry kind";
        QTest::newRow("kind 6") << withOps(2, 1, record(6, id, -1, 5)) << "unknown entry kind";
        QTest::newRow("deletion of a malformed id") << withOps(2, 1, record(3, "../../x", -1, 5)) << "malformed entry id";
        // Dropping the first character leaves the id one short.
        QTest::newRow("pin of a malformed id") << withOps(2, 1, record(5, id.substr(1), 1, 5)) << "malformed entry id";
        QTest::newRow("pin flag 2") << withOps(2, 1, record(5, id, 2, 5)) << "malformed pin record";
        QTest::newRow("negative stamp") << withOps(2, 1, record(3, id, -1, -1)) << "negative stamp";
        // Kind 4 needs an 8-byte stamp, but only three bytes follow it.
        QTest::newRow("clear cut short") << withOps(2, 1, wire::Bytes{4, 1, 2, 3}) << "malformed";
        // The first record is complete; the reader runs out of bytes when it looks for the second.
        QTest::newRow("two records counted, one there") << withOps(2, 2, record(4, "", -1, 5)) << "malformed";
        QTest::newRow("format 0") << withOps(0, 0, {}) << "invalid format";
        QTest::newRow("format 3") << withOps(3, 1, record(4, "", -1, 5)) << "newer: The sync space was created by a newer Tallybird";
    }
    void segmentRecordsRefused()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, reason);
        wire::Bytes b(raw.begin(), raw.end());
        // The digest covers all the bytes before it. With a correct one the parser gets past the
        // damage check, so the refusal comes from the row's own fault.
        const QByteArray digest = QCryptographicHash::hash(raw, QCryptographicHash::Sha256);
        b.insert(b.end(), digest.begin(), digest.end());
        const QString got = failure([&] { parseSegment(b, kA, 3); });
        QVERIFY2(got.contains(reason), qPrintable(got));
    }

    // Every truncation and every flipped byte is caught.
    void segmentDamage()
    {
        const std::string id = textOp("hello").id;
        // Contains each kind of operation, so cuts and flips fall within every record layout.
        const wire::Bytes good = writeSegment(segment({textOp("hello"), deletion(id, 5), clearOp(6), pin(id, true, 7), textOp("world")}));
        // A cut keeps the first n bytes, from none up to all but the last. The flip changes one
        // bit at offset n, so the digest at the end is hit as well.
        for (std::size_t n = 0; n < good.size(); ++n) {
            const wire::Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(n));
            QVERIFY2(!failure([&] { parseSegment(cut, kA, 3); }).isEmpty(), qPrintable(QString::number(n)));
            wire::Bytes flipped = good;
            flipped[n] ^= 0x20;
            QVERIFY2(!failure([&] { parseSegment(flipped, kA, 3); }).isEmpty(), qPrintable(QString::number(n)));
        }
    }

    // Well-sealed segments whose content lies: each refused for its own reason.
    void segmentRefused()
    {
        // The writer seals the altered segment with a matching digest, so the parser must find the
        // fault in the content. The client and sequence number are what the reader expects, not
        // what the segment holds.
        auto refused = [](Segment s, const char *reason, std::string client = kA, std::int64_t seq = 3) {
            const QString got = failure([&] { parseSegment(writeSegment(s), client, seq); });
            // QVERIFY would only show the failed expression, so the text actually received is
            // logged here.
            if (!got.contains(reason))
                qWarning("%s: got '%s'", reason, qPrintable(got));
            return got.contains(reason);
        };
        SegmentOp wrongId = textOp("x");
        // Has the shape of an id, so it passes the form check and fails only when compared with
        // the data.
        wrongId.id = std::string(32, 'a');
        QVERIFY(refused(segment({wrongId}), "does not match its id"));
        SegmentOp upperId = textOp("x");
        // Ids are lower case; one capital letter makes this malformed before the data is compared.
        upperId.id = "A" + upperId.id.substr(1);
        QVERIFY(refused(segment({upperId}), "malformed entry id"));
        SegmentOp unknown = textOp("x");
        unknown.format = "text-value (std-99)";
        QVERIFY(refused(segment({unknown}), "unknown format"));
        SegmentOp badSize = textOp("x");
        // The data "x" is one byte long, so a stated size of 2 is reported as a mismatch with the
        // id.
        badSize.size = 2;
        QVERIFY(refused(segment({badSize}), "does not match its id"));
        SegmentOp tooBig = textOp("x");
        tooBig.inlineData = false;
        // One byte above 64 MiB: 67,108,864 + 1. The data is not inline, so the stated size is all
        // the parser has to judge by.
        tooBig.size = (std::int64_t(64) << 20) + 1;
        QVERIFY(refused(segment({tooBig}), "invalid size"));
        QVERIFY(refused(segment({textOp("x")}), "another device", kB));
        // Even with the right client, a segment numbered 3 is refused where 4 is expected.
        QVERIFY(refused(segment({textOp("x")}), "another device", kA, 4));
        // A count far beyond the bytes present.
        wire::Bytes raw = writeSegment(segment({}));
        // Adds up the fields before the count: 8 leading bytes, 4 for the format, each id with its
        // 4-byte length, and 8 for the sequence number. With two 36-character ids that is offset
        // 100.
        const std::size_t countAt = 8 + 4 + 4 + kA.size() + 4 + kB.size() + 8;
        // The count is little-endian, so setting its top byte makes it 0x7f000000, over two
        // billion operations.
        raw[countAt + 3] = 0x7f;
        QVERIFY(!failure([&] { parseSegment(raw, kA, 3); }).isEmpty());
    }

    void blobCheck()
    {
        SegmentOp op = textOp("payload");
        QVERIFY(failure([&] { verifyBlob(op, bytes("payload")); }).isEmpty());
        // Same length with one byte changed, so the size alone cannot reveal it; the next case is
        // one byte longer.
        QVERIFY(failure([&] { verifyBlob(op, bytes("payloaD")); }).contains("does not match"));
        QVERIFY(failure([&] { verifyBlob(op, bytes("payload!")); }).contains("does not match"));
    }

    void multistatus()
    {
        // The three responses cover the folder itself with an empty length, a file given by
        // absolute URL with an escaped space, and a subfolder under another namespace prefix.
        const std::string body =
            R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)"
            R"(<D:response><D:href>/dav/Tallybird/devices/</D:href><D:propstat><D:prop>)"
            R"(<D:resourcetype><D:collection/></D:resourcetype><D:getcontentlength></D:getcontentlength></D:prop></D:propstat></D:response>)"
            R"(<D:response><D:href>http://h:1/dav/Tallybird/devices/a%20b.json</D:href><D:propstat><D:prop><D:resourcetype/>)"
            R"(<D:getetag>"e&amp;1"</D:getetag><D:getcontentlength>12</D:getcontentlength>)"
            R"(<D:getlastmodified>Tue, 15 Dec 2026 10:54:02 GMT</D:getlastmodified></D:prop></D:propstat></D:response>)"
            R"(<lp1:response xmlns:lp1="DAV:"><lp1:href>/dav/Tallybird/devices/sub/</lp1:href><lp1:propstat><lp1:prop>)"
            R"(<lp1:resourcetype><lp1:collection/></lp1:resourcetype></lp1:prop></lp1:propstat></lp1:response>)"
            R"(</D:multistatus>)";
        const RemoteListing l = parseMultistatus(body, "/dav/Tallybird/devices/");
        // The response whose path equals the requested folder is left out, so three responses give
        // two entries.
        QCOMPARE(l.entries.size(), std::size_t(2));
        QCOMPARE(l.entries[0].name, std::string("a b.json"));
        // The XML entity is decoded, but the quotes stay because they belong to the tag.
        QCOMPARE(l.entries[0].tag, std::string("\"e&1\""));
        QCOMPARE(l.entries[0].size, 12);
        QCOMPARE(l.entries[0].modifiedMs, parseHttpDate("Tue, 15 Dec 2026 10:54:02 GMT"));
        QVERIFY(!l.entries[0].isFolder);
        QCOMPARE(l.entries[1].name, std::string("sub"));
        QVERIFY(l.entries[1].isFolder);

        // The 300-character cut falls inside the second entry's href. The other cases are a page
        // that is not a listing, an unclosed root, a response without an href and a negative
        // length.
        for (const std::string &bad : {std::string("<html>nope</html>"), std::string("<D:multistatus>"),
                                       body.substr(0, 300), std::string("<D:multistatus><D:response></D:response></D:multistatus>"),
                                       std::string("<D:multistatus><D:response><D:href>/x</D:href><D:getcontentlength>-4</D:getcontentlength></D:response></D:multistatus>")}) {
            bool threw = false;
            try {
                parseMultistatus(bad, "/dav/");
            } catch (const RemoteError &e) {
                // Only the protocol kind counts; a RemoteError of another kind leaves the flag
                // false and fails the case.
                threw = e.kind() == RemoteError::Kind::protocol;
            }
            QVERIFY2(threw, bad.c_str());
        }
    }

    // A listing cut off at its size cap is read up to its last complete entry, at any cut.
    void multistatusCut()
    {
        // Entries use a D prefix, no prefix and an lp1 prefix, so the search for complete entries
        // cannot rely on one spelling of the closing tag.
        const std::string body =
            R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)"
            R"(<D:response><D:href>/dav/devices/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>)"
            R"(</D:resourcetype></D:prop></D:propstat></D:response>)"
            R"(<D:response><D:href>/dav/devices/a.json</D:href><D:propstat><D:prop><D:getetag>"1"</D:getetag>)"
            R"(</D:prop></D:propstat></D:response>)"
            R"(<response xmlns="DAV:"><href>/dav/devices/b.json</href><propstat><prop><getetag>"2"</getetag>)"
            R"(</prop></propstat></response>)"
            R"(<lp1:response xmlns:lp1="DAV:"><lp1:href>/dav/devices/c.json</lp1:href></lp1:response></D:multistatus>)";
        std::vector<std::size_t> ends; // where each entry's closing tag ends; the first is the folder itself
        for (const char *close : {"</D:response>", "</response>", "</lp1:response>"})
            for (std::size_t at = body.find(close); at != std::string::npos; at = body.find(close, at + 1))
                ends.push_back(at + std::strlen(close));
        // The search above gathers ends by prefix, while the lookup below needs them in body
        // order.
        std::sort(ends.begin(), ends.end());
        QCOMPARE(ends.size(), std::size_t(4));
        // Includes the full length, so the uncut body is checked too.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            const std::string_view part = std::string_view(body).substr(0, cut);
            const auto complete = std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= cut; });
            const std::size_t length = completeResponsesLength(part);
            // For a cut just after the second closing tag, two ends are at or before it, so the
            // length is ends[1] and one entry remains once the folder is left out.
            QCOMPARE(length, complete ? ends[std::size_t(complete - 1)] : std::size_t(0));
            if (complete == 0)
                continue;
            // The shortened text has lost the closing multistatus tag, and the parser must accept
            // that as long as it holds a complete response.
            const RemoteListing l = parseMultistatus(part.substr(0, length), "/dav/devices/");
            QCOMPARE(l.entries.size(), std::size_t(complete - 1));
            if (complete == 4)
                QCOMPARE(l.entries.back().name, std::string("c.json"));
        }
    }

    // Stamps: after everything seen, never wrapping; imported ones capped a day past the
    // server's time, or past this device's clock when the server gave none.
    void stamps_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("clock ahead") << qint64(5000) << qint64(100) << qint64(5000);
        // When the clock is behind, the result is the last stamp plus one, 5001, so a new stamp
        // still sorts after those already seen.
        QTest::newRow("clock behind") << qint64(100) << qint64(5000) << qint64(5001);
        QTest::newRow("equal") << qint64(5000) << qint64(5000) << qint64(5001);
        // Adding one here would overflow, so the stamp stays at the maximum; this is the one row
        // where the result does not exceed the last stamp.
        QTest::newRow("last at the top") << qint64(5000) << max << max;
        QTest::newRow("last just below") << qint64(5000) << max - 1 << max;
        // The lowest possible last stamp must not disturb the comparison: the clock wins with
        // 5000.
        QTest::newRow("negative last") << qint64(5000) << std::numeric_limits<qint64>::min() << qint64(5000);
    }
    void stamps()
    {
        QFETCH(qint64, now);
        QFETCH(qint64, last);
        QFETCH(qint64, expected);
        QCOMPARE(qint64(sync::nextStamp(now, last)), expected);
    }

    void stampCeilings()
    {
        constexpr std::int64_t day = 24 * 3600 * 1000, max = std::numeric_limits<std::int64_t>::max();
        QCOMPARE(kMaxStampLeadMs, day);
        // The server is ahead of the local clock here, and its time alone sets the ceiling.
        QCOMPARE(stampCeiling(1'800'000'000'000, 1'700'000'000'000), 1'800'000'000'000 + day); // the server's clock counts
        QCOMPARE(stampCeiling(0, 1'700'000'000'000), 1'700'000'000'000 + day);                 // no Date: our own
        // Only 5 ms remain below the maximum, so adding a day must stop there instead of wrapping
        // to a negative stamp.
        QCOMPARE(stampCeiling(max - 5, 0), max);
        // The exact sum lies 4 below the minimum, so the lower end is clamped as well.
        QCOMPARE(saturatingAdd(std::numeric_limits<std::int64_t>::min() + 1, -5), std::numeric_limits<std::int64_t>::min());
    }

    void httpDates()
    {
        QCOMPARE(parseHttpDate("Thu, 01 Jan 1970 00:00:01 GMT"), 1000);
        QCOMPARE(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::int64_t(784111777) * 1000);
        // A date that cannot be read gives 0, the same value that makes stampCeiling fall back on
        // the device's own clock.
        for (const char *bad : {"", "yesterday", "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
                                "Sun, 06 Nov 1994 25:49:37 GMT", "Sun 06 Nov 1994"})
            QCOMPARE(parseHttpDate(bad), 0);
    }

    void endpoints()
    {
        // Surrounding spaces are removed and a slash is added at the end. The cases below also
        // lower the scheme's case and drop the query and fragment.
        QCOMPARE(WebDavStore::normalisedEndpoint(" https://dav.example/remote.php/webdav "),
                 std::string("https://dav.example/remote.php/webdav/"));
        QCOMPARE(WebDavStore::normalisedEndpoint("HTTP://127.0.0.1:8080"), std::string("http://127.0.0.1:8080/"));
        QCOMPARE(WebDavStore::normalisedEndpoint("http://h/dav?x=1#f"), std::string("http://h/dav/"));
        // Covers a missing scheme, schemes other than http and https, credentials in the address
        // and an empty host. Each must raise invalid_argument rather than return a corrected
        // address.
        for (const char *bad : {"", "ftp://h/", "file:///etc", "gopher://h", "http://u:p@h/", "http://@/", "h/dav",
                                "javascript:alert(1)"}) {
            bool refused = false;
            try {
                WebDavStore::normalisedEndpoint(bad);
            } catch (const std::invalid_argument &) {
                refused = true;
            }
            QVERIFY2(refused, bad);
        }
    }
};

// Creates a main with a core application and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TstSyncRemoteFiles)
#include "tst_sync_remote_files.moc"
