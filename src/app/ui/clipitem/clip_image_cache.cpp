#include "clip_image_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace tallybird {

namespace {

QImage decode(const QByteArray &data, QSize size)
{
    QByteArray copy = data; // shares the bytes; QBuffer needs a non-const array
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(size);
    QImage image = reader.read();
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
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    Header h;
    h.readable = reader.canRead();
    if (h.readable) {
        h.pixels = reader.size();
        // EXIF rotation swaps the sides of what is shown.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            h.pixels.transpose();
    }
    if (!h.readable || h.pixels.isEmpty()) {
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
                                             > kSyncDecodePixels);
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
        // Back on the UI thread; the cache may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, physicalSize, image = std::move(image)] {
                if (!self)
                    return;
                self->m_pending.remove(keyOf(id, physicalSize));
                self->store(id, physicalSize, image);
                emit self->ready(id);
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

void ClipImageCache::store(const QString &id, QSize size, const QImage &image)
{
    if (image.isNull()) {
        m_failed.insert(id);
        return;
    }
    auto *pixmap = new QPixmap(QPixmap::fromImage(image));
    const qsizetype cost = std::max<qsizetype>(1, qsizetype(image.sizeInBytes()) / 1024);
    m_pictures.insert(keyOf(id, size), pixmap, cost);
}

void ClipImageCache::release()
{
    m_pictures.clear();
}

} // namespace tallybird
