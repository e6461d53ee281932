#include "history_page.h"

#include "clip_item_activation.h"
#include "clip_item_manager.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "clipboard_writer.h"
#include "cloud_sync_manager.h"
#include "service_registry.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tallybird {

QWidget *buildHistoryPage(ServiceRegistry &services, RemoteFilesCore &remoteFiles, QWidget *parent)
{
    if (!services.contains<ClipItemManager>())
        return new QWidget(parent); // no history service: an empty page
    ClipItemManager &manager = services.read<ClipItemManager>();
    ClipboardShortcutManager *shortcuts = services.contains<ClipboardShortcutManager>()
        ? &services.read<ClipboardShortcutManager>()
        : nullptr;
    CloudSyncManager *cloud =
        services.contains<CloudSyncManager>() ? &services.read<CloudSyncManager>() : nullptr;

    auto writer = std::shared_ptr<ClipboardWriter>(createSystemClipboardWriter());
    auto page = std::make_shared<QPointer<ClipListWidget>>();
    ClipListWidget *list = buildClipListWidget(
        manager, shortcuts, cloud,
        [&manager, &remoteFiles, cloud, writer, page](int itemIndex) {
            ActivationPage activation;
            activation.clipboard = writer.get();
            if (cloud)
                activation.isSourceUnavailable = [cloud](const QString &source) {
                    return cloud->isRemoteClipboardSourceUnavailable(source);
                };
            const QPointer<ClipListWidget> notices = *page;
            activation.showNotice = [notices](const QString &text, std::chrono::milliseconds d) {
                if (notices)
                    notices->showNotice(text, d);
            };
            detachListTask(activateClipItem(std::move(activation), manager, remoteFiles, itemIndex),
                           "Activation");
        },
        parent);
    *page = list;
    return list;
}

} // namespace tallybird
