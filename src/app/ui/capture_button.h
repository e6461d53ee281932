#pragma once

// The outlined button that records a keyboard shortcut: icon at the left, the label next to
// it (elided when it does not fit), corners of radius 6, content inset by 14. While capturing
// it is emphasised by background and border only; its size never changes with the flag.

#include <QAbstractButton>
#include <QIcon>


namespace tallybird {

class CaptureButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kRadius = 6;
    static constexpr int kPadding = 14;
    static constexpr int kIconSize = 18;
    static constexpr int kIconGap = 8;

    CaptureButton(const QString &label, bool capturing, const QIcon &icon,
                  QWidget *parent = nullptr);

    bool isCapturing() const { return m_capturing; }
    void setCapturing(bool capturing);
    void setLabel(const QString &label);

    // The label as painted at the current width (with an ellipsis when cut).
    QString displayedLabel() const;
    // Border width and colour, background colour of the current state.
    qreal borderWidth() const;
    QColor borderColor() const;
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect labelRect() const;

    bool m_capturing = false;
};

} // namespace tallybird
