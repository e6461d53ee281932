/*
 * Encrypts the files, fields and key sets of a sync space with libsodium, and computes the codes
 * and hashes used when a device joins. Sealing derives a purpose key from the newest generation in
 * SpaceKeys, pads the data and writes an authenticated chunk stream bound to a Place; opening
 * picks the generation named in the header and reverses this. Wrapped keys and recovery boxes
 * carry the whole SpaceKeys behind a hash of their context, which is compared before the keys are
 * parsed. The join functions feed their inputs through domainHash. Sealing, opening and key
 * creation run ensureReady before they use the library.
 */
#include "space_crypto.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace tallybird::core::sync::crypto {

namespace {

// The same key type is passed to the stream, derivation and secretbox calls as a bare pointer, so
// a size mismatch has to stop the build.
static_assert(kKeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kKeyBytes == crypto_kdf_KEYBYTES);
static_assert(kKeyBytes == crypto_secretbox_KEYBYTES);
static_assert(kPublicKeyBytes == crypto_box_PUBLICKEYBYTES);
static_assert(kSecretKeyBytes == crypto_box_SECRETKEYBYTES);
static_assert(kChunkBytes % kPadBlock == 0, "chunk boundaries fall on padding blocks");

// The last byte is the format version. openWith checks it apart from the five letters, so that a
// different version gets its own message.
constexpr unsigned char kMagic[6] = {'T', 'B', 'E', 'N', 'C', 0x01};
constexpr std::size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kChunkOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
// A sealed file starts with 6 bytes of marker, 4 of generation and 24 of stream header, 34 in all;
// the chunks follow.
constexpr std::size_t kPrefixBytes = sizeof kMagic + 4 + kHeaderBytes;
constexpr std::size_t kHashBytes = 32;
// Wrapped keys and recovery boxes hold SpaceKeys::toBytes: far below this even after many
// removals; anything larger from the remote is refused before it is decrypted.
constexpr std::size_t kMaxWrappedBytes = 256 * 1024;

// Purposes of the keys derived from one generation's key (crypto_kdf contexts, 8 bytes).
constexpr char kFileContext[crypto_kdf_CONTEXTBYTES + 1] = "TBfile01";
// The context enters the derivation, so a sealed field does not open as a file, and changing one
// of these strings cuts off whatever was made under it.
constexpr char kFieldContext[crypto_kdf_CONTEXTBYTES + 1] = "TBfield1";
constexpr char kBlobContext[crypto_kdf_CONTEXTBYTES + 1] = "TBblob01";
constexpr char kKeyIdContext[crypto_kdf_CONTEXTBYTES + 1] = "TBkeyid1";

// Zeroes a secret when it goes out of scope.
template <std::size_t N>
struct Secret
{
    std::array<unsigned char, N> bytes{};
    ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
    unsigned char *data() { return bytes.data(); }
    const unsigned char *data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
};

// The counterpart of Secret for lengths known only at run time. It wipes the buffer held at the
// end; a vector that grows frees its old block unwiped, so give it its size before secrets go in.
struct WipedBytes
{
    wire::Bytes bytes;
    ~WipedBytes()
    {
        if (!bytes.empty())
            sodium_memzero(bytes.data(), bytes.size());
    }
};

// Low byte first on every host: 0x01020304 is stored as 04 03 02 01. getU32 is the inverse.
void putU32(unsigned char *out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// A view of one hash input that owns nothing. The implicit constructors let a call to domainHash
// list strings, arrays and byte vectors together; they must live until it returns.
struct Part
{
    const void *data;
    std::size_t size;
    Part(std::string_view s) : data(s.data()), size(s.size()) {}
    template <std::size_t N>
    Part(const std::array<unsigned char, N> &a) : data(a.data()), size(N) {}
    Part(const wire::Bytes &b) : data(b.data()), size(b.size()) {}
};

// BLAKE2b keyed with a domain string (at least 16 bytes), over length-prefixed parts, so that
// no two purposes and no two splittings of the inputs give the same hash.
std::array<unsigned char, kHashBytes> domainHash(std::string_view domain, std::initializer_list<Part> parts)
{
    static_assert(crypto_generichash_KEYBYTES_MIN <= 16);
    crypto_generichash_state state;
    // The domain serves as the BLAKE2b key, which libsodium limits to 64 bytes, so a new domain
    // string must not be longer.
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char *>(domain.data()), domain.size(),
                            kHashBytes);
    for (const Part &part : parts) {
        // The parts "ab" and "c" are hashed as 2, ab, 1, c, but "a" and "bc" as 1, a, 2, bc.
        unsigned char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<unsigned char>(std::uint64_t(part.size) >> (8 * i));
        crypto_generichash_update(&state, length, sizeof length);
        crypto_generichash_update(&state, static_cast<const unsigned char *>(part.data), part.size);
    }
    std::array<unsigned char, kHashBytes> out{};
    crypto_generichash_final(&state, out.data(), out.size());
    sodium_memzero(&state, sizeof state);
    return out;
}

std::string toHex(const unsigned char *data, std::size_t n)
{
    // sodium_bin2hex also writes a terminating zero, hence the extra character that is dropped
    // again below.
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, n);
    hex.pop_back();
    return hex;
}

// The result refers into keys and stays valid only as long as that entry does.
const Key &generationKey(const SpaceKeys &keys, std::uint32_t generation)
{
    const Key *key = keys.find(generation);
    if (!key)
        throw CryptoError("sealed with a key this device does not have (generation " + std::to_string(generation) +
                          ")");
    return *key;
}

