#include "system_clipboard_x11.h"

#include "clipboard_source.h"
#include "core_lib_errors.h"
#include "pending_result.h"
#include "platform_backends.h"
#include "wayland_selection_reader.h"
#include "x11_clipboard_item.h"
#include "x11_clipboard_source.h"
#include "x11_selection_reader.h"
#include "x11_uri_list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

namespace tallybird {

std::unique_ptr<SystemClipboard> createSystemClipboard()
{
    // On Wayland the same reading serves: the compositor's MIME types are the targets.
    if (platform::waylandSession())
        return std::make_unique<SystemClipboardX11>(WaylandSelectionReader::shared());
    return std::make_unique<SystemClipboardX11>();
}

SystemClipboardX11::SystemClipboardX11(std::shared_ptr<SelectionSource> selection,
                                       std::shared_ptr<platform::ClipboardSourceLookup> sources)
    : m_sources(std::move(sources))
{
    if (selection) {
        m_selection = std::move(selection);
    } else {
        m_selection = std::make_shared<X11SelectionReader>();
        if (!m_sources)
            m_sources = std::make_shared<platform::X11ClipboardSource>();
    }
}

SystemClipboardX11::~SystemClipboardX11() = default;

const QList<QByteArray> &SystemClipboardX11::convertibleImageTypes()
{
    if (!m_convertibleImageTypes) {
        QList<QByteArray> types;
        for (const QByteArray &type : QImageReader::supportedMimeTypes())
            if (X11Offer::isRasterImageType(type))
                types.append(type);
        m_convertibleImageTypes = std::move(types);
    }
    return *m_convertibleImageTypes;
}

std::optional<SystemClipboardX11::NoticeOwner> SystemClipboardX11::parseNotice(
    const std::string &notice)
{
    const QList<QByteArray> fields = QByteArray::fromStdString(notice).split(' ');
    if (fields.size() != 3)
        return std::nullopt;
    bool ok[3] = {};
    fields[0].toULongLong(&ok[0]);
    const uint owner = fields[1].toUInt(&ok[1]);
    const uint time = fields[2].toUInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return std::nullopt;
    return NoticeOwner{owner, time};
}

ClipboardSource SystemClipboardX11::sourceOf(const std::string &notice)
{
    if (!m_sources)
        return {};
    // The owner the notice names; without a notice that names one, the owner now.
    const std::optional<NoticeOwner> named = parseNotice(notice);
    if (named && named->owner == 0)
        return {}; // the clipboard was cleared: nobody's change
    const platform::OwnerApplication app = m_sources->applicationOf(named ? named->owner : 0);
    return ClipboardSource{app.name(), app.names()};
}

QCoro::Task<X11Conversion> SystemClipboardX11::convert(
    QByteArray target, std::shared_ptr<X11SelectionSession> session,
    std::function<void(X11Conversion &)> transform)
{
    PendingResult<X11Conversion> result;
    m_selection->convert(
        "CLIPBOARD", std::move(target), &m_context,
        [result](X11Conversion c) { result.complete(std::move(c)); },
        [result](std::exception_ptr e) { result.fail(std::move(e)); }, std::move(transform),
        std::move(session));
    co_return co_await result;
}

QCoro::Task<std::optional<ClipboardContents>> SystemClipboardX11::read(const std::string &notice)
{
    ClipboardContents contents;
    // Every read of this change comes from the owner the notice names, at the time it took
    // the clipboard; without a notice that names one, from the owner at the first read.
    const std::optional<NoticeOwner> named = parseNotice(notice);
    if (named && named->owner == 0)
        co_return contents; // the clipboard was cleared
    auto session = named ? std::make_shared<X11SelectionSession>(named->owner, named->time)
                         : std::make_shared<X11SelectionSession>();

    // The offer is built on the reader's thread: a target list is the owner's to make long.
    // (The transforms are named locals: a lambda temporary inside co_await is destroyed twice
    // by some compilers.)
    std::function<void(X11Conversion &)> buildOffer =
        [convertible = convertibleImageTypes()](X11Conversion &c) {
            if (c.available)
                c.product = std::make_shared<const X11Offer>(
                    X11Offer::fromTargets(c.names, convertible));
        };
    const X11Conversion targets = co_await convert("TARGETS", session, std::move(buildOffer));
    if (!targets.available)
        co_return contents; // nobody owns the clipboard
    auto offer = std::any_cast<std::shared_ptr<const X11Offer>>(targets.product);

    if (offer->hasPasswordManagerHint()) {
        // A hint that cannot be read is taken as "secret": recording a password is worse
        // than missing an entry.
        try {
            const X11Conversion hint = co_await convert(X11Offer::kPasswordManagerHint, session);
            contents.sensitive = !hint.available || hint.data.trimmed() == "secret";
        } catch (...) {
            contents.sensitive = true;
        }
        if (contents.sensitive)
            co_return contents;
    }

    QStringList fileUris;
    if (offer->offers(ClipFormat::fileList)) {
        std::function<void(X11Conversion &)> parseList = [](X11Conversion &c) {
            if (c.available)
                c.product = parseFileUriList(c.data);
        };
        const X11Conversion list =
            co_await convert(X11Offer::kUriList, session, std::move(parseList));
        if (list.available)
            fileUris = std::any_cast<QStringList>(list.product);
    }

    const std::optional<QString> first =
        fileUris.isEmpty() ? std::nullopt : std::optional<QString>(fileUris.front());
    contents.items.push_back(std::make_shared<X11ClipboardItem>(m_selection, &m_context, offer,
                                                                first, false, session));
    for (qsizetype i = 1; i < fileUris.size(); ++i)
        contents.items.push_back(std::make_shared<X11ClipboardItem>(
            m_selection, &m_context, offer, fileUris[i], true, session));
    co_return contents;
}

QCoro::Task<void> SystemClipboardX11::writeEmptyText()
{
    if (platform::waylandSession()) {
        // QClipboard is refused there without a recent input event of ours.
        auto data = std::make_unique<QMimeData>();
        data->setText(QString());
        const QString error =
            platform::platformBackends().clipboardOwner->setMimeData(std::move(data));
        if (!error.isEmpty())
            throw GenericException(error);
        co_return;
    }
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        throw StateError(QStringLiteral("No GUI application: the clipboard cannot be written"));
    QGuiApplication::clipboard()->setText(QString(), QClipboard::Clipboard);
    co_return;
}

} // namespace tallybird
