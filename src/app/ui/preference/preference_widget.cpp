/*
 * Lays out the preferences page and keeps its controls in step with the managers behind them. User
 * actions go to a manager or the settings core, and the update methods redraw from what is stored.
 * Shortcut recording follows keyboard focus: a capture button records while it has the focus, with
 * eventFilter taking its keys. Slow reads and writes run as coroutines that hold the page by
 * QPointer, and numbered queries let a late answer be dropped. createWidgets has to run before the
 * update methods, which use its widgets unchecked.
 */
#include "preference_widget.h"

#include "app_settings_manager.h"
#include "auto_start_manager.h"
#include "busy_indicator.h"
#include "capture_button.h"
#include "clipboard_shortcut_manager.h"
#include "core_lib_errors.h"
#include "hot_key_manager.h"
#include "hotkey_grabber.h"
#include "ignored_applications.h"
#include "labeled_setting.h"
#include "page_layout.h"
#include "page_shell.h"
#include "physical_key.h"
#include "platform_backends.h"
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
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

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
    // systemGrab leaves the switch for the system-wide wording below, which would also answer for
    // a route added later without a case here.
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

// Also the width of the ignored-applications list and its name field, so a change here resizes
// those too.
constexpr int kCaptureButtonWidth = 260;
constexpr int kSliderWidth = 260; // as wide as the capture buttons, fits the default window

