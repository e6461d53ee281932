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
    <message>
        <source>Delete entry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pin or unpin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fixed Keys</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keys of the history list that cannot be changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0–9, a–z</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Down, Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Up, Shift + Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home, End</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Menu key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste the row with that label</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste the focused row, as a click does</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus the next row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus the previous row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus the first or the last row; at the end, more rows are loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The focused row&apos;s menu (also Shift + F10, or a right click on a row)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the preview or the search; otherwise hide the window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next page, as %1 does</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous page, as %1 does</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ApproveDeviceDialog</name>
    <message>
        <source>Approve device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approve “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Once approved, %1 can read and add to the synced history. Approve it only if it is your device: its cloud page shows six digits; type them here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for %1 to answer…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The six digits shown on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approve</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::ClearHistory</name>
    <message>
        <source>Clear history…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the clipboard history?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every entry that is not pinned is removed, on this device and on every device synced with it. Pinned entries stay.</source>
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
    <message>
        <source>The entry could not be deleted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry could not be pinned: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry could not be unpinned: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The history could not be cleared: %1</source>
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
    <name>tallybird::ClipListWidget</name>
    <message>
        <source>Deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore this application (%1)</source>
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
    <name>tallybird::ClipPreviewPane</name>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This entry could not be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This entry is no longer in the history.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This file list names no files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 byte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 character</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 × %2 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a local file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On %1</source>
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
    <message>
        <source>A recovery passphrase needs at least %1 characters.</source>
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
    <message>
        <source>Your sync credentials are not protected by a keyring: no keyring answered in this session, so the key that seals them is kept in an owner-only file in the data folder.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::EncryptionDeviceRow</name>
    <message>
        <source> (this device)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approve…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::EncryptionSection</name>
    <message>
        <source>Turn on encryption</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create a recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New recovery key…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A way back in without another device: a recovery key or a passphrase.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The devices that hold the key, and those waiting to be approved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Join code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The codes match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter recovery key…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset encryption…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End-to-end encryption</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What is synced can be read only on your devices, not by the storage provider.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This space is not encrypted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The storage provider, and anyone who gets into the account, can read the synced history. With encryption on, only the devices you approve hold the key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On — this device has the key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Everything this device syncs is encrypted before it leaves it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This space is encrypted and this device has no key for it yet: nothing is synced here until another device approves it or the recovery key is entered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A recovery key is set.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A recovery passphrase is set.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no recovery key yet. Without one, the synced copy cannot be opened again if every device loses its key (each device keeps its own history).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter recovery passphrase…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove %1 from the encrypted space?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The other devices get a new key, so %1 cannot read what is synced from now on. What it already downloaded stays on it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset encryption</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset encryption?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This makes a new key for the space. Every other device has to be approved again, the current recovery key stops working, and every device uploads its history again. Use it when no device has the key any more.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirmed. Finish the approval on %1 with these six digits.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is approving this device. Type these six digits there, then confirm here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To join, open the cloud page on a device that has the key and choose Approve next to this device. This device then shows six digits to type there.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::EnterRecoveryDialog</name>
    <message>
        <source>Enter recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the recovery passphrase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The encrypted sync space has a recovery passphrase. With it this device takes the space&apos;s key without another device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The recovery key was shown when encryption was turned on or the key was last renewed. With it this device takes the space&apos;s key without another device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recovery passphrase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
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
    <name>tallybird::IgnoredApplications</name>
    <message>
        <source>Type the name of an application first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That name is too long: an application&apos;s name has at most %1 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An application&apos;s name is one line of text without control characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot; is on the list already.</source>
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
    <name>tallybird::NewRecoveryDialog</name>
    <message>
        <source>New recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It lets a device join the encrypted sync space without another device. It replaces the current recovery key or passphrase, which stops working.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A recovery key, made for you and shown once</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A passphrase of your own</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passphrase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At least %1 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repeat the passphrase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The passphrase needs at least %1 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The two passphrases differ.</source>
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
    <message>
        <source>Entries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Act on the focused entry of the list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the entry; Undo brings it back for a few seconds. Default: Delete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pin / unpin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinned entries stay when the history is cleared or full. Default: Ctrl + P.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the whole entry. Default: Space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget old entries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Days to keep unpinned entries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History Retention</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How long unpinned entries are kept on this device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget unpinned entries older than N days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off by default. When on, older entries are removed at once, at every start and every hour; pinned entries are always kept. Each device applies its own setting to its own history.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the setting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off: entries stay until the capacity makes room.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On: unpinned entries older than 1 day are forgotten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On: unpinned entries older than %1 days are forgotten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read how long entries are kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read how long entries are kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not change how long entries are kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not change how long entries are kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 entry was forgotten just now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 entries were forgotten just now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignored applications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No application is ignored yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application to ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application name, e.g. keepassxc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In this Wayland session the compositor does not say which application made a copy, so this list cannot apply here: copies from every application are recorded. It applies when Tallybird runs in an X11 session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies made in these applications are never read or stored. A name matches an application&apos;s window class or its program&apos;s name, in any letter case. A history row&apos;s menu offers &quot;Ignore this application&quot; when the row&apos;s application is known.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignored Applications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applications whose copies stay out of the history.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::PreviewCloseButton</name>
    <message>
        <source>Close (Esc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the preview</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::RecoveryKeyDialog</name>
    <message>
        <source>Recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With this key a device can join the encrypted sync space without another device, for example when every device lost its key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This key is shown only once. Write it down or keep it in a password manager: Tallybird cannot show it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I have saved it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not copy the key: %1</source>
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
    <message>
        <source>No Tallybird is running (there is no folder %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Tallybird is running (there is no socket %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Tallybird is running (%1: %2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is answered by a process of another user (%2). Nothing was sent to it.</source>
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
    <name>tallybird::cli</name>
    <message>
        <source>[an entry of format %1]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[%1 image, %2]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (+%1 more)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Tallybird first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 entry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 entries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an unknown failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The answer would be %1 MiB, more than the %2 MiB allowed; ask for fewer entries.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no entry %1 in the history.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a file URI the history can keep.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; is neither an absolute path nor a file URI.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file list names no files.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::CommandClient</name>
    <message>
        <source>The running Tallybird did not take the request: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The running Tallybird&apos;s answer is malformed: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The running Tallybird answered another command.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The running Tallybird closed the connection without an answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The running Tallybird did not answer in time.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::CommandLine</name>
    <message>
        <source>Commands (to the Tallybird running for this display; none is started for them):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An ID is the 32-digit id that list, search and add print. --json prints an array of objects: id, format, text (text and file entries), copiedAt (ISO 8601, UTC), copiedAtMs (ms since 1970), pinned, device, deviceId, size, and sourceApp when known.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit codes:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  0  done
  1  an error (the running Tallybird&apos;s answer says which)
  2  a usage error
  3  no Tallybird is running
  4  no such entry
  5  clear was not confirmed; nothing was cleared
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown command &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--limit needs a number.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format needs a format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--text needs &apos;-&apos; (the text comes from standard input).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos; for %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--limit takes a number from 1 to %1, not &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>list takes no argument (&apos;%1&apos;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>search needs a QUERY.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>search takes one QUERY; quote a query with blanks.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs exactly one ID.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not an entry id (32 hex digits).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>delete needs at least one ID.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>delete takes at most %1 IDs at once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>add reads standard input and takes no argument (&apos;%1&apos;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown format &apos;%1&apos;: text, files, png, jpeg, gif, webp or tiff.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>clear takes no argument (&apos;%1&apos;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pause takes at most one argument, the minutes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pause takes minutes from 1 to %1, not &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>resume takes no argument (&apos;%1&apos;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>forget takes the text from standard input only: forget --text -</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::CommandRunner</name>
    <message>
        <source>Run &apos;tallybird --help&apos; for the commands.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard input is larger than the %1 MiB an entry may hold.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard input cannot be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard input is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>clear asks before it deletes, and there is no terminal to ask on: run &apos;tallybird clear --yes&apos; to clear without asking.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is nothing to clear.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear %1 entries? [y/N] </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing was cleared.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard output cannot be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry is on the clipboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted %1; %2 of the ids named no entry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pinned.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unpinned.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cleared %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording is paused until resumed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording is paused until %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording resumed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording was not paused.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forgot %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::CommandServer</name>
    <message>
        <source>Tallybird is busy with %1 other commands; try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Malformed request: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tallybird is still starting; try again in a moment.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::CommandService</name>
    <message>
        <source>Unknown command.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry&apos;s format (%1) is not one this Tallybird can put on the clipboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry&apos;s files are being fetched already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry names no local files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The entry could not be put on the clipboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is nothing to add: the input is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The input is %1 MiB; the history keeps entries of at most %2 MiB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The input is not UTF-8 text.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The input is not a %1 image.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The input is a %1 image, not %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The history did not store the entry.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tallybird::cli::Frame</name>
    <message>
        <source>not a command frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>protocol version %1 is not spoken here (this Tallybird speaks %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unexpected frame kind %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a payload of %1 bytes is more than the %2 allowed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 unexpected bytes after the frame</source>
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
