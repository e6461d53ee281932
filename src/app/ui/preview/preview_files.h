#pragma once

// The files of a file-list entry as the preview shows them: one per stored line, with the name,
// the local path and, when looked up, whether it is still there, a folder, and its size.

#include <QList>
#include <QString>

namespace tallybird {

struct PreviewFile
{
    enum class State {
        file,      // a file that is there; `size` holds its bytes
        folder,    // a folder that is there
        missing,   // nothing is at the path any more
        elsewhere, // not looked up: another device's file, or a line that names no local file
    };
    QString line; // the stored line
    QString path; // the local path it names; empty when it names none
    QString name; // the last part of the path (or of the line)
    State state = State::elsewhere;
    qint64 size = -1;
    bool folderShaped = false; // the line ends in a slash or backslash

    // A folder that is there, or, not looked up, one by the line's shape.
    bool isFolder() const
    {
        return state == State::folder || (state == State::elsewhere && folderShaped);
    }

    bool operator==(const PreviewFile &) const = default;
};

// The entries of a file list's text, one per non-empty line, in order. With `lookUp` each local
// path is asked of the file system (following links): that may block on a slow mount, so call
// it off the UI thread. Without, every entry is `elsewhere` (the files are on another device).
QList<PreviewFile> previewFilesOf(const QString &text, bool lookUp);

} // namespace tallybird
