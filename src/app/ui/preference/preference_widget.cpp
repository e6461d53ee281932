#include "preference_widget.h"

#include "app_settings_manager.h"
#include "auto_start_manager.h"
#include "busy_indicator.h"
#include "capture_button.h"
#include "clipboard_shortcut_manager.h"
#include "hot_key_manager.h"
#include "hotkey_grabber.h"
#include "labeled_setting.h"
#include "page_layout.h"
#include "page_shell.h"
#include "physical_key.h"
#include "preference_icons.h"
#include "section_card.h"
#include "setting_subgroup.h"
#include "theme.h"
#include "theme_label.h"
#include "toggle_switch.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallybird {

namespace {

QString capturingLabel()
{
    return QCoreApplication::translate("tallybird::PreferenceWidget", "Press a shortcut...");
}
QString noHotKeyLabel()
{
    return QCoreApplication::translate("tallybird::PreferenceWidget", "Click to record");
}

// Which way the global hotkey works on this desktop.
QString hotKeyDescription()
{
    switch (platform::HotkeyGrabber::route()) {
    case platform::HotkeyGrabber::Route::desktopBinding:
        return QCoreApplication::translate(
            "tallybird::PreferenceWidget",
            "This desktop does not let programs take keys system-wide: bind a key to the command "
            "\"tallybird --toggle\" in the desktop's own settings (on sway: bindsym $mod+v exec "
            "tallybird --toggle).");
    case platform::HotkeyGrabber::Route::desktopPortal:
        return QCoreApplication::translate(
            "tallybird::PreferenceWidget",
            "The hotkey is offered to the desktop's global shortcuts, which may ask you to confirm "
            "it or choose another key; it toggles the main Tallybird window.");
    case platform::HotkeyGrabber::Route::systemGrab:
        break;
    }
    return QCoreApplication::translate(
        "tallybird::PreferenceWidget",
        "This hotkey works system-wide and toggles the main Tallybird window.");
}

constexpr int kCaptureButtonWidth = 260;
constexpr int kSliderWidth = 260; // as wide as the capture buttons, fits the default window

// The part of a capture button's object name that names its action.
QString objectNameOf(ClipboardShortcutAction action)
{
    switch (action) {
    case ClipboardShortcutAction::nextPage: return QStringLiteral("next_page");
    case ClipboardShortcutAction::previousPage: return QStringLiteral("previous_page");
    case ClipboardShortcutAction::search: return QStringLiteral("search");
    case ClipboardShortcutAction::deleteEntry: return QStringLiteral("delete_entry");
    case ClipboardShortcutAction::togglePin: return QStringLiteral("toggle_pin");
    case ClipboardShortcutAction::preview: return QStringLiteral("preview");
    }
    return QString();
}

PreferenceIcon iconOf(ClipboardShortcutAction action)
{
    switch (action) {
    case ClipboardShortcutAction::nextPage: return PreferenceIcon::doubleArrowDown;
    case ClipboardShortcutAction::previousPage: return PreferenceIcon::doubleArrowUp;
    case ClipboardShortcutAction::search: return PreferenceIcon::search;
    case ClipboardShortcutAction::deleteEntry:
    case ClipboardShortcutAction::togglePin:
    case ClipboardShortcutAction::preview: return PreferenceIcon::keyboardCommand;
    }
    return PreferenceIcon::search;
}

QString capacityTextFor(int value)
{
    return QCoreApplication::translate("tallybird::PreferenceWidget",
                                       "Current value: %1 items. Valid range: 100 to 10000.")
        .arg(value);
}

// Space under a setting, so consecutive settings and the next heading do not touch.
QWidget *spacedSetting(QWidget *setting)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 20);
    layout->addWidget(setting);
    return w;
}

} // namespace

