/*
 * Turns what the owner of the X11 CLIPBOARD selection offers into item readers. read() asks for
 * TARGETS first, then checks the password-manager hint, then fetches the file list, and only after
 * that builds the items, which share the selection reader, the context object and one parsed
 * offer. Writing goes through QClipboard and does not touch the selection reader.
 */
#include "system_clipboard_x11.h"

#include "core_lib_errors.h"
#include "pending_result.h"
#include "x11_clipboard_item.h"
#include "x11_selection_reader.h"
#include "x11_uri_list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>

namespace tallybird {

std::unique_ptr<SystemClipboard> createSystemClipboard()
{
    return std::make_unique<SystemClipboardX11>();
}

// A null `selection` gives this clipboard a reader of its own. The image types Qt can decode are
// collected once and passed to each offer that read() parses.
SystemClipboardX11::SystemClipboardX11(std::shared_ptr<X11SelectionReader> selection)
    : m_selection(selection ? std::move(selection) : std::make_shared<X11SelectionReader>())
{
    for (const QByteArray &type : QImageReader::supportedMimeTypes())
        m_convertibleImageTypes.append(type);
}

SystemClipboardX11::~SystemClipboardX11() = default;

// The worker's answer is posted through m_context, so the coroutine is resumed from the thread
// this object lives on; a failed conversion comes out of the co_await as an exception.
QCoro::Task<X11Conversion> SystemClipboardX11::convert(QByteArray target)
{
    PendingResult<X11Conversion> result;
    m_selection->convert(
        "CLIPBOARD", std::move(target), &m_context,
        [result](X11Conversion c) { result.complete(std::move(c)); },
        [result](std::exception_ptr e) { result.fail(std::move(e)); });
    co_return co_await result;
}

QCoro::Task<std::optional<ClipboardContents>> SystemClipboardX11::read()
{
    ClipboardContents contents;
    const X11Conversion targets = co_await convert("TARGETS");
    if (!targets.available)
        co_return contents; // nobody owns the clipboard

    auto offer = std::make_shared<const X11Offer>(
        X11Offer::fromTargets(targets.names, m_convertibleImageTypes));

    // Asked before any content is fetched: a secret copy returns with no items, so none of its
    // data is transferred.
    if (offer->hasPasswordManagerHint()) {
        // A hint that cannot be read is taken as "secret": recording a password is worse
        // than missing an entry.
        try {
            const X11Conversion hint = co_await convert(X11Offer::kPasswordManagerHint);
            contents.sensitive = !hint.available || hint.data.trimmed() == "secret";
        } catch (...) {
            contents.sensitive = true;
        }
        if (contents.sensitive)
            co_return contents;
    }

    QStringList fileUris;
    if (offer->offers(ClipFormat::fileList)) {
        const X11Conversion list = co_await convert(X11Offer::kUriList);
        if (list.available)
            fileUris = parseFileUriList(list.data);
    }

    // There is at least one item, even without files. With three URIs the first item carries URI 0
    // and the flag false, the other two carry URIs 1 and 2 and the flag true.
    const std::optional<QString> first =
        fileUris.isEmpty() ? std::nullopt : std::optional<QString>(fileUris.front());
    contents.items.push_back(
        std::make_shared<X11ClipboardItem>(m_selection, &m_context, offer, first, false));
    for (qsizetype i = 1; i < fileUris.size(); ++i)
        contents.items.push_back(
            std::make_shared<X11ClipboardItem>(m_selection, &m_context, offer, fileUris[i], true));
    co_return contents;
}

QCoro::Task<void> SystemClipboardX11::writeEmptyText()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        throw StateError(QStringLiteral("No GUI application: the clipboard cannot be written"));
    QGuiApplication::clipboard()->setText(QString(), QClipboard::Clipboard);
    co_return;
}

} // namespace tallybird
