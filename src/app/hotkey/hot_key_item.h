#pragma once

// The global show/hide combination: four modifier flags and one physical key, named by its
// USB HID usage (usage page in the upper 16 bits, usage id in the lower 16: A is 0x00070004).

#include <QList>
#include <QPair>
#include <QString>

namespace tallybird {

struct HotKeyItem
{
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;
    int key = 0;

    // The accepted keys with their labels, in order: A to Z, then 0 to 9 (36 entries).
    static const QList<QPair<int, QString>> &keyMap();
    // The label of `usage` in keyMap, or an empty text when the key is not in it.
    static QString labelOf(int usage);

    // At least one modifier and a key from keyMap.
    bool isValidate() const;

    // "Alt", "Ctrl", "Shift", "Meta" (each when set, in that order) and the key's label,
    // joined with " + ". A key outside keyMap contributes nothing.
    QString toString() const;

    bool operator==(const HotKeyItem &) const = default;
};

} // namespace tallybird
