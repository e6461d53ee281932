/*
 * Sixteen random bytes get their version and variant bits fixed and are written as hex; the check
 * accepts that same layout by position.
 */
#include "uuid.h"

#include "platform.h"

#include <array>
#include <cstdint>

namespace tallybird::core {

std::string generateUuidV4()
{
    std::array<std::uint8_t, 16> b{};
    platform::fillRandom(b.data(), b.size());
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the first digit
    // is 8, 9, a or b.
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, where
        // isUuidV4() expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

bool isUuidV4(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

} // namespace tallybird::core
