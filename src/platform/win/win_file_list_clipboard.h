#pragma once

#include "file_list_clipboard.h"

namespace tallybird::platform {

// CF_HDROP (Qt makes it from the URL list) plus "Preferred DropEffect", which tells Explorer
// whether the next paste copies or moves.
class WinFileListClipboard final : public FileListClipboard
{
public:
    std::unique_ptr<QMimeData> mimeData(const QStringList &paths,
                                        FileListOperation operation) const override;
};

} // namespace tallybird::platform
