/*
 * Stacks a title, a description and a control handed in by the caller into one block. All of it is
 * laid out once in the constructor, and adding the parts to the layout makes this widget their
 * parent, so they are destroyed with it.
 */
#include "labeled_setting.h"

#include "theme_label.h"

#include <QVBoxLayout>

namespace tallybird {

LabeledSetting::LabeledSetting(const QString &title, const QString &description,
                               QWidget *control, QWidget *parent)
    : QWidget(parent), m_control(control)
{
    m_title = new ThemeLabel(title, Theme::TextStyle::titleSmall, &ColorScheme::onSurface);
    m_description = new ThemeLabel(description, Theme::TextStyle::bodySmall,
                                   &ColorScheme::onSurface);
    m_description->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kIndent, 0, kIndent, 0);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    layout->addSpacing(kTitleGap);
    layout->addWidget(m_description);
    layout->addSpacing(kControlGap);
    // Without the alignment the layout would stretch the control over the full width of the block.
    layout->addWidget(control, 0, Qt::AlignLeft);
}

} // namespace tallybird