void derive(Secret<kKeyBytes> &out, const Key &key, const char *context)
{
    // The subkey number is fixed at 1, so the context alone keeps the derived keys apart.
    crypto_kdf_derive_from_key(out.data(), out.size(), 1, context, key.data());
}

// The associated data of every chunk: the format marker, the generation and the place.
std::string associatedData(std::uint32_t generation, const std::string &placeText)
{
    // This string is not stored as such; the opener rebuilds it. A sealed file moved to another
    // path, or given another generation number, therefore fails authentication.
    std::string ad(reinterpret_cast<const char *>(kMagic), sizeof kMagic);
    unsigned char g[4];
    putU32(g, generation);
    ad.append(reinterpret_cast<const char *>(g), 4);
    ad += placeText;
    return ad;
}

// At least one byte is added, so the padding marker has room: 0 to kPadBlock - 1 bytes become one
// block, and exactly kPadBlock bytes become two.
std::size_t paddedSize(std::size_t plainBytes) { return (plainBytes / kPadBlock + 1) * kPadBlock; }

// Rounds up. Padded data is never empty, so even an empty file has one chunk.
std::size_t chunkCount(std::size_t padded) { return (padded + kChunkBytes - 1) / kChunkBytes; }

// Seals under the newest generation. The stream header is drawn at random, so sealing the same
// data twice gives different bytes.
wire::Bytes sealWith(const SpaceKeys &keys, const char *purpose, const Place &place, const unsigned char *data,
                     std::size_t size)
{
    ensureReady();
    const std::uint32_t generation = keys.current();
    // current gives 0 for an empty key set; real generations start at 1.
    if (generation == 0)
        throw CryptoError("no space key to seal with");
    Secret<kKeyBytes> key;
    derive(key, generationKey(keys, generation), purpose);
    const std::string ad = associatedData(generation, place.text());

    const std::size_t padded = paddedSize(size);
    const std::size_t chunks = chunkCount(padded);
    // The exact final size, which sealedSize predicts by the same sum; the two have to change
    // together.
    wire::Bytes out(kPrefixBytes + padded + chunks * kChunkOverhead);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    // The generation stays readable, because the opener needs it to pick a key before it can
    // decrypt.
    putU32(out.data() + sizeof kMagic, generation);
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, out.data() + sizeof kMagic + 4, key.data());

    // Chunks wholly inside the data are sealed in place; the one holding the end of the data
    // and the padding (and any chunk after it) go through a scratch buffer.
    WipedBytes scratch;
    unsigned char *cursor = out.data() + kPrefixBytes;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t begin = i * kChunkBytes;
        const std::size_t length = std::min(kChunkBytes, padded - begin);
        // Only the last chunk carries the final tag. Without it, a file cut off between two chunks
        // would look complete.
        const unsigned char tag = i + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                  : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        const unsigned char *plain = nullptr;
        if (begin + length <= size) {
            plain = data + begin;
        } else {
            scratch.bytes.assign(length, 0);
            const std::size_t fromData = begin < size ? size - begin : 0;
            if (fromData)
                std::memcpy(scratch.bytes.data(), data + begin, fromData);
            // Chunks are a multiple of kPadBlock, so the last one begins at or before the end of
            // the data. For size equal to kChunkBytes there is a second chunk with begin equal to
            // size: it takes no data, and its first byte is the marker.
            if (begin <= size)
                scratch.bytes[size - begin] = 0x80; // ISO/IEC 7816-4: 0x80, then zeros
            plain = scratch.bytes.data();
        }
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(&state, cursor, &written, plain, length,
                                                   reinterpret_cast<const unsigned char *>(ad.data()), ad.size(),
                                                   tag);
        cursor += written;
    }
    sodium_memzero(&state, sizeof state);
    return out;
}

