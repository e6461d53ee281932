#pragma once

// Read cursor over one reply message. Decoding copies every string and byte list out of the
// message, so decoded values outlive it.

#include "core_lib_errors.h"
#include "records.h"
#include "wire.h"

#include <QByteArray>

namespace tallybird {

class CoreLibReader
{
public:
    explicit CoreLibReader(QByteArray bytes)
        : m_bytes(std::move(bytes)),
          m_reader(reinterpret_cast<const std::uint8_t *>(m_bytes.constData()),
                   std::size_t(m_bytes.size()))
    {
    }
    CoreLibReader(const CoreLibReader &) = delete;
    CoreLibReader &operator=(const CoreLibReader &) = delete;

    wire::Reader &reader() { return m_reader; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    wire::Reader m_reader;
};

// How a call's reply is decoded. Normal calls have no error decoder; streams do.
enum class ErrorDecoding { none, coreLibError };

namespace detail {
[[noreturn]] void throwMalformedReply(const wire::WireError &e);
// Reads the tag and handles tags 1, 2, 3 and unknown ones by throwing; returns on success.
void readSuccessTag(CoreLibReader &r, ErrorDecoding errors);
} // namespace detail

// Decodes one reply whose success payload is a T (void: empty).
template <class T> T decodeReply(QByteArray bytes, ErrorDecoding errors = ErrorDecoding::none)
{
    CoreLibReader r(std::move(bytes));
    detail::readSuccessTag(r, errors);
    try {
        if constexpr (std::is_void_v<T>) {
            r.reader().expectEnd();
        } else {
            T value = wire::decode<T>(r.reader());
            r.reader().expectEnd();
            return value;
        }
    } catch (const wire::WireError &e) {
        detail::throwMalformedReply(e);
    }
}

} // namespace tallybird
