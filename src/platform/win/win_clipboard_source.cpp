#include "win_clipboard_source.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace tallybird::platform {

namespace {

class ProcessHandle
{
public:
    explicit ProcessHandle(HANDLE h) : m_h(h) {}
    ~ProcessHandle()
    {
        if (m_h)
            ::CloseHandle(m_h);
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

} // namespace

QString WinClipboardSource::executableNameOf(const QString &imagePath)
{
    const qsizetype slash =
        std::max(imagePath.lastIndexOf(QLatin1Char('\\')), imagePath.lastIndexOf(QLatin1Char('/')));
    QString name = imagePath.mid(slash + 1);
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

OwnerApplication WinClipboardSource::applicationOf(std::uint32_t)
{
    // The owner window is the one that called OpenClipboard before EmptyClipboard; a program
    // that passed no window leaves none.
    const HWND owner = ::GetClipboardOwner();
    if (!owner)
        return {};
    DWORD pid = 0;
    ::GetWindowThreadProcessId(owner, &pid);
    if (pid == 0)
        return {};
    const ProcessHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.get())
        return {};
    // Long paths: up to 32,767 UTF-16 units.
    std::vector<wchar_t> path(32768);
    DWORD size = DWORD(path.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size) || size == 0)
        return {};
    OwnerApplication app;
    app.executable = executableNameOf(QString::fromWCharArray(path.data(), qsizetype(size)));
    return app;
}

} // namespace tallybird::platform
