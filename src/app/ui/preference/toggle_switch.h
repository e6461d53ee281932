#pragma once

// An on/off switch in the theme's colours. It shows the state the page gives it; a click only
// asks for the other state (toggleRequested), so the switch changes when the owner has
// confirmed the change.

#include <QAbstractButton>

namespace tallybird {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);

    QSize sizeHint() const override { return {44, 24}; }

signals:
    void toggleRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_on = false;
};

} // namespace tallybird
