/*
 * Puts a chosen history row back on the clipboard and, after a write through the page's
 * ClipboardWriter, pastes it into the application the user came from. activateClipItem drives
 * this: it copies the entry out of the list, fetches missing bytes, then tries a remote file
 * fetch, a local file copy and a plain clipboard write, in that order. The two file steps answer
 * false when the entry is not theirs, true when it is done, and throw on failure, which is logged
 * and ends the activation. The manager supplies the rows, suppresses the echo of a write and marks
 * entries being fetched.
 */
#include "clip_item_activation.h"

#include "clip_item_manager.h"
#include "clipboard_writer.h"
#include "core_lib_api.h"
#include "core_lib_errors.h"
#include "file_list_line.h"
#include "window_host.h"
#include "window_visibility.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace tallybird {

namespace {

// Rethrows the stored exception to find its type, so the pointer must not be null; callers pass
// std::current_exception() from inside a handler. Handlers are tried in order, so a Failure gives
// its own text even if it is also a std::exception.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        return f.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The entry's text decoded as UTF-8 (malformed bytes fail, as for any use of the content).
QStringList pathLines(const ClipItem &entry)
{
    // The optional LF makes CR LF one break instead of two: "a\r\nb\rc" becomes "a\nb\nc", three
    // lines.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n?"));
    QString text = entry.contentAsString();
    text.replace(lineEnd, QStringLiteral("\n"));
    QStringList lines;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// An empty answer means "not an image format"; copyToClipboard relies on it to write nothing for
// such entries.
QString imageMimeType(ClipFormat format)
{
    switch (format) {
    case ClipFormat::jpeg: return QStringLiteral("image/jpeg");
    case ClipFormat::png: return QStringLiteral("image/png");
    case ClipFormat::gif: return QStringLiteral("image/gif");
    case ClipFormat::webp: return QStringLiteral("image/webp");
    case ClipFormat::tiff: return QStringLiteral("image/tiff");
    default: return {};
    }
}

std::string toStd(const QString &s)
{
    return s.toStdString();
}

} // namespace

QStringList parseFilePaths(const ClipItem &entry)
{
    return pathLines(entry);
}

QStringList parseLocalClipboardFilePaths(const ClipItem &entry)
{
    QStringList out;
    for (const QString &line : pathLines(entry)) {
        // Stored lines carry the file names' own characters (decoded once, at capture): a
        // second decoding would turn "a%41.txt" into "aA.txt", another file. Another host, or
        // a file URI without a path, names no local file.
        const QString path = localPathOfFileLine(line).value_or(line);
        // No value from localPathOfFileLine keeps the line as it stands, while a value that is
        // empty marks a file URI without a local path, which is dropped here.
        if (!path.isEmpty())
            out << path;
    }
    return out;
}

QStringList receivedFilePaths(const QString &directory)
{
    const QString path = directory.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        ? QUrl(directory).toLocalFile()
        : directory;
    const QDir dir(path);
    // The absolute check also stops an empty text: QDir would take it as the current directory,
    // and that folder's files would be offered for a move.
    if (!QDir::isAbsolutePath(path) || !dir.exists())
        throw GenericException(QStringLiteral("The folder of received files does not exist."));
    // Lists the top level only, so a received subfolder is handed over as one entry.
    // NoDotAndDotDot keeps the folder itself and its parent out of the move.
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (names.isEmpty())
        throw GenericException(QStringLiteral("The folder of received files is empty."));
    QStringList paths;
    for (const QString &name : names)
        paths << dir.absoluteFilePath(name);
    return paths;
}

// Answers false for anything but a file list from another device, true once the received files are
// on the clipboard, and throws otherwise. The entry is taken by value because the coroutine
// suspends and the caller's copy or the list may change meanwhile.
QCoro::Task<bool> pasteRemoteFileItemIfNeeded(WindowHost &host, ClipItem entry,
                                              ClipItemManager &manager, RemoteFilesCore &core)
{
    if (entry.format() != ClipFormat::fileList)
        co_return false;
    const QString source = entry.sourceClientId().trimmed();
    if (source.isEmpty())
        co_return false;
    const CloudSyncState state = co_await core.getCloudSyncState();
    // A source equal to this device's own id means the files are here, so the entry is left to
    // copyLocalFileItemIfNeeded.
    if (toStd(source) == state.clientId)
        co_return false;
    const QStringList paths = parseFilePaths(entry);
    if (paths.isEmpty())
        throw GenericException(QStringLiteral("Remote file item does not contain any paths."));

    const QString id = entry.id();
    // While this mark is set, activateClipItem returns early for the same id.
    manager.beginRemoteCopy(id);
    try {
        std::vector<std::string> lines;
        lines.reserve(size_t(paths.size()));
        for (const QString &p : paths)
            lines.push_back(toStd(p));
        const RemoteFilePasteResult result =
            co_await core.requestRemoteFilePaste(toStd(source), std::move(lines));
        if (!result.error.empty())
            throw GenericException(QString::fromStdString(result.error));
        // Comes after the awaited fetch because it concerns the next notification; set earlier, it
        // could be used up by something the user copies while the files are on their way.
        manager.suppressNextClipboardNotification();
        const QStringList received = receivedFilePaths(QString::fromStdString(result.directory));
        const WindowHost::Result placed =
            host.putFilesOnClipboard(received, WindowHost::FileOperation::move);
        if (!placed.ok())
            throw GenericException(placed.message);
    } catch (...) {
        // The mark has to go on failure too, or later activations of this entry would return early
        // and it could not be tried again.
        manager.endRemoteCopy(id);
        throw;
    }
    manager.endRemoteCopy(id);
    co_return true;
}

// Does not look at the source device, so it must run after pasteRemoteFileItemIfNeeded has
// declined the entry. A list without any local path answers false and falls through to
// copyToClipboard, which can still offer its URIs.
QCoro::Task<bool> copyLocalFileItemIfNeeded(WindowHost &host, ClipItem entry,
                                            ClipItemManager &manager)
{
    if (entry.format() != ClipFormat::fileList)
        co_return false;
    const QStringList paths = parseLocalClipboardFilePaths(entry);
    if (paths.isEmpty())
        co_return false;
    manager.suppressNextClipboardNotification();
    // A copy leaves the user's originals in place, unlike the move used for received files.
    const WindowHost::Result placed =
        host.putFilesOnClipboard(paths, WindowHost::FileOperation::copy);
    if (!placed.ok())
        throw GenericException(placed.message);
    co_return true;
}

// A row outside the list is ignored, and onWritten is then not called.
void copyToClipboard(ClipboardWriter &clipboard, ClipItemManager &manager, int rowIndex,
                     std::function<void()> onWritten)
{
    const QList<ClipItem> &items = manager.items();
    if (rowIndex < 0 || rowIndex >= items.size())
        return;
    copyToClipboard(clipboard, manager, items[rowIndex], std::move(onWritten));
}

// Does not throw for bad content or a failed write: both are logged, and onWritten is then
// dropped, so no paste follows. The same holds for an entry that yields nothing to write.
void copyToClipboard(ClipboardWriter &clipboard, ClipItemManager &manager, const ClipItem &entry,
                     std::function<void()> onWritten)
{
    std::vector<ClipboardWriteItem> writes;
    try {
        switch (entry.format()) {
        case ClipFormat::plainText:
            // Exactly as stored: no line-ending conversion.
            writes.push_back({QStringLiteral("text/plain"), entry.contentAsString().toUtf8()});
            break;
        case ClipFormat::fileList:
            for (const QString &line : parseFilePaths(entry)) {
                const QUrl uri(line, QUrl::StrictMode);
                if (uri.isValid() && !uri.scheme().isEmpty())
                    writes.push_back({QStringLiteral("text/uri-list"), line.toUtf8()});
            }
            break;
        default:
            if (const QString mime = imageMimeType(entry.format()); !mime.isEmpty())
                writes.push_back({mime, entry.data()});
            break;
        }
    } catch (...) {
        qWarning().noquote() << "Error copying to clipboard:" << errorText(std::current_exception());
        return;
    }
    // Returns before the suppression below, which without a write would swallow the user's next
    // real copy.
    if (writes.empty())
        return;
    manager.suppressNextClipboardNotification();
    try {
        clipboard.write(std::move(writes), std::move(onWritten));
    } catch (...) {
        qWarning().noquote() << "Error copying to clipboard:" << errorText(std::current_exception());
    }
}

QCoro::Task<void> activateClipItem(ActivationPage page, WindowHost &host, ClipItemManager &manager,
                                   RemoteFilesCore &remoteFiles, int rowIndex)
{
    const QList<ClipItem> &items = manager.items();
    if (rowIndex < 0 || rowIndex >= items.size())
        co_return;
    // A copy, not a reference: the list may change while the coroutine is suspended.
    ClipItem entry = items[rowIndex];
    if (entry.data().isEmpty()) {
        // An image away from the view: the list holds no bytes for it, the core does.
        try {
            std::optional<ClipItem> full = co_await manager.entryWithData(rowIndex);
            if (!full)
                co_return;
            entry = std::move(*full);
        } catch (...) {
            qWarning().noquote() << "Error copying to clipboard:"
                                 << errorText(std::current_exception());
            co_return;
        }
    }
    if (manager.isRemoteCopying(entry.id()))
        co_return; // this entry's files are already being fetched

    // Asked for file lists only, since text and images carry their bytes and need no connection to
    // the source.
    if (entry.format() == ClipFormat::fileList && page.isSourceUnavailable
        && page.isSourceUnavailable(entry.sourceClientId())) {
        if (page.showNotice)
            page.showNotice(QCoreApplication::translate("tallybird::ClipItemActivation",
                                                        kSourceUnavailableNotice),
                            kNoticeDuration);
        co_return;
    }

    try {
        // Must come before the local step, which would take another device's paths for paths on
        // this one. A failure ends the activation for the same reason.
        if (co_await pasteRemoteFileItemIfNeeded(host, entry, manager, remoteFiles))
            co_return;
    } catch (...) {
        qWarning().noquote() << "Error pasting remote file item:"
                             << errorText(std::current_exception());
        co_return;
    }
    try {
        // A file list placed here ends the activation: the window is not hidden and nothing is
        // pasted.
        if (co_await copyLocalFileItemIfNeeded(host, entry, manager))
            co_return;
    } catch (...) {
        qWarning().noquote() << "Error copying local file item:"
                             << errorText(std::current_exception());
        co_return;
    }
    if (!page.clipboard)
        co_return;
    // The inner lambda captures nothing and takes the host as a parameter, because its closure is
    // gone after the call while the coroutine is still suspended; captures would dangle.
    copyToClipboard(*page.clipboard, manager, entry, [&host] {
        // Hide (after its 200 ms delay), then paste into the application the user came from.
        [](WindowHost &windowHost) -> QCoro::Task<void> {
            try {
                co_await hideMainWindow(windowHost);
            } catch (...) {
                qWarning().noquote() << "Error hiding the window for paste:"
                                     << errorText(std::current_exception());
                // Without a hidden window the paste could land in our own, so it is skipped.
                co_return;
            }
            const WindowHost::Result pasted = co_await windowHost.pasteIntoPrevious();
            if (!pasted.ok())
                qWarning().noquote() << "Error pasting into the previous window:" << pasted.message;
        }(host);
    });
}

} // namespace tallybird
