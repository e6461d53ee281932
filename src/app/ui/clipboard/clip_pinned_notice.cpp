/*
 * Draws a notice with wrapped text and a dismiss button, identified by a key. The button does not
 * hide or delete the notice; it emits the key, and whoever listens decides what happens. Colours
 * and fonts follow the theme through restyle, while the background is read from the scheme at each
 * paint.
 */
#include "clip_pinned_notice.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallybird {

ClipPinnedNotice::ClipPinnedNotice(const QString &key, const QString &text, QWidget *parent)
    : QFrame(parent), m_key(key)
{
    setObjectName(QStringLiteral("clipPinnedNotice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 8);
    layout->setSpacing(4);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    // Plain text keeps characters such as < or & in a path from being read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_dismiss = new QPushButton(tr("Dismiss"), this);
    // The list keeps the keyboard: the selection keys, not this button, take the typing.
    m_dismiss->setFocusPolicy(Qt::NoFocus);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_dismiss);
    layout->addLayout(buttons);

    connect(m_dismiss, &QPushButton::clicked, this, [this] { emit dismissed(m_key); });
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClipPinnedNotice::restyle);
    restyle();
}

QString ClipPinnedNotice::text() const
{
    return m_label->text();
}

void ClipPinnedNotice::setText(const QString &text)
{
    // The key stays the same, so the changed notice is still dismissed under it.
    m_label->setText(text);
}

void ClipPinnedNotice::restyle()
{
    const ColorScheme &scheme = Theme::instance().scheme();
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, scheme.onSurface);
    m_label->setPalette(pal);
    m_label->setFont(Theme::font(Theme::TextStyle::bodyMedium));
    m_dismiss->setFont(Theme::font(Theme::TextStyle::labelLarge));
    update();
}

void ClipPinnedNotice::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(scheme.outlineVariant, 1));
    p.setBrush(scheme.surfaceContainerHigh);
    // The 1-pixel pen is centred on the outline, so half a pixel is taken off each side: at width
    // 200 the outline runs from 0.5 to 199.5 and the border is not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace tallybird
