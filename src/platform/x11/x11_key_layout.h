#pragma once

#include "key_layout.h"

#include <memory>

namespace tallybird::platform {

class X11Connection;

// Reads the X keyboard map (XKB): the keysym at shift level 0 of the active group.
class X11KeyLayout final : public KeyLayout
{
public:
    explicit X11KeyLayout(std::shared_ptr<X11Connection> connection);

    NativeKeyInfo lookup(quint32 nativeScanCode) override;

    // The mapping from a keysym to key info, without a server (exposed for tests).
    static NativeKeyInfo infoForKeysym(unsigned long keysym);

private:
    std::shared_ptr<X11Connection> m_x;
};

} // namespace tallybird::platform
