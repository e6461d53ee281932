#pragma once

// The Windows clipboard. A snapshot is taken while the clipboard is open (Windows allows
// GetClipboardData only then): the formats in EnumClipboardFormats order and the bytes of
// those the app stores. Writes go through QClipboard.

#include "system_clipboard.h"

namespace tallybird {

class SystemClipboardWin final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override;
    QCoro::Task<void> writeEmptyText() override;
};

} // namespace tallybird
