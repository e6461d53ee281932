/*
 * Carries out decoded requests against the history, the recording state and the clipboard, and
 * turns every outcome into an Answer. handle picks the work by command and awaits it inside one
 * try block, so an exception from any step becomes a failed answer instead of reaching the server.
 * Commands on a single entry look up its info first and its bytes second, and report it as not
 * found if either comes back empty. The service keeps references only, so the objects it was built
 * with must outlive every running task.
 */
#include "cli_service.h"

#include "clip_item.h"
#include "clip_item_activation.h"
#include "clip_item_manager.h"
#include "clipboard_writer.h"
#include "core_lib_errors.h"
#include "file_list_line.h"
#include "history_core.h"
#include "image_header.h"
#include "pending_result.h"
#include "window_host.h"
#include "wire.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tallybird::cli {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::CommandService", text);
}

Bytes toBytes(const QByteArray &data)
{
    return Bytes(data.begin(), data.end());
}

QByteArray toQByteArray(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

Answer ok(Command command)
{
    Answer a;
    a.command = command;
    return a;
}

Answer failed(const QString &text)
{
    return Answer::failure(Status::failed, text);
}

Answer noSuchEntry(const std::string &id)
{
    return Answer::failure(Status::notFound,
                           tr("There is no entry %1 in the history.").arg(QString::fromStdString(id)));
}

QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return plainFailureText(e);
    } catch (...) {
        return tr("an unknown failure");
    }
}

// The lines of a file list given to add: absolute paths or file URIs, one a line, as the
// history stores them (file URIs whose characters are the names' own). None, and `error`,
// when a line is neither.
std::optional<QByteArray> fileListFrom(const QByteArray &data, QString *error)
{
    // One bad line rejects the whole list, so a file list is never stored in part.
    QList<QByteArray> lines;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Only the test is trimmed: blanks around a path may belong to the file's name and are
        // kept. Skipping blank lines also absorbs the empty piece that split() gives after a final
        // line end.
        if (line.trimmed().isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const std::optional<QByteArray> stored = fileListLine(text);
            if (!stored) {
                *error = tr("'%1' is not a file URI the history can keep.").arg(text);
                return std::nullopt;
            }
            lines << *stored;
        } else if (QDir::isAbsolutePath(text) && !line.contains('\0')) {
            lines << QByteArray("file://") + QDir::fromNativeSeparators(text).toUtf8();
        } else {
            *error = tr("'%1' is neither an absolute path nor a file URI.").arg(text);
            return std::nullopt;
        }
    }
    // Input made of blank lines only gets this far, since the loop skips them without an error.
    if (lines.isEmpty()) {
        *error = tr("The file list names no files.");
        return std::nullopt;
    }
    return lines.join('\n');
}

} // namespace

CommandService::CommandService(HistoryCore &core, RemoteFilesCore &remoteFiles,
                               ClipItemManager &manager, ClipboardWriter &clipboard, WindowHost &host)
    : m_core(core), m_remoteFiles(remoteFiles), m_manager(manager), m_clipboard(clipboard), m_host(host)
{
}

QCoro::Task<Answer> CommandService::handle(Request request)
{
    // The co_await in each "co_return co_await" matters: it makes exceptions of the called
    // coroutine surface inside this try, where the catch below can answer them.
    try {
        switch (request.command) {
        case Command::list:
        case Command::search:
            co_return co_await list(std::move(request));
        case Command::get:
            co_return co_await get(std::move(request));
        case Command::copy:
            co_return co_await copy(std::move(request));
        case Command::add:
            co_return co_await add(std::move(request));
        case Command::remove: {
            std::vector<std::string> ids = request.ids;
            // unique() removes adjacent duplicates only, hence the sort. The ids b, a, b give a
            // total of 2, which the client compares with the count to see whether some id named no
            // entry.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            Answer a = ok(request.command);
            a.total = std::uint32_t(ids.size());
            a.count = co_await m_core.deleteClipItems(std::move(ids));
            co_return a;
        }
        case Command::setPinned: {
            // front() needs at least one id in the request; get and copy depend on the same.
            const std::string id = request.ids.front();
            if (!co_await m_core.setClipItemPinned(id, request.pinned))
                co_return noSuchEntry(id);
            co_return ok(request.command);
        }
        case Command::count:
            co_return co_await count();
        case Command::clear: {
            Answer a = ok(request.command);
            a.count = co_await m_core.clearClipHistory();
            co_return a;
        }
        case Command::pause:
            co_return pause(request);
        case Command::resume: {
            Answer a = ok(request.command);
            // Read before resuming, as the answer must tell whether recording was paused until
            // now.
            a.flag = m_manager.isPaused();
            m_manager.resumeRecording();
            co_return a;
        }
        case Command::forget:
            co_return co_await forget(std::move(request));
        }
        co_return failed(tr("Unknown command."));
    } catch (...) {
        co_return failed(currentErrorText());
    }
}