// The part of a capture button's object name that names its action.
QString objectNameOf(ClipboardShortcutAction action)
{
    // buildShortcutSetting puts the result into the button's object name: nextPage gives
    // "shortcut_next_page_capture". Code that finds widgets by name depends on these strings.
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
    // The range is written out in the translated text, so it has to be changed together with
    // kMinCapacity and kMaxCapacity.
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

// The managers are kept by reference and must outlive the page. The widgets are created first,
// then filled, and the signals are connected last. Launch at startup and retention have no change
// signal connected here; showEvent asks for them instead, so until the first answer the switches
// are off.
PreferenceWidget::PreferenceWidget(HotKeyManager &hotKeys, AutoStartManager &autoStart,
                                   ClipboardShortcutManager &shortcuts, AppSettingsManager &settings,
                                   IgnoredApplications &ignoredApplications, QWidget *parent)
    : QWidget(parent), m_hotKeys(hotKeys), m_autoStart(autoStart), m_shortcuts(shortcuts),
      m_settings(settings), m_ignored(ignoredApplications)
{
    setObjectName(QStringLiteral("preferencePage"));
    createWidgets();
    updateAutoStart();
    updateHotKey();
    updateShortcuts();
    updateCapacity();
    updateRetention();
    updateIgnored();

    connect(&m_ignored, &IgnoredApplications::changed, this, &PreferenceWidget::updateIgnored);
    connect(&m_hotKeys, &HotKeyManager::hotKeyItemChanged, this, &PreferenceWidget::updateHotKey);
    connect(&m_shortcuts, &ClipboardShortcutManager::bindingsChanged, this,
            &PreferenceWidget::updateShortcuts);
    // Three signals lead to one method because updateCapacity redraws the slider, the texts, the
    // error and the busy indicator together from the manager's present state.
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
    // Gives null for an action without a row; createWidgets builds one for each action the page
    // offers.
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
    // Focus is what starts a recording, so a click has to end with the button focused.
    connect(m_hotKeyButton, &QAbstractButton::clicked, m_hotKeyButton,
            [b = m_hotKeyButton] { b->setFocus(Qt::MouseFocusReason); });
    m_hotKeyButton->setObjectName(QStringLiteral("main_hotkey_capture"));
    // Click only: if Tab could focus the button, moving through the page by keyboard would start a
    // recording and swallow the next keys.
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
    // The slider counts in steps, not records: position 10 stands for 1000. The range is set
    // before valueChanged is connected, because setting it can move the value, and that would be
    // taken for a user's change and saved.
    m_capacitySlider->setRange(kMinCapacity / kCapacityStep, kMaxCapacity / kCapacityStep); // 100 steps of 100
    m_capacitySlider->setSingleStep(1);
    m_capacitySlider->setPageStep(10);
    m_capacitySlider->setFixedWidth(kSliderWidth);
    m_capacityValue = new ThemeLabel(QString(), Theme::TextStyle::labelLarge, &ColorScheme::onSurface, 600);
    // Room for five digits from the start, so the label's minimum width stays the same as the
    // number goes from 900 to 10000.
    m_capacityValue->setMinimumWidth(QFontMetrics(m_capacityValue->font()).horizontalAdvance(QStringLiteral("00000")));
    m_capacityText = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_capacityError = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_capacityError->setWordWrap(true);
    m_capacityError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A mouse drag updates the texts on every move but saves once, on release. The valueChanged
    // signals of the same drag are skipped below because the slider is still down.
    connect(m_capacitySlider, &QSlider::sliderMoved, this, &PreferenceWidget::onCapacityDragged);
    connect(m_capacitySlider, &QSlider::sliderReleased, this, &PreferenceWidget::onCapacityDragEnded);
    // Keyboard steps and clicks on the track end at once, like a drag that was let go.
    connect(m_capacitySlider, &QSlider::valueChanged, this, [this](int v) {
        // Two kinds of change are turned away: those updateCapacity makes itself, and those of a
        // drag in progress, which sliderReleased will finish.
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

    auto *shell = new PageShell(
        {startup, shortcuts, capacity, buildRetentionSection(), buildIgnoredSection()});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell);

    // Icons and the list's style sheet have the colours fixed into them when made, so both are
    // made again when the scheme changes.
    connect(&Theme::instance(), &Theme::schemeChanged, this, &PreferenceWidget::restyleIcons);
    connect(&Theme::instance(), &Theme::schemeChanged, this, &PreferenceWidget::restyleIgnoredList);
    // The signal comes on a change, so the first style has to be applied by hand.
    restyleIgnoredList();
}

// Makes one capture button with its reset button and records the pair in m_shortcutRows. The
// update, restyle and event code finds the buttons through that map, so a button left out of it
// would show no binding and record nothing. The label starts empty; updateShortcuts fills it in.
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
    // Nothing is redrawn here: the label follows when the manager reports bindingsChanged.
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
    // Until the first answer arrives the state is unknown and the switch shows off.
    m_autoStartSwitch->setOn(m_autoStartEnabled.value_or(false));
}

// The capture buttons show the stored combination, or what is being recorded.
void PreferenceWidget::updateHotKey()
{
    // Having the focus and recording are the same thing here; no separate flag could disagree with
    // it.
    const bool capturingHotKey = m_hotKeyButton->hasFocus();
    if (!m_displayedHotKey || !capturingHotKey)
        m_displayedHotKey = m_hotKeys.hotKeyItem();
    // While recording, m_displayedHotKey is kept rather than read again, so a hotKeyItemChanged
    // arriving between key-down and key-up does not replace the combination about to be
    // registered. Once the focus is gone the stored one is read again.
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
    // Goes over all rows, so when the focus moves from one capture button to another, the old one
    // gets its binding back and the new one shows the prompt.
    for (auto &[action, r] : m_shortcutRows) {
        const bool capturing = r.button->hasFocus();
        r.button->setCapturing(capturing);
        r.button->setLabel(capturing ? capturingLabel()
                                     : m_shortcuts.bindingFor(action).formatLabel());
    }
}

void PreferenceWidget::updateCapacity()
{
    // A capacity being chosen goes before the stored one, so signals that arrive during a drag or
    // a save do not make the number jump back.
    const int capacity = m_dragCapacity.value_or(int(m_settings.settings().maxHistoryItems));
    // A slider in the user's hand is left alone. Otherwise it takes the nearest step below: with
    // steps of 100, a stored 1234 puts it at 12 while the label still says 1234. Without
    // m_updatingSlider, that move would count as a keyboard step and save 1200.
    if (!m_capacitySlider->isSliderDown()) {
        m_updatingSlider = true;
        m_capacitySlider->setValue(qBound(kMinCapacity, capacity, kMaxCapacity) / kCapacityStep);
        m_updatingSlider = false;
    }
    // Locked while a save runs, so a second one cannot be started from the slider.
    m_capacitySlider->setEnabled(!m_settings.saving());
    m_capacityValue->setText(QString::number(capacity));
    m_capacityText->setText(capacityTextFor(capacity));
    m_capacityError->setText(m_settings.errorText());
    m_capacityError->setVisible(!m_settings.errorText().isEmpty());
    m_savingIndicator->setVisible(m_settings.saving());
}

// Spontaneous shows come from the window system, such as restoring a minimised window; after the
// first query they ask nothing. A show made by the program, such as switching to this page, asks
// again, because the setting may have been changed elsewhere meanwhile.
void PreferenceWidget::showEvent(QShowEvent *event)
{
    // The first showing asks, and so does coming back to the page; the switch keeps the
    // previous answer until the new one arrives.
    if ((!m_autoStartEnabled && m_autoStartQuery == 0) || !event->spontaneous())
        queryAutoStart();
    // The retention setting likewise; a change in flight is not overtaken by a read.
    if (!m_retentionBusy && ((!m_retentionStored && m_retentionQuery == 0) || !event->spontaneous()))
        queryRetention();
    QWidget::showEvent(event);
}

void PreferenceWidget::hideEvent(QHideEvent *event)
{
    // Leaving the page ends a capture and forgets an unfinished drag.
    if (QWidget *focus = focusWidget(); focus && (focus == m_hotKeyButton || focus->inherits("tallybird::CaptureButton")))
        focus->clearFocus();
    // Without this, a number from a drag that was not saved would still hide the stored capacity
    // at the next showing.
    m_dragCapacity.reset();
    QWidget::hideEvent(event);
}

// Installed on the capture buttons, which makes the page see their events first. Returning true
// keeps an event from the button: a Space or Enter being recorded does not also click it.
// Returning false lets the button handle the event as usual, as it must for focus changes.
bool PreferenceWidget::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<CaptureButton *>(watched);
    if (!button)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Covers losing the focus in mid-recording, for example by a click elsewhere while a key
        // is held. The key-down had released the global hotkey, so without this the user would be
        // left with none. The half-recorded combination is dropped, and the label is refreshed
        // when init reports back.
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
    // Qt sends this before the key press itself. Accepting it makes the combination arrive as an
    // ordinary KeyPress, so keys such as Ctrl + F can be recorded even where they are a shortcut.
    case QEvent::ShortcutOverride:
        // While capturing, every key belongs to the capture, not to shortcuts.
        if (button->hasFocus())
            event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Key events that come after a recording has ended, such as the release of the key that
        // ended it, pass on to the button.
        if (!button->hasFocus())
            return false;
        if (button == m_hotKeyButton) {
            onMainHotKeyEvent(static_cast<QKeyEvent *>(event));
        } else {
            // The button is the one thing known here, so its action is looked up by comparing
            // pointers.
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
    // The event does not say which kind of button is affected next, so both kinds are redrawn.
    updateHotKey();
    updateShortcuts();
}

void PreferenceWidget::endCapture()
{
    // Dropping the focus ends the recording. It comes before the updates because they look at the
    // focus to choose between the prompt and the stored combination.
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
        // The flag is cleared before endCapture takes the focus away; otherwise the FocusOut
        // branch of eventFilter would restore the hotkey a second time. Escape with no key-down
        // before it has nothing to restore.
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
        // Released at the first key-down, so that the present hotkey can be pressed again without
        // toggling the window. For Ctrl + V, the press of Ctrl already releases it before V
        // arrives.
        hotKeys.unregisterHotKey();
        m_hotKeyUnregistered = true;
        const Qt::KeyboardModifiers mods = event->modifiers();
        HotKeyItem item;
        // The modifiers of an event may not yet include the modifier key being pressed, so the key
        // itself is checked too. Each key-down records afresh: Ctrl gives Ctrl alone, then V with
        // Ctrl held gives Ctrl + V.
        item.alt = mods.testFlag(Qt::AltModifier) || event->key() == Qt::Key_Alt;
        item.ctrl = mods.testFlag(Qt::ControlModifier) || event->key() == Qt::Key_Control;
        item.shift = mods.testFlag(Qt::ShiftModifier) || event->key() == Qt::Key_Shift;
        item.meta = mods.testFlag(Qt::MetaModifier) || event->key() == Qt::Key_Meta;
        item.key = int(physicalKeyUsage(event->key(), event->nativeScanCode()));
        // Kept for the key-up, which registers this item. The label shows the prompt until then.
        m_displayedHotKey = item;
        updateHotKey();
        return;
    }

    // key-up
    m_hotKeyUnregistered = false;
    // The result is ignored: whether registering worked or not, the label takes whatever the
    // manager now holds. The page may have been destroyed by the time the call comes.
    QPointer self(this);
    auto onRegistered = [self](bool) {
        if (!self)
            return;
        self->m_displayedHotKey = self->m_hotKeys.hotKeyItem();
        self->updateHotKey();
    };
    // The first key released decides. With Ctrl + V recorded, letting go of either key registers
    // it, and the second release no longer counts because the focus is gone.
    if (m_displayedHotKey && m_displayedHotKey->isValidate())
        hotKeys.registerHotKey(*m_displayedHotKey, onRegistered);
    else
        hotKeys.init(onRegistered);
    // Comes after the released flag has been cleared, so losing the focus here does not start
    // another init beside the registration.
    endCapture();
}

