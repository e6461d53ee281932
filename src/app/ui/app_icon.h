#pragma once

#include <QIcon>

namespace tallybird {

// The application icon: the pre-rendered sizes of the mark (16 to 256 pixels), each read from
// its file when first asked for; other sizes are scaled from the next larger file.
QIcon appIcon();

} // namespace tallybird
