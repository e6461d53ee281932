#pragma once

// Entering the recovery key (or the recovery passphrase) on a device that waits for the keys
// of the encrypted sync space. It runs the action itself: a refusal ("the key does not open
// the space") shows in the dialog, which stays open for another try; success closes it.

#include <QCoro/QCoroTask>
#include <QDialog>

class QPushButton;

namespace tallybird {

class CloudSyncManager;
class PasswordField;
class ThemeLabel;

class EnterRecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    // `recovery`: what the space holds (0 unknown or none, 1 a key, 2 a passphrase).
    EnterRecoveryDialog(CloudSyncManager &cloud, std::uint32_t recovery, QWidget *parent = nullptr);

    PasswordField *secretField() const { return m_secret; }
    ThemeLabel *error() const { return m_error; }
    QPushButton *enterButton() const { return m_enter; }

    void done(int result) override;

private:
    QCoro::Task<void> enter();
    void update();

    CloudSyncManager &m_cloud;
    std::uint32_t m_recovery;
    bool m_running = false;
    PasswordField *m_secret = nullptr;
    ThemeLabel *m_error = nullptr;
    QPushButton *m_enter = nullptr;
};

} // namespace tallybird
