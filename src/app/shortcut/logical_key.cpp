/*
 * Converts between Qt key codes and logical ids, and turns an id into text to show. Qt's special
 * keys are moved by a constant offset, so that range converts back exactly, while character and
 * modifier ids give no Qt code. keyLabel builds on this: it tries the fixed names, then the Qt
 * range, then a printable character, and otherwise answers an empty string.
 */
#include "logical_key.h"

#include "logical_key_ids.h"

#include <QChar>
#include <QKeySequence>

namespace tallybird {

namespace {

constexpr int qtSpecialBase = 0x01000000;

} // namespace

LogicalKey LogicalKey::fromQtKey(int qtKey)
{
    // Modifiers and Key_unknown must be picked out before the range test below: their Qt codes
    // also lie above qtSpecialBase and would otherwise become ordinary other-key ids.
    switch (qtKey) {
    case Qt::Key_unknown:
    case 0: return LogicalKey(0);
    case Qt::Key_Control: return LogicalKey(keys::controlLeft);
    case Qt::Key_Shift: return LogicalKey(keys::shiftLeft);
    case Qt::Key_Alt: return LogicalKey(keys::altLeft);
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return LogicalKey(keys::metaLeft);
    case Qt::Key_Super_R: return LogicalKey(keys::metaRight);
    default: break;
    }
    // Key_Left, 0x01000012, has offset 0x12 and becomes 0x100000012. Codes below the base are
    // characters: Key_F, 0x46, becomes 0x66, which is 'f'.
    if (qtKey >= qtSpecialBase)
        return LogicalKey(keys::otherKeyBase + (qtKey - qtSpecialBase));
    return LogicalKey(QChar::toLower(static_cast<char32_t>(qtKey)));
}

std::optional<int> LogicalKey::qtKey() const
{
    if (m_id < keys::otherKeyBase || m_id >= keys::otherKeyEnd)
        return std::nullopt;
    // The range check keeps the difference below 0x1000000, so the narrowing to int loses nothing.
    return static_cast<int>(m_id - keys::otherKeyBase) + qtSpecialBase;
}

QString LogicalKey::keyLabel() const
{
    switch (m_id) {
    case keys::controlGeneric: return QStringLiteral("Control");
    case keys::controlLeft: return QStringLiteral("Control Left");
    case keys::controlRight: return QStringLiteral("Control Right");
    case keys::shiftGeneric: return QStringLiteral("Shift");
    case keys::shiftLeft: return QStringLiteral("Shift Left");
    case keys::shiftRight: return QStringLiteral("Shift Right");
    case keys::altGeneric: return QStringLiteral("Alt");
    case keys::altLeft: return QStringLiteral("Alt Left");
    case keys::altRight: return QStringLiteral("Alt Right");
    case keys::metaGeneric: return QStringLiteral("Meta");
    case keys::metaLeft: return QStringLiteral("Meta Left");
    case keys::metaRight: return QStringLiteral("Meta Right");
    case ' ': return QStringLiteral("Space");
    case 0x00a0: return QStringLiteral("No-break Space");
    default: break;
    }
    if (const auto qt = qtKey())
        return QKeySequence(*qt).toString(QKeySequence::PortableText);
    // A printable code point is a character key; control characters, surrogates and ids
    // beyond Unicode name no key.
    if (m_id < 0x20 || m_id > 0x10ffff || (m_id >= 0x7f && m_id < 0xa0) ||
        (m_id >= 0xd800 && m_id <= 0xdfff))
        return {};
    // The cast keeps only 32 bits, so the range check has to come first: 0x300000041 would
    // otherwise be shown as 'A'.
    const char32_t code = static_cast<char32_t>(m_id);
    if (!QChar::isPrint(code))
        return {};
    return QString::fromUcs4(&code, 1);
}

} // namespace tallybird