// The checks that need only the length and the key set come before the output is allocated.
// Plaintext is returned only after the chunks, the final tag and the padding have passed; when one
// of these fails, the output buffer is wiped first, since earlier chunks may already be in it.
wire::Bytes openWith(const SpaceKeys &keys, const char *purpose, const Place &place, const wire::Bytes &sealed,
                     std::size_t maxBytes)
{
    ensureReady();
    if (sealed.size() < sizeof kMagic || std::memcmp(sealed.data(), kMagic, sizeof kMagic - 1) != 0)
        throw CryptoError("not a sealed file");
    if (sealed[sizeof kMagic - 1] != kMagic[sizeof kMagic - 1])
        throw CryptoError("sealed in an unknown format (version " + std::to_string(int(sealed[sizeof kMagic - 1])) +
                          ")");
    if (sealed.size() < kPrefixBytes)
        throw CryptoError("cut short (" + std::to_string(sealed.size()) + " bytes)");
    const std::uint32_t generation = getU32(sealed.data() + sizeof kMagic);
    const Key &generationKeyRef = generationKey(keys, generation);

    // The chunk layout follows from the size alone: every chunk but the last is full.
    const std::size_t body = sealed.size() - kPrefixBytes;
    const std::size_t fullChunk = kChunkBytes + kChunkOverhead;
    std::size_t chunks = body / fullChunk;
    const std::size_t rest = body % fullChunk;
    // A remainder is a shorter last chunk. The overhead is 17 bytes, so a remainder of 300 holds
    // 283 bytes of content, while 17 or fewer would hold none, which sealWith does not write.
    if (rest != 0) {
        if (rest <= kChunkOverhead)
            throw CryptoError("cut short (a chunk of " + std::to_string(rest) + " bytes)");
        ++chunks;
    }
    if (chunks == 0)
        throw CryptoError("cut short (no chunk)");
    const std::size_t padded = body - chunks * kChunkOverhead;
    // padded is above zero here, as the counted chunks have content. Passing this test thus means
    // at least one whole block, which keeps the subtraction below from wrapping.
    if (padded % kPadBlock != 0)
        throw CryptoError("cut short or extended (" + std::to_string(padded) +
                          " bytes of content, not whole padding blocks)");
    // At least one byte and at most one block of padding: the smallest possible result.
    if (padded - kPadBlock > maxBytes)
        throw CryptoError("larger than the " + std::to_string(maxBytes) + " bytes allowed (" +
                          std::to_string(padded - kPadBlock) + " bytes or more)");

    Secret<kKeyBytes> key;
    derive(key, generationKeyRef, purpose);
    const std::string ad = associatedData(generation, place.text());
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, sealed.data() + sizeof kMagic + 4, key.data()) != 0)
        throw CryptoError("the stream header is invalid");

    wire::Bytes out(padded);
    const unsigned char *in = sealed.data() + kPrefixBytes;
    unsigned char *cursor = out.data();
    for (std::size_t i = 0; i < chunks; ++i) {
        // The last chunk takes whatever is left, which is a full chunk when the body divides
        // evenly.
        const std::size_t length = i + 1 == chunks ? sealed.size() - std::size_t(in - sealed.data()) : fullChunk;
        unsigned long long written = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, cursor, &written, &tag, in, length,
                                                       reinterpret_cast<const unsigned char *>(ad.data()),
                                                       ad.size()) != 0) {
            sodium_memzero(&state, sizeof state);
            sodium_memzero(out.data(), out.size());
            throw CryptoError("chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks) +
                              " does not open (tampered, cut short, or moved from another place)");
        }
        // The tag is authenticated with its chunk. A file cut at a chunk boundary ends without the
        // final tag, and one with chunks appended shows it too early; both fail the comparison
        // with the position.
        const bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        if (final != (i + 1 == chunks)) {
            sodium_memzero(&state, sizeof state);
            sodium_memzero(out.data(), out.size());
            throw CryptoError(final ? "bytes after the final chunk" : "cut short (no final chunk)");
        }
        in += length;
        cursor += written;
    }
    sodium_memzero(&state, sizeof state);

    std::size_t unpadded = 0;
    if (sodium_unpad(&unpadded, out.data(), out.size(), kPadBlock) != 0) {
        sodium_memzero(out.data(), out.size());
        throw CryptoError("bad padding");
    }
    // The early test knew the size only to within a block. With maxBytes equal to kPadBlock,
    // content of kPadBlock + 1 bytes fills two blocks, passes that test as "one block or more" and
    // is refused here.
    if (unpadded > maxBytes) {
        sodium_memzero(out.data(), out.size());
        throw CryptoError("larger than the " + std::to_string(maxBytes) + " bytes allowed (" +
                          std::to_string(unpadded) + " bytes)");
    }
    sodium_memzero(out.data() + unpadded, out.size() - unpadded);
    out.resize(unpadded);
    return out;
}

// The message inside a wrapped or recovery box: a hash of its context, then the keys.
WipedBytes boxedMessage(const SpaceKeys &keys, std::string_view domain, std::string_view context)
{
    // These boxes take no associated data, so the context is bound by putting its hash inside the
    // encrypted message.
    const auto bound = domainHash(domain, {context});
    WipedBytes message;
    message.bytes.assign(bound.begin(), bound.end());
    WipedBytes plain{keys.toBytes()};
    // The vector grows while it holds only the hash, so the block it gives up contains no key
    // bytes.
    message.bytes.insert(message.bytes.end(), plain.bytes.begin(), plain.bytes.end());
    return message;
}

// The keys from an opened box's message; throws `contextError` when the context differs.
SpaceKeys keysFromMessage(const WipedBytes &message, std::string_view domain, std::string_view context,
                          const std::string &contextError)
{
    if (message.bytes.size() < kHashBytes)
        throw CryptoError("the box is too short");
    const auto bound = domainHash(domain, {context});
    // The box has already opened at this point, so a mismatch means the right key but the wrong
    // context, hence the separate message. The keys behind the hash are parsed only once it
    // matches.
    if (sodium_memcmp(message.bytes.data(), bound.data(), kHashBytes) != 0)
        throw CryptoError(contextError);
    const WipedBytes keys{wire::Bytes(message.bytes.begin() + kHashBytes, message.bytes.end())};
    return SpaceKeys::fromBytes(keys.bytes);
}

// Each of these strings keys domainHash for one purpose. Changing one invalidates the boxes,
// recovery texts or commitments made with it, and devices that join must agree on them.
constexpr std::string_view kWrapDomain = "tallybird wrapped space keys v1";
constexpr std::string_view kRecoveryDomain = "tallybird recovery box v1";
constexpr std::string_view kRecoveryCheckDomain = "tallybird recovery key check v1";
constexpr std::string_view kCommitDomain = "tallybird join commitment v1";
constexpr std::string_view kStorageCodeDomain = "tallybird storage join code v1";
constexpr std::string_view kLinkCodeDomain = "tallybird link join code v1";
constexpr std::string_view kTranscriptDomain = "tallybird join transcript v1";
// BLAKE2b takes exactly 16 bytes here, which this string fills; the array has one more for the
// terminating zero.
constexpr char kRecoveryPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "tallybird-recov1";

