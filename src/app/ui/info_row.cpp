/*
 * Puts two theme labels side by side in a horizontal layout, which also makes the row their
 * parent.
 */
#include "info_row.h"

#include "theme_label.h"

#include <QHBoxLayout>

namespace tallybird {

InfoRow::InfoRow(const QString &label, const QString &value, QWidget *parent) : QWidget(parent)
{
    m_label = new ThemeLabel(label, Theme::TextStyle::bodyMedium, &ColorScheme::onSurface, 600);
    m_label->setFixedWidth(kLabelWidth);
    // The width is fixed, so a long label grows downwards instead.
    m_label->setWordWrap(true);

    m_value = new ThemeLabel(value, Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    m_value->setWordWrap(true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    layout->setSpacing(kGap);
    layout->addWidget(m_label, 0, Qt::AlignTop);
    // Takes all the spare width: a row of 400 leaves 248 for the value.
    layout->addWidget(m_value, 1, Qt::AlignTop);
}

} // namespace tallybird
