#pragma once

// The round "×" button at the top right of the entry preview. It never takes the keyboard
// focus, so the keys keep going to the preview.

#include <QAbstractButton>

namespace tallybird {

class PreviewCloseButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PreviewCloseButton(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hovered = false;
};

} // namespace tallybird
