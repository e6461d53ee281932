#pragma once

// The logical key id space (docs/keys.md has the whole table):
//   - character keys: the Unicode code point of the unshifted, lower-case character;
//   - the twelve modifier ids below;
//   - every other key: otherKeyBase + (its Qt::Key code - 0x01000000), so Escape is
//     0x100000000 and F1 is 0x100000030.

#include <QtGlobal>

namespace tallybird::keys {

inline constexpr qint64 controlGeneric = 0x2000001F0;
inline constexpr qint64 controlLeft = 0x200000100;
inline constexpr qint64 controlRight = 0x200000101;
inline constexpr qint64 shiftGeneric = 0x2000001F2;
inline constexpr qint64 shiftLeft = 0x200000102;
inline constexpr qint64 shiftRight = 0x200000103;
inline constexpr qint64 altGeneric = 0x2000001F4;
inline constexpr qint64 altLeft = 0x200000104;
inline constexpr qint64 altRight = 0x200000105;
inline constexpr qint64 metaGeneric = 0x2000001F6;
inline constexpr qint64 metaLeft = 0x200000106;
inline constexpr qint64 metaRight = 0x200000107;

inline constexpr qint64 otherKeyBase = 0x100000000;
inline constexpr qint64 otherKeyEnd = 0x101000000; // exclusive
inline constexpr qint64 escape = otherKeyBase + 0x00;

// Whether `id` is one of the twelve modifier ids.
constexpr bool isModifier(qint64 id)
{
    return (id >= controlLeft && id <= metaRight) || id == controlGeneric || id == shiftGeneric ||
           id == altGeneric || id == metaGeneric;
}

// Left and right variants of a modifier become the generic one; other ids stay.
constexpr qint64 collapseModifierSide(qint64 id)
{
    switch (id) {
    case controlLeft:
    case controlRight: return controlGeneric;
    case shiftLeft:
    case shiftRight: return shiftGeneric;
    case altLeft:
    case altRight: return altGeneric;
    case metaLeft:
    case metaRight: return metaGeneric;
    default: return id;
    }
}

} // namespace tallybird::keys
