#pragma once

// Wraps one clipboard item reader and turns its callback reads into awaitable results.

#include "clipboard_item_reader.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tallybird {

struct ReaderInfo
{
    std::shared_ptr<ClipboardItemReader> reader;

    static QCoro::Task<ReaderInfo> fromReader(std::shared_ptr<ClipboardItemReader> reader);

    // The decoded value of a value format, or none when the format is not available or no
    // value came back. Fails with the platform's error.
    QCoro::Task<std::optional<QString>> readValue(ClipFormat format) const;
    // All bytes of the file offered for an image format, or none when it is not available.
    QCoro::Task<std::optional<QByteArray>> readFile(ClipFormat format) const;
};

} // namespace tallybird
