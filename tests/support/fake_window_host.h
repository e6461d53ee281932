#pragma once

// A WindowHost for tests: records every call in order ("isShown", "show", "hide", "paste",
// "putFiles:copy", "putFiles:move", "confirmExit", "exit") and answers what the test set.
// show() and hide() change what isShown() answers, as a host's would. The hide's 200 ms delay
// can be held until the test releases it.

#include "window_host.h"
#include "window_visibility.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <functional>
#include <utility>

namespace tallybird::test {

class FakeWindowHost final : public WindowHost
{
public:
    mutable QStringList calls;
    QList<QStringList> filePaths; // the paths of each putFilesOnClipboard, in order
    bool shown = false;
    Result showAnswer;
    Result hideAnswer;
    Result filesAnswer;
    Result pasteAnswer;
    bool confirmAnswer = true;
    bool holdPaste = false; // keep the paste pending until releasePaste()
    // Runs inside every call, after it is recorded: to look at the app's state at that moment.
    std::function<void(const QString &call)> onCall;

    // The hide delay, once holdHideDelays() has installed the seam.
    std::function<void()> pendingDelay;
    std::chrono::milliseconds delayInterval{0};

    ~FakeWindowHost() override
    {
        if (m_delayHeld)
            setHideDelayForTesting({});
    }

    void holdHideDelays()
    {
        m_delayHeld = true;
        setHideDelayForTesting(
            [this](std::chrono::milliseconds interval, std::function<void()> done) {
                delayInterval = interval;
                pendingDelay = std::move(done);
            });
    }
    void releaseDelay() { std::exchange(pendingDelay, {})(); }

    void releasePaste()
    {
        if (auto waiter = std::exchange(m_pasteWaiter, {}))
            waiter.resume();
    }
    bool pastePending() const { return bool(m_pasteWaiter); }

    bool isShown() const override
    {
        record(QStringLiteral("isShown"));
        return shown;
    }
    Result show() override
    {
        record(QStringLiteral("show"));
        if (showAnswer.ok())
            shown = true;
        return showAnswer;
    }
    Result hide() override
    {
        record(QStringLiteral("hide"));
        if (hideAnswer.ok())
            shown = false;
        return hideAnswer;
    }
    QCoro::Task<Result> pasteIntoPrevious() override
    {
        record(QStringLiteral("paste"));
        if (holdPaste)
            co_await PasteHold{this};
        co_return pasteAnswer;
    }
    Result putFilesOnClipboard(const QStringList &paths, FileOperation operation) override
    {
        filePaths << paths;
        record(operation == FileOperation::copy ? QStringLiteral("putFiles:copy")
                                                : QStringLiteral("putFiles:move"));
        return filesAnswer;
    }
    QCoro::Task<bool> confirmExit() override
    {
        record(QStringLiteral("confirmExit"));
        co_return confirmAnswer;
    }
    void exit() override { record(QStringLiteral("exit")); }

private:
    struct PasteHold
    {
        FakeWindowHost *host;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept
        {
            host->m_pasteWaiter = waiter;
        }
        void await_resume() const noexcept {}
    };

    void record(const QString &call) const
    {
        calls << call;
        if (onCall)
            onCall(call);
    }

    bool m_delayHeld = false;
    std::coroutine_handle<> m_pasteWaiter;
};

} // namespace tallybird::test
