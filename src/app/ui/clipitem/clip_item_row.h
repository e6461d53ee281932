#pragma once

// What one row of the history list shows, worked out from a history entry: the type icon,
// the preview (text runs with their colours, a picture, or a short line), the selection label
// and the marks. The delegate paints a ClipItemRow and the list asks it for size and hit
// rules; nothing here paints or keeps state, so every rule can be checked on its own.

#include "clip_item.h"
#include "color_scheme.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tallybird {

// The glyph in the 36 x 36 box at the left of a row.
enum class ClipTypeIcon { notes, image, file, twoFiles, folder, twoFolders, folderAndFile };

// A run of UTF-16 positions [start, start + length) drawn in one colour.
struct ClipTextRun
{
    int start = 0;
    int length = 0;
    QColor color;
    bool operator==(const ClipTextRun &) const = default;
};

struct ClipPreview
{
    enum class Kind {
        text,     // `text` in `runs` colours, wrapping, at most kMaxTextHeight high
        picture,  // the entry's image bytes, decoded by the image cache
        line,     // one plain line in `normalColor` ("null", the undecodable-image note)
    };
    Kind kind = Kind::line;
    QString text;
    QList<ClipTextRun> runs; // cover `text` completely, in order
    QColor normalColor;
    ClipTypeIcon icon = ClipTypeIcon::notes;
    int directoryCount = 0;
    int fileCount = 0;
    // `text` is only the head of the entry's text (a very long entry is not decoded whole).
    bool truncated = false;
};

struct ClipItemRow
{
    int itemIndex = -1;
    int visualIndex = -1;
    ClipPreview preview;
    QString label;        // empty when the row has no selection key
    bool copying = false; // files are being fetched: spinner instead of the label
    bool sourceUnavailable = false;
    bool pinned = false; // drawn with the pin mark
    // The row shows only the start of the entry's text (it ends in "…"). The text's own head
    // sets it here; the delegate adds what its layout leaves out below the height cap.
    bool cut = false;
    // While copying the row takes neither taps nor the keyboard focus.
    bool tappable() const { return !copying; }
    bool focusable() const { return !copying; }
};

using DirectoryLookup = std::function<std::optional<bool>(const QString &path)>;

// The services a row looks at, as plain questions, so the rules work without the services.
struct ClipItemRowContext
{
    ColorScheme scheme;
    QSet<char32_t> searchChars;
    std::function<bool(const QString &id)> isRemoteCopying;
    std::function<bool(const QString &sourceClientId)> isSourceUnavailable;
    // Whether a local path names a directory, as far as known now (see PathKindProbe); none
    // when not known yet. Unset: the file system is not asked at all.
    DirectoryLookup isDirectory;
};

// Layout constants of a row, in logical pixels.
namespace clip_row {
inline constexpr int kIconBox = 36;
inline constexpr int kIconSize = 18;
inline constexpr int kGap = 2;
inline constexpr int kTextSize = 12;
inline constexpr int kMaxTextHeight = 100;
inline constexpr int kMaxImageHeight = 300;
inline constexpr int kRuleBand = 8;
inline constexpr int kMarkerWidth = 22; // label or 16 x 16 spinner, with a little air
inline constexpr int kPinSize = 14;     // the pin mark, under the label
inline constexpr int kPadding = 4;      // above and below the preview
inline constexpr int kFocusAlpha = 80;
inline constexpr int kSearchBarAlpha = 240;
} // namespace clip_row

// The whole row of `entry` at `itemIndex`, shown at `visualIndex` (-1: not visible).
ClipItemRow clipItemRowFor(const ClipItem &entry, int itemIndex, int visualIndex,
                           const ClipItemRowContext &context);

ClipPreview textPreviewFor(const ClipItem &entry, const ClipItemRowContext &context);
ClipPreview filePreviewFor(const ClipItem &entry, bool sourceUnavailable,
                           const ClipItemRowContext &context);
ClipPreview imagePreviewFor(const ClipItem &entry, const ClipItemRowContext &context);

ClipTypeIcon buildPathTypeIcon(int directoryCount, int fileCount);
QStringList clipboardPathLines(const QString &text);
// A line names a directory when the file system says so (through `isDirectory`, never by a
// query of its own) or, while that is not known, when the line ends in a slash or backslash.
bool looksLikeDirectoryPath(const QString &line, const DirectoryLookup &isDirectory = {});
// "0".."9" for 0..9, "a".."z" for 10..35, none otherwise.
std::optional<QString> shortcutLabelForVisualIndex(int visualIndex);

// The entry's bytes as text for a preview: malformed UTF-8 shows as U+FFFD replacement
// characters, and only a bounded head of a very long entry is decoded (a preview never shows
// more than a few lines). CR LF and lone CR become LF. `truncated`, when given, tells whether
// the text is only that head.
QString previewTextOf(const QByteArray &data, bool *truncated = nullptr);
// Colour runs of `text`: a code point in `chars` (when `searched`) gets `highlight`.
QList<ClipTextRun> colourRuns(const QString &text, const QSet<char32_t> &chars, bool searched,
                              const QColor &normal, const QColor &highlight);

// Logical size of a picture of `pixels` on a display with `dpr`: one image pixel per physical
// pixel, shrunk (aspect kept) to at most 300 high and `availableWidth` wide, never enlarged.
QSizeF imageDisplaySize(QSize pixels, qreal dpr, qreal availableWidth);

// "image could not be shown (PNG, 12.3 KB)".
QString undecodableImageLine(ClipFormat format, qsizetype byteCount);

} // namespace tallybird
