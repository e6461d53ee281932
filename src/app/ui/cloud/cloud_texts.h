#pragma once

// The texts the cloud page derives from the core's records: provider names, the last-sync time,
// a device's name, address and status label.

#include "records.h"

#include <QString>

#include <cstdint>

namespace tallybird {

// "Google Drive", "Dropbox", "OneDrive", "WebDAV".
QString providerLabel(CloudProvider provider);
// The display name of a provider id text as the core reports it ("webdav"); an unknown id is
// returned unchanged.
QString providerLabelFromName(const QString &id);

// Milliseconds since the epoch as local "yyyy-MM-dd HH:mm:ss.zzz"; below 1 gives "Never".
QString formatLastSync(std::int64_t msSinceEpoch);

// The device's trimmed name, else its id cut to 8 characters.
QString displayName(const ClientEntry &client);

// The same for a device of the encrypted space (its name may be unknown while it waits).
QString displayName(const EncryptionDevice &device);

// The address the device is reached at: its current route first (LAN or public), then any
// known address, else an em dash.
QString activeIp(const ClientEntry &client);

// "Offline", "Disconnected", "LAN", "Public".
QString clientStatusLabel(ClientStatus status);

} // namespace tallybird