// Unlike the global hotkey, a list shortcut is taken on key-down. For Ctrl + F, the press of Ctrl
// is not a valid binding and is passed over; the press of F, with Ctrl held, is stored and ends
// the recording. Escape cancels, so it cannot be bound here.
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
    // Numbers the reads so that the newest one counts. If read 3 is still waiting when a toggle
    // starts read 4, the answer to 3 no longer matches the counter and is dropped.
    const int query = ++m_autoStartQuery;
    QPointer self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine and survive its suspension, while captures would be lost with the lambda
    // object when this method returns. The manager is passed by reference and has to outlive the
    // call.
    auto run = [](QPointer<PreferenceWidget> self, AutoStartManager &autoStart, int query) -> QCoro::Task<void> {
        try {
            const bool enabled = co_await autoStart.isEnabled();
            if (self && query == self->m_autoStartQuery) {
                self->m_autoStartEnabled = enabled;
                self->updateAutoStart();
            }
        } catch (const std::exception &e) {
            // A failed read leaves m_autoStartEnabled as it was, so the switch keeps its last
            // known position.
            qWarning("Error reading the launch-at-login state: %s", e.what());
        }
    };
    run(self, m_autoStart, query);
}

// The switch is not moved on the click. After a successful change the state is read back, and
// updateAutoStart shows what the system really answers.
QCoro::Task<void> PreferenceWidget::toggleAutoStart(bool on)
{
    QPointer self(this);
    // Taken before the first await, so the coroutine does not reach through `this`, which may be
    // gone when it resumes.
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
    // Turns slider steps back into records: position 25 with a step of 100 is 2500. The value is
    // shown but not saved until onCapacityDragEnded.
    m_dragCapacity = sliderValue * kCapacityStep;
    m_capacityValue->setText(QString::number(*m_dragCapacity));
    m_capacityText->setText(capacityTextFor(*m_dragCapacity));
}

