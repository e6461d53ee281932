#pragma once

// The main window's history page: the clip list over the registered history manager, with the
// list bindings of the shortcut service, the source availability of the cloud service, and
// activation (write back, paste, or hand file lists to the host) on a row's key or a click.

class QWidget;

namespace tallybird {

class RemoteFilesCore;
class ServiceRegistry;

// Without a ClipItemManager in `services` the page is empty; the shortcut and cloud services
// are used when registered. `remoteFiles`: the core's fetch of another device's files, for
// activation; it must outlive the page.
QWidget *buildHistoryPage(ServiceRegistry &services, RemoteFilesCore &remoteFiles,
                          QWidget *parent = nullptr);

} // namespace tallybird
