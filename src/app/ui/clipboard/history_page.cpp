#include "history_page.h"

#include "app_services.h"
#include "clip_item_activation.h"
#include "clip_item_manager.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "clipboard_writer.h"
#include "cloud_sync_manager.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tallybird {

QWidget *buildHistoryPage(const AppServices &services, RemoteFilesCore &remoteFiles,
                          WindowHost &host, QWidget *parent)
{
    ClipItemManager &manager = services.clipItems;
    ClipboardShortcutManager *shortcuts = &services.shortcuts;
    CloudSyncManager *cloud = &services.cloud;

    auto writer = std::shared_ptr<ClipboardWriter>(createSystemClipboardWriter());
    auto page = std::make_shared<QPointer<ClipListWidget>>();
    ClipListWidget *list = buildClipListWidget(
        manager, shortcuts, cloud,
        [&manager, &remoteFiles, &host, cloud, writer, page](int itemIndex) {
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
            detachListTask(activateClipItem(std::move(activation), host, manager, remoteFiles, itemIndex),
                           "Activation");
        },
        parent);
    *page = list;
    return list;
}

} // namespace tallybird
