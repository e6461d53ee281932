#pragma once

// The OS keyring that keeps the device key of one data folder: the Secret Service through
// libsecret on Linux (a schema of our own, attributes naming the app and the data folder, so
// two folders have two keys), DPAPI for the current user on Windows (the protected key in a
// file of the data folder). Values are short texts; the calls wait at most `wait`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tallybird::core::os_keyring {

// True when a keyring can answer: on Linux, a session bus on which the Secret Service has an
// owner or can be started; never waits long. A keyring that is there but slow or locked is
// reported as there.
bool available();

// The stored key text of `dataDir`, or nullopt when none is stored. Throws SecretError when
// the keyring refuses or does not answer within `wait`.
std::optional<std::string> load(const std::filesystem::path &dataDir, std::chrono::milliseconds wait);

// Stores `value` as the key text of `dataDir`. Throws SecretError as load() does.
void store(const std::filesystem::path &dataDir, const std::string &value, std::chrono::milliseconds wait);

} // namespace tallybird::core::os_keyring
