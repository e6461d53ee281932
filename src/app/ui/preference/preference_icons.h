#pragma once

// The small line icons of the preferences page, drawn in a given colour so they follow the
// theme.

#include <QColor>
#include <QIcon>

namespace tallybird {

enum class PreferenceIcon { keyboardCommand, doubleArrowDown, doubleArrowUp, search, restart };

QIcon preferenceIcon(PreferenceIcon kind, const QColor &color);

} // namespace tallybird
