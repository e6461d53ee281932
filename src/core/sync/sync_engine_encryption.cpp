// The encryption actions of SyncEngine: each is answered at once by SyncEncryption (which
// checks and records what this device keeps) and wakes the sync thread for the remote work.

#include "sync_engine.h"

namespace tallybird::core::sync {

namespace {

EncryptionActionResult notSyncing()
{
    return {"Cloud sync is not set up on this device.", {}};
}

} // namespace

CloudEncryptionState SyncEngine::encryptionState() const
{
    return m_run.encryption().state(enabled());
}

EncryptionActionResult SyncEngine::act(const std::function<EncryptionActionResult(SyncEncryption &)> &action)
{
    if (!enabled())
        return notSyncing();
    EncryptionActionResult result;
    try {
        result = action(m_run.encryption());
    } catch (const std::exception &e) {
        // The vault could not seal, or the crypto library refused.
        result.error = e.what();
    }
    if (result.error.empty())
        wakeSoon();
    return result;
}

EncryptionActionResult SyncEngine::enableEncryption()
{
    return act([](SyncEncryption &e) { return e.enable(); });
}

EncryptionActionResult SyncEngine::createRecoveryKey(const std::string &passphrase)
{
    return act([&](SyncEncryption &e) { return e.createRecoveryKey(passphrase); });
}

EncryptionActionResult SyncEngine::enterRecoveryKey(const std::string &secret)
{
    return act([&](SyncEncryption &e) { return e.enterRecoveryKey(secret); });
}

EncryptionActionResult SyncEngine::startDeviceApproval(const std::string &clientId)
{
    return act([&](SyncEncryption &e) { return e.startApproval(clientId); });
}

EncryptionActionResult SyncEngine::approveDevice(const std::string &clientId, const std::string &code)
{
    return act([&](SyncEncryption &e) { return e.approve(clientId, code); });
}

EncryptionActionResult SyncEngine::confirmJoin(const std::string &code)
{
    return act([&](SyncEncryption &e) { return e.confirmJoin(code); });
}

EncryptionActionResult SyncEngine::removeDevice(const std::string &clientId)
{
    return act([&](SyncEncryption &e) { return e.removeDevice(clientId); });
}

EncryptionActionResult SyncEngine::resetEncryption()
{
    return act([](SyncEncryption &e) { return e.reset(); });
}

} // namespace tallybird::core::sync
