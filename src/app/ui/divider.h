#pragma once

// A horizontal line one pixel high in the scheme's outline-variant colour.

#include <QWidget>

namespace tallybird {

class Divider : public QWidget
{
    Q_OBJECT

public:
    explicit Divider(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tallybird
