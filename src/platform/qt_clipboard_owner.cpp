/*
 * Puts clipboard data through Qt's own clipboard, for a running GUI application; the factory hides
 * the class behind its interface.
 */
#include "clipboard_owner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tallybird::platform {

namespace {

class QtClipboardOwner final : public ClipboardOwner
{
public:
    QString setMimeData(std::unique_ptr<QMimeData> data) override
    {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QStringLiteral("No GUI application: the clipboard cannot be written");
        // QClipboard takes ownership, hence release(); on the early return above, the unique_ptr
        // deletes the data.
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
        return {};
    }
};

} // namespace

std::unique_ptr<ClipboardOwner> createQtClipboardOwner()
{
    return std::make_unique<QtClipboardOwner>();
}

} // namespace tallybird::platform