QCoro::Task<std::string> CommandService::localClientId()
{
    // The id only helps to label entries, so failing to get it must not fail the command that
    // asked.
    try {
        const CloudSyncState state = co_await m_core.getCloudSyncState();
        co_return state.clientId;
    } catch (...) {
        co_return std::string(); // entries of this device are still the ones without a source
    }
}

QCoro::Task<Answer> CommandService::list(Request request)
{
    Answer a = ok(request.command);
    a.localClientId = co_await localClientId();
    // Brings any requested limit into range: 0 becomes 1 and 50000 becomes 10000.
    const std::uint32_t limit = std::clamp<std::uint32_t>(request.limit, 1, kMaxEntries);
    // Built beforehand: GCC 12 frees a temporary of a conditional inside co_await twice.
    Bytes query;
    // list leaves the query empty, so one call to the core serves both commands.
    if (request.command == Command::search)
        query = toBytes(request.data);
    a.entries = co_await m_core.queryClipItems(std::move(query), limit);
    co_return a;
}

QCoro::Task<Answer> CommandService::get(Request request)
{
    const std::string id = request.ids.front();
    // A missing entry shows as an info with an empty id, not as an exception.
    ClipItemInfo info = co_await m_core.getClipItemInfo(id);
    if (info.id.empty())
        co_return noSuchEntry(id);
    const Bytes data = co_await m_core.getClipItemData(id);
    if (data.empty())
        co_return noSuchEntry(id); // deleted meanwhile: the history keeps no empty entries
    Answer a = ok(request.command);
    a.localClientId = co_await localClientId();
    a.data = toQByteArray(data);
    info.text.clear(); // the bytes come once, in `data`
    a.entries.push_back(std::move(info));
    co_return a;
}

QCoro::Task<Answer> CommandService::copy(Request request)
{
    const std::string id = request.ids.front();
    const ClipItemInfo info = co_await m_core.getClipItemInfo(id);
    if (info.id.empty())
        co_return noSuchEntry(id);
    const Bytes data = co_await m_core.getClipItemData(id);
    if (data.empty())
        co_return noSuchEntry(id);
    // The bytes alone are not enough to write an entry; a format name without a match here is
    // refused with its name in the message.
    const std::optional<formats::Format> format = formats::formatFromName(info.format);
    if (!format)
        co_return failed(tr("The entry's format (%1) is not one this Tallybird can put on the clipboard.")
                             .arg(QString::fromStdString(info.format)));
    ClipItem::Options options;
    options.id = QString::fromStdString(info.id);
    options.pinned = info.pinned;
    options.copiedAt = info.copiedAt;
    options.sourceApp = QString::fromStdString(info.sourceApp);
    const ClipItem entry(fromBridgeFormat(*format), QString::fromStdString(info.sourceClientId), false,
                         false, toQByteArray(data), options);

    if (entry.format() == ClipFormat::fileList) {
        // As the row's activation does: another device's files are fetched first.
        if (m_manager.isRemoteCopying(entry.id()))
            co_return failed(tr("The entry's files are being fetched already."));
        // The two helpers are tried in this order and return true when they dealt with the entry.
        // A file list never reaches the plain clipboard write below; one that neither helper takes
        // is an error.
        if (co_await pasteRemoteFileItemIfNeeded(m_host, entry, m_manager, m_remoteFiles))
            co_return ok(request.command);
        if (co_await copyLocalFileItemIfNeeded(m_host, entry, m_manager))
            co_return ok(request.command);
        co_return failed(tr("The entry names no local files."));
    }

    PendingResult<bool> written; // the first of the write and the timeout wins
    // Armed before the write starts, so the wait below ends even if the write never reports back.
    // Both lambdas hold their own copy of the result, so the later one may still complete it after
    // this coroutine is gone.
    QTimer::singleShot(kClipboardWriteTimeout, [written] { written.complete(false); });
    copyToClipboard(m_clipboard, m_manager, entry, [written] { written.complete(true); });
    if (!co_await written)
        co_return failed(tr("The entry could not be put on the clipboard."));
    co_return ok(request.command);
}

