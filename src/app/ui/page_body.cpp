/*
 * Holds the page stack inside a margin, paints the surface behind it and turns Escape into a
 * signal. The body takes focus itself, so key presses arrive here even when the page shown has
 * nothing focusable.
 */
#include "page_body.h"

#include "fix_logical_key_set.h"
#include "logical_key_ids.h"
#include "theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tallybird {

PageBody::PageBody(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus); // keeps the focus inside the body when no page takes it
    m_stack = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_stack);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void PageBody::keyPressEvent(QKeyEvent *event)
{
    // Built on the first key press and shared by later ones.
    static const FixLogicalKeySet hideKeys{keys::escape};
    if (hideKeys.accepts(*event)) {
        event->accept();
        emit hideRequested();
        return;
    }
    // The base class ignores the keys it does not handle, which lets them travel on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void PageBody::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::instance().scheme().surface);
}

} // namespace tallybird
