#pragma once

// The clipboard formats that file managers read as "files to paste".

#include <QStringList>

#include <memory>

class QMimeData;

namespace tallybird::platform {

enum class FileListOperation { Copy, Cut };

class FileListClipboard
{
public:
    virtual ~FileListClipboard() = default;

    // Mime data offering `paths` (absolute local paths) as a file list for a copy or a cut.
    virtual std::unique_ptr<QMimeData> mimeData(const QStringList &paths,
                                                FileListOperation operation) const = 0;
};

} // namespace tallybird::platform
