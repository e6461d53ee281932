#pragma once

// The cryptography of an encrypted sync space, on libsodium: the space keys and what is derived
// from them, sealed files (chunked authenticated encryption bound to the file's place, padded to
// 1 KiB), sealed fields inside JSON files, keyed blob names, each device's key pair and the
// wrapping of the space keys for one device, the recovery key (random, or from a passphrase)
// and the six-digit codes of a join.
//
// Everything here is pure: no files, no network, no settings. Input that comes from the remote
// is untrusted: every opener checks sizes and formats and throws CryptoError with a reason that
// can go into lastError, never a partial result.

#include "wire.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallybird::core::sync::crypto {

class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kKeyBytes = 32;        // space keys, derived keys
inline constexpr std::size_t kPublicKeyBytes = 32;  // X25519
inline constexpr std::size_t kSecretKeyBytes = 32;  // X25519
inline constexpr std::size_t kNonceBytes = 32;      // join nonces
inline constexpr std::size_t kChunkBytes = 64 * 1024; // plaintext per chunk of a sealed file
inline constexpr std::size_t kPadBlock = 1024;      // plaintext sizes are padded to this

using Key = std::array<unsigned char, kKeyBytes>;
using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using SecretKey = std::array<unsigned char, kSecretKeyBytes>;
using Nonce = std::array<unsigned char, kNonceBytes>;

// Calls sodium_init once; throws CryptoError when libsodium cannot start.
void ensureReady();

// Every space key the space has had, by generation (1, 2, ...): a removal adds one, and files
// say which one sealed them. `keyId` names the first generation's key (a short public
// fingerprint), so two devices can tell whether they hold keys of the same space.
struct SpaceKeys
{
    std::map<std::uint32_t, Key> generations;
    std::uint32_t current() const; // the newest generation; 0 when empty
    const Key *find(std::uint32_t generation) const;
    std::string keyId() const; // 16 hex digits; empty when empty
    // Binary form for the sealed local setting and for wrapping: u32 count, then per
    // generation u32 generation and the 32 key bytes. fromBytes throws CryptoError.
    wire::Bytes toBytes() const;
    static SpaceKeys fromBytes(const wire::Bytes &bytes);
    // A new space: generation 1, random.
    static SpaceKeys fresh();
    // Adds generation current()+1, random; answers it.
    std::uint32_t addGeneration();
};

// Where a file lives, bound into every chunk's associated data: the space id and the file's
// logical path (for blobs the keyed name), and for segments the epoch of the log that holds it.
// A file copied to another path, another device's folder, another seq or another epoch fails
// to open.
struct Place
{
    std::string spaceId;
    std::string path;
    std::string epoch; // segments; empty otherwise
    std::string text() const;
};

// A sealed file: "TBENC" 0x01, u32 generation, the secretstream header, then chunks of at most
// kChunkBytes plaintext (+17 bytes each), the last one tagged final. The plaintext is the data
// padded (ISO/IEC 7816-4) to a multiple of kPadBlock. An empty file is one final chunk.
wire::Bytes sealFile(const SpaceKeys &keys, const Place &place, const wire::Bytes &data);
// Throws CryptoError: not a sealed file, a generation this device does not hold ("sealed with
// a key this device does not have (generation N)"), a chunk that does not open (tampered, or
// moved from another place), cut short (no final chunk), bytes after the final chunk, bad
// padding, or a result above `maxBytes`.
wire::Bytes openFile(const SpaceKeys &keys, const Place &place, const wire::Bytes &sealed,
                     std::size_t maxBytes);
// The generation a sealed file names, or nullopt when it is not a sealed file.
std::optional<std::uint32_t> sealedGeneration(const wire::Bytes &sealed);
// The size of sealFile's output for `plainBytes` of data (for transfer caps).
std::size_t sealedSize(std::size_t plainBytes);

// A small text sealed the same way (one chunk), as base64 for a JSON field.
std::string sealField(const SpaceKeys &keys, const Place &place, std::string_view text);
std::string openField(const SpaceKeys &keys, const Place &place, std::string_view base64,
                      std::size_t maxBytes);

// The remote name of a blob: 32 hex digits of a keyed hash (under a key derived from the given
// generation) of the content id, so equal content does not show as equal names across devices'
// folders without the key, and a name says nothing about the content.
std::string blobName(const SpaceKeys &keys, std::uint32_t generation, std::string_view contentId);

// This device's key pair (X25519).
struct KeyPair
{
    PublicKey publicKey{};
    SecretKey secretKey{};
    static KeyPair fresh();
    // 64 bytes: public then secret; fromBytes throws CryptoError.
    wire::Bytes toBytes() const;
    static KeyPair fromBytes(const wire::Bytes &bytes);
};

