#pragma once

// The seven clipboard formats the app understands, in the fixed order used wherever they are
// listed (capture request order, name lookup order). The format name texts themselves live in
// the bridge (formats.h) so that the app and the core share one definition.

#include "formats.h"

#include <QString>

#include <array>
#include <optional>

namespace tallybird {

enum class ClipFormat { fileList = 0, plainText, jpeg, png, gif, webp, tiff };

inline constexpr std::array<ClipFormat, 7> kAllClipFormats = {
    ClipFormat::fileList, ClipFormat::plainText, ClipFormat::jpeg, ClipFormat::png,
    ClipFormat::gif,      ClipFormat::webp,      ClipFormat::tiff,
};
static_assert(kAllClipFormats.size() == std::size_t(formats::kFormatCount));

constexpr formats::Format toBridgeFormat(ClipFormat f) { return formats::Format(int(f)); }
constexpr ClipFormat fromBridgeFormat(formats::Format f) { return ClipFormat(int(f)); }

// The format name text sent to and received from the core.
QString formatName(ClipFormat f);
constexpr bool isImageFormat(ClipFormat f) { return formats::isImage(toBridgeFormat(f)); }
// Short debug name ("png", "fileList"): for diagnostics, never stored.
const char *debugName(ClipFormat f);

} // namespace tallybird
