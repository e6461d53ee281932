#include "remote_files.h"

#include "content_id.h"
#include "formats.h"
#include "history_store.h"
#include "uuid.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace tallybird::core::sync {

namespace {

using json = nlohmann::json;
constexpr char kSegmentMagic[8] = {'T', 'B', 'S', 'E', 'G', 0, 0, 1};
constexpr std::size_t kDigestBytes = 32;
// Record kinds of a segment; 3 to 5 exist from format 2 on.
constexpr std::uint8_t kInlineEntry = 1;
constexpr std::uint8_t kBlobEntry = 2;
constexpr std::uint8_t kDeletion = 3;
constexpr std::uint8_t kClear = 4;
constexpr std::uint8_t kPin = 5;

json parseJson(const wire::Bytes &bytes, std::size_t maxBytes, const char *what)
{
    if (bytes.size() > maxBytes)
        throw RemoteFileError(std::string(what) + " is larger than allowed");
    // Depth is bounded by the limited size; the parser reports malformed text as an
    // exception and never recurses without input.
    json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded())
        throw RemoteFileError(std::string(what) + " is not valid JSON");
    if (!doc.is_object())
        throw RemoteFileError(std::string(what) + " is not a JSON object");
    return doc;
}

const json &field(const json &obj, const char *key, const char *what)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        throw RemoteFileError(std::string(what) + " lacks \"" + key + "\"");
    return *it;
}

std::int64_t integer(const json &obj, const char *key, const char *what, bool required = true)
{
    const auto it = obj.find(key);
    if (it == obj.end()) {
        if (required)
            throw RemoteFileError(std::string(what) + " lacks \"" + key + "\"");
        return 0;
    }
    if (!it->is_number_integer())
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not a whole number");
    return it->get<std::int64_t>();
}

std::string text(const json &obj, const char *key, const char *what, std::size_t maxBytes,
                 bool required = true)
{
    const auto it = obj.find(key);
    if (it == obj.end()) {
        if (required)
            throw RemoteFileError(std::string(what) + " lacks \"" + key + "\"");
        return {};
    }
    if (!it->is_string())
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not a text");
    std::string s = it->get<std::string>();
    if (s.size() > maxBytes)
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is too long");
    if (!wire::isValidUtf8(reinterpret_cast<const std::uint8_t *>(s.data()), s.size()))
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not UTF-8");
    return s;
}

wire::Bytes dump(const json &doc)
{
    const std::string s = doc.dump();
    return wire::Bytes(s.begin(), s.end());
}

void sha256(const std::uint8_t *data, std::size_t n, std::uint8_t out[kDigestBytes])
{
    unsigned int len = 0;
    if (!EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr) || len != kDigestBytes)
        throw std::runtime_error("SHA-256 is unavailable");
}

} // namespace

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
    const json doc = parseJson(bytes, kMaxConfigBytes, what);
    SpaceConfig c;
    const std::int64_t format = integer(doc, "format", what);
    const std::int64_t minFormat = doc.contains("minFormat") ? integer(doc, "minFormat", what) : format;
    if (format < 1 || minFormat < 1 || minFormat > format)
        throw RemoteFileError(std::string(what) + " has an invalid format number");
    // A newer writer that says older builds can still read it is accepted.
    if (minFormat > kSpaceFormat)
        throw NewerFormatError();
    c.format = int(std::min<std::int64_t>(format, 1 << 20));
    c.minFormat = int(minFormat);
    c.spaceId = text(doc, "spaceId", what, 64);
    if (!isUuidV4(c.spaceId))
        throw RemoteFileError(std::string(what) + " has an invalid space id");
    c.createdAt = integer(doc, "createdAt", what, false);
    const json &devices = field(doc, "devices", what);
    if (!devices.is_object())
        throw RemoteFileError(std::string(what) + ": \"devices\" is not an object");
    if (devices.size() > kMaxDevices)
        throw RemoteFileError(std::string(what) + " lists too many devices");
    for (const auto &[id, entry] : devices.items()) {
        if (!isUuidV4(id) || !entry.is_object())
            continue; // a foreign or damaged entry is skipped, the rest still counts
        SpaceMember m;
        try {
            m.name = text(entry, "name", what, kMaxNameBytes, false);
            m.updated = integer(entry, "updated", what, false);
            if (const auto left = entry.find("left"); left != entry.end() && left->is_boolean())
                m.left = left->get<bool>();
        } catch (const RemoteFileError &) {
            continue;
        }
        c.devices[id] = std::move(m);
    }
    return c;
}

wire::Bytes writeSpaceConfig(const SpaceConfig &c)
{
    json devices = json::object();
    for (const auto &[id, m] : c.devices)
        devices[id] = {{"name", m.name}, {"updated", m.updated}, {"left", m.left}};
    return dump({{"format", c.format},
                 {"minFormat", c.minFormat},
                 {"spaceId", c.spaceId},
                 {"createdAt", c.createdAt},
                 {"devices", devices}});
}

