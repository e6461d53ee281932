#pragma once

// Writes entries back to the system clipboard. One write offers its items together; each item
// is one format (a MIME type) with its bytes. `onWritten` runs on the UI loop once the
// clipboard holds the items; a write that cannot be started throws.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tallybird {

struct ClipboardWriteItem
{
    QString mimeType;
    QByteArray data;
    bool operator==(const ClipboardWriteItem &) const = default;
};

class ClipboardWriter
{
public:
    virtual ~ClipboardWriter() = default;
    virtual void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) = 0;
};

// A secret text the app itself puts on the clipboard (a recovery key): the text with the mark
// password managers put on theirs (`x-kde-passwordManagerHint` = "secret"; on Windows also the
// format that keeps clipboard monitors away), so that clipboard histories, this one included,
// do not record it.
std::vector<ClipboardWriteItem> secretTextItems(const QString &text);

// The toolkit's clipboard (QClipboard); file URIs of several items join into one uri-list.
std::unique_ptr<ClipboardWriter> createQtClipboardWriter();

// The session's clipboard: the platform backends' clipboard owner (data-control on Wayland),
// the toolkit's where the backends have none.
std::unique_ptr<ClipboardWriter> createSystemClipboardWriter();

} // namespace tallybird
