#pragma once

// The files of an encrypted sync space (format 3), as read from and written to the remote
// store. Beside the plain layout of remote_files.h:
//
//   .configuration.json     + "encryption": {"keyId", "generation", "recovery"?}; each device
//                             entry's name sealed ("name": "" for a device that has no key yet),
//                             "removed" for devices taken out of the space
//   devices/<clientId>.json the envelope: clientId, public key, link (plain, so that a device
//                             without the key can reach and be reached for a join), the join
//                             request while the device has no key, and the sealed body (name,
//                             epoch, writer, head, heartbeat, interval) once it has one
//   keys/<clientId>.json    the space keys wrapped for that device by the device that approved
//                             it (or by itself, after a recovery), and its membership statement
//   join/<clientId>/<approverId>.json   an approving device's answer to a join request
//   log/<clientId>/<seq>.seg            a sealed file holding a plain segment (remote_files.h)
//   blobs/<clientId>/<keyed name>.blob  a sealed file holding the blob's bytes
//
// Parsers treat everything as untrusted and throw RemoteFileError (or crypto::CryptoError for
// what does not open) with a readable reason.

#include "remote_files.h"
#include "space_crypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallybird::core::sync {

inline constexpr int kEncryptedSpaceFormat = 3;
inline constexpr std::size_t kMaxKeysFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxJoinFileBytes = 16 * 1024;

// .configuration.json's "encryption" object. Absent: a plain space.
struct SpaceEncryption
{
    std::string keyId;           // crypto::SpaceKeys::keyId() of the space's keys
    std::uint32_t generation = 1; // the newest generation; new files use it
    std::optional<crypto::RecoveryBox> recovery;
    bool operator==(const SpaceEncryption &) const = default;
};

// A plain SpaceConfig plus the encryption block and, per device, the sealed name and the
// removal mark. `devices[..].name` holds the sealed name (base64) as stored; open it with
// openMemberName.
struct EncryptedSpaceConfig
{
    SpaceConfig plain; // format 3, minFormat 3 when encrypted
    std::optional<SpaceEncryption> encryption;
    // clientId -> taken out of the space; only listed devices' marks are written, and only
    // true marks are read back
    std::map<std::string, bool> removed;
};

// Reads format 2 and 3 (a format-2 file has no encryption block); NewerFormatError above 3.
EncryptedSpaceConfig parseEncryptedSpaceConfig(const wire::Bytes &bytes);
wire::Bytes writeEncryptedSpaceConfig(const EncryptedSpaceConfig &config);
std::string sealMemberName(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const std::string &name);
std::string openMemberName(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const std::string &sealed);

// A device's join request, published in its envelope while it has no key.
struct JoinRequest
{
    std::string name;       // the joining device's name, shown to the approver (plain)
    std::string commitment; // base64 crypto::commitment(publicKey, nonce)
    // After an approving device answered: which answer this reveal belongs to, and the nonce.
    std::string answeredApprover;
    std::string revealedNonce; // base64, empty until revealed
    bool operator==(const JoinRequest &) const = default;
};

// The sealed part of an encrypted device file.
struct DeviceBody
{
    std::string name;
    std::string epoch;
    std::string writer;
    std::int64_t head = 0;
    std::int64_t heartbeat = 0;
    std::uint32_t intervalSeconds = 0;
    bool operator==(const DeviceBody &) const = default;
};

struct DeviceEnvelope
{
    std::string clientId;
    crypto::PublicKey publicKey{};
    std::uint16_t linkPort = 0;
    std::vector<std::string> linkLan;
    std::string linkPin;
    std::optional<JoinRequest> join;
    std::string sealedBody; // base64; empty while the device has no key
    bool operator==(const DeviceEnvelope &) const = default;
};

// `expectedClientId` as for parseDeviceFile. Reads format 3 only.
DeviceEnvelope parseDeviceEnvelope(const wire::Bytes &bytes, const std::string &expectedClientId);
wire::Bytes writeDeviceEnvelope(const DeviceEnvelope &envelope);
std::string sealDeviceBody(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const DeviceBody &body);
// Throws CryptoError (does not open) or RemoteFileError (opens but malformed).
DeviceBody openDeviceBody(const crypto::SpaceKeys &keys, const std::string &spaceId,
                          const std::string &clientId, const std::string &sealedBody);
// The plain DeviceFile view of an opened envelope, for the code that reads logs.
DeviceFile deviceFileOf(const DeviceEnvelope &envelope, const DeviceBody &body);

// keys/<clientId>.json
struct KeysFile
{
    std::string clientId;     // the device the keys are for
    std::string from;         // the device that wrapped them (the same id after a recovery)
    crypto::PublicKey fromKey{};
    wire::Bytes wrapped;      // crypto::wrapKeys(...)
    std::string transcript;   // bound into the wrap: the join it ends, or "recovery"/"rekey"
    // Sealed under the space keys: {"clientId","publicKey"} of the member, so any device with
    // the keys can check that a public key belongs to a device of the space.
    std::string membership;
    bool operator==(const KeysFile &) const = default;
};
KeysFile parseKeysFile(const wire::Bytes &bytes, const std::string &expectedClientId);
wire::Bytes writeKeysFile(const KeysFile &file);
std::string keysContext(const std::string &spaceId, const std::string &clientId,
                        const std::string &transcript);
std::string sealMembership(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const crypto::PublicKey &publicKey);
// The member's public key; throws when it does not open or names another device.
crypto::PublicKey openMembership(const crypto::SpaceKeys &keys, const std::string &spaceId,
                                 const std::string &clientId, const std::string &sealed);

// join/<joiningId>/<approverId>.json
struct JoinAnswer
{
    std::string joiningId;
    std::string approverId;
    crypto::PublicKey approverKey{};
    crypto::Nonce nonce{};
    bool operator==(const JoinAnswer &) const = default;
};
JoinAnswer parseJoinAnswer(const wire::Bytes &bytes, const std::string &expectedJoiningId,
                           const std::string &expectedApproverId);
wire::Bytes writeJoinAnswer(const JoinAnswer &answer);

std::string keysFilePath(const std::string &clientId);
std::string joinAnswerPath(const std::string &joiningId, const std::string &approverId);
std::string joinFolder(const std::string &joiningId);
// blobs/<clientId>/<crypto::blobName(...)>.blob
std::string sealedBlobPath(const crypto::SpaceKeys &keys, std::uint32_t generation,
                           const std::string &clientId, const std::string &contentId);
// The places of sealed logs and blobs.
crypto::Place segmentPlace(const std::string &spaceId, const std::string &clientId,
                           const std::string &epoch, std::int64_t seq);
crypto::Place blobPlace(const std::string &spaceId, const std::string &blobPath);

} // namespace tallybird::core::sync
