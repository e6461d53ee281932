#pragma once

// The preferences page: launch at login, the global show/hide hotkey, the three list
// shortcuts, the history capacity, retention by age and the ignored applications. It keeps no
// settings of its own; every change goes to the service that owns it (retention to the core
// through the settings manager's core calls). The widgets are made once; each service's signal
// updates the part it concerns (the hotkey, the list shortcuts, the capacity, the ignore list),
// so a capture in progress keeps its keyboard focus.

#include "clipboard_shortcut_action.h"
#include "hot_key_item.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace tallybird {

class AppSettingsManager;
class AutoStartManager;
class BusyIndicator;
class CaptureButton;
class ClipboardShortcutManager;
class HotKeyManager;
class IgnoredApplications;
class ThemeLabel;
class ToggleSwitch;

class PreferenceWidget : public QWidget
{
    Q_OBJECT

public:
    PreferenceWidget(HotKeyManager &hotKeys, AutoStartManager &autoStart,
                     ClipboardShortcutManager &shortcuts, AppSettingsManager &settings,
                     IgnoredApplications &ignoredApplications, QWidget *parent = nullptr);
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
    ToggleSwitch *retentionSwitch() const { return m_retentionSwitch; }
    QSpinBox *retentionDays() const { return m_retentionDays; }
    ThemeLabel *retentionText() const { return m_retentionText; }
    ThemeLabel *retentionError() const { return m_retentionError; }
    BusyIndicator *retentionIndicator() const { return m_retentionIndicator; }
    QListWidget *ignoredList() const { return m_ignoredList; }
    QLineEdit *ignoredName() const { return m_ignoredName; }
    QPushButton *ignoredAddButton() const { return m_ignoredAdd; }
    QPushButton *ignoredRemoveButton() const { return m_ignoredRemove; }
    ThemeLabel *ignoredError() const { return m_ignoredError; }
    ThemeLabel *ignoredSessionNote() const { return m_ignoredNote; }
    ThemeLabel *ignoredEmptyText() const { return m_ignoredEmpty; }

    static constexpr int kMinCapacity = 100;
    static constexpr int kMaxCapacity = 10000;
    static constexpr int kCapacityStep = 100;
    static constexpr int kMinRetentionDays = 1;
    static constexpr int kMaxRetentionDays = 3650;
    // What the spin box offers before retention was ever switched on.
    static constexpr int kDefaultRetentionDays = 30;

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

    QWidget *buildRetentionSection();
    QWidget *buildIgnoredSection();
    void updateRetention();
    void queryRetention();
    QCoro::Task<void> setRetention(std::uint32_t days);
    void updateIgnored();
    void addIgnored();
    void removeIgnored();
    void restyleIgnoredList();

    HotKeyManager &m_hotKeys;
    AutoStartManager &m_autoStart;
    ClipboardShortcutManager &m_shortcuts;
    AppSettingsManager &m_settings;
    IgnoredApplications &m_ignored;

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

    std::optional<std::uint32_t> m_retentionStored; // the core's last answer; 0: off
    int m_retentionQuery = 0;
    bool m_retentionBusy = false;    // a read or a change is on its way
    bool m_retentionSetting = false; // a change is on its way
    std::optional<std::uint32_t> m_retentionPending; // the newest number typed meanwhile
    QString m_retentionErrorText;
    QString m_retentionResultText; // what the last change did
    bool m_updatingRetention = false;
    ToggleSwitch *m_retentionSwitch = nullptr;
    QSpinBox *m_retentionDays = nullptr;
    ThemeLabel *m_retentionText = nullptr;
    ThemeLabel *m_retentionError = nullptr;
    BusyIndicator *m_retentionIndicator = nullptr;

    QListWidget *m_ignoredList = nullptr;
    QLineEdit *m_ignoredName = nullptr;
    QPushButton *m_ignoredAdd = nullptr;
    QPushButton *m_ignoredRemove = nullptr;
    ThemeLabel *m_ignoredError = nullptr;
    ThemeLabel *m_ignoredNote = nullptr;
    ThemeLabel *m_ignoredEmpty = nullptr;
};

} // namespace tallybird