void PreferenceWidget::onCapacityDragEnded()
{
    // There may be no dragged value: pressing and releasing the handle without moving it sends no
    // sliderMoved, and hiding the page clears it. The slider's own position is used then.
    if (!m_dragCapacity)
        m_dragCapacity = m_capacitySlider->value() * kCapacityStep;
    saveCapacity(*m_dragCapacity);
}

// m_dragCapacity stays set while the save runs, so the chosen number remains on show. It is
// cleared afterwards, and updateCapacity then shows what the settings hold, along with the error
// text if there is one.
QCoro::Task<void> PreferenceWidget::saveCapacity(int capacity)
{
    QPointer self(this);
    co_await m_settings.save(std::uint32_t(capacity));
    if (!self)
        co_return;
    m_dragCapacity.reset();
    updateCapacity();
}

// ---- retention by age -----------------------------------------------------------------------

QWidget *PreferenceWidget::buildRetentionSection()
{
    m_retentionSwitch = new ToggleSwitch;
    m_retentionSwitch->setObjectName(QStringLiteral("retention_switch"));
    m_retentionSwitch->setAccessibleName(tr("Forget old entries"));
    // Zero stands for off. Switching on sends the number already in the box, so a number typed
    // while retention was off takes effect now.
    connect(m_retentionSwitch, &ToggleSwitch::toggleRequested, this, [this](bool on) {
        setRetention(on ? std::uint32_t(m_retentionDays->value()) : 0u);
    });

    m_retentionDays = new QSpinBox;
    m_retentionDays->setObjectName(QStringLiteral("retention_days"));
    m_retentionDays->setAccessibleName(tr("Days to keep unpinned entries"));
    // Range and default are set before valueChanged is connected, so neither is taken for a number
    // the user entered.
    m_retentionDays->setRange(kMinRetentionDays, kMaxRetentionDays);
    m_retentionDays->setValue(kDefaultRetentionDays);
    m_retentionDays->setSuffix(tr(" days"));
    // A typed number counts once it is complete (Enter, leaving the field), not per digit.
    m_retentionDays->setKeyboardTracking(false);
    m_retentionDays->setFixedWidth(140);
    m_retentionDays->setButtonSymbols(QAbstractSpinBox::NoButtons); // typed, or arrow keys and wheel
    m_retentionDays->setAlignment(Qt::AlignRight);
    m_retentionDays->setFocusPolicy(Qt::ClickFocus);
    connect(m_retentionDays, &QSpinBox::valueChanged, this, [this](int days) {
        // Keeps updateRetention from sending the stored number straight back to the core when it
        // writes it into the box.
        if (m_updatingRetention)
            return;
        if (m_retentionStored.value_or(0) > 0)
            setRetention(std::uint32_t(days));
        // Off: the number waits for the switch.
    });

    // Short lines under the control (a wrapped label there would not get its height); the
    // failure, which can be long, wraps across the card below the setting.
    m_retentionText = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_retentionText->setObjectName(QStringLiteral("retention_text"));
    m_retentionError = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_retentionError->setObjectName(QStringLiteral("retention_error"));
    m_retentionError->setWordWrap(true);
    m_retentionError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_retentionError->setContentsMargins(LabeledSetting::kIndent, 0, LabeledSetting::kIndent, 20);
    m_retentionIndicator = new BusyIndicator;
    m_retentionIndicator->setObjectName(QStringLiteral("retention_busy_indicator"));
    m_retentionIndicator->setVisible(false);

    return new SectionCard(
        tr("History Retention"), tr("How long unpinned entries are kept on this device."),
        {spacedSetting(new LabeledSetting(
             tr("Forget unpinned entries older than N days"),
             tr("Off by default. When on, older entries are removed at once, at every start and "
                "every hour; pinned entries are always kept. Each device applies its own setting "
                "to its own history."),
             layoutColumn({layoutRow({m_retentionSwitch, m_retentionDays}, 12), m_retentionText},
                          6))),
         m_retentionError},
        m_retentionIndicator);
}

