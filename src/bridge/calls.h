#pragma once

// The call surface between the app and the core: one table of calls and one description of
// the records, compiled by both sides. The content hash is computed from this text at compile
// time, so changing any call, argument, result or record field changes it, and an app and a
// core built from different surfaces refuse to talk to each other.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallybird::calls {

enum class FunctionId : std::int32_t {
    addClipItemToList = 1,
    clearCloudSyncConfig = 2,
    getClipItemData = 3,
    getAppSettings = 4,
    getCloudProviderOauthConfig = 5,
    getCloudSyncState = 6,
    getKnownClients = 7,
    getLocalClientName = 8,
    initApp = 9,
    getMovedAsideDatabase = 10,
    requestRemoteFilePaste = 11,
    saveAppSettings = 12,
    saveCloudSyncConfig = 13,
    saveCloudSyncInterval = 14,
    setClipboardListQuery = 15,
    setLocalClientName = 16,
    shutdownCloudSync = 17,
    startClipboardListListener = 18,
    startClipboardMonitor = 19,
    stopClipboardListListener = 20,
    stopClipboardMonitor = 21,
    testCloudSyncConfig = 22,
    getClipItemInfo = 23,
    updateClipboardListVisibleRange = 24,
    deleteClipItems = 25,
    setClipItemPinned = 26,
    clearClipHistory = 27,
    setHistoryRetention = 28,
    getHistoryRetention = 29,
    queryClipItems = 30,
    getCloudEncryptionState = 31,
    enableCloudEncryption = 32,
    createCloudRecoveryKey = 33,
    enterCloudRecoveryKey = 34,
    startCloudDeviceApproval = 35,
    approveCloudDevice = 36,
    confirmCloudJoin = 37,
    removeCloudDevice = 38,
    resetCloudEncryption = 39,
};

struct CallEntry
{
    FunctionId id;
    std::string_view name;
    std::string_view args;   // "name:type" in wire order, comma separated
    std::string_view result; // wire type of the success payload; "empty" for none
};

