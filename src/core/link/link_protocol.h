#pragma once

// The device-link protocol: HTTP/1.1 over mutually authenticated TLS 1.3, one request per
// connection.
//
//   GET  /v1/hello  -> 200 {"clientId","name","format":1}            (status probes)
//   POST /v1/files  {"paths":[file URI lines]}
//        -> 200, then frames until an end frame; or 403 (a path this device did not put
//           into its own history), 404 (gone), 413 (over a limit), 429 (busy), 400.
//   POST /v1/join   {"clientId","publicKey":base64}  (at most kMaxJoinBodyBytes)
//        -> 200 {"clientId","publicKey"} (this device is waiting to join the encrypted space
//           and took the asking device's key); 409 (not waiting, refused); 403 (clientId is not
//           the device whose key opened the connection); 400, 411, 413.
//
// A frame: u32 header length (at most kMaxFrameHeader), then the header: u8 kind, u32 mode,
// u64 size, i64 mtime (seconds), u16 name count, then each name as u16 length and bytes;
// a file frame is followed by exactly `size` bytes. All numbers little-endian. The end frame
// carries the number of files in `size` and the number of bytes in `mtime`.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybird::core::link {

constexpr int kProtocolFormat = 1;
constexpr std::uint32_t kMaxFrameHeader = 64 * 1024;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Join request and answer bodies: two ids and a base64 key fit many times over.
constexpr std::size_t kMaxJoinBodyBytes = 4 * 1024;

enum class FrameKind : std::uint8_t { folder = 1, file = 2, end = 3 };

struct Frame
{
    FrameKind kind = FrameKind::end;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::vector<std::string> rel;
};

inline std::string encodeFrame(const Frame &f)
{
    std::string h;
    auto put = [&h](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(char((v >> (8 * i)) & 0xff));
    };
    put(std::uint8_t(f.kind), 1);
    put(f.mode, 4);
    put(f.size, 8);
    put(std::uint64_t(f.mtime), 8);
    put(f.rel.size(), 2);
    for (const std::string &n : f.rel) {
        put(n.size(), 2);
        h += n;
    }
    std::string out;
    std::uint32_t len = std::uint32_t(h.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(char((len >> (8 * i)) & 0xff));
    return out + h;
}

// Throws std::runtime_error for a header that does not parse exactly.
inline Frame decodeFrame(const std::string &h)
{
    std::size_t at = 0;
    auto get = [&](int bytes) {
        if (h.size() - at < std::size_t(bytes))
            throw std::runtime_error("truncated frame");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(std::uint8_t(h[at + i])) << (8 * i);
        at += bytes;
        return v;
    };
    Frame f;
    const std::uint64_t kind = get(1);
    if (kind < 1 || kind > 3)
        throw std::runtime_error("unknown frame kind");
    f.kind = FrameKind(kind);
    f.mode = std::uint32_t(get(4));
    f.size = get(8);
    f.mtime = std::int64_t(get(8));
    const std::uint64_t count = get(2);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t n = std::size_t(get(2));
        if (h.size() - at < n)
            throw std::runtime_error("truncated frame name");
        f.rel.emplace_back(h.substr(at, n));
        at += n;
    }
    if (at != h.size())
        throw std::runtime_error("trailing bytes in a frame");
    return f;
}

} // namespace tallybird::core::link