PreferenceWidget::PreferenceWidget(HotKeyManager &hotKeys, AutoStartManager &autoStart,
                                   ClipboardShortcutManager &shortcuts, AppSettingsManager &settings,
                                   QWidget *parent)
    : QWidget(parent), m_hotKeys(hotKeys), m_autoStart(autoStart), m_shortcuts(shortcuts),
      m_settings(settings)
{
    setObjectName(QStringLiteral("preferencePage"));
    createWidgets();
    updateAutoStart();
    updateHotKey();
    updateShortcuts();
    updateCapacity();

    connect(&m_hotKeys, &HotKeyManager::hotKeyItemChanged, this, &PreferenceWidget::updateHotKey);
    connect(&m_shortcuts, &ClipboardShortcutManager::bindingsChanged, this,
            &PreferenceWidget::updateShortcuts);
    connect(&m_settings, &AppSettingsManager::settingsChanged, this, &PreferenceWidget::updateCapacity);
    connect(&m_settings, &AppSettingsManager::savingChanged, this, &PreferenceWidget::updateCapacity);
    connect(&m_settings, &AppSettingsManager::errorTextChanged, this, &PreferenceWidget::updateCapacity);
}

PreferenceWidget::~PreferenceWidget()
{
    // Removing the focus handlers first: destroying a focused capture button sends focus
    // events.
    if (m_hotKeyButton)
        m_hotKeyButton->removeEventFilter(this);
    for (auto &[action, r] : m_shortcutRows)
        r.button->removeEventFilter(this);
}

CaptureButton *PreferenceWidget::shortcutButton(ClipboardShortcutAction action) const
{
    const auto it = m_shortcutRows.find(action);
    return it == m_shortcutRows.end() ? nullptr : it->second.button;
}

QToolButton *PreferenceWidget::resetButton(ClipboardShortcutAction action) const
{
    const auto it = m_shortcutRows.find(action);
    return it == m_shortcutRows.end() ? nullptr : it->second.reset;
}

QLabel *PreferenceWidget::capacityValueLabel() const
{
    return m_capacityValue;
}

