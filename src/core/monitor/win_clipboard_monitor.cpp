/*
 * Receives clipboard change messages in a hidden window and reports each as a rising number. The
 * window is created, pumped and destroyed on the thread that start() launches, because Windows
 * ties a window and its messages to the creating thread. stop() therefore posts WM_CLOSE instead
 * of destroying the window itself; that leads through WM_DESTROY to WM_QUIT, which ends the loop
 * and lets the join finish.
 */
#include "clipboard_monitor.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace tallybird::core {

namespace {

// A clipboard format listener on a message-only window, pumped by a thread of its own.
class WinClipboardMonitor : public ClipboardMonitor
{
public:
    ~WinClipboardMonitor() override { stop(); }

    void start(ChangeFn onChange, ErrorFn onError) override
    {
        if (m_thread.joinable())
            return;
        m_onChange = std::move(onChange);
        m_onError = std::move(onError);
        m_thread = std::thread([this] { run(); });
    }

    void stop() override
    {
        if (!m_thread.joinable())
            return;
        // Set before m_window is read, while run() stores m_window before reading m_stopping.
        // Whichever side comes second sees the other's value, so WM_CLOSE is posted at least once.
        m_stopping = true;
        if (HWND w = m_window.load())
            PostMessageW(w, WM_CLOSE, 0, 0);
        m_thread.join();
    }

private:
    static LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
    {
        // Null for messages sent during CreateWindowExW, before run() has stored the pointer.
        auto *self = reinterpret_cast<WinClipboardMonitor *>(GetWindowLongPtrW(w, GWLP_USERDATA));
        switch (msg) {
        case WM_CLIPBOARDUPDATE:
            if (self)
                self->m_onChange(std::to_string(++self->m_sequence));
            return 0;
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(w, msg, wp, lp);
        }
    }

    void run()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TallybirdClipboardMonitor";
        RegisterClassW(&wc); // fails harmlessly when already registered
        HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
        if (!w) {
            m_onError("cannot watch the clipboard: CreateWindowEx failed (" +
                      std::to_string(GetLastError()) + ")");
            return;
        }
        // Stored before the listener is added, so that the first WM_CLIPBOARDUPDATE already finds
        // its object.
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (!AddClipboardFormatListener(w)) {
            m_onError("cannot watch the clipboard: AddClipboardFormatListener failed (" +
                      std::to_string(GetLastError()) + ")");
            DestroyWindow(w);
            return;
        }
        m_window = w;
        if (m_stopping) // stop() raced with the window's creation
            PostMessageW(w, WM_CLOSE, 0, 0);
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        RemoveClipboardFormatListener(w);
        m_window = nullptr;
    }

    std::thread m_thread;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_stopping{false};
    ChangeFn m_onChange;
    ErrorFn m_onError;
    // Needs no atomic: only windowProc touches it, on the monitor's thread. The first change is
    // reported as "1".
    std::uint64_t m_sequence = 0;
};

} // namespace

std::unique_ptr<ClipboardMonitor> ClipboardMonitor::create()
{
    return std::make_unique<WinClipboardMonitor>();
}

} // namespace tallybird::core
