#pragma once

// Activating a history row: the entry goes back on the clipboard. Text and images are written
// by the app and then pasted into the application the user came from (the window hides
// first); a file list of this device is handed to the host window as a file copy; a file list
// copied on another device is first fetched from that device by the core and then handed to
// the host as the received files, for a move. Every write is preceded by the history manager's
// suppressNextClipboardNotification, so it does not come back as a new entry.
//
// Failures are printed as one diagnostic line (never with the entry's content) and show
// nothing to the user, except the notice for a source device that cannot be reached.

#include "clip_item.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <functional>

namespace tallybird {

class ClipItemManager;
class ClipboardWriter;
class RemoteFilesCore;
class WindowHost;

inline constexpr auto kSourceUnavailableNotice =
    "Connection failed to the source client for this clipboard entry.";
inline constexpr std::chrono::milliseconds kNoticeDuration{4000};

// What the history page offers an activation.
struct ActivationPage
{
    ClipboardWriter *clipboard = nullptr; // required
    // isRemoteClipboardSourceUnavailable of the cloud service; empty: never unavailable.
    std::function<bool(const QString &sourceClientId)> isSourceUnavailable;
    // The page's notice area; empty when the page has none.
    std::function<void(const QString &text, std::chrono::milliseconds duration)> showNotice;
};

// `host` must outlive the task (it hides the window and pastes after the write);
// `remoteFiles`: the core's fetch of another device's files.
QCoro::Task<void> activateClipItem(ActivationPage page, WindowHost &host, ClipItemManager &manager,
                                   RemoteFilesCore &remoteFiles, int rowIndex);

QCoro::Task<bool> pasteRemoteFileItemIfNeeded(WindowHost &host, ClipItem entry,
                                              ClipItemManager &manager, RemoteFilesCore &core);
QCoro::Task<bool> copyLocalFileItemIfNeeded(WindowHost &host, ClipItem entry,
                                            ClipItemManager &manager);
void copyToClipboard(ClipboardWriter &clipboard, ClipItemManager &manager, int rowIndex,
                     std::function<void()> onWritten);
// The same for an entry that carries its bytes.
void copyToClipboard(ClipboardWriter &clipboard, ClipItemManager &manager, const ClipItem &entry,
                     std::function<void()> onWritten);

// The path lines of a file list as stored (file URI texts): CR LF and lone CR split lines,
// lines trimmed, empty lines dropped.
QStringList parseFilePaths(const ClipItem &entry);
// The same lines as local paths: file URIs become native paths (percent-escapes decoded); a
// file URI that names no local path is dropped; other lines stay as they are.
QStringList parseLocalClipboardFilePaths(const ClipItem &entry);

// The files the core received for a remote entry: every entry of `directory` (an absolute
// path or a file URI), hidden ones included, as absolute paths in name order. Fails with
// GenericException when the folder does not exist or is empty.
QStringList receivedFilePaths(const QString &directory);

} // namespace tallybird
