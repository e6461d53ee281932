#pragma once

// The preferences page: launch at login, the global show/hide hotkey, the three list
// shortcuts and the history capacity. It keeps no settings of its own; every change goes to
// the service that owns it. The widgets are made once; each service's signal updates the part
// it concerns (the hotkey, the list shortcuts, the capacity), so a capture in progress keeps
// its keyboard focus.

#include "clipboard_shortcut_action.h"
#include "hot_key_item.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <map>
#include <optional>

class QKeyEvent;
class QLabel;
class QSlider;
class QToolButton;

namespace tallybird {

class AppSettingsManager;
class AutoStartManager;
class BusyIndicator;
class CaptureButton;
class ClipboardShortcutManager;
class HotKeyManager;
class ThemeLabel;
class ToggleSwitch;

class PreferenceWidget : public QWidget
{
    Q_OBJECT

public:
    PreferenceWidget(HotKeyManager &hotKeys, AutoStartManager &autoStart,
                     ClipboardShortcutManager &shortcuts, AppSettingsManager &settings,
                     QWidget *parent = nullptr);
    ~PreferenceWidget() override;

    // For tests and screenshots.
    ToggleSwitch *autoStartSwitch() const { return m_autoStartSwitch; }
    CaptureButton *hotKeyButton() const { return m_hotKeyButton; }
    CaptureButton *shortcutButton(ClipboardShortcutAction action) const;
    QToolButton *resetButton(ClipboardShortcutAction action) const;
    QSlider *capacitySlider() const { return m_capacitySlider; }
    QLabel *capacityValueLabel() const;
    ThemeLabel *capacityText() const { return m_capacityText; }
    ThemeLabel *capacityError() const { return m_capacityError; }
    BusyIndicator *savingIndicator() const { return m_savingIndicator; }
    const std::optional<HotKeyItem> &displayedHotKey() const { return m_displayedHotKey; }

    static constexpr int kMinCapacity = 100;
    static constexpr int kMaxCapacity = 10000;
    static constexpr int kCapacityStep = 100;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct ShortcutRow
    {
        CaptureButton *button = nullptr;
        QToolButton *reset = nullptr;
    };

    void createWidgets();
    QWidget *buildShortcutSetting(ClipboardShortcutAction action);
    void updateAutoStart();
    void updateHotKey();
    void updateShortcuts();
    void updateCapacity();
    void restyleIcons();
    void onFocusChanged();

    void onMainHotKeyEvent(QKeyEvent *event);
    void onShortcutEvent(ClipboardShortcutAction action, QKeyEvent *event);
    void endCapture();

    void queryAutoStart();
    QCoro::Task<void> toggleAutoStart(bool on);

    void onCapacityDragged(int sliderValue);
    void onCapacityDragEnded();
    QCoro::Task<void> saveCapacity(int capacity);

    HotKeyManager &m_hotKeys;
    AutoStartManager &m_autoStart;
    ClipboardShortcutManager &m_shortcuts;
    AppSettingsManager &m_settings;

    std::optional<HotKeyItem> m_displayedHotKey;
    bool m_hotKeyUnregistered = false; // a key-down of the current capture released the hotkey
    std::optional<bool> m_autoStartEnabled; // the last answer of isEnabled
    int m_autoStartQuery = 0;
    std::optional<int> m_dragCapacity;
    bool m_updatingSlider = false;

    ToggleSwitch *m_autoStartSwitch = nullptr;
    CaptureButton *m_hotKeyButton = nullptr;
    std::map<ClipboardShortcutAction, ShortcutRow> m_shortcutRows;
    QSlider *m_capacitySlider = nullptr;
    QLabel *m_capacityValue = nullptr;
    ThemeLabel *m_capacityText = nullptr;
    ThemeLabel *m_capacityError = nullptr;
    BusyIndicator *m_savingIndicator = nullptr;
};

} // namespace tallybird
