/*
 * Tests an event against one trigger key and four modifier flags. A held modifier that is not
 * required refuses the event just as a missing one does, while other held keys are not looked at.
 */
#include "single_key_activator.h"

#include "key_event_translator.h"
#include "keyboard_state.h"

#include <QKeyEvent>

namespace tallybird {

bool SingleKeyActivator::accepts(const HardwareKeyEvent &event, const KeyboardState &state) const
{
    if (event.type == HardwareKeyEvent::Type::Up || event.logicalKey != m_trigger)
        return false;
    return state.isControlPressed() == m_control && state.isShiftPressed() == m_shift &&
           state.isAltPressed() == m_alt && state.isMetaPressed() == m_meta;
}

bool SingleKeyActivator::accepts(const QKeyEvent &event) const
{
    return accepts(KeyEventTranslator::translate(event), KeyboardState::instance());
}

} // namespace tallybird
