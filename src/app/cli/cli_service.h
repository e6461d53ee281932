#pragma once

// What the running instance does for the command line: each request (cli_messages.h) served
// through the history's own calls. Listing and searching ask the core (queryClipItems), so
// they see the whole history, not just the part the window has loaded; get, delete, pin,
// clear and add go to the core as the window's actions do; copy puts the entry on the
// clipboard the way activating its row does, without the paste; pause and resume are the
// history manager's. Every failure becomes an answer with a text, never an exception; no
// text of an entry is ever logged.

#include "cli_messages.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace tallybird {
class ClipItemManager;
class ClipboardWriter;
class HistoryCore;
class RemoteFilesCore;
class WindowHost;
} // namespace tallybird

namespace tallybird::cli {

class CommandService
{
public:
    // All must outlive the service.
    CommandService(HistoryCore &core, RemoteFilesCore &remoteFiles, ClipItemManager &manager,
                   ClipboardWriter &clipboard, WindowHost &host);

    QCoro::Task<Answer> handle(Request request);

    // How long a clipboard write may take before copy gives up on it.
    static constexpr std::chrono::milliseconds kClipboardWriteTimeout{5000};

private:
    QCoro::Task<Answer> list(Request request);
    QCoro::Task<Answer> get(Request request);
    QCoro::Task<Answer> copy(Request request);
    QCoro::Task<Answer> add(Request request);
    QCoro::Task<Answer> count();
    QCoro::Task<Answer> forget(Request request);
    Answer pause(const Request &request);
    QCoro::Task<std::string> localClientId();

    HistoryCore &m_core;
    RemoteFilesCore &m_remoteFiles;
    ClipItemManager &m_manager;
    ClipboardWriter &m_clipboard;
    WindowHost &m_host;
};

} // namespace tallybird::cli
