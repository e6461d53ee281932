#pragma once

// Approving a device that waits to join the encrypted sync space. The join was started by the
// caller; the dialog names the device and asks for the six digits it shows. Until the join has
// its code (both devices' values are in) it says that it waits; then Approve sends the digits
// typed. A code that does not match shows in the dialog, which stays open; success, or the
// device being approved meanwhile, closes it.

#include "records.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tallybird {

class CloudSyncManager;
class ThemeLabel;

class ApproveDeviceDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kCodeLength = 6;

    ApproveDeviceDialog(CloudSyncManager &cloud, const std::string &clientId, const QString &name,
                        QWidget *parent = nullptr);

    const std::string &clientId() const { return m_clientId; }
    QLineEdit *codeField() const { return m_code; }
    ThemeLabel *waitingText() const { return m_waiting; }
    ThemeLabel *error() const { return m_error; }
    QPushButton *approveButton() const { return m_approve; }
    // The join with the device has its code (the state says so).
    bool codeReady() const { return m_codeReady; }

private:
    void onEncryptionChanged(const std::optional<CloudEncryptionState> &state);
    void update();
    QCoro::Task<void> approve();

    CloudSyncManager &m_cloud;
    std::string m_clientId;
    QString m_name;
    bool m_codeReady = false;
    bool m_running = false;
    QLineEdit *m_code = nullptr;
    ThemeLabel *m_waiting = nullptr;
    ThemeLabel *m_error = nullptr;
    QPushButton *m_approve = nullptr;
};

} // namespace tallybird
