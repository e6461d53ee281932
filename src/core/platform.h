#pragma once

// The few things that differ between POSIX and Windows; implemented in platform.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tallybird::core::platform {

// The per-user default data folder, or nothing when the environment names no home.
std::optional<std::filesystem::path> defaultDataDir();

// This machine's name as the user knows it; empty when unavailable.
std::string hostName();

// Fills `buffer` from the operating system's cryptographic random source; throws on failure.
void fillRandom(std::uint8_t *buffer, std::size_t size);

} // namespace tallybird::core::platform
