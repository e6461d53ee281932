#pragma once

// Keeps the sync secrets (the WebDAV password, the OAuth tokens) sealed at rest. Each value
// is sealed with a random 32-byte device key (XChaCha20-Poly1305, a fresh nonce, the setting's
// name as associated data) and stored sealed in the settings table. The device key lives in the
// OS keyring (the Secret Service on Linux, DPAPI on Windows), one per data folder; without a
// keyring it lives in the owner-only file device.key in the data folder, and the vault says so.
// The key is fetched only when a secret is first sealed or opened, so a start without sync
// configured never waits for the keyring.

#include "wire.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallybird::core {

// A secret could not be sealed or opened: no key (the keyring refused or did not answer), or a
// sealed value that does not open with this device's key. The message names the setting.
class SecretError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SecretVault
{
public:
    static constexpr const char *kKeyFileName = "device.key";
    static constexpr std::size_t kKeySize = 32;
    static constexpr unsigned char kFormatVersion = 1;

    enum class KeyPlace { notOpened, keyring, file };

    explicit SecretVault(std::filesystem::path dataDir);
    ~SecretVault();
    SecretVault(const SecretVault &) = delete;
    SecretVault &operator=(const SecretVault &) = delete;

    // Seals `clear` as the value of setting `name`. Opens the vault when needed (which may
    // wait for the keyring); throws SecretError when no key can be had.
    wire::Bytes seal(std::string_view name, std::string_view clear);
    // The clear value of setting `name`; throws SecretError naming it when `sealed` is not a
    // value sealed for `name` with this device's key.
    std::string open(std::string_view name, const wire::Bytes &sealed);

    // Where the key was found; notOpened until a secret was first sealed or opened.
    KeyPlace keyPlace() const { return m_place.load(); }
    // Opens the vault when needed; true when the key is kept by the OS keyring.
    bool protectedByKeyring();

private:
    void ensureOpen();
    void openKeyFile();

    std::filesystem::path m_dataDir;
    std::mutex m_mutex;
    std::array<unsigned char, kKeySize> m_key{};
    std::atomic<KeyPlace> m_place{KeyPlace::notOpened};
};

} // namespace tallybird::core
