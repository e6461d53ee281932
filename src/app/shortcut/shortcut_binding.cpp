#include "shortcut_binding.h"

#include "key_event_translator.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"

#include <QKeyEvent>
#include <QStringList>

namespace tallybird {

const ShortcutBinding ShortcutBinding::defaultNextPage{false, true, false, false, 'f'};
const ShortcutBinding ShortcutBinding::defaultPreviousPage{false, true, false, false, 'b'};
const ShortcutBinding ShortcutBinding::defaultSearch{false, false, false, false, '/'};
const ShortcutBinding ShortcutBinding::defaultDeleteEntry{false, false, false, false,
                                                          keys::otherKeyBase + (Qt::Key_Delete - 0x01000000)};
const ShortcutBinding ShortcutBinding::defaultTogglePin{false, true, false, false, 'p'};
const ShortcutBinding ShortcutBinding::defaultPreview{false, false, false, false, ' '};

bool ShortcutBinding::isValid() const
{
    return m_logicalKeyId != 0 && !keys::isModifier(m_logicalKeyId);
}

namespace {

QString displayKeyLabel(const LogicalKey &key)
{
    if (key.id() == '/')
        return QStringLiteral("/");
    const QString label = key.keyLabel();
    // Names are upper-cased as well as characters: 'f' shows as "F" and "Esc" as "ESC".
    return label.isEmpty() ? QStringLiteral("Key") : label.toUpper();
}

} // namespace

QString ShortcutBinding::formatLabel() const
{
    QStringList parts;
    if (m_control)
        parts << QStringLiteral("Ctrl");
    if (m_alt)
        parts << QStringLiteral("Alt");
    if (m_shift)
        parts << QStringLiteral("Shift");
    if (m_meta)
        parts << QStringLiteral("Meta");
    parts << displayKeyLabel(logicalKey());
    return parts.join(QStringLiteral(" + "));
}

SingleKeyActivator ShortcutBinding::toActivator() const
{
    // The activator takes control, shift, alt, meta, a different order from this class's
    // constructor. All are bool, so a swapped pair would still compile.
    return SingleKeyActivator(m_logicalKeyId, m_control, m_shift, m_alt, m_meta);
}

ShortcutBinding ShortcutBinding::fromKeyEvent(const HardwareKeyEvent &event,
                                              const KeyboardState &state)
{
    return ShortcutBinding(state.isAltPressed(), state.isControlPressed(), state.isShiftPressed(),
                           state.isMetaPressed(), event.logicalKey);
}

ShortcutBinding ShortcutBinding::fromKeyEvent(const QKeyEvent &event)
{
    return fromKeyEvent(KeyEventTranslator::translate(event), KeyboardState::instance());
}

size_t qHash(const ShortcutBinding &binding, size_t seed) noexcept
{
    // Hashes the same five fields that operator== compares, so equal bindings get equal hashes.
    return qHashMulti(seed, binding.alt(), binding.control(), binding.shift(), binding.meta(),
                      binding.logicalKeyId());
}

} // namespace tallybird