std::string toBase64(const unsigned char *data, std::size_t n);
std::string toBase64(const wire::Bytes &data);
// Throws CryptoError on malformed base64 or when the result is over `maxBytes`.
wire::Bytes fromBase64(std::string_view text, std::size_t maxBytes);
PublicKey publicKeyFromBase64(std::string_view text); // throws CryptoError

// The space keys wrapped for one device, authenticated as coming from the sender's key pair
// (crypto_box: X25519, XSalsa20-Poly1305), with `context` (the recipient's id, the space id,
// the join's transcript) bound in. The result is a fresh nonce followed by the box.
wire::Bytes wrapKeys(const SpaceKeys &keys, std::string_view context,
                     const PublicKey &recipient, const KeyPair &sender);
// Throws CryptoError when the box does not open (another recipient or sender, tampered) or the
// context differs.
SpaceKeys unwrapKeys(const wire::Bytes &wrapped, std::string_view context,
                     const PublicKey &sender, const KeyPair &recipient);

// The recovery key: 128 random bits, written as 30 letters A–Z in six groups of five
// ("KQXWT-..."): 28 letters carry the key, 2 a check, so a mistyped key is told apart from a
// key that does not open.
struct RecoveryKey
{
    std::array<unsigned char, 16> bytes{};
    static RecoveryKey fresh();
    std::string text() const;
    // Accepts any case, spaces and dashes; throws CryptoError ("not a recovery key: ...").
    static RecoveryKey parse(std::string_view text);
};

// How the space keys are kept for recovery: under a key from the recovery key, or from a
// passphrase through Argon2id with the parameters stored beside the box.
struct RecoveryBox
{
    enum class Kind { key, passphrase };
    Kind kind = Kind::key;
    // passphrase only: Argon2id13 parameters and salt as stored
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    wire::Bytes salt;
    wire::Bytes box; // nonce + secretbox of SpaceKeys::toBytes, context bound in
    bool operator==(const RecoveryBox &) const = default;
};
inline constexpr std::uint64_t kPassphraseOpsLimit = 3;
inline constexpr std::uint64_t kPassphraseMemLimit = std::uint64_t(64) << 20;
// Bounds accepted from the remote (a hostile space must not make a device spend minutes or
// gigabytes): ops 1..10, memory 8 KiB..256 MiB.
inline constexpr std::uint64_t kMaxOpsLimit = 10;
inline constexpr std::uint64_t kMaxMemLimit = std::uint64_t(256) << 20;
inline constexpr std::size_t kMinPassphraseChars = 8;

RecoveryBox recoveryBoxForKey(const SpaceKeys &keys, std::string_view spaceId,
                              const RecoveryKey &key);
// Throws CryptoError for a passphrase shorter than kMinPassphraseChars characters.
RecoveryBox recoveryBoxForPassphrase(const SpaceKeys &keys, std::string_view spaceId,
                                     std::string_view passphrase);
// `secret` is a recovery key's text (kind key) or the passphrase (kind passphrase). Throws
// CryptoError: a malformed recovery key, parameters out of bounds, or "the recovery key does
// not open this space's keys" / "the passphrase does not open ...".
SpaceKeys openRecoveryBox(const RecoveryBox &box, std::string_view spaceId, std::string_view secret);

// Joining through the storage: the joining device commits first to its key and a nonce, the
// approving device answers with its own nonce, then the joining device reveals. Both show the
// same six digits only when nobody in between changed a key.
Nonce freshNonce();
std::string commitment(const PublicKey &joining, const Nonce &joiningNonce); // base64
bool commitmentMatches(std::string_view commitmentBase64, const PublicKey &joining,
                       const Nonce &joiningNonce);
std::string storageJoinCode(std::string_view spaceId, const PublicKey &approving,
                            const PublicKey &joining, const Nonce &approvingNonce,
                            const Nonce &joiningNonce);
// Joining over the device link: the code comes from the TLS session's exported keying
// material (RFC 8446 exporter, label kLinkExporterLabel, 32 bytes), so two TLS sessions with a
// man in the middle give different codes.
inline constexpr const char *kLinkExporterLabel = "EXPORTER-tallybird-join";
std::string linkJoinCode(const wire::Bytes &exporter, const PublicKey &approving,
                         const PublicKey &joining);
// What a wrap made after a join binds in: both keys and the code's inputs.
std::string joinTranscript(std::string_view spaceId, const PublicKey &approving,
                           const PublicKey &joining, std::string_view code);
// Six digits in constant time; false for anything that is not six digits.
bool codesEqual(std::string_view a, std::string_view b);

} // namespace tallybird::core::sync::crypto
