#pragma once

namespace tallybird {

// Receives the tray icon's events; every registered listener gets each event, in registration
// order.
class TrayListener
{
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() {}
    virtual void onTrayIconMouseUp() {}
    virtual void onTrayIconRightMouseDown() {}
    virtual void onTrayIconRightMouseUp() {}
    // An entry of the context menu was chosen; `id` is the entry's TrayMenuItem::id.
    virtual void onTrayMenuItemClick(int id) { (void)id; }
};

} // namespace tallybird
