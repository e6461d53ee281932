// The encryption actions of SyncEngine.

#include "sync_engine.h"

namespace tallybird::core::sync {

namespace {
EncryptionActionResult notYet()
{
    return {"End-to-end encryption is not available in this build.", {}};
}
} // namespace

CloudEncryptionState SyncEngine::encryptionState() const
{
    CloudEncryptionState out;
    out.status = enabled() ? EncryptionStatus::plain : EncryptionStatus::off;
    return out;
}
EncryptionActionResult SyncEngine::enableEncryption() { return notYet(); }
EncryptionActionResult SyncEngine::createRecoveryKey(const std::string &) { return notYet(); }
EncryptionActionResult SyncEngine::enterRecoveryKey(const std::string &) { return notYet(); }
EncryptionActionResult SyncEngine::startDeviceApproval(const std::string &) { return notYet(); }
EncryptionActionResult SyncEngine::approveDevice(const std::string &, const std::string &)
{
    return notYet();
}
EncryptionActionResult SyncEngine::confirmJoin(const std::string &) { return notYet(); }
EncryptionActionResult SyncEngine::removeDevice(const std::string &) { return notYet(); }
EncryptionActionResult SyncEngine::resetEncryption() { return notYet(); }

} // namespace tallybird::core::sync
