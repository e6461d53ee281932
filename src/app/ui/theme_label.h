#pragma once

// A label drawn in one of the theme's text styles and colour roles; it restyles itself when the
// scheme changes (also during the 200 ms animation).

#include "color_scheme.h"
#include "theme.h"

#include <QLabel>

namespace tallybird {

class ThemeLabel : public QLabel
{
    Q_OBJECT

public:
    using ColorRole = QColor ColorScheme::*;

    ThemeLabel(const QString &text, Theme::TextStyle style, ColorRole role, int weight = -1,
               QWidget *parent = nullptr);

    // Sets the text (when it differs) and shows the label only while there is text.
    void setShownText(const QString &text);

    Theme::TextStyle textStyle() const { return m_style; }
    ColorRole colorRole() const { return m_role; }

private:
    void restyle();

    Theme::TextStyle m_style;
    ColorRole m_role;
};

} // namespace tallybird
