/*
 * Takes a device through the life of an encrypted sync space: turning encryption on, joining by
 * compared codes, recovering with a secret, removing members and resetting. The user's actions
 * check the state and mostly park a request under m_mutex; step() carries it out against the
 * store, so an accepted action is not published yet. step() works on the members and exchanges
 * that configRead() and envelopeRead() recorded. Store traffic runs outside m_mutex on copies
 * taken under it, and methods ending in Locked expect the caller to hold it. Paths that newly gain
 * keys inside step() end in becameKeyed(), which has the device's history published again.
 */
#include "sync_encryption.h"

#include "logger.h"
#include "uuid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tallybird::core::sync {

namespace {

constexpr const char *kLog = "core.sync";
// The transcript texts for wraps that no join led to. The text is stored in the keys file and also
// goes into keysContext(), so the reader rebuilds the context from the file's own field and opens
// the wrap with it.
constexpr const char *kCreateTranscript = "create";
constexpr const char *kRecoveryTranscript = "recovery";
constexpr const char *kRekeyTranscript = "rekey";
// Runs that read the configuration after an encryption step, to see who won a race at once.
constexpr int kChecksAfterStep = 3;

std::string b64(const unsigned char *data, std::size_t n) { return crypto::toBase64(data, n); }

// Takes text from the settings or from another device's envelope. The size is checked before the
// copy because memcpy fills the whole nonce and would read past the end of a shorter buffer.
crypto::Nonce nonceFromBase64(std::string_view text)
{
    const wire::Bytes bytes = crypto::fromBase64(text, crypto::kNonceBytes);
    if (bytes.size() != crypto::kNonceBytes)
        throw crypto::CryptoError("a join nonce of the wrong size");
    crypto::Nonce n{};
    std::memcpy(n.data(), bytes.data(), n.size());
    return n;
}

// Shortens an id for log and error texts. An id of fewer than 8 characters comes back whole, and
// an empty one stays empty.
std::string shortId(const std::string &id) { return id.substr(0, 8); }

// Fills the error half of the result and leaves the recovery text empty. Successful actions do the
// reverse, so an empty first field means the action was accepted.
EncryptionActionResult refused(std::string why) { return {std::move(why), {}}; }

} // namespace

SyncEncryption::SyncEncryption(SyncHost &host, SyncSettings &settings) : m_host(host), m_settings(settings) {}

// Exactly "1" turns this on; an unset variable, "true" or "01" all give false.
bool SyncEncryption::plainSpacesByDefault()
{
    const char *v = std::getenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES");
    return v && std::string(v) == "1";
}

// Restores the space id and keys saved by an earlier run of the program. The configuration is not
// known yet at this point, so m_configSeen stays as it is and state() has to infer encryption from
// the keys.
void SyncEncryption::load()
{
    crypto::ensureReady();
    // Opened here, at start, so that sealing a key later (under the mutex the state is
    // answered under) never waits for the keyring.
    m_host.secretVault().protectedByKeyring();
    const wire::Bytes keys = m_settings.sealedBytes(SyncSettings::kSpaceKeys);
    std::lock_guard lock(m_mutex);
    m_spaceId = m_settings.text(SyncSettings::kSpaceId);
    if (!keys.empty()) {
        try {
            m_keys = crypto::SpaceKeys::fromBytes(keys);
        } catch (const crypto::CryptoError &e) {
            logWarning(kLog, std::string("the saved space keys are unreadable: ") + e.what());
            // The device goes on without keys, and once the configuration shows an encrypted space
            // it asks to join like a new one. The saved bytes are left in the settings.
            m_keys = {};
        }
    }
}

// Clears what is held in memory about the space, including requests that no run has carried out
// yet. Nothing in the settings changes here, and m_pair stays, so the device keeps its identity.
void SyncEncryption::forget()
{
    std::lock_guard lock(m_mutex);
    m_keys = {};
    m_spaceId.clear();
    m_configSeen = false;
    m_encryption.reset();
    m_members.clear();
    m_approvals.clear();
    m_joining.reset();
    m_startRequests.clear();
    m_removals.clear();
    m_pendingEnable.reset();
    m_pendingReset.reset();
    m_pendingRecovery.reset();
    m_pendingRecovered = false;
    m_newSpaceKeys.reset();
    m_lastError.clear();
}

// Gives the device's long-term key pair, loading or making it on first use; the caller holds
// m_mutex. A new pair means a new identity: keys wrapped for the old public key no longer open,
// and other devices see another key in the envelope.
crypto::KeyPair &SyncEncryption::pairLocked()
{
    if (m_pair)
        return *m_pair;
    const wire::Bytes stored = m_settings.sealedBytes(SyncSettings::kDeviceKeyPair);
    if (!stored.empty()) {
        try {
            m_pair = crypto::KeyPair::fromBytes(stored);
            return *m_pair;
        } catch (const crypto::CryptoError &e) {
            logWarning(kLog, std::string("the saved device key pair is unreadable; making a new one: ") + e.what());
        }
    }
    crypto::KeyPair fresh = crypto::KeyPair::fresh();
    // Saved before it is kept in memory. If saving throws, m_pair stays empty and no caller gets
    // to publish a public key whose secret half would be gone after a restart.
    m_settings.storeSealedBytes(SyncSettings::kDeviceKeyPair, fresh.toBytes());
    m_settings.setText(SyncSettings::kDevicePublicKey, b64(fresh.publicKey.data(), fresh.publicKey.size()));
    m_pair = fresh;
    return *m_pair;
}

crypto::PublicKey SyncEncryption::publicKey()
{
    std::lock_guard lock(m_mutex);
    return pairLocked().publicKey;
}

// The settings come first: if sealing or saving throws, m_keys still holds what it held before,
// and memory never runs ahead of what a restart would load.
void SyncEncryption::storeKeysLocked(const crypto::SpaceKeys &keys)
{
    m_settings.storeSealedBytes(SyncSettings::kSpaceKeys, keys.toBytes());
    m_keys = keys;
}

// Turns a member back into a device without keys; m_encryption stays, so state() reports it as
// waiting. Approvals go because they need keys to hand out, and the join nonce goes so that the
// next request commits to a new one. The dirty envelope gets that request published through
// ownEnvelope().
void SyncEncryption::dropKeysLocked(const std::string &why)
{
    logInfo(kLog, "this device's space keys are dropped: " + why);
    m_settings.storeSealedBytes(SyncSettings::kSpaceKeys, {});
    m_settings.setText(SyncSettings::kJoinNonce, "");
    m_settings.setText(SyncSettings::kJoinConfirmed, "");
    m_keys = {};
    m_approvals.clear();
    m_joining.reset();
    m_keysChanged = true;
    m_envelopeDirty = true;
}

// Tells whether the space has an encryption block as far as this device knows, which is separate
// from keyed(). A waiting device is encrypted but not keyed; just after a restart a member is
// keyed but not encrypted until the configuration has been read.
bool SyncEncryption::encrypted() const
{
    std::lock_guard lock(m_mutex);
    return m_encryption.has_value();
}

bool SyncEncryption::keyed() const
{
    std::lock_guard lock(m_mutex);
    return keyedLocked();
}

// Returns a copy, so the caller can seal and open without the mutex. The copy does not follow a
// later generation or reset; takeKeysChanged() announces some of these changes, but not a
// removal's new generation.
crypto::SpaceKeys SyncEncryption::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_keys;
}

