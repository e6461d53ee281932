#include "capture_button.h"

#include "theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tallybird {

CaptureButton::CaptureButton(const QString &label, bool capturing, const QIcon &icon,
                             QWidget *parent)
    : QAbstractButton(parent), m_capturing(capturing)
{
    setText(label);
    setIcon(icon);
    setIconSize(QSize(kIconSize, kIconSize));
    setFont(Theme::font(Theme::TextStyle::labelLarge));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void CaptureButton::setCapturing(bool capturing)
{
    if (m_capturing == capturing)
        return;
    m_capturing = capturing;
    update();
}

void CaptureButton::setLabel(const QString &label)
{
    setText(label);
    updateGeometry();
}

qreal CaptureButton::borderWidth() const
{
    return m_capturing ? 1.6 : 1.0;
}

QColor CaptureButton::borderColor() const
{
    const ColorScheme &s = Theme::instance().scheme();
    return m_capturing ? s.outline : s.outlineVariant;
}

QColor CaptureButton::backgroundColor() const
{
    const ColorScheme &s = Theme::instance().scheme();
    return m_capturing ? s.surfaceContainerHigh : s.surface;
}

QSize CaptureButton::sizeHint() const
{
    // With a label 99.2 pixels wide, the text gets 100 + 1 = 101 and the button 14 + 18 + 8 + 101
    // + 14 = 155. labelRect() takes the same 54 pixels off again and leaves 101, so nothing is
    // elided.
    const QFontMetrics fm(font());
    const int content = qMax(kIconSize, fm.height());
    // Rounded up, plus one pixel: eliding measures with fractional advances.
    const int label = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    const int w = kPadding + kIconSize + kIconGap + label + kPadding;
    return {w, kPadding + content + kPadding};
}

QSize CaptureButton::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // Room for the icon and a lone ellipsis: a layout may squeeze the label away, but not the
    // height.
    return {kPadding + kIconSize + kIconGap + QFontMetrics(font()).horizontalAdvance(u'…') +
                kPadding,
            hint.height()};
}

QRect CaptureButton::labelRect() const
{
    const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    return inner.adjusted(kIconSize + kIconGap, 0, 0, 0);
}

QString CaptureButton::displayedLabel() const
{
    // A button narrower than its paddings and icon gives a negative width, which counts as 0.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, qMax(0, labelRect().width()));
}

void CaptureButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal bw = borderWidth();
    // A stroke is centred on its path, so the box is inset by half the pen: 0.8 for the 1.6
    // border. Otherwise the widget's edge would clip the outer half.
    const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    QColor fill = backgroundColor();
    // Pressing tints the fill with 6% of the primary colour; hovering does so only when not
    // capturing. The weights add up to 1, which keeps each channel within the range fromRgbF
    // accepts.
    if (isDown() || (underMouse() && !m_capturing))
        fill = QColor::fromRgbF(fill.redF() * 0.94 + s.primary.redF() * 0.06,
                                fill.greenF() * 0.94 + s.primary.greenF() * 0.06,
                                fill.blueF() * 0.94 + s.primary.blueF() * 0.06);
    p.fillPath(path, fill);
    // While capturing, the capture border takes precedence over the focus colour.
    p.setPen(QPen(hasFocus() && !m_capturing ? s.primary : borderColor(), bw));
    p.drawPath(path);

    const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const QRect iconRect(inner.left(), inner.top() + (inner.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
    icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);

    p.setPen(isEnabled() ? s.onSurface : s.disabled);
    p.setFont(font());
    p.drawText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedLabel());
}

} // namespace tallybird
