#include "recovery_key_dialog.h"

#include "clipboard_writer.h"
#include "core_lib_errors.h"
#include "theme_label.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallybird {

RecoveryKeyDialog::RecoveryKeyDialog(const QString &key, ClipboardWriter &clipboard, QWidget *parent)
    : QDialog(parent), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("recoveryKeyDialog"));
    setWindowTitle(tr("Recovery key"));
    setWindowModality(Qt::WindowModal);

    auto *title = new ThemeLabel(tr("Your recovery key"), Theme::TextStyle::titleMedium,
                                 &ColorScheme::onSurface, 600);
    auto *intro = new ThemeLabel(
        tr("With this key a device can join the encrypted sync space without another device, "
           "for example when every device lost its key."),
        Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    intro->setWordWrap(true);

    m_key = new QLineEdit(key);
    m_key->setObjectName(QStringLiteral("recovery_key"));
    m_key->setAccessibleName(tr("Recovery key"));
    m_key->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(18);
    m_key->setFont(mono);
    // Wide enough to show the whole key without scrolling: a key that measures 300 pixels in this
    // font gives a minimum of 324.
    m_key->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(key) + 24);
    m_key->setContextMenuPolicy(Qt::NoContextMenu); // its Copy would not mark the text

    m_warning = new ThemeLabel(
        tr("This key is shown only once. Write it down or keep it in a password manager: "
           "Tallybird cannot show it again."),
        Theme::TextStyle::bodyMedium, &ColorScheme::error, 600);
    m_warning->setObjectName(QStringLiteral("recovery_key_warning"));
    m_warning->setWordWrap(true);

    m_copyError = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_copyError->setObjectName(QStringLiteral("recovery_key_copy_error"));
    m_copyError->setWordWrap(true);
    m_copyError->setVisible(false);

    m_copy = new QPushButton(tr("Copy"));
    m_copy->setObjectName(QStringLiteral("copy_recovery_key"));
    // Buttons in a dialog are auto-default unless told otherwise; with this off, Enter presses the
    // saved button even while Copy has the focus.
    m_copy->setAutoDefault(false);
    m_saved = new QPushButton(tr("I have saved it"));
    m_saved->setObjectName(QStringLiteral("recovery_key_saved"));
    m_saved->setDefault(true);
    connect(m_copy, &QPushButton::clicked, this, &RecoveryKeyDialog::copy);
    connect(m_saved, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_saved);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(intro);
    layout->addWidget(m_key);
    layout->addWidget(m_warning);
    layout->addWidget(m_copyError);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(460);
}

void RecoveryKeyDialog::copy()
{
    // The callback may run after the dialog is gone, so it holds a guarded pointer to the button
    // and not this.
    QPointer<QPushButton> button = m_copy;
    try {
        m_clipboard.write(secretTextItems(m_key->text()), [button] {
            if (button)
                button->setText(tr("Copied"));
        });
        m_copyError->setVisible(false);
    } catch (const std::exception &e) {
        m_copyError->setText(tr("Could not copy the key: %1").arg(failureText(e)));
        m_copyError->setVisible(true);
    }
}

// QDialog routes Escape and the window's close event through reject(); as the dialog is then still
// visible, the close event is ignored. accept() does not pass here.
void RecoveryKeyDialog::reject() {}

void RecoveryKeyDialog::done(int result)
{
    // Emptied before QDialog::done() so that the key is out of the field when accepted and
    // finished are emitted.
    m_key->clear();
    QDialog::done(result);
}

} // namespace tallybird
