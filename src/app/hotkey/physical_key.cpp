#include "physical_key.h"

#include <Qt>

namespace tallybird {

namespace {

constexpr std::uint32_t keyboardPage = 0x00070000;

struct ScanCodeUsage
{
    std::uint16_t scanCode;
    std::uint16_t usageId;
};

// Set-1 scan codes of the keys that matter while recording: the letter and digit rows (for
// events without a usable Qt key), Enter, Escape, Backspace, Tab, Space, F1 to F12 and the
// modifiers.
constexpr ScanCodeUsage scanCodeTable[] = {
    {30, 0x04}, {48, 0x05}, {46, 0x06}, {32, 0x07}, {18, 0x08}, {33, 0x09}, {34, 0x0A},
    {35, 0x0B}, {23, 0x0C}, {36, 0x0D}, {37, 0x0E}, {38, 0x0F}, {50, 0x10}, {49, 0x11},
    {24, 0x12}, {25, 0x13}, {16, 0x14}, {19, 0x15}, {31, 0x16}, {20, 0x17}, {22, 0x18},
    {47, 0x19}, {17, 0x1A}, {45, 0x1B}, {21, 0x1C}, {44, 0x1D},
    {2, 0x1E}, {3, 0x1F}, {4, 0x20}, {5, 0x21}, {6, 0x22}, {7, 0x23}, {8, 0x24}, {9, 0x25},
    {10, 0x26}, {11, 0x27},
    {28, 0x28}, {1, 0x29}, {14, 0x2A}, {15, 0x2B}, {57, 0x2C},
    {59, 0x3A}, {60, 0x3B}, {61, 0x3C}, {62, 0x3D}, {63, 0x3E}, {64, 0x3F}, {65, 0x40},
    {66, 0x41}, {67, 0x42}, {68, 0x43}, {87, 0x44}, {88, 0x45},
    {29, 0xE0}, {42, 0xE1}, {56, 0xE2}, {125, 0xE3}, {97, 0xE4}, {54, 0xE5}, {100, 0xE6},
    {126, 0xE7},
};

} // namespace

std::uint32_t physicalKeyUsage(int qtKey, std::uint32_t nativeScanCode)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return keyboardPage | std::uint32_t(0x04 + (qtKey - Qt::Key_A));
    if (qtKey == Qt::Key_0)
        return keyboardPage | 0x27;
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9)
        return keyboardPage | std::uint32_t(0x1E + (qtKey - Qt::Key_1));

    std::uint32_t scanCode = nativeScanCode;
#ifndef Q_OS_WIN
    scanCode = scanCode >= 8 ? scanCode - 8 : 0; // X keycodes are evdev codes plus 8
#endif
    if (scanCode != 0)
        for (const auto &entry : scanCodeTable)
            if (entry.scanCode == scanCode)
                return keyboardPage | entry.usageId;

    switch (qtKey) { // offscreen and synthetic events carry no scan code
    case Qt::Key_Escape: return keyboardPage | 0x29;
    case Qt::Key_Control: return keyboardPage | 0xE0;
    case Qt::Key_Shift: return keyboardPage | 0xE1;
    case Qt::Key_Alt: return keyboardPage | 0xE2;
    case Qt::Key_Meta: return keyboardPage | 0xE3;
    default: break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return keyboardPage | std::uint32_t(0x3A + (qtKey - Qt::Key_F1));
    return 0;
}

} // namespace tallybird
