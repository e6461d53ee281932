/*
 * Builds the detail lines of the preview as translated, locale-formatted strings. The size texts
 * for text, images and file lists all start from or end with previewByteSizeText, and counts go
 * through counted, which picks the singular or plural wording. The functions keep no state;
 * results depend on the arguments, the installed translation and, for the copy time, the local
 * time zone.
 */
#include "preview_texts.h"

#include <QCoreApplication>
#include <QDateTime>

namespace tallybird {

namespace {

// "1 file" / "3 files" in the pane's context.
QString counted(qsizetype n, const char *one, const char *many, const QLocale &locale)
{
    // Zero takes the plural form, as in "0 files". The singular string has no placeholder, so it
    // gets no arg().
    return n == 1 ? QCoreApplication::translate("tallybird::ClipPreviewPane", one)
                  : QCoreApplication::translate("tallybird::ClipPreviewPane", many)
                        .arg(locale.toString(n));
}

} // namespace

QString previewCopiedAtText(qint64 copiedAtMs, const QLocale &locale)
{
    if (copiedAtMs <= 0)
        return QCoreApplication::translate("tallybird::ClipPreviewPane", "Unknown");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(copiedAtMs).toLocalTime();
    return QCoreApplication::translate("tallybird::ClipPreviewPane", "%1 at %2")
        .arg(locale.toString(at.date(), QLocale::LongFormat),
             locale.toString(at.time(), QLocale::ShortFormat));
}

bool previewIsThisDevice(const QString &sourceClientId, const QString &thisDeviceId)
{
    // Both ids are compared trimmed. The empty source is tested first, so an unknown device id,
    // itself empty, matches no entry that names a source.
    const QString source = sourceClientId.trimmed();
    return source.isEmpty() || source == thisDeviceId.trimmed();
}

QString previewDeviceText(const QString &sourceClientId, const QString &deviceName,
                          const QString &thisDeviceId)
{
    const QString source = sourceClientId.trimmed();
    if (previewIsThisDevice(source, thisDeviceId))
        return QCoreApplication::translate("tallybird::ClipPreviewPane", "This device");
    const QString name = deviceName.trimmed();
    return name.isEmpty() ? source : name;
}

QString previewByteSizeText(qint64 bytes, const QLocale &locale)
{
    // Below 1024 the exact count is written out; from there on one decimal in steps of 1024 is
    // used, so 1536 bytes become about "1.5 kB".
    if (bytes < 1024)
        return bytes == 1 ? QCoreApplication::translate("tallybird::ClipPreviewPane", "1 byte")
                          : QCoreApplication::translate("tallybird::ClipPreviewPane", "%1 bytes")
                                .arg(locale.toString(bytes));
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString previewTextSizeText(qint64 bytes, qsizetype characters, qsizetype lines,
                            const QLocale &locale)
{
    // counted gets its strings through variables, which the translation extractor can't follow;
    // QT_TRANSLATE_NOOP marks the literals here so they still reach the catalogue.
    QString out =
        previewByteSizeText(bytes, locale) + QStringLiteral(", ") +
        counted(characters, QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "1 character"),
                QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "%1 characters"), locale);
    if (lines > 1)
        out += QStringLiteral(", ") +
               counted(lines, QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "1 line"),
                       QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "%1 lines"), locale);
    return out;
}

QString previewImageSizeText(qint64 bytes, QSize pixels, const QLocale &locale)
{
    QString out = previewByteSizeText(bytes, locale);
    // QSize counts as empty when either side is 0 or less, so a half-known size is left out as
    // well.
    if (!pixels.isEmpty())
        out += QStringLiteral(", ") +
               QCoreApplication::translate("tallybird::ClipPreviewPane", "%1 × %2 pixels")
                   .arg(locale.toString(pixels.width()), locale.toString(pixels.height()));
    return out;
}

QString previewFilesSizeText(const QList<PreviewFile> &files, const QLocale &locale)
{
    qsizetype folders = 0;
    qint64 bytes = 0;
    bool lookedUp = false;
    for (const PreviewFile &f : files) {
        // A path that was not looked up counts as a folder by its trailing slash. A missing one
        // counts as a file whatever its shape, since its state is known.
        if (f.isFolder())
            ++folders;
        // The size starts at -1, so it is held at 0 or more before it enters the sum.
        if (f.state == PreviewFile::State::file)
            bytes += std::max<qint64>(0, f.size);
        // Missing entries count as looked up too: a list with one missing path reads "1 file, 0
        // bytes".
        if (f.state != PreviewFile::State::elsewhere)
            lookedUp = true;
    }
    QStringList parts;
    // The file count is dropped when there are folders alone. An empty list still says "0 files",
    // so the text is never blank.
    if (files.size() - folders > 0 || folders == 0)
        parts << counted(files.size() - folders,
                         QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "1 file"),
                         QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "%1 files"), locale);
    if (folders > 0)
        parts << counted(folders, QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "1 folder"),
                         QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "%1 folders"), locale);
    if (lookedUp)
        parts << previewByteSizeText(bytes, locale);
    return parts.join(QStringLiteral(", "));
}

QString previewFileStateText(const PreviewFile &file, const QString &deviceText,
                             const QLocale &locale)
{
    // With no default branch, compilers can warn when a new state is added but not handled here.
    switch (file.state) {
    case PreviewFile::State::file:
        return previewByteSizeText(file.size, locale);
    case PreviewFile::State::folder:
        return QCoreApplication::translate("tallybird::ClipPreviewPane", "Folder");
    case PreviewFile::State::missing:
        return QCoreApplication::translate("tallybird::ClipPreviewPane", "Missing");
    case PreviewFile::State::elsewhere:
        break;
    }
    // An entry that was not looked up has either no local path at all or a path that belongs to
    // the named device.
    return file.path.isEmpty()
               ? QCoreApplication::translate("tallybird::ClipPreviewPane", "Not a local file")
               : QCoreApplication::translate("tallybird::ClipPreviewPane", "On %1").arg(deviceText);
}

} // namespace tallybird
