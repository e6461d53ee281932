/*
 * Shows a message along the bottom edge of its parent window and hides it after a given time. Each
 * notice sets the text, places and raises the bar, then starts a delay whose callback hides it
 * unless a newer notice has come. A filter on the window keeps the bar in place on resize.
 */
#include "clip_notice_bar.h"

#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace tallybird {

ClipNoticeBar::ClipNoticeBar(QWidget *window, Delay delay) : QFrame(window), m_delay(std::move(delay))
{
    setObjectName(QStringLiteral("clipNoticeBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    if (!m_delay) {
        m_delay = [this](std::chrono::milliseconds interval, std::function<void()> done) {
            QTimer::singleShot(interval, this, std::move(done));
        };
    }
    if (window)
        window->installEventFilter(this);
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClipNoticeBar::restyle);
    restyle();
    hide();
}

QString ClipNoticeBar::text() const
{
    // After show() in a window not yet on screen, isVisible() is false but isHidden() is too, so
    // the text is still reported.
    return isVisible() || !isHidden() ? m_label->text() : QString();
}

void ClipNoticeBar::showNotice(const QString &text, std::chrono::milliseconds duration)
{
    m_label->setText(text);
    // Follows setText because the height depends on how the text wraps.
    place();
    show();
    raise();
    // If notice 2 replaces notice 1, the first callback finds 2 instead of 1 and leaves the bar
    // up.
    const int generation = ++m_generation;
    QPointer<ClipNoticeBar> self(this);
    m_delay(duration, [self, generation] {
        if (self && self->m_generation == generation)
            self->hide();
    });
}

void ClipNoticeBar::restyle()
{
    const ColorScheme &scheme = Theme::instance().scheme();
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, scheme.surface);
    m_label->setPalette(pal);
    m_label->setFont(Theme::font(Theme::TextStyle::bodyMedium));
    update();
}

void ClipNoticeBar::place()
{
    QWidget *w = parentWidget();
    if (!w)
        return;
    const int margin = 12;
    // A 400 by 600 window with a short text gives width 376, height 44 and top edge 544.
    const int width = std::max(0, w->width() - 2 * margin);
    const int height = std::max(44, heightForWidth(width));
    setGeometry(margin, w->height() - margin - height, width, height);
}

bool ClipNoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden bar can wait, since showNotice places it again.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    return QFrame::eventFilter(watched, event);
}

void ClipNoticeBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::instance().scheme().inverseSurface);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace tallybird
