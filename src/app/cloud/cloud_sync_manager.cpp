/*
 * Keeps a local copy of the cloud status, device list and encryption state by asking the core on a
 * timer, and runs the user's cloud actions against the same core. Refreshes and actions share one
 * pattern: take a snapshot of the fields, change them across awaits, then emit signals for the
 * parts that differ. Actions pass through runAction, which owns the busy flag and turns exceptions
 * into error text; encryption actions add a layer that also hands the result to the caller. The
 * manager can be destroyed during an await or a signal, so a QPointer is tested before members are
 * touched again.
 */
#include "cloud_sync_manager.h"

#include "core_lib_errors.h"

#include <QDesktopServices>
#include <QPointer>

namespace tallybird {

namespace {

// Process-wide, so it applies to every manager; while it is empty, authorize starts from default
// hooks.
std::optional<OAuthFlowHooks> s_oauthHooks;
QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}
std::string toStd(const QString &s)
{
    return s.toStdString();
}
} // namespace

CloudSyncManager::CloudSyncManager(CloudCore &core, RepeatingTimer::Factory timers, QObject *parent)
    : QObject(parent), m_core(core)
{
    refreshState(); // not awaited: runs on the loop, catches its own failures
    if (!timers)
        timers = RepeatingTimer::qtFactory();
    timers(this, kPollInterval, [this] { refreshState(); });
}

CloudSyncManager::Snapshot CloudSyncManager::snapshot() const
{
    return Snapshot{m_state, m_clients, m_encryption, m_busy, m_actionError, m_statusMessage};
}

// Callers update the fields first, so a receiver that reads the getters during one signal already
// sees the new values of the other parts.
void CloudSyncManager::announceChangesSince(const Snapshot &before)
{
    QPointer<CloudSyncManager> self(this); // a receiver may delete the manager
    if (m_state != before.state)
        emit stateChanged(m_state);
    // Each later test starts with self because the previous emit may have destroyed the object;
    // the short-circuit keeps m_clients from being read then.
    if (self && m_clients != before.clients)
        emit knownClientsChanged(m_clients);
    if (self && m_encryption != before.encryption)
        emit encryptionChanged(m_encryption);
    if (self && (m_actionError != before.actionError || m_statusMessage != before.statusMessage))
        emit messagesChanged();
    if (self && m_busy != before.busy)
        emit busyChanged(m_busy);
}

QString CloudSyncManager::errorMessage() const
{
    if (!m_actionError.isEmpty())
        return m_actionError;
    // There is no status until the core has answered for the first time. A failed action hides the
    // core's own lastError until its text is cleared.
    if (m_state)
        return fromStd(m_state->lastError);
    return QString();
}

