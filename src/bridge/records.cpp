/*
 * Turns wire bytes into records, gives enum values their text and hashes records. The record
 * decoders share the Reader's cursor and take fields in exactly the order the encode functions in
 * records.h write them, so a swapped or skipped field misreads what follows. Lists start with a
 * count that is checked against the smallest possible element before memory is set aside. Hashing
 * works apart from the wire: each hashValue streams its fields into a Hasher, which calls
 * hashValue again for records held in lists.
 */
#include "records.h"

namespace tallybird {

namespace wire {

// Accepts only complete, shortest-form sequences for valid code points. Empty input is valid, and
// s is not read then.
bool isValidUtf8(const std::uint8_t *s, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n) {
        // Fast path for ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            // Copying with memcpy lets the eight bytes start at any alignment.
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            // The mask picks the top bit of each of the eight bytes, which is clear in ASCII, so
            // byte order does not matter. On a hit i stays put, and the code below steps through
            // the chunk byte by byte.
            if (chunk & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        // The fast path can stop exactly at n, where s[i] would lie past the end.
        if (i >= n)
            break;
        const std::uint8_t c = s[i];
        // Reached for ASCII in a tail shorter than eight bytes, or ahead of a non-ASCII byte in
        // the same chunk.
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false; // continuation byte first, overlong lead C0/C1, or F5..FF
        }
        // A sequence cut off by the end of the input fails here, before its continuation bytes are
        // read. The subtraction cannot wrap because i is below n.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const std::uint8_t cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 130 to 8364,
            // which is U+20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0 and is overlong, ED A0
        // 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000. Two-byte forms need no
        // overlong check, since lead C2 already starts at 0x80.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

template <> std::string decode<std::string>(Reader &r) { return r.readString(); }
template <> bool decode<bool>(Reader &r) { return r.readBool(); }
template <> std::uint32_t decode<std::uint32_t>(Reader &r) { return r.readU32(); }

template <> ClientStatus decode<ClientStatus>(Reader &r)
{
    // The enumerators run from 0 without gaps, so their count serves as the bound. A new
    // enumerator needs the count in records.h raised with it.
    return ClientStatus(r.readEnum("ClientStatus", kClientStatusCount));
}

template <> CloudProvider decode<CloudProvider>(Reader &r)
{
    return CloudProvider(r.readEnum("CloudProvider", kCloudProviderCount));
}

// Fills `v` in place: a batch decodes its items straight into their final slots, with one
// allocation per non-empty field and no moves.
static void decodeInto(Reader &r, ClipboardListItem &v)
{
    r.readStringInto(v.id);
    r.readStringInto(v.format);
    r.readStringInto(v.sourceClientId);
    v.isSynthesized = r.readBool();
    v.isVirtual = r.readBool();
    // The view avoids a temporary buffer; assign then copies the bytes, so the item does not
    // depend on the reader's input.
    const std::string_view data = r.readBytesView();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.data());
    v.data.assign(bytes, bytes + data.size());
    v.pinned = r.readBool();
    v.copiedAt = r.readI64();
    r.readStringInto(v.sourceApp);
}

template <> ClipboardListItem decode<ClipboardListItem>(Reader &r)
{
    ClipboardListItem v;
    decodeInto(r, v);
    return v;
}

// Smallest encodings, used to reject element counts that cannot fit in what is left.
constexpr std::size_t kMinItemSize = 4 + 4 + 4 + 1 + 1 + 4 + 1 + 8 + 4;
// The terms follow the field order: 4 for the length of an empty string or byte field, 8 for an
// i64 and 1 for a bool, 41 in all. With 100 bytes left, at most two entries can fit. A sum set too
// high would reject valid lists of short entries, while one set too low only loosens the check.
constexpr std::size_t kMinInfoSize = 4 + 4 + 8 + 4 + 4 + 4 + 1 + 8 + 4;
// Each port takes 2 bytes and the status enum 4, which makes 32.
constexpr std::size_t kMinClientEntrySize = 4 + 4 + 2 + 4 + 2 + 4 + 8 + 4;
constexpr std::size_t kMinEncryptionDeviceSize = 4 + 4 + 1 + 1 + 1 + 4 + 4;

// Reads the count, then that many elements one after another. If an element is malformed, the
// exception discards the partly built list.
template <class T> static std::vector<T> decodeList(Reader &r, const char *what, std::size_t minSize)
{
    const std::size_t n = r.readCount(what, minSize);
    std::vector<T> out;
    // The reservation is bounded by the input size, because readCount has already compared n with
    // what is left.
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(decode<T>(r));
    return out;
}

template <> ClipboardListBatch decode<ClipboardListBatch>(Reader &r)
{
    ClipboardListBatch v;
    // Creates every slot first so that decodeInto can fill it in place. An item takes at least 31
    // bytes, so 62 remaining bytes allow a count of two at most.
    v.items.resize(r.readCount("item count", kMinItemSize));
    for (ClipboardListItem &item : v.items)
        decodeInto(r, item);
    v.reset = r.readBool();
    v.prepend = r.readBool();
    v.removedIds = decode<std::vector<std::string>>(r);
    v.pinnedIds = decode<std::vector<std::string>>(r);
    v.unpinnedIds = decode<std::vector<std::string>>(r);
    return v;
}

template <> ClipItemInfo decode<ClipItemInfo>(Reader &r)
{
    ClipItemInfo v;
    v.id = r.readString();
    v.format = r.readString();
    v.copiedAt = r.readI64();
    v.sourceClientId = r.readString();
    v.deviceName = r.readString();
    v.sourceApp = r.readString();
    v.pinned = r.readBool();
    v.size = r.readI64();
    v.text = r.readBytes();
    return v;
}

template <> std::vector<ClipItemInfo> decode<std::vector<ClipItemInfo>>(Reader &r)
{
    return decodeList<ClipItemInfo>(r, "entry count", kMinInfoSize);
}

template <> ClientEntry decode<ClientEntry>(Reader &r)
{
    ClientEntry v;
    v.clientId = r.readString();
    v.lanIp = r.readString();
    v.lanPort = r.readU16();
    v.publicIp = r.readString();
    v.publicPort = r.readU16();
    v.status = decode<ClientStatus>(r);
    v.coreStamp = r.readI64();
    v.name = r.readString();
    return v;
}

template <> std::vector<ClientEntry> decode<std::vector<ClientEntry>>(Reader &r)
{
    return decodeList<ClientEntry>(r, "client count", kMinClientEntrySize);
}

template <> std::vector<std::string> decode<std::vector<std::string>>(Reader &r)
{
    // An empty string still takes 4 bytes for its length, so that is the smallest element.
    return decodeList<std::string>(r, "string count", 4);
}

template <> CloudSyncState decode<CloudSyncState>(Reader &r)
{
    CloudSyncState v;
    v.connected = r.readBool();
    v.provider = r.readString();
    v.syncIntervalSeconds = r.readU32();
    v.clientId = r.readString();
    v.userId = r.readString();
    v.syncing = r.readBool();
    v.lastSyncAt = r.readI64();
    v.lastError = r.readString();
    v.secretsUnprotected = r.readBool();
    return v;
}

template <> EncryptionStatus decode<EncryptionStatus>(Reader &r)
{
    return EncryptionStatus(r.readEnum("EncryptionStatus", kEncryptionStatusCount));
}

template <> EncryptionDevice decode<EncryptionDevice>(Reader &r)
{
    EncryptionDevice v;
    v.clientId = r.readString();
    v.name = r.readString();
    v.thisDevice = r.readBool();
    v.approved = r.readBool();
    v.waiting = r.readBool();
    v.code = r.readString();
    v.via = r.readString();
    return v;
}

template <> CloudEncryptionState decode<CloudEncryptionState>(Reader &r)
{
    CloudEncryptionState v;
    v.status = decode<EncryptionStatus>(r);
    v.joinCode = r.readString();
    v.joinApproverId = r.readString();
    v.joinApproverName = r.readString();
    v.joinConfirmed = r.readBool();
    v.recovery = r.readU32();
    v.generation = r.readU32();
    // Calls decodeList directly, as there is no decode specialization for a vector of devices.
    v.devices = decodeList<EncryptionDevice>(r, "device count", kMinEncryptionDeviceSize);
    v.lastError = r.readString();
    return v;
}

template <> EncryptionActionResult decode<EncryptionActionResult>(Reader &r)
{
    EncryptionActionResult v;
    v.error = r.readString();
    v.recoveryKey = r.readString();
    return v;
}

template <> CloudSyncConfig decode<CloudSyncConfig>(Reader &r)
{
    CloudSyncConfig v;
    v.provider = decode<CloudProvider>(r);
    v.syncIntervalSeconds = r.readU32();
    // The reserved texts are on the wire even when empty; leaving out these reads would put their
    // lengths into the token fields.
    v.reservedText1 = r.readString();
    v.reservedText2 = r.readString();
    v.accessToken = r.readString();
    v.refreshToken = r.readString();
    v.endpoint = r.readString();
    v.username = r.readString();
    v.password = r.readString();
    return v;
}

template <> CloudProviderOAuthConfig decode<CloudProviderOAuthConfig>(Reader &r)
{
    CloudProviderOAuthConfig v;
    v.clientId = r.readString();
    v.clientSecret = r.readString();
    return v;
}

template <> RemoteFilePasteResult decode<RemoteFilePasteResult>(Reader &r)
{
    RemoteFilePasteResult v;
    v.directory = r.readString();
    v.error = r.readString();
    return v;
}

template <> AppSettings decode<AppSettings>(Reader &r)
{
    AppSettings v;
    v.carriedText = r.readString();
    v.carriedNumber = r.readI64();
    v.maxHistoryItems = r.readU32();
    v.knownClients = decode<std::vector<ClientEntry>>(r);
    return v;
}

} // namespace wire

std::string_view valueName(ClientStatus v)
{
    // There is no default case, so a compiler can warn when an enumerator is added without a name.
    // The final return covers numbers that match no enumerator.
    switch (v) {
    case ClientStatus::offline: return "offline";
    case ClientStatus::disconnected: return "disconnected";
    case ClientStatus::lan: return "lan";
    // The enumerator ends in an underscore because public is a C++ keyword; the text leaves it
    // out.
    case ClientStatus::public_: return "public";
    }
    return "?";
}

// The texts are spelled as in the CloudProvider entry of kRecords in calls.h.
std::string_view valueName(CloudProvider v)
{
    switch (v) {
    case CloudProvider::gdrive: return "gdrive";
    case CloudProvider::dropbox: return "dropbox";
    case CloudProvider::onedrive: return "onedrive";
    case CloudProvider::webdav: return "webdav";
    }
    return "?";
}

std::string_view valueName(EncryptionStatus v)
{
    switch (v) {
    case EncryptionStatus::off: return "off";
    case EncryptionStatus::plain: return "plain";
    case EncryptionStatus::on: return "on";
    case EncryptionStatus::waiting: return "waiting";
    }
    return "?";
}

// The view is turned into a std::string first, since operator+ does not join a literal and a
// string_view.
std::string toString(ClientStatus v) { return "ClientStatus." + std::string(valueName(v)); }
std::string toString(CloudProvider v) { return "CloudProvider." + std::string(valueName(v)); }

// ---- hashing --------------------------------------------------------------------------

namespace {

// Folds fields into one running value through chained << calls. The result rests on std::hash,
// which is only guaranteed to repeat within one run of the program, so it suits in-memory tables
// and not storage or exchange.
struct Hasher
{
    std::size_t h = 0x9e3779b97f4a7c15ULL;
    // The new h depends on the old one, so the order of the fields matters: the same two texts in
    // swapped fields normally give different hashes.
    void mix(std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }
    Hasher &operator<<(const std::string &s)
    {
        mix(std::hash<std::string_view>{}(s));
        return *this;
    }
    Hasher &operator<<(const Bytes &b)
    {
        // Views the bytes as characters to use the string hash. The explicit size means zero bytes
        // count like any others.
        mix(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char *>(b.data()), b.size())));
        return *this;
    }
    // The constraint keeps this overload to numbers, bools and enums; an enum is hashed as its
    // underlying integer.
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    Hasher &operator<<(T v)
    {
        if constexpr (std::is_enum_v<T>)
            mix(std::hash<std::underlying_type_t<T>>{}(std::underlying_type_t<T>(v)));
        else
            mix(std::hash<T>{}(v));
        return *this;
    }
    template <class T> Hasher &operator<<(const std::vector<T> &list)
    {
        // The size marks where one list ends and the next begins. Removed ids holding "a" with no
        // pinned ids feed 1, "a", 0, while the reverse feeds 0, 1, "a"; without sizes both would
        // feed just "a".
        mix(list.size());
        for (const auto &e : list) {
            // Strings have an overload above. Any other element type needs its own hashValue.
            if constexpr (std::is_same_v<T, std::string>)
                *this << e;
            else
                mix(hashValue(e));
        }
        return *this;
    }
};

} // namespace

