#pragma once

// Text as a clipboard owner sends it under a text target (X11 selections, and the same names
// as MIME types on Wayland), turned into Unicode. No text is refused for its encoding: what
// cannot be decoded becomes U+FFFD and the rest is kept.
//
//   text/plain;charset=utf-8, UTF8_STRING  UTF-8; invalid bytes become U+FFFD exactly as
//                                          QString::fromUtf8 replaces them
//   STRING                                 ISO 8859-1 (ICCCM): every byte is one character
//   COMPOUND_TEXT                          ISO 2022 compound text (X Consortium): see
//                                          decodeCompoundText
//   text/plain, TEXT, any other name       no charset said: UTF-8 when the bytes are valid
//                                          UTF-8, else ISO 8859-1
//
// An owner answers a conversion with a property type. When that type is UTF8_STRING, STRING
// or COMPOUND_TEXT it names the encoding (an owner asked for TEXT answers in the encoding of
// its choice and says which); otherwise the target requested does.

#include <QByteArray>
#include <QString>

namespace tallybird::x11text {

enum class TextEncoding { utf8, latin1, compoundText, unlabelled };

TextEncoding encodingOf(const QByteArray &target, const QByteArray &replyType);

struct DecodedText
{
    QString text;
    // The text's UTF-8 is the owner's bytes exactly (nothing converted or repaired).
    bool asOffered = false;
};

DecodedText decodeText(const QByteArray &bytes, TextEncoding encoding);

// Compound text: starts with ASCII in GL and the right half of ISO 8859-1 in GR, and follows
// the designations ESC ( F, ESC ) F (94-character sets: ASCII, JIS X 0201), ESC - F (the
// 96-character right halves of ISO 8859-1 to -16 and TIS-620), ESC $ ( F and ESC $ ) F
// (GB 2312, JIS X 0208, KS C 5601), UTF-8 segments (ESC % G ... ESC % @) and extended
// segments (ESC % / n M L name STX bytes) whose encoding is known by name. Direction marks
// (CSI ... ]) are dropped. A character of an unknown or malformed set, a truncated sequence
// and a stray control of the C1 range each become one U+FFFD.
QString decodeCompoundText(const QByteArray &bytes);

} // namespace tallybird::x11text