// Reads status, then devices, then encryption, storing each answer as it arrives, and announces
// once at the end. If a later read fails, the status already stored stays, while devices and
// encryption are emptied.
QCoro::Task<void> CloudSyncManager::refreshState()
{
    QPointer<CloudSyncManager> self(this);
    const Snapshot before = snapshot();

    std::exception_ptr failure;
    try {
        CloudSyncState state = co_await m_core.getCloudSyncState();
        // The await may outlast the manager. The local self lives in the coroutine frame, so it
        // can still be tested when the members are gone.
        if (!self)
            co_return;
        m_state = std::move(state);
        std::vector<ClientEntry> clients = co_await m_core.getKnownClients();
        if (!self)
            co_return;
        m_clients = std::move(clients);
        // Encryption is only asked for while connected; otherwise the old value is dropped so that
        // it cannot outlast the connection.
        if (m_state->connected) {
            CloudEncryptionState encryption = co_await m_core.getCloudEncryptionState();
            if (!self)
                co_return;
            m_encryption = std::move(encryption);
        } else {
            m_encryption.reset();
        }
        // A success wipes the last action's error, unless runAction marked it to be kept.
        if (!m_keepActionError)
            m_actionError.clear();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure can also arrive after the manager is gone, so this test has to come before the
    // error handling below writes to members.
    if (!self)
        co_return;
    if (failure) {
        m_clients.clear();
        m_encryption.reset();
        m_actionError = failureText(failure);
        // The refresh error has replaced any kept text, so the next successful refresh may clear
        // it.
        m_keepActionError = false;
    }
    announceChangesSince(before);
}

// Runs body between two announcements: the first shows busy with the old texts cleared, the second
// shows the outcome. Exceptions from body end up in m_actionError and do not reach the caller.
QCoro::Task<void> CloudSyncManager::runAction(std::function<QCoro::Task<void>()> body, FailureForm form)
{
    QPointer<CloudSyncManager> self(this);
    const Snapshot before = snapshot();
    m_busy = true;
    m_actionError.clear();
    m_keepActionError = false;
    m_statusMessage.clear();
    announceChangesSince(before);
    if (!self)
        co_return;
    // Taken after the first announcement, so busy is true here. Clearing it below then counts as a
    // change and emits busyChanged(false); comparing with the earlier snapshot, where an idle
    // manager had false, would emit nothing.
    const Snapshot started = snapshot();
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_actionError = failureText(failure);
        // The message form needs a std::exception to take the text from; for anything else the
        // text set just above remains.
        if (form == FailureForm::message) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                m_actionError = plainFailureText(e);
            } catch (...) {
            }
        }
        // How to set up a registration is read and followed at leisure: the next poll must
        // not take it away. The next action (or a failing refresh) replaces it.
        try {
            std::rethrow_exception(failure);
        } catch (const OAuthRegistrationMissing &) {
            m_keepActionError = true;
        } catch (...) {
        }
    }
    m_busy = false;
    announceChangesSince(started);
}

// Carries the current interval into a new configuration: with a known status of 60 seconds the
// result is 60, with no status yet it is 10.
std::uint32_t CloudSyncManager::intervalForNewConfig() const
{
    return m_state ? m_state->syncIntervalSeconds : kDefaultSyncIntervalSeconds;
}

CloudSyncConfig CloudSyncManager::buildConfig(const QString &endpoint, const QString &password,
                                              CloudProvider provider, std::uint32_t interval,
                                              const QString &username,
                                              const std::optional<Credentials> &credentials)
{
    CloudSyncConfig config;
    config.provider = provider;
    config.syncIntervalSeconds = interval;
    config.reservedText1.clear();
    config.reservedText2.clear();
    // WebDAV callers pass no credentials, which leaves the token fields at their defaults. A login
    // without a refresh token is stored as an empty string.
    if (credentials) {
        config.accessToken = credentials->accessToken;
        config.refreshToken = credentials->refreshToken.value_or(std::string());
    }
    config.endpoint = toStd(endpoint);
    config.username = toStd(username);
    config.password = toStd(password);
    return config;
}

// The browser login for Google Drive, Dropbox and OneDrive: the registration comes from the
// core, the tokens go straight back to the sign-in (and from there to the core only).
QCoro::Task<CloudSyncManager::Credentials> CloudSyncManager::authorize(CloudProvider provider)
{
    const CloudProviderOAuthConfig config = co_await m_core.getCloudProviderOauthConfig(provider);
    // Works on a copy, since the hooks are moved into the login below and the shared ones must
    // remain for the next login.
    OAuthFlowHooks hooks = s_oauthHooks ? *s_oauthHooks : OAuthFlowHooks{};
    // Also covers hooks that were set without an openUrl, for example to change only the waiting
    // time.
    if (!hooks.openUrl)
        hooks.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    QCoro::Task<OAuthCredentials> login = runOAuthLogin(provider, config, std::move(hooks));
    const OAuthCredentials credentials = co_await login;
    co_return Credentials{credentials.accessToken, credentials.refreshToken};
}

void CloudSyncManager::setOAuthHooksForTesting(std::optional<OAuthFlowHooks> hooks)
{
    s_oauthHooks = std::move(hooks);
}

