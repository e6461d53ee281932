/*
 * Assembles the section from nested layouts: the column of texts sits in a header row, and header,
 * divider and body are stacked in the outer layout. The labels, body elements and trailing widget
 * get their parent from the layout they end up in, so the section also owns the widgets the caller
 * passed in.
 */
#include "section_card.h"

#include "divider.h"
#include "theme_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tallybird {

SectionCard::SectionCard(const QString &title, const QString &subtitle,
                         const QList<QWidget *> &body, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_trailing(trailing)
{
    m_title = new ThemeLabel(title, Theme::TextStyle::titleMedium, &ColorScheme::onSurface, 600);
    m_subtitle = new ThemeLabel(subtitle, Theme::TextStyle::bodySmall,
                                &ColorScheme::onSurfaceVariant);
    m_subtitle->setWordWrap(true);
    m_title->setWordWrap(true);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(m_title);
    texts->addSpacing(kTitleGap);
    texts->addWidget(m_subtitle);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    // The stretch of 1 gives the texts all spare width, which keeps the trailing element at the
    // right edge.
    header->addLayout(texts, 1);
    // Without a trailing element its gap is left out too, so the texts reach the full width.
    if (trailing) {
        header->addSpacing(kTrailingGap);
        header->addWidget(trailing, 0, Qt::AlignTop);
    }

    m_divider = new Divider;

    m_body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(kBodyIndent, 0, kBodyIndent, 0);
    bodyLayout->setSpacing(0);
    for (QWidget *element : body)
        bodyLayout->addWidget(element);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addSpacing(kHeaderGap);
    layout->addWidget(m_divider);
    layout->addSpacing(kHeaderGap);
    layout->addWidget(m_body);
    layout->addStretch(1); // given more height than it needs, the section stays packed at the top
}

} // namespace tallybird
