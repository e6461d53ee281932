#include "preview_files.h"

#include "clip_item_row.h"
#include "file_list_line.h"

#include <QFileInfo>

namespace tallybird {

namespace {

// The text after the last slash or backslash, trailing ones ignored ("/home/me/docs/" is
// "docs"). Both separators count: a list copied on Windows names "C:\Users\me\a.txt".
QString lastPart(const QString &pathOrLine)
{
    qsizetype end = pathOrLine.size();
    while (end > 1 && (pathOrLine[end - 1] == u'/' || pathOrLine[end - 1] == u'\\'))
        --end;
    const QString trimmed = pathOrLine.left(end);
    const qsizetype cut = std::max(trimmed.lastIndexOf(u'/'), trimmed.lastIndexOf(u'\\'));
    const QString name = trimmed.mid(cut + 1);
    return name.isEmpty() ? trimmed : name;
}

} // namespace

QList<PreviewFile> previewFilesOf(const QString &text, bool lookUp)
{
    QList<PreviewFile> files;
    for (const QString &line : clipboardPathLines(text)) {
        PreviewFile f;
        f.line = line;
        // A line that is no file URI at all is taken as a path itself.
        f.path = localPathOfFileLine(line).value_or(line);
        f.name = lastPart(f.path.isEmpty() ? line : f.path);
        f.folderShaped = looksLikeDirectoryPath(line);
        if (lookUp && !f.path.isEmpty()) {
            const QFileInfo info(f.path);
            if (!info.exists())
                f.state = PreviewFile::State::missing;
            else if (info.isDir())
                f.state = PreviewFile::State::folder;
            else {
                f.state = PreviewFile::State::file;
                f.size = info.size();
            }
        }
        files << f;
    }
    return files;
}

} // namespace tallybird
