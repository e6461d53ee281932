#pragma once

// The main window's history page: the clip list over the history manager, with the list
// bindings of the shortcut service, the source availability of the cloud service, and
// activation (write back, paste, or hand file lists to the host) on a row's key or a click.

class QWidget;

namespace tallybird {

class RemoteFilesCore;
struct AppServices;
class WindowHost;

// `remoteFiles`: the core's fetch of another device's files, for activation. Activation hides
// the window, pastes and hands file lists over through `host`. Both must outlive the page.
QWidget *buildHistoryPage(const AppServices &services, RemoteFilesCore &remoteFiles,
                          WindowHost &host, QWidget *parent = nullptr);

} // namespace tallybird
