/*
 * Lays an icon button over the end of a password line edit and switches the edit between hidden
 * and plain text. A click goes through setObscured, which flips m_obscured, changes the echo mode
 * and then has restyle pick the matching icon and tip. No layout is used, so resizeEvent places
 * both children and the size hints are worked out from the edit.
 */
#include "password_field.h"

#include "cloud_icons.h"
#include "theme.h"

#include <QLineEdit>
#include <QToolButton>

namespace tallybird {

namespace {
constexpr int kEyeSize = 26;
constexpr int kEyeMargin = 4;
} // namespace

PasswordField::PasswordField(int preferredWidth, QWidget *parent)
    : QWidget(parent), m_preferredWidth(preferredWidth)
{
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    // Keeps typed text from running under the eye at the right end.
    m_edit->setTextMargins(0, 0, kEyeSize, 0);
    setFocusProxy(m_edit);

    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("password_eye"));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setFocusPolicy(Qt::StrongFocus);
    m_eye->setIconSize(QSize(18, 18));
    m_eye->setFixedSize(kEyeSize, kEyeSize);
    m_eye->raise();
    connect(m_eye, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    // The icon and style sheet carry fixed colours, so both are rebuilt when the scheme changes.
    connect(&Theme::instance(), &Theme::schemeChanged, this, &PasswordField::restyle);
    restyle();
    setSizePolicy(m_edit->sizePolicy());
}

void PasswordField::setObscured(bool obscured)
{
    if (m_obscured == obscured)
        return;
    m_obscured = obscured;
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    restyle();
}

QSize PasswordField::sizeHint() const
{
    return {m_preferredWidth, m_edit->sizeHint().height()};
}

QSize PasswordField::minimumSizeHint() const
{
    // At least 78 by 26, so the eye still leaves room for some text.
    return m_edit->minimumSizeHint().expandedTo(QSize(kEyeSize * 3, kEyeSize));
}

void PasswordField::restyle()
{
    const ColorScheme &s = Theme::instance().scheme();
    // The crossed-out eye while the text is hidden.
    m_eye->setIcon(cloudIcon(m_obscured ? CloudIcon::eyeOff : CloudIcon::eye, s.onSurfaceVariant, s.disabled));
    m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; background: transparent; padding: 0; }"
                                        "QToolButton:hover, QToolButton:focus { background: %1; }")
                             .arg(s.surfaceContainerHigh.name()));
    const QString tip = m_obscured ? tr("Show password") : tr("Hide password");
    m_eye->setToolTip(tip);
    m_eye->setAccessibleName(tip);
}

void PasswordField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_edit->setGeometry(rect());
    // In a field 200 wide and 36 high the eye lands at x = 170, y = 5.
    m_eye->move(width() - kEyeSize - kEyeMargin, (height() - kEyeSize) / 2);
}

} // namespace tallybird
