#pragma once

// Which HID usage a key event stands for. Letters and digits are named by the character the
// current layout gives them (so a German keyboard records its Y key as Y, matching how the
// hotkey is later registered); every other key by its position, through its set-1 scan code
// (on X11 the keycode minus 8; Windows reports set-1 codes directly).

#include <cstdint>

namespace tallybird {

// `qtKey` is a Qt::Key, `nativeScanCode` the event's native scan code (0 when unknown).
// Answers 0 for a key that is neither a letter, a digit nor in the scan-code table.
std::uint32_t physicalKeyUsage(int qtKey, std::uint32_t nativeScanCode);

} // namespace tallybird
