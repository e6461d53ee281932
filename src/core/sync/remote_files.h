#pragma once

// The files of a sync space, as read from and written to the remote store:
//
//   .configuration.json           the space: id, format, and every device that joined
//   devices/<clientId>.json       one device's state: name, published log head, heartbeat
//   log/<clientId>/<seq>.seg      immutable segments of that device's history: entries, and
//                                 its deletions, clears and pin changes
//   blobs/<clientId>/<id>.blob    payloads of large entries, referenced from segments
//
// Everything read from the remote is untrusted: the parsers check sizes, types and ids and
// throw RemoteFileError with a readable reason instead of accepting anything doubtful.

#include "records.h"
#include "wire.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybird::core::sync {

// Format 2 added deletions, clears and pin changes to the logs. Format-1 segments and device
// files are still read; a format-1 space is moved on when this build joins it.
inline constexpr int kSpaceFormat = 2;
inline constexpr int kOldestReadFormat = 1;
inline constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxDeviceFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxDevices = 1000;
inline constexpr std::size_t kMaxNameBytes = 256;
// Entries up to this size travel inside segments; larger ones as blobs.
inline constexpr std::size_t kInlineEntryBytes = 256 * 1024;
inline constexpr std::size_t kMaxSegmentBytes = std::size_t(80) << 20;
inline constexpr std::size_t kMaxSegmentOps = 10000;

class RemoteFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The space's format is newer than this build understands.
class NewerFormatError : public RemoteFileError
{
public:
    NewerFormatError()
        : RemoteFileError("The sync space was created by a newer Tallybird; update this device.")
    {
    }
};

struct SpaceMember
{
    std::string name;
    std::int64_t updated = 0; // ms; the newer entry wins when two writers merge
    bool left = false;
    bool operator==(const SpaceMember &) const = default;
};

struct SpaceConfig
{
    int format = kSpaceFormat;
    int minFormat = kSpaceFormat;
    std::string spaceId;
    std::int64_t createdAt = 0;
    std::map<std::string, SpaceMember> devices;
};

SpaceConfig parseSpaceConfig(const wire::Bytes &bytes);
wire::Bytes writeSpaceConfig(const SpaceConfig &config);

struct DeviceFile
{
    std::string clientId;
    std::string name;
    std::string epoch;  // changes whenever the device restarts its log from seq 1
    std::string writer; // random per write: a foreign value means a second writer (cloned data)
    std::int64_t head = 0; // last published segment; 0 = none
    std::int64_t heartbeat = 0;
    std::uint32_t intervalSeconds = 0;
    // How other devices reach this one directly (port 0: no link published).
    std::uint16_t linkPort = 0;
    std::vector<std::string> linkLan; // numeric addresses, at most 8
    std::string linkPin;              // "sha256//" + base64 of the key's SHA-256
};

// `expectedClientId`: the name the file was found under; a file naming another id is refused.
DeviceFile parseDeviceFile(const wire::Bytes &bytes, const std::string &expectedClientId);
wire::Bytes writeDeviceFile(const DeviceFile &file);

// One record of a device's log. An entry carries the content; the other kinds only name it.
struct SegmentOp
{
    enum class Kind {
        entry,    // a copy: the entry and its data (inline or as a blob)
        deletion, // the entry `id` was deleted at `stamp`: copies at or below it are gone
        clear,    // every unpinned entry with a stamp at or below `stamp` is gone
        pin,      // the entry `id` was pinned (or unpinned) at `stamp`; the latest stamp wins
    };
    Kind kind = Kind::entry;
    bool pinned = false; // pin records
    std::string id;
    std::string format;
    std::string sourceClientId;
    bool isSynthesized = false;
    bool isVirtual = false;
    std::int64_t stamp = 0; // ms, this writer's clock order
    std::int64_t size = 0;
    bool inlineData = true; // false: the data is the blob blobs/<clientId>/<id>.blob
    wire::Bytes data;
};

struct Segment
{
    int format = kSpaceFormat; // as read; written as given (a format-1 segment holds entries only)
    std::string clientId;
    std::string epoch;
    std::int64_t seq = 0;
    std::vector<SegmentOp> ops;
};

Segment parseSegment(const wire::Bytes &bytes, const std::string &expectedClientId,
                     std::int64_t expectedSeq);
wire::Bytes writeSegment(const Segment &segment);

// Checks that a blob's bytes are the content `op` names (size and content id).
void verifyBlob(const SegmentOp &op, const wire::Bytes &data);

bool isContentId(const std::string &s);
std::string segmentPath(const std::string &clientId, std::int64_t seq);
std::string blobPath(const std::string &clientId, const std::string &contentId);
std::string deviceFilePath(const std::string &clientId);

} // namespace tallybird::core::sync
