/*
 * Offers one file list in several clipboard formats at once, so that each kind of reader finds one
 * it knows. URLs and the GNOME text are built in the same pass and keep the order of the paths.
 */
#include "x11_file_list_clipboard.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

namespace tallybird::platform {

std::unique_ptr<QMimeData> X11FileListClipboard::mimeData(const QStringList &paths,
                                                          FileListOperation operation) const
{
    QList<QUrl> urls;
    QByteArray gnome = operation == FileListOperation::Cut ? "cut" : "copy";
    for (const QString &path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls.append(url);
        gnome += '\n' + url.toEncoded();
    }

    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls); // text/uri-list, CRLF-separated
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    if (operation == FileListOperation::Cut)
        data->setData(QStringLiteral("application/x-kde-cutselection"), QByteArrayLiteral("1"));
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

} // namespace tallybird::platform
