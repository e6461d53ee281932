#pragma once

// What capture needs of the platform's clipboard: one reader per clipboard item. Each
// platform adapter (src/platform/x11/clipboard/, which serves Wayland too, and
// src/platform/win/clipboard/) maps its own clipboard formats onto the seven ClipFormats.
//
// Reads answer through callbacks, always on the UI thread's event loop. A read that cannot
// start because the format is not available answers false at once and calls nothing.

#include "clip_format.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tallybird {

class ClipboardItemReader
{
public:
    // A value read: the file URI text for fileList, the text for plainText; none when the
    // owner answered without a value.
    using ValueCallback = std::function<void(std::optional<QString>)>;
    // The whole file of an image format.
    using FileCallback = std::function<void(QByteArray)>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    virtual ~ClipboardItemReader() = default;

    virtual bool canProvide(ClipFormat format) const = 0;
    // The formats out of `requested` this item can provide, ordered by the position of the
    // matching platform format in the item's own offer order (ties: request order).
    virtual QList<ClipFormat> availableFormats(const QList<ClipFormat> &requested) const = 0;
    // Value formats (fileList, plainText).
    virtual bool readValue(ClipFormat format, ValueCallback onValue, ErrorCallback onError) = 0;
    // File formats (the five images). Virtual files and files synthesized from file URIs are
    // allowed where the platform has them.
    virtual bool readFile(ClipFormat format, FileCallback onFile, ErrorCallback onError) = 0;
    // Whether the format's data is converted by the platform from another format the owner
    // offered. Meaningful once the format has been read.
    virtual bool isSynthesized(ClipFormat format) const = 0;
    // Whether the format's data is a virtual file produced on demand by the owner.
    virtual bool isVirtual(ClipFormat format) const = 0;
};

} // namespace tallybird
