#pragma once

// The title bar's menu button: three vertical dots in a round hover area. It never takes
// keyboard focus, so the focus stays in the page body.

#include <QAbstractButton>

namespace tallybird {

class MoreButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit MoreButton(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

} // namespace tallybird
