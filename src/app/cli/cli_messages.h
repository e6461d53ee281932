#pragma once

// What the command line asks the running instance and what it answers: the payloads of the
// frames (cli_frame.h), in the bridge's little-endian wire codec (wire.h). A request names its
// command and carries that command's fields, nothing else; an answer carries a status and a
// message, and, when the command succeeded, its result. Decoding is strict: an unknown
// command or format, a bool other than 0 or 1, a count out of range and trailing bytes are
// errors (WireError).

#include "clip_format.h"
#include "records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallybird::cli {

enum class Command : std::uint8_t {
    list = 1,  // limit -> entries, newest first
    search,    // data (the query), limit -> entries
    get,       // ids[0] -> entries[0] and data (its bytes)
    copy,      // ids[0]: the entry goes on the clipboard
    add,       // format, data -> flag (stored), id
    remove,    // ids -> count (how many were in the history), total (how many different ids)
    setPinned, // ids[0], pinned (notFound status when there is no such entry)
    count,     // -> count (unpinned entries), total, flag (the count stopped at kMaxEntries)
    clear,     // -> count (entries removed)
    pause,     // minutes (0: until resumed) -> time (when it ends, ms since the epoch; 0: never)
    resume,    // -> flag (recording was paused)
    forget,    // data (a text) -> count (entries removed)
};
inline constexpr int kLastCommand = int(Command::forget);

// Bounds the instance holds a request to.
inline constexpr std::uint32_t kMaxEntries = 10000;
inline constexpr std::uint32_t kMaxPauseMinutes = 7 * 24 * 60;

struct Request
{
    Command command = Command::list;
    std::uint32_t limit = 0;
    QByteArray data;
    std::vector<std::string> ids;
    ClipFormat format = ClipFormat::plainText;
    bool pinned = false;
    std::uint32_t minutes = 0;
    bool operator==(const Request &) const = default;
};

enum class Status : std::uint8_t {
    ok = 0,
    failed = 1,   // `message` says why
    notFound = 2, // no such entry; `message` names it
};

struct Answer
{
    Status status = Status::ok;
    QString message;
    Command command = Command::list; // of the request answered (only sent with ok)
    std::vector<ClipItemInfo> entries;
    std::string localClientId; // this device's id, for telling its entries from others'
    QByteArray data;
    std::uint32_t count = 0;
    std::uint32_t total = 0;
    bool flag = false;
    std::int64_t time = 0;
    std::string id;
    bool operator==(const Answer &) const = default;

    static Answer failure(Status status, QString message)
    {
        Answer a;
        a.status = status;
        a.message = std::move(message);
        return a;
    }
};

// The formats as the command line names them: text, files, png, jpeg, gif, webp, tiff.
QString formatWord(ClipFormat format);
std::optional<ClipFormat> formatFromWord(const QString &word);

QByteArray encodeRequest(const Request &request);
Request decodeRequest(const QByteArray &payload); // throws wire::WireError
QByteArray encodeAnswer(const Answer &answer);
Answer decodeAnswer(const QByteArray &payload); // throws wire::WireError

} // namespace tallybird::cli
