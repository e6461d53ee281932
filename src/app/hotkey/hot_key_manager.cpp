/*
 * Ties one system-wide hotkey to the preference store and two callbacks. init() drops any
 * registration and feeds the stored combination to registerHotKey(), which asks the grabber for a
 * handle and saves the combination; a press then arrives in onHotKeyTriggered(). Handle and
 * combination are separate state: a combination without a handle was refused by the system or
 * released by unregisterHotKey().
 */
#include "hot_key_manager.h"

#include "window_visibility.h"

#include <QSettings>

namespace tallybird {

namespace {

QSettings preferences()
{
    return QSettings(QStringLiteral("Tallybird"), QStringLiteral("Tallybird"));
}

} // namespace

std::function<void()> HotKeyManager::hostToggle(WindowHost &host)
{
    return [&host] { toggleMainWindow(host); };
}

HotKeyManager::HotKeyManager(std::function<void()> onTriggered, std::function<void()> toggleMainWindow,
                             std::unique_ptr<platform::HotkeyGrabber> grabber)
    : m_onTriggered(std::move(onTriggered)),
      m_toggleMainWindow(std::move(toggleMainWindow)),
      m_grabber(grabber ? std::move(grabber) : platform::HotkeyGrabber::createPlatform())
{
}

HotKeyManager::~HotKeyManager()
{
    // The grabber's callback captures this, so the registration is released before the members it
    // uses go away.
    unregisterHotKey();
}

void HotKeyManager::init(OnRegistered onRegistered)
{
    unregisterHotKey();
    // With the item cleared, loading the same combination again still emits hotKeyItemChanged().
    setHotKeyItem(std::nullopt);
    registerHotKey(readHotKeyPrefs(), std::move(onRegistered));
}

void HotKeyManager::setHotKeyItem(std::optional<HotKeyItem> item)
{
    if (m_hotKeyItem == item)
        return;
    m_hotKeyItem = std::move(item);
    emit hotKeyItemChanged();
}

// 1. An invalid combination is refused and forgotten; nothing is stored.
// 2. The combination already registered is not registered or stored again.
// 3. Otherwise the new registration is made first and the previous one released after it;
//    the combination becomes hotKeyItem and is stored even when the system refused it, so
//    the page keeps showing it and the next start tries again.
void HotKeyManager::registerHotKey(const HotKeyItem &item, OnRegistered onRegistered)
{
    if (!item.isValidate()) {
        unregisterHotKey();
        setHotKeyItem(std::nullopt);
        if (onRegistered)
            onRegistered(false);
        return;
    }
    // The handle must exist too: after a refusal the item is equal but the handle is empty, so the
    // same combination is tried again.
    if (m_hotKey && m_hotKeyItem == item) {
        if (onRegistered)
            onRegistered(true);
        return;
    }

    platform::HotkeyGrabber::Modifiers modifiers;
    modifiers.alt = item.alt;
    modifiers.shift = item.shift;
    modifiers.control = item.ctrl;
    modifiers.meta = item.meta;
    const auto handle = m_grabber->create(std::uint32_t(item.key), modifiers, [this] { onHotKeyTriggered(); });

    // Disposes whatever m_hotKey holds, so the new handle is stored only afterwards; the other way
    // round the new registration would be released and the old one kept.
    unregisterHotKey();
    m_hotKey = handle;
    setHotKeyItem(item);
    writeHotKeyPrefs(item);
    if (handle && onRegistered)
        onRegistered(true);
}

void HotKeyManager::unregisterHotKey()
{
    if (m_hotKey)
        m_grabber->dispose(*m_hotKey);
    m_hotKey.reset();
}

void HotKeyManager::onHotKeyTriggered()
{
    // Calling an empty std::function throws, hence both checks.
    if (m_onTriggered)
        m_onTriggered();
    if (m_toggleMainWindow)
        m_toggleMainWindow();
}

// Missing entries read as false and 0. With nothing stored no modifier is set, so registerHotKey()
// refuses the item and reports false.
HotKeyItem HotKeyManager::readHotKeyPrefs() const
{
    const QSettings store = preferences();
    HotKeyItem item;
    item.alt = store.value(QStringLiteral("showMainMenu.alt"), false).toBool();
    item.ctrl = store.value(QStringLiteral("showMainMenu.ctrl"), false).toBool();
    item.shift = store.value(QStringLiteral("showMainMenu.shift"), false).toBool();
    item.meta = store.value(QStringLiteral("showMainMenu.meta"), false).toBool();
    item.key = store.value(QStringLiteral("showMainMenu.key"), 0).toInt();
    return item;
}

void HotKeyManager::writeHotKeyPrefs(const HotKeyItem &item) const
{
    QSettings store = preferences();
    store.setValue(QStringLiteral("showMainMenu.alt"), item.alt);
    store.setValue(QStringLiteral("showMainMenu.ctrl"), item.ctrl);
    store.setValue(QStringLiteral("showMainMenu.shift"), item.shift);
    store.setValue(QStringLiteral("showMainMenu.meta"), item.meta);
    store.setValue(QStringLiteral("showMainMenu.key"), item.key);
}

} // namespace tallybird
