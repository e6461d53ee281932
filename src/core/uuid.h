#pragma once

#include <string>

namespace tallybird::core {

// A random (version 4) UUID in lowercase canonical form, from the system's random source.
std::string generateUuidV4();

// True for the lowercase canonical form "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
bool isUuidV4(const std::string &text);

} // namespace tallybird::core