// Redraws the whole section from the stored number of days, the busy flag and the two message
// texts. An unset m_retentionStored means the setting has not been read yet, which is different
// from a stored 0, meaning off: the switch looks the same, but the text differs.
void PreferenceWidget::updateRetention()
{
    const std::uint32_t days = m_retentionStored.value_or(0);
    // Writing to the box below emits valueChanged. With 45 days stored and another number in the
    // box, the change to 45 would otherwise ask the core to set 45 again.
    m_updatingRetention = true;
    m_retentionSwitch->setOn(days > 0);
    // The number the user is changing stays as typed until the core has answered.
    if (days > 0 && !m_retentionBusy)
        m_retentionDays->setValue(int(qBound<std::uint32_t>(kMinRetentionDays, days, kMaxRetentionDays)));
    m_updatingRetention = false;
    // Locked until the core has answered. The number box stays usable, and setRetention queues
    // what is entered during a change.
    m_retentionSwitch->setEnabled(!m_retentionBusy);

    QString text;
    // Unread and not busy, as after a failed first read, gives no text, and the line is hidden;
    // the error label speaks instead.
    if (!m_retentionStored)
        text = m_retentionBusy ? tr("Reading the setting...") : QString();
    else if (days == 0)
        text = tr("Off: entries stay until the capacity makes room.");
    else if (days == 1)
        text = tr("On: unpinned entries older than 1 day are forgotten.");
    else
        text = tr("On: unpinned entries older than %1 days are forgotten.").arg(days);
    if (!m_retentionResultText.isEmpty())
        text += QLatin1Char('\n') + m_retentionResultText;
    m_retentionText->setText(text);
    m_retentionText->setVisible(!text.isEmpty());
    m_retentionError->setText(m_retentionErrorText);
    m_retentionError->setVisible(!m_retentionErrorText.isEmpty());
    m_retentionIndicator->setVisible(m_retentionBusy);
}