std::string SyncEncryption::spaceId() const
{
    std::lock_guard lock(m_mutex);
    return m_spaceId;
}

// Reads and clears in one go: a caller that ignores a true result loses the signal, since the next
// call returns false until the keys change again.
bool SyncEncryption::takeKeysChanged()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_keysChanged, false);
}

bool SyncEncryption::takeEnvelopeDirty()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_envelopeDirty, false);
}

// Uses up one of the counted checks. After a step sets the counter to 3, the next three calls
// return true and the fourth false.
bool SyncEncryption::takeConfigCheck()
{
    std::lock_guard lock(m_mutex);
    if (m_configChecks <= 0)
        return false;
    --m_configChecks;
    return true;
}

// Asks for at least one check without shortening a series under way: 0 becomes 1, while 3 stays 3.
void SyncEncryption::checkConfigSoon()
{
    std::lock_guard lock(m_mutex);
    m_configChecks = std::max(m_configChecks, 1);
}

void SyncEncryption::setLastError(const std::string &error)
{
    std::lock_guard lock(m_mutex);
    m_lastError = error;
}

// An id that no configuration or envelope has mentioned counts as not removed. The lookup uses
// find() because operator[] would add an empty member.
bool SyncEncryption::removedFromSpace(const std::string &clientId) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_members.find(clientId);
    return it != m_members.end() && it->second.removed;
}

// --- the state -------------------------------------------------------------------------------

CloudEncryptionState SyncEncryption::state(bool syncing) const
{
    CloudEncryptionState out;
    std::lock_guard lock(m_mutex);
    // Without syncing the answer is the default state, with an empty device list that lacks even
    // this device.
    if (!syncing)
        return out;
    const bool keyed = keyedLocked();
    if (!m_encryption)
        // Before the first run has read the space, keys kept here tell that it is encrypted.
        out.status = keyed && !m_configSeen ? EncryptionStatus::on : EncryptionStatus::plain;
    else
        out.status = keyed ? EncryptionStatus::on : EncryptionStatus::waiting;
    // 1 stands for a recovery key and 2 for the other kind, a passphrase. The value stays at its
    // default while the space has no recovery box, as after a removal.
    if (m_encryption && m_encryption->recovery)
        out.recovery = m_encryption->recovery->kind == crypto::RecoveryBox::Kind::key ? 1 : 2;
    out.generation = keyed ? m_keys.current() : 0;
    // The code is shown only while the keys are still missing; it is what the user compares with
    // the approving device before confirmJoin(). The approver's name stays empty if no member with
    // that id has been read.
    if (m_joining && !keyed) {
        out.joinCode = m_joining->code;
        out.joinApproverId = m_joining->peerId;
        auto it = m_members.find(m_joining->peerId);
        out.joinApproverName = it != m_members.end() ? it->second.name : std::string();
        out.joinConfirmed = m_joining->confirmed;
    }
    // This device is put first and built from the host's own data, so it is listed even before its
    // entry or envelope has been read. The loop below skips its id to avoid a second entry.
    EncryptionDevice self;
    self.clientId = m_host.clientId();
    self.name = m_host.localName();
    self.thisDevice = true;
    self.approved = keyed && m_encryption;
    self.waiting = m_encryption && !keyed;
    if (m_joining && !keyed) {
        self.code = m_joining->code;
        self.via = m_joining->via;
    }
    out.devices.push_back(self);
    if (m_encryption) {
        for (const auto &[id, m] : m_members) {
            // A file under a name that no member holds and that does not open is nobody.
            // A removed device shows again once it asks to join again.
            if (id == self.clientId || (m.removed && !m.join) || m.left || !(m.inConfig || m.join || m.opened))
                continue;
            EncryptionDevice d;
            d.clientId = id;
            d.name = m.name;
            // A published join request outweighs a sealed body: a device with both counts as
            // waiting and not as approved.
            d.waiting = m.join.has_value();
            d.approved = m.hasBody && !d.waiting;
            if (auto a = m_approvals.find(id); a != m_approvals.end()) {
                d.code = a->second.code;
                d.via = a->second.via;
            }
            out.devices.push_back(std::move(d));
        }
    }
    out.lastError = m_lastError;
    return out;
}

// --- the actions -------------------------------------------------------------------------------

EncryptionActionResult SyncEncryption::enable()
{
    // Prepares the keys here and leaves publishing to publishEnable() in the next run. The
    // configuration must have been seen, because the recovery box is bound to the space id. The
    // recovery text is returned once and not kept; only the box made with it is.
    std::lock_guard lock(m_mutex);
    if (!m_configSeen)
        return refused("Cloud sync has not reached the sync space yet; try again after the next sync.");
    if (m_encryption)
        return refused("The sync space is already encrypted.");
    if (m_pendingEnable)
        return refused("Encryption is already being turned on.");
    PendingEnable p;
    p.keys = crypto::SpaceKeys::fresh();
    const crypto::RecoveryKey recovery = crypto::RecoveryKey::fresh();
    p.box = crypto::recoveryBoxForKey(p.keys, m_spaceId, recovery);
    m_pendingEnable = std::move(p);
    return {{}, recovery.text()};
}

EncryptionActionResult SyncEncryption::createRecoveryKey(const std::string &passphrase)
{
    // Makes a new recovery box for the keys held now. An empty passphrase asks for a random
    // recovery key, whose text is returned; otherwise the user's passphrase is used and there is
    // nothing to return. step() puts the box into the configuration, replacing the one there.
    std::unique_lock lock(m_mutex);
    if (!m_encryption || !keyedLocked())
        return refused("Only a device that holds the keys of an encrypted space can make its recovery key.");
    // Copied while locked, because the derivation below runs without the mutex and state() can be
    // answered meanwhile. The lock is taken again only to park the finished box; if two are made
    // before a run, the later one is published.
    const crypto::SpaceKeys keys = m_keys;
    const std::string spaceId = m_spaceId;
    lock.unlock(); // a passphrase takes a key derivation
    try {
        if (passphrase.empty()) {
            const crypto::RecoveryKey key = crypto::RecoveryKey::fresh();
            crypto::RecoveryBox box = crypto::recoveryBoxForKey(keys, spaceId, key);
            lock.lock();
            m_pendingRecovery = std::move(box);
            return {{}, key.text()};
        }
        crypto::RecoveryBox box = crypto::recoveryBoxForPassphrase(keys, spaceId, passphrase);
        lock.lock();
        m_pendingRecovery = std::move(box);
        return {};
    } catch (const crypto::CryptoError &e) {
        return refused(e.what());
    }
}

// Opens the recovery box on this device alone, with no other device taking part. The keys are
// saved at once; m_pendingRecovered then lets step() write the device's own keys file and restart
// its log.
EncryptionActionResult SyncEncryption::enterRecoveryKey(const std::string &secret)
{
    std::unique_lock lock(m_mutex);
    if (!m_encryption)
        return refused("The sync space is not encrypted.");
    if (keyedLocked())
        return refused("This device already holds the space's keys.");
    if (!m_encryption->recovery)
        return refused("The sync space has no recovery key; approve this device on another device of the space.");
    const crypto::RecoveryBox box = *m_encryption->recovery;
    const std::string spaceId = m_spaceId;
    const std::string keyId = m_encryption->keyId;
    lock.unlock();
    crypto::SpaceKeys keys;
    try {
        keys = crypto::openRecoveryBox(box, spaceId, secret);
    } catch (const crypto::CryptoError &e) {
        return refused(e.what());
    }
    // A box that opens can still hold keys from before a reset. Comparing the key id with the
    // configuration's stops the device from adopting keys that the space no longer uses. A new
    // generation keeps the id, so it does not fail here.
    if (keys.keyId() != keyId)
        return refused("The recovery key belongs to an earlier key of the space (it was reset since).");
    lock.lock();
    try {
        // If saving fails, the action ends as refused with m_pendingRecovered unset, so no run
        // publishes anything for keys this device could not store.
        storeKeysLocked(keys);
    } catch (const SecretError &e) {
        return refused(e.what());
    }
    m_pendingRecovered = true;
    m_joining.reset();
    m_lastError.clear();
    return {};
}

