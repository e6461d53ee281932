/*
 * Stacks a title and an optional description, both drawn in the theme's text styles.
 */
#include "setting_subgroup.h"

#include "theme_label.h"

#include <QVBoxLayout>

namespace tallybird {

SettingSubgroup::SettingSubgroup(const QString &title, const QString &description,
                                 QWidget *parent)
    : QWidget(parent)
{
    m_title = new ThemeLabel(title, Theme::TextStyle::labelLarge, &ColorScheme::onSurface, 600);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, kBottomGap);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    // An empty description adds neither label nor gap, and m_description stays null, so users of
    // descriptionLabel() must check it.
    if (!description.isEmpty()) {
        m_description = new ThemeLabel(description, Theme::TextStyle::bodySmall,
                                       &ColorScheme::onSurfaceVariant);
        m_description->setWordWrap(true);
        layout->addSpacing(kDescriptionGap);
        layout->addWidget(m_description);
    }
}

} // namespace tallybird
