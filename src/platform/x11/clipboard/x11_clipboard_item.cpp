/*
 * Serves one clipboard item on demand: the offer maps a wanted format to one of the owner's
 * targets, and the selection source is asked for that target when the format is read. Checks and
 * conversions travel with the request as a transform, so decoding runs on the reader's worker, and
 * the result callback then hands on what arrived. A read that answers false has started nothing
 * and calls neither callback.
 */
#include "x11_clipboard_item.h"

#include "core_lib_errors.h"
#include "x11_selection_reader.h"
#include "x11_text.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace tallybird {

namespace {

constexpr const char *kSelection = "CLIPBOARD";

} // namespace

X11ClipboardItem::X11ClipboardItem(std::shared_ptr<SelectionSource> selection,
                                   QObject *context, std::shared_ptr<const X11Offer> offer,
                                   std::optional<QString> fileUri, bool fileOnly,
                                   std::shared_ptr<X11SelectionSession> session)
    : m_selection(std::move(selection))
    , m_context(context)
    , m_offer(std::move(offer))
    , m_fileUri(std::move(fileUri))
    , m_fileOnly(fileOnly)
    , m_session(std::move(session))
{
}

// Static and free of item state, so the worker can run it even after the item is gone. Each
// failure is thrown; from a transform it reaches the request's error callback.
QByteArray X11ClipboardItem::convertToPng(const QByteArray &data, const QByteArray &mimeType)
{
    const QList<QByteArray> formats = QImageReader::imageFormatsForMimeType(mimeType);
    if (!X11Offer::isRasterImageType(mimeType) || formats.isEmpty())
        throw GenericException(QStringLiteral("The clipboard image type cannot be converted"));
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    // The owner named the type: its decoder alone reads the bytes, whatever they look like.
    QImageReader reader(&in, formats.front());
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size(); // from the header, nothing decoded yet
    if (!size.isValid() || size.isEmpty())
        throw GenericException(QStringLiteral("The clipboard image could not be decoded"));
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, which overflows a 32-bit int.
    // 8000 x 5000 is exactly the limit and still passes.
    if (qint64(size.width()) * size.height() > kMaxConvertedPixels)
        throw GenericException(QStringLiteral("The clipboard image is too large to convert"));
    const QImage image = reader.read();
    if (image.isNull())
        throw GenericException(QStringLiteral("The clipboard image could not be decoded"));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG"))
        throw GenericException(QStringLiteral("The clipboard image could not be converted"));
    return png;
}

// A uri-list on offer is not enough for fileList: the list may have held no usable URI, so the
// parsed URI decides.
bool X11ClipboardItem::canProvide(ClipFormat format) const
{
    if (format == ClipFormat::fileList)
        return m_fileUri.has_value();
    return !m_fileOnly && m_offer->offers(format);
}

QList<ClipFormat> X11ClipboardItem::availableFormats(const QList<ClipFormat> &requested) const
{
    QList<ClipFormat> formats;
    if (m_fileOnly) {
        if (m_fileUri && requested.contains(ClipFormat::fileList))
            formats.append(ClipFormat::fileList);
        return formats;
    }
    // The offer reports fileList as soon as the owner names text/uri-list; without a parsed URI it
    // must go again, or this list would disagree with canProvide.
    formats = m_offer->availableFormats(requested);
    if (!m_fileUri)
        formats.removeAll(ClipFormat::fileList);
    return formats;
}

// A file URI is delivered before this returns, text later through m_context, so a caller must be
// ready for onValue during the call.
bool X11ClipboardItem::readValue(ClipFormat format, ValueCallback onValue, ErrorCallback onError)
{
    if (format == ClipFormat::fileList) {
        if (!m_fileUri)
            return false;
        onValue(*m_fileUri); // read with the target list already
        return true;
    }
    if (format != ClipFormat::plainText || !canProvide(format))
        return false;

    const QByteArray target = m_offer->targetFor(format);
    // Weak: the request must not own the item, which owns the reader; a request dropped on
    // the reader's thread would otherwise end the reader there.
    std::weak_ptr<X11ClipboardItem> weak = weak_from_this();
    m_selection->convert(
        kSelection, target, m_context,
        [weak, onValue, target](X11Conversion c) {
            if (!c.available) {
                // No value means the owner refused the target or is gone; that is not an error, so
                // onError stays silent.
                onValue(std::nullopt);
                return;
            }
            // The worker decoded it (a source that skipped the transform: decoded here).
            auto *decoded = std::any_cast<x11text::DecodedText>(&c.product);
            // The pointer form of any_cast gives null instead of throwing when the product is
            // empty or of another type.
            x11text::DecodedText text = decoded
                ? std::move(*decoded)
                : x11text::decodeText(c.data, x11text::encodingOf(target, c.type));
            // The flag is set before onValue runs, so the callback can already ask isSynthesized.
            // If the item is gone, the text is still delivered.
            if (auto self = weak.lock())
                self->m_textConverted = !text.asOffered;
            onValue(std::move(text.text));
        },
        onError,
        [target](X11Conversion &c) {
            if (!c.available)
                return;
            // Text must come in 8-bit units; the throw here ends up in onError, and the result
            // callback is not called.
            if (c.format != 8)
                throw GenericException(QStringLiteral("The clipboard owner sent text in an invalid format"));
            // Decoded here on the worker; a text is never refused for its encoding.
            c.product = x11text::decodeText(c.data, x11text::encodingOf(target, c.type));
            // The decoded text replaces the raw bytes, so they are not carried on to the
            // requester's thread.
            c.data.clear();
        },
        m_session);
    return true;
}

// Delivers the image bytes, or an empty array when the owner refuses the target. The callbacks
// capture values and not the item, so the request can outlive it.
bool X11ClipboardItem::readFile(ClipFormat format, FileCallback onFile, ErrorCallback onError)
{
    if (!isImageFormat(format) || !canProvide(format))
        return false;
    // For a converted format the target is the source type: with only image/bmp on offer, png is
    // read as image/bmp and then encoded.
    const bool convert = m_offer->convertsFrom(format);
    const QByteArray target = m_offer->targetFor(format);
    m_selection->convert(
        kSelection, target, m_context,
        [onFile](X11Conversion c) { onFile(c.available ? std::move(c.data) : QByteArray()); },
        onError,
        [convert, target](X11Conversion &c) {
            if (!convert || !c.available || c.data.isEmpty())
                return;
            // Another raster type: decode and store it as PNG, here on the worker.
            c.data = convertToPng(c.data, target);
        },
        m_session);
    return true;
}

// For text the answer is known only after readValue has delivered it; before that it is false. For
// images it is fixed by the offer.
bool X11ClipboardItem::isSynthesized(ClipFormat format) const
{
    if (format == ClipFormat::plainText)
        return m_textConverted;
    if (format == ClipFormat::fileList)
        return false;
    return m_offer->convertsFrom(format);
}

} // namespace tallybird
