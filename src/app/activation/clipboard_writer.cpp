/*
 * Turns a list of typed items into one QMimeData and places it on the system clipboard, through
 * either the platform's clipboard owner or QClipboard. createSystemClipboardWriter picks between
 * the two once, when the writer is made. Both writers throw if the write cannot be made and
 * otherwise call onWritten from a zero timer, so it runs after write has returned.
 */
#include "clipboard_writer.h"

#include "core_lib_errors.h"
#include "platform_backends.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tallybird {

namespace {

// One write's items as mime data; file URIs of several items join into one uri-list.
std::unique_ptr<QMimeData> mimeDataOf(const std::vector<ClipboardWriteItem> &items)
{
    auto mime = std::make_unique<QMimeData>();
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
    return mime;
}

// Through the platform's clipboard owner (data-control on Wayland, where QClipboard is
// refused without a recent input event of ours).
class OwnerClipboardWriter final : public ClipboardWriter
{
public:
    // Keeps a reference without owning it, so the owner must outlive this writer.
    explicit OwnerClipboardWriter(platform::ClipboardOwner &owner) : m_owner(owner) {}
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        const QString error = m_owner.setMimeData(mimeDataOf(items));
        // The owner reports failure as a text, empty on success. Throwing here leaves onWritten
        // unscheduled.
        if (!error.isEmpty())
            throw GenericException(error);
        // The application object is the timer's context, so the callback does not depend on this
        // writer still existing.
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(onWritten));
    }

private:
    platform::ClipboardOwner &m_owner;
};

// Holds no state: the clipboard is looked up at each write.
class QtClipboardWriter final : public ClipboardWriter
{
public:
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Checked before the mime data is allocated, so the throw leaks nothing.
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

std::vector<ClipboardWriteItem> secretTextItems(const QString &text)
{
    // Text and mark must go out in the same write, as a later write would replace the first. Both
    // writers pass the mark's type through setData unchanged.
    std::vector<ClipboardWriteItem> items{
        {QStringLiteral("text/plain"), text.toUtf8()},
        {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")},
    };
#ifdef Q_OS_WIN
    // Qt maps this MIME form to the native Windows clipboard format named in its value.
    items.push_back({QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
                     QByteArray(1, '\0')});
#endif
    return items;
}

std::unique_ptr<ClipboardWriter> createQtClipboardWriter()
{
    return std::make_unique<QtClipboardWriter>();
}

std::unique_ptr<ClipboardWriter> createSystemClipboardWriter()
{
    // The owner is used in a Wayland session only, even if the backends have one elsewhere. It
    // stays theirs, so they must outlive the returned writer.
    if (platform::waylandSession())
        if (platform::ClipboardOwner *owner = platform::platformBackends().clipboardOwner.get())
            return std::make_unique<OwnerClipboardWriter>(*owner);
    return createQtClipboardWriter();
}

} // namespace tallybird
