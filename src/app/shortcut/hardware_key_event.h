#pragma once

#include <QtGlobal>

namespace tallybird {

// One key event as the keyboard state sees it: which physical key, and what it meant.
struct HardwareKeyEvent
{
    enum class Type { Down, Repeat, Up };

    Type type = Type::Down;
    quint64 physicalKey = 0;
    qint64 logicalKey = 0;
    // Made up by the app (a release for a key whose real release was missed), not typed.
    bool synthesized = false;
};

} // namespace tallybird