// Queues the exchange for approvingStep(), which does the network part. Only a device with a join
// request as last read qualifies.
EncryptionActionResult SyncEncryption::startApproval(const std::string &clientId)
{
    std::lock_guard lock(m_mutex);
    if (!m_encryption || !keyedLocked())
        return refused("Only a device that holds the space's keys can approve another.");
    auto it = m_members.find(clientId);
    if (it == m_members.end() || !it->second.join)
        return refused("That device has not asked to join the encrypted sync space.");
    m_startRequests.insert(clientId);
    // Starting again discards the earlier exchange with its code and approval, so approve() cannot
    // accept a code from the round before.
    m_approvals.erase(clientId);
    return {};
}

// The second half of an approval: the user enters the code the other device shows. A match only
// sets the mark; approvingStep() wraps and writes the keys. After a mismatch the exchange stays,
// so the code can be entered again.
EncryptionActionResult SyncEncryption::approve(const std::string &clientId, const std::string &code)
{
    std::lock_guard lock(m_mutex);
    if (!m_encryption || !keyedLocked())
        return refused("Only a device that holds the space's keys can approve another.");
    auto it = m_approvals.find(clientId);
    if (it == m_approvals.end())
        return refused("No approval of that device is under way; start one first.");
    // A join through the storage has no code until envelopeRead() has seen the joining device's
    // nonce. The test also keeps an empty entry from being compared with an empty code.
    if (it->second.code.empty())
        return refused("The other device has not answered yet; its code appears once it has.");
    if (!crypto::codesEqual(code, it->second.code))
        return refused("The code does not match the one this device shows; the device was not approved.");
    it->second.approved = true;
    return {};
}

// The joining device's side of the comparison. Without it takeKeysFile() takes no keys from
// another device, even if they are already in the store.
EncryptionActionResult SyncEncryption::confirmJoin(const std::string &code)
{
    std::lock_guard lock(m_mutex);
    if (!m_encryption || keyedLocked())
        return refused("This device is not waiting to join an encrypted sync space.");
    if (!m_joining || m_joining->code.empty())
        return refused("No device has answered this device's request yet.");
    if (!crypto::codesEqual(code, m_joining->code))
        return refused("The code does not match the one this device shows; nothing was confirmed.");
    m_joining->confirmed = true;
    // Saved as approver id, key and code joined by "|". After a restart joiningStep() rebuilds the
    // exchange from the stored answer and compares this whole text, so the confirmation carries
    // over only if all three parts are the same.
    m_settings.setText(SyncSettings::kJoinConfirmed,
                       m_joining->peerId + "|" + b64(m_joining->peerKey.data(), m_joining->peerKey.size()) + "|" +
                           m_joining->code);
    return {};
}

// Queues the removal; new keys are made and the configuration is changed in removalStep().
// m_removals is a set, so asking twice before a run removes the device once.
EncryptionActionResult SyncEncryption::removeDevice(const std::string &clientId)
{
    std::lock_guard lock(m_mutex);
    if (!m_encryption || !keyedLocked())
        return refused("Only a device that holds the space's keys can remove another.");
    if (clientId == m_host.clientId())
        return refused("This device cannot remove itself; disconnect it instead.");
    auto it = m_members.find(clientId);
    // A member is in the configuration as last read, or has been seen with its envelope since.
    if (it == m_members.end() || !(it->second.inConfig || it->second.envelope) || it->second.removed)
        return refused("That device is not a device of the sync space.");
    m_removals.insert(clientId);
    return {};
}

// Starts the encryption over with new keys. It does not ask for the old ones, so a waiting device
// can do it too, for instance when no member or recovery secret is left. A second call before the
// run replaces the first, and then only the second recovery text fits what is published.
EncryptionActionResult SyncEncryption::reset()
{
    std::lock_guard lock(m_mutex);
    if (!m_encryption)
        return refused("The sync space is not encrypted.");
    PendingEnable p;
    p.keys = crypto::SpaceKeys::fresh();
    const crypto::RecoveryKey recovery = crypto::RecoveryKey::fresh();
    p.box = crypto::recoveryBoxForKey(p.keys, m_spaceId, recovery);
    m_pendingReset = std::move(p);
    return {{}, recovery.text()};
}

std::optional<crypto::PublicKey> SyncEncryption::linkJoinRequested(const std::string &peerId,
                                                                   const crypto::PublicKey &peerKey,
                                                                   const wire::Bytes &exporter)
{
    // The joining side of an exchange over the link: answers with this device's public key, or
    // with nullopt to refuse. Accepting replaces m_joining, which also discards an earlier
    // confirmation from the same peer, since the new session has another code to compare.
    std::lock_guard lock(m_mutex);
    if (!m_encryption || keyedLocked())
        return std::nullopt;
    // The first answer counts: another device's exchange is not replaced until it expired, the
    // same device may start again (a new session, a new code).
    if (m_joining && m_joining->peerId != peerId && !joiningExpiredLocked())
        return std::nullopt;
    try {
        const crypto::PublicKey own = pairLocked().publicKey;
        Exchange e;
        e.peerId = peerId;
        e.peerKey = peerKey;
        e.via = "link";
        // The approver's key comes first and the joining device's second, as in approvingStep().
        // Both sides must keep this order for the codes and the transcripts to agree.
        e.code = crypto::linkJoinCode(exporter, peerKey, own);
        e.transcript = crypto::joinTranscript(m_spaceId, peerKey, own, e.code);
        m_joining = e;
        return own;
    } catch (const std::exception &e) {
        logWarning(kLog, std::string("a join over the link was refused: ") + e.what());
        return std::nullopt;
    }
}

// --- the run -----------------------------------------------------------------------------------

void SyncEncryption::prepareNewSpace(EncryptedSpaceConfig &config, const std::string &name)
{
    // Fills in the configuration of a space about to be created and parks its keys in
    // m_newSpaceKeys. They are adopted in spaceCreated() only. If a configuration is read instead,
    // because another device was first, configRead() discards them.
    std::lock_guard lock(m_mutex);
    crypto::SpaceKeys keys = crypto::SpaceKeys::fresh();
    config.plain.format = kEncryptedSpaceFormat;
    config.plain.minFormat = kEncryptedSpaceFormat;
    config.encryption = SpaceEncryption{keys.keyId(), keys.current(), std::nullopt};
    config.plain.devices[m_host.clientId()].name =
        sealMemberName(keys, config.plain.spaceId, m_host.clientId(), name);
    m_newSpaceKeys = std::move(keys);
}

