#pragma once

// One history entry: what kind of clipboard data it is, its bytes, where it came from and how
// the clipboard produced it. Immutable once built; QByteArray/QString share their data, so
// copies are cheap.

#include "clip_format.h"
#include "clipboard_reader_info.h"
#include "records.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tallybird {

// The optional named values of a ClipItem's construction.
struct ClipItemOptions
{
    std::optional<QString> id; // computed with idFor when absent
    bool searched = false;
    bool pinned = false;
    qint64 copiedAt = 0; // ms since the epoch; 0 for entries not from the core
    QString sourceApp;   // the application the copy came from; empty when unknown
};

class ClipItem
{
public:
    using Options = ClipItemOptions;

    ClipItem(ClipFormat format, QString sourceClientId, bool isSynthesized, bool isVirtual,
             QByteArray data, Options options = {});

    // Computed on first use for entries built here: hashing a large image is not free.
    const QString &id() const;
    ClipFormat format() const { return m_format; }
    const QString &sourceClientId() const { return m_sourceClientId; }
    bool isSynthesized() const { return m_isSynthesized; }
    bool isVirtual() const { return m_isVirtual; }
    bool searched() const { return m_searched; }
    bool pinned() const { return m_pinned; }
    qint64 copiedAt() const { return m_copiedAt; }
    const QString &sourceApp() const { return m_sourceApp; }
    const QByteArray &data() const { return m_data; }

    // This entry with other bytes (or none: a row whose bytes were let go), all else kept.
    ClipItem withData(QByteArray data) const;
    // This entry with its search mark set to `searched`.
    ClipItem withSearched(bool searched) const;
    // This entry with its pin mark set to `pinned`.
    ClipItem withPinned(bool pinned) const;
    // This entry as captured from `application` (the source application, when known).
    ClipItem withSourceApp(QString application) const;

    // `data` decoded as UTF-8; throws GenericException on malformed UTF-8.
    QString contentAsString() const;

    // The record sent to the core: the given id (empty for a new entry) and the format text.
    ClipboardListItem toListItem(const QString &id = {}) const;
    // An entry from a core record; none when the format text is not one of the seven.
    static std::optional<ClipItem> fromListItem(const ClipboardListItem &record, bool searched);

    // Captures one clipboard item; none when it offers nothing capturable. Platform read
    // failures propagate.
    static QCoro::Task<std::optional<ClipItem>> fromReaderInfo(ReaderInfo info);
    static QCoro::Task<std::optional<ClipItem>> buildImageClipItem(ClipFormat format,
                                                                   ReaderInfo info);
    // MD5 of the format name text's UTF-8 followed directly by the data: 32 lowercase hex.
    static QString idFor(ClipFormat format, const QByteArray &data);
    // Exact, case-sensitive lookup of a format name text.
    static std::optional<ClipFormat> dataFormatFromString(const QString &text);

    // The two placeholder entries the history manager shows instead of an empty list.
    static ClipItem emptyHistoryPlaceholder();
    static ClipItem noSearchResultsPlaceholder();

    bool operator==(const ClipItem &other) const;

private:
    mutable std::optional<QString> m_id;
    ClipFormat m_format;
    QString m_sourceClientId;
    bool m_isSynthesized;
    bool m_isVirtual;
    bool m_searched;
    bool m_pinned;
    qint64 m_copiedAt;
    QString m_sourceApp;
    QByteArray m_data;
};

} // namespace tallybird
