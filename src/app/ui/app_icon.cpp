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
    // Built once: adding a file decodes it, and the window, the title bar and the tray all
    // ask for the icon during start-up. Never destroyed (pixmaps must not outlive the
    // application object, and the icon is needed until the end).
    static const QIcon *const icon = [] {
        initAssetResources();
        // Pre-rendered pixmaps stay crisp at the small tray and title-bar sizes, where a
        // scaled SVG would blur its thin strokes. The drawing itself is not added: its 256
        // pixels duplicate the largest file, and reading it loads the SVG image plugin.
        auto *built = new QIcon;
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            built->addFile(QStringLiteral(":/assets/app_icon_%1.png").arg(size), QSize(size, size));
        return built;
    }();
    return *icon;
}

} // namespace tallybird