void SyncEncryption::spaceCreated(Remote &r, const EncryptedSpaceConfig &config)
{
    crypto::SpaceKeys keys;
    {
        // Nothing parked means the space was not prepared as an encrypted one, and there is
        // nothing to adopt. The parked keys are cleared as they are taken, so a second call has no
        // effect.
        std::lock_guard lock(m_mutex);
        if (!m_newSpaceKeys)
            return;
        keys = *m_newSpaceKeys;
        m_newSpaceKeys.reset();
        m_spaceId = config.plain.spaceId;
        m_encryption = config.encryption;
        m_configSeen = true;
        storeKeysLocked(keys);
    }
    // Outside the lock above, because writeOwnKeysFile() takes m_mutex itself. The file also
    // carries the membership by which other devices learn this device's public key.
    writeOwnKeysFile(r, keys, kCreateTranscript);
}

// Brings the local state in line with a freshly read configuration. It decides whether this
// device's keys still fit: they are dropped after a removal or when the key id is another one, and
// fetched anew when the space is at a later generation.
void SyncEncryption::configRead(Remote &r, const EncryptedSpaceConfig &config)
{
    const std::string me = m_host.clientId();
    bool reread = false;
    {
        std::lock_guard lock(m_mutex);
        m_newSpaceKeys.reset();
        if (m_spaceId != config.plain.spaceId) {
            // Another space: what this device held belongs to the old one.
            if (keyedLocked() && !m_spaceId.empty())
                dropKeysLocked("another sync space");
            m_members.clear();
            m_spaceId = config.plain.spaceId;
        }
        m_configSeen = true;
        // Encryption turned on (or reset) elsewhere: unless this device holds the keys, its
        // join request goes out with the next run, not with the next heartbeat.
        const bool newKey = config.encryption &&
                            (!m_encryption || m_encryption->keyId != config.encryption->keyId);
        // Set after newKey was worked out, which needs the previous key id. With the order
        // reversed the two ids would be equal and a waiting device would not hurry its join
        // request.
        m_encryption = config.encryption;
        // Unlisted members are only unmarked, not erased, since their envelope may have been read
        // before their entry appears. The loop below marks those in the configuration again.
        for (auto &[id, m] : m_members)
            m.inConfig = false;
        for (const auto &[id, member] : config.plain.devices) {
            Member &m = m_members[id];
            m.inConfig = true;
            m.left = member.left;
            auto removed = config.removed.find(id);
            m.removed = removed != config.removed.end() && removed->second;
            if (config.encryption && keyedLocked() && !member.name.empty()) {
                try {
                    m.name = openMemberName(m_keys, m_spaceId, id, member.name);
                } catch (const std::exception &) {
                    // Sealed under a key this device does not hold yet; the body names it.
                }
            }
        }
        if (!config.encryption) {
            // A device that holds keys for a plain space turned encryption on and did not
            // get to publish it (a restart in between): the run publishes it now.
            if (keyedLocked() && !m_pendingEnable) {
                PendingEnable p;
                p.keys = m_keys;
                m_pendingEnable = std::move(p);
            }
            return;
        }
        if (keyedLocked()) {
            if (m_members[me].removed) {
                dropKeysLocked("removed from the space");
                m_lastError = "This device was removed from the encrypted sync space; it can ask to be "
                              "approved again.";
            } else if (m_keys.keyId() != config.encryption->keyId) {
                // Encryption was turned on elsewhere at the same time, or reset: wait for approval.
                dropKeysLocked("the space's key is another one");
            } else if (config.encryption->generation > m_keys.current()) {
                // Only noted here: readOwnKeysFromMember() locks m_mutex and reads the store, so
                // it has to wait until this block has released the mutex. Example: the
                // configuration says generation 3 and this device holds 2, so its keys file should
                // contain a newer wrap.
                reread = true;
            }
        }
        if (newKey && !keyedLocked())
            m_envelopeDirty = true;
    }
    if (reread) {
        if (auto newer = readOwnKeysFromMember(r)) {
            std::lock_guard lock(m_mutex);
            // The mutex was free during the read, so the keys are compared again. They are taken
            // only if they have the same key id and a higher generation; an old file still at
            // generation 2 changes nothing for a device at 2.
            if (newer->keyId() == m_keys.keyId() && newer->current() > m_keys.current()) {
                storeKeysLocked(*newer);
                logInfo(kLog, "the space's keys moved on to generation " + std::to_string(newer->current()));
            }
        }
    }
}

// Tells whether this device's entry in the configuration needs rewriting. The sealed name is
// opened and the plain names are compared, so the result does not depend on sealing giving the
// same text twice. Without keys the right entry is the empty one, as memberName() returns.
bool SyncEncryption::memberNameCurrent(const std::string &current, const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    if (!keyedLocked())
        return current.empty();
    try {
        return openMemberName(m_keys, m_spaceId, m_host.clientId(), current) == name;
    } catch (const std::exception &) {
        return false;
    }
}

std::string SyncEncryption::memberName(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    if (!keyedLocked())
        return {};
    return sealMemberName(m_keys, m_spaceId, m_host.clientId(), name);
}

// Records another device's envelope and returns the best name known: the one from the opened body,
// else the one in the join request, else whatever was known before. For a join through the storage
// it also finishes the approver's half of the exchange, once the joining device has revealed its
// nonce for this device's answer.
std::string SyncEncryption::envelopeRead(const std::string &clientId, const DeviceEnvelope &envelope,
                                         bool bodyOpened, const std::string &bodyName)
{
    std::lock_guard lock(m_mutex);
    Member &m = m_members[clientId];
    m.envelope = true;
    m.hasBody = !envelope.sealedBody.empty();
    m.join = envelope.join;
    m.opened = bodyOpened;
    m.publicKey = envelope.publicKey;
    if (bodyOpened)
        m.name = bodyName;
    else if (envelope.join)
        m.name = envelope.join->name;
    // The approving side of a join through the storage: the joining device revealed its nonce
    // for this device's answer.
    auto a = m_approvals.find(clientId);
    if (a != m_approvals.end() && a->second.via == "storage" && a->second.answerWritten && envelope.join &&
        envelope.join->answeredApprover == m_host.clientId() && !envelope.join->revealedNonce.empty()) {
        try {
            const crypto::Nonce theirs = nonceFromBase64(envelope.join->revealedNonce);
            // The commitment was published before this device's answer existed. Checking the nonce
            // against it shows that the joining device did not pick its nonce after seeing the
            // answer, which would let it steer the code.
            if (!crypto::commitmentMatches(envelope.join->commitment, envelope.publicKey, theirs))
                throw crypto::CryptoError("its reveal does not match the request it committed to");
            const crypto::PublicKey own = pairLocked().publicKey;
            const std::string code =
                crypto::storageJoinCode(m_spaceId, own, envelope.publicKey, a->second.ownNonce, theirs);
            // The same envelope is read again in later runs. An unchanged code leaves an approval
            // already given in place; a different key or nonce gives another code, and the user
            // has to compare anew.
            if (code != a->second.code) {
                a->second.peerKey = envelope.publicKey;
                a->second.code = code;
                a->second.transcript = crypto::joinTranscript(m_spaceId, own, envelope.publicKey, code);
                a->second.approved = false;
            }
        } catch (const std::exception &e) {
            m_lastError = "devices/" + clientId + ".json: the join request " + e.what() + "; not approved.";
            // Ends this approval; the user has to start another. The iterator is invalid from here
            // on and is not used again.
            m_approvals.erase(a);
        }
    }
    return m.name;
}

