/*
 * Builds the clip list and wires its activation signal to the task that puts an entry back. Each
 * activation gets its own ActivationPage, carrying the clipboard writer, the source check and the
 * notice callback.
 */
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

    // The connected lambda shares ownership, so the writer outlives this function and serves each
    // activation from this list.
    auto writer = std::shared_ptr<ClipboardWriter>(createSystemClipboardWriter());
    ClipListWidget *list = buildClipListWidget(manager, shortcuts, cloud, parent);
    // The list is also the context object, so the connection ends with it. The manager and the
    // cloud service are captured without ownership and must outlive it.
    QObject::connect(
        list, &ClipListWidget::itemActivated, list,
        [&manager, &remoteFiles, &host, cloud, writer, list](int itemIndex) {
            ActivationPage activation;
            activation.clipboard = writer.get();
            if (cloud)
                activation.isSourceUnavailable = [cloud](const QString &source) {
                    return cloud->isRemoteClipboardSourceUnavailable(source);
                };
            // The weak pointer lets a notice that arrives after the list is destroyed be dropped.
            const QPointer<ClipListWidget> notices = list;
            activation.showNotice = [notices](const QString &text, std::chrono::milliseconds d) {
                if (notices)
                    notices->showNotice(text, d);
            };
            detachListTask(activateClipItem(std::move(activation), host, manager, remoteFiles, itemIndex),
                           "Activation");
        });
    return list;
}

} // namespace tallybird