DeviceFile parseDeviceFile(const wire::Bytes &bytes, const std::string &expectedClientId)
{
    const char *what = "A device file";
    const json doc = parseJson(bytes, kMaxDeviceFileBytes, what);
    const std::int64_t format = integer(doc, "format", what);
    const std::int64_t minFormat = doc.contains("minFormat") ? integer(doc, "minFormat", what) : format;
    if (format < 1 || minFormat < 1 || minFormat > format)
        throw RemoteFileError("A device file has an invalid format number");
    if (minFormat > kSpaceFormat)
        throw NewerFormatError();
    DeviceFile f;
    f.clientId = text(doc, "clientId", what, 64);
    if (f.clientId != expectedClientId)
        throw RemoteFileError("A device file names another device than its file name");
    f.name = text(doc, "name", what, kMaxNameBytes, false);
    f.epoch = text(doc, "epoch", what, 64);
    f.writer = text(doc, "writer", what, 64, false);
    f.head = integer(doc, "head", what);
    f.heartbeat = integer(doc, "heartbeat", what, false);
    const std::int64_t interval = integer(doc, "intervalSeconds", what, false);
    if (f.head < 0 || f.head > (std::int64_t(1) << 40) || interval < 0 || interval > 86400)
        throw RemoteFileError("A device file has out-of-range numbers");
    f.intervalSeconds = std::uint32_t(interval);
    if (f.epoch.empty())
        throw RemoteFileError("A device file has an empty epoch");
    // The link part is optional; a malformed one means "no link", the rest still counts.
    if (const auto link = doc.find("link"); link != doc.end() && link->is_object()) {
        try {
            const std::int64_t port = integer(*link, "port", what);
            std::string pin = text(*link, "pin", what, 64);
            std::vector<std::string> lan;
            const auto list = link->find("lan");
            if (list == link->end() || !list->is_array() || list->size() > 8)
                throw RemoteFileError("bad link addresses");
            for (const json &a : *list) {
                if (!a.is_string() || a.get<std::string>().size() > 45 ||
                    a.get<std::string>().find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
                    throw RemoteFileError("bad link address");
                lan.push_back(a.get<std::string>());
            }
            if (port <= 0 || port > 65535 || pin.rfind("sha256//", 0) != 0 || pin.size() != 52)
                throw RemoteFileError("bad link");
            f.linkPort = std::uint16_t(port);
            f.linkPin = std::move(pin);
            f.linkLan = std::move(lan);
        } catch (const RemoteFileError &) {
            f.linkPort = 0;
            f.linkPin.clear();
            f.linkLan.clear();
        }
    }
    return f;
}

wire::Bytes writeDeviceFile(const DeviceFile &f)
{
    json doc = {{"format", kSpaceFormat},
                {"minFormat", kSpaceFormat},
                {"clientId", f.clientId},
                {"name", f.name},
                {"epoch", f.epoch},
                {"writer", f.writer},
                {"head", f.head},
                {"heartbeat", f.heartbeat},
                {"intervalSeconds", f.intervalSeconds}};
    if (f.linkPort != 0)
        doc["link"] = {{"port", f.linkPort}, {"lan", f.linkLan}, {"pin", f.linkPin}};
    return dump(doc);
}

wire::Bytes writeSegment(const Segment &s)
{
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
    out.insert(out.end(), digest, digest + kDigestBytes);
    return out;
}

Segment parseSegment(const wire::Bytes &bytes, const std::string &expectedClientId,
                     std::int64_t expectedSeq)
{
    if (bytes.size() > kMaxSegmentBytes)
        throw RemoteFileError("A history segment is larger than allowed");
    if (bytes.size() < sizeof kSegmentMagic + 4 + kDigestBytes ||
        std::memcmp(bytes.data(), kSegmentMagic, sizeof kSegmentMagic) != 0)
        throw RemoteFileError("A history segment is not in the expected format");
    const std::size_t bodySize = bytes.size() - kDigestBytes;
    std::uint8_t digest[kDigestBytes];
    sha256(bytes.data(), bodySize, digest);
    if (std::memcmp(digest, bytes.data() + bodySize, kDigestBytes) != 0)
        throw RemoteFileError("A history segment is damaged or truncated (checksum mismatch)");
    try {
        wire::Reader r(bytes.data() + sizeof kSegmentMagic, bodySize - sizeof kSegmentMagic);
        const std::uint32_t format = r.readU32();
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
        if (count > kMaxSegmentOps)
            throw RemoteFileError("A history segment has too many entries");
        s.ops.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            SegmentOp op;
            const std::uint8_t kind = r.readU8();
            const bool isEntry = kind == kInlineEntry || kind == kBlobEntry;
            const bool isRecord = format >= 2 && (kind == kDeletion || kind == kClear || kind == kPin);
            if (!isEntry && !isRecord)
                throw RemoteFileError("A history segment has an unknown entry kind");
            if (isRecord) {
                op.kind = kind == kDeletion ? SegmentOp::Kind::deletion
                          : kind == kClear  ? SegmentOp::Kind::clear
                                            : SegmentOp::Kind::pin;
                if (kind != kClear) {
                    op.id = r.readString();
                    if (!isContentId(op.id))
                        throw RemoteFileError("A history segment has a malformed entry id");
                }
                if (kind == kPin) {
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
                if (std::int64_t(op.data.size()) != op.size ||
                    ContentId::compute(op.format, op.data) != op.id)
                    throw RemoteFileError("A history segment has an entry whose content does not match its id");
            }
            s.ops.push_back(std::move(op));
        }
        if (!r.atEnd())
            throw RemoteFileError("A history segment has trailing bytes");
        return s;
    } catch (const wire::WireError &e) {
        throw RemoteFileError(std::string("A history segment is malformed: ") + e.what());
    }
}

void verifyBlob(const SegmentOp &op, const wire::Bytes &data)
{
    if (std::int64_t(data.size()) != op.size || ContentId::compute(op.format, data) != op.id)
        throw RemoteFileError("A stored entry's content does not match its id");
}

} // namespace tallybird::core::sync
