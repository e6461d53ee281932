/*
 * Recognises a raster format by its leading bytes, then has Qt's reader for just that format
 * report the picture size.
 */
#include "image_header.h"

#include <QBuffer>
#include <QImageReader>

namespace tallybird {

QByteArray rasterFormatOf(const QByteArray &data)
{
    // The length comes from qstrlen, so a signature with a NUL in it cannot be passed; TIFF is
    // compared byte by byte for that reason.
    const auto starts = [&](const char *magic, qsizetype at = 0) {
        const qsizetype n = qsizetype(qstrlen(magic));
        return data.size() >= at + n && QByteArrayView(data).sliced(at, n) == QByteArrayView(magic, n);
    };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "png";
    if (starts("\xff\xd8\xff"))
        return "jpeg";
    if (starts("GIF87a") || starts("GIF89a"))
        return "gif";
    // RIFF is a container for other kinds of data too; the type tag follows the four size bytes,
    // at offset 8.
    if (starts("RIFF") && starts("WEBP", 8))
        return "webp";
    if (data.size() >= 4
        && ((data[0] == 'I' && data[1] == 'I' && data[2] == '*' && data[3] == 0)
            || (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == '*')))
        return "tiff";
    if (starts("BM"))
        return "bmp";
    return {};
}

QSize imagePixelSize(const QByteArray &data)
{
    const QByteArray format = rasterFormatOf(data);
    if (format.isEmpty())
        return {};
    QByteArray copy = data; // shares the bytes; QBuffer needs a non-const array
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    QSize pixels = reader.size();
    // size() ignores the rotation. The 270-degree value contains the 90-degree bit, so both swap
    // the sides: 4000x3000 becomes 3000x4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        pixels.transpose();
    return pixels.isValid() ? pixels : QSize();
}

} // namespace tallybird
