#pragma once

// What an X11 clipboard owner offers, mapped onto the seven ClipFormats. Built from the
// owner's TARGETS list, whose order is the owner's own offer order.
//
//   fileList   text/uri-list (only file: URIs count; see x11_uri_list.h)
//   plainText  text/plain;charset=utf-8, UTF8_STRING, COMPOUND_TEXT, text/plain, STRING,
//              TEXT - read from the first of these the owner offers in this preference
//              order (decoded as x11_text.h says); placed at the position of the earliest of
//              them in the owner's list
//   images     image/jpeg, image/png, image/gif, image/webp, image/tiff, as offered
//   png        also produced by converting another raster image type the owner offers
//              (image/bmp, ...) when it offers none of the five: then the PNG is synthesized.
//              Vector types (SVG and the like) are never converted: a drawing declares any
//              size it likes and renders it on demand.
//
// Protocol targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INCR) and Qt's
// private application/x-qt-image are not formats.

#include "clip_format.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <optional>

namespace tallybird {

class X11Offer
{
public:
    // `convertibleImageTypes`: other image MIME types the app can decode (QImageReader); only
    // those isRasterImageType accepts count. Work is linear in the number of targets.
    static X11Offer fromTargets(const QList<QByteArray> &targets,
                                const QList<QByteArray> &convertibleImageTypes = {});

    // The owner's targets in its order, protocol targets removed.
    const QList<QByteArray> &targets() const { return m_targets; }
    bool offers(ClipFormat format) const { return slot(format).position >= 0; }
    // The target to convert the selection to for `format`.
    QByteArray targetFor(ClipFormat format) const { return slot(format).target; }
    // True when the data for `format` is produced by converting another type.
    bool convertsFrom(ClipFormat format) const { return slot(format).converted; }
    // The formats out of `requested` on offer, by position in the owner's list, then by
    // request order.
    QList<ClipFormat> availableFormats(const QList<ClipFormat> &requested) const;
    bool hasPasswordManagerHint() const { return m_passwordHint; }

    static constexpr const char *kPasswordManagerHint = "x-kde-passwordManagerHint";
    static constexpr const char *kUriList = "text/uri-list";
    // Raster image types that may be converted to PNG (bitmaps, icons, PNM, TGA, ...).
    static bool isRasterImageType(const QByteArray &mimeType);

private:
    struct Slot
    {
        int position = -1;
        QByteArray target;
        bool converted = false;
    };
    const Slot &slot(ClipFormat f) const { return m_slots[std::size_t(f)]; }

    QList<QByteArray> m_targets;
    std::array<Slot, 7> m_slots;
    bool m_passwordHint = false;
};

} // namespace tallybird