// Builds the part of the envelope this class knows: id, public key and, without keys, the join
// request. Link data and sealed body are left empty for the caller to fill. The caller must not
// hold m_mutex.
DeviceEnvelope SyncEncryption::ownEnvelope()
{
    std::lock_guard lock(m_mutex);
    DeviceEnvelope env;
    env.clientId = m_host.clientId();
    env.publicKey = pairLocked().publicKey;
    if (keyedLocked())
        return env;
    // The nonce is kept in the settings so that the commitment stays the same across runs and
    // restarts. An approver may already have answered it, and a new nonce would make the later
    // reveal fail against the published commitment.
    std::string nonceText = m_settings.text(SyncSettings::kJoinNonce);
    if (nonceText.empty()) {
        const crypto::Nonce n = crypto::freshNonce();
        nonceText = b64(n.data(), n.size());
        m_settings.setText(SyncSettings::kJoinNonce, nonceText);
    }
    JoinRequest join;
    join.name = m_host.localName();
    const crypto::Nonce nonce = nonceFromBase64(nonceText);
    join.commitment = crypto::commitment(env.publicKey, nonce);
    // The nonce is revealed only once joiningStep() has taken an approver's answer, which fixes
    // the approver's nonce first. An exchange over the link gets its code from the session and
    // reveals nothing here.
    if (m_joining && m_joining->via == "storage") {
        join.answeredApprover = m_joining->peerId;
        join.revealedNonce = nonceText;
    }
    env.join = join;
    return env;
}

// Does one run's worth of encryption work, at most one of the larger changes at a time: enabling,
// resetting, recovering or joining each end the step. Only a device that already held its keys
// gets to recovery boxes, removals and approvals.
void SyncEncryption::step(Remote &r)
{
    std::optional<PendingEnable> reset;
    std::optional<crypto::RecoveryBox> recovery;
    bool enable = false, recovered = false, keyed = false, encrypted = false;
    std::set<std::string> removals;
    {
        std::lock_guard lock(m_mutex);
        // Requests are moved out under the mutex, so one made while the run is busy waits for the
        // next instead of being lost. m_pendingEnable is only looked at, since publishEnable()
        // clears it once the configuration is settled.
        reset = std::exchange(m_pendingReset, std::nullopt);
        recovery = std::exchange(m_pendingRecovery, std::nullopt);
        enable = m_pendingEnable.has_value();
        recovered = std::exchange(m_pendingRecovered, false);
        removals = std::exchange(m_removals, {});
        keyed = keyedLocked();
        encrypted = m_encryption.has_value();
    }
    try {
        if (!encrypted) {
            if (enable)
                publishEnable(r);
            return;
        }
        if (enable) {
            // Turned on elsewhere before this device got to it: it waits for approval.
            std::lock_guard lock(m_mutex);
            m_pendingEnable.reset();
        }
        // Comes before the test for keys because a device without them may reset the space as
        // well.
        if (reset) {
            resetStep(r, *reset);
            return;
        }
        if (recovered) {
            const crypto::SpaceKeys k = keys();
            writeOwnKeysFile(r, k, kRecoveryTranscript);
            becameKeyed(r, k, "keys from the recovery key");
            return;
        }
        if (!keyed) {
            joiningStep(r);
            return;
        }
        if (recovery) {
            // The box is added only while the space still has this key id. After a reset elsewhere
            // it would hold keys of no use to the space.
            const std::string keyId = keys().keyId();
            r.mutateConfig([&](EncryptedSpaceConfig &c) {
                if (!c.encryption || c.encryption->keyId != keyId)
                    return false;
                c.encryption->recovery = *recovery;
                return true;
            });
            std::lock_guard lock(m_mutex);
            if (m_encryption && m_encryption->keyId == keyId)
                m_encryption->recovery = *recovery;
            m_configChecks = kChecksAfterStep;
        }
        // Removals go before approvals. removalStep() stores the new generation in m_keys and
        // approvingStep() copies m_keys afterwards, so a device approved in the same run gets the
        // new generation too.
        for (const std::string &id : removals)
            removalStep(r, id);
        approvingStep(r);
    } catch (const crypto::CryptoError &e) {
        setLastError(e.what());
    } catch (const RemoteFileError &e) {
        setLastError(e.what());
    } catch (const RemoteError &) {
        // The store failed part way: what was asked for is done again on the next run (each
        // step can be repeated: the keys it publishes were made when the user asked).
        std::lock_guard lock(m_mutex);
        // A request the user made during the failed run is newer and stays; the old one is put
        // back only into an empty place. Removals are merged, as they do not replace each other.
        if (reset && !m_pendingReset)
            m_pendingReset = std::move(reset);
        if (recovery && !m_pendingRecovery)
            m_pendingRecovery = std::move(recovery);
        m_pendingRecovered = m_pendingRecovered || recovered;
        m_removals.insert(removals.begin(), removals.end());
        throw;
    }
}

// Writes the encryption block into a plain space and then makes this device its first member. Two
// devices may try at once: whoever finds a block with another key id has lost, drops its own keys
// and waits for approval.
void SyncEncryption::publishEnable(Remote &r)
{
    PendingEnable p;
    {
        std::lock_guard lock(m_mutex);
        // Copied, not moved out: if the configuration cannot be written, m_pendingEnable is still
        // there and the next run tries again with the same keys.
        p = *m_pendingEnable;
    }
    const std::string me = m_host.clientId();
    bool lost = false;
    std::optional<SpaceEncryption> written;
    r.mutateConfig([&](EncryptedSpaceConfig &c) {
        if (c.encryption) {
            // A block with this device's own key id is not a lost race but an earlier write of the
            // same keys that got through. Then lost stays false and the remaining steps are done.
            lost = c.encryption->keyId != p.keys.keyId();
            written = c.encryption;
            return false;
        }
        c.plain.format = kEncryptedSpaceFormat;
        c.plain.minFormat = kEncryptedSpaceFormat;
        SpaceEncryption enc{p.keys.keyId(), p.keys.current(), std::nullopt};
        // The box is empty when configRead() made the request from saved keys after a restart. The
        // space then starts without a recovery key, and createRecoveryKey() can add one later.
        if (!p.box.box.empty())
            enc.recovery = p.box;
        c.encryption = enc;
        written = enc;
        // Names were plain until now. This device seals its own; the others are blanked, so that
        // no readable name stays in the configuration. For three devices this leaves one sealed
        // name and two empty ones.
        for (auto &[id, member] : c.plain.devices)
            member.name = id == me ? sealMemberName(p.keys, c.plain.spaceId, me, m_host.localName()) : std::string();
        return true;
    });
    {
        std::lock_guard lock(m_mutex);
        m_pendingEnable.reset();
        m_encryption = written;
        m_configChecks = kChecksAfterStep;
        if (lost) {
            // Turned on elsewhere first: this device waits to be approved into that one.
            if (keyedLocked())
                dropKeysLocked("encryption was turned on by another device first");
            return;
        }
        storeKeysLocked(p.keys);
    }
    logInfo(kLog, "end-to-end encryption turned on for the sync space");
    writeOwnKeysFile(r, p.keys, kCreateTranscript);
    becameKeyed(r, p.keys, "the space is encrypted now");
}

