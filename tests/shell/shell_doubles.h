#pragma once

// Doubles for the shell tests: a system clipboard that only records, and a tray backend that
// records what the tray asks of it. The window host's double is FakeWindowHost
// (tests/support/fake_window_host.h).

#include "system_clipboard.h"
#include "tray_backend.h"

#include <QStringList>

namespace tallybird::test {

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
    bool dimmed = false;
    bool available = true; // a tray host is there

    void attach(TrayIcon *t) override { tray = t; }
    void setIcon(const QString &path) override { icon = path; }
    void setMenu(const QList<TrayMenuItem> &items) override { menu = items; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setIconDimmed(bool d) override { dimmed = d; }
    void popUpContextMenu() override { ++popUps; }
    bool isAvailable() const override { return available; }
};

} // namespace tallybird::test
