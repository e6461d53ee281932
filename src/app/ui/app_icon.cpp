#include "app_icon.h"

// The icon resources are compiled into a static library: registering them explicitly keeps
// the linker from dropping them.
static void initAssetResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace tallybird {

QIcon appIcon()
{
    initAssetResources();
    // Pre-rendered pixmaps stay crisp at the small tray and title-bar sizes, where a scaled
    // SVG would blur its thin strokes.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/assets/app_icon_%1.png").arg(size), QSize(size, size));
    icon.addFile(QStringLiteral(":/assets/app_icon.svg"));
    return icon;
}

} // namespace tallybird
