#pragma once

// The seven clipboard format name texts. They are stored by the core, shared between devices
// and hashed into entry ids, so they never change. Form: family tag, one blank, "(", the
// platform format name, ")"; standard formats are named by the "std-" prefix and their number.

#include <array>
#include <optional>
#include <string_view>

namespace tallybird::formats {

// Family tags.
inline constexpr std::string_view kFileUriValueTag = "uri-value";
inline constexpr std::string_view kTextValueTag = "text-value";
inline constexpr std::string_view kFileFormatTag = "file";

// In the fixed order used wherever formats are listed.
enum class Format { fileList = 0, plainText, jpeg, png, gif, webp, tiff };
inline constexpr int kFormatCount = 7;

inline constexpr std::array<std::string_view, kFormatCount> kFormatNames = {
    "uri-value (std-15)", // fileList:  one file URI per line
    "text-value (std-13)", // plainText: UTF-8 text
    "file (JFIF)",         // jpeg
    "file (PNG)",          // png
    "file (GIF)",          // gif
    "file (image/webp)",   // webp
    "file (std-6)",        // tiff
};

constexpr std::string_view formatName(Format f) { return kFormatNames[static_cast<int>(f)]; }

// Exact, case-sensitive lookup.
constexpr std::optional<Format> formatFromName(std::string_view name)
{
    for (int i = 0; i < kFormatCount; ++i)
        if (kFormatNames[i] == name)
            return static_cast<Format>(i);
    return std::nullopt;
}

constexpr bool isImage(Format f) { return f != Format::fileList && f != Format::plainText; }

} // namespace tallybird::formats
