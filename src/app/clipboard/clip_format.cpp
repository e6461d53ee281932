/*
 * Gives each clipboard format its two names: the text shared with the core, taken from the bridge,
 * and a fixed short name for diagnostics.
 */
#include "clip_format.h"

namespace tallybird {

QString formatName(ClipFormat f)
{
    const std::string_view name = formats::formatName(toBridgeFormat(f));
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

const char *debugName(ClipFormat f)
{
    switch (f) {
    case ClipFormat::fileList: return "fileList";
    case ClipFormat::plainText: return "plainText";
    case ClipFormat::jpeg: return "jpeg";
    case ClipFormat::png: return "png";
    case ClipFormat::gif: return "gif";
    case ClipFormat::webp: return "webp";
    case ClipFormat::tiff: return "tiff";
    }
    // Reached only by a value outside the enum, which the casts from integers could produce.
    return "?";
}

} // namespace tallybird
