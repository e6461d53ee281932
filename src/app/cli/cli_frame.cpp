/*
 * Packs a payload into a frame and recognises one in the bytes received so far. parse keeps no
 * state: the caller passes the whole buffer again after each read. It checks each header field as
 * soon as its byte is there, so a wrong peer is refused without waiting for the rest.
 */
#include "cli_frame.h"

#include <QCoreApplication>

#include <cstring>
#include <stdexcept>

namespace tallybird::cli {

namespace {
constexpr qsizetype kMagicSize = 4;

QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::Frame", text);
}

// Needs the full ten-byte header. The length starts at offset 6, after magic, version and kind;
// bytes 2C 01 00 00 give 0x2C + 0x01 * 256 = 300. Unsigned bytes keep values above 0x7F from being
// sign-extended.
std::uint32_t readLength(const QByteArray &buffer)
{
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData()) + 6;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
} // namespace

QByteArray Frame::encode(FrameKind kind, const QByteArray &payload)
{
    if (quint64(payload.size()) > 0xffffffffu)
        throw std::length_error("frame payload too large");
    const auto length = std::uint32_t(payload.size());
    QByteArray frame;
    frame.reserve(kHeaderSize + payload.size());
    frame.append(kMagic, kMagicSize);
    frame.append(char(kVersion));
    frame.append(char(kind));
    for (int i = 0; i < 4; ++i)
        frame.append(char((length >> (8 * i)) & 0xff));
    frame.append(payload);
    return frame;
}

bool Frame::mayBeFrame(const QByteArray &data)
{
    // Compares only what has arrived, so empty data counts as a possible frame.
    const qsizetype n = std::min(data.size(), kMagicSize);
    return std::memcmp(data.constData(), kMagic, size_t(n)) == 0;
}

FrameParse Frame::parse(const QByteArray &buffer, FrameKind kind, qsizetype maxPayload)
{
    FrameParse result;
    const auto fail = [&](const QString &why) {
        result.state = FrameParse::State::malformed;
        result.error = why;
        return result;
    };
    if (!mayBeFrame(buffer))
        return fail(tr("not a command frame"));
    if (buffer.size() < kMagicSize)
        return result;
    if (buffer.size() > kMagicSize && std::uint8_t(buffer[kMagicSize]) != kVersion)
        return fail(tr("protocol version %1 is not spoken here (this Tallybird speaks %2)")
                        .arg(int(std::uint8_t(buffer[kMagicSize])))
                        .arg(int(kVersion)));
    if (buffer.size() > kMagicSize + 1 && std::uint8_t(buffer[kMagicSize + 1]) != std::uint8_t(kind))
        return fail(tr("unexpected frame kind %1").arg(int(std::uint8_t(buffer[kMagicSize + 1]))));
    if (buffer.size() < kHeaderSize)
        return result;
    const std::uint32_t length = readLength(buffer);
    // Checked before the payload is awaited, so a huge announced length is refused from the header
    // alone.
    if (qint64(length) > qint64(maxPayload))
        return fail(tr("a payload of %1 bytes is more than the %2 allowed").arg(length).arg(maxPayload));
    const qsizetype total = kHeaderSize + qsizetype(length);
    if (buffer.size() < total)
        return result;
    // One connection carries one frame each way, so further bytes are an error, not the start of
    // another frame.
    if (buffer.size() > total)
        return fail(tr("%1 unexpected bytes after the frame").arg(buffer.size() - total));
    result.state = FrameParse::State::complete;
    result.payload = buffer.mid(kHeaderSize);
    return result;
}

} // namespace tallybird::cli
