#pragma once

// The "End-to-end encryption" section of the cloud page, shown while connected. It shows the
// space's encryption as the manager reports it and offers what fits each state:
// - plain: turn encryption on (then the new recovery key, shown once);
// - on: the recovery key or passphrase (a prominent "Create a recovery key" while there is
//   none; "New recovery key…"), the devices with Approve… for waiting ones and Remove… for
//   the other approved ones, and Reset encryption…;
// - waiting: the join code in large digits with the approving device's name and "The codes
//   match" once a join is under way (else how to start one), Enter recovery key… and Reset
//   encryption….
// The encryption step's last error shows in the section; so does the failure of an action
// started here, which the page hands over with setActionError().

#include "records.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QPushButton;

namespace tallybird {

class ClipboardWriter;
class CloudSyncManager;
class EncryptionDeviceRow;
class SectionCard;
class ThemeLabel;

class EncryptionSection : public QWidget
{
    Q_OBJECT

public:
    // `clipboard` (the recovery key's Copy) must outlive the section.
    EncryptionSection(CloudSyncManager &cloud, ClipboardWriter &clipboard, QWidget *parent = nullptr);

    // Connected, with an encryption state other than off.
    bool hasContent() const;
    void setActionError(const QString &text);

    // For tests and screenshots.
    SectionCard *card() const { return m_card; }
    ThemeLabel *stateText() const { return m_stateText; }
    ThemeLabel *stateDetail() const { return m_stateDetail; }
    QPushButton *turnOnButton() const { return m_turnOn; }
    ThemeLabel *recoveryText() const { return m_recoveryText; }
    QPushButton *createRecoveryButton() const { return m_createRecovery; }
    QPushButton *newRecoveryButton() const { return m_newRecovery; }
    QList<EncryptionDeviceRow *> deviceRows() const { return m_deviceRows; }
    ThemeLabel *joinCodeLabel() const { return m_joinCode; }
    ThemeLabel *joinText() const { return m_joinText; }
    QPushButton *codesMatchButton() const { return m_codesMatch; }
    QPushButton *enterRecoveryButton() const { return m_enterRecovery; }
    QPushButton *resetButton() const { return m_reset; }
    ThemeLabel *lastError() const { return m_lastError; }
    ThemeLabel *actionError() const { return m_actionError; }
    // The dialog opened last while it is open (recovery key, choices, approval, confirmation).
    QDialog *openDialog() const { return m_dialog.data(); }

    // "048 213": the six digits in two groups.
    static QString groupedCode(const QString &code);

signals:
    // An action started here: its failure belongs in this section.
    void actionStarted();

private:
    void createWidgets();
    void update();
    void updateDeviceRows(const std::vector<EncryptionDevice> &devices);
    void updateBusy();
    void showDialog(QDialog *dialog);
    void showRecoveryKey(const QString &key);

    QCoro::Task<void> turnOn();
    QCoro::Task<void> createRecovery(QString passphrase);
    void askNewRecovery();
    void askEnterRecovery();
    QCoro::Task<void> approve(std::string clientId);
    void askRemove(const std::string &clientId);
    QCoro::Task<void> remove(std::string clientId);
    void askReset();
    QCoro::Task<void> reset();
    QCoro::Task<void> confirmCodes();

    CloudSyncManager &m_cloud;
    ClipboardWriter &m_clipboard;
    QPointer<QDialog> m_dialog;
    std::vector<EncryptionDevice> m_shownDevices;

    SectionCard *m_card = nullptr;
    ThemeLabel *m_stateText = nullptr;
    ThemeLabel *m_stateDetail = nullptr;
    QWidget *m_plainPart = nullptr;
    QPushButton *m_turnOn = nullptr;
    QWidget *m_onPart = nullptr;
    ThemeLabel *m_recoveryText = nullptr;
    QPushButton *m_createRecovery = nullptr;
    QPushButton *m_newRecovery = nullptr;
    QWidget *m_deviceList = nullptr;
    QList<EncryptionDeviceRow *> m_deviceRows;
    QWidget *m_waitingPart = nullptr;
    QWidget *m_joinBox = nullptr;
    ThemeLabel *m_joinCode = nullptr;
    ThemeLabel *m_joinText = nullptr;
    QPushButton *m_codesMatch = nullptr;
    ThemeLabel *m_joinHint = nullptr;
    QPushButton *m_enterRecovery = nullptr;
    QWidget *m_resetRow = nullptr;
    QPushButton *m_reset = nullptr;
    ThemeLabel *m_lastError = nullptr;
    ThemeLabel *m_actionError = nullptr;
};

} // namespace tallybird
