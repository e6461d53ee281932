#pragma once

// The title bar's menu button: three vertical dots in a round hover area. It never takes
// keyboard focus, so the focus stays in the page body.

#include "round_icon_button.h"

namespace tallybird {

class MoreButton : public RoundIconButton
{
    Q_OBJECT

public:
    explicit MoreButton(QWidget *parent = nullptr);

protected:
    void paintGlyph(QPainter &painter, const ColorScheme &scheme) override;
};

} // namespace tallybird
