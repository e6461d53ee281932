#pragma once

// The list's changeable key bindings (next page, previous page, search): loaded from the
// preference store by init(), kept in memory, written back on every change. Emits bindingsChanged()
// whenever the bindings change, so the list can rebuild its shortcut map.
//
// Stored entries, per action prefix "clipboardShortcut.<action>": ".alt", ".control",
// ".shift", ".meta" (bool) and ".logicalKeyId" (int).

#include "clipboard_shortcut_action.h"
#include "shortcut_binding.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <array>
#include <memory>

class QSettings;

namespace tallybird {

class ClipboardShortcutManager : public QObject
{
    Q_OBJECT

public:
    // `preferences` is the store to use; by default the application's QSettings.
    explicit ClipboardShortcutManager(std::shared_ptr<QSettings> preferences = {},
                                      QObject *parent = nullptr);
    ~ClipboardShortcutManager() override;

    static ShortcutBinding defaultFor(ClipboardShortcutAction action);

    // Reads the three bindings, replaces the current ones and notifies once.
    QCoro::Task<void> init();
    ShortcutBinding bindingFor(ClipboardShortcutAction action) const;
    // Ignored when the binding is invalid. Otherwise replaces it, notifies at once, then
    // writes it. A failed write is not reported; the binding stays in effect.
    QCoro::Task<void> updateBinding(ClipboardShortcutAction action, ShortcutBinding binding);
    // updateBinding with the action's default (the default is written, nothing removed).
    QCoro::Task<void> resetBinding(ClipboardShortcutAction action);

signals:
    void bindingsChanged();

private:
    static QString storagePrefix(ClipboardShortcutAction action);
    ShortcutBinding readBinding(ClipboardShortcutAction action, const ShortcutBinding &fallback);
    void writeBinding(ClipboardShortcutAction action, const ShortcutBinding &binding);

    std::shared_ptr<QSettings> m_preferences;
    std::array<ShortcutBinding, kClipboardShortcutActionCount> m_bindings;
};

} // namespace tallybird