void PreferenceWidget::queryRetention()
{
    // Both a newer read and a change move this counter on, and either makes this read's answer out
    // of date.
    const int query = ++m_retentionQuery;
    m_retentionBusy = true;
    updateRetention();
    auto run = [](QPointer<PreferenceWidget> self, SettingsCore &core, int query) -> QCoro::Task<void> {
        QString error;
        std::optional<std::uint32_t> days;
        try {
            days = co_await core.getHistoryRetention();
        } catch (const std::exception &e) {
            error = PreferenceWidget::tr("Could not read how long entries are kept: %1")
                        .arg(plainFailureText(e));
        } catch (...) {
            error = PreferenceWidget::tr("Could not read how long entries are kept.");
        }
        // Returns without clearing m_retentionBusy, because the newer read or change has set it
        // for itself and clears it when done.
        if (!self || query != self->m_retentionQuery)
            co_return; // the page is gone, or a change came after this read
        // A failed read keeps the last known number and adds the error text beside it.
        if (days)
            self->m_retentionStored = days;
        self->m_retentionErrorText = error;
        self->m_retentionBusy = false;
        self->updateRetention();
    };
    run(QPointer(this), m_settings.core(), query);
}

// Sends a new number of days to the core, 0 meaning off, and then shows the result. One change is
// in flight at a time. m_retentionSetting marks a change, whereas m_retentionBusy is also set by
// reads, so a number entered during a read is sent at once.
QCoro::Task<void> PreferenceWidget::setRetention(std::uint32_t days)
{
    // One slot is enough because later numbers replace earlier ones: with 7 being set, entering
    // 10, 20 and 30 sends 30 next and skips the other two.
    if (m_retentionSetting) {
        // One change at a time, in order: the newest number goes once this one is answered.
        m_retentionPending = days;
        co_return;
    }
    QPointer self(this);
    SettingsCore &core = m_settings.core();
    ++m_retentionQuery; // a read still on its way answers too late to count
    m_retentionSetting = true;
    m_retentionBusy = true;
    // Messages of the previous change go now, so they are not read as the outcome of this one.
    m_retentionErrorText.clear();
    m_retentionResultText.clear();
    updateRetention();
    QString error;
    std::optional<std::uint32_t> forgotten;
    try {
        forgotten = co_await core.setHistoryRetention(days);
    } catch (const std::exception &e) {
        // tr() is static and `error` is local, so this is still valid if the page has been
        // destroyed during the await. Members are touched after the check of `self` below.
        error = tr("Could not change how long entries are kept: %1").arg(plainFailureText(e));
    } catch (...) {
        error = tr("Could not change how long entries are kept.");
    }
    if (!self)
        co_return;
    // Set when the call succeeded, even if it forgot nothing; a count of 0 stores the setting
    // without a message. After a failure m_retentionStored keeps the old number.
    if (forgotten) {
        m_retentionStored = days;
        if (*forgotten == 1)
            m_retentionResultText = tr("1 entry was forgotten just now.");
        else if (*forgotten > 1)
            m_retentionResultText = tr("%1 entries were forgotten just now.").arg(*forgotten);
    }
    m_retentionErrorText = error;
    // Cleared before the queued number is looked at, or the call below would queue it again
    // instead of sending it.
    m_retentionSetting = false;
    m_retentionBusy = false;
    // A number typed meanwhile counts while retention is on (switched off, it waits for the
    // switch like any number typed while off).
    const std::optional<std::uint32_t> pending = std::exchange(m_retentionPending, std::nullopt);
    // With 30 now stored, a queued 14 is sent, while a queued 30 needs no call. After a failed
    // change the comparison is with the older number, which is still the one in force.
    if (pending && m_retentionStored.value_or(0) > 0 && *pending != *m_retentionStored) {
        setRetention(*pending);
        co_return;
    }
    // After a failure the switch and the number show the setting as it was.
    updateRetention();
}