wire::Bytes secretboxSeal(const unsigned char *key, const WipedBytes &message)
{
    wire::Bytes out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.bytes.size());
    // A recovery key gives the same box key each time, so a repeated nonce would expose the
    // messages sealed with it. The nonce is drawn anew for each box and stored in front, where
    // secretboxOpen finds it.
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, message.bytes.data(), message.bytes.size(),
                          out.data(), key);
    return out;
}

// Opens a secretbox; false when it does not.
bool secretboxOpen(const unsigned char *key, const wire::Bytes &box, WipedBytes &message)
{
    // The lower bound keeps the subtraction below from wrapping. A box of an impossible size is
    // reported just like a wrong key.
    if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES || box.size() > kMaxWrappedBytes)
        return false;
    message.bytes.assign(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, 0);
    return crypto_secretbox_open_easy(message.bytes.data(), box.data() + crypto_secretbox_NONCEBYTES,
                                      box.size() - crypto_secretbox_NONCEBYTES, box.data(), key) == 0;
}

// One keyed hash is enough here because RecoveryKey::fresh draws 128 random bits; a passphrase
// goes through the slow passphraseBoxKey instead.
void recoveryKeyBoxKey(Secret<kKeyBytes> &out, const RecoveryKey &key)
{
    static_assert(sizeof key.bytes >= crypto_generichash_blake2b_KEYBYTES_MIN);
    const std::string_view input = "recovery key";
    crypto_generichash_blake2b_salt_personal(out.data(), out.size(),
                                             reinterpret_cast<const unsigned char *>(input.data()), input.size(),
                                             key.bytes.data(), key.bytes.size(), nullptr,
                                             reinterpret_cast<const unsigned char *>(kRecoveryPersonal));
}

