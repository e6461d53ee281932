#pragma once

#include "file_list_clipboard.h"

namespace tallybird::platform {

// text/uri-list for everyone, x-special/gnome-copied-files for GTK file managers (it carries
// the copy/cut choice), application/x-kde-cutselection for KDE's on a cut, and the plain paths
// as text for anything else.
class X11FileListClipboard final : public FileListClipboard
{
public:
    std::unique_ptr<QMimeData> mimeData(const QStringList &paths,
                                        FileListOperation operation) const override;
};

} // namespace tallybird::platform
