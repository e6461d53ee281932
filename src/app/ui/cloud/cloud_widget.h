#pragma once

// The cloud page: the state of cloud sync, this device's name, the sync interval, the other
// devices, the space's end-to-end encryption (EncryptionSection), and connecting to or
// disconnecting from a backend. All work goes through CloudSyncManager; the page only reads
// the device name from the core itself.
//
// The widgets are made once; each of the manager's signals updates the part of the page it
// concerns (status, devices, busy state, messages), so typed text, focus and a drag survive
// them. Leaving the page (another page replaces it)
// forgets everything typed, the password included; coming back starts from empty fields and
// loads the device name again.

#include "records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tallybird {

class BusyIndicator;
class ClientRow;
class ClipboardWriter;
class EncryptionSection;
class CloudSyncManager;
class PasswordField;
class SectionCard;
class StatusRow;
class ThemeLabel;

class CloudWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinInterval = 5;
    static constexpr int kMaxInterval = 60;
    static constexpr int kDefaultInterval = 10;

    // The providers the chooser offers, in its order.
    static const QList<CloudProvider> &offeredProviders();

    // `clipboard`: where the recovery key's Copy writes (it must outlive the page); the
    // session's clipboard when null.
    explicit CloudWidget(CloudSyncManager &cloud, ClipboardWriter *clipboard = nullptr,
                         QWidget *parent = nullptr);
    ~CloudWidget() override;

    // Page state.
    CloudProvider selectedProvider() const { return m_selectedProvider; }
    bool deviceNameDirty() const { return m_deviceNameDirty; }
    std::optional<int> dragInterval() const { return m_dragInterval; }

    // For tests and screenshots.
    StatusRow *statusRow(const QString &label) const;
    ThemeLabel *statusError() const { return m_statusError; }
    ThemeLabel *secretsNotice() const { return m_secretsNotice; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QLineEdit *deviceNameField() const { return m_deviceName; }
    QPushButton *saveNameButton() const { return m_saveName; }
    QSlider *intervalSlider() const { return m_slider; }
    QLabel *intervalValueLabel() const;
    ThemeLabel *intervalText() const { return m_intervalText; }
    ThemeLabel *intervalError() const { return m_intervalError; }
    BusyIndicator *busyIndicator() const { return m_busyIndicator; }
    SectionCard *devicesCard() const { return m_devicesCard; }
    QList<ClientRow *> clientRows() const { return m_clientRows; }
    EncryptionSection *encryptionSection() const { return m_encryption; }
    SectionCard *providerCard() const { return m_providerCard; }
    QFrame *connectedBox() const { return m_connectedBox; }
    QLabel *connectedText() const;
    QComboBox *providerChooser() const { return m_chooser; }
    QLineEdit *endpointField() const { return m_endpoint; }
    QLineEdit *usernameField() const { return m_username; }
    PasswordField *passwordField() const { return m_password; }
    ThemeLabel *oauthText() const { return m_oauthText; }
    ThemeLabel *providerError() const { return m_providerError; }
    ThemeLabel *providerStatus() const { return m_providerStatus; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *mainButton() const { return m_main; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void createWidgets();
    QWidget *createStatusCard();
    QWidget *createDeviceCard();
    QWidget *createIntervalCard();
    QWidget *createDevicesCard();
    QWidget *createProviderCard();
    void orderTabs();
    void restyleIcons();
    // The parts of the page, each from the manager's state and the page's own.
    void updateAll();
    void updateStatus();
    void updateInterval();
    void updateDevices();
    void updateEncryption();
    void updateProvider();
    void updateBusy();
    void updateMessages();
    void updateSaveName();
    void updateClientRows();
    void keepFocusWhileBusy(bool busy);
    void forgetPageState();

    int interval() const;
    QCoro::Task<void> loadDeviceName();
    QCoro::Task<void> saveName();
    void onIntervalDragged(int value);
    void onIntervalDragEnded();
    QCoro::Task<void> saveInterval(int seconds);
    void onProviderChosen(int index);
    void onTestConnection();
    void onMainButton();

    CloudSyncManager &m_cloud;
    std::unique_ptr<ClipboardWriter> m_ownClipboard; // when none was given
    ClipboardWriter *m_clipboard = nullptr;

    // Page state.
    CloudProvider m_selectedProvider = CloudProvider::dropbox;
    bool m_deviceNameDirty = false;
    std::optional<int> m_dragInterval;
    int m_session = 0;            // counts the times the page was left; waits check it
    bool m_loadOnShow = true;
    bool m_updatingSlider = false;
    // Where the failure of the last action started here is shown: under the provider form (a
    // sign-in or test; kept when the page is left: the manager may still hold that failure on
    // return), in the encryption section (its actions) or under the interval (the others).
    enum class ErrorPlace { interval, login, encryption };
    ErrorPlace m_errorPlace = ErrorPlace::interval;
    QPointer<QWidget> m_focusBeforeBusy;
    std::vector<ClientEntry> m_shownClients;
    std::string m_shownOwnId;

    QList<StatusRow *> m_statusRows;
    ThemeLabel *m_statusError = nullptr;
    ThemeLabel *m_secretsNotice = nullptr; // the credentials' key is not kept by a keyring
    QPushButton *m_refresh = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLineEdit *m_deviceName = nullptr;
    QPushButton *m_saveName = nullptr;
    QSlider *m_slider = nullptr;
    ThemeLabel *m_intervalValue = nullptr;
    ThemeLabel *m_intervalText = nullptr;
    ThemeLabel *m_intervalError = nullptr;
    QWidget *m_intervalErrorRow = nullptr; // holds m_intervalError, hidden with it
    BusyIndicator *m_busyIndicator = nullptr;
    QWidget *m_devicesBlock = nullptr; // the devices card and the gap below it
    SectionCard *m_devicesCard = nullptr;
    QWidget *m_clientList = nullptr;
    QList<ClientRow *> m_clientRows;
    QWidget *m_encryptionBlock = nullptr; // the encryption section and the gap below it
    EncryptionSection *m_encryption = nullptr;
    SectionCard *m_providerCard = nullptr;
    QFrame *m_connectedBox = nullptr;
    ThemeLabel *m_connectedText = nullptr;
    QWidget *m_connectForm = nullptr;
    QComboBox *m_chooser = nullptr;
    QWidget *m_webdavPart = nullptr;
    QWidget *m_oauthPart = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_username = nullptr;
    PasswordField *m_password = nullptr;
    ThemeLabel *m_oauthText = nullptr;
    ThemeLabel *m_providerError = nullptr;
    ThemeLabel *m_providerStatus = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_main = nullptr;
};

} // namespace tallybird
