#pragma once

// The global show/hide hotkey: keeps the recorded combination in the preference store,
// registers it system-wide and, when it fires, clears the history search and toggles the
// main window. Announces a new combination with hotKeyItemChanged(). There is no built-in combination: until one is recorded nothing is registered.

#include "hot_key_item.h"
#include "hotkey_grabber.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tallybird {

class WindowHost;

class HotKeyManager : public QObject
{
    Q_OBJECT

public:
    using OnRegistered = std::function<void(bool registered)>;

    // `onTriggered` runs first on every press (start-up passes the history's
    // clearSearchResults); `toggleMainWindow` then shows or hides the main window (start-up
    // passes hostToggle). Without a `grabber` the platform's backend is used.
    HotKeyManager(std::function<void()> onTriggered, std::function<void()> toggleMainWindow,
                  std::unique_ptr<platform::HotkeyGrabber> grabber = nullptr);
    ~HotKeyManager();
    HotKeyManager(const HotKeyManager &) = delete;
    HotKeyManager &operator=(const HotKeyManager &) = delete;

    // Forgets the current registration, then registers the stored combination.
    void init(OnRegistered onRegistered);

    // Registers `item` (see the class notes in the source for the exact rules) and stores it.
    // `onRegistered` gets false for an invalid combination, true once registered, and is not
    // called when the system refuses a valid combination.
    void registerHotKey(const HotKeyItem &item, OnRegistered onRegistered);

    // Releases the current registration; hotKeyItem stays.
    void unregisterHotKey();

    void onHotKeyTriggered();

    std::optional<platform::HotkeyGrabber::Handle> hotKey() const { return m_hotKey; }
    std::optional<HotKeyItem> hotKeyItem() const { return m_hotKeyItem; }

    // toggleMainWindow through `host`, which must outlive the function.
    static std::function<void()> hostToggle(WindowHost &host);

signals:
    // hotKeyItem became another combination, or none.
    void hotKeyItemChanged();

private:
    void setHotKeyItem(std::optional<HotKeyItem> item);

    HotKeyItem readHotKeyPrefs() const;
    void writeHotKeyPrefs(const HotKeyItem &item) const;

    std::function<void()> m_onTriggered;
    std::function<void()> m_toggleMainWindow;
    std::unique_ptr<platform::HotkeyGrabber> m_grabber;
    std::optional<platform::HotkeyGrabber::Handle> m_hotKey;
    std::optional<HotKeyItem> m_hotKeyItem;
};

} // namespace tallybird