// Wraps the keys from this device to itself. If the saved keys are lost but the key pair is not,
// takeKeysFile() gets them back without an approval. Others use the membership in this file to
// check wraps this device writes for them.
void SyncEncryption::writeOwnKeysFile(Remote &r, const crypto::SpaceKeys &keys, const std::string &transcript)
{
    const std::string me = m_host.clientId();
    crypto::KeyPair pair;
    std::string spaceId;
    {
        std::lock_guard lock(m_mutex);
        pair = pairLocked();
        spaceId = m_spaceId;
    }
    KeysFile f;
    f.clientId = me;
    f.from = me;
    f.fromKey = pair.publicKey;
    f.transcript = transcript;
    f.wrapped = crypto::wrapKeys(keys, keysContext(spaceId, me, transcript), pair.publicKey, pair);
    f.membership = sealMembership(keys, spaceId, me, pair.publicKey);
    r.store.ensureFolder("keys");
    r.store.put(keysFilePath(me), writeKeysFile(f));
}

// Finishes the change to a keyed member, whichever way the keys came. The join state is cleared,
// and the flags tell the rest of the sync that keys and envelope changed. It locks m_mutex itself,
// so the caller must not hold it.
void SyncEncryption::becameKeyed(Remote &r, const crypto::SpaceKeys &keys, const char *why)
{
    const std::string me = m_host.clientId();
    {
        std::lock_guard lock(m_mutex);
        // Does not step back within one key: with generation 3 held and 2 passed in, 3 stays. Keys
        // with another id are stored whatever their generation.
        if (m_keys.keyId() != keys.keyId() || m_keys.current() < keys.current())
            storeKeysLocked(keys);
        m_settings.setText(SyncSettings::kJoinNonce, "");
        m_settings.setText(SyncSettings::kJoinConfirmed, "");
        m_joining.reset();
        m_keysChanged = true;
        m_envelopeDirty = true;
        m_lastError.clear();
    }
    // Everything this device published before (plain, or under another key) goes; its whole
    // history is published again, sealed.
    r.restartLog(why);
    r.store.remove("log/" + me + "/");
    r.store.remove("blobs/" + me + "/");
    r.store.ensureFolder("log/" + me);
    r.store.ensureFolder("blobs/" + me);
    // Clears away the answers of all approvers, including those this device did not continue with.
    r.store.remove(joinFolder(me));
}

// Moves a waiting device forward by one stage: it takes the keys if they are there, drops an
// exchange that expired or was withdrawn, or takes up a new answer. The user's comparison lies
// between runs, so a join needs several of them. The caller has made sure that m_encryption is
// set.
void SyncEncryption::joiningStep(Remote &r)
{
    const std::string me = m_host.clientId();
    std::string spaceId, keyId;
    crypto::KeyPair pair;
    {
        std::lock_guard lock(m_mutex);
        spaceId = m_spaceId;
        keyId = m_encryption->keyId;
        pair = pairLocked();
    }
    // The keys first: the approving device withdraws its answer once it wrote them.
    if (takeKeysFile(r, spaceId, keyId, pair))
        return;
    // Answers through the storage.
    const auto listing = r.store.list(joinFolder(me));
    // Only plain files named as a UUID plus ".json" count, so that a stray name in the folder does
    // not get used as an approver id.
    std::map<std::string, std::int64_t> answers; // approver -> listed time
    if (listing)
        for (const RemoteEntry &e : listing->entries)
            if (!e.isFolder && e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".json") == 0 &&
                isUuidV4(e.name.substr(0, e.name.size() - 5)))
                answers[e.name.substr(0, e.name.size() - 5)] = e.modifiedMs;
    bool needAnswer = false;
    {
        std::lock_guard lock(m_mutex);
        // An answer through the storage is withdrawn when its file is gone. An exchange over the
        // link has no such file, so it ends by expiry only.
        if (m_joining && (joiningExpiredLocked() || (m_joining->via == "storage" && !answers.count(m_joining->peerId)))) {
            // The answer was withdrawn, or the join took too long: a new request with a new
            // nonce, which the next answer (from any device of the space) continues.
            if (m_joining->via == "storage" && answers.count(m_joining->peerId))
                m_expiredAnswers[m_joining->peerId] = answers[m_joining->peerId];
            m_joining.reset();
            // The old nonce may have been revealed already. Clearing it makes ownEnvelope() commit
            // to a new one, so no answer is combined with a nonce its approver could have known.
            m_settings.setText(SyncSettings::kJoinNonce, "");
            m_envelopeDirty = true;
        }
        needAnswer = !m_joining;
    }
    if (needAnswer && !answers.empty()) {
        // Pairs of time and id sort by time first, so the oldest answer is tried first; equal
        // times fall back to the id, which keeps the choice the same from run to run.
        std::vector<std::pair<std::int64_t, std::string>> order;
        for (const auto &[id, t] : answers)
            order.emplace_back(t, id);
        std::sort(order.begin(), order.end());
        for (const auto &[t, approver] : order) {
            {
                // An answer that expired counts again only once its device writes it anew.
                std::lock_guard lock(m_mutex);
                // Example: an answer listed at time 1000 expired, so it is passed over while it is
                // still listed at 1000; written again and listed at 2000, it is tried once more.
                auto expired = m_expiredAnswers.find(approver);
                if (expired != m_expiredAnswers.end() && expired->second == t)
                    continue;
            }
            auto file = r.store.get(joinAnswerPath(me, approver), kMaxJoinFileBytes + 1);
            if (!file)
                continue;
            try {
                const JoinAnswer answer = parseJoinAnswer(file->data, me, approver);
                std::lock_guard lock(m_mutex);
                std::string nonceText = m_settings.text(SyncSettings::kJoinNonce);
                if (nonceText.empty())
                    break; // the envelope with the commitment is written first
                const crypto::Nonce own = nonceFromBase64(nonceText);
                Exchange e;
                e.peerId = approver;
                e.peerKey = answer.approverKey;
                e.via = "storage";
                // Same order as in envelopeRead(): approver's key, joining device's key,
                // approver's nonce, joining device's nonce. Swapping a pair on one side would give
                // the two users different codes.
                e.code = crypto::storageJoinCode(spaceId, answer.approverKey, pair.publicKey, answer.nonce, own);
                e.transcript = crypto::joinTranscript(spaceId, answer.approverKey, pair.publicKey, e.code);
                // A confirmation made before a restart still counts for the same exchange.
                e.confirmed = m_settings.text(SyncSettings::kJoinConfirmed) ==
                              approver + "|" + b64(e.peerKey.data(), e.peerKey.size()) + "|" + e.code;
                // The first usable answer wins and ends the loop; one that cannot be read or
                // parsed is logged or skipped, and the next is tried. The dirty envelope then
                // carries the reveal, from which the approver works out the same code.
                m_joining = e;
                m_envelopeDirty = true; // the reveal
                break;
            } catch (const std::exception &err) {
                logWarning(kLog, joinAnswerPath(me, approver) + " is refused: " + err.what());
            }
        }
    }
}

// False when no exchange is under way. The steady clock keeps a change of the system time from
// ending an exchange early or stretching it.
bool SyncEncryption::joiningExpiredLocked() const
{
    return m_joining && std::chrono::steady_clock::now() - m_joining->started >= m_joinExpiry;
}

