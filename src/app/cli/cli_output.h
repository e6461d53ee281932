#pragma once

// How list and search print their entries: one line per entry for people (id, local time, a
// pin mark, the first line of the text cut to the width), or a JSON array for programs.
// JSON fields: id, format (text, files, png, ...), text (text and file entries only),
// copiedAt (ISO 8601 in UTC, with milliseconds), copiedAtMs (ms since 1970), pinned, device
// (the device's name; "this device" for this one when it has none), deviceId, size (bytes),
// sourceApp (only when known).

#include "records.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace tallybird::cli {

class EntryOutput
{
public:
    static QByteArray json(const std::vector<ClipItemInfo> &entries, const std::string &localClientId);
    // `width`: the terminal's columns; 0 for lines that are not cut.
    static QByteArray lines(const std::vector<ClipItemInfo> &entries, int width);
};

} // namespace tallybird::cli
