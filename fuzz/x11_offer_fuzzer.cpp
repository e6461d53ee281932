// Feeds arbitrary target lists to the X11 offer, as a clipboard owner's TARGETS answer arrives
// once its atoms are named. The input is split into target names at NUL and line feed bytes;
// the first name that starts with '!' is instead read as a blank-separated list of the image
// types the app could convert (so vector and unknown types come up there too).
//
// Checked on every input: protocol targets are gone and no target is listed twice; every
// format on offer has a target, its position is in range and availableFormats lists the
// formats in the owner's order; a converted PNG comes only from a raster type that was
// offered; the text target is one of the text names.

#include "x11_offer.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <cstdint>
#include <cstdlib>

using namespace tallybird;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> targets;
    QList<QByteArray> convertible = {"image/bmp", "image/x-portable-pixmap", "image/svg+xml"};
    bool convertibleGiven = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= input.size(); ++i) {
        if (i < input.size() && input[i] != '\0' && input[i] != '\n')
            continue;
        const QByteArray name = input.mid(start, i - start);
        start = i + 1;
        if (!convertibleGiven && name.startsWith('!')) {
            convertibleGiven = true;
            convertible = name.mid(1).split(' ');
            continue;
        }
        targets.append(name);
    }

    const X11Offer offer = X11Offer::fromTargets(targets, convertible);

    QSet<QByteArray> seen;
    for (const QByteArray &t : offer.targets()) {
        check(!seen.contains(t));
        seen.insert(t);
        check(t != "TARGETS" && t != "MULTIPLE" && t != "TIMESTAMP" && t != "INCR");
        check(targets.contains(t));
    }

    const QList<ClipFormat> all(kAllClipFormats.begin(), kAllClipFormats.end());
    const QList<ClipFormat> formats = offer.availableFormats(all);
    // Text sits where the owner listed its first text target, whichever it is read from.
    auto isText = [](const QByteArray &t) {
        const QByteArray n = t.toLower().replace(' ', QByteArray());
        return n == "text/plain;charset=utf-8" || t == "UTF8_STRING" || t == "COMPOUND_TEXT"
            || t == "text/plain" || t == "STRING" || t == "TEXT";
    };
    qsizetype lastPosition = -1;
    for (ClipFormat f : formats) {
        check(offer.offers(f));
        const QByteArray target = offer.targetFor(f);
        check(offer.targets().contains(target));
        qsizetype position = offer.targets().indexOf(target);
        if (f == ClipFormat::plainText) {
            check(isText(target));
            for (qsizetype i = 0; i < offer.targets().size(); ++i)
                if (isText(offer.targets()[i])) {
                    position = i;
                    break;
                }
        }
        check(position > lastPosition); // the owner's order, one format per position
        lastPosition = position;
    }
    for (ClipFormat f : all)
        check(offer.offers(f) == formats.contains(f));

    if (offer.convertsFrom(ClipFormat::png)) {
        const QByteArray source = offer.targetFor(ClipFormat::png);
        check(X11Offer::isRasterImageType(source));
        check(convertible.contains(source));
        for (ClipFormat f : all)
            check(!isImageFormat(f) || f == ClipFormat::png || !offer.offers(f));
    }
    return 0;
}
