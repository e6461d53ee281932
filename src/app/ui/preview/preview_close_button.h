#pragma once

// The round "×" button at the top right of the entry preview. It never takes the keyboard
// focus, so the keys keep going to the preview.

#include "round_icon_button.h"

namespace tallybird {

class PreviewCloseButton : public RoundIconButton
{
    Q_OBJECT

public:
    explicit PreviewCloseButton(QWidget *parent = nullptr);

protected:
    void paintGlyph(QPainter &painter, const ColorScheme &scheme) override;
};

} // namespace tallybird