// Looks for keys wrapped for this device and returns true only after it has become a member.
// Accepted are a wrap from the approver the user confirmed, or one this device made for itself
// with its present key pair.
bool SyncEncryption::takeKeysFile(Remote &r, const std::string &spaceId, const std::string &keyId,
                                  const crypto::KeyPair &pair)
{
    // The keys, once the approving device wrote them.
    const std::string me = m_host.clientId();
    auto file = r.store.get(keysFilePath(me), kMaxKeysFileBytes + 1);
    if (!file)
        return false;
    KeysFile kf;
    try {
        kf = parseKeysFile(file->data, me);
    } catch (const RemoteFileError &e) {
        setLastError(keysFilePath(me) + " is refused: " + e.what());
        return false;
    }
    std::optional<Exchange> joining;
    {
        std::lock_guard lock(m_mutex);
        // A copy, so the checks below run without the mutex and see one consistent exchange.
        joining = m_joining;
    }
    std::optional<crypto::SpaceKeys> keys;
    try {
        // The confirmation alone is not enough: sender id, sender key and transcript must all be
        // those of the confirmed exchange. A file left from an earlier round has another
        // transcript and is ignored.
        if (joining && joining->confirmed && kf.from == joining->peerId && kf.fromKey == joining->peerKey &&
            kf.transcript == joining->transcript) {
            keys = crypto::unwrapKeys(kf.wrapped, keysContext(spaceId, me, kf.transcript), kf.fromKey, pair);
        } else if (kf.from == me && kf.fromKey == pair.publicKey) {
            // This device's own wrap (it made the space or recovered before forgetting).
            keys = crypto::unwrapKeys(kf.wrapped, keysContext(spaceId, me, kf.transcript), pair.publicKey, pair);
        } else {
            return false; // not from the exchange this device confirmed: not taken
        }
    } catch (const crypto::CryptoError &e) {
        setLastError(keysFilePath(me) + " does not open: " + e.what());
        return false;
    }
    // A wrap can open properly and still be out of date. An old wrap by this device itself is
    // passed over silently, since that is normal after a reset elsewhere; one from another device
    // is reported.
    if (keys->keyId() != keyId) {
        // Left from before a reset or a lost race: the approval to come replaces it.
        if (kf.from != me)
            setLastError(keysFilePath(me) + " holds keys of an earlier key of the space; not taken.");
        return false;
    }
    logInfo(kLog, "this device got the encrypted space's keys");
    becameKeyed(r, *keys, "this device got the space's keys");
    return true;
}

// The approving device's side, in two parts: it opens an exchange for each requested start, then
// writes keys for the exchanges the user approved. The comparison happens in between, so one
// approval normally spans more than one run.
void SyncEncryption::approvingStep(Remote &r)
{
    const std::string me = m_host.clientId();
    std::set<std::string> starts;
    crypto::KeyPair pair;
    crypto::SpaceKeys keys;
    std::string spaceId;
    {
        std::lock_guard lock(m_mutex);
        starts = std::exchange(m_startRequests, {});
        pair = pairLocked();
        keys = m_keys;
        spaceId = m_spaceId;
    }
    for (const std::string &id : starts) {
        crypto::PublicKey published{};
        bool revealedToOld = false;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_members.find(id);
            if (it == m_members.end() || !it->second.join)
                continue;
            // The published key is noted under the mutex, before the exchange; the link's answer
            // is held against it, and a join through the storage uses it as the peer's key.
            published = it->second.publicKey;
            revealedToOld = it->second.join->answeredApprover == me;
        }
        Exchange e;
        e.peerId = id;
        try {
            const link::JoinExchange ex = m_host.exchangeJoinKeys(id, pair.publicKey);
            if (ex.peerKey != published)
                throw std::runtime_error("the device's key over the link is not the one it published");
            e.peerKey = ex.peerKey;
            e.via = "link";
            e.code = crypto::linkJoinCode(ex.exporter, pair.publicKey, ex.peerKey);
            e.transcript = crypto::joinTranscript(spaceId, pair.publicKey, ex.peerKey, e.code);
        } catch (const crypto::CryptoError &) {
            // Kept ahead of the runtime_error handler below: a failure of the cryptography ends
            // the step with an error and does not lead to the storage path, which is for a link
            // that did not work.
            throw;
        } catch (const std::runtime_error &err) {
            // No link: commit-then-reveal through the storage.
            if (revealedToOld) {
                // The joining device revealed its nonce for an earlier answer of this device
                // (from before a restart, or an approval started again): that answer is
                // withdrawn, and a new one follows once the device made a new request, so
                // that no answer is ever combined with a nonce already revealed.
                r.store.remove(joinAnswerPath(id, me));
                std::lock_guard lock(m_mutex);
                // Queued again rather than done now: the joining device notices the missing
                // answer, makes a new nonce and publishes it, and only then can a new answer
                // follow in a later run.
                m_startRequests.insert(id);
                continue;
            }
            logInfo(kLog, std::string("join over the link not possible (") + err.what() + "); through the storage");
            e.via = "storage";
            e.peerKey = published;
            // A fresh nonce for this answer. It is kept in the exchange because envelopeRead()
            // needs it to work out the code once the other side reveals its own.
            e.ownNonce = crypto::freshNonce();
            JoinAnswer answer{id, me, pair.publicKey, e.ownNonce};
            r.store.ensureFolder("join");
            r.store.ensureFolder(joinFolder(id));
            r.store.put(joinAnswerPath(id, me), writeJoinAnswer(answer));
            e.answerWritten = true;
        }
        std::lock_guard lock(m_mutex);
        m_approvals[id] = e;
    }
    // Keys for the devices the user approved.
    std::vector<Exchange> approved;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, e] : m_approvals)
            if (e.approved)
                approved.push_back(e);
    }
    // Works on copies so that the mutex is free during the store calls. If one of them fails, the
    // approval is still in m_approvals and is written again in the next run.
    for (const Exchange &e : approved) {
        KeysFile f;
        f.clientId = e.peerId;
        f.from = me;
        f.fromKey = pair.publicKey;
        f.transcript = e.transcript;
        f.wrapped = crypto::wrapKeys(keys, keysContext(spaceId, e.peerId, e.transcript), e.peerKey, pair);
        f.membership = sealMembership(keys, spaceId, e.peerId, e.peerKey);
        r.store.ensureFolder("keys");
        // Written before the answer is withdrawn below. The joining device looks for its keys
        // first; if the answer vanished before they were there, it would drop the confirmed
        // exchange and ask again.
        r.store.put(keysFilePath(e.peerId), writeKeysFile(f));
        // An approved device may have been removed earlier. With the mark left in place, its next
        // configRead() would drop the keys it just got.
        r.mutateConfig([&](EncryptedSpaceConfig &c) { return c.removed.erase(e.peerId) > 0; });
        if (e.via == "storage")
            r.store.remove(joinAnswerPath(e.peerId, me));
        logInfo(kLog, "approved device " + shortId(e.peerId) + " into the encrypted space");
        std::lock_guard lock(m_mutex);
        m_approvals.erase(e.peerId);
        auto m = m_members.find(e.peerId);
        if (m != m_members.end())
            m->second.removed = false;
    }
}

