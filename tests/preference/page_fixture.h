#pragma once

// The services the preferences and about pages read, handed to the pages the way start-up
// does, over test doubles: a fake hotkey grab backend, fakes of the core calls of the settings and
// cloud services, hand-ticked poll timers, and private preference and autostart folders.

#include "about_widget.h"
#include "app_settings_manager.h"
#include "auto_start_manager.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "fake_hotkey_grabber.h"
#include "fake_settings_core.h"
#include "hot_key_manager.h"
#include "ignored_applications.h"
#include "preference_widget.h"
#include "scripted_cloud_core.h"
#include "theme.h"

#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QWidget>

#include <memory>

namespace tallybird::test {

struct PageFixture
{
    FakeSettingsCore core;
    ScriptedCloudCore cloudCore; // its state unreadable until a test sets it
    std::shared_ptr<FakeHotkeyGrabber::State> grabs = std::make_shared<FakeHotkeyGrabber::State>();
    std::function<void()> settingsTick;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<AutoStartManager> autoStart;
    std::shared_ptr<QSettings> shortcutStore;
    std::unique_ptr<ClipboardShortcutManager> shortcuts;
    std::unique_ptr<CloudSyncManager> cloud;
    std::unique_ptr<AppSettingsManager> settings;
    std::shared_ptr<QSettings> ignoredStore;
    std::unique_ptr<IgnoredApplications> ignored;

    PageFixture()
    {
        QSettings(QStringLiteral("Tallybird"), QStringLiteral("Tallybird")).clear();
        core.stored.maxHistoryItems = 1500;
        cloudCore.stateFailure = [] { throw CoreLibError(QStringLiteral("cloud sync is not set up")); };
        hotKeys = std::make_unique<HotKeyManager>(std::function<void()>{}, std::function<void()>{},
                                                  std::make_unique<FakeHotkeyGrabber>(grabs));
        hotKeys->init({});
        autoStart = std::make_unique<AutoStartManager>();
        QCoro::waitFor(autoStart->init());
        shortcutStore = std::make_shared<QSettings>(qEnvironmentVariable("XDG_CONFIG_HOME") +
                                                        QStringLiteral("/shortcuts-%1.ini").arg(++instances),
                                                    QSettings::IniFormat);
        shortcutStore->clear();
        shortcuts = std::make_unique<ClipboardShortcutManager>(shortcutStore);
        QCoro::waitFor(shortcuts->init());
        cloud = std::make_unique<CloudSyncManager>(
            cloudCore, [](QObject *, std::chrono::milliseconds, std::function<void()>) {});
        settings = std::make_unique<AppSettingsManager>(
            core, [this](std::chrono::milliseconds, std::function<void()> tick) {
                settingsTick = std::move(tick);
            });
        QCoro::waitFor(settings->init());
        ignoredStore = std::make_shared<QSettings>(qEnvironmentVariable("XDG_CONFIG_HOME") +
                                                       QStringLiteral("/ignored-%1.ini").arg(instances),
                                                   QSettings::IniFormat);
        ignoredStore->clear();
        ignored = std::make_unique<IgnoredApplications>(ignoredStore);
    }

    // The pages over these services, as start-up makes them.
    std::unique_ptr<PreferenceWidget> preferencePage()
    {
        return std::make_unique<PreferenceWidget>(*hotKeys, *autoStart, *shortcuts, *settings,
                                                  *ignored);
    }
    std::unique_ptr<AboutWidget> aboutPage(AboutWidget::PackageInfoSource info = {})
    {
        return std::make_unique<AboutWidget>(*settings, *cloud, *hotKeys, *shortcuts, std::move(info));
    }
    // Saves `page` as <TALLYBIRD_SCREENSHOT_DIR>/<name>-light.png and -dark.png when that
    // variable is set; does nothing otherwise.
    static void screenshot(QWidget &page, const QString &name)
    {
        const QString dir = qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const auto mode : {Theme::Mode::light, Theme::Mode::dark}) {
            Theme::instance().setMode(mode, false);
            Theme::instance().applyToApplication();
            QCoreApplication::processEvents();
            page.grab().save(QStringLiteral("%1/%2-%3.png").arg(dir, name,
                                                                 mode == Theme::Mode::light ? "light" : "dark"));
        }
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
    }

    static inline int instances = 0;
};

} // namespace tallybird::test
