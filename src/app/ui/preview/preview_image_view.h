#pragma once

// The picture of an image entry in the preview, at a size that fits: one image pixel per
// physical pixel of the screen at most (never enlarged), shrunk with its aspect kept to the
// space the view has, centred. The picture is decoded straight at that size by an image cache
// of its own, on a worker when it is big; while the view is being resized the last picture is
// drawn scaled and the new size is decoded once the size has settled.

#include "clip_format.h"

#include <QByteArray>
#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace tallybird {

class ClipImageCache;

class PreviewImageView : public QWidget
{
    Q_OBJECT

public:
    // A new size is decoded once no resize came for this long.
    static constexpr int kResizeSettleMs = 120;

    explicit PreviewImageView(QWidget *parent = nullptr);
    ~PreviewImageView() override;

    // Shows the picture in `data` (an entry of `format` and `id`); reads its header only.
    void setImage(const QString &id, ClipFormat format, QByteArray data);
    // Drops the picture and every decoded copy of it.
    void clear();

    // The source picture's pixels; empty when unknown.
    QSize imagePixels() const { return m_pixels; }
    // True when the bytes are no picture the view decodes (or one too large to decode).
    bool isUndecodable() const;
    // The logical size the picture is shown at in the view's current size.
    QSizeF shownSize() const;
    // True once the picture is decoded at the shown size.
    bool isPictureReady() const;

    // The logical size of `pixels` on a screen of `dpr` within `available`: one image pixel per
    // physical pixel, shrunk (aspect kept) to fit, never enlarged.
    static QSizeF fitSize(QSize pixels, qreal dpr, QSizeF available);

signals:
    // The picture is drawn at the size it is shown at (once per size).
    void pictureReady();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize physicalSizeNow() const;

    std::unique_ptr<ClipImageCache> m_cache;
    QString m_id;
    ClipFormat m_format = ClipFormat::png;
    QByteArray m_data;
    QSize m_pixels;
    QSize m_decodeSize; // the physical size asked of the cache
    QSize m_announced;  // the size pictureReady was last sent for
    QPixmap m_last;     // the last decoded picture, drawn scaled while a new size decodes
    QTimer m_settle;
};

} // namespace tallybird
