#include "page_shell.h"

#include "theme.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tallybird {

PageShell::PageShell(const QList<QWidget *> &sections, QWidget *parent) : QWidget(parent)
{
    m_column = new QScrollArea(this);
    m_column->setFrameShape(QFrame::NoFrame);
    m_column->setWidgetResizable(true);
    m_column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column->viewport()->setAutoFillBackground(false);

    m_content = new QWidget;
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(0);
    for (int i = 0; i < sections.size(); ++i) {
        if (i > 0)
            layout->addSpacing(kSectionGap); // only between two sections, never at the ends
        layout->addWidget(sections[i]);
    }
    // Sections keep the height their text needs at the column's width; spare room stays below.
    layout->addStretch(1);
    m_column->setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget turns it on; the shell paints the surface

    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void PageShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = qMin(width(), kMaxColumnWidth);
    m_column->setGeometry((width() - w) / 2, 0, w, height());
}

void PageShell::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::instance().scheme().surface);
}

} // namespace tallybird
