#include "system_clipboard_win.h"

#include "core_lib_errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>

#include <windows.h>
#include <shellapi.h>

#include <array>

namespace tallybird {

std::unique_ptr<SystemClipboard> createSystemClipboard()
{
    return std::make_unique<SystemClipboardWin>();
}

ClipboardSource SystemClipboardWin::sourceOf(const std::string &)
{
    const platform::OwnerApplication app = m_sources.applicationOf(0);
    return ClipboardSource{app.name(), app.names()};
}

namespace {

// One clipboard item read ahead of time. Windows has one item per clipboard; a CF_HDROP
// naming several files becomes one item per file, the first carrying the other formats.
class WinSnapshotItem final : public ClipboardItemReader
{
public:
    struct Entry
    {
        int position = -1; // in the enumeration; -1: not offered
        QByteArray bytes;  // images; for text the UTF-8
        bool synthesized = false;
    };
    std::array<Entry, 7> entries;
    std::optional<QString> fileUri;

    bool canProvide(ClipFormat f) const override
    {
        return f == ClipFormat::fileList ? fileUri.has_value() : entry(f).position >= 0;
    }
    QList<ClipFormat> availableFormats(const QList<ClipFormat> &requested) const override
    {
        QList<ClipFormat> out;
        for (ClipFormat f : requested)
            if (canProvide(f) && !out.contains(f))
                out.append(f);
        std::stable_sort(out.begin(), out.end(), [this](ClipFormat a, ClipFormat b) {
            return entry(a).position < entry(b).position;
        });
        return out;
    }
    bool readValue(ClipFormat f, ValueCallback onValue, ErrorCallback) override
    {
        if (f == ClipFormat::fileList && fileUri) {
            onValue(*fileUri);
            return true;
        }
        if (f == ClipFormat::plainText && canProvide(f)) {
            onValue(QString::fromUtf8(entry(f).bytes));
            return true;
        }
        return false;
    }
    bool readFile(ClipFormat f, FileCallback onFile, ErrorCallback) override
    {
        if (!isImageFormat(f) || !canProvide(f))
            return false;
        onFile(entry(f).bytes);
        return true;
    }
    bool isSynthesized(ClipFormat f) const override { return entry(f).synthesized; }
    bool isVirtual(ClipFormat) const override { return false; }

private:
    const Entry &entry(ClipFormat f) const { return entries[std::size_t(f)]; }
};

class OpenClipboardScope
{
public:
    OpenClipboardScope()
    {
        // Another program may hold the clipboard open for a moment.
        for (int attempt = 0; attempt < 10 && !m_open; ++attempt) {
            m_open = ::OpenClipboard(nullptr) != 0;
            if (!m_open)
                QThread::msleep(10);
        }
        if (!m_open)
            throw GenericException(QStringLiteral("The clipboard is held open by another program"));
    }
    ~OpenClipboardScope() { ::CloseClipboard(); }

private:
    bool m_open = false;
};

QByteArray globalBytes(UINT format)
{
    HANDLE h = ::GetClipboardData(format);
    if (!h)
        return {};
    const SIZE_T size = ::GlobalSize(h);
    const void *p = ::GlobalLock(h);
    if (!p)
        return {};
    QByteArray bytes(static_cast<const char *>(p), qsizetype(size));
    ::GlobalUnlock(h);
    return bytes;
}

} // namespace

QCoro::Task<std::optional<ClipboardContents>> SystemClipboardWin::read()
{
    ClipboardContents contents;
    auto first = std::make_shared<WinSnapshotItem>();
    QStringList fileUris;
    {
        OpenClipboardScope open;
        const UINT cfPng = ::RegisterClipboardFormatW(L"PNG");
        const UINT cfJfif = ::RegisterClipboardFormatW(L"JFIF");
        const UINT cfGif = ::RegisterClipboardFormatW(L"GIF");
        const UINT cfWebp = ::RegisterClipboardFormatW(L"image/webp");
        const UINT cfExclude = ::RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
        const UINT cfHistory = ::RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");

        int position = 0;
        bool ansiTextBefore = false;
        for (UINT f = ::EnumClipboardFormats(0); f != 0; f = ::EnumClipboardFormats(f), ++position) {
            if (f == cfExclude) {
                contents.sensitive = true;
            } else if (f == cfHistory) {
                const QByteArray v = globalBytes(f);
                if (v.size() >= 4 && *reinterpret_cast<const DWORD *>(v.constData()) == 0)
                    contents.sensitive = true;
            }
            if (contents.sensitive)
                co_return contents; // nothing of it is read

            auto set = [&](ClipFormat cf, QByteArray bytes, bool synthesized = false) {
                auto &e = first->entries[std::size_t(cf)];
                if (e.position < 0)
                    e = WinSnapshotItem::Entry{position, std::move(bytes), synthesized};
            };
            if (f == CF_TEXT || f == CF_OEMTEXT) {
                ansiTextBefore = true;
            } else if (f == CF_UNICODETEXT) {
                const QByteArray raw = globalBytes(f);
                const auto *chars = reinterpret_cast<const char16_t *>(raw.constData());
                qsizetype n = 0;
                while (n < raw.size() / 2 && chars[n] != 0) // up to the first NUL
                    ++n;
                // Listed after CF_TEXT/CF_OEMTEXT, the Unicode text is Windows' conversion.
                set(ClipFormat::plainText, QString(reinterpret_cast<const QChar *>(chars), n).toUtf8(),
                    ansiTextBefore);
            } else if (f == CF_HDROP) {
                if (HDROP drop = static_cast<HDROP>(::GetClipboardData(CF_HDROP))) {
                    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
                    for (UINT i = 0; i < count; ++i) {
                        const UINT len = ::DragQueryFileW(drop, i, nullptr, 0);
                        std::wstring path(len + 1, L'\0');
                        ::DragQueryFileW(drop, i, path.data(), len + 1);
                        path.resize(len);
                        fileUris << QUrl::fromLocalFile(QString::fromStdWString(path)).toString();
                    }
                }
                first->entries[std::size_t(ClipFormat::fileList)].position = position;
            } else if (f == CF_TIFF) {
                set(ClipFormat::tiff, globalBytes(f));
            } else if (f == cfPng) {
                set(ClipFormat::png, globalBytes(f));
            } else if (f == cfJfif) {
                set(ClipFormat::jpeg, globalBytes(f));
            } else if (f == cfGif) {
                set(ClipFormat::gif, globalBytes(f));
            } else if (f == cfWebp) {
                set(ClipFormat::webp, globalBytes(f));
            }
        }
    }
    if (!fileUris.isEmpty())
        first->fileUri = fileUris.front();
    contents.items.push_back(first);
    for (qsizetype i = 1; i < fileUris.size(); ++i) {
        auto more = std::make_shared<WinSnapshotItem>();
        more->fileUri = fileUris[i];
        more->entries[std::size_t(ClipFormat::fileList)].position = 0;
        contents.items.push_back(more);
    }
    co_return contents;
}

QCoro::Task<void> SystemClipboardWin::writeEmptyText()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw StateError(QStringLiteral("No GUI application: the clipboard cannot be written"));
    QGuiApplication::clipboard()->setText(QString(), QClipboard::Clipboard);
    co_return;
}

} // namespace tallybird
