#pragma once

// Argument bytes of one call, written straight into a buffer that the core allocated, so the
// core takes it over without a copy. Starts at 8 bytes; appending one byte at full capacity
// doubles it; appending n bytes when position + n reaches the capacity grows it to the larger
// of twice the capacity and position + n.

#include "wire.h"

#include <cstdint>
#include <functional>

namespace tallybird {

class CoreLibWriteBuffer : public wire::WriterBase<CoreLibWriteBuffer>
{
public:
    // The core's allocator (core_buffer_new / core_buffer_resize).
    struct Allocator
    {
        std::function<std::uint8_t *(std::int32_t)> allocate;
        std::function<std::uint8_t *(std::uint8_t *, std::int32_t, std::int32_t)> resize;
    };

    struct HandedOver
    {
        std::uint8_t *data;
        std::int32_t capacity;
        std::int32_t length;
    };

    explicit CoreLibWriteBuffer(Allocator allocator);
    ~CoreLibWriteBuffer();
    CoreLibWriteBuffer(CoreLibWriteBuffer &&other) noexcept;
    CoreLibWriteBuffer(const CoreLibWriteBuffer &) = delete;
    CoreLibWriteBuffer &operator=(const CoreLibWriteBuffer &) = delete;
    CoreLibWriteBuffer &operator=(CoreLibWriteBuffer &&) = delete;

    void appendByte(std::uint8_t b);
    void append(const void *data, std::size_t n);

    std::int32_t capacity() const { return m_capacity; }
    std::int32_t position() const { return m_position; }
    const std::uint8_t *data() const { return m_data; }
    bool isHandedOver() const { return m_handedOver; }

    // Gives the buffer up: from here on it belongs to the core. A second hand-over is a
    // StateError.
    HandedOver handOver();

private:
    void grow(std::int64_t newCapacity);

    Allocator m_alloc;
    std::uint8_t *m_data = nullptr;
    std::int32_t m_capacity = 0;
    std::int32_t m_position = 0;
    bool m_handedOver = false;
};

} // namespace tallybird
