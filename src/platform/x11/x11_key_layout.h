#pragma once

// The keyboard layout on X11, read from the X server.

#include "key_layout.h"

#include <memory>

namespace tallybird::platform {

class X11Connection;

// Reads the X server's keyboard map (XKB): the keysym at shift level 0 of the active group,
// mapped to key info as the other Linux backends do (XkbKeyLayout::infoForKeysym).
class X11KeyLayout final : public KeyLayout
{
public:
    explicit X11KeyLayout(std::shared_ptr<X11Connection> connection);

    NativeKeyInfo lookup(quint32 nativeScanCode) override;

private:
    std::shared_ptr<X11Connection> m_x;
};

} // namespace tallybird::platform
