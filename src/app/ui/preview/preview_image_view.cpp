/*
 * Fits one picture into the widget and draws it centred. setImage takes just the pixel size from
 * the header; the decode is asked for in paintEvent, at the physical size then needed, and the
 * cache's ready signal brings the repaint that picks up the result. Until then m_last is drawn
 * scaled, or a frame when there is none. A resize restarts m_settle, and its timeout repaints to
 * ask for the new size.
 */
#include "preview_image_view.h"

#include "clip_image_cache.h"
#include "clip_item_row.h"
#include "theme.h"

#include <QPainter>
#include <cmath>

namespace tallybird {

namespace {

// Enough for a few screen-sized pictures; the preview shows one at a time.
constexpr qsizetype kBudgetBytes = 48 * 1024 * 1024;

} // namespace

PreviewImageView::PreviewImageView(QWidget *parent)
    : QWidget(parent), m_cache(std::make_unique<ClipImageCache>(kBudgetBytes))
{
    setObjectName(QStringLiteral("previewImage"));
    setMinimumSize(32, 32);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kResizeSettleMs);
    connect(&m_settle, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // A decode that finishes for an id no longer shown must not cause a repaint.
    connect(m_cache.get(), &ClipImageCache::ready, this, [this](const QString &id) {
        if (id == m_id)
            update();
    });
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

PreviewImageView::~PreviewImageView() = default;

void PreviewImageView::setImage(const QString &id, ClipFormat format, QByteArray data)
{
    // Resets the last picture and the announced size too, so the old picture is never drawn under
    // the new id and pictureReady is sent again even at an unchanged size.
    clear();
    m_id = id;
    m_format = format;
    m_data = std::move(data);
    m_pixels = m_cache->header(m_id, m_data).pixels;
    update();
}

void PreviewImageView::clear()
{
    m_cache->release();
    m_id.clear();
    m_data.clear();
    m_pixels = {};
    m_decodeSize = {};
    m_announced = {};
    m_last = {};
    update();
}

bool PreviewImageView::isUndecodable() const
{
    return !m_id.isEmpty() && m_cache->isUndecodable(m_id);
}

QSizeF PreviewImageView::fitSize(QSize pixels, qreal dpr, QSizeF available)
{
    if (pixels.isEmpty() || dpr <= 0 || available.isEmpty())
        return {};
    const QSizeF natural(pixels.width() / dpr, pixels.height() / dpr);
    // The 1.0 keeps small pictures from growing. 4000 x 2000 pixels at a ratio of 2 are 2000 x
    // 1000 logical; in 800 x 600 the scales are 0.4 and 0.6, so 0.4 wins and gives 800 x 400.
    const qreal scale =
        std::min({1.0, available.width() / natural.width(), available.height() / natural.height()});
    return natural * scale;
}

QSizeF PreviewImageView::shownSize() const
{
    return fitSize(m_pixels, devicePixelRatioF(), QSizeF(size()));
}

QSize PreviewImageView::physicalSizeNow() const
{
    // A very long, thin picture can round to 0 on its short side, so each side is kept at 1 or
    // more.
    const QSizeF shown = shownSize() * devicePixelRatioF();
    return QSize(std::max(1, int(std::lround(shown.width()))),
                 std::max(1, int(std::lround(shown.height()))));
}

bool PreviewImageView::isPictureReady() const
{
    return !m_id.isEmpty() && !isUndecodable() && m_cache->cachedPicture(m_id, physicalSizeNow());
}

void PreviewImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Dragging the window's edge makes many sizes; only the one it stops at is decoded.
    if (!m_last.isNull())
        m_settle.start();
}

void PreviewImageView::paintEvent(QPaintEvent *)
{
    if (m_id.isEmpty())
        return;
    QPainter p(this);
    const ColorScheme &scheme = Theme::instance().scheme();
    if (isUndecodable()) {
        p.setPen(scheme.onSurfaceVariant);
        p.setFont(Theme::font(Theme::TextStyle::bodyMedium));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                   undecodableImageLine(m_format, m_data.size()));
        return;
    }
    const QSizeF shown = shownSize();
    if (shown.isEmpty())
        return;
    // While the timer runs the earlier decode size stays in use, so the paints during a drag ask
    // for no new sizes.
    if (!m_settle.isActive())
        m_decodeSize = physicalSizeNow();
    if (const auto picture = m_cache->picture(m_id, m_data, m_decodeSize)) {
        m_last = *picture;
        // Announced once per size, and queued so that receivers run after this paint has ended.
        if (m_decodeSize == physicalSizeNow() && m_announced != m_decodeSize) {
            m_announced = m_decodeSize;
            QMetaObject::invokeMethod(this, &PreviewImageView::pictureReady, Qt::QueuedConnection);
        }
    }
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    if (m_last.isNull()) {
        // Decoding on a worker: the picture's frame meanwhile.
        p.setPen(QPen(scheme.outlineVariant, 1));
        // The half-unit inset keeps the one-wide pen line inside the target.
        p.drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPixmap picture = m_last;
    picture.setDevicePixelRatio(1.0);
    p.drawPixmap(target, picture, QRectF(picture.rect()));
}

} // namespace tallybird
