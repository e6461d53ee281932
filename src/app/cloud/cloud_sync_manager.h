#pragma once

// The app's cloud sync service. Synchronisation itself runs in the core; this service keeps the
// latest cloud status, device list and (while connected) end-to-end encryption state the core
// reports (polled every 2 seconds), carries out the cloud page's actions (sign in, test a WebDAV
// configuration, sync interval, device name, disconnect, the encryption actions) and answers
// whether an entry's source device is currently unreachable.
//
// It updates its fields, then announces what changed with one signal per part: the status
// (stateChanged), the device list (knownClientsChanged), the encryption state
// (encryptionChanged), the busy flag (busyChanged) and the texts for the page
// (messagesChanged); a part that stayed the same stays quiet. Actions never fail towards
// their caller; their failure text is kept in actionError for the page until the next
// successful refresh, except the text of a login without a client registration, which stays
// until the next action. Nothing here logs: the
// texts it handles may hold credentials.

#include "cloud_core.h"
#include "cloud_oauth.h"
#include "records.h"
#include "repeating_timer.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tallybird {

class CloudSyncManager : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};
    static constexpr std::uint32_t kDefaultSyncIntervalSeconds = 10;

    // Starts one refresh and the 2-second poll; each announces only what it changed.
    // `core`: the cloud's core calls; it must outlive the manager. `timers`: QTimer-based when
    // empty.
    explicit CloudSyncManager(CloudCore &core, RepeatingTimer::Factory timers = {},
                              QObject *parent = nullptr);

    // The core calls this service makes; the cloud page reads the device name through it too.
    CloudCore &core() const { return m_core; }

    const std::optional<CloudSyncState> &state() const { return m_state; }
    const std::vector<ClientEntry> &clients() const { return m_clients; }
    bool busy() const { return m_busy; }
    const QString &actionError() const { return m_actionError; }
    const QString &statusMessage() const { return m_statusMessage; }

    // actionError when set, else the core's lastError of the state, else "".
    QString errorMessage() const;

    QCoro::Task<void> refreshState();

    // The cloud page's actions: busy while running, never failing.
    QCoro::Task<void> signIn(CloudProvider provider, QString endpoint, QString username,
                             QString password);
    QCoro::Task<void> testConnection(QString endpoint, QString username, QString password);
    QCoro::Task<void> saveSyncInterval(int seconds);
    QCoro::Task<void> disconnect();

    // The space's encryption as the core reports it; none while not connected (or when the
    // last refresh failed).
    const std::optional<CloudEncryptionState> &encryption() const { return m_encryption; }

    // What an encryption action answers its caller: "" or why it was refused or failed, as a
    // user reads it (also kept in actionError until the next successful refresh, like the other
    // actions' failures, but without the wrapper of the failure's text form), and the recovery
    // key's text when the action made one. The key is handed on once and kept nowhere here.
    struct EncryptionOutcome
    {
        QString error;
        QString recoveryKey;
        bool ok() const { return error.isEmpty(); }
    };
    static constexpr int kMinPassphraseLength = 8;

    // The encryption actions: busy while running, never failing; each reads the encryption
    // state again when it is done.
    QCoro::Task<EncryptionOutcome> enableEncryption();
    // An empty passphrase makes a recovery key; a passphrase (at least 8 characters) replaces it.
    QCoro::Task<EncryptionOutcome> createRecoveryKey(QString passphrase);
    QCoro::Task<EncryptionOutcome> enterRecoveryKey(QString secret);
    QCoro::Task<EncryptionOutcome> startDeviceApproval(QString clientId);
    QCoro::Task<EncryptionOutcome> approveDevice(QString clientId, QString code);
    QCoro::Task<EncryptionOutcome> confirmJoin(QString code);
    QCoro::Task<EncryptionOutcome> removeDevice(QString clientId);
    QCoro::Task<EncryptionOutcome> resetEncryption();

    // Forwards to the core; touches no field. Fails with the bridge's failure.
    QCoro::Task<bool> saveLocalClientName(QString name);

    // True when the entry's device is known and offline or disconnected; false for "", this
    // device, unknown devices and devices reachable on the LAN or publicly.
    bool isRemoteClipboardSourceUnavailable(const QString &sourceClientId) const;

    // Tests: how the browser login opens the browser and how long it waits (none: the
    // default browser, 300 s).
    static void setOAuthHooksForTesting(std::optional<OAuthFlowHooks> hooks);

signals:
    void stateChanged(const std::optional<tallybird::CloudSyncState> &state);
    void knownClientsChanged(const std::vector<tallybird::ClientEntry> &clients);
    void encryptionChanged(const std::optional<tallybird::CloudEncryptionState> &encryption);
    void busyChanged(bool busy);
    // actionError or statusMessage changed.
    void messagesChanged();

private:
    // What the signals announce, taken before a change to compare with after it.
    struct Snapshot
    {
        std::optional<CloudSyncState> state;
        std::vector<ClientEntry> clients;
        std::optional<CloudEncryptionState> encryption;
        bool busy;
        QString actionError;
        QString statusMessage;
    };
    Snapshot snapshot() const;
    void announceChangesSince(const Snapshot &before);

    struct Credentials
    {
        std::string accessToken;
        std::optional<std::string> refreshToken;
    };

    // How a failure is kept in actionError: its text form, or (for the encryption actions, whose
    // refusals the core words for the user) its message alone.
    enum class FailureForm { text, message };
    QCoro::Task<void> runAction(std::function<QCoro::Task<void>()> body,
                                FailureForm form = FailureForm::text);
    // Runs one encryption call as an action; a refusal in its answer fails the action.
    QCoro::Task<EncryptionOutcome>
    runEncryptionAction(std::function<QCoro::Task<EncryptionActionResult>()> call);
    QCoro::Task<Credentials> authorize(CloudProvider provider);
    std::uint32_t intervalForNewConfig() const;
    static CloudSyncConfig buildConfig(const QString &endpoint, const QString &password,
                                       CloudProvider provider, std::uint32_t interval,
                                       const QString &username,
                                       const std::optional<Credentials> &credentials);

    CloudCore &m_core;
    std::optional<CloudSyncState> m_state;
    std::vector<ClientEntry> m_clients;
    std::optional<CloudEncryptionState> m_encryption;
    bool m_busy = false;
    QString m_actionError;
    bool m_keepActionError = false; // a successful refresh leaves m_actionError alone
    QString m_statusMessage;
};

} // namespace tallybird
