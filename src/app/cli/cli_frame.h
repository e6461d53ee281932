#pragma once

// The frames of the command line's conversation with the running instance, over the instance
// socket. A frame is a fixed header and a payload:
//   4 bytes  "TBCL" (SingleInstance::kCommandMagic: how the instance socket tells them apart)
//   1 byte   protocol version (kVersion)
//   1 byte   kind: 1 request, 2 answer
//   4 bytes  payload length, little-endian; at most the reader's cap
//   payload  (cli_messages.h)
// One request and one answer per connection. Parsing is strict: a wrong magic, an unknown
// version or kind, a length over the cap and bytes after the frame are errors, never guessed at.

#include "single_instance.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tallybird::cli {

enum class FrameKind : std::uint8_t { request = 1, answer = 2 };

struct FrameParse
{
    enum class State {
        incomplete, // a prefix of a frame: more bytes are needed
        complete,   // `payload` holds the frame's payload; the buffer held exactly one frame
        malformed,  // `error` says why; nothing more is read from this peer
    };
    State state = State::incomplete;
    QByteArray payload;
    QString error;
};

class Frame
{
public:
    static constexpr const char *kMagic = SingleInstance::kCommandMagic; // 4 bytes
    static constexpr std::uint8_t kVersion = 1;
    static constexpr int kHeaderSize = 10;
    // A request carries at most one entry's bytes (the history stores up to 64 MiB).
    static constexpr qsizetype kMaxRequestPayload = (qsizetype(64) << 20) + (qsizetype(1) << 20);
    // An answer may carry a list of entries with their texts.
    static constexpr qsizetype kMaxAnswerPayload = qsizetype(256) << 20;

    // The frame of `payload`; throws std::length_error when it is longer than the 32-bit length.
    static QByteArray encode(FrameKind kind, const QByteArray &payload);

    // Reads `buffer`, everything received so far, as one frame of `kind` with a payload of at
    // most `maxPayload` bytes.
    static FrameParse parse(const QByteArray &buffer, FrameKind kind, qsizetype maxPayload);

    // Whether `data` (the first bytes of a connection) is, or may become, a frame: it starts
    // with the magic or with a prefix of it.
    static bool mayBeFrame(const QByteArray &data);
};

} // namespace tallybird::cli
