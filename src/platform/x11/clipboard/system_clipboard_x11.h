#pragma once

// The X11 clipboard: reads the CLIPBOARD selection through X11SelectionReader (its own X
// connection on a worker thread) and writes through QClipboard. The application behind a
// change comes from X11ClipboardSource, by the owner window the notice names.

#include "system_clipboard.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tallybird {

class SelectionSource;

namespace platform {
class ClipboardSourceLookup;
}

class SystemClipboardX11 final : public SystemClipboard
{
public:
    // `selection` null: X11SelectionReader, and then `sources` null means X11ClipboardSource.
    // With another selection (the Wayland reader) `sources` stays as given: null, no lookup.
    explicit SystemClipboardX11(std::shared_ptr<SelectionSource> selection = nullptr,
                                std::shared_ptr<platform::ClipboardSourceLookup> sources = nullptr);
    ~SystemClipboardX11() override;

    QCoro::Task<std::optional<ClipboardContents>> read() override { return read(std::string()); }
    QCoro::Task<std::optional<ClipboardContents>> read(const std::string &notice) override;
    QCoro::Task<void> writeEmptyText() override;
    ClipboardSource sourceOf(const std::string &notice) override;

    // The owner window and the time it took the clipboard, from the monitor's change notice
    // ("<sequence> <owner> <time>"); none when the notice does not name them.
    struct NoticeOwner
    {
        std::uint32_t owner = 0;
        std::uint32_t time = 0;
    };
    static std::optional<NoticeOwner> parseNotice(const std::string &notice);

private:
    QCoro::Task<struct X11Conversion> convert(QByteArray target,
                                              std::shared_ptr<class X11SelectionSession> session,
                                              std::function<void(X11Conversion &)> transform = {});

    std::shared_ptr<SelectionSource> m_selection;
    std::shared_ptr<platform::ClipboardSourceLookup> m_sources;
    QObject m_context; // answers are posted to the UI thread through it
    // The raster image types Qt can read, worked out at the first read: asking loads every
    // image-format plug-in, which start-up need not wait for.
    const QList<QByteArray> &convertibleImageTypes();

    std::optional<QList<QByteArray>> m_convertibleImageTypes;
};

} // namespace tallybird
