#pragma once

// The id of a history entry: 32 lowercase hexadecimal digits of MD5 over the format name
// text's UTF-8 followed by the data. The app computes the same id for entries it builds, so
// identical content always has one id, on every device.

#include "wire.h"

#include <string>
#include <string_view>

namespace tallybird::core {

class ContentId
{
public:
    static std::string compute(std::string_view formatName, const wire::Bytes &data);
};

} // namespace tallybird::core
