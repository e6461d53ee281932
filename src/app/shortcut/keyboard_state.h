#pragma once

// Which keys are held down right now, as seen from the key events the application received:
// physical keys with the logical key each produced. Key handlers registered here see every
// event after the record is updated. The record is fed by KeyboardStateFilter (installed on
// the application) and read by the shortcut activators.
//
// Keys released while none of our windows had the focus never send us their release; such
// keys stay recorded until clearStaleHardwareKeys() releases them.

#include "hardware_key_event.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <optional>

namespace tallybird {

class KeyboardState
{
public:
    static KeyboardState &instance();

    // Records the event (down and repeat: pressed; up: released), then passes it to every
    // handler in registration order.
    void handleKeyEvent(const HardwareKeyEvent &event);

    QList<quint64> physicalKeysPressed() const { return m_pressed.keys(); }
    QSet<qint64> logicalKeysPressed() const;
    std::optional<qint64> lookUpLayout(quint64 physicalKey) const;

    // Either side counts.
    bool isControlPressed() const;
    bool isShiftPressed() const;
    bool isAltPressed() const;
    bool isMetaPressed() const;

    using Handler = std::function<void(const HardwareKeyEvent &)>;
    int addHandler(Handler handler);
    void removeHandler(int id);

    // Forgets pressed keys and handlers (tests only).
    void resetForTesting();

private:
    bool anyPressed(qint64 generic) const;

    QMap<quint64, qint64> m_pressed;
    QMap<int, Handler> m_handlers;
    int m_nextHandlerId = 1;
};

} // namespace tallybird
