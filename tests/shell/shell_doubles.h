#pragma once

// Doubles for the shell tests: a scripted host on the window channel, a system clipboard that
// only records, and a tray backend that records what the tray asks of it.

#include "channel_manager.h"
#include "method_channel.h"
#include "system_clipboard.h"
#include "tray_backend.h"

#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>

namespace tallybird::test {

// Answers "host_platform_channel" like the host would, and records each call as
// "method" or "method:argument".
class ScriptedHost
{
public:
    QStringList calls;
    QVariant shownAnswer = false;  // answer of isMainWindowShow
    QVariant confirmAnswer = true; // answer of confirmExit

    // The 200 ms hide delay, held until the test releases it.
    std::function<void()> pendingDelay;
    std::chrono::milliseconds delayInterval{0};

    ScriptedHost()
    {
        MethodChannel(QString::fromLatin1(ChannelManager::channelName))
            .setMethodCallHandler([this](const QString &method, const QVariant &argument,
                                         const MethodResult &result) {
                calls << (argument.isValid() ? method + u':' + argument.toString() : method);
                if (method == QLatin1String("isMainWindowShow"))
                    result.success(shownAnswer);
                else if (method == QLatin1String("confirmExit"))
                    result.success(confirmAnswer);
                else
                    result.success();
            });
        ChannelManager::setDelayForTesting(
            [this](std::chrono::milliseconds interval, std::function<void()> done) {
                delayInterval = interval;
                pendingDelay = std::move(done);
            });
    }
    ~ScriptedHost()
    {
        MethodChannel(QString::fromLatin1(ChannelManager::channelName)).setMethodCallHandler({});
        ChannelManager::setDelayForTesting({});
    }
    void releaseDelay() { std::exchange(pendingDelay, {})(); }
};

class RecordingClipboard final : public SystemClipboard
{
public:
    int emptyWrites = 0;
    QCoro::Task<std::optional<ClipboardContents>> read() override
    {
        co_return std::optional<ClipboardContents>(ClipboardContents{});
    }
    QCoro::Task<void> writeEmptyText() override
    {
        ++emptyWrites;
        co_return;
    }
};

class RecordingTrayBackend final : public TrayBackend
{
public:
    TrayIcon *tray = nullptr;
    QString icon;
    QList<TrayMenuItem> menu;
    QString toolTip;
    int popUps = 0;
    bool available = true; // a tray host is there

    void attach(TrayIcon *t) override { tray = t; }
    void setIcon(const QString &path) override { icon = path; }
    void setMenu(const QList<TrayMenuItem> &items) override { menu = items; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void popUpContextMenu() override { ++popUps; }
    bool isAvailable() const override { return available; }
};

} // namespace tallybird::test
