/*
 * Turns the owner's target list into one slot per format, holding the place in the list, the
 * target to ask for and whether the data needs converting. A single pass fills the slots and
 * remembers a fallback image, which is used only if the pass found no directly supported one.
 * Later queries just read the slots, where a negative position means not offered.
 */
#include "x11_offer.h"

#include <QSet>

#include <algorithm>

namespace tallybird {

namespace {

bool isProtocolTarget(const QByteArray &t)
{
    static const QList<QByteArray> kProtocol = {"TARGETS", "MULTIPLE",  "TIMESTAMP",
                                                "SAVE_TARGETS", "DELETE", "INCR",
                                                "application/x-qt-image"};
    return kProtocol.contains(t);
}

// Text targets in the order they are preferred for reading: UTF-8 by definition; compound
// text, which can hold any text and says how it is encoded; text/plain, whose charset is not
// said (UTF-8 from today's owners); STRING, ISO 8859-1 only; TEXT, whatever the owner picks.
const QList<QByteArray> &textTargets()
{
    static const QList<QByteArray> kText = {"text/plain;charset=utf-8", "UTF8_STRING",
                                            "COMPOUND_TEXT", "text/plain", "STRING", "TEXT"};
    return kText;
}

// Used for ranking only. Other names come back unchanged, case included, so
// "text/plain;charset=iso-8859-1" matches no text target and is ignored.
QByteArray normalizedTextTarget(const QByteArray &t)
{
    // "text/plain;charset=UTF-8" and "text/plain; charset=utf-8" name the same thing.
    QByteArray n = t.toLower();
    n.replace(' ', QByteArray());
    if (n == "text/plain;charset=utf-8")
        return n;
    return t;
}

} // namespace

// The match is exact and case-sensitive. The five image types with slots of their own are left
// out, as they are read without conversion. X11ClipboardItem::convertToPng applies the same list.
bool X11Offer::isRasterImageType(const QByteArray &mimeType)
{
    static const QSet<QByteArray> kRaster = {
        "image/bmp",           "image/x-bmp",           "image/x-ms-bmp",
        "image/x-portable-bitmap", "image/x-portable-graymap", "image/x-portable-pixmap",
        "image/x-portable-anymap", "image/x-xbitmap",   "image/x-xpixmap",
        "image/vnd.microsoft.icon", "image/x-icon",     "image/x-tga",
        "image/x-targa",       "image/vnd.wap.wbmp",    "image/avif",
        "image/heic",          "image/heif",            "image/jxl",
        "image/x-icns",        "image/jp2",             "image/x-exr"};
    return kRaster.contains(mimeType);
}

X11Offer X11Offer::fromTargets(const QList<QByteArray> &targets,
                               const QList<QByteArray> &convertibleImageTypes)
{
    X11Offer offer;
    QSet<QByteArray> seen;
    for (const QByteArray &t : targets) {
        // Dropping repeats keeps the first occurrence, which fixes the position; positions count
        // the filtered list, not the owner's raw one.
        if (isProtocolTarget(t) || seen.contains(t))
            continue;
        seen.insert(t);
        offer.m_targets.append(t);
    }

    // Indexed by the enum's value, so a new ClipFormat needs a larger m_slots.
    auto &table = offer.m_slots;
    auto setSlot = [&](ClipFormat f, int pos, const QByteArray &target, bool converted = false) {
        table[std::size_t(f)] = Slot{pos, target, converted};
    };

    // Rank picks which text target is read, position where text sorts. For STRING, image/png,
    // UTF8_STRING, text is read as UTF8_STRING (rank 1 beats 4) but keeps position 0, ahead of the
    // PNG at 1.
    int bestTextRank = -1;
    int firstTextPos = -1;
    int convertiblePos = -1;
    QByteArray convertible;
    for (int i = 0; i < offer.m_targets.size(); ++i) {
        const QByteArray &t = offer.m_targets[i];
        if (t == kPasswordManagerHint) {
            offer.m_passwordHint = true;
        } else if (t == kUriList) {
            if (table[std::size_t(ClipFormat::fileList)].position < 0)
                setSlot(ClipFormat::fileList, i, t);
        } else if (const int rank = int(textTargets().indexOf(normalizedTextTarget(t)));
                   rank >= 0) {
            if (firstTextPos < 0)
                firstTextPos = i;
            if (bestTextRank < 0 || rank < bestTextRank) {
                bestTextRank = rank;
                // Stores the owner's own spelling, not the normalized one, because the request
                // must name the target as it was offered.
                setSlot(ClipFormat::plainText, firstTextPos, t);
            }
        } else if (t == "image/jpeg") {
            setSlot(ClipFormat::jpeg, i, t);
        } else if (t == "image/png") {
            setSlot(ClipFormat::png, i, t);
        } else if (t == "image/gif") {
            setSlot(ClipFormat::gif, i, t);
        } else if (t == "image/webp") {
            setSlot(ClipFormat::webp, i, t);
        } else if (t == "image/tiff") {
            // Only the first convertible type is remembered; no slot is filled yet, since a
            // directly supported image may still follow.
            setSlot(ClipFormat::tiff, i, t);
        } else if (convertiblePos < 0 && isRasterImageType(t) && convertibleImageTypes.contains(t)) {
            convertiblePos = i;
            convertible = t;
        }
    }
    // The text slot sits where the owner first offered any text target.
    if (bestTextRank >= 0)
        table[std::size_t(ClipFormat::plainText)].position = firstTextPos;

    // Has to wait for the end of the pass: for image/bmp, image/png the PNG at position 1 is used
    // as it is, while image/bmp alone fills the png slot with a conversion.
    const bool anyImage = std::any_of(kAllClipFormats.begin(), kAllClipFormats.end(),
                                      [&](ClipFormat f) {
                                          return isImageFormat(f) && table[std::size_t(f)].position >= 0;
                                      });
    if (!anyImage && convertiblePos >= 0)
        setSlot(ClipFormat::png, convertiblePos, convertible, true);
    return offer;
}

// A format requested twice appears once, and one not on offer is dropped before sorting, so
// position -1 never takes part in the order.
QList<ClipFormat> X11Offer::availableFormats(const QList<ClipFormat> &requested) const
{
    QList<ClipFormat> result;
    for (ClipFormat f : requested)
        if (offers(f) && !result.contains(f))
            result.append(f);
    std::stable_sort(result.begin(), result.end(), [this](ClipFormat a, ClipFormat b) {
        return slot(a).position < slot(b).position;
    });
    return result;
}

} // namespace tallybird
