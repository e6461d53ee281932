#pragma once

// Decoded pictures of the history's image entries, for painting rows. Each picture is decoded
// once, straight at the physical size the row shows it at, and kept within a byte budget
// (least recently used pictures go first). A decode that would take longer than a frame runs
// on a worker thread; the row shows its frame meanwhile and is repainted on `ready`.
//
// The header facts (pixel size, readable or not) are read without decoding and kept per entry
// id; they are a few bytes each. Only the raster formats of the history (PNG, JPEG, GIF, WebP,
// TIFF, and BMP) are decoded, recognised by their signatures, and only up to kMaxSourcePixels.

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

namespace tallybird {

class ClipImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kDefaultBudgetBytes = 96 * 1024 * 1024;
    // Decodes at most this many source pixels, from at most this many bytes, on the UI thread
    // (about a frame's worth); everything larger is decoded on a worker.
    static constexpr qint64 kSyncDecodePixels = 640 * 480;
    static constexpr qsizetype kSyncDecodeBytes = 512 * 1024;
    // Pictures with more source pixels than this (a 48-megapixel photo) are not decoded at
    // all; their rows show the undecodable-picture note.
    static constexpr qint64 kMaxSourcePixels = 48'000'000;

    explicit ClipImageCache(qsizetype budgetBytes = kDefaultBudgetBytes, QObject *parent = nullptr);
    ~ClipImageCache() override;

    struct Header
    {
        QSize pixels;          // empty when unknown
        bool readable = false; // a known image format with a readable header
    };
    // Reads the header once per id.
    Header header(const QString &id, const QByteArray &data);

    // The picture of `id` at `physicalSize`, if decoded. Otherwise starts the decode (on the
    // UI thread when small, else on a worker) and answers none until `ready(id)`.
    std::optional<QPixmap> picture(const QString &id, const QByteArray &data, QSize physicalSize);

    // The picture of `id` at `physicalSize` if it is decoded already; never starts a decode.
    // A row whose entry has no bytes draws from this; on a miss the cache reports the picture
    // missing (pictureMissing, once, from the event loop) so that the bytes come back.
    std::optional<QPixmap> cachedPicture(const QString &id, QSize physicalSize);

    // True once a decode of `id` failed: the row then shows a note instead.
    bool isUndecodable(const QString &id) const { return m_failed.contains(id); }

    // Forget all decoded pictures (the window was hidden); headers stay.
    void release();

    qsizetype usedBytes() const { return qsizetype(m_pictures.totalCost()) * 1024; }
    int pendingDecodes() const { return int(m_pending.size()); }
    int decodeCount() const { return m_decodeCount; }

    // Tests: force every decode onto the worker (true) or the UI thread (false).
    void setAlwaysAsyncForTesting(std::optional<bool> async) { m_forceAsync = async; }

signals:
    void ready(const QString &id);
    // A decoded picture of `id` is kept: the entry's bytes are not needed to draw it.
    void pictureHeld(const QString &id);
    // A row needs the picture of `id` and the cache has none at that size: it needs the bytes.
    void pictureMissing(const QString &id);
    // Every decoded picture was dropped (release).
    void released();

private:
    static QString keyOf(const QString &id, QSize size);
    // False when the picture could not be kept.
    bool store(const QString &id, QSize size, const QImage &image);

    QCache<QString, QPixmap> m_pictures; // cost in KiB
    QHash<QString, Header> m_headers;
    QSet<QString> m_pending;             // keys being decoded on a worker
    QSet<QString> m_failed;              // ids
    QSet<QString> m_missingReported;     // ids reported missing, not held again since
    int m_decodeCount = 0;
    std::optional<bool> m_forceAsync;
};

} // namespace tallybird
