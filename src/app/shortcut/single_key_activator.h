#pragma once

// Fires on the key-down (and auto-repeat) of one logical key while exactly the required
// modifiers are held, as the keyboard state records them (either side counts). Lock keys such
// as Num Lock play no part.

#include "hardware_key_event.h"

#include <QtGlobal>

class QKeyEvent;

namespace tallybird {

class KeyboardState;

class SingleKeyActivator
{
public:
    SingleKeyActivator(qint64 trigger, bool control, bool shift, bool alt, bool meta)
        : m_trigger(trigger), m_control(control), m_shift(shift), m_alt(alt), m_meta(meta)
    {
    }

    bool accepts(const HardwareKeyEvent &event, const KeyboardState &state) const;
    // The event as the application's keyboard state sees it.
    bool accepts(const QKeyEvent &event) const;

    qint64 trigger() const { return m_trigger; }
    bool control() const { return m_control; }
    bool shift() const { return m_shift; }
    bool alt() const { return m_alt; }
    bool meta() const { return m_meta; }

private:
    qint64 m_trigger;
    bool m_control, m_shift, m_alt, m_meta;
};

} // namespace tallybird