// Reads this member's keys file again after a rekey, using the keys it already holds to check who
// wrote it. Returns nullopt on a missing or refused file, with the reason in m_lastError for the
// latter; the caller keeps its present keys.
std::optional<crypto::SpaceKeys> SyncEncryption::readOwnKeysFromMember(Remote &r)
{
    const std::string me = m_host.clientId();
    crypto::KeyPair pair;
    crypto::SpaceKeys keys;
    std::string spaceId;
    {
        std::lock_guard lock(m_mutex);
        pair = pairLocked();
        keys = m_keys;
        spaceId = m_spaceId;
    }
    try {
        auto file = r.store.get(keysFilePath(me), kMaxKeysFileBytes + 1);
        if (!file)
            return std::nullopt;
        const KeysFile kf = parseKeysFile(file->data, me);
        if (kf.from != me) {
            // A rekey by another member: its key must be the one its membership names.
            auto theirs = r.store.get(keysFilePath(kf.from), kMaxKeysFileBytes + 1);
            if (!theirs)
                throw crypto::CryptoError("its writer " + shortId(kf.from) + " is no member of the space");
            const KeysFile tf = parseKeysFile(theirs->data, kf.from);
            // The writer's membership may be sealed under the new generation already: try both.
            crypto::PublicKey member{};
            try {
                // The held keys are tried first. If the writer's membership is already sealed
                // under the new generation they cannot open it, so the new keys are unwrapped and
                // used, and must then have the same key id.
                member = openMembership(keys, spaceId, kf.from, tf.membership);
            } catch (const std::exception &) {
                const crypto::SpaceKeys newer =
                    crypto::unwrapKeys(kf.wrapped, keysContext(spaceId, me, kf.transcript), kf.fromKey, pair);
                member = openMembership(newer, spaceId, kf.from, tf.membership);
                if (newer.keyId() != keys.keyId())
                    throw crypto::CryptoError("it holds keys of another space key");
            }
            // Ties the wrap to a member: the key that made it has to be the one sealed in the
            // writer's membership, not just the one the keys file claims.
            if (member != kf.fromKey)
                throw crypto::CryptoError("its writer's key is not the one of its membership");
        } else if (kf.fromKey != pair.publicKey) {
            throw crypto::CryptoError("it names this device with another key");
        }
        return crypto::unwrapKeys(kf.wrapped, keysContext(spaceId, me, kf.transcript), kf.fromKey, pair);
    } catch (const crypto::CryptoError &e) {
        setLastError(keysFilePath(me) + " does not open: " + e.what());
    } catch (const RemoteFileError &e) {
        setLastError(keysFilePath(me) + " is refused: " + e.what());
    }
    return std::nullopt;
}

// Takes a device out by giving the space a new generation that it does not receive. The order
// matters: wraps for the others, the own file, then the configuration, whose higher generation
// makes the other members fetch their keys. If it came first, they would find the old wrap.
void SyncEncryption::removalStep(Remote &r, const std::string &removed)
{
    const std::string me = m_host.clientId();
    crypto::KeyPair pair;
    crypto::SpaceKeys keys;
    std::string spaceId;
    std::vector<std::string> others;
    {
        std::lock_guard lock(m_mutex);
        pair = pairLocked();
        keys = m_keys;
        spaceId = m_spaceId;
        // Listed devices count as well as those seen only by their envelope, so one that joined
        // lately is not cut off. Devices already removed or gone get no new keys.
        for (const auto &[id, m] : m_members)
            if (id != me && id != removed && (m.inConfig || m.envelope) && !m.removed && !m.left)
                others.push_back(id);
    }
    // The new generation is added to a copy. m_keys changes only at the end, so a store failure on
    // the way leaves this device with the keys it had.
    crypto::SpaceKeys next = keys;
    const std::uint32_t generation = next.addGeneration();
    // Every other member gets the new generation, wrapped to the key its membership names
    // (the envelope's key could have been swapped by the storage).
    for (const std::string &id : others) {
        auto file = r.store.get(keysFilePath(id), kMaxKeysFileBytes + 1);
        if (!file)
            continue; // not approved: nothing to rewrap
        crypto::PublicKey pk{};
        try {
            // Opened with the present keys, since that is how the file was sealed so far. A member
            // whose file does not pass is left out and does not get the new generation.
            pk = openMembership(keys, spaceId, id, parseKeysFile(file->data, id).membership);
        } catch (const std::exception &e) {
            logWarning(kLog, keysFilePath(id) + " is no membership of the space: " + e.what());
            continue;
        }
        KeysFile f;
        f.clientId = id;
        f.from = me;
        f.fromKey = pair.publicKey;
        f.transcript = kRekeyTranscript;
        f.wrapped = crypto::wrapKeys(next, keysContext(spaceId, id, kRekeyTranscript), pk, pair);
        // Sealed again under the new generation with the key just checked, so the proof of
        // membership outlasts the rekey.
        f.membership = sealMembership(next, spaceId, id, pk);
        r.store.put(keysFilePath(id), writeKeysFile(f));
    }
    writeOwnKeysFile(r, next, kRekeyTranscript);
    r.store.remove(keysFilePath(removed));
    r.mutateConfig([&](EncryptedSpaceConfig &c) {
        if (!c.encryption || c.encryption->keyId != next.keyId())
            return false;
        c.removed[removed] = true;
        // Another device may have raised the generation meanwhile, and it must not go down again:
        // with 4 in the configuration and 3 from here, 4 stays.
        c.encryption->generation = std::max(c.encryption->generation, generation);
        // The recovery box holds the keys up to the old generation only, and nobody can box
        // the new one under a recovery key that no device keeps: a recovery key is made anew
        // (the page asks for it), rather than one that would open nothing written from now on.
        c.encryption->recovery.reset();
        return true;
    });
    std::lock_guard lock(m_mutex);
    storeKeysLocked(next);
    m_members[removed].removed = true;
    if (m_encryption) {
        m_encryption->generation = generation;
        m_encryption->recovery.reset();
    }
    m_configChecks = kChecksAfterStep;
    logInfo(kLog, "device " + shortId(removed) + " removed; the space's keys are at generation " +
                      std::to_string(generation));
}

// Replaces the encryption whatever state it is in. The configuration goes first; the other devices
// see the foreign key id there, drop their keys and ask to join again. The keys come ready made
// from reset(), so repeating the step after a failure publishes the same ones.
void SyncEncryption::resetStep(Remote &r, const PendingEnable &fresh)
{
    const std::string me = m_host.clientId();
    SpaceEncryption enc{fresh.keys.keyId(), fresh.keys.current(), fresh.box};
    r.mutateConfig([&](EncryptedSpaceConfig &c) {
        c.plain.format = kEncryptedSpaceFormat;
        c.plain.minFormat = kEncryptedSpaceFormat;
        c.encryption = enc;
        // Removal marks belong to the old key. Under the new one every other device needs an
        // approval anyway, and a mark left over would throw it out again.
        c.removed.clear();
        for (auto &[id, member] : c.plain.devices)
            member.name = id == me ? sealMemberName(fresh.keys, c.plain.spaceId, me, m_host.localName()) : std::string();
        return true;
    });
    // The other devices' wraps belong to the old key.
    if (auto listing = r.store.list("keys"))
        for (const RemoteEntry &e : listing->entries)
            if (!e.isFolder && e.name != me + ".json")
                r.store.remove("keys/" + e.name);
    {
        std::lock_guard lock(m_mutex);
        m_encryption = enc;
        for (auto &[id, m] : m_members)
            m.removed = false;
        // Stored before the keys file is written and before becameKeyed() runs, which then finds
        // these keys in place and goes on to restart the log.
        storeKeysLocked(fresh.keys);
        m_configChecks = kChecksAfterStep;
    }
    writeOwnKeysFile(r, fresh.keys, kCreateTranscript);
    logInfo(kLog, "the encryption of the sync space was reset");
    becameKeyed(r, fresh.keys, "the space's encryption was reset");
}

} // namespace tallybird::core::sync
