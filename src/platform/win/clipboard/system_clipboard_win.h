#pragma once

// The Windows clipboard. A snapshot is taken while the clipboard is open (Windows allows
// GetClipboardData only then): the formats in EnumClipboardFormats order and the bytes of
// those the app stores. Writes go through QClipboard. The application behind a change is the
// clipboard owner's process (WinClipboardSource).

#include "system_clipboard.h"
#include "win_clipboard_source.h"

namespace tallybird {

class SystemClipboardWin final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override;
    QCoro::Task<void> writeEmptyText() override;
    ClipboardSource sourceOf(const std::string &notice) override;

private:
    platform::WinClipboardSource m_sources;
};

} // namespace tallybird
