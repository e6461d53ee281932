#pragma once

// The small line icons of the cloud page, drawn in the theme's colours: the given colour for
// the normal state and the scheme's disabled colour for disabled buttons.

#include <QColor>
#include <QIcon>

namespace tallybird {

enum class CloudIcon {
    refresh,
    unlink,
    save,
    signal,
    link,
    login,
    computer,
    devices,
    eye,
    eyeOff,
};

QIcon cloudIcon(CloudIcon kind, const QColor &color, const QColor &disabled);

} // namespace tallybird