void PreferenceWidget::createWidgets()
{
    const ColorScheme &scheme = Theme::instance().scheme();

    // Startup & Window
    m_autoStartSwitch = new ToggleSwitch;
    m_autoStartSwitch->setAccessibleName(tr("Launch at startup"));
    connect(m_autoStartSwitch, &ToggleSwitch::toggleRequested, this, [this](bool on) { toggleAutoStart(on); });

    m_hotKeyButton =
        new CaptureButton(noHotKeyLabel(), false,
                          preferenceIcon(PreferenceIcon::keyboardCommand, scheme.onSurfaceVariant));
    connect(m_hotKeyButton, &QAbstractButton::clicked, m_hotKeyButton,
            [b = m_hotKeyButton] { b->setFocus(Qt::MouseFocusReason); });
    m_hotKeyButton->setObjectName(QStringLiteral("main_hotkey_capture"));
    m_hotKeyButton->setFocusPolicy(Qt::ClickFocus);
    m_hotKeyButton->setFixedWidth(kCaptureButtonWidth);
    m_hotKeyButton->installEventFilter(this);

    auto *startup =
        new SectionCard(tr("Startup & Window"), tr("Startup behavior and the main window hotkey."),
                        {new SettingSubgroup(tr("System")),
                         spacedSetting(new LabeledSetting(
                             tr("Launch at startup"),
                             tr("Open Tallybird automatically when the desktop session starts."),
                             m_autoStartSwitch)),
                         new SettingSubgroup(tr("Hotkey")),
                         spacedSetting(new LabeledSetting(tr("Global show / hide shortcut"),
                                                          hotKeyDescription(), m_hotKeyButton))});

    // Item List Shortcuts
    auto *shortcuts = new SectionCard(
        tr("Item List Shortcuts"), tr("Keyboard actions used inside the clipboard list."),
        {new SettingSubgroup(tr("Paging"), tr("Shortcuts for moving through the item list.")),
         spacedSetting(new LabeledSetting(
             tr("Move forward"), tr("Jump to the next page of clip items. Default: Ctrl + F."),
             buildShortcutSetting(ClipboardShortcutAction::nextPage))),
         spacedSetting(new LabeledSetting(
             tr("Move backward"), tr("Jump to the previous page of clip items. Default: Ctrl + B."),
             buildShortcutSetting(ClipboardShortcutAction::previousPage))),
         new SettingSubgroup(tr("Search"), tr("Open the search box directly from the keyboard.")),
         spacedSetting(new LabeledSetting(
             tr("Search"),
             tr("Open the in-list search bar without reaching for the mouse. Default: /."),
             buildShortcutSetting(ClipboardShortcutAction::search))),
         new SettingSubgroup(tr("Entries"), tr("Act on the focused entry of the list.")),
         spacedSetting(new LabeledSetting(
             tr("Delete"), tr("Delete the entry; Undo brings it back for a few seconds. Default: Delete."),
             buildShortcutSetting(ClipboardShortcutAction::deleteEntry))),
         spacedSetting(new LabeledSetting(
             tr("Pin / unpin"),
             tr("Pinned entries stay when the history is cleared or full. Default: Ctrl + P."),
             buildShortcutSetting(ClipboardShortcutAction::togglePin))),
         spacedSetting(new LabeledSetting(
             tr("Preview"), tr("Show the whole entry. Default: Space."),
             buildShortcutSetting(ClipboardShortcutAction::preview)))});

    // Clipboard History Capacity
    m_capacitySlider = new QSlider(Qt::Horizontal);
    m_capacitySlider->setObjectName(QStringLiteral("capacity_slider"));
    m_capacitySlider->setAccessibleName(tr("Maximum saved records"));
    m_capacitySlider->setRange(kMinCapacity / kCapacityStep, kMaxCapacity / kCapacityStep); // 100 steps of 100
    m_capacitySlider->setSingleStep(1);
    m_capacitySlider->setPageStep(10);
    m_capacitySlider->setFixedWidth(kSliderWidth);
    m_capacityValue = new ThemeLabel(QString(), Theme::TextStyle::labelLarge, &ColorScheme::onSurface, 600);
    m_capacityValue->setMinimumWidth(QFontMetrics(m_capacityValue->font()).horizontalAdvance(QStringLiteral("00000")));
    m_capacityText = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_capacityError = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_capacityError->setWordWrap(true);
    m_capacityError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_capacitySlider, &QSlider::sliderMoved, this, &PreferenceWidget::onCapacityDragged);
    connect(m_capacitySlider, &QSlider::sliderReleased, this, &PreferenceWidget::onCapacityDragEnded);
    // Keyboard steps and clicks on the track end at once, like a drag that was let go.
    connect(m_capacitySlider, &QSlider::valueChanged, this, [this](int v) {
        if (m_updatingSlider || m_capacitySlider->isSliderDown())
            return;
        onCapacityDragged(v);
        onCapacityDragEnded();
    });
    m_savingIndicator = new BusyIndicator;
    m_savingIndicator->setObjectName(QStringLiteral("capacity_saving_indicator"));
    m_savingIndicator->setVisible(false);

    auto *capacity =
        new SectionCard(tr("Clipboard History Capacity"), tr("How many records are kept locally."),
                        {spacedSetting(new LabeledSetting(
                            tr("Maximum saved records"),
                            tr("More items keep a longer clipboard timeline but use more local "
                               "storage. Default: 1000."),
                            layoutColumn({layoutRow({m_capacitySlider, m_capacityValue}, 12),
                                          m_capacityText, m_capacityError},
                                         6)))},
                        m_savingIndicator);

    auto *shell = new PageShell({startup, shortcuts, capacity});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell);

    connect(&Theme::instance(), &Theme::schemeChanged, this, &PreferenceWidget::restyleIcons);
}

QWidget *PreferenceWidget::buildShortcutSetting(ClipboardShortcutAction action)
{
    const ColorScheme &scheme = Theme::instance().scheme();
    ShortcutRow r;
    r.button = new CaptureButton(QString(), false, preferenceIcon(iconOf(action), scheme.onSurfaceVariant));
    r.button->setObjectName(QStringLiteral("shortcut_%1_capture").arg(objectNameOf(action)));
    r.button->setFocusPolicy(Qt::ClickFocus);
    r.button->setFixedWidth(kCaptureButtonWidth);
    connect(r.button, &QAbstractButton::clicked, r.button, [b = r.button] { b->setFocus(Qt::MouseFocusReason); });
    r.button->installEventFilter(this);

    r.reset = new QToolButton;
    r.reset->setIcon(preferenceIcon(PreferenceIcon::restart, scheme.onSurfaceVariant));
    r.reset->setIconSize(QSize(18, 18));
    r.reset->setAutoRaise(true);
    r.reset->setCursor(Qt::PointingHandCursor);
    r.reset->setToolTip(
        tr("Reset to %1").arg(ClipboardShortcutManager::defaultFor(action).formatLabel()));
    r.reset->setAccessibleName(r.reset->toolTip());
    connect(r.reset, &QToolButton::clicked, this,
            [this, action] { m_shortcuts.resetBinding(action); });

    QWidget *w = layoutRow({r.button, r.reset}, 6);
    m_shortcutRows[action] = r;
    return w;
}

