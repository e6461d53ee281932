/*
 * Shows one timed notice as a child laid over the bottom of a window. Showing fills the label and
 * button, computes the geometry, raises the bar and starts a timeout through the delay function. A
 * generation counter ties each timeout to its own notice, so replacing or hiding a notice makes
 * its older timeouts ineffective. An event filter on the window keeps the bar in place on resize,
 * and a change of colour scheme restyles it.
 */
#include "clip_notice_bar.h"

#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tallybird {

ClipNoticeBar::ClipNoticeBar(QWidget *window, Delay delay) : QFrame(window), m_delay(std::move(delay))
{
    setObjectName(QStringLiteral("clipNoticeBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("clipNoticeAction"));
    m_action->setFocusPolicy(Qt::NoFocus);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFlat(true);
    m_action->hide();
    layout->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The action is taken out first because hideNotice clears m_onAction. It runs last, so a
        // new notice it shows is not hidden again.
        const std::function<void()> action = std::exchange(m_onAction, {});
        hideNotice();
        if (action)
            action();
    });
    if (!m_delay) {
        m_delay = [this](std::chrono::milliseconds interval, std::function<void()> done) {
            QTimer::singleShot(interval, this, std::move(done));
        };
    }
    if (window)
        window->installEventFilter(this);
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClipNoticeBar::restyle);
    restyle();
    // Without an explicit hide, Qt would show this child together with its window.
    hide();
}

QString ClipNoticeBar::text() const
{
    // Goes by the bar's own hidden flag, so a notice still counts while the window itself is not
    // on screen.
    return isVisible() || !isHidden() ? m_label->text() : QString();
}

void ClipNoticeBar::showNotice(const QString &text, std::chrono::milliseconds duration)
{
    showNotice(text, duration, QString(), {});
}

void ClipNoticeBar::hideNotice()
{
    ++m_generation; // a pending timeout no longer applies
    m_onAction = {};
    hide();
}

void ClipNoticeBar::showNotice(const QString &text, std::chrono::milliseconds duration,
                               const QString &actionText, std::function<void()> action)
{
    m_label->setText(text);
    m_onAction = std::move(action);
    m_action->setText(actionText);
    // Set before place(), since a hidden button takes no room in the layout and so affects how the
    // text wraps.
    m_action->setVisible(!actionText.isEmpty());
    place();
    show();
    raise();
    // With notice A at generation 1 and B at 2, A's timeout finds 2 and leaves B up.
    const int generation = ++m_generation;
    QPointer<ClipNoticeBar> self(this);
    m_delay(duration, [self, generation] {
        if (self && self->m_generation == generation) {
            self->m_onAction = {};
            self->hide();
        }
    });
}

void ClipNoticeBar::restyle()
{
    const ColorScheme &scheme = Theme::instance().scheme();
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, scheme.surface);
    m_label->setPalette(pal);
    m_label->setFont(Theme::font(Theme::TextStyle::bodyMedium));
    // The button reads as a link in the accent that stands on the inverse surface.
    m_action->setFont(Theme::font(Theme::TextStyle::labelLarge, 600));
    m_action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; "
                                           "border: none; padding: 2px 6px; }")
                                .arg(scheme.inversePrimary.name()));
    update();
}

void ClipNoticeBar::place()
{
    QWidget *w = parentWidget();
    if (!w)
        return;
    const int margin = 12;
    // In a 400 x 600 window with a one-line text the bar is 376 wide and at least 44 high, so its
    // top is at most 600 - 12 - 44 = 544.
    const int width = std::max(0, w->width() - 2 * margin);
    const int height = std::max(44, heightForWidth(width));
    setGeometry(margin, w->height() - margin - height, width, height);
}

bool ClipNoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes are ignored while hidden, because showNotice places the bar afresh.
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
