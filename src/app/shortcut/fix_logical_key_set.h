#pragma once

// An exact key-set activator: it fires on a key-down (never a repeat or a release) when the
// logical keys the keyboard state reports as pressed are exactly its keys, left and right
// modifiers counted as the one generic modifier. So the key set {1} does not fire while
// Control is held, and {Escape} does not fire while a stale Shift is still recorded.

#include "hardware_key_event.h"

#include <QSet>
#include <QtGlobal>

#include <initializer_list>

class QKeyEvent;

namespace tallybird {

class KeyboardState;

class FixLogicalKeySet
{
public:
    FixLogicalKeySet(std::initializer_list<qint64> keys);
    explicit FixLogicalKeySet(const QSet<qint64> &keys);

    bool accepts(const HardwareKeyEvent &event, const KeyboardState &state) const;
    // The event as the application's keyboard state sees it. The event's own key counts as
    // pressed even when it reached a widget without passing a window (sent directly to it).
    bool accepts(const QKeyEvent &event) const;

    QSet<qint64> keys() const { return m_keys; }

private:
    QSet<qint64> m_keys; // collapsed to generic modifiers
};

} // namespace tallybird