void PreferenceWidget::restyleIcons()
{
    const QColor color = Theme::instance().scheme().onSurfaceVariant;
    m_hotKeyButton->setIcon(preferenceIcon(PreferenceIcon::keyboardCommand, color));
    for (auto &[action, r] : m_shortcutRows) {
        r.button->setIcon(preferenceIcon(iconOf(action), color));
        r.reset->setIcon(preferenceIcon(PreferenceIcon::restart, color));
    }
}

void PreferenceWidget::updateAutoStart()
{
    m_autoStartSwitch->setOn(m_autoStartEnabled.value_or(false));
}

// The capture buttons show the stored combination, or what is being recorded.
void PreferenceWidget::updateHotKey()
{
    const bool capturingHotKey = m_hotKeyButton->hasFocus();
    if (!m_displayedHotKey || !capturingHotKey)
        m_displayedHotKey = m_hotKeys.hotKeyItem();
    m_hotKeyButton->setCapturing(capturingHotKey);
    if (capturingHotKey)
        m_hotKeyButton->setLabel(capturingLabel());
    else if (m_displayedHotKey && !m_displayedHotKey->toString().isEmpty())
        m_hotKeyButton->setLabel(m_displayedHotKey->toString());
    else
        m_hotKeyButton->setLabel(noHotKeyLabel());
}

void PreferenceWidget::updateShortcuts()
{
    for (auto &[action, r] : m_shortcutRows) {
        const bool capturing = r.button->hasFocus();
        r.button->setCapturing(capturing);
        r.button->setLabel(capturing ? capturingLabel()
                                     : m_shortcuts.bindingFor(action).formatLabel());
    }
}

void PreferenceWidget::updateCapacity()
{
    const int capacity = m_dragCapacity.value_or(int(m_settings.settings().maxHistoryItems));
    if (!m_capacitySlider->isSliderDown()) {
        m_updatingSlider = true;
        m_capacitySlider->setValue(qBound(kMinCapacity, capacity, kMaxCapacity) / kCapacityStep);
        m_updatingSlider = false;
    }
    m_capacitySlider->setEnabled(!m_settings.saving());
    m_capacityValue->setText(QString::number(capacity));
    m_capacityText->setText(capacityTextFor(capacity));
    m_capacityError->setText(m_settings.errorText());
    m_capacityError->setVisible(!m_settings.errorText().isEmpty());
    m_savingIndicator->setVisible(m_settings.saving());
}

void PreferenceWidget::showEvent(QShowEvent *event)
{
    // The first showing asks, and so does coming back to the page; the switch keeps the
    // previous answer until the new one arrives.
    if ((!m_autoStartEnabled && m_autoStartQuery == 0) || !event->spontaneous())
        queryAutoStart();
    QWidget::showEvent(event);
}

void PreferenceWidget::hideEvent(QHideEvent *event)
{
    // Leaving the page ends a capture and forgets an unfinished drag.
    if (QWidget *focus = focusWidget(); focus && (focus == m_hotKeyButton || focus->inherits("tallybird::CaptureButton")))
        focus->clearFocus();
    m_dragCapacity.reset();
    QWidget::hideEvent(event);
}

bool PreferenceWidget::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<CaptureButton *>(watched);
    if (!button)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (event->type() == QEvent::FocusOut && button == m_hotKeyButton && m_hotKeyUnregistered) {
            // The capture ended before any key-up: put the stored hotkey back.
            m_hotKeyUnregistered = false;
            m_displayedHotKey.reset();
            QPointer self(this);
            m_hotKeys.init([self](bool) {
                if (self)
                    self->updateHotKey();
            });
        }
        onFocusChanged();
        return false;
    case QEvent::ShortcutOverride:
        // While capturing, every key belongs to the capture, not to shortcuts.
        if (button->hasFocus())
            event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (!button->hasFocus())
            return false;
        if (button == m_hotKeyButton) {
            onMainHotKeyEvent(static_cast<QKeyEvent *>(event));
        } else {
            for (auto &[action, r] : m_shortcutRows)
                if (r.button == button) {
                    onShortcutEvent(action, static_cast<QKeyEvent *>(event));
                    break;
                }
        }
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void PreferenceWidget::onFocusChanged()
{
    updateHotKey();
    updateShortcuts();
}

