/*
 * Turns the bytes of a remote file into checked values. parse yields a JSON object, and the other
 * readers pull fields out of it through integer and text, whose errors start with the file's name.
 * Two parts are lenient: spaceConfig skips a bad device entry and readLink drops a bad link, while
 * a fault in a required field rejects the document. linkJson and dump work the other way, towards
 * bytes to be written.
 */
#include "remote_json.h"

#include "uuid.h"

#include <algorithm>

namespace tallybird::core::sync::remote_json {

json parse(const wire::Bytes &bytes, std::size_t maxBytes, const char *what)
{
    if (bytes.size() > maxBytes)
        throw RemoteFileError(std::string(what) + " is larger than allowed");
    // Depth is bounded by the limited size; the parser reports malformed text as an
    // exception and never recurses without input.
    json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // With exceptions turned off in the call above, malformed text comes back as a discarded
    // value, so this test has to precede other use of doc.
    if (doc.is_discarded())
        throw RemoteFileError(std::string(what) + " is not valid JSON");
    if (!doc.is_object())
        throw RemoteFileError(std::string(what) + " is not a JSON object");
    return doc;
}

// The result refers into obj, so obj must outlive it.
const json &field(const json &obj, const char *key, const char *what)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        throw RemoteFileError(std::string(what) + " lacks \"" + key + "\"");
    return *it;
}

// An absent optional field gives 0, which a caller cannot tell from a stored 0. A field that is
// present with the wrong type throws even when it is optional.
std::int64_t integer(const json &obj, const char *key, const char *what, bool required)
{
    const auto it = obj.find(key);
    if (it == obj.end()) {
        if (required)
            throw RemoteFileError(std::string(what) + " lacks \"" + key + "\"");
        return 0;
    }
    // A number written as 3.0 is parsed as floating point and refused, and so is null.
    if (!it->is_number_integer())
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not a whole number");
    return it->get<std::int64_t>();
}

std::string text(const json &obj, const char *key, const char *what, std::size_t maxBytes,
                 bool required)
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

Formats formats(const json &doc, const char *what, int newest)
{
    const std::int64_t format = integer(doc, "format", what);
    // The fallback has to be format itself: the 0 that integer gives for an absent optional field
    // would fail the next test.
    const std::int64_t minFormat = doc.contains("minFormat") ? integer(doc, "minFormat", what) : format;
    if (format < 1 || minFormat < 1 || minFormat > format)
        throw RemoteFileError(std::string(what) + " has an invalid format number");
    // A newer writer that says older builds can still read it is accepted.
    if (minFormat > newest)
        throw NewerFormatError();
    // format may lie above newest, so it is capped before narrowing to int; minFormat is at most
    // newest by now. With newest 2, format 5 and minFormat 2 give {5, 2}, while minFormat 3
    // throws.
    return {int(std::min<std::int64_t>(format, 1 << 20)), int(minFormat)};
}

SpaceConfig spaceConfig(const json &doc, const char *what, int newest, std::size_t maxNameBytes)
{
    SpaceConfig c;
    const Formats f = formats(doc, what, newest);
    c.format = f.format;
    c.minFormat = f.minFormat;
    c.spaceId = text(doc, "spaceId", what, 64);
    if (!isUuidV4(c.spaceId))
        throw RemoteFileError(std::string(what) + " has an invalid space id");
    c.createdAt = integer(doc, "createdAt", what, false);
    const json &devices = field(doc, "devices", what);
    if (!devices.is_object())
        throw RemoteFileError(std::string(what) + ": \"devices\" is not an object");
    // The limit counts the entries as listed, including those skipped below.
    if (devices.size() > kMaxDevices)
        throw RemoteFileError(std::string(what) + " lists too many devices");
    for (const auto &[id, entry] : devices.items()) {
        if (!isUuidV4(id) || !entry.is_object())
            continue; // a foreign or damaged entry is skipped, the rest still counts
        SpaceMember m;
        // The member is stored only after these reads, so a failed one leaves no half-filled
        // entry. A "left" that is not a boolean just keeps the default.
        try {
            m.name = text(entry, "name", what, maxNameBytes, false);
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

void readLink(const json &doc, const char *what, DeviceFile &f)
{
    // Cleared before the early return, so that a reused f does not keep an old link.
    f.linkPort = 0;
    f.linkPin.clear();
    f.linkLan.clear();
    // The link part is optional; a malformed one means "no link", the rest still counts.
    const auto link = doc.find("link");
    if (link == doc.end() || !link->is_object())
        return;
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
        // 52 is the 8 characters of the prefix plus 44, the length of a 32-byte hash in padded
        // base64. The port is tested before the cast to 16 bits, which would wrap.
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

json linkJson(const DeviceFile &f)
{
    // Port 0 marks the absence of a link. Written out, the null is not an object, so readLink
    // takes it as no link.
    if (f.linkPort == 0)
        return nullptr;
    return {{"port", f.linkPort}, {"lan", f.linkLan}, {"pin", f.linkPin}};
}

// Fields go straight into f, so a throw leaves it partly overwritten.
void readDeviceState(const json &doc, const char *what, DeviceFile &f)
{
    f.name = text(doc, "name", what, kMaxNameBytes, false);
    f.epoch = text(doc, "epoch", what, 64);
    f.writer = text(doc, "writer", what, 64, false);
    f.head = integer(doc, "head", what);
    f.heartbeat = integer(doc, "heartbeat", what, false);
    const std::int64_t interval = integer(doc, "intervalSeconds", what, false);
    if (f.head < 0 || f.head > (std::int64_t(1) << 40) || interval < 0 || interval > 86400)
        throw RemoteFileError(std::string(what) + " has out-of-range numbers");
    f.intervalSeconds = std::uint32_t(interval);
    // text only makes sure that the key exists; an empty string gets past it.
    if (f.epoch.empty())
        throw RemoteFileError(std::string(what) + " has an empty epoch");
}

} // namespace tallybird::core::sync::remote_json