QCoro::Task<void> CloudSyncManager::signIn(CloudProvider provider, QString endpoint,
                                           QString username, QString password)
{
    // Capturing the parameters by reference works because signIn stays suspended, with its frame
    // alive, until runAction has finished.
    co_await runAction([this, provider, &endpoint, &username, &password]() -> QCoro::Task<void> {
        const QString trimmedEndpoint = endpoint.trimmed();
        const QString trimmedUser = username.trimmed();
        std::optional<Credentials> credentials;
        if (provider == CloudProvider::webdav) {
            if (trimmedEndpoint.isEmpty())
                throw StateError(tr("WebDAV endpoint is required."));
        } else {
            credentials = co_await authorize(provider);
        }
        const CloudSyncState saved = co_await m_core.saveCloudSyncConfig(buildConfig(
            trimmedEndpoint, password, provider, intervalForNewConfig(), trimmedUser, credentials));
        // Stored before the check, so the state the core returned is announced even when the
        // sign-in is then reported as failed.
        m_state = saved;
        if (!saved.connected)
            throw StateError(saved.lastError.empty() ? tr("Failed to save cloud login state.")
                                                     : fromStd(saved.lastError));
        // Brings in the device list and encryption state of the new connection without waiting for
        // the next poll.
        co_await refreshState();
        m_statusMessage =
            provider == CloudProvider::webdav
                ? tr("WebDAV settings saved. Background sync will pick up automatically.")
                : tr("Cloud login saved successfully.");
    });
}

QCoro::Task<void> CloudSyncManager::testConnection(QString endpoint, QString username,
                                                   QString password)
{
    co_await runAction([this, &endpoint, &username, &password]() -> QCoro::Task<void> {
        const std::string answer = co_await m_core.testCloudSyncConfig(
            buildConfig(endpoint.trimmed(), password, CloudProvider::webdav, intervalForNewConfig(),
                        username.trimmed(), std::nullopt));
        // The core reports a bad configuration as an answer and not as an exception, so the text
        // is stored directly, without passing through failureText.
        if (!answer.empty())
            m_actionError = fromStd(answer);
        else
            m_statusMessage = tr("Connection succeeded. The WebDAV endpoint is reachable.");
    });
}

QCoro::Task<void> CloudSyncManager::saveSyncInterval(int seconds)
{
    co_await runAction([this, seconds]() -> QCoro::Task<void> {
        // Checked before the cast, because -1 would become 4294967295 as an unsigned value. Zero
        // is passed on to the core.
        if (seconds < 0)
            throw ArgumentError(tr("The sync interval cannot be negative (%1).").arg(seconds));
        m_state = co_await m_core.saveCloudSyncInterval(std::uint32_t(seconds));
    });
}

QCoro::Task<void> CloudSyncManager::disconnect()
{
    // Only the status is replaced here; the device list and encryption state follow with the next
    // refresh.
    co_await runAction(
        [this]() -> QCoro::Task<void> { m_state = co_await m_core.clearCloudSyncConfig(); });
}

