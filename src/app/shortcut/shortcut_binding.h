#pragma once

// One user-changeable key binding of the list: four modifier requirements and the logical key
// that triggers it. An immutable value.

#include "hardware_key_event.h"
#include "logical_key.h"
#include "single_key_activator.h"

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

class QKeyEvent;

namespace tallybird {

class KeyboardState;

class ShortcutBinding
{
public:
    constexpr ShortcutBinding(bool alt, bool control, bool shift, bool meta, qint64 logicalKeyId)
        : m_alt(alt), m_control(control), m_shift(shift), m_meta(meta), m_logicalKeyId(logicalKeyId)
    {
    }

    static const ShortcutBinding defaultNextPage;     // Ctrl + F
    static const ShortcutBinding defaultPreviousPage; // Ctrl + B
    static const ShortcutBinding defaultSearch;       // /
    static const ShortcutBinding defaultDeleteEntry;  // Delete
    static const ShortcutBinding defaultTogglePin;    // Ctrl + P
    static const ShortcutBinding defaultPreview;      // Space

    bool alt() const { return m_alt; }
    bool control() const { return m_control; }
    bool shift() const { return m_shift; }
    bool meta() const { return m_meta; }
    qint64 logicalKeyId() const { return m_logicalKeyId; }

    // A key other than a modifier and other than id 0.
    bool isValid() const;
    LogicalKey logicalKey() const { return LogicalKey(m_logicalKeyId); }
    // "Ctrl", "Alt", "Shift", "Meta" (those required, in that order) and the key's label,
    // joined with " + ": "Ctrl + F". A key without a label shows as "Key".
    QString formatLabel() const;
    QString toString() const { return formatLabel(); }
    SingleKeyActivator toActivator() const;

    // The binding a key-down would record: the modifiers the keyboard state holds at that
    // moment (either side) and the event's logical key. May be invalid (a bare modifier).
    static ShortcutBinding fromKeyEvent(const HardwareKeyEvent &event, const KeyboardState &state);
    static ShortcutBinding fromKeyEvent(const QKeyEvent &event);

    friend bool operator==(const ShortcutBinding &, const ShortcutBinding &) = default;

private:
    bool m_alt;
    bool m_control;
    bool m_shift;
    bool m_meta;
    qint64 m_logicalKeyId;
};

size_t qHash(const ShortcutBinding &binding, size_t seed = 0) noexcept;

} // namespace tallybird
