#pragma once

// A small round button that draws its own glyph: a hover and press wash in the theme's
// colours, a pointing cursor, repainted when the colour scheme changes. It never takes the
// keyboard focus, so the keys stay with the page or pane it sits on. Subclasses draw the
// glyph (the title bar's menu dots, the preview's close cross).

#include <QAbstractButton>

namespace tallybird {

struct ColorScheme;

class RoundIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    RoundIconButton(int diameter, const QString &toolTip, const QString &accessibleName,
                    QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    // Draws the glyph centred in rect(), after the wash.
    virtual void paintGlyph(QPainter &painter, const ColorScheme &scheme) = 0;

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_diameter;
    bool m_hovered = false;
};

} // namespace tallybird
