#pragma once

#include <QIcon>

namespace tallybird {

// The application icon: the pre-rendered sizes, with the SVG for any other size.
QIcon appIcon();

} // namespace tallybird
