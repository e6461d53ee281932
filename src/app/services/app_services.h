#pragma once

// The services of the running app, as start-up made them: one of each, owned by start-up and
// alive for the life of the shell. Pages take the ones they show and connect to the signals
// of what they show; nothing here subscribes anyone.

namespace tallybird {

class AppSettingsManager;
class AutoStartManager;
class ClipItemManager;
class ClipboardShortcutManager;
class CloudSyncManager;
class HotKeyManager;
class IgnoredApplications;

struct AppServices
{
    ClipItemManager &clipItems;
    HotKeyManager &hotKeys;
    AutoStartManager &autoStart;
    ClipboardShortcutManager &shortcuts;
    CloudSyncManager &cloud;
    AppSettingsManager &settings;
    IgnoredApplications &ignoredApplications;
};

} // namespace tallybird