void passphraseBoxKey(Secret<kKeyBytes> &out, std::string_view passphrase, const wire::Bytes &salt,
                      std::uint64_t opsLimit, std::uint64_t memLimit)
{
    // The same key results only from the same passphrase, salt and limits, which is why the box
    // stores the last two. Only a pointer to the salt is passed, so it must already have
    // crypto_pwhash_SALTBYTES bytes.
    if (crypto_pwhash(out.data(), out.size(), passphrase.data(), passphrase.size(), salt.data(), opsLimit,
                      std::size_t(memLimit), crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw CryptoError("the passphrase could not be processed (out of memory)");
}

// The kind is part of the context, so a box relabelled from one kind to the other does not match.
std::string recoveryContext(std::string_view spaceId, RecoveryBox::Kind kind)
{
    return std::string(kind == RecoveryBox::Kind::key ? "key|" : "passphrase|") + std::string(spaceId);
}

std::size_t utf8Characters(std::string_view text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). An é, stored as C3 A9,
    // counts once. This is a count of code points and does not check the encoding.
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string sixDigits(const std::array<unsigned char, kHashBytes> &hash)
{
    // Takes the first four bytes as a big-endian number. A hash starting 00 0F 42 6A gives
    // 1000042, then 42, and the padding makes it "000042".
    const std::uint32_t v = (std::uint32_t(hash[0]) << 24) | (std::uint32_t(hash[1]) << 16) |
                            (std::uint32_t(hash[2]) << 8) | std::uint32_t(hash[3]);
    std::string code = std::to_string(v % 1000000u);
    return std::string(6 - code.size(), '0') + code;
}

bool isSixDigits(std::string_view s)
{
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 128 bits as 28 base-26 digits, most significant first.
constexpr std::size_t kRecoveryKeyLetters = 28;
// 27 letters would be too few, as 26^27 is about 2^126.9. 28 letters reach about 2^131.6, so some
// texts stand for numbers above 128 bits, which parse has to refuse.
constexpr std::size_t kRecoveryCheckLetters = 2;
constexpr std::size_t kRecoveryTextLetters = kRecoveryKeyLetters + kRecoveryCheckLetters;

std::array<char, kRecoveryCheckLetters> recoveryCheck(const std::array<unsigned char, 16> &bytes)
{
    const auto h = domainHash(kRecoveryCheckDomain, {bytes});
    // 676 is 26 * 26, so v gives two letters. A hash starting 12 34 is 4660, which leaves 604, or
    // 23 and 6: "XG". About one random mistake in 676 goes unnoticed.
    const unsigned v = ((unsigned(h[0]) << 8) | h[1]) % 676u;
    return {char('A' + v / 26), char('A' + v % 26)};
}

} // namespace

void ensureReady()
{
    // Runs once, even with several threads arriving together. sodium_init returns 1 when the
    // library was already started, so only a negative result is a failure, and that result is kept
    // for later calls.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw CryptoError("the cryptography library could not start");
}

// ---- SpaceKeys ----

std::uint32_t SpaceKeys::current() const { return generations.empty() ? 0 : generations.rbegin()->first; }

// Returns null for an unknown generation. The pointer leads into generations and does not outlast
// the entry.
const Key *SpaceKeys::find(std::uint32_t generation) const
{
    const auto it = generations.find(generation);
    return it == generations.end() ? nullptr : &it->second;
}

std::string SpaceKeys::keyId() const
{
    if (generations.empty())
        return {};
    ensureReady();
    Secret<16> id;
    // Derived from the lowest generation, so the id stays the same when addGeneration adds keys.
    // 16 bytes is the shortest key crypto_kdf can derive; the first 8 become 16 hex digits.
    crypto_kdf_derive_from_key(id.data(), id.size(), 1, kKeyIdContext, generations.begin()->second.data());
    return toHex(id.data(), 8);
}

// Writes the count, then the number and key of each generation in ascending order, so equal key
// sets give equal bytes. The length is 4 + 36 * n: 76 bytes for two generations.
wire::Bytes SpaceKeys::toBytes() const
{
    wire::Bytes out(4 + generations.size() * (4 + kKeyBytes));
    putU32(out.data(), std::uint32_t(generations.size()));
    unsigned char *p = out.data() + 4;
    for (const auto &[generation, key] : generations) {
        putU32(p, generation);
        std::memcpy(p + 4, key.data(), kKeyBytes);
        p += 4 + kKeyBytes;
    }
    return out;
}

SpaceKeys SpaceKeys::fromBytes(const wire::Bytes &bytes)
{
    if (bytes.size() < 4)
        throw CryptoError("space keys: too short");
    const std::uint32_t count = getU32(bytes.data());
    // The count is compared with the one the length implies instead of being multiplied, so a huge
    // value cannot overflow. 76 bytes hold (76 - 4) / 36 = 2 keys; spare bytes at the end are
    // refused.
    if (count == 0 || (bytes.size() - 4) % (4 + kKeyBytes) != 0 || (bytes.size() - 4) / (4 + kKeyBytes) != count)
        throw CryptoError("space keys: " + std::to_string(bytes.size()) + " bytes do not hold " +
                          std::to_string(count) + " keys");
    SpaceKeys keys;
    const unsigned char *p = bytes.data() + 4;
    for (std::uint32_t i = 0; i < count; ++i, p += 4 + kKeyBytes) {
        const std::uint32_t generation = getU32(p);
        // 0 is what current returns for "no key", so it cannot name one.
        if (generation == 0)
            throw CryptoError("space keys: generation 0");
        Key key{};
        std::memcpy(key.data(), p + 4, kKeyBytes);
        // emplace keeps the first key of a repeated generation, so without this test the second
        // would vanish unnoticed.
        if (!keys.generations.emplace(generation, key).second)
            throw CryptoError("space keys: generation " + std::to_string(generation) + " twice");
        sodium_memzero(key.data(), key.size());
    }
    return keys;
}

SpaceKeys SpaceKeys::fresh()
{
    ensureReady();
    SpaceKeys keys;
    Key &key = keys.generations[1];
    crypto_kdf_keygen(key.data());
    return keys;
}

// Older generations stay, so data sealed under them still opens, while sealWith uses the new key
// from its next call. Wrapped keys and recovery boxes made earlier do not contain it and have to
// be made again.
std::uint32_t SpaceKeys::addGeneration()
{
    ensureReady();
    const std::uint32_t generation = current() + 1;
    crypto_kdf_keygen(generations[generation].data());
    return generation;
}

// ---- sealed files and fields ----

std::string Place::text() const
{
    // Length-prefixed, so that no two places give the same text.
    return std::to_string(spaceId.size()) + ":" + spaceId + "|" + std::to_string(path.size()) + ":" + path + "|" +
           std::to_string(epoch.size()) + ":" + epoch;
}

wire::Bytes sealFile(const SpaceKeys &keys, const Place &place, const wire::Bytes &data)
{
    return sealWith(keys, kFileContext, place, data.data(), data.size());
}

wire::Bytes openFile(const SpaceKeys &keys, const Place &place, const wire::Bytes &sealed, std::size_t maxBytes)
{
    return openWith(keys, kFileContext, place, sealed, maxBytes);
}

// Reads the generation without needing a key. Nothing is authenticated here, so the number is only
// a claim until openFile succeeds. Another format version gives nullopt.
std::optional<std::uint32_t> sealedGeneration(const wire::Bytes &sealed)
{
    if (sealed.size() < kPrefixBytes || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    return getU32(sealed.data() + sizeof kMagic);
}

// The size sealWith produces for this many bytes. It never falls as the input grows, so the value
// for a limit also bounds the smaller inputs, as openField needs.
std::size_t sealedSize(std::size_t plainBytes)
{
    // "No limit" stays no limit instead of wrapping around.
    if (plainBytes > std::numeric_limits<std::size_t>::max() / 2)
        return std::numeric_limits<std::size_t>::max();
    const std::size_t padded = paddedSize(plainBytes);
    return kPrefixBytes + padded + chunkCount(padded) * kChunkOverhead;
}

std::string sealField(const SpaceKeys &keys, const Place &place, std::string_view text)
{
    return toBase64(sealWith(keys, kFieldContext, place, reinterpret_cast<const unsigned char *>(text.data()),
                             text.size()));
}

std::string openField(const SpaceKeys &keys, const Place &place, std::string_view base64, std::size_t maxBytes)
{
    // The limit on the text is turned into one on its sealed form, so oversized input is refused
    // before it is decrypted.
    const wire::Bytes sealed = fromBase64(base64, sealedSize(maxBytes));
    WipedBytes plain{openWith(keys, kFieldContext, place, sealed, maxBytes)};
    return std::string(plain.bytes.begin(), plain.bytes.end());
}

// A keyed hash without randomness: the same content id and generation give the same 32 hex digits
// on each device that has the key, and another generation gives another name. Without the key the
// name cannot be computed from the id.
std::string blobName(const SpaceKeys &keys, std::uint32_t generation, std::string_view contentId)
{
    ensureReady();
    const Key *key = keys.find(generation);
    if (!key)
        throw CryptoError("no space key of generation " + std::to_string(generation));
    Secret<kKeyBytes> blobKey;
    derive(blobKey, *key, kBlobContext);
    unsigned char name[16];
    crypto_generichash(name, sizeof name, reinterpret_cast<const unsigned char *>(contentId.data()),
                       contentId.size(), blobKey.data(), blobKey.size());
    return toHex(name, sizeof name);
}

// ---- device key pairs ----

KeyPair KeyPair::fresh()
{
    ensureReady();
    KeyPair pair;
    crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

// Public key first, then the secret key. The result holds the secret in the clear, and wiping it
// is left to the caller.
wire::Bytes KeyPair::toBytes() const
{
    wire::Bytes out(publicKey.begin(), publicKey.end());
    out.insert(out.end(), secretKey.begin(), secretKey.end());
    return out;
}

KeyPair KeyPair::fromBytes(const wire::Bytes &bytes)
{
    ensureReady();
    if (bytes.size() != kPublicKeyBytes + kSecretKeyBytes)
        throw CryptoError("device key pair: " + std::to_string(bytes.size()) + " bytes instead of " +
                          std::to_string(kPublicKeyBytes + kSecretKeyBytes));
    KeyPair pair;
    std::memcpy(pair.publicKey.data(), bytes.data(), kPublicKeyBytes);
    std::memcpy(pair.secretKey.data(), bytes.data() + kPublicKeyBytes, kSecretKeyBytes);
    PublicKey derived{};
    // Recomputing the public key catches damaged or swapped halves. With a mismatched pair, keys
    // wrapped for the public half could not be opened with the secret one.
    crypto_scalarmult_base(derived.data(), pair.secretKey.data());
    if (sodium_memcmp(derived.data(), pair.publicKey.data(), kPublicKeyBytes) != 0)
        throw CryptoError("device key pair: the public key does not belong to the secret key");
    return pair;
}

// ---- base64 ----

std::string toBase64(const unsigned char *data, std::size_t n)
{
    ensureReady();
    std::string text(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating zero
    return text;
}

std::string toBase64(const wire::Bytes &data) { return toBase64(data.data(), data.size()); }

wire::Bytes fromBase64(std::string_view text, std::size_t maxBytes)
{
    ensureReady();
    // Every 4 characters hold at most 3 bytes: refuse what cannot fit before allocating.
    const std::size_t bound = text.size() / 4 * 3 + 3;
    // Padding can take up to 2 bytes off the estimate, so that much excess is let through to the
    // exact test below. For a limit of 32, 44 characters estimate 33 and pass; 48 estimate 36 and
    // are refused. Testing for "greater" first keeps the subtraction from wrapping.
    if (bound - 3 > maxBytes && bound - 3 - maxBytes > 2)
        throw CryptoError("base64 text of " + std::to_string(text.size()) + " characters is over the " +
                          std::to_string(maxBytes) + " bytes allowed");
    wire::Bytes out(bound);
    std::size_t length = 0;
    const char *end = nullptr;
    // No characters are set to be ignored, so spaces and line breaks count as malformed. Because
    // end is passed, the decoder may stop early without an error, so end has to be compared with
    // the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw CryptoError("malformed base64");
    if (length > maxBytes)
        throw CryptoError("base64 text of " + std::to_string(length) + " bytes is over the " +
                          std::to_string(maxBytes) + " bytes allowed");
    out.resize(length);
    return out;
}

PublicKey publicKeyFromBase64(std::string_view text)
{
    const wire::Bytes bytes = fromBase64(text, kPublicKeyBytes);
    // fromBase64 sets only an upper limit, so a shorter key has to be caught here.
    if (bytes.size() != kPublicKeyBytes)
        throw CryptoError("a public key has " + std::to_string(kPublicKeyBytes) + " bytes, not " +
                          std::to_string(bytes.size()));
    PublicKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// ---- wrapping for one device ----

wire::Bytes wrapKeys(const SpaceKeys &keys, std::string_view context, const PublicKey &recipient,
                     const KeyPair &sender)
{
    ensureReady();
    const WipedBytes message = boxedMessage(keys, kWrapDomain, context);
    wire::Bytes out(crypto_box_NONCEBYTES + crypto_box_MACBYTES + message.bytes.size());
    randombytes_buf(out.data(), crypto_box_NONCEBYTES);
    // The sender's secret key takes part, so unwrapKeys can tell who made the box. The call fails
    // when the recipient's key leads to an all-zero shared secret.
    if (crypto_box_easy(out.data() + crypto_box_NONCEBYTES, message.bytes.data(), message.bytes.size(), out.data(),
                        recipient.data(), sender.secretKey.data()) != 0)
        throw CryptoError("the recipient's public key is unusable");
    return out;
}

SpaceKeys unwrapKeys(const wire::Bytes &wrapped, std::string_view context, const PublicKey &sender,
                     const KeyPair &recipient)
{
    ensureReady();
    // The minimum covers the nonce, the authentication code and the context hash, so the
    // subtraction below cannot wrap.
    if (wrapped.size() < crypto_box_NONCEBYTES + crypto_box_MACBYTES + kHashBytes || wrapped.size() > kMaxWrappedBytes)
        throw CryptoError("the wrapped keys have an impossible size (" + std::to_string(wrapped.size()) + " bytes)");
    WipedBytes message;
    message.bytes.assign(wrapped.size() - crypto_box_NONCEBYTES - crypto_box_MACBYTES, 0);
    if (crypto_box_open_easy(message.bytes.data(), wrapped.data() + crypto_box_NONCEBYTES,
                             wrapped.size() - crypto_box_NONCEBYTES, wrapped.data(), sender.data(),
                             recipient.secretKey.data()) != 0)
        throw CryptoError("the wrapped keys do not open (not for this device, not from that sender, or tampered)");
    // A box that opens can still stem from the same two key pairs in another context; the hash
    // inside tells them apart.
    return keysFromMessage(message, kWrapDomain, context, "the wrapped keys were made for another device or join");
}

// ---- the recovery key ----

RecoveryKey RecoveryKey::fresh()
{
    ensureReady();
    RecoveryKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    return key;
}

std::string RecoveryKey::text() const
{
    // Long division of the 128-bit big-endian number by 26, 28 times.
    std::array<unsigned char, 16> n = bytes;
    char letters[kRecoveryTextLetters];
    // Each pass yields the lowest remaining digit, so the letters are filled from the end. Small
    // numbers keep their leading A's, which makes the length constant.
    for (std::size_t i = kRecoveryKeyLetters; i-- > 0;) {
        unsigned remainder = 0;
        for (unsigned char &b : n) {
            // The remainder is at most 25, so v is at most 25 * 256 + 255 = 6655, and 6655 / 26 =
            // 255 still fits in a byte.
            const unsigned v = (remainder << 8) | b;
            b = static_cast<unsigned char>(v / 26);
            remainder = v % 26;
        }
        letters[i] = char('A' + remainder);
    }
    sodium_memzero(n.data(), n.size());
    const auto check = recoveryCheck(bytes);
    letters[kRecoveryKeyLetters] = check[0];
    letters[kRecoveryKeyLetters + 1] = check[1];
    std::string text;
    for (std::size_t i = 0; i < kRecoveryTextLetters; ++i) {
        // 30 letters in groups of five give six groups and five dashes, 35 characters.
        if (i && i % 5 == 0)
            text += '-';
        text += letters[i];
    }
    sodium_memzero(letters, sizeof letters);
    return text;
}

RecoveryKey RecoveryKey::parse(std::string_view text)
{
    std::string letters;
    for (const char c : text) {
        // Separators are dropped wherever they stand, so the grouping need not match what text
        // prints.
        if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c >= 'a' && c <= 'z')
            letters += char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            letters += c;
        else {
            sodium_memzero(letters.data(), letters.size());
            throw CryptoError("not a recovery key: it may hold only letters A to Z (and dashes)");
        }
    }
    if (letters.size() != kRecoveryTextLetters) {
        const std::size_t count = letters.size();
        sodium_memzero(letters.data(), letters.size());
        throw CryptoError("not a recovery key: it has " + std::to_string(count) + " letters instead of " +
                          std::to_string(kRecoveryTextLetters));
    }
    // n = n * 26 + digit over 17 bytes; anything reaching the 17th byte is above 128 bits.
    std::array<unsigned char, 17> n{};
    for (std::size_t i = 0; i < kRecoveryKeyLetters; ++i) {
        unsigned carry = unsigned(letters[i] - 'A');
        for (std::size_t j = n.size(); j-- > 0;) {
            // v is at most 255 * 26 + 25 = 6655, so the carry never exceeds 25. 26^28 is below
            // 2^136, so 17 bytes hold the number without losing a carry. "BC" at the end adds 1 *
            // 26 + 2 = 28.
            const unsigned v = unsigned(n[j]) * 26 + carry;
            n[j] = static_cast<unsigned char>(v & 0xFF);
            carry = v >> 8;
        }
    }
    RecoveryKey key;
    const bool tooLarge = n[0] != 0;
    std::copy(n.begin() + 1, n.end(), key.bytes.begin());
    sodium_memzero(n.data(), n.size());
    const auto check = recoveryCheck(key.bytes);
    // A number that is too large gets the same message as a wrong check letter. The result is
    // taken before the letters are wiped, and the wipe comes before the throw.
    const bool checkMatches = !tooLarge && letters[kRecoveryKeyLetters] == check[0] &&
                              letters[kRecoveryKeyLetters + 1] == check[1];
    sodium_memzero(letters.data(), letters.size());
    if (!checkMatches)
        throw CryptoError("not a recovery key: a letter is mistyped (its check letters do not match)");
    return key;
}

// ---- recovery boxes ----

RecoveryBox recoveryBoxForKey(const SpaceKeys &keys, std::string_view spaceId, const RecoveryKey &key)
{
    ensureReady();
    RecoveryBox box;
    box.kind = RecoveryBox::Kind::key;
    Secret<kKeyBytes> boxKey;
    recoveryKeyBoxKey(boxKey, key);
    box.box = secretboxSeal(boxKey.data(), boxedMessage(keys, kRecoveryDomain, recoveryContext(spaceId, box.kind)));
    return box;
}

RecoveryBox recoveryBoxForPassphrase(const SpaceKeys &keys, std::string_view spaceId, std::string_view passphrase)
{
    ensureReady();
    // Only new boxes are held to this minimum; openRecoveryBox tries a passphrase of whatever
    // length.
    if (utf8Characters(passphrase) < kMinPassphraseChars)
        throw CryptoError("the passphrase must have at least " + std::to_string(kMinPassphraseChars) +
                          " characters");
    RecoveryBox box;
    box.kind = RecoveryBox::Kind::passphrase;
    // The limits travel with the box, so raising the constants later does not lock out existing
    // boxes. They must stay within kMaxOpsLimit and kMaxMemLimit, or openRecoveryBox refuses what
    // is made here.
    box.opsLimit = kPassphraseOpsLimit;
    box.memLimit = kPassphraseMemLimit;
    box.salt.resize(crypto_pwhash_SALTBYTES);
    randombytes_buf(box.salt.data(), box.salt.size());
    Secret<kKeyBytes> boxKey;
    passphraseBoxKey(boxKey, passphrase, box.salt, box.opsLimit, box.memLimit);
    box.box = secretboxSeal(boxKey.data(), boxedMessage(keys, kRecoveryDomain, recoveryContext(spaceId, box.kind)));
    return box;
}

SpaceKeys openRecoveryBox(const RecoveryBox &box, std::string_view spaceId, std::string_view secret)
{
    ensureReady();
    Secret<kKeyBytes> boxKey;
    std::string failure;
    if (box.kind == RecoveryBox::Kind::key) {
        // A mistyped key already throws here with its own message, so the failure text below is
        // for a well-formed key that does not fit.
        const RecoveryKey key = RecoveryKey::parse(secret);
        recoveryKeyBoxKey(boxKey, key);
        failure = "the recovery key does not open this space's keys";
    } else {
        static_assert(crypto_pwhash_argon2id_OPSLIMIT_MIN <= 1);
        static_assert(crypto_pwhash_argon2id_MEMLIMIT_MIN <= 8192);
        // These numbers come from the box and set the time and memory Argon2id will use, so they
        // are bounded before it runs.
        if (box.opsLimit < 1 || box.opsLimit > kMaxOpsLimit)
            throw CryptoError("the space's passphrase parameters are out of bounds (" + std::to_string(box.opsLimit) +
                              " passes; 1 to " + std::to_string(kMaxOpsLimit) + " accepted)");
        if (box.memLimit < 8192 || box.memLimit > kMaxMemLimit)
            throw CryptoError("the space's passphrase parameters are out of bounds (" + std::to_string(box.memLimit) +
                              " bytes of memory; 8 KiB to " + std::to_string(kMaxMemLimit >> 20) + " MiB accepted)");
        // The derivation gets only a pointer and reads a fixed length, so a shorter salt would be
        // read past its end.
        if (box.salt.size() != crypto_pwhash_SALTBYTES)
            throw CryptoError("the space's passphrase salt has " + std::to_string(box.salt.size()) +
                              " bytes instead of " + std::to_string(crypto_pwhash_SALTBYTES));
        // secretboxOpen has the same limit, but testing here spares the costly passphrase work.
        if (box.box.size() > kMaxWrappedBytes)
            throw CryptoError("the recovery box is too large");
        passphraseBoxKey(boxKey, secret, box.salt, box.opsLimit, box.memLimit);
        failure = "the passphrase does not open this space's keys";
    }
    WipedBytes message;
    if (!secretboxOpen(boxKey.data(), box.box, message))
        throw CryptoError(failure);
    return keysFromMessage(message, kRecoveryDomain, recoveryContext(spaceId, box.kind),
                           "the recovery box belongs to another space");
}

// ---- joining ----

Nonce freshNonce()
{
    ensureReady();
    Nonce nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

std::string commitment(const PublicKey &joining, const Nonce &joiningNonce)
{
    ensureReady();
    // Fixes the joining key and nonce without showing them; whoever later receives both can check
    // them with commitmentMatches. The result has 44 characters.
    const auto h = domainHash(kCommitDomain, {joining, joiningNonce});
    return toBase64(h.data(), h.size());
}

bool commitmentMatches(std::string_view commitmentBase64, const PublicKey &joining, const Nonce &joiningNonce)
{
    ensureReady();
    wire::Bytes given;
    try {
        // Malformed or overlong text counts as a mismatch and does not reach the caller as an
        // exception.
        given = fromBase64(commitmentBase64, kHashBytes);
    } catch (const CryptoError &) {
        return false;
    }
    // Shorter text still decodes, and the comparison below reads 32 bytes from both sides.
    if (given.size() != kHashBytes)
        return false;
    const auto h = domainHash(kCommitDomain, {joining, joiningNonce});
    return sodium_memcmp(given.data(), h.data(), kHashBytes) == 0;
}

std::string storageJoinCode(std::string_view spaceId, const PublicKey &approving, const PublicKey &joining,
                            const Nonce &approvingNonce, const Nonce &joiningNonce)
{
    ensureReady();
    // The order of the parts matters: both devices must agree on who approves and who joins, or
    // their codes differ.
    return sixDigits(domainHash(kStorageCodeDomain, {spaceId, approving, joining, approvingNonce, joiningNonce}));
}

std::string linkJoinCode(const wire::Bytes &exporter, const PublicKey &approving, const PublicKey &joining)
{
    ensureReady();
    // Keeps the code from resting on the two public keys alone when the exporter is empty or tiny.
    if (exporter.size() < 16)
        throw CryptoError("the link's keying material is too short (" + std::to_string(exporter.size()) + " bytes)");
    return sixDigits(domainHash(kLinkCodeDomain, {exporter, approving, joining}));
}

std::string joinTranscript(std::string_view spaceId, const PublicKey &approving, const PublicKey &joining,
                           std::string_view code)
{
    ensureReady();
    // The code is hashed too, so a join with the same keys but another code gives another
    // transcript. The result is "join:" and 64 hex digits.
    const auto h = domainHash(kTranscriptDomain, {spaceId, approving, joining, code});
    return "join:" + toHex(h.data(), h.size());
}

bool codesEqual(std::string_view a, std::string_view b)
{
    ensureReady();
    // The comparison reads 6 bytes from each side, so both lengths have to be right first.
    // Malformed input never matches, not even itself: two empty strings give false.
    const bool wellFormed = isSixDigits(a) & isSixDigits(b);
    if (!wellFormed)
        return false;
    return sodium_memcmp(a.data(), b.data(), 6) == 0;
}

} // namespace tallybird::core::sync::crypto
