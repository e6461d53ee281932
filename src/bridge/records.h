#pragma once

// Records and enums exchanged between the app and the core. Each record is a plain value:
// fields in wire order, field-by-field equality, and a hash consistent with it.

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird {

using wire::Bytes;

// The number is what travels, as a 4-byte index: lan goes out as 02 00 00 00. Renumbering a value,
// or inserting one in the middle, changes what existing bytes mean.
enum class ClientStatus : std::int32_t { offline = 0, disconnected = 1, lan = 2, public_ = 3 };
// Must stay one above the highest value, with no gaps below it, to serve as the `count` of
// Reader::readEnum: at 4 it accepts 0..3 and throws on 4.
inline constexpr int kClientStatusCount = 4;

enum class CloudProvider : std::int32_t { gdrive = 0, dropbox = 1, onedrive = 2, webdav = 3 };
inline constexpr int kCloudProviderCount = 4;

// Where this device stands in the end-to-end encryption of its sync space.
enum class EncryptionStatus : std::int32_t {
    off = 0,     // not syncing
    plain = 1,   // syncing a space that is not encrypted (it can be moved to encryption)
    on = 2,      // the space is encrypted and this device holds its keys
    waiting = 3, // the space is encrypted and this device waits for approval (or a recovery key)
};
inline constexpr int kEncryptionStatusCount = 4;

// "ClientStatus.lan", "CloudProvider.webdav", ...
std::string toString(ClientStatus v);
std::string toString(CloudProvider v);
// The bare value name ("lan", "webdav"): also the provider id text the core reports.
std::string_view valueName(ClientStatus v);
std::string_view valueName(CloudProvider v);
std::string_view valueName(EncryptionStatus v);

struct ClipboardListItem
{
    std::string id;
    std::string format;
    std::string sourceClientId;
    bool isSynthesized = false;
    bool isVirtual = false;
    Bytes data;
    // Set by the core in the entries it sends; ignored in the entries the app adds.
    bool pinned = false;
    std::int64_t copiedAt = 0; // ms since the epoch: when the entry was (last) copied
    // The application the copy came from when the platform names it (X11: the owner window's
    // WM_CLASS class; Windows: the owner process's executable name); empty when unknown.
    std::string sourceApp;
    bool operator==(const ClipboardListItem &) const = default;
};

struct ClipboardListBatch
{
    std::vector<ClipboardListItem> items;
    bool reset = false;
    bool prepend = false;
    // Changes to entries the receiver may hold, applied after `items`: ids removed from the
    // history (deleted, cleared, forgotten by age, evicted) and ids whose pin changed. Ids the
    // receiver does not hold are ignored.
    std::vector<std::string> removedIds;
    std::vector<std::string> pinnedIds;
    std::vector<std::string> unpinnedIds;
    bool operator==(const ClipboardListBatch &) const = default;
};

// One entry's details, without its bytes except for text: what the preview and the command
// line show.
struct ClipItemInfo
{
    std::string id; // empty: no such entry
    std::string format;
    std::int64_t copiedAt = 0; // ms since the epoch
    std::string sourceClientId; // the device it was copied on; empty for this device
    std::string deviceName;     // that device's name as last seen; empty when unknown
    std::string sourceApp;
    bool pinned = false;
    std::int64_t size = 0; // bytes of data
    Bytes text;            // the data of text entries and file lists; empty for images
    bool operator==(const ClipItemInfo &) const = default;
};

// The smallest entry is 32 bytes: four empty strings (16), two ports (4), the status (4) and the
// stamp (8). A list of 3 therefore needs at least 96 bytes after its count.
struct ClientEntry
{
    std::string clientId;
    std::string lanIp;
    std::uint16_t lanPort = 0;
    std::string publicIp;
    std::uint16_t publicPort = 0;
    ClientStatus status = ClientStatus::offline;
    std::int64_t coreStamp = 0;
    std::string name;
    bool operator==(const ClientEntry &) const = default;
};

struct CloudSyncState
{
    bool connected = false;
    std::string provider;
    std::uint32_t syncIntervalSeconds = 0;
    std::string clientId;
    std::string userId;
    bool syncing = false;
    std::int64_t lastSyncAt = 0; // ms since the epoch; below 1 means never
    std::string lastError;
    // The credentials are sealed under a key kept in an owner-only file, not by a keyring.
    bool secretsUnprotected = false;
    bool everSynced() const { return lastSyncAt >= 1; }
    bool operator==(const CloudSyncState &) const = default;
};

// A device of an encrypted space as this device knows it.
struct EncryptionDevice
{
    std::string clientId;
    std::string name;
    bool thisDevice = false;
    bool approved = false; // holds the space keys
    bool waiting = false;  // has asked to join and has no keys yet
    // A join under way with it: the six digits both devices show, and "link" or "storage".
    std::string code;
    std::string via;
    bool operator==(const EncryptionDevice &) const = default;
};

struct CloudEncryptionState
{
    EncryptionStatus status = EncryptionStatus::off;
    // waiting: the code of the join under way ("" until both sides' values are in), the device
    // that answered (its id and the name it gave), and whether the user confirmed the code here.
    std::string joinCode;
    std::string joinApproverId;
    std::string joinApproverName;
    bool joinConfirmed = false;
    std::uint32_t recovery = 0;   // 0 none, 1 a recovery key, 2 a passphrase
    std::uint32_t generation = 0; // the space keys' newest generation; 0 when none
    std::vector<EncryptionDevice> devices; // this device first
    std::string lastError; // why the last encryption step failed; "" after one that worked
    bool operator==(const CloudEncryptionState &) const = default;
};

// What an encryption action answers: "" or the reason it was refused, and the recovery key's
// text when the action made one (shown once; the core keeps no copy of it).
struct EncryptionActionResult
{
    std::string error;
    std::string recoveryKey;
    bool operator==(const EncryptionActionResult &) const = default;
};

struct CloudSyncConfig
{
    // The default is index 3, not 0, so a default-constructed config does not encode as all zeros.
    CloudProvider provider = CloudProvider::webdav;
    std::uint32_t syncIntervalSeconds = 0;
    std::string reservedText1; // always empty
    std::string reservedText2; // always empty
    std::string accessToken;
    std::string refreshToken;
    std::string endpoint;
    std::string username;
    std::string password;
    bool operator==(const CloudSyncConfig &) const = default;
};

struct CloudProviderOAuthConfig
{
    std::string clientId;
    std::string clientSecret;
    bool operator==(const CloudProviderOAuthConfig &) const = default;
};

struct RemoteFilePasteResult
{
    std::string directory;
    std::string error;
    bool operator==(const RemoteFilePasteResult &) const = default;
};

struct AppSettings
{
    std::string carriedText;
    std::int64_t carriedNumber = 0;
    std::uint32_t maxHistoryItems = 0;
    std::vector<ClientEntry> knownClients;
    bool operator==(const AppSettings &) const = default;
};

// ---- encoding -------------------------------------------------------------------------

namespace wire {

// One-value overloads, which let the list template pick the right writer for its elements. There
// is none for 16-bit or 64-bit integers; records call writeU16 and writeI64 for those. Pass text
// as std::string: a string literal converts to bool first and would select that overload.
template <class W> void encode(W &w, const std::string &s) { w.writeString(s); }
template <class W> void encode(W &w, bool v) { w.writeBool(v); }
template <class W> void encode(W &w, std::uint32_t v) { w.writeU32(v); }
template <class W> void encode(W &w, const Bytes &b) { w.writeBytes(b); }
// Scoped enums do not convert to integers implicitly, hence the own overloads and the cast. The
// index is not range-checked on writing.
template <class W> void encode(W &w, ClientStatus v) { w.writeEnum(int(v)); }
template <class W> void encode(W &w, CloudProvider v) { w.writeEnum(int(v)); }

template <class W> void encode(W &w, const ClipboardListItem &v)
{
    w.writeString(v.id);
    w.writeString(v.format);
    w.writeString(v.sourceClientId);
    w.writeBool(v.isSynthesized);
    w.writeBool(v.isVirtual);
    w.writeBytes(v.data);
    w.writeBool(v.pinned);
    w.writeI64(v.copiedAt);
    w.writeString(v.sourceApp);
}

// Overloads declared further down, such as the one for ClientEntry, are still found for elements:
// the lookup at instantiation also searches the writer's namespace, which is this one for
// VectorWriter.
template <class W, class T> void encode(W &w, const std::vector<T> &list)
{
    // Counts elements, not bytes, and throws WireError above INT32_MAX before an element is
    // written. The strings "a" and "b" give 02 00 00 00, then 01 00 00 00 61 and 01 00 00 00 62.
    w.writeLength(list.size());
    for (const auto &e : list)
        encode(w, e);
}

template <class W> void encode(W &w, const ClipboardListBatch &v)
{
    encode(w, v.items);
    w.writeBool(v.reset);
    w.writeBool(v.prepend);
    encode(w, v.removedIds);
    encode(w, v.pinnedIds);
    encode(w, v.unpinnedIds);
}

template <class W> void encode(W &w, const ClipItemInfo &v)
{
    w.writeString(v.id);
    w.writeString(v.format);
    w.writeI64(v.copiedAt);
    w.writeString(v.sourceClientId);
    w.writeString(v.deviceName);
    w.writeString(v.sourceApp);
    w.writeBool(v.pinned);
    w.writeI64(v.size);
    w.writeBytes(v.text);
}

template <class W> void encode(W &w, const ClientEntry &v)
{
    w.writeString(v.clientId);
    w.writeString(v.lanIp);
    // Ports take 2 bytes, low byte first: 8080 (0x1F90) is written as 90 1F.
    w.writeU16(v.lanPort);
    w.writeString(v.publicIp);
    w.writeU16(v.publicPort);
    w.writeEnum(int(v.status));
    w.writeI64(v.coreStamp);
    w.writeString(v.name);
}

template <class W> void encode(W &w, const CloudSyncState &v)
{
    w.writeBool(v.connected);
    w.writeString(v.provider);
    w.writeU32(v.syncIntervalSeconds);
    w.writeString(v.clientId);
    w.writeString(v.userId);
    w.writeBool(v.syncing);
    w.writeI64(v.lastSyncAt);
    w.writeString(v.lastError);
    w.writeBool(v.secretsUnprotected);
}

template <class W> void encode(W &w, const EncryptionDevice &v)
{
    w.writeString(v.clientId);
    w.writeString(v.name);
    w.writeBool(v.thisDevice);
    w.writeBool(v.approved);
    w.writeBool(v.waiting);
    w.writeString(v.code);
    w.writeString(v.via);
}

template <class W> void encode(W &w, const CloudEncryptionState &v)
{
    w.writeEnum(int(v.status));
    w.writeString(v.joinCode);
    w.writeString(v.joinApproverId);
    w.writeString(v.joinApproverName);
    w.writeBool(v.joinConfirmed);
    w.writeU32(v.recovery);
    w.writeU32(v.generation);
    encode(w, v.devices);
    w.writeString(v.lastError);
}

template <class W> void encode(W &w, const EncryptionActionResult &v)
{
    w.writeString(v.error);
    w.writeString(v.recoveryKey);
}

template <class W> void encode(W &w, const CloudSyncConfig &v)
{
    w.writeEnum(int(v.provider));
    w.writeU32(v.syncIntervalSeconds);
    // Each of these writes a 4-byte zero length even when empty. Leaving them out would make a
    // reader take the tokens for them and misread the rest.
    w.writeString(v.reservedText1);
    w.writeString(v.reservedText2);
    w.writeString(v.accessToken);
    w.writeString(v.refreshToken);
    w.writeString(v.endpoint);
    w.writeString(v.username);
    w.writeString(v.password);
}

template <class W> void encode(W &w, const CloudProviderOAuthConfig &v)
{
    w.writeString(v.clientId);
    w.writeString(v.clientSecret);
}

template <class W> void encode(W &w, const RemoteFilePasteResult &v)
{
    w.writeString(v.directory);
    w.writeString(v.error);
}

template <class W> void encode(W &w, const AppSettings &v)
{
    w.writeString(v.carriedText);
    w.writeI64(v.carriedNumber);
    w.writeU32(v.maxHistoryItems);
    encode(w, v.knownClients);
}

// ---- decoding -------------------------------------------------------------------------
// Each throws WireError on malformed input. `decode<T>` reads one value at the cursor.

template <class T> T decode(Reader &r);
template <> std::string decode<std::string>(Reader &r);
template <> bool decode<bool>(Reader &r);
template <> std::uint32_t decode<std::uint32_t>(Reader &r);
template <> ClientStatus decode<ClientStatus>(Reader &r);
template <> CloudProvider decode<CloudProvider>(Reader &r);
template <> ClipboardListItem decode<ClipboardListItem>(Reader &r);
template <> ClipboardListBatch decode<ClipboardListBatch>(Reader &r);
template <> ClipItemInfo decode<ClipItemInfo>(Reader &r);
template <> std::vector<ClipItemInfo> decode<std::vector<ClipItemInfo>>(Reader &r);
template <> ClientEntry decode<ClientEntry>(Reader &r);
template <> CloudSyncState decode<CloudSyncState>(Reader &r);
template <> CloudSyncConfig decode<CloudSyncConfig>(Reader &r);
template <> EncryptionStatus decode<EncryptionStatus>(Reader &r);
template <> EncryptionDevice decode<EncryptionDevice>(Reader &r);
template <> CloudEncryptionState decode<CloudEncryptionState>(Reader &r);
template <> EncryptionActionResult decode<EncryptionActionResult>(Reader &r);
template <> CloudProviderOAuthConfig decode<CloudProviderOAuthConfig>(Reader &r);
template <> RemoteFilePasteResult decode<RemoteFilePasteResult>(Reader &r);
template <> AppSettings decode<AppSettings>(Reader &r);
template <> std::vector<std::string> decode<std::vector<std::string>>(Reader &r);
template <> std::vector<ClientEntry> decode<std::vector<ClientEntry>>(Reader &r);

// Encodes one value into a fresh byte vector.
template <class T> Bytes encodeToBytes(const T &v)
{
    VectorWriter w;
    encode(w, v);
    return w.take();
}

// Decodes exactly one value from `bytes`; trailing bytes are an error.
template <class T> T decodeAll(const Bytes &bytes)
{
    // The reader only points into `bytes`, which must stay unchanged until decoding ends.
    Reader r(bytes);
    T v = decode<T>(r);
    // Catches a sender with a longer layout: decoding a bool from 01 00 throws because one byte is
    // left over.
    r.expectEnd();
    return v;
}

} // namespace wire

// ---- hashing --------------------------------------------------------------------------

std::size_t hashValue(const ClipboardListItem &v);
std::size_t hashValue(const ClipboardListBatch &v);
std::size_t hashValue(const ClipItemInfo &v);
std::size_t hashValue(const ClientEntry &v);
std::size_t hashValue(const CloudSyncState &v);
std::size_t hashValue(const CloudSyncConfig &v);
std::size_t hashValue(const EncryptionDevice &v);
std::size_t hashValue(const CloudEncryptionState &v);
std::size_t hashValue(const EncryptionActionResult &v);
std::size_t hashValue(const CloudProviderOAuthConfig &v);
std::size_t hashValue(const RemoteFilePasteResult &v);
std::size_t hashValue(const AppSettings &v);

} // namespace tallybird

#define TALLYBIRD_RECORD_HASH(T)                                                                   \
    template <> struct std::hash<tallybird::T>                                                      \
    {                                                                                              \
        std::size_t operator()(const tallybird::T &v) const noexcept                               \
        {                                                                                          \
            return tallybird::hashValue(v);                                                        \
        }                                                                                          \
    };
TALLYBIRD_RECORD_HASH(ClipboardListItem)
TALLYBIRD_RECORD_HASH(ClipboardListBatch)
TALLYBIRD_RECORD_HASH(ClipItemInfo)
TALLYBIRD_RECORD_HASH(ClientEntry)
TALLYBIRD_RECORD_HASH(CloudSyncState)
TALLYBIRD_RECORD_HASH(CloudSyncConfig)
TALLYBIRD_RECORD_HASH(EncryptionDevice)
TALLYBIRD_RECORD_HASH(CloudEncryptionState)
TALLYBIRD_RECORD_HASH(EncryptionActionResult)
TALLYBIRD_RECORD_HASH(CloudProviderOAuthConfig)
TALLYBIRD_RECORD_HASH(RemoteFilePasteResult)
TALLYBIRD_RECORD_HASH(AppSettings)
#undef TALLYBIRD_RECORD_HASH
