#pragma once

// One clipboard item as the X11 clipboard offers it. X11 has a single item per selection; a
// uri-list naming several files is presented as one item per file (the first also carrying
// everything else the owner offers), so that capture sees one file URI per item.
//
// Text and images are converted lazily, only for the format capture chooses: a Qt owner
// offers around eighteen image encodings, each produced on demand.

#include "clipboard_item_reader.h"
#include "x11_offer.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tallybird {

class SelectionSource;
class X11SelectionSession;

class X11ClipboardItem final : public ClipboardItemReader,
                               public std::enable_shared_from_this<X11ClipboardItem>
{
public:
    // `fileUri`: this item's file URI (from the uri-list), if any. `fileOnly`: the item offers
    // nothing but that file. `session`: the owner every read must come from.
    X11ClipboardItem(std::shared_ptr<SelectionSource> selection, QObject *context,
                     std::shared_ptr<const X11Offer> offer, std::optional<QString> fileUri,
                     bool fileOnly, std::shared_ptr<X11SelectionSession> session = {});

    // Largest image (in pixels) converted to PNG; the size is checked before decoding.
    static constexpr qint64 kMaxConvertedPixels = qint64(40) * 1000 * 1000;
    // Decodes a raster image of `mimeType` and encodes it as PNG. Fails on anything else, on
    // an image whose size cannot be told before decoding, and above kMaxConvertedPixels.
    static QByteArray convertToPng(const QByteArray &data, const QByteArray &mimeType);

    bool canProvide(ClipFormat format) const override;
    QList<ClipFormat> availableFormats(const QList<ClipFormat> &requested) const override;
    bool readValue(ClipFormat format, ValueCallback onValue, ErrorCallback onError) override;
    bool readFile(ClipFormat format, FileCallback onFile, ErrorCallback onError) override;
    bool isSynthesized(ClipFormat format) const override;
    bool isVirtual(ClipFormat) const override { return false; }
    const X11Offer &offer() const { return *m_offer; }

private:
    std::shared_ptr<SelectionSource> m_selection;
    QObject *m_context;
    std::shared_ptr<const X11Offer> m_offer;
    std::optional<QString> m_fileUri;
    bool m_fileOnly;
    std::shared_ptr<X11SelectionSession> m_session;
    bool m_textConverted = false; // set once the text has been read
};

} // namespace tallybird
