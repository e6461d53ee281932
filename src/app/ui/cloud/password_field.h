#pragma once

// A line edit for a secret with an eye button over its end: the text is hidden until the eye is
// pressed, and pressing it again hides it. The eye is a sibling of the field, not its child, so
// it stays usable while the field is disabled; it is reachable with Tab after the field.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tallybird {

class PasswordField : public QWidget
{
    Q_OBJECT

public:
    // `preferredWidth`: the width taken when there is room; narrow windows shrink it.
    explicit PasswordField(int preferredWidth, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *eyeButton() const { return m_eye; }
    bool isObscured() const { return m_obscured; }
    void setObscured(bool obscured);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();

    QLineEdit *m_edit = nullptr;
    QToolButton *m_eye = nullptr;
    bool m_obscured = true;
    int m_preferredWidth;
};

} // namespace tallybird
