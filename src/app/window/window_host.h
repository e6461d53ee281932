#pragma once

// The host window as the app sees it: the native side that owns the main window, its
// visibility, the paste into the application the user came from, file lists on the system
// clipboard and the end of the process. The app calls it; it never calls the app. The
// process entry creates the one implementation (HostWindow, src/host/) and hands it to the
// start-up sequence as a WindowHost &; tests use a fake.
//
// The window's visibility is the host's state: the app asks isShown() whenever it needs it and
// never keeps a copy. Every clipboard write of the app, including the file lists handed over
// here, must be preceded by the history manager's suppressNextClipboardNotification(); that is
// the caller's job.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace tallybird {

class WindowHost
{
public:
    // Why a call did not do what it was asked.
    enum class Error {
        none,
        noWindow,         // show, hide: there is no main window yet
        pasteUnavailable, // the desktop lets no program type the paste
        noTarget,         // the window to paste into is gone, or was never known
        focusFailed,      // that window would not take the focus
        notPasted,        // its content cannot be pasted there (a terminal, no text)
        pasteFailed,      // the paste keystroke could not be sent
        badFiles,         // no files, or one that is not an absolute local path
        clipboardFailed,  // the clipboard did not take the files
    };

    // The answer of a call that can fail. `message` says what went wrong in words for the
    // diagnostics; it never repeats paths or other clipboard contents.
    struct Result
    {
        Error error = Error::none;
        QString message;
        bool ok() const { return error == Error::none; }
    };

    // What the next paste does with the files put on the clipboard.
    enum class FileOperation { copy, move };

    virtual ~WindowHost() = default;

    // The main window is visible and not minimised.
    virtual bool isShown() const = 0;
    // Shows the main window near the pointer with keyboard focus, remembering the window that
    // had the focus before it.
    virtual Result show() = 0;
    virtual Result hide() = 0;
    // Gives the focus back to the window remembered at the last show and pastes the clipboard
    // there. The app asks only once the main window is hidden. Completes when the paste is
    // typed, or has failed.
    virtual QCoro::Task<Result> pasteIntoPrevious() = 0;
    // Places `paths` (absolute local paths, or file URIs of local files) on the system
    // clipboard as a file list for the next paste to copy or move.
    virtual Result putFilesOnClipboard(const QStringList &paths, FileOperation operation) = 0;
    // Asks whether to exit (the user, in a dialog); true to go on with the exit.
    virtual QCoro::Task<bool> confirmExit() = 0;
    // Ends the process's event loop on its next turn.
    virtual void exit() = 0;
};

} // namespace tallybird
