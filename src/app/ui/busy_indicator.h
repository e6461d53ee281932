#pragma once

// A small spinning arc shown while a section's service is saving or busy. It spins only while visible.

#include <QWidget>

class QTimer;

namespace tallybird {

class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    int m_angle = 0;
};

} // namespace tallybird
