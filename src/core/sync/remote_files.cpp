/*
 * Converts between the files of a sync space and their in-memory structs, and builds the paths
 * they are stored under. The JSON files go through the remote_json helpers, while segments have a
 * binary layout that writeSegment() and parseSegment() have to agree on field by field. A segment
 * is checked from the outside in: size, magic, checksum, format, owner and position, then its
 * records. Content of inline entries is verified during parsing; for blob entries the caller
 * passes the downloaded bytes to verifyBlob().
 */
#include "remote_files.h"

#include "remote_json.h"

#include "content_id.h"
#include "formats.h"
#include "history_store.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace tallybird::core::sync {

namespace {

using remote_json::json;
// Compared byte for byte over the full array. The zeros are part of it, so it is handled with
// sizeof and memcmp, not as a C string.
constexpr char kSegmentMagic[8] = {'T', 'B', 'S', 'E', 'G', 0, 0, 1};
constexpr std::size_t kDigestBytes = 32;
// Record kinds of a segment; 3 to 5 exist from format 2 on.
constexpr std::uint8_t kInlineEntry = 1;
// These numbers are stored in segments, so changing one would make existing logs unreadable. A new
// kind needs a new format number, because a reader refuses the whole segment on a kind it does not
// know.
constexpr std::uint8_t kBlobEntry = 2;
constexpr std::uint8_t kDeletion = 3;
constexpr std::uint8_t kClear = 4;
constexpr std::uint8_t kPin = 5;

void sha256(const std::uint8_t *data, std::size_t n, std::uint8_t out[kDigestBytes])
{
    unsigned int len = 0;
    // EVP_Digest returns 0 on failure. The length is checked too, since callers use all 32 bytes
    // of the output.
    if (!EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr) || len != kDigestBytes)
        throw std::runtime_error("SHA-256 is unavailable");
}

} // namespace

