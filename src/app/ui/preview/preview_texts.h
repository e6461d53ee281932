#pragma once

// The texts of the entry preview's details: when the entry was copied, on which device, and how
// big it is. Plain functions of their inputs, so the rules hold without any widget.

#include "preview_files.h"

#include <QList>
#include <QLocale>
#include <QSize>
#include <QString>

namespace tallybird {

// The copy's local date and time in `locale` ("Sunday, January 3, 2027 at 11:53 AM");
// "Unknown" when `copiedAtMs` (ms since the epoch) is not above 0.
QString previewCopiedAtText(qint64 copiedAtMs, const QLocale &locale = QLocale());

// Whether an entry of `sourceClientId` was copied on this device (`thisDeviceId`, empty when
// unknown): an empty source is this device's.
bool previewIsThisDevice(const QString &sourceClientId, const QString &thisDeviceId);

// "This device" when `sourceClientId` is empty or `thisDeviceId`; otherwise `deviceName` when it
// is known, else the id itself.
QString previewDeviceText(const QString &sourceClientId, const QString &deviceName,
                          const QString &thisDeviceId);

// `bytes` as the list writes sizes ("12.3 kB", "512 bytes").
QString previewByteSizeText(qint64 bytes, const QLocale &locale = QLocale());

// "1.2 kB, 1,234 characters, 3 lines" (one line: no line count).
QString previewTextSizeText(qint64 bytes, qsizetype characters, qsizetype lines,
                            const QLocale &locale = QLocale());

// "340 KB, 1920 × 1080 pixels"; the size alone when `pixels` is empty.
QString previewImageSizeText(qint64 bytes, QSize pixels, const QLocale &locale = QLocale());

// "2 files, 1 folder, 3.4 MB": the entries by kind, then the bytes of the files that are there
// (left out when none was looked up).
QString previewFilesSizeText(const QList<PreviewFile> &files, const QLocale &locale = QLocale());

// What a file's row says on its right: its size, "Folder", "Missing", or where it is.
QString previewFileStateText(const PreviewFile &file, const QString &deviceText,
                             const QLocale &locale = QLocale());

} // namespace tallybird
