/*
 * Translates requests and answers to and from the payload bytes of a frame. Each encoder has a
 * decoder that reads the same fields in the same order, chosen by a command byte; an answer puts
 * its status and message before that byte. The format has no field names, so a change to one side
 * has to be made to the other as well. Decoders check values before casting or using them and
 * throw WireError on a bad one, while encoders write what they are given.
 */
#include "cli_messages.h"

#include "wire.h"

namespace tallybird::cli {

namespace {

using wire::Reader;
using wire::VectorWriter;
using wire::WireError;

QByteArray toQByteArray(const wire::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

void writeData(VectorWriter &w, const QByteArray &data)
{
    w.writeBytes(data.constData(), size_t(data.size()));
}

// Copies the bytes out of the view, so the result does not depend on the payload buffer staying
// alive.
QByteArray readData(Reader &r)
{
    const std::string_view view = r.readBytesView();
    return QByteArray(view.data(), qsizetype(view.size()));
}

// Any byte but 0 and 1 is an error, so each flag has a single encoding; what names the field in
// the message.
bool readStrictBool(Reader &r, const char *what)
{
    const std::uint8_t v = r.readU8();
    if (v > 1)
        throw WireError(std::string(what) + " is " + std::to_string(v) + ", not 0 or 1");
    return v == 1;
}

std::string readId(Reader &r)
{
    std::string id = r.readString();
    if (id.empty())
        throw WireError("empty entry id");
    return id;
}

// The range check has to come before the cast. It relies on the commands being numbered without
// gaps from 1 to kLastCommand, so a new last command has to move that constant.
Command readCommand(Reader &r)
{
    const std::uint8_t c = r.readU8();
    if (c < 1 || c > kLastCommand)
        throw WireError("unknown command " + std::to_string(c));
    return Command(c);
}

} // namespace

QString formatWord(ClipFormat format)
{
    switch (format) {
    case ClipFormat::fileList: return QStringLiteral("files");
    case ClipFormat::plainText: return QStringLiteral("text");
    case ClipFormat::jpeg: return QStringLiteral("jpeg");
    case ClipFormat::png: return QStringLiteral("png");
    case ClipFormat::gif: return QStringLiteral("gif");
    case ClipFormat::webp: return QStringLiteral("webp");
    case ClipFormat::tiff: return QStringLiteral("tiff");
    }
    // Reached only for a value outside the enumerators; the empty word then stands for no format.
    return {};
}

// Searches through formatWord, so the two directions cannot drift apart. The match is
// case-sensitive.
std::optional<ClipFormat> formatFromWord(const QString &word)
{
    for (const ClipFormat format : kAllClipFormats)
        if (formatWord(format) == word)
            return format;
    return std::nullopt;
}

QByteArray encodeRequest(const Request &request)
{
    VectorWriter w;
    w.writeU8(std::uint8_t(request.command));
    switch (request.command) {
    case Command::list:
        w.writeU32(request.limit);
        break;
    case Command::search:
        writeData(w, request.data);
        w.writeU32(request.limit);
        break;
    case Command::get:
    case Command::copy:
        // With no id an empty string is written, which keeps the layout intact; readId on the
        // other side then refuses it.
        w.writeString(request.ids.empty() ? std::string() : request.ids.front());
        break;
    case Command::add:
        w.writeU8(std::uint8_t(request.format));
        writeData(w, request.data);
        break;
    case Command::remove:
        w.writeLength(request.ids.size());
        for (const std::string &id : request.ids)
            w.writeString(id);
        break;
    case Command::setPinned:
        w.writeString(request.ids.empty() ? std::string() : request.ids.front());
        w.writeBool(request.pinned);
        break;
    case Command::pause:
        w.writeU32(request.minutes);
        break;
    case Command::forget:
        writeData(w, request.data);
        break;
    // These requests are the command byte alone. For clear this means the confirmation is not part
    // of the message: it has to be settled before sending.
    case Command::count:
    case Command::clear:
    case Command::resume:
        break;
    }
    return toQByteArray(w.bytes());
}

Request decodeRequest(const QByteArray &payload)
{
    Reader r(reinterpret_cast<const std::uint8_t *>(payload.constData()), size_t(payload.size()));
    Request request;
    request.command = readCommand(r);
    switch (request.command) {
    case Command::list:
        request.limit = r.readU32();
        break;
    case Command::search:
        request.data = readData(r);
        request.limit = r.readU32();
        break;
    case Command::get:
    case Command::copy:
        request.ids.push_back(readId(r));
        break;
    case Command::add: {
        const std::uint8_t format = r.readU8();
        // The byte is used directly as the enumerator, so the check holds only while the formats
        // are numbered from 0 without gaps and kAllClipFormats lists them all. The bound itself is
        // already out of range.
        if (format >= kAllClipFormats.size())
            throw WireError("unknown format " + std::to_string(format));
        request.format = ClipFormat(format);
        request.data = readData(r);
        break;
    }
    case Command::remove: {
        const std::size_t n = r.readCount("id count", 4);
        // An empty list is refused too, so a remove request without ids, which encodeRequest would
        // write, does not decode.
        if (n == 0 || n > kMaxEntries)
            throw WireError("id count " + std::to_string(n) + " out of range 1.." +
                            std::to_string(kMaxEntries));
        for (std::size_t i = 0; i < n; ++i)
            request.ids.push_back(readId(r));
        break;
    }
    case Command::setPinned:
        request.ids.push_back(readId(r));
        request.pinned = readStrictBool(r, "pinned");
        break;
    case Command::pause:
        request.minutes = r.readU32();
        break;
    case Command::forget:
        request.data = readData(r);
        break;
    case Command::count:
    case Command::clear:
    case Command::resume:
        break;
    }
    // Comes after the last field of whichever command was read, so bytes left over from a longer
    // layout are an error instead of being ignored.
    r.expectEnd();
    return request;
}

QByteArray encodeAnswer(const Answer &answer)
{
    VectorWriter w;
    w.writeU8(std::uint8_t(answer.status));
    const QByteArray message = answer.message.toUtf8();
    w.writeString(std::string_view(message.constData(), size_t(message.size())));
    // Any status but ok ends the payload here, without a command byte; decodeAnswer stops at the
    // same place.
    if (answer.status != Status::ok)
        return toQByteArray(w.bytes());
    w.writeU8(std::uint8_t(answer.command));
    switch (answer.command) {
    case Command::list:
    case Command::search:
        w.writeString(answer.localClientId);
        w.writeLength(answer.entries.size());
        for (const ClipItemInfo &info : answer.entries)
            encode(w, info);
        break;
    case Command::get:
        w.writeString(answer.localClientId);
        // Exactly one record is written even when there is no entry, since the decoder reads one
        // without a count before it.
        encode(w, answer.entries.empty() ? ClipItemInfo{} : answer.entries.front());
        writeData(w, answer.data);
        break;
    case Command::add:
        // flag changes its meaning with the command: the decoder labels it stored for add, capped
        // for count and paused for resume.
        w.writeBool(answer.flag);
        w.writeString(answer.id);
        break;
    case Command::remove:
        w.writeU32(answer.count);
        w.writeU32(answer.total);
        break;
    case Command::clear:
    case Command::forget:
        w.writeU32(answer.count);
        break;
    case Command::count:
        w.writeU32(answer.count);
        w.writeU32(answer.total);
        w.writeBool(answer.flag);
        break;
    case Command::pause:
        w.writeI64(answer.time);
        break;
    case Command::resume:
        w.writeBool(answer.flag);
        break;
    case Command::copy:
    // Nothing follows the command byte: the ok status is the whole answer.
    case Command::setPinned:
        break;
    }
    return toQByteArray(w.bytes());
}

Answer decodeAnswer(const QByteArray &payload)
{
    Reader r(reinterpret_cast<const std::uint8_t *>(payload.constData()), size_t(payload.size()));
    Answer answer;
    const std::uint8_t status = r.readU8();
    // Relies on notFound being the highest status; a status added after it would be refused here
    // until this bound moves.
    if (status > std::uint8_t(Status::notFound))
        throw WireError("unknown status " + std::to_string(status));
    answer.status = Status(status);
    answer.message = QString::fromStdString(r.readString());
    if (answer.status != Status::ok) {
        r.expectEnd();
        return answer;
    }
    answer.command = readCommand(r);
    switch (answer.command) {
    case Command::list:
    case Command::search: {
        answer.localClientId = r.readString();
        // Every record takes at least its fixed-size fields.
        const std::size_t n = r.readCount("entry count", 41);
        // Checked before reserve, so a count over the cap cannot make it allocate.
        if (n > kMaxEntries)
            throw WireError("entry count " + std::to_string(n) + " over " + std::to_string(kMaxEntries));
        answer.entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            answer.entries.push_back(decode<ClipItemInfo>(r));
        break;
    }
    case Command::get:
        answer.localClientId = r.readString();
        // After this, entries holds one element for get, a placeholder record included, so its
        // size does not tell whether an entry was found; the status does.
        answer.entries.push_back(decode<ClipItemInfo>(r));
        answer.data = readData(r);
        break;
    case Command::add:
        answer.flag = readStrictBool(r, "stored");
        answer.id = r.readString();
        break;
    case Command::remove:
        answer.count = r.readU32();
        answer.total = r.readU32();
        break;
    case Command::clear:
    case Command::forget:
        answer.count = r.readU32();
        break;
    case Command::count:
        answer.count = r.readU32();
        answer.total = r.readU32();
        answer.flag = readStrictBool(r, "capped");
        break;
    case Command::pause:
        answer.time = r.readI64();
        break;
    case Command::resume:
        answer.flag = readStrictBool(r, "paused");
        break;
    case Command::copy:
    case Command::setPinned:
        break;
    }
    r.expectEnd();
    return answer;
}

} // namespace tallybird::cli
