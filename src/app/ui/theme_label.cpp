#include "theme_label.h"

namespace tallybird {

ThemeLabel::ThemeLabel(const QString &text, Theme::TextStyle style, ColorRole role, int weight,
                       QWidget *parent)
    : QLabel(text, parent), m_style(style), m_role(role)
{
    setFont(Theme::font(style, weight));
    // Keeps QLabel from treating markup in the text as formatting.
    setTextFormat(Qt::PlainText);
    restyle();
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ThemeLabel::restyle);
}

void ThemeLabel::setShownText(const QString &text)
{
    if (this->text() != text)
        setText(text);
    setVisible(!text.isEmpty());
}

void ThemeLabel::restyle()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::instance().scheme().*m_role);
    p.setColor(QPalette::Text, Theme::instance().scheme().*m_role);
    setPalette(p);
}

} // namespace tallybird
