#include "clip_image_cache.h"

#include "heap_trim.h"
#include "image_header.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace tallybird {

namespace {

// A reader bound to one raster format, or none when the bytes are not one of them.
struct BoundReader
{
    QByteArray copy; // shares the bytes; QBuffer needs a non-const array
    QBuffer buffer;
    QImageReader reader;
};

std::unique_ptr<BoundReader> readerFor(const QByteArray &data)
{
    const QByteArray format = rasterFormatOf(data);
    if (format.isEmpty())
        return nullptr;
    auto r = std::make_unique<BoundReader>();
    r->copy = data;
    r->buffer.setBuffer(&r->copy);
    r->buffer.open(QIODevice::ReadOnly);
    r->reader.setDevice(&r->buffer);
    r->reader.setFormat(format);
    r->reader.setAutoDetectImageFormat(false);
    r->reader.setAutoTransform(true);
    // A header may lie about the size; the handler's allocation is capped all the same.
    r->reader.setAllocationLimit(int(ClipImageCache::kMaxSourcePixels * 4 / (1024 * 1024)) + 1);
    return r;
}

QImage decode(const QByteArray &data, QSize size)
{
    const auto r = readerFor(data);
    if (!r)
        return {};
    // Formats that can (JPEG) decode straight at the preview size; the others are decoded
    // whole, which the pixel cap bounds, and shrunk.
    if (size.isValid() && !size.isEmpty())
        r->reader.setScaledSize(size);
    QImage image = r->reader.read();
    if (!image.isNull() && image.size() != size && size.isValid() && !size.isEmpty())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

ClipImageCache::ClipImageCache(qsizetype budgetBytes, QObject *parent)
    : QObject(parent), m_pictures(qsizetype(std::max<qsizetype>(1, budgetBytes / 1024)))
{
}

ClipImageCache::~ClipImageCache() = default;

QString ClipImageCache::keyOf(const QString &id, QSize size)
{
    return id + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
}

ClipImageCache::Header ClipImageCache::header(const QString &id, const QByteArray &data)
{
    auto it = m_headers.constFind(id);
    if (it != m_headers.constEnd())
        return *it;
    Header h;
    if (const auto r = readerFor(data)) {
        h.readable = r->reader.canRead();
        if (h.readable) {
            h.pixels = r->reader.size();
            // EXIF rotation swaps the sides of what is shown.
            if (r->reader.transformation() & QImageIOHandler::TransformationRotate90)
                h.pixels.transpose();
        }
    }
    // Over the cap is shown like an undecodable picture: a small file may declare a picture
    // of billions of pixels, and nothing of it is decoded.
    if (!h.readable || h.pixels.isEmpty()
        || qint64(h.pixels.width()) * h.pixels.height() > kMaxSourcePixels) {
        h.readable = false;
        m_failed.insert(id);
    }
    m_headers.insert(id, h);
    return h;
}

std::optional<QPixmap> ClipImageCache::picture(const QString &id, const QByteArray &data,
                                               QSize physicalSize)
{
    if (m_failed.contains(id) || physicalSize.isEmpty())
        return std::nullopt;
    const QString key = keyOf(id, physicalSize);
    if (QPixmap *hit = m_pictures.object(key))
        return *hit;
    if (m_pending.contains(key))
        return std::nullopt;

    const Header h = header(id, data);
    if (!h.readable)
        return std::nullopt;
    const bool async = m_forceAsync.value_or(qint64(h.pixels.width()) * h.pixels.height()
                                                 > kSyncDecodePixels
                                             || data.size() > kSyncDecodeBytes);
    ++m_decodeCount;
    if (!async) {
        store(id, physicalSize, decode(data, physicalSize));
        if (QPixmap *hit = m_pictures.object(key))
            return *hit;
        return std::nullopt;
    }
    m_pending.insert(key);
    QPointer<ClipImageCache> self(this);
    QThreadPool::globalInstance()->start([self, id, data, physicalSize] {
        QImage image = decode(data, physicalSize);
        // A picture that is not decoded at its shown size (PNG) was decoded whole first:
        // tens of megabytes this thread's heap would otherwise keep.
        trimHeapLater();
        // Back on the UI thread; the cache may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, physicalSize, image = std::move(image)] {
                if (!self)
                    return;
                self->m_pending.remove(keyOf(id, physicalSize));
                const bool kept = self->store(id, physicalSize, image);
                emit self->ready(id);
                if (kept) {
                    self->m_missingReported.remove(id);
                    emit self->pictureHeld(id);
                }
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

std::optional<QPixmap> ClipImageCache::cachedPicture(const QString &id, QSize physicalSize)
{
    const QString key = keyOf(id, physicalSize);
    if (QPixmap *hit = m_pictures.object(key))
        return *hit;
    if (!m_failed.contains(id) && !m_pending.contains(key) && !m_missingReported.contains(id)
        && !physicalSize.isEmpty()) {
        // Called while painting: the report goes out from the event loop.
        m_missingReported.insert(id);
        QMetaObject::invokeMethod(
            this, [this, id] { emit pictureMissing(id); }, Qt::QueuedConnection);
    }
    return std::nullopt;
}

bool ClipImageCache::store(const QString &id, QSize size, const QImage &image)
{
    if (image.isNull()) {
        m_failed.insert(id);
        return false;
    }
    auto *pixmap = new QPixmap(QPixmap::fromImage(image));
    const qsizetype cost = std::max<qsizetype>(1, qsizetype(image.sizeInBytes()) / 1024);
    return m_pictures.insert(keyOf(id, size), pixmap, cost); // deletes it when not kept
}

void ClipImageCache::release()
{
    m_pictures.clear();
    m_missingReported.clear();
    emit released();
}

} // namespace tallybird
