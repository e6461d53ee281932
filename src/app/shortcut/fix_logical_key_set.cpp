/*
 * Compares the whole set of held keys with a fixed set, both with modifier sides folded together,
 * so one extra or one missing key is enough to refuse. The widget-event overload translates its
 * event, reads the shared keyboard state and then uses the same comparison.
 */
#include "fix_logical_key_set.h"

#include "key_event_translator.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"

#include <QKeyEvent>

namespace tallybird {

namespace {

QSet<qint64> collapsed(const QSet<qint64> &keysIn)
{
    QSet<qint64> out;
    for (qint64 key : keysIn)
        out.insert(keys::collapseModifierSide(key));
    return out;
}

} // namespace

FixLogicalKeySet::FixLogicalKeySet(std::initializer_list<qint64> keysIn)
    : FixLogicalKeySet(QSet<qint64>(keysIn))
{
}

FixLogicalKeySet::FixLogicalKeySet(const QSet<qint64> &keysIn) : m_keys(collapsed(keysIn)) {}

bool FixLogicalKeySet::accepts(const HardwareKeyEvent &event, const KeyboardState &state) const
{
    if (event.type != HardwareKeyEvent::Type::Down)
        return false;
    // The pressed keys need the same folding as m_keys: a held left Control, 0x200000100, becomes
    // 0x2000001F0 and so matches a set built from either side's id.
    QSet<qint64> pressed = collapsed(state.logicalKeysPressed());
    pressed.insert(keys::collapseModifierSide(event.logicalKey));
    return pressed == m_keys;
}

bool FixLogicalKeySet::accepts(const QKeyEvent &event) const
{
    return accepts(KeyEventTranslator::translate(event), KeyboardState::instance());
}

} // namespace tallybird
