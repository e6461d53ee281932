#pragma once

// The X11 clipboard: reads the CLIPBOARD selection through X11SelectionReader (its own X
// connection on a worker thread) and writes through QClipboard.

#include "system_clipboard.h"

#include <QObject>

#include <memory>

namespace tallybird {

class X11SelectionReader;

class SystemClipboardX11 final : public SystemClipboard
{
public:
    explicit SystemClipboardX11(std::shared_ptr<X11SelectionReader> selection = nullptr);
    ~SystemClipboardX11() override;

    QCoro::Task<std::optional<ClipboardContents>> read() override;
    QCoro::Task<void> writeEmptyText() override;

private:
    QCoro::Task<struct X11Conversion> convert(QByteArray target);

    std::shared_ptr<X11SelectionReader> m_selection;
    QObject m_context; // answers are posted to the UI thread through it
    QList<QByteArray> m_convertibleImageTypes;
};

} // namespace tallybird
