#include "clipboard_writer.h"

#include "core_lib_errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tallybird {

namespace {

class QtClipboardWriter final : public ClipboardWriter
{
public:
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            throw GenericException(QStringLiteral("no clipboard available"));
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const ClipboardWriteItem &item : items) {
            if (item.mimeType == QLatin1String("text/uri-list"))
                urls.append(QUrl(QString::fromUtf8(item.data)));
            else if (item.mimeType == QLatin1String("text/plain"))
                mime->setText(QString::fromUtf8(item.data));
            else
                mime->setData(item.mimeType, item.data);
        }
        if (!urls.isEmpty())
            mime->setUrls(urls);
        clipboard->setMimeData(mime, QClipboard::Clipboard); // takes ownership
        // The clipboard holds the data once this returns; report on the next turn.
        QTimer::singleShot(0, clipboard, std::move(onWritten));
    }
};

} // namespace

std::unique_ptr<ClipboardWriter> createQtClipboardWriter()
{
    return std::make_unique<QtClipboardWriter>();
}

} // namespace tallybird
