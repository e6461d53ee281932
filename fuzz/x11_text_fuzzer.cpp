// Feeds arbitrary bytes to the decoding of clipboard text, in every encoding a text target
// may have, compound text above all (escape sequences, segments with lengths, two-byte sets).
//
// Checked on every input: the text is well-formed UTF-16 (no lone surrogate); no encoding
// makes more UTF-16 units than there are bytes; UTF-8 targets give exactly what
// QString::fromUtf8 gives and ISO 8859-1 one character per byte; an unlabelled text is one of
// the two; "as offered" holds exactly when the text's UTF-8 is the input; compound text that
// has no escape and no byte above 0x7f is the input itself.

#include "x11_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace tallybird::x11text;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool wellFormed(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::latin1,
                                        TextEncoding::compoundText, TextEncoding::unlabelled}) {
        const DecodedText decoded = decodeText(bytes, encoding);
        check(wellFormed(decoded.text));
        check(decoded.text.size() <= bytes.size());
        check(decoded.asOffered == (decoded.text.toUtf8() == bytes));
        switch (encoding) {
        case TextEncoding::utf8:
            check(decoded.text == QString::fromUtf8(bytes));
            break;
        case TextEncoding::latin1:
            check(decoded.text == QString::fromLatin1(bytes));
            break;
        case TextEncoding::unlabelled:
            check(decoded.text
                  == (QByteArrayView(bytes).isValidUtf8() ? QString::fromUtf8(bytes)
                                                          : QString::fromLatin1(bytes)));
            break;
        case TextEncoding::compoundText: {
            bool plain = !bytes.contains('\x1b');
            for (const char c : bytes)
                plain = plain && static_cast<unsigned char>(c) < 0x80;
            if (plain)
                check(decoded.text == QString::fromLatin1(bytes));
            break;
        }
        }
    }
    return 0;
}
