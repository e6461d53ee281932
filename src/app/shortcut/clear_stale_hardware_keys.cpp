#include "clear_stale_hardware_keys.h"

#include "keyboard_state.h"

namespace tallybird {

void clearStaleHardwareKeys()
{
    KeyboardState &state = KeyboardState::instance();
    const QList<quint64> snapshot = state.physicalKeysPressed();
    for (quint64 physical : snapshot) {
        const std::optional<qint64> logical = state.lookUpLayout(physical);
        if (!logical)
            continue; // released meanwhile by an earlier handler
        HardwareKeyEvent release;
        release.type = HardwareKeyEvent::Type::Up;
        release.physicalKey = physical;
        release.logicalKey = *logical;
        release.synthesized = true;
        state.handleKeyEvent(release); // removes it from the record first
    }
}

} // namespace tallybird
