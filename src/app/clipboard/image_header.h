#pragma once

// What an image entry's bytes say about themselves without being decoded. Only the raster
// formats of the history (PNG, JPEG, GIF, WebP, TIFF, and BMP) are recognised, by their
// signatures: entry bytes come from other programs and other devices, and a reader told the
// format never lets Qt guess another handler (SVG, PDF, XPM, ...) from them.

#include <QByteArray>
#include <QSize>

namespace tallybird {

// "png", "jpeg", "gif", "webp", "tiff", "bmp", or empty.
QByteArray rasterFormatOf(const QByteArray &data);

// The pixel size the picture is shown at (EXIF rotation applied); empty when the bytes are
// not a readable raster image.
QSize imagePixelSize(const QByteArray &data);

} // namespace tallybird
