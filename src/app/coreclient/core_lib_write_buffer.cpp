/*
 * Collects call arguments in memory from the core's allocator and gives that memory away once.
 * Both append methods make room through grow() before they write. After handOver() position and
 * capacity are both 0, so the next non-empty append reaches grow(), which throws StateError.
 */
#include "core_lib_write_buffer.h"

#include "core_lib_errors.h"

#include <algorithm>
#include <cstring>

namespace tallybird {

static constexpr std::int32_t kInitialCapacity = 8;

CoreLibWriteBuffer::CoreLibWriteBuffer(Allocator allocator) : m_alloc(std::move(allocator))
{
    m_data = m_alloc.allocate(kInitialCapacity);
    if (!m_data)
        throw GenericException(QStringLiteral("The core could not allocate an argument buffer"));
    m_capacity = kInitialCapacity;
}

CoreLibWriteBuffer::CoreLibWriteBuffer(CoreLibWriteBuffer &&other) noexcept
    : m_alloc(std::move(other.m_alloc)), m_data(other.m_data), m_capacity(other.m_capacity),
      m_position(other.m_position), m_handedOver(other.m_handedOver)
{
    // Marks the source as handed over, so its destructor leaves alone the buffer now owned here
    // and later writes to it throw.
    other.m_data = nullptr;
    other.m_capacity = 0;
    other.m_position = 0;
    other.m_handedOver = true;
}

CoreLibWriteBuffer::~CoreLibWriteBuffer()
{
    // A buffer that was never handed over (encoding failed) is given back to the core's
    // allocator by shrinking it to nothing, which frees it there.
    if (m_data && !m_handedOver && m_alloc.resize)
        m_alloc.resize(m_data, m_capacity, 0);
}

// Takes 64 bits so that doubling cannot wrap: 2^30 doubled is 2^31, one above INT32_MAX, and is
// refused.
void CoreLibWriteBuffer::grow(std::int64_t newCapacity)
{
    if (m_handedOver)
        throw StateError(QStringLiteral("The argument buffer was already handed over"));
    if (newCapacity > INT32_MAX)
        throw GenericException(QStringLiteral("Call arguments exceed 2 GiB"));
    std::uint8_t *p = m_alloc.resize(m_data, m_capacity, std::int32_t(newCapacity));
    if (!p)
        throw GenericException(QStringLiteral("The core could not grow an argument buffer"));
    // Stored only after the null check, so a failed resize leaves both members unchanged.
    m_data = p;
    m_capacity = std::int32_t(newCapacity);
}

void CoreLibWriteBuffer::appendByte(std::uint8_t b)
{
    if (m_position == m_capacity)
        grow(std::int64_t(m_capacity) * 2);
    m_data[m_position++] = b;
}

void CoreLibWriteBuffer::append(const void *data, std::size_t n)
{
    if (n == 0)
        return;
    const std::int64_t end = std::int64_t(m_position) + std::int64_t(n);
    // At capacity 8 and position 5, 3 bytes give end 8 and already grow to 16; 20 bytes give end
    // 25 and grow to 25.
    if (end >= m_capacity)
        grow(std::max<std::int64_t>(std::int64_t(m_capacity) * 2, end));
    std::memcpy(m_data + m_position, data, n);
    m_position = std::int32_t(end);
}

CoreLibWriteBuffer::HandedOver CoreLibWriteBuffer::handOver()
{
    if (m_handedOver)
        throw StateError(QStringLiteral("The argument buffer was already handed over"));
    m_handedOver = true;
    HandedOver out{m_data, m_capacity, m_position};
    m_data = nullptr;
    m_capacity = 0;
    m_position = 0;
    return out;
}

} // namespace tallybird
