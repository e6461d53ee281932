/*
 * Packs a list of local paths into clipboard data: the paths become file URLs, and the copy or cut
 * choice goes in beside them as a separate four-byte format.
 */
#include "win_file_list_clipboard.h"

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QtEndian>

namespace tallybird::platform {

std::unique_ptr<QMimeData> WinFileListClipboard::mimeData(const QStringList &paths,
                                                          FileListOperation operation) const
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    // DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, as a little-endian DWORD.
    const quint32 effect = operation == FileListOperation::Cut ? 2 : 1;
    // The buffer must hold the whole DWORD before it is written: a cut gives the bytes 02 00 00
    // 00.
    QByteArray bytes(4, '\0');
    qToLittleEndian(effect, bytes.data());
    data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"Preferred DropEffect\""),
                  bytes);
    return data;
}

} // namespace tallybird::platform
