/*
 * Asks for the digits another device shows and hands them to CloudSyncManager to approve that
 * device. Two inputs drive it: the encryption state, which tells whether the device's code is
 * ready or the device is already approved, and the typed text. Both end in update(), which derives
 * the waiting line and the Approve button from m_codeReady, m_running and the text length.
 * approve() is a coroutine, so the dialog stays responsive, and can even be destroyed, while the
 * request runs.
 */
#include "approve_device_dialog.h"

#include "cloud_sync_manager.h"
#include "theme_label.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tallybird {

// `cloud` is kept as a reference and has to outlive the dialog.
ApproveDeviceDialog::ApproveDeviceDialog(CloudSyncManager &cloud, const std::string &clientId,
                                         const QString &name, QWidget *parent)
    : QDialog(parent), m_cloud(cloud), m_clientId(clientId), m_name(name)
{
    setObjectName(QStringLiteral("approveDeviceDialog"));
    setWindowTitle(tr("Approve device"));
    setWindowModality(Qt::WindowModal);

    auto *title = new ThemeLabel(tr("Approve \u201c%1\u201d").arg(name), Theme::TextStyle::titleMedium,
                                 &ColorScheme::onSurface, 600);
    title->setObjectName(QStringLiteral("approve_title"));
    title->setWordWrap(true);
    auto *intro = new ThemeLabel(
        tr("Once approved, %1 can read and add to the synced history. Approve it only if it is "
           "your device: its cloud page shows six digits; type them here.")
            .arg(name),
        Theme::TextStyle::bodyMedium, &ColorScheme::onSurface);
    intro->setWordWrap(true);

    m_waiting = new ThemeLabel(tr("Waiting for %1 to answer\u2026").arg(name), Theme::TextStyle::bodySmall,
                               &ColorScheme::onSurfaceVariant);
    m_waiting->setObjectName(QStringLiteral("approve_waiting"));
    m_waiting->setWordWrap(true);

    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("approve_code"));
    m_code->setAccessibleName(tr("The six digits shown on %1").arg(name));
    m_code->setPlaceholderText(QStringLiteral("000000"));
    m_code->setMaxLength(kCodeLength);
    // Admits partial input, as the user types digit by digit; the full length is checked in
    // update().
    m_code->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kCodeLength)), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_code->setAlignment(Qt::AlignCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(28);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    m_code->setFont(mono);
    // Room for seven digits, one more than the code has, plus 48 pixels, measured with the letter
    // spacing set above.
    m_code->setFixedWidth(QFontMetrics(mono).horizontalAdvance(QStringLiteral("0000000")) + 48);

    m_error = new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::error);
    m_error->setObjectName(QStringLiteral("approve_error"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);

    m_approve = new QPushButton(tr("Approve"));
    m_approve->setObjectName(QStringLiteral("approve_device"));
    m_approve->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over the
    // Enter key from Approve.
    cancel->setAutoDefault(false);
    // The returned task is dropped; a QCoro task starts at once and runs on without an owner.
    connect(m_approve, &QPushButton::clicked, this, [this] { approve(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_code, &QLineEdit::textChanged, this, &ApproveDeviceDialog::update);
    connect(&m_cloud, &CloudSyncManager::encryptionChanged, this, &ApproveDeviceDialog::onEncryptionChanged);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_approve);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(intro);
    layout->addWidget(m_code, 0, Qt::AlignHCenter);
    layout->addWidget(m_waiting);
    layout->addWidget(m_error);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    // The signal reports later changes only, so the state that already exists is read here.
    // update() touches the waiting line, the field and the button, hence its place after their
    // creation.
    m_codeReady = false;
    if (const auto &state = m_cloud.encryption())
        for (const EncryptionDevice &d : state->devices)
            if (d.clientId == m_clientId)
                m_codeReady = !d.code.empty();
    update();
}

void ApproveDeviceDialog::onEncryptionChanged(const std::optional<CloudEncryptionState> &state)
{
    // Starts from false, so a lost state or a device gone from the list puts the dialog back to
    // waiting.
    m_codeReady = false;
    if (state) {
        for (const EncryptionDevice &d : state->devices) {
            if (d.clientId != m_clientId)
                continue;
            // While an own request runs, approve() closes the dialog when its outcome arrives;
            // accepting here as well would finish it twice.
            if (d.approved && !m_running) {
                accept(); // approved meanwhile (here or on another device)
                return;
            }
            m_codeReady = !d.code.empty();
        }
    }
    update();
}

// Hides QWidget::update(), so a call inside this class refreshes the controls and does not request
// a repaint. Call it after each change of m_codeReady or m_running.
void ApproveDeviceDialog::update()
{
    m_waiting->setVisible(!m_codeReady);
    m_approve->setEnabled(!m_running && m_codeReady && m_code->text().size() == kCodeLength);
}

QCoro::Task<void> ApproveDeviceDialog::approve()
{
    // Rejects a second start during a request as well as a start without a ready code or all six
    // digits.
    if (m_running || !m_approve->isEnabled())
        co_return;
    // The dialog may be deleted during the await; `self` then turns null, and no member may be
    // touched before it is checked.
    QPointer self(this);
    m_running = true;
    m_error->setVisible(false);
    update();
    // Named: GCC 12 may destroy a temporary inside a co_await expression twice.
    QCoro::Task<CloudSyncManager::EncryptionOutcome> running =
        m_cloud.approveDevice(QString::fromStdString(m_clientId), m_code->text());
    const CloudSyncManager::EncryptionOutcome outcome = co_await running;
    if (!self)
        co_return;
    m_running = false;
    if (outcome.ok()) {
        accept();
        co_return;
    }
    // The dialog stays open for another try: the message remains until the next attempt hides it,
    // and the emptied field keeps Approve disabled until six digits are typed again.
    m_error->setText(outcome.error);
    m_error->setVisible(true);
    m_code->clear();
    m_code->setFocus();
    update();
}

} // namespace tallybird
