#pragma once

// Little-endian byte codec shared by the app and the core.
//
// Every value is written back to back with no alignment and no gaps:
//   bool            1 byte (decoding: any non-zero byte is true)
//   u16 / u32 / i32 2 / 4 / 4 bytes
//   i64             8 bytes, two's complement
//   bytes           i32 length, then the raw bytes
//   string          UTF-8 as bytes (length in bytes); decoding rejects malformed UTF-8
//   list            i32 element count, then each element
//   enum            i32 value index

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird::wire {

using Bytes = std::vector<std::uint8_t>;

// A decoding failure: short buffer, bad length, malformed UTF-8, enum index out of range.
class WireError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// True when [data, data + size) is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(const std::uint8_t *data, std::size_t size) noexcept;
inline bool isValidUtf8(std::string_view s) noexcept
{
    return isValidUtf8(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

// Encoder front end. `Derived` supplies `append(const void *, std::size_t)` and `appendByte`.
template <class Derived>
class WriterBase
{
public:
    void writeBool(bool v) { self().appendByte(v ? 1 : 0); }
    void writeU8(std::uint8_t v) { self().appendByte(v); }
    void writeU16(std::uint16_t v)
    {
        const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        self().append(b, 2);
    }
    void writeU32(std::uint32_t v)
    {
        std::uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = std::uint8_t(v >> (8 * i));
        self().append(b, 4);
    }
    void writeI32(std::int32_t v) { writeU32(static_cast<std::uint32_t>(v)); }
    void writeI64(std::int64_t v)
    {
        const auto u = static_cast<std::uint64_t>(v);
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = std::uint8_t(u >> (8 * i));
        self().append(b, 8);
    }
    void writeLength(std::size_t n)
    {
        if (n > std::size_t(INT32_MAX))
            throw WireError("value too large for the wire: " + std::to_string(n) + " bytes");
        writeI32(static_cast<std::int32_t>(n));
    }
    void writeBytes(const void *data, std::size_t n)
    {
        writeLength(n);
        if (n)
            self().append(data, n);
    }
    void writeBytes(const Bytes &b) { writeBytes(b.data(), b.size()); }
    void writeString(std::string_view s) { writeBytes(s.data(), s.size()); }
    void writeEnum(int index) { writeI32(index); }

private:
    Derived &self() { return static_cast<Derived &>(*this); }
};

// Writer into a growable std::vector; used by the core for replies and by tests.
class VectorWriter : public WriterBase<VectorWriter>
{
public:
    void append(const void *data, std::size_t n)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    void appendByte(std::uint8_t b) { m_bytes.push_back(b); }
    const Bytes &bytes() const { return m_bytes; }
    Bytes take() { return std::move(m_bytes); }

private:
    Bytes m_bytes;
};

// Read cursor over one message. Every read checks the remaining length first.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    explicit Reader(const Bytes &b) : Reader(b.data(), b.size()) {}

    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    bool readBool() { return take(1)[0] != 0; }
    std::uint8_t readU8() { return take(1)[0]; }
    std::uint16_t readU16()
    {
        const auto *p = take(2);
        return std::uint16_t(p[0] | (p[1] << 8));
    }
    std::uint32_t readU32()
    {
        const auto *p = take(4);
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::int32_t readI32() { return static_cast<std::int32_t>(readU32()); }
    std::int64_t readI64()
    {
        const auto *p = take(8);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return static_cast<std::int64_t>(v);
    }
    // A length or count: negative values and values beyond the remaining bytes are errors.
    // `minElementSize` lets list counts be checked against the bytes that must follow.
    std::size_t readLength(const char *what, std::size_t minElementSize = 1)
    {
        const std::int32_t n = readI32();
        if (n < 0)
            throw WireError(std::string("negative ") + what + " (" + std::to_string(n) + ")");
        if (minElementSize && std::size_t(n) > remaining() / minElementSize)
            throw WireError(std::string(what) + " " + std::to_string(n) + " exceeds the " +
                            std::to_string(remaining()) + " bytes left");
        return std::size_t(n);
    }
    Bytes readBytes()
    {
        const std::size_t n = readLength("byte length");
        const auto *p = take(n);
        return Bytes(p, p + n);
    }
    // A view into the message; valid only while the message lives.
    std::string_view readBytesView()
    {
        const std::size_t n = readLength("byte length");
        return {reinterpret_cast<const char *>(take(n)), n};
    }
    std::string readString()
    {
        std::string s;
        readStringInto(s);
        return s;
    }
    // The same into an existing string (reusing its storage).
    void readStringInto(std::string &out)
    {
        const std::size_t n = readLength("string length");
        const auto *p = take(n);
        if (!isValidUtf8(p, n))
            throw WireError("malformed UTF-8 in string at byte " + std::to_string(m_pos - n));
        out.assign(reinterpret_cast<const char *>(p), n);
    }
    int readEnum(const char *enumName, int count)
    {
        const std::int32_t v = readI32();
        if (v < 0 || v >= count)
            throw WireError(std::string(enumName) + " index " + std::to_string(v) +
                            " out of range 0.." + std::to_string(count - 1));
        return v;
    }
    std::size_t readCount(const char *what, std::size_t minElementSize)
    {
        return readLength(what, minElementSize);
    }
    void expectEnd() const
    {
        if (!atEnd())
            throw WireError(std::to_string(remaining()) + " unexpected trailing bytes");
    }

private:
    const std::uint8_t *take(std::size_t n)
    {
        if (n > remaining())
            throw WireError("message too short: needed " + std::to_string(n) + " bytes at " +
                            std::to_string(m_pos) + ", " + std::to_string(remaining()) +
                            " left");
        const auto *p = m_data + m_pos;
        m_pos += n;
        return p;
    }

    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Reply message tags (first byte of every reply).
enum class ReplyTag : std::uint8_t { Success = 0, Error = 1, CloseStream = 2, Panic = 3 };

} // namespace tallybird::wire
