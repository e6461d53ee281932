/*
 * Checks and names a hotkey combination against one fixed table of keys. The table is built on
 * first use and shared from then on; labelOf searches it, and both validation and the display text
 * rely on that search, so a key added to the table becomes valid and printable at once.
 */
#include "hot_key_item.h"

#include <QStringList>

namespace tallybird {

namespace {

constexpr int keyboardPage = 0x00070000;

QList<QPair<int, QString>> buildKeyMap()
{
    QList<QPair<int, QString>> map;
    for (int i = 0; i < 26; ++i) // usages 0x04..0x1D
        map.append({keyboardPage | (0x04 + i), QString(QChar(u'A' + i))});
    // HID places 0 after 9, so it is added by itself to come first among the digits; in the loop
    // below 1 gives 0x1E and 9 gives 0x26.
    map.append({keyboardPage | 0x27, QStringLiteral("0")});
    for (int i = 1; i <= 9; ++i) // usages 0x1E..0x26
        map.append({keyboardPage | (0x1D + i), QString::number(i)});
    return map;
}

} // namespace

const QList<QPair<int, QString>> &HotKeyItem::keyMap()
{
    static const QList<QPair<int, QString>> map = buildKeyMap();
    return map;
}

QString HotKeyItem::labelOf(int usage)
{
    for (const auto &[code, label] : keyMap())
        if (code == usage)
            return label;
    return {};
}

bool HotKeyItem::isValidate() const
{
    // The default key 0 has no label, so a combination without a recorded key is invalid whatever
    // its modifiers.
    return (alt || ctrl || shift || meta) && !labelOf(key).isEmpty();
}

QString HotKeyItem::toString() const
{
    QStringList parts;
    if (alt)
        parts << QStringLiteral("Alt");
    if (ctrl)
        parts << QStringLiteral("Ctrl");
    if (shift)
        parts << QStringLiteral("Shift");
    if (meta)
        parts << QStringLiteral("Meta");
    const QString label = labelOf(key);
    if (!label.isEmpty())
        parts << label;
    return parts.join(QStringLiteral(" + "));
}

} // namespace tallybird