// Covers the same fields as the defaulted operator==, so equal items get equal hashes. A field
// added to the record but left out here would keep that rule and only cause more collisions.
std::size_t hashValue(const ClipboardListItem &v)
{
    return (Hasher() << v.id << v.format << v.sourceClientId << v.isSynthesized << v.isVirtual
                     << v.data << v.pinned << v.copiedAt << v.sourceApp)
        .h;
}
// Goes through the data of every item, so the cost grows with the size of the batch's contents.
std::size_t hashValue(const ClipboardListBatch &v)
{
    return (Hasher() << v.items << v.reset << v.prepend << v.removedIds << v.pinnedIds
                     << v.unpinnedIds)
        .h;
}
std::size_t hashValue(const ClipItemInfo &v)
{
    return (Hasher() << v.id << v.format << v.copiedAt << v.sourceClientId << v.deviceName
                     << v.sourceApp << v.pinned << v.size << v.text)
        .h;
}
std::size_t hashValue(const ClientEntry &v)
{
    return (Hasher() << v.clientId << v.lanIp << v.lanPort << v.publicIp << v.publicPort
                     << v.status << v.coreStamp << v.name)
        .h;
}
std::size_t hashValue(const CloudSyncState &v)
{
    return (Hasher() << v.connected << v.provider << v.syncIntervalSeconds << v.clientId
                     << v.userId << v.syncing << v.lastSyncAt << v.lastError << v.secretsUnprotected)
        .h;
}
// The reserved texts are included because equality compares them as well.
std::size_t hashValue(const CloudSyncConfig &v)
{
    return (Hasher() << v.provider << v.syncIntervalSeconds << v.reservedText1
                     << v.reservedText2 << v.accessToken << v.refreshToken << v.endpoint
                     << v.username << v.password)
        .h;
}
std::size_t hashValue(const EncryptionDevice &v)
{
    return (Hasher() << v.clientId << v.name << v.thisDevice << v.approved << v.waiting << v.code
                     << v.via)
        .h;
}
// The devices are mixed in list order, so the same devices in another order are a different value,
// as they are for operator==.
std::size_t hashValue(const CloudEncryptionState &v)
{
    return (Hasher() << v.status << v.joinCode << v.joinApproverId << v.joinApproverName
                     << v.joinConfirmed << v.recovery << v.generation << v.devices << v.lastError)
        .h;
}
std::size_t hashValue(const EncryptionActionResult &v)
{
    return (Hasher() << v.error << v.recoveryKey).h;
}
std::size_t hashValue(const CloudProviderOAuthConfig &v)
{
    return (Hasher() << v.clientId << v.clientSecret).h;
}
std::size_t hashValue(const RemoteFilePasteResult &v)
{
    return (Hasher() << v.directory << v.error).h;
}
// Each known client contributes its full hash, including status and coreStamp, so a change in
// either normally changes the settings' hash too.
std::size_t hashValue(const AppSettings &v)
{
    return (Hasher() << v.carriedText << v.carriedNumber << v.maxHistoryItems << v.knownClients)
        .h;
}

} // namespace tallybird