// ---- ignored applications -------------------------------------------------------------------

QWidget *PreferenceWidget::buildIgnoredSection()
{
    m_ignoredList = new QListWidget;
    m_ignoredList->setObjectName(QStringLiteral("ignored_applications"));
    m_ignoredList->setAccessibleName(tr("Ignored applications"));
    m_ignoredList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ignoredList->setFixedSize(kCaptureButtonWidth, 132);
    m_ignoredEmpty = new ThemeLabel(tr("No application is ignored yet."),
                                    Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_ignoredEmpty->setObjectName(QStringLiteral("ignored_empty"));

    m_ignoredName = new QLineEdit;
    m_ignoredName->setObjectName(QStringLiteral("ignored_name"));
    m_ignoredName->setAccessibleName(tr("Application to ignore"));
    m_ignoredName->setPlaceholderText(tr("Application name, e.g. keepassxc"));
    m_ignoredName->setMaxLength(int(IgnoredApplications::kMaxNameLength));
    m_ignoredName->setFixedWidth(kCaptureButtonWidth);
    // Like the page's other controls: focused by a click, never on its own when the page opens.
    m_ignoredName->setFocusPolicy(Qt::ClickFocus);
    m_ignoredList->setFocusPolicy(Qt::ClickFocus);
    m_ignoredAdd = new QPushButton(tr("Add"));
    m_ignoredAdd->setObjectName(QStringLiteral("ignored_add"));
    // Both buttons start disabled to match an empty field and no selection; the signals connected
    // below switch them from then on.
    m_ignoredAdd->setEnabled(false);
    m_ignoredRemove = new QPushButton(tr("Remove"));
    m_ignoredRemove->setObjectName(QStringLiteral("ignored_remove"));
    m_ignoredRemove->setEnabled(false);
    m_ignoredError = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_ignoredError->setObjectName(QStringLiteral("ignored_error"));
    m_ignoredError->setWordWrap(true);
    m_ignoredError->setContentsMargins(LabeledSetting::kIndent, 0, LabeledSetting::kIndent, 20);
    m_ignoredError->setVisible(false);

    // Any edit hides the last error, since it was about the earlier text. A name of spaces alone
    // does not enable Add, because addIgnored trims it to nothing.
    connect(m_ignoredName, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_ignoredAdd->setEnabled(!text.trimmed().isEmpty());
        m_ignoredError->setVisible(false);
    });
    connect(m_ignoredName, &QLineEdit::returnPressed, this, &PreferenceWidget::addIgnored);
    connect(m_ignoredAdd, &QPushButton::clicked, this, &PreferenceWidget::addIgnored);
    connect(m_ignoredRemove, &QPushButton::clicked, this, &PreferenceWidget::removeIgnored);
    connect(m_ignoredList, &QListWidget::itemSelectionChanged, this,
            [this] { m_ignoredRemove->setEnabled(!m_ignoredList->selectedItems().isEmpty()); });

    // The list with its Remove button beside it, at the top.
    auto *listRow = new QWidget;
    auto *listLayout = new QHBoxLayout(listRow);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    listLayout->addWidget(m_ignoredList, 0, Qt::AlignTop);
    listLayout->addWidget(m_ignoredRemove, 0, Qt::AlignTop);
    listLayout->addStretch(1);

    QList<QWidget *> body;
    // Decided when the page is built. The note stands beside the controls rather than replacing
    // them, so the list can still be edited in a Wayland session.
    if (platform::waylandSession()) {
        // Said plainly rather than keeping a list that does nothing here.
        m_ignoredNote = new ThemeLabel(
            tr("In this Wayland session the compositor does not say which application made a "
               "copy, so this list cannot apply here: copies from every application are "
               "recorded. It applies when Tallybird runs in an X11 session."),
            Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
        m_ignoredNote->setObjectName(QStringLiteral("ignored_wayland_note"));
        m_ignoredNote->setWordWrap(true);
        m_ignoredNote->setContentsMargins(LabeledSetting::kIndent, 0, LabeledSetting::kIndent, 12);
        body.append(m_ignoredNote);
    }
    body.append(spacedSetting(new LabeledSetting(
        tr("Applications"),
        tr("Copies made in these applications are never read or stored. A name matches an "
           "application's window class or its program's name, in any letter case. A history "
           "row's menu offers \"Ignore this application\" when the row's application is known."),
        layoutColumn({listRow, m_ignoredEmpty, layoutRow({m_ignoredName, m_ignoredAdd}, 8)}, 8))));
    body.append(m_ignoredError);
    return new SectionCard(tr("Ignored Applications"),
                           tr("Applications whose copies stay out of the history."), body);
}

// Rebuilds the list from the manager, after changes made here as well as elsewhere. The items are
// all replaced, so the selection is carried over by name; if that name has been removed, nothing
// is selected and Remove is disabled.
void PreferenceWidget::updateIgnored()
{
    const QString selected =
        m_ignoredList->currentItem() ? m_ignoredList->currentItem()->text() : QString();
    m_ignoredList->clear();
    for (const QString &name : m_ignored.applications()) {
        // Giving the list as parent also appends the item to it, in the manager's order.
        auto *item = new QListWidgetItem(name, m_ignoredList);
        if (name == selected)
            m_ignoredList->setCurrentItem(item);
    }
    const bool empty = m_ignored.applications().isEmpty();
    m_ignoredList->parentWidget()->setVisible(!empty); // the list and its Remove button
    m_ignoredEmpty->setVisible(empty);
    m_ignoredRemove->setEnabled(!m_ignoredList->selectedItems().isEmpty());
}

void PreferenceWidget::addIgnored()
{
    // Enter in the field gets here even while Add is disabled, so judging an empty name is left to
    // the manager, which answers with an error text or an empty string for success.
    const QString name = m_ignoredName->text().trimmed();
    const QString error = m_ignored.add(name);
    if (!error.isEmpty()) {
        m_ignoredError->setText(error);
        m_ignoredError->setVisible(true);
        return; // the typed name stays for correcting
    }
    // Clearing the field also runs the textChanged handler, which disables Add and hides an
    // earlier error.
    m_ignoredName->clear();
    // This match ignores letter case, so "KeePassXC" selects an entry listed as "keepassxc". The
    // selection shows the user where the name went; with no match it stays as it was.
    const QList<QListWidgetItem *> added = m_ignoredList->findItems(name, Qt::MatchFixedString);
    if (!added.isEmpty())
        m_ignoredList->setCurrentItem(added.front());
}

void PreferenceWidget::removeIgnored()
{
    const QList<QListWidgetItem *> selected = m_ignoredList->selectedItems();
    if (selected.isEmpty())
        return;
    // The text is passed as a copy, so the item may be deleted when the manager's change signal
    // rebuilds the list.
    m_ignored.remove(selected.front()->text());
}

void PreferenceWidget::restyleIgnoredList()
{
    const ColorScheme &s = Theme::instance().scheme();
    // Colours are written with their alpha, which the selection needs: it is the primary colour at
    // 16 percent, so the list's surface shows through.
    auto c = [](const QColor &color) { return color.name(QColor::HexArgb); };
    QColor selection = s.primary;
    selection.setAlphaF(0.16);
    m_ignoredList->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: 4px; outline: none; }"
                       "QListWidget::item { padding: 4px 6px; border-radius: 4px; }"
                       "QListWidget::item:selected { background: %4; color: %2; }")
            .arg(c(s.surface), c(s.onSurface), c(s.outline), c(selection)));
}

} // namespace tallybird
