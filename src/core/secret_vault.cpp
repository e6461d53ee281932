/*
 * Seals and opens named settings with one device key that is fetched on first use. seal() and
 * open() go through ensureOpen(), which takes the key from the OS keyring or, when none is
 * available, from a file in the data folder, and creates one where none exists yet. m_place
 * records the outcome and is set last, so a failed attempt is repeated by the next call. After
 * that m_key stays unchanged until the destructor wipes it.
 */
#include "secret_vault.h"

#include "data_dir.h"
#include "logger.h"
#include "os_keyring.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace tallybird::core {

namespace {

constexpr const char *kLog = "core.vault";
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == SecretVault::kKeySize);

using Key = std::array<unsigned char, SecretVault::kKeySize>;

// How long a keyring that is there may take to answer (starting, asking to be unlocked).
std::chrono::milliseconds keyringWait()
{
    if (const char *env = std::getenv("TALLYBIRD_KEYRING_WAIT_MS"); env && *env) {
        char *end = nullptr;
        const long ms = std::strtol(env, &end, 10);
        // The whole text must be a positive number: "1500" gives 1.5 s, while "1500ms", "0" and
        // "-5" fall back to 25 s.
        if (end && *end == '\0' && ms > 0)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::seconds(25);
}

// Keyring values are texts, so the raw key is encoded: 32 bytes become 44 characters, and the
// length macro adds one for the terminator.
std::string toBase64(const Key &key)
{
    char text[sodium_base64_ENCODED_LEN(SecretVault::kKeySize, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    return text;
}

std::optional<Key> fromBase64(const std::string &text)
{
    Key key{};
    std::size_t length = 0;
    // Fails on foreign characters, trailing text or more than 32 bytes. The length check also
    // refuses a valid but shorter text, which would leave the rest of the key zero.
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != key.size())
        return std::nullopt;
    return key;
}

// The key kept in `file`, nullopt when the file is absent or empty. Throws when the file is a
// link, another user's, or holds something else than a key.
std::optional<Key> readKeyFile(const fs::path &file)
{
    DataDir::checkOwnedIfPresent(file);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw SecretError("cannot read the device key " + file.string());
    // openKeyFile() creates the file before writing to it, so an empty one can be left by an
    // interrupted start; it counts as no key yet.
    if (bytes.empty())
        return std::nullopt;
    // A wrong size is an error and not a reason to make a new key, because values sealed under the
    // old key would then be lost without notice.
    if (bytes.size() != SecretVault::kKeySize)
        throw SecretError("the device key " + file.string() + " is damaged (" + std::to_string(bytes.size()) +
                          " bytes instead of " + std::to_string(SecretVault::kKeySize) +
                          "); the saved cloud credentials must be entered again after removing it");
    Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    sodium_memzero(const_cast<char *>(bytes.data()), bytes.size());
    return key;
}

// Overwrites `file` (a key that moved into the keyring) and removes it.
void wipeKeyFile(const fs::path &file)
{
    {
        // Opening with in as well as out keeps the file from being truncated, so the zeros go over
        // the existing key bytes.
        std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        const Key zeros{};
        out.write(reinterpret_cast<const char *>(zeros.data()), std::streamsize(zeros.size()));
        out.flush();
    }
    std::error_code ec;
    fs::remove(file, ec);
    // Only a warning, since the key is in the keyring by now and ensureOpen() looks there first.
    if (ec)
        logWarning(kLog, "the old device key file could not be removed: " + ec.message());
}

} // namespace

SecretVault::SecretVault(fs::path dataDir) : m_dataDir(std::move(dataDir)) {}

// sodium_memzero is used because the compiler may drop a plain memset on an object about to be
// destroyed.
SecretVault::~SecretVault() { sodium_memzero(m_key.data(), m_key.size()); }

void SecretVault::ensureOpen()
{
    // Held through the whole opening, so when several threads need the key at once, one fetches or
    // creates it and the others wait for that result.
    std::lock_guard lock(m_mutex);
    if (m_place.load() != KeyPlace::notOpened)
        return;
    // A repeated sodium_init returns 1, which is fine; only a negative value is a failure.
    if (sodium_init() < 0)
        throw SecretError("the cryptography library could not start; the cloud credentials cannot be read or saved");
    const fs::path file = m_dataDir / kKeyFileName;
    if (!os_keyring::available()) {
        openKeyFile();
        m_place = KeyPlace::file;
        logWarning(kLog, "no keyring answers; the device key is kept in " + file.string() +
                             " (owner-only): the credentials are not protected by a keyring");
        return;
    }
    const std::chrono::milliseconds wait = keyringWait();
    if (const std::optional<std::string> text = os_keyring::load(m_dataDir, wait)) {
        const std::optional<Key> key = fromBase64(*text);
        // A damaged entry is reported and left in place; a fresh key stored over it could not open
        // anything sealed earlier.
        if (!key)
            throw SecretError("the device key in the keyring is damaged; the saved cloud credentials must be "
                              "entered again");
        m_key = *key;
    } else {
        // A key that lived in the file while there was no keyring moves into the keyring, so
        // that what it sealed still opens.
        std::optional<Key> fromFile;
        try {
            fromFile = readKeyFile(file);
        } catch (const std::exception &e) {
            throw SecretError(e.what());
        }
        if (fromFile)
            m_key = *fromFile;
        else
            randombytes_buf(m_key.data(), m_key.size());
        // Storing comes before wiping the file: if the keyring refuses, this throws while the file
        // still holds the key. A newly made key is not used for sealing either, because m_place is
        // still notOpened.
        os_keyring::store(m_dataDir, toBase64(m_key), wait);
        if (fromFile) {
            wipeKeyFile(file);
            logInfo(kLog, "the device key moved from its file into the keyring");
        }
    }
    m_place = KeyPlace::keyring;
}

// Expects m_mutex to be held by ensureOpen(), which also sets m_place afterwards. An existing key
// is reused; otherwise a new one is written.
void SecretVault::openKeyFile()
{
    const fs::path file = m_dataDir / kKeyFileName;
    try {
        if (const std::optional<Key> key = readKeyFile(file)) {
            m_key = *key;
            return;
        }
        // Created owner-only before the key goes in.
        DataDir::prepareOwnerOnlyFile(file);
        randombytes_buf(m_key.data(), m_key.size());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(m_key.data()), std::streamsize(m_key.size()));
        out.flush();
        if (!out)
            throw SecretError("cannot write the device key " + file.string());
    } catch (const SecretError &) {
        throw;
    } catch (const std::exception &e) {
        throw SecretError(e.what());
    }
}