// Accepts exactly 32 lowercase hex digits. That excludes slashes and dots, so an accepted id stays
// a single name inside blobPath(), and uppercase is refused so that one id has one spelling.
bool isContentId(const std::string &s)
{
    if (s.size() != 32)
        return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string deviceFilePath(const std::string &clientId) { return "devices/" + clientId + ".json"; }

std::string segmentPath(const std::string &clientId, std::int64_t seq)
{
    char buf[32];
    // Sixteen hex digits with leading zeros make names sort in numeric order for sequence numbers
    // from 0 up: 26 becomes "000000000000001a". The text and its end mark take 17 of the 32 bytes.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(seq));
    return "log/" + clientId + "/" + buf + ".seg";
}

std::string blobPath(const std::string &clientId, const std::string &contentId)
{
    return "blobs/" + clientId + "/" + contentId + ".blob";
}

SpaceConfig parseSpaceConfig(const wire::Bytes &bytes)
{
    const char *what = "The space file .configuration.json";
    return remote_json::spaceConfig(remote_json::parse(bytes, kMaxConfigBytes, what), what,
                                    kSpaceFormat, kMaxNameBytes);
}

wire::Bytes writeSpaceConfig(const SpaceConfig &c)
{
    // Starts as an object so that a space without devices is written as {}; a default json value
    // would be written as null.
    json devices = json::object();
    for (const auto &[id, m] : c.devices)
        devices[id] = {{"name", m.name}, {"updated", m.updated}, {"left", m.left}};
    return remote_json::dump({{"format", c.format},
                              {"minFormat", c.minFormat},
                              {"spaceId", c.spaceId},
                              {"createdAt", c.createdAt},
                              {"devices", devices}});
}

DeviceFile parseDeviceFile(const wire::Bytes &bytes, const std::string &expectedClientId)
{
    const char *what = "A device file";
    const json doc = remote_json::parse(bytes, kMaxDeviceFileBytes, what);
    // The format is checked before the other fields, so a file in a newer format is judged by its
    // format and not by fields that may have changed.
    remote_json::formats(doc, what, kSpaceFormat);
    DeviceFile f;
    f.clientId = remote_json::text(doc, "clientId", what, 64);
    // Stops a file copied to another device's name from being taken as that device's state.
    if (f.clientId != expectedClientId)
        throw RemoteFileError("A device file names another device than its file name");
    remote_json::readDeviceState(doc, what, f);
    remote_json::readLink(doc, what, f);
    return f;
}

wire::Bytes writeDeviceFile(const DeviceFile &f)
{
    // Both format fields carry this build's format, whatever format the file was read with,
    // because DeviceFile does not keep it.
    json doc = {{"format", kSpaceFormat},
                {"minFormat", kSpaceFormat},
                {"clientId", f.clientId},
                {"name", f.name},
                {"epoch", f.epoch},
                {"writer", f.writer},
                {"head", f.head},
                {"heartbeat", f.heartbeat},
                {"intervalSeconds", f.intervalSeconds}};
    // Port 0 means no link, and the whole object is then left out.
    if (f.linkPort != 0)
        doc["link"] = remote_json::linkJson(f);
    return remote_json::dump(doc);
}

// Layout: magic, format, client id, epoch, sequence number, record count, records, then the
// SHA-256 of everything before it. The caller answers for the contents: ids, sizes and the number
// of records are not checked here, but parseSegment() refuses a segment that breaks its limits. An
// inline entry's size has to equal its data's length.
wire::Bytes writeSegment(const Segment &s)
{
    // A logic_error marks a mistake of the calling code, unlike the RemoteFileError used for bad
    // input.
    if (s.format < kOldestReadFormat || s.format > kSpaceFormat)
        throw std::logic_error("a history segment of an unknown format");
    wire::VectorWriter w;
    w.append(kSegmentMagic, sizeof kSegmentMagic);
    w.writeU32(std::uint32_t(s.format));
    w.writeString(s.clientId);
    w.writeString(s.epoch);
    w.writeI64(s.seq);
    w.writeLength(s.ops.size());
    for (const SegmentOp &op : s.ops) {
        switch (op.kind) {
        case SegmentOp::Kind::entry:
            // The kind byte tells the reader whether data follows the size. A blob entry ends
            // after its size, and its payload is stored separately under blobPath().
            w.writeU8(op.inlineData ? kInlineEntry : kBlobEntry);
            w.writeString(op.id);
            w.writeString(op.format);
            w.writeString(op.sourceClientId);
            w.writeBool(op.isSynthesized);
            w.writeBool(op.isVirtual);
            w.writeI64(op.stamp);
            w.writeI64(op.size);
            if (op.inlineData)
                w.writeBytes(op.data);
            break;
        case SegmentOp::Kind::deletion:
            // A format-1 reader knows only the two entry kinds, so the segment is refused here
            // instead of being published in a form it cannot read.
            if (s.format < 2)
                throw std::logic_error("a format-1 segment holds entries only");
            w.writeU8(kDeletion);
            w.writeString(op.id);
            w.writeI64(op.stamp);
            break;
        case SegmentOp::Kind::clear:
            if (s.format < 2)
                throw std::logic_error("a format-1 segment holds entries only");
            w.writeU8(kClear);
            w.writeI64(op.stamp);
            break;
        case SegmentOp::Kind::pin:
            if (s.format < 2)
                throw std::logic_error("a format-1 segment holds entries only");
            w.writeU8(kPin);
            w.writeString(op.id);
            w.writeBool(op.pinned);
            w.writeI64(op.stamp);
            break;
        }
    }
    wire::Bytes out = w.take();
    std::uint8_t digest[kDigestBytes];
    sha256(out.data(), out.size(), digest);
    // Appended after hashing, so the digest does not cover itself. The reader finds it by counting
    // 32 bytes back from the end.
    out.insert(out.end(), digest, digest + kDigestBytes);
    return out;
}

// Returns a fully checked segment or throws; a partly read one is never returned. The expected id
// and sequence number come from the path, which ties the content to the place where it was found.
Segment parseSegment(const wire::Bytes &bytes, const std::string &expectedClientId,
                     std::int64_t expectedSeq)
{
    if (bytes.size() > kMaxSegmentBytes)
        throw RemoteFileError("A history segment is larger than allowed");
    // The shortest input let through is 8 + 4 + 32 = 44 bytes: magic, format and digest. This has
    // to come before the subtraction below, which would wrap around for fewer than 32 bytes.
    if (bytes.size() < sizeof kSegmentMagic + 4 + kDigestBytes ||
        std::memcmp(bytes.data(), kSegmentMagic, sizeof kSegmentMagic) != 0)
        throw RemoteFileError("A history segment is not in the expected format");
    const std::size_t bodySize = bytes.size() - kDigestBytes;
    std::uint8_t digest[kDigestBytes];
    sha256(bytes.data(), bodySize, digest);
    // The checksum is compared before any field is read, so a cut-off download is reported as
    // damage and not as some odd field value. It covers the magic as well.
    if (std::memcmp(digest, bytes.data() + bodySize, kDigestBytes) != 0)
        throw RemoteFileError("A history segment is damaged or truncated (checksum mismatch)");
    try {
        // The reader sees the body without magic and digest, so atEnd() at the bottom means that
        // the records fill it exactly.
        wire::Reader r(bytes.data() + sizeof kSegmentMagic, bodySize - sizeof kSegmentMagic);
        const std::uint32_t format = r.readU32();
        // A separate exception type lets callers tell the user to update. The comparison is
        // unsigned, so a number with the top bit set counts as newer and not as negative.
        if (format > std::uint32_t(kSpaceFormat))
            throw NewerFormatError();
        if (format < std::uint32_t(kOldestReadFormat))
            throw RemoteFileError("A history segment has an invalid format number");
        Segment s;
        s.format = int(format);
        s.clientId = r.readString();
        s.epoch = r.readString();
        s.seq = r.readI64();
        if (s.clientId != expectedClientId || s.seq != expectedSeq)
            throw RemoteFileError("A history segment names another device or position than its file name");
        // The smallest record is a clear: its kind and its stamp.
        const std::size_t count = r.readLength("operation count", 1 + 8);
        // Checked before reserve(), so a count from the file cannot ask for more than 10000
        // records' worth of memory.
        if (count > kMaxSegmentOps)
            throw RemoteFileError("A history segment has too many entries");
        s.ops.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            SegmentOp op;
            const std::uint8_t kind = r.readU8();
            const bool isEntry = kind == kInlineEntry || kind == kBlobEntry;
            // Kinds 3 to 5 in a format-1 segment are unknown kinds, matching what writeSegment()
            // refuses to write.
            const bool isRecord = format >= 2 && (kind == kDeletion || kind == kClear || kind == kPin);
            if (!isEntry && !isRecord)
                throw RemoteFileError("A history segment has an unknown entry kind");
            if (isRecord) {
                op.kind = kind == kDeletion ? SegmentOp::Kind::deletion
                          : kind == kClear  ? SegmentOp::Kind::clear
                                            : SegmentOp::Kind::pin;
                // A clear has no id, since it applies by stamp alone. Deletion and pin records
                // carry one, and pin adds its flag before the stamp, in the order they were
                // written.
                if (kind != kClear) {
                    op.id = r.readString();
                    if (!isContentId(op.id))
                        throw RemoteFileError("A history segment has a malformed entry id");
                }
                if (kind == kPin) {
                    // Read as a plain byte so that values other than 0 and 1 can be refused here.
                    const std::uint8_t pinned = r.readU8();
                    if (pinned > 1)
                        throw RemoteFileError("A history segment has a malformed pin record");
                    op.pinned = pinned == 1;
                }
                op.stamp = r.readI64();
                if (op.stamp < 0)
                    throw RemoteFileError("A history segment has a record with a negative stamp");
                s.ops.push_back(std::move(op));
                continue;
            }
            op.inlineData = kind == kInlineEntry;
            op.id = r.readString();
            op.format = r.readString();
            op.sourceClientId = r.readString();
            op.isSynthesized = r.readBool();
            op.isVirtual = r.readBool();
            op.stamp = r.readI64();
            op.size = r.readI64();
            // The fields up to the size are read first and judged together; the data is read after
            // that, once the declared size is known to be within limits.
            if (!isContentId(op.id))
                throw RemoteFileError("A history segment has a malformed entry id");
            if (!formats::formatFromName(op.format))
                throw RemoteFileError("A history segment has an entry of unknown format");
            if (op.size <= 0 || op.size > std::int64_t(HistoryStore::kMaxEntryBytes))
                throw RemoteFileError("A history segment has an entry of invalid size");
            if (op.sourceClientId.size() > 64)
                throw RemoteFileError("A history segment has an invalid source device id");
            if (op.inlineData) {
                op.data = r.readBytes();
                // The size is compared first because it is cheap. Recomputing the id from format
                // and data then shows that the bytes are the content the entry names.
                if (std::int64_t(op.data.size()) != op.size ||
                    ContentId::compute(op.format, op.data) != op.id)
                    throw RemoteFileError("A history segment has an entry whose content does not match its id");
            }
            s.ops.push_back(std::move(op));
        }
        // Leftover bytes mean that the count and the records disagree, even though the checksum
        // matched.
        if (!r.atEnd())
            throw RemoteFileError("A history segment has trailing bytes");
        return s;
    } catch (const wire::WireError &e) {
        // Running out of bytes or a bad length inside the reader becomes the same error type as
        // the other refusals. RemoteFileError itself is not a WireError and passes this catch
        // unchanged.
        throw RemoteFileError(std::string("A history segment is malformed: ") + e.what());
    }
}

// Completes the check that parseSegment() cannot make for blob entries, whose data is not in the
// segment. It belongs between downloading a blob and using it.
void verifyBlob(const SegmentOp &op, const wire::Bytes &data)
{
    if (std::int64_t(data.size()) != op.size || ContentId::compute(op.format, data) != op.id)
        throw RemoteFileError("A stored entry's content does not match its id");
}

} // namespace tallybird::core::sync
