/*
 * Asks for the recovery key or passphrase and hands it to CloudSyncManager::enterRecoveryKey()
 * while the dialog stays open. Each text change goes through update(), which decides whether
 * Unlock can be pressed; pressing it starts the coroutine enter(), which locks the field with
 * m_running until the outcome arrives. Success ends in accept(); a refusal puts the error under
 * the field and leaves the text selected for another try. Closing passes through done(), which
 * empties the field.
 */
#include "enter_recovery_dialog.h"

#include "cloud_sync_manager.h"
#include "password_field.h"
#include "theme_label.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallybird {

EnterRecoveryDialog::EnterRecoveryDialog(CloudSyncManager &cloud, std::uint32_t recovery, QWidget *parent)
    : QDialog(parent), m_cloud(cloud), m_recovery(recovery)
{
    setObjectName(QStringLiteral("enterRecoveryDialog"));
    setWindowTitle(tr("Enter recovery key"));
    setWindowModality(Qt::WindowModal);

    // Only 2 asks for a passphrase. With 0 and 1 the wording, the fixed-width font and the visible
    // text are those for a key.
    const bool passphrase = recovery == 2;
    auto *title = new ThemeLabel(passphrase ? tr("Enter the recovery passphrase") : tr("Enter the recovery key"),
                                 Theme::TextStyle::titleMedium, &ColorScheme::onSurface, 600);
    auto *intro = new ThemeLabel(
        passphrase ? tr("The encrypted sync space has a recovery passphrase. With it this device "
                        "takes the space's key without another device.")
                   : tr("The recovery key was shown when encryption was turned on or the key was "
                        "last renewed. With it this device takes the space's key without another "
                        "device."),
        Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    intro->setWordWrap(true);

    m_secret = new PasswordField(360);
    m_secret->setObjectName(QStringLiteral("recovery_secret"));
    m_secret->lineEdit()->setAccessibleName(passphrase ? tr("Recovery passphrase") : tr("Recovery key"));
    m_secret->lineEdit()->setPlaceholderText(passphrase ? tr("Recovery passphrase") : tr("Recovery key"));
    if (!passphrase) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(15);
        m_secret->lineEdit()->setFont(mono);
        m_secret->setObscured(false); // a key is typed from paper: seeing it helps
    }
    m_secret->setFixedHeight(m_secret->lineEdit()->sizeHint().height());

    m_error = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_error->setObjectName(QStringLiteral("recovery_secret_error"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);

    m_enter = new QPushButton(tr("Unlock"));
    m_enter->setObjectName(QStringLiteral("enter_recovery"));
    m_enter->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setAutoDefault(false);
    connect(m_enter, &QPushButton::clicked, this, [this] { enter(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_secret->lineEdit(), &QLineEdit::textChanged, this, &EnterRecoveryDialog::update);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_enter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(intro);
    layout->addWidget(m_secret);
    layout->addWidget(m_error);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    update();
}

void EnterRecoveryDialog::update()
{
    // Trimming is for the test only: three spaces count as empty, so a passphrase of blanks alone
    // cannot be sent.
    m_enter->setEnabled(!m_running && !m_secret->lineEdit()->text().trimmed().isEmpty());
    m_secret->setEnabled(!m_running);
}

QCoro::Task<void> EnterRecoveryDialog::enter()
{
    // Repeats the test of update(), so a call that does not come through the enabled button cannot
    // start a second run or send blanks.
    if (m_running || m_secret->lineEdit()->text().trimmed().isEmpty())
        co_return;
    // The dialog can be destroyed while the task is awaited; after that no member may be touched
    // until this pointer has been checked.
    QPointer self(this);
    QString secret = m_secret->lineEdit()->text();
    if (m_recovery != 2)
        secret = secret.trimmed(); // a key has no spaces at its ends; a passphrase may
    m_running = true;
    update();
    // Named: GCC 12 may destroy a temporary inside a co_await expression twice.
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running = m_cloud.enterRecoveryKey(std::move(secret));
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    if (!self)
        co_return;
    m_running = false;
    // Enables the field again before the error path focuses it, since a disabled widget cannot
    // take the focus.
    update();
    if (outcome.ok()) {
        accept();
        co_return;
    }
    m_error->setText(outcome.error);
    m_error->setVisible(true);
    m_secret->lineEdit()->selectAll();
    m_secret->lineEdit()->setFocus();
}

// accept() and reject() both end here. The field is emptied before QDialog::done() emits its
// signals, so a handler of accepted or finished finds no text.
void EnterRecoveryDialog::done(int result)
{
    m_secret->lineEdit()->clear();
    QDialog::done(result);
}

} // namespace tallybird