QCoro::Task<Answer> CommandService::add(Request request)
{
    QByteArray data = std::move(request.data);
    if (data.isEmpty())
        co_return failed(tr("There is nothing to add: the input is empty."));
    // The command line checks this bound while reading, but the service judges what actually
    // arrives over the socket.
    if (data.size() > ClipItemManager::kMaxStoredBytes)
        co_return failed(tr("The input is %1 MiB; the history keeps entries of at most %2 MiB.")
                             .arg(data.size() >> 20)
                             .arg(ClipItemManager::kMaxStoredBytes >> 20));
    switch (request.format) {
    case ClipFormat::plainText:
        // Checked on the raw bytes, because a conversion to QString would silently put replacement
        // characters in place of invalid ones.
        if (!wire::isValidUtf8(reinterpret_cast<const std::uint8_t *>(data.constData()), size_t(data.size())))
            co_return failed(tr("The input is not UTF-8 text."));
        break;
    case ClipFormat::fileList: {
        QString error;
        const std::optional<QByteArray> lines = fileListFrom(data, &error);
        if (!lines)
            co_return failed(error);
        // From here on the normalised lines stand in for the raw input, so the entry is built from
        // the form the history keeps.
        data = *lines;
        break;
    }
    default: {
        // The image type is read from the bytes and compared as a word, so rasterFormatOf and
        // formatWord must spell formats alike. JPEG data added as png is refused with "The input
        // is a jpeg image, not png."; an empty result means no image format was recognised.
        const QByteArray actual = rasterFormatOf(data);
        const QByteArray wanted = formatWord(request.format).toLatin1();
        if (actual != wanted)
            co_return failed(actual.isEmpty()
                                 ? tr("The input is not a %1 image.").arg(QString::fromLatin1(wanted))
                                 : tr("The input is a %1 image, not %2.")
                                       .arg(QString::fromLatin1(actual), QString::fromLatin1(wanted)));
        break;
    }
    }
    const ClipItem entry(request.format, QString(), false, false, data);
    ClipboardListItem record = entry.toListItem();
    if (entry.format() == ClipFormat::fileList)
        record.sourceClientId = co_await localClientId(); // other devices fetch them from here
    Answer a = ok(request.command);
    a.id = entry.id().toStdString();
    // An ok answer to add therefore carries a true flag; a false one turns into a failure below.
    a.flag = co_await m_core.addClipItemToList(std::move(record));
    if (!a.flag)
        co_return failed(tr("The history did not store the entry."));
    co_return a;
}

QCoro::Task<Answer> CommandService::count()
{
    // Counts by fetching entries with an empty query, so the numbers cover at most kMaxEntries of
    // them.
    const std::vector<ClipItemInfo> entries = co_await m_core.queryClipItems({}, kMaxEntries);
    Answer a = ok(Command::count);
    a.total = std::uint32_t(entries.size());
    a.count = std::uint32_t(std::count_if(entries.begin(), entries.end(),
                                          [](const ClipItemInfo &e) { return !e.pinned; }));
    // With 12 entries, 3 of them pinned, the total is 12, the count 9 and the flag false. A
    // history of exactly 10000 sets the flag too, as the query cannot show whether more exist.
    a.flag = entries.size() >= kMaxEntries;
    co_return a;
}

QCoro::Task<Answer> CommandService::forget(Request request)
{
    // The entries holding exactly this text, as text or as a file list; a text piped with
    // one line end after it also matches the entry without it (what `echo` sends).
    std::vector<QByteArray> texts{request.data};
    QByteArray trimmed = request.data;
    // Takes off one line end at most: "abc\r\n" also tries "abc", while "abc\n\n" also tries
    // "abc\n" but not "abc". A lone line end leaves nothing and adds no second text.
    if (trimmed.endsWith('\n')) {
        trimmed.chop(1);
        if (trimmed.endsWith('\r'))
            trimmed.chop(1);
        if (!trimmed.isEmpty())
            texts.push_back(trimmed);
    }
    // An id is computed from format and content, so the entries need not be searched. Two texts in
    // two formats give up to four ids; those that match no entry are expected and are not reported
    // as errors.
    std::vector<std::string> ids;
    for (const QByteArray &text : texts)
        for (const ClipFormat format : {ClipFormat::plainText, ClipFormat::fileList})
            ids.push_back(ClipItem::idFor(format, text).toStdString());
    Answer a = ok(request.command);
    a.count = co_await m_core.deleteClipItems(std::move(ids));
    co_return a;
}

Answer CommandService::pause(const Request &request)
{
    Answer a = ok(request.command);
    // Zero minutes pauses without an end and leaves the answer's time at 0, which the client
    // prints as "until resumed".
    if (request.minutes == 0) {
        m_manager.pauseRecording(std::nullopt);
    } else {
        // Longer pauses are shortened without an error: the bound is 7 * 24 * 60 = 10080 minutes,
        // so 20000 becomes 10080.
        const std::uint32_t minutes = std::min(request.minutes, kMaxPauseMinutes);
        m_manager.pauseRecording(std::chrono::minutes(minutes));
        // Asked of the manager after the pause has begun, so the client shows the end that is in
        // force, including any shortening above.
        a.time = m_manager.pausedUntil().toMSecsSinceEpoch();
    }
    return a;
}

} // namespace tallybird::cli