void PreferenceWidget::endCapture()
{
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    updateHotKey();
    updateShortcuts();
}

// Escape of any kind cancels. A key-down releases the hotkey and records the modifiers held
// with the key; the matching key-up registers what was recorded, or restores the stored
// combination when that is not valid. Auto-repeat is ignored.
void PreferenceWidget::onMainHotKeyEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_hotKeyUnregistered) {
            // Escape after another key-down: nothing new is registered, the stored one returns.
            m_hotKeyUnregistered = false;
            m_hotKeys.init({});
        }
        endCapture();
        return;
    }
    if (event->isAutoRepeat())
        return;

    auto &hotKeys = m_hotKeys;
    if (event->type() == QEvent::KeyPress) {
        hotKeys.unregisterHotKey();
        m_hotKeyUnregistered = true;
        const Qt::KeyboardModifiers mods = event->modifiers();
        HotKeyItem item;
        item.alt = mods.testFlag(Qt::AltModifier) || event->key() == Qt::Key_Alt;
        item.ctrl = mods.testFlag(Qt::ControlModifier) || event->key() == Qt::Key_Control;
        item.shift = mods.testFlag(Qt::ShiftModifier) || event->key() == Qt::Key_Shift;
        item.meta = mods.testFlag(Qt::MetaModifier) || event->key() == Qt::Key_Meta;
        item.key = int(physicalKeyUsage(event->key(), event->nativeScanCode()));
        m_displayedHotKey = item;
        updateHotKey();
        return;
    }

    // key-up
    m_hotKeyUnregistered = false;
    QPointer self(this);
    auto onRegistered = [self](bool) {
        if (!self)
            return;
        self->m_displayedHotKey = self->m_hotKeys.hotKeyItem();
        self->updateHotKey();
    };
    if (m_displayedHotKey && m_displayedHotKey->isValidate())
        hotKeys.registerHotKey(*m_displayedHotKey, onRegistered);
    else
        hotKeys.init(onRegistered);
    endCapture();
}

void PreferenceWidget::onShortcutEvent(ClipboardShortcutAction action, QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        endCapture();
        return;
    }
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return;
    const ShortcutBinding binding = ShortcutBinding::fromKeyEvent(*event);
    if (!binding.isValid())
        return; // a lone modifier: keep listening
    m_shortcuts.updateBinding(action, binding);
    endCapture();
}

void PreferenceWidget::queryAutoStart()
{
    const int query = ++m_autoStartQuery;
    QPointer self(this);
    auto run = [](QPointer<PreferenceWidget> self, AutoStartManager &autoStart, int query) -> QCoro::Task<void> {
        try {
            const bool enabled = co_await autoStart.isEnabled();
            if (self && query == self->m_autoStartQuery) {
                self->m_autoStartEnabled = enabled;
                self->updateAutoStart();
            }
        } catch (const std::exception &e) {
            qWarning("Error reading the launch-at-login state: %s", e.what());
        }
    };
    run(self, m_autoStart, query);
}

QCoro::Task<void> PreferenceWidget::toggleAutoStart(bool on)
{
    QPointer self(this);
    AutoStartManager &autoStart = m_autoStart;
    try {
        if (on)
            co_await autoStart.enable();
        else
            co_await autoStart.disable();
    } catch (const std::exception &e) {
        qWarning("Error switching launch at login: %s", e.what());
        co_return; // the switch keeps showing the previous answer
    }
    if (self)
        self->queryAutoStart();
}

void PreferenceWidget::onCapacityDragged(int sliderValue)
{
    m_dragCapacity = sliderValue * kCapacityStep;
    m_capacityValue->setText(QString::number(*m_dragCapacity));
    m_capacityText->setText(capacityTextFor(*m_dragCapacity));
}

void PreferenceWidget::onCapacityDragEnded()
{
    if (!m_dragCapacity)
        m_dragCapacity = m_capacitySlider->value() * kCapacityStep;
    saveCapacity(*m_dragCapacity);
}

QCoro::Task<void> PreferenceWidget::saveCapacity(int capacity)
{
    QPointer self(this);
    co_await m_settings.save(std::uint32_t(capacity));
    if (!self)
        co_return;
    m_dragCapacity.reset();
    updateCapacity();
}

} // namespace tallybird