// Wire types: bool u16 u32 i32 i64 bytes string list<T> enum<T> sink<T> empty, and records.
inline constexpr std::array kCalls = {
    CallEntry{FunctionId::addClipItemToList, "addClipItemToList", "item:ClipboardListItem", "bool"},
    CallEntry{FunctionId::clearCloudSyncConfig, "clearCloudSyncConfig", "", "CloudSyncState"},
    // The stored bytes of one history entry, by id; empty when there is no such entry. The
    // app keeps image bytes only for the rows near its view and asks for the others again.
    CallEntry{FunctionId::getClipItemData, "getClipItemData", "id:string", "bytes"},
    CallEntry{FunctionId::getAppSettings, "getAppSettings", "", "AppSettings"},
    CallEntry{FunctionId::getCloudProviderOauthConfig, "getCloudProviderOauthConfig",
              "provider:enum<CloudProvider>", "CloudProviderOAuthConfig"},
    CallEntry{FunctionId::getCloudSyncState, "getCloudSyncState", "", "CloudSyncState"},
    CallEntry{FunctionId::getKnownClients, "getKnownClients", "", "list<ClientEntry>"},
    CallEntry{FunctionId::getLocalClientName, "getLocalClientName", "", "string"},
    CallEntry{FunctionId::initApp, "initApp", "", "empty"},
    // Where initApp moved an unreadable database before starting a fresh one; empty when it
    // opened the database as it was. The app tells the user once, with this path.
    CallEntry{FunctionId::getMovedAsideDatabase, "getMovedAsideDatabase", "", "string"},
    CallEntry{FunctionId::requestRemoteFilePaste, "requestRemoteFilePaste",
              "sourceClientId:string,filePaths:list<string>", "RemoteFilePasteResult"},
    CallEntry{FunctionId::saveAppSettings, "saveAppSettings", "settings:AppSettings",
              "AppSettings"},
    CallEntry{FunctionId::saveCloudSyncConfig, "saveCloudSyncConfig", "config:CloudSyncConfig",
              "CloudSyncState"},
    CallEntry{FunctionId::saveCloudSyncInterval, "saveCloudSyncInterval", "seconds:u32",
              "CloudSyncState"},
    CallEntry{FunctionId::setClipboardListQuery, "setClipboardListQuery", "query:bytes", "empty"},
    CallEntry{FunctionId::setLocalClientName, "setLocalClientName", "name:string", "bool"},
    CallEntry{FunctionId::shutdownCloudSync, "shutdownCloudSync", "", "string"},
    CallEntry{FunctionId::startClipboardListListener, "startClipboardListListener",
              "sink:sink<ClipboardListBatch>", "empty"},
    CallEntry{FunctionId::startClipboardMonitor, "startClipboardMonitor", "sink:sink<string>",
              "empty"},
    CallEntry{FunctionId::stopClipboardListListener, "stopClipboardListListener", "", "bool"},
    CallEntry{FunctionId::stopClipboardMonitor, "stopClipboardMonitor", "", "bool"},
    CallEntry{FunctionId::testCloudSyncConfig, "testCloudSyncConfig", "config:CloudSyncConfig",
              "string"},
    CallEntry{FunctionId::updateClipboardListVisibleRange, "updateClipboardListVisibleRange",
              "visibleEnd:u32", "empty"},
    // One entry's details without its bytes (text entries carry their text); an empty id in
    // the answer when there is no such entry.
    CallEntry{FunctionId::getClipItemInfo, "getClipItemInfo", "id:string", "ClipItemInfo"},
    // Removes the entries here and, when syncing, on every device; answers how many were here.
    CallEntry{FunctionId::deleteClipItems, "deleteClipItems", "ids:list<string>", "u32"},
    // Pins or unpins one entry (here and on every device); false when there is no such entry.
    CallEntry{FunctionId::setClipItemPinned, "setClipItemPinned", "id:string,pinned:bool", "bool"},
    // Removes every unpinned entry here and on every device; answers how many went here.
    CallEntry{FunctionId::clearClipHistory, "clearClipHistory", "", "u32"},
    // Forget unpinned entries older than `days` days (0: keep them); applied at once, at every
    // start and hourly. Answers how many entries it forgot now.
    CallEntry{FunctionId::setHistoryRetention, "setHistoryRetention", "days:u32", "u32"},
    CallEntry{FunctionId::getHistoryRetention, "getHistoryRetention", "", "u32"},
    // Entries matching `query` (the list's search; empty: all), newest first, at most `limit`.
    CallEntry{FunctionId::queryClipItems, "queryClipItems", "query:bytes,limit:u32",
              "list<ClipItemInfo>"},
    // End-to-end encryption of the sync space. The state is answered from memory; the actions
    // change what this device keeps at once and leave the remote work to the sync thread.
    CallEntry{FunctionId::getCloudEncryptionState, "getCloudEncryptionState", "",
              "CloudEncryptionState"},
    // Encrypts a plain space (this device makes the one space key); answers the recovery key.
    CallEntry{FunctionId::enableCloudEncryption, "enableCloudEncryption", "",
              "EncryptionActionResult"},
    // A new recovery key (empty passphrase; answered once) or a passphrase instead of one.
    CallEntry{FunctionId::createCloudRecoveryKey, "createCloudRecoveryKey", "passphrase:string",
              "EncryptionActionResult"},
    // A waiting device takes the space keys with the recovery key's text or the passphrase.
    CallEntry{FunctionId::enterCloudRecoveryKey, "enterCloudRecoveryKey", "secret:string",
              "EncryptionActionResult"},
    // Starts a join with a waiting device (over the link when it answers there, else through
    // the storage); the code then shows in the state of both devices.
    CallEntry{FunctionId::startCloudDeviceApproval, "startCloudDeviceApproval", "clientId:string",
              "EncryptionActionResult"},
    // Approves that device when `code` is the code of the join under way with it.
    CallEntry{FunctionId::approveCloudDevice, "approveCloudDevice", "clientId:string,code:string",
              "EncryptionActionResult"},
    // On the joining device: the user saw `code` on the approving device too.
    CallEntry{FunctionId::confirmCloudJoin, "confirmCloudJoin", "code:string",
              "EncryptionActionResult"},
    // Takes a device out of the space; the others get a new space key.
    CallEntry{FunctionId::removeCloudDevice, "removeCloudDevice", "clientId:string",
              "EncryptionActionResult"},
    // A new space key when every key is lost: every device joins again and publishes again.
    CallEntry{FunctionId::resetCloudEncryption, "resetCloudEncryption", "",
              "EncryptionActionResult"},
};

