#pragma once

// The strict JSON reading shared by the parsers of the remote files (remote_files.cpp for a
// plain space, space_files.cpp for an encrypted one): size-bounded parsing, typed fields with
// readable reasons, the format numbers, the space file's device entries and a device's link
// and log state. Internal to the sync code; every failure is a RemoteFileError whose text
// names the file (`what`).

#include "remote_files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tallybird::core::sync::remote_json {

using json = nlohmann::json;

json parse(const wire::Bytes &bytes, std::size_t maxBytes, const char *what);
const json &field(const json &obj, const char *key, const char *what);
std::int64_t integer(const json &obj, const char *key, const char *what, bool required = true);
std::string text(const json &obj, const char *key, const char *what, std::size_t maxBytes,
                 bool required = true);
wire::Bytes dump(const json &doc);

struct Formats
{
    int format = 0;
    int minFormat = 0;
};
// "format" and "minFormat" (missing: the same as format). Throws NewerFormatError when
// minFormat is above `newest`, RemoteFileError when the numbers make no sense.
Formats formats(const json &doc, const char *what, int newest);

// The space file up to `newest`, each device name bounded by `maxNameBytes`: a damaged or
// foreign device entry is skipped, the rest still counts.
SpaceConfig spaceConfig(const json &doc, const char *what, int newest, std::size_t maxNameBytes);

// The optional "link" object of a device file into `file`; a malformed one means no link.
void readLink(const json &doc, const char *what, DeviceFile &file);
json linkJson(const DeviceFile &file); // null when no link is published

// A device's name and log state ("name", "epoch", "writer", "head", "heartbeat",
// "intervalSeconds") into `file`.
void readDeviceState(const json &doc, const char *what, DeviceFile &file);

} // namespace tallybird::core::sync::remote_json
