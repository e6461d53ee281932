/*
 * Keeps one map from each held physical key to the logical key it produced; key events write it
 * and the queries scan it. Because entries are keyed by the physical key, a release clears the
 * right one even if its logical key differs from that of the press. Handlers run after the map is
 * updated, so a handler that queries the state sees the event already applied.
 */
#include "keyboard_state.h"

#include "logical_key_ids.h"

namespace tallybird {

KeyboardState &KeyboardState::instance()
{
    static KeyboardState state;
    return state;
}

void KeyboardState::handleKeyEvent(const HardwareKeyEvent &event)
{
    if (event.type == HardwareKeyEvent::Type::Up)
        m_pressed.remove(event.physicalKey);
    else
        m_pressed.insert(event.physicalKey, event.logicalKey);

    // With the copy, a handler removed during the dispatch still gets this event, and one added
    // during it waits for the next.
    const auto handlers = m_handlers; // a handler may add or remove handlers
    for (const Handler &handler : handlers)
        handler(event);
}

QSet<qint64> KeyboardState::logicalKeysPressed() const
{
    QSet<qint64> keys;
    for (qint64 key : m_pressed)
        keys.insert(key);
    return keys;
}

std::optional<qint64> KeyboardState::lookUpLayout(quint64 physicalKey) const
{
    const auto it = m_pressed.constFind(physicalKey);
    if (it == m_pressed.cend())
        return std::nullopt;
    return *it;
}

bool KeyboardState::anyPressed(qint64 generic) const
{
    for (qint64 key : m_pressed)
        if (keys::collapseModifierSide(key) == generic)
            return true;
    return false;
}

bool KeyboardState::isControlPressed() const { return anyPressed(keys::controlGeneric); }
bool KeyboardState::isShiftPressed() const { return anyPressed(keys::shiftGeneric); }
bool KeyboardState::isAltPressed() const { return anyPressed(keys::altGeneric); }
bool KeyboardState::isMetaPressed() const { return anyPressed(keys::metaGeneric); }

int KeyboardState::addHandler(Handler handler)
{
    // Ids only grow, and the map is sorted by id, which is what gives the handlers their
    // registration order.
    const int id = m_nextHandlerId++;
    m_handlers.insert(id, std::move(handler));
    return id;
}

void KeyboardState::removeHandler(int id)
{
    m_handlers.remove(id);
}

void KeyboardState::resetForTesting()
{
    m_pressed.clear();
    m_handlers.clear();
}

} // namespace tallybird