// Record layouts in wire order; part of the hashed surface.
inline constexpr std::string_view kRecords =
    "ClipboardListItem{id:string,format:string,sourceClientId:string,isSynthesized:bool,"
    "isVirtual:bool,data:bytes,pinned:bool,copiedAt:i64,sourceApp:string}"
    "ClipboardListBatch{items:list<ClipboardListItem>,reset:bool,prepend:bool,"
    "removedIds:list<string>,pinnedIds:list<string>,unpinnedIds:list<string>}"
    "ClipItemInfo{id:string,format:string,copiedAt:i64,sourceClientId:string,deviceName:string,"
    "sourceApp:string,pinned:bool,size:i64,text:bytes}"
    "ClientEntry{clientId:string,lanIp:string,lanPort:u16,publicIp:string,publicPort:u16,"
    "status:enum<ClientStatus>,coreStamp:i64,name:string}"
    "ClientStatus[offline,disconnected,lan,public]"
    "CloudProvider[gdrive,dropbox,onedrive,webdav]"
    "CloudSyncState{connected:bool,provider:string,syncIntervalSeconds:u32,clientId:string,"
    "userId:string,syncing:bool,lastSyncAt:i64,lastError:string,secretsUnprotected:bool}"
    "EncryptionStatus[off,plain,on,waiting]"
    "EncryptionDevice{clientId:string,name:string,thisDevice:bool,approved:bool,waiting:bool,"
    "code:string,via:string}"
    "CloudEncryptionState{status:enum<EncryptionStatus>,joinCode:string,joinApproverId:string,"
    "joinApproverName:string,joinConfirmed:bool,recovery:u32,generation:u32,"
    "devices:list<EncryptionDevice>,lastError:string}"
    "EncryptionActionResult{error:string,recoveryKey:string}"
    "CloudSyncConfig{provider:enum<CloudProvider>,syncIntervalSeconds:u32,reservedText1:string,"
    "reservedText2:string,accessToken:string,refreshToken:string,endpoint:string,"
    "username:string,password:string}"
    "CloudProviderOAuthConfig{clientId:string,clientSecret:string}"
    "RemoteFilePasteResult{directory:string,error:string}"
    "AppSettings{carriedText:string,carriedNumber:i64,maxHistoryItems:u32,"
    "knownClients:list<ClientEntry>}"
    // Reply framing: tag byte then payload.
    "Reply[success,error,closeStream,panic]";

namespace detail {
constexpr std::uint32_t fnv1a(std::uint32_t h, std::string_view s)
{
    for (char c : s) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}
constexpr std::uint32_t fnv1a(std::uint32_t h, std::int32_t v)
{
    for (int i = 0; i < 4; ++i) {
        h ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
        h *= 16777619u;
    }
    return h;
}
} // namespace detail

constexpr std::int32_t computeContentHash()
{
    std::uint32_t h = 2166136261u;
    for (const auto &c : kCalls) {
        h = detail::fnv1a(h, static_cast<std::int32_t>(c.id));
        h = detail::fnv1a(h, c.name);
        h = detail::fnv1a(h, "(");
        h = detail::fnv1a(h, c.args);
        h = detail::fnv1a(h, ")->");
        h = detail::fnv1a(h, c.result);
        h = detail::fnv1a(h, ";");
    }
    h = detail::fnv1a(h, kRecords);
    return static_cast<std::int32_t>(h);
}

inline constexpr std::int32_t kContentHash = computeContentHash();

constexpr std::optional<CallEntry> findCall(std::int32_t id)
{
    for (const auto &c : kCalls)
        if (static_cast<std::int32_t>(c.id) == id)
            return c;
    return std::nullopt;
}

constexpr std::string_view callName(FunctionId id)
{
    const auto c = findCall(static_cast<std::int32_t>(id));
    return c ? c->name : std::string_view("?");
}

} // namespace tallybird::calls
