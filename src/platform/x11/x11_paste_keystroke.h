#pragma once

#include "paste_keystroke.h"

#include <memory>

namespace tallybird::platform {

class X11Connection;

// Types the paste chord with the XTest extension, so the target sees real key events.
class X11PasteKeystroke final : public PasteKeystroke
{
public:
    explicit X11PasteKeystroke(std::shared_ptr<X11Connection> connection);

    QString sendPaste(NativeWindow target) override;

private:
    bool targetIsTerminal(NativeWindow target);

    std::shared_ptr<X11Connection> m_x;
};

} // namespace tallybird::platform
