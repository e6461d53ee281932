#include "clipboard_shortcut_manager.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcShortcut, "tallybird.shortcut")

namespace tallybird {

namespace {

// The enum values 0, 1 and 2 index m_bindings, so the constructor's initializer must follow the
// order of the enum.
std::size_t indexOf(ClipboardShortcutAction action)
{
    return static_cast<std::size_t>(action);
}

// A stored flag as written by us ("true"/"false" in the ini file, a bool in other stores).
std::optional<bool> readBool(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    // Case and outer spaces do not matter, so " TRUE " reads as true; "yes" gives nullopt, which
    // means unreadable, not false.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<qint64> readInt(const QVariant &value)
{
    bool ok = false;
    // Going through text accepts a number as well as its string form from an ini file; "abc",
    // "1.5" or a value too large for 64 bits leaves ok false.
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (ok)
        return number;
    return std::nullopt;
}

} // namespace

ClipboardShortcutManager::ClipboardShortcutManager(std::shared_ptr<QSettings> preferences,
                                                   QObject *parent)
    : QObject(parent),
      m_preferences(preferences ? std::move(preferences) : std::make_shared<QSettings>()),
      m_bindings{ShortcutBinding::defaultNextPage,    ShortcutBinding::defaultPreviousPage,
                 ShortcutBinding::defaultSearch,      ShortcutBinding::defaultDeleteEntry,
                 ShortcutBinding::defaultTogglePin,   ShortcutBinding::defaultPreview}
{
}

ClipboardShortcutManager::~ClipboardShortcutManager() = default;

ShortcutBinding ClipboardShortcutManager::defaultFor(ClipboardShortcutAction action)
{
    switch (action) {
    case ClipboardShortcutAction::nextPage: return ShortcutBinding::defaultNextPage;
    case ClipboardShortcutAction::previousPage: return ShortcutBinding::defaultPreviousPage;
    case ClipboardShortcutAction::search: return ShortcutBinding::defaultSearch;
    case ClipboardShortcutAction::deleteEntry: return ShortcutBinding::defaultDeleteEntry;
    case ClipboardShortcutAction::togglePin: return ShortcutBinding::defaultTogglePin;
    case ClipboardShortcutAction::preview: return ShortcutBinding::defaultPreview;
    }
    return ShortcutBinding::defaultSearch;
}

QString ClipboardShortcutManager::storagePrefix(ClipboardShortcutAction action)
{
    return QStringLiteral("clipboardShortcut.") + clipboardShortcutActionName(action);
}

QCoro::Task<void> ClipboardShortcutManager::init()
{
    std::array<ShortcutBinding, kClipboardShortcutActionCount> loaded = m_bindings;
    for (ClipboardShortcutAction action : allClipboardShortcutActions)
        loaded[indexOf(action)] = readBinding(action, defaultFor(action));
    m_bindings = loaded;
    emit bindingsChanged();
    co_return;
}

ShortcutBinding ClipboardShortcutManager::bindingFor(ClipboardShortcutAction action) const
{
    return m_bindings[indexOf(action)];
}

QCoro::Task<void> ClipboardShortcutManager::updateBinding(ClipboardShortcutAction action,
                                                          ShortcutBinding binding)
{
    if (!binding.isValid())
        co_return;
    m_bindings[indexOf(action)] = binding;
    emit bindingsChanged();
    writeBinding(action, binding);
}

QCoro::Task<void> ClipboardShortcutManager::resetBinding(ClipboardShortcutAction action)
{
    // Stores the default as an ordinary binding instead of removing the keys, so a later change of
    // the built-in default would not reach a user who reset.
    return updateBinding(action, defaultFor(action));
}

ShortcutBinding ClipboardShortcutManager::readBinding(ClipboardShortcutAction action,
                                                      const ShortcutBinding &fallback)
{
    const QString prefix = storagePrefix(action);
    bool unreadable = false;
    // Besides returning the flag, this records in `unreadable` whether any present entry failed to
    // parse. With only ".alt" stored, the other three flags come from the fallback and nothing
    // counts as unreadable.
    auto flag = [&](const char *suffix, bool defaultValue) {
        const QString key = prefix + QLatin1String(suffix);
        if (!m_preferences->contains(key))
            return defaultValue;
        const std::optional<bool> value = readBool(m_preferences->value(key));
        unreadable = unreadable || !value;
        return value.value_or(defaultValue);
    };
    const bool alt = flag(".alt", fallback.alt());
    const bool control = flag(".control", fallback.control());
    const bool shift = flag(".shift", fallback.shift());
    const bool meta = flag(".meta", fallback.meta());

    qint64 keyId = fallback.logicalKeyId();
    const QString keyKey = prefix + QStringLiteral(".logicalKeyId");
    if (m_preferences->contains(keyKey)) {
        const std::optional<qint64> value = readInt(m_preferences->value(keyKey));
        unreadable = unreadable || !value;
        keyId = value.value_or(keyId);
    }

    const ShortcutBinding binding(alt, control, shift, meta, keyId);
    // One bad entry rejects all five: if ".control" holds "maybe", a good ".alt" and key id are
    // ignored too, so the user never gets a mix of stored and default keys by accident.
    if (unreadable) {
        qCWarning(lcShortcut).noquote() << "Stored key binding" << prefix
                                        << "has an entry of the wrong type; using the default";
        return fallback;
    }
    // Entries that each parse can still add up to an invalid binding, so the result is checked
    // once more.
    return binding.isValid() ? binding : fallback;
}

void ClipboardShortcutManager::writeBinding(ClipboardShortcutAction action,
                                            const ShortcutBinding &binding)
{
    const QString prefix = storagePrefix(action);
    m_preferences->setValue(prefix + QStringLiteral(".alt"), binding.alt());
    m_preferences->setValue(prefix + QStringLiteral(".control"), binding.control());
    m_preferences->setValue(prefix + QStringLiteral(".shift"), binding.shift());
    m_preferences->setValue(prefix + QStringLiteral(".meta"), binding.meta());
    m_preferences->setValue(prefix + QStringLiteral(".logicalKeyId"), binding.logicalKeyId());
    // Writes to the store now, so that the status checked next reflects this write.
    m_preferences->sync();
    if (m_preferences->status() != QSettings::NoError)
        qCWarning(lcShortcut).noquote() << "Could not store key binding" << prefix;
}

} // namespace tallybird
