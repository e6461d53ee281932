/*
 * Turns one history entry into the plain ClipItemRow that the delegate paints. clipItemRowFor asks
 * the context's callbacks first, then picks a text, file or image preview by the entry's format,
 * and last adds the label, the pin and the cut mark. Text and file previews share one path:
 * previewTextOf decodes a bounded head of the bytes and colourRuns splits that same string into
 * coloured runs, so the string must not change once its runs are made.
 */
#include "clip_item_row.h"

#include "file_list_line.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tallybird {

namespace {

// A preview shows at most 100 px of 12 px text; this head is far more than that fills even in
// a very wide window, and keeps a megabyte entry from being decoded on every build.
constexpr qsizetype kPreviewHeadBytes = 16 * 1024;
// Applies only to an entry already cut by kPreviewHeadBytes; a shorter entry keeps all its lines.
constexpr int kPreviewHeadLines = 24;

QColor normalTextColor(const ColorScheme &scheme)
{
    return scheme.inverseSurface.isValid() ? scheme.inverseSurface : scheme.onSurface;
}

QString convertLineEnds(QString text)
{
    // "\r\n" and a lone "\r" both become "\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Has to come after the pair replacement: run first, it would turn "a\r\nb" into "a\n\nb" and
    // add an empty line.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QString previewTextOf(const QByteArray &data, bool *truncated)
{
    // An entry of exactly 16384 bytes still counts as whole.
    if (truncated)
        *truncated = data.size() > kPreviewHeadBytes;
    QByteArrayView head(data);
    if (head.size() > kPreviewHeadBytes) {
        // data[end] is the first byte left out. If it is a continuation byte, its character began
        // earlier and is dropped whole: for a three-byte character starting at 16383, `end` moves
        // from 16384 to 16383.
        qsizetype end = kPreviewHeadBytes;
        // Do not cut a multi-byte sequence in two: back off over continuation bytes.
        while (end > 0 && (quint8(data[end]) & 0xC0) == 0x80)
            --end;
        head = head.first(end);
    }
    // fromUtf8 replaces every malformed sequence with U+FFFD.
    QString text = convertLineEnds(QString::fromUtf8(head));
    // With fewer than 24 line ends in the head, indexOf gives -1 and the head stays as it is;
    // otherwise the text ends just before the 24th.
    if (head.size() < data.size()) {
        qsizetype pos = -1;
        for (int line = 0; line < kPreviewHeadLines; ++line) {
            pos = text.indexOf(QLatin1Char('\n'), pos + 1);
            if (pos < 0)
                break;
        }
        if (pos > 0)
            text.truncate(pos);
    }
    return text;
}

// Walks the text by code point and opens a new run only where the colour changes, so the runs join
// without gaps and an empty text has none. With 'b' searched, "abba" gives {0, 1} normal, {1, 2}
// highlight and {3, 1} normal. Equal `normal` and `highlight` colours give one single run.
QList<ClipTextRun> colourRuns(const QString &text, const QSet<char32_t> &chars, bool searched,
                              const QColor &normal, const QColor &highlight)
{
    QList<ClipTextRun> runs;
    const bool mark = searched && !chars.isEmpty();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // One code point: a valid surrogate pair counts once, a lone surrogate as itself.
        char32_t cp = text.at(i).unicode();
        int width = 1;
        // The pair is looked up as one code point but advances by 2, because run positions count
        // UTF-16 units.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        const QColor &colour = mark && chars.contains(cp) ? highlight : normal;
        if (!runs.isEmpty() && runs.last().color == colour)
            runs.last().length += width;
        else
            runs.append(ClipTextRun{int(i), width, colour});
        i += width;
    }
    return runs;
}

std::optional<QString> shortcutLabelForVisualIndex(int visualIndex)
{
    if (visualIndex < 0 || visualIndex > 35)
        return std::nullopt;
    if (visualIndex < 10)
        return QString(QChar(u'0' + visualIndex));
    // 87 + 10 is 97, 'a', and 87 + 35 is 122, 'z'.
    return QString(QChar(char16_t(87 + visualIndex)));
}

// Blank lines are dropped and the rest trimmed; order and duplicates stay, so the size of the
// result is the number of paths.
QStringList clipboardPathLines(const QString &text)
{
    QStringList lines;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

bool looksLikeDirectoryPath(const QString &line, const DirectoryLookup &isDirectory)
{
    // A stored file line carries the name's own characters: taken literally, never decoded.
    const QString path = localPathOfFileLine(line).value_or(line);
    // Only a true answer settles the question here; without one the line's last character decides.
    if (!path.isEmpty() && isDirectory && isDirectory(path).value_or(false))
        return true;
    return line.endsWith(QLatin1Char('/')) || line.endsWith(QLatin1Char('\\'));
}

// Counts of 0 and 0 give the single file icon, and any mix of both kinds gives folderAndFile
// whatever the numbers are.
ClipTypeIcon buildPathTypeIcon(int directoryCount, int fileCount)
{
    if (directoryCount == 0)
        return fileCount <= 1 ? ClipTypeIcon::file : ClipTypeIcon::twoFiles;
    if (fileCount == 0)
        return directoryCount == 1 ? ClipTypeIcon::folder : ClipTypeIcon::twoFolders;
    return ClipTypeIcon::folderAndFile;
}

ClipPreview textPreviewFor(const ClipItem &entry, const ClipItemRowContext &context)
{
    ClipPreview p;
    p.kind = ClipPreview::Kind::text;
    p.icon = ClipTypeIcon::notes;
    p.normalColor = normalTextColor(context.scheme);
    // Trimmed before colourRuns sees it, as the run positions index into this very string.
    p.text = previewTextOf(entry.data(), &p.truncated).trimmed();
    p.runs = colourRuns(p.text, context.searchChars, entry.searched(), p.normalColor,
                        context.scheme.highlight);
    return p;
}

// The text keeps its outer blanks, unlike in textPreviewFor; only the copies made for counting are
// trimmed. For a truncated entry the two counts, and so the icon, cover the decoded head alone.
ClipPreview filePreviewFor(const ClipItem &entry, bool sourceUnavailable,
                           const ClipItemRowContext &context)
{
    ClipPreview p;
    p.kind = ClipPreview::Kind::text;
    p.normalColor = sourceUnavailable ? context.scheme.disabled : normalTextColor(context.scheme);
    p.text = previewTextOf(entry.data(), &p.truncated);
    const QStringList lines = clipboardPathLines(p.text);
    for (const QString &line : lines)
        p.directoryCount += looksLikeDirectoryPath(line, context.isDirectory) ? 1 : 0;
    p.fileCount = int(lines.size()) - p.directoryCount;
    p.icon = buildPathTypeIcon(p.directoryCount, p.fileCount);
    // An unreachable source greys out everything, matches included.
    const QColor highlight = sourceUnavailable ? p.normalColor : context.scheme.highlight;
    p.runs = colourRuns(p.text, context.searchChars, entry.searched(), p.normalColor, highlight);
    return p;
}

// The picture kind carries no text or runs; an entry without bytes becomes the plain line "null"
// instead.
ClipPreview imagePreviewFor(const ClipItem &entry, const ClipItemRowContext &context)
{
    ClipPreview p;
    p.icon = ClipTypeIcon::image;
    p.normalColor = normalTextColor(context.scheme);
    if (entry.data().isEmpty()) {
        p.kind = ClipPreview::Kind::line;
        p.text = QStringLiteral("null");
    } else {
        p.kind = ClipPreview::Kind::picture;
    }
    return p;
}

ClipItemRow clipItemRowFor(const ClipItem &entry, int itemIndex, int visualIndex,
                              const ClipItemRowContext &context)
{
    ClipItemRow row;
    row.itemIndex = itemIndex;
    row.visualIndex = visualIndex;
    // Settled before the switch, because filePreviewFor needs it to choose the colours. An unset
    // callback leaves the row's default of false.
    if (entry.format() == ClipFormat::fileList && context.isSourceUnavailable)
        row.sourceUnavailable = context.isSourceUnavailable(entry.sourceClientId());
    if (context.isRemoteCopying)
        row.copying = context.isRemoteCopying(entry.id());

    switch (entry.format()) {
    case ClipFormat::fileList:
        row.preview = filePreviewFor(entry, row.sourceUnavailable, context);
        break;
    case ClipFormat::plainText:
        row.preview = textPreviewFor(entry, context);
        break;
    case ClipFormat::jpeg:
    case ClipFormat::png:
    case ClipFormat::gif:
    case ClipFormat::webp:
    case ClipFormat::tiff:
        row.preview = imagePreviewFor(entry, context);
        break;
    default:
        row.preview.kind = ClipPreview::Kind::line;
        row.preview.text = QStringLiteral("null");
        row.preview.normalColor = normalTextColor(context.scheme);
        break;
    }
    // A row that is not visible (-1) or lies past index 35 gets an empty label.
    row.label = shortcutLabelForVisualIndex(visualIndex).value_or(QString());
    row.pinned = entry.pinned();
    row.cut = row.preview.truncated;
    return row;
}

// Takes the smallest of the scales 1, height limit and width limit. 3000 x 1200 pixels at dpr 2
// are 1500 x 600 logical; the height limit alone gives 0.5 and so 750 x 300, while an available
// width of 500 gives 1/3 and so 500 x 200.
QSizeF imageDisplaySize(QSize pixels, qreal dpr, qreal availableWidth)
{
    // Also keeps zero out of the divisions below.
    if (pixels.isEmpty() || dpr <= 0)
        return {};
    const QSizeF natural(pixels.width() / dpr, pixels.height() / dpr);
    qreal scale = 1.0;
    scale = std::min(scale, qreal(clip_row::kMaxImageHeight) / natural.height());
    // A width of zero or less means no width limit.
    if (availableWidth > 0)
        scale = std::min(scale, availableWidth / natural.width());
    return QSizeF(natural.width() * scale, natural.height() * scale);
}

QString undecodableImageLine(ClipFormat format, qsizetype byteCount)
{
    // The two-argument arg() fills both places in one pass, so a '%' in the first value is not
    // taken for a place. The C locale keeps the decimal point the same in every language; units
    // are steps of 1024, so 12595 bytes read "12.3 KB".
    return QCoreApplication::translate("tallybird::ClipItemRow", "image could not be shown (%1, %2)")
        .arg(QString::fromLatin1(debugName(format)).toUpper(),
             QLocale::c().formattedDataSize(byteCount, 1, QLocale::DataSizeTraditionalFormat));
}

} // namespace tallybird