// The failure goes two ways: into outcome for the caller, and as an exception to runAction, which
// sets actionError. outcome and call live in this coroutine's frame, which waits for the action,
// so body may refer to them.
QCoro::Task<CloudSyncManager::EncryptionOutcome>
CloudSyncManager::runEncryptionAction(std::function<QCoro::Task<EncryptionActionResult>()> call)
{
    QPointer<CloudSyncManager> self(this);
    EncryptionOutcome outcome;
    // Named: GCC 12 may destroy a temporary inside a co_await expression twice, which the
    // QPointer it holds does not survive.
    std::function<QCoro::Task<void>()> body = [this, self, &call, &outcome]() -> QCoro::Task<void> {
        EncryptionActionResult result;
        try {
            QCoro::Task<EncryptionActionResult> running = call();
            result = co_await running;
        } catch (const std::exception &e) {
            outcome.error = plainFailureText(e);
            throw;
        }
        if (!self)
            co_return;
        // The state changed with the action; a failing read leaves it to the next poll.
        try {
            CloudEncryptionState encryption = co_await m_core.getCloudEncryptionState();
            // Tested again after the await, since a poll may have changed the status meanwhile;
            // encryption is stored only while connected.
            if (self && m_state && m_state->connected)
                m_encryption = std::move(encryption);
        } catch (...) {
        }
        // Checked after the encryption state was read again, so a refused action updates that
        // state too. The throw makes runAction treat the refusal as a failure.
        if (!result.error.empty()) {
            outcome.error = fromStd(result.error);
            throw StateError(outcome.error);
        }
        outcome.recoveryKey = fromStd(result.recoveryKey);
    };
    QCoro::Task<void> action = runAction(std::move(body), FailureForm::message);
    co_await action;
    co_return outcome;
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::enableEncryption()
{
    return runEncryptionAction([this] { return m_core.enableCloudEncryption(); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::createRecoveryKey(QString passphrase)
{
    // An empty passphrase passes, as it asks for a generated key. "abc" has size 3, below 8, and
    // is refused; exactly 8 is accepted.
    if (!passphrase.isEmpty() && passphrase.size() < kMinPassphraseLength) {
        // Refused here, as the action would: the passphrase never leaves the app.
        return runEncryptionAction([]() -> QCoro::Task<EncryptionActionResult> {
            throw ArgumentError(
                tr("A recovery passphrase needs at least %1 characters.").arg(kMinPassphraseLength));
            // Never reached, but it makes the lambda a coroutine, so the exception travels in the
            // task and surfaces at the await, like a failed core call.
            co_return EncryptionActionResult{};
        });
    }
    // This function is not a coroutine and its parameter is gone once it returns, so the lambda
    // owns a converted copy. The other encryption actions with arguments do the same.
    return runEncryptionAction([this, secret = toStd(passphrase)] { return m_core.createCloudRecoveryKey(secret); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::enterRecoveryKey(QString secret)
{
    return runEncryptionAction([this, text = toStd(secret)] { return m_core.enterCloudRecoveryKey(text); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::startDeviceApproval(QString clientId)
{
    return runEncryptionAction([this, id = toStd(clientId)] { return m_core.startCloudDeviceApproval(id); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::approveDevice(QString clientId, QString code)
{
    return runEncryptionAction([this, id = toStd(clientId), digits = toStd(code.trimmed())] {
        return m_core.approveCloudDevice(id, digits);
    });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::confirmJoin(QString code)
{
    return runEncryptionAction([this, digits = toStd(code)] { return m_core.confirmCloudJoin(digits); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::removeDevice(QString clientId)
{
    return runEncryptionAction([this, id = toStd(clientId)] { return m_core.removeCloudDevice(id); });
}

QCoro::Task<CloudSyncManager::EncryptionOutcome> CloudSyncManager::resetEncryption()
{
    return runEncryptionAction([this] { return m_core.resetCloudEncryption(); });
}

QCoro::Task<bool> CloudSyncManager::saveLocalClientName(QString name)
{
    co_return co_await m_core.setLocalClientName(toStd(name));
}

// Answers from the last refresh without asking the core. After a failed refresh the device list is
// empty, so the answer is false for every id.
bool CloudSyncManager::isRemoteClipboardSourceUnavailable(const QString &sourceClientId) const
{
    const QString id = sourceClientId.trimmed();
    if (id.isEmpty())
        return false;
    // This device is ruled out first, so its own entries count as available whatever status the
    // list gives it.
    if (m_state) {
        const QString own = fromStd(m_state->clientId).trimmed();
        if (!own.isEmpty() && own == id)
            return false;
    }
    const std::string wanted = toStd(id);
    for (const ClientEntry &client : m_clients) {
        if (client.clientId == wanted)
            return client.status == ClientStatus::disconnected ||
                   client.status == ClientStatus::offline;
    }
    return false;
}

} // namespace tallybird