bool SecretVault::protectedByKeyring()
{
    // Can wait for the keyring and throw SecretError, unlike keyPlace(), which only reports the
    // current state.
    ensureOpen();
    return m_place.load() == KeyPlace::keyring;
}

wire::Bytes SecretVault::seal(std::string_view name, std::string_view clear)
{
    ensureOpen();
    // Layout: version byte, 24-byte nonce, ciphertext, 16-byte tag. A 10-byte secret gives 1 + 24
    // + 10 + 16 = 51 bytes.
    wire::Bytes out(1 + kNonceSize + clear.size() + kTagSize);
    out[0] = kFormatVersion;
    unsigned char *nonce = reinterpret_cast<unsigned char *>(out.data()) + 1;
    // A nonce must not repeat under the same key; at 24 bytes, random ones can be drawn without
    // keeping a counter.
    randombytes_buf(nonce, kNonceSize);
    unsigned long long length = 0;
    // The name is authenticated but not stored in the output, so a sealed value copied to another
    // setting does not open there.
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &length,
                                               reinterpret_cast<const unsigned char *>(clear.data()), clear.size(),
                                               reinterpret_cast<const unsigned char *>(name.data()), name.size(),
                                               nullptr, nonce, m_key.data());
    out.resize(1 + kNonceSize + std::size_t(length));
    return out;
}

std::string SecretVault::open(std::string_view name, const wire::Bytes &sealed)
{
    const std::string setting(name);
    // Checked before ensureOpen(), so a malformed value fails without waiting for the keyring. The
    // minimum of 41 bytes, an empty secret, also keeps the size subtractions below from wrapping
    // around.
    if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kFormatVersion)
        throw SecretError("the saved setting " + setting +
                          " is not a sealed value this version can read; the cloud credentials must be "
                          "entered again");
    ensureOpen();
    const unsigned char *nonce = reinterpret_cast<const unsigned char *>(sealed.data()) + 1;
    const std::size_t cipherSize = sealed.size() - 1 - kNonceSize;
    std::string clear(cipherSize - kTagSize, '\0');
    unsigned long long length = 0;
    // Nonzero means the tag did not match: another key, another setting name, or changed bytes. No
    // clear text is returned in that case.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(clear.data()), &length,
                                                   nullptr, nonce + kNonceSize, cipherSize,
                                                   reinterpret_cast<const unsigned char *>(name.data()),
                                                   name.size(), nonce, m_key.data()) != 0)
        throw SecretError("the saved setting " + setting +
                          " does not open with this device's key (it was sealed under another key); the "
                          "cloud credentials must be entered again");
    clear.resize(std::size_t(length));
    return clear;
}

} // namespace tallybird::core
