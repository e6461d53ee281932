<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>tallybird::AboutWidget</name>
    <message>
        <source>Build Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package and runtime information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Platform</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Executable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings currently active in this desktop session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History capacity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud sync interval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window hotkey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not configured</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClientRow</name>
    <message>
        <source> (this device)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClipItemManager</name>
    <message>
        <source>No items in clipboard history. Start by copying something.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No search results. Try different keywords.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is larger than 64 MiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the history could not store it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A copy was not saved to the history: %1. The clipboard still holds it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClipItemRow</name>
    <message>
        <source>image could not be shown (%1, %2)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClipListModel</name>
    <message>
        <source>%1 entry</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClipPinnedNotice</name>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClipSearchBar</name>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::CloudOAuth</name>
    <message>
        <source>The login was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open the browser for %1 login.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timed out waiting for OAuth callback.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 login needs an OAuth app registration, and none is set up: Tallybird does not come with one. Register an app with %1 whose redirect URI is %2. Then add the lines %3.clientId=YOUR_CLIENT_ID and, if the app has a secret, %3.clientSecret=YOUR_SECRET to the file oauth.conf in %4 (read at the next login), or set %5_CLIENT_ID and %5_CLIENT_SECRET and restart Tallybird. The README&apos;s Configuration section has the details.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This sign-in has already received its answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This answer does not belong to the sign-in Tallybird is waiting for, so it was ignored.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::CloudSyncManager</name>
    <message>
        <source>WebDAV endpoint is required.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to save cloud login state.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV settings saved. Background sync will pick up automatically.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud login saved successfully.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection succeeded. The WebDAV endpoint is reachable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sync interval cannot be negative (%1).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::CloudWidget</name>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LAN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Provider</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync state</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last sync</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current value: %1 seconds. Valid range: 5 to 60.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not assigned yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection state and sync schedule.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>e.g. Work Laptop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local name used to identify this machine to other devices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A human-readable label for this device. Shared with other devices during cloud sync.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud polling cadence</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync Interval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Background sync cadence.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird checks for remote updates and pushes local changes on this rhythm. Default: 10 seconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All devices seen in the shared .configuration.json.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Endpoint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optional</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV server address and optional login credentials.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Base URL of the WebDAV server, for example %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optional username for basic or digest WebDAV authentication.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optional password used together with the username for WebDAV login.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the cloud backend that Tallybird should sync against.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect Provider</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect Dropbox or configure a WebDAV endpoint.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Syncing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Idle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected Provider</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization is stored locally on this machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1. Use Disconnect in the status card if you want to remove the saved authorization and sign in with a different account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird will open the provider login page in your browser.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a cloud provider. OAuth providers sign in with the app registration set up for Tallybird on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Google Drive login uses the OAuth app registration set up for Tallybird (oauth.conf or TALLYBIRD_OAUTH_GDRIVE_CLIENT_ID) and requests offline access so background sync can refresh tokens automatically.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dropbox login uses the OAuth app registration set up for Tallybird (oauth.conf or TALLYBIRD_OAUTH_DROPBOX_CLIENT_ID) and requests offline access so background sync can refresh tokens automatically.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::HostWindow</name>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry is on the clipboard. This desktop does not let Tallybird type into other programs: paste it yourself with Ctrl+V (Ctrl+Shift+V in a terminal).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit Tallybird</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit Tallybird?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies made after exiting are not recorded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::MainMenu</name>
    <message>
        <source>Clipboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cloud</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::MoreButton</name>
    <message>
        <source>Menu</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::PasswordField</name>
    <message>
        <source>Show password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide password</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::PauseMenu</name>
    <message>
        <source>Pause recording for 5 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause recording for 1 hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause recording until resumed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird: recording paused until resumed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird: recording paused until %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::PreferenceWidget</name>
    <message>
        <source>Press a shortcut...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to record</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This desktop does not let programs take keys system-wide: bind a key to the command &quot;tallybird --toggle&quot; in the desktop&apos;s own settings (on sway: bindsym $mod+v exec tallybird --toggle).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The hotkey is offered to the desktop&apos;s global shortcuts, which may ask you to confirm it or choose another key; it toggles the main Tallybird window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This hotkey works system-wide and toggles the main Tallybird window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current value: %1 items. Valid range: 100 to 10000.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch at startup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Startup &amp; Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Startup behavior and the main window hotkey.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Tallybird automatically when the desktop session starts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Global show / hide shortcut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Item List Shortcuts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard actions used inside the clipboard list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paging</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shortcuts for moving through the item list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move forward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump to the next page of clip items. Default: Ctrl + F.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move backward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump to the previous page of clip items. Default: Ctrl + B.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the search box directly from the keyboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the in-list search bar without reaching for the mouse. Default: /.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum saved records</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clipboard History Capacity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How many records are kept locally.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More items keep a longer clipboard timeline but use more local storage. Default: 1000.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::SingleInstance</name>
    <message>
        <source>The lock file %1 is a symbolic link. Tallybird does not start; remove the link.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The lock file %1 cannot be opened: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The lock file %1 belongs to another user (uid %2). Tallybird does not start; remove the file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock cannot be created: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock cannot be read: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock is a symbolic link. Tallybird does not start; remove the link.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, where Tallybird keeps its instance lock, is not a folder. Tallybird does not start; remove it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock belongs to another user (uid %2). Tallybird does not start; remove the folder, or set XDG_RUNTIME_DIR to a folder of yours.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock is open to other users (mode %2). Tallybird does not start; make it owner-only (chmod 700) or remove it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock cannot be opened: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 for Tallybird&apos;s instance lock changed while it was opened. Tallybird does not start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The socket %1 is a symbolic link. Tallybird does not start; remove the link.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The socket %1 belongs to another user (uid %2). Tallybird does not start; remove it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a process that cannot be identified (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>uid %1, pid %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pid %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is answered by a process of another user (%2). Tallybird sent it nothing and does not start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird is already running but does not answer.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::Startup</name>
    <message>
        <source>Start-up failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird could not start: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird could not start its core library: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ToggleSwitch</name>
    <message>
        <source>on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>off</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ValueText</name>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::platform::PortalHotkeyGrabber</name>
    <message>
        <source>Show or hide Tallybird</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
