#pragma once

// End-to-end encryption of a sync space, seen from this device: its key pair and the space
// keys (kept sealed by the vault), the state reported to the app, the actions the user takes
// (turn on, recovery, approve, confirm, remove, reset) and the remote steps a run performs for
// them: publishing the encryption block, join answers and reveals, keys/<id> files, rekeying
// after a removal. The actions run on the caller's thread and only check and record; the run
// (the sync thread) does the remote work. Everything shared is guarded by one mutex, so the
// state is answered from memory without waiting for the network.

#include "records.h"
#include "remote_store.h"
#include "space_crypto.h"
#include "space_files.h"
#include "sync_host.h"
#include "sync_settings.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tallybird::core::sync {

class SyncEncryption
{
public:
    // What a remote step needs from the run.
    struct Remote
    {
        RemoteStore &store;
        // Read-merge-write of .configuration.json: `change` answers whether it changed
        // anything; retried against concurrent writers. Throws RemoteError.
        std::function<void(const std::function<bool(EncryptedSpaceConfig &)> &change)> mutateConfig;
        // This device's log starts again under a new epoch (everything is published again).
        std::function<void(const char *why)> restartLog;
    };

    static constexpr const char *kWaitingText =
        "This device has no key for the encrypted sync space yet: approve it on another device "
        "of the space, or enter the recovery key.";

    SyncEncryption(SyncHost &host, SyncSettings &settings);

    // --- the app's view and actions (any thread) -------------------------------------------
    CloudEncryptionState state(bool syncing) const;
    EncryptionActionResult enable();
    EncryptionActionResult createRecoveryKey(const std::string &passphrase);
    EncryptionActionResult enterRecoveryKey(const std::string &secret);
    EncryptionActionResult startApproval(const std::string &clientId);
    EncryptionActionResult approve(const std::string &clientId, const std::string &code);
    EncryptionActionResult confirmJoin(const std::string &code);
    EncryptionActionResult removeDevice(const std::string &clientId);
    EncryptionActionResult reset();
    // The joining side of a join over the device link.
    std::optional<crypto::PublicKey> linkJoinRequested(const std::string &peerId,
                                                       const crypto::PublicKey &peerKey,
                                                       const wire::Bytes &exporter);

    // --- the run (the sync thread) ---------------------------------------------------------
    // Reads this device's keys from the vault; throws SecretError.
    void load();
    // Sync was turned off or moved to another place: the space's keys and joins are gone
    // (the device key pair stays).
    void forget();
    // True when new spaces are made plain (the test switch TALLYBIRD_SYNC_TEST_PLAIN_SPACES=1).
    static bool plainSpacesByDefault();

    bool encrypted() const;
    bool keyed() const;
    crypto::SpaceKeys keys() const;
    std::string spaceId() const;
    crypto::PublicKey publicKey();

    // A new encrypted space: fills in the encryption block and this device's sealed name. The
    // keys are kept only once the file was written (spaceCreated).
    void prepareNewSpace(EncryptedSpaceConfig &config, const std::string &name);
    void spaceCreated(Remote &r, const EncryptedSpaceConfig &config);
    // After every read of the configuration: removal, a key that is not the space's, a newer
    // generation (keys/<self> is read again), the state.
    void configRead(Remote &r, const EncryptedSpaceConfig &config);
    // This device's entry in an encrypted configuration: its sealed name, "" without keys.
    // `current`: the entry as stored; answers whether it already says `name`.
    bool memberNameCurrent(const std::string &current, const std::string &name) const;
    std::string memberName(const std::string &name) const;
    // The user's pending actions and the steps of joins under way; after configRead.
    void step(Remote &r);

    // Another device's envelope as read in a listing (its key, its join request, whether it
    // has a body); answers its name for the device list ("" when none can be known).
    std::string envelopeRead(const std::string &clientId, const DeviceEnvelope &envelope,
                             bool bodyOpened, const std::string &bodyName);
    bool removedFromSpace(const std::string &clientId) const;
    // This device's envelope (the body is sealed by the caller when keyed).
    DeviceEnvelope ownEnvelope();

    // Set by the steps, taken by the run.
    bool takeKeysChanged();     // new keys here: peers are read again, the log restarted
    bool takeEnvelopeDirty();   // the own envelope is to be written again (a reveal, keys)
    bool takeConfigCheck();     // read the configuration on the next run, not only every 10th
    void checkConfigSoon();     // a file under a key this device does not hold, or that failed
    // The last failed encryption step, "" after one that worked.
    void setLastError(const std::string &error);

private:
    // A join under way. The approving side keeps one per joining device, the joining side one.
    struct Exchange
    {
        std::string peerId;
        crypto::PublicKey peerKey{};
        std::string via; // "link" or "storage"
        std::string code; // "" until both sides' values are in
        std::string transcript;
        crypto::Nonce ownNonce{}; // approving side, through the storage
        bool answerWritten = false;
        bool approved = false;  // approving side: the user typed the matching code
        bool confirmed = false; // joining side: the user confirmed the code
    };
    struct Member
    {
        std::string name;
        bool inConfig = false;
        bool left = false;
        bool removed = false;
        bool envelope = false; // its envelope was read
        bool hasBody = false;
        bool opened = false; // and its body opened here
        std::optional<JoinRequest> join;
        crypto::PublicKey publicKey{};
    };
    struct PendingEnable
    {
        crypto::SpaceKeys keys;
        crypto::RecoveryBox box;
    };

    // Under m_mutex.
    bool keyedLocked() const { return !m_keys.generations.empty(); }
    crypto::KeyPair &pairLocked();
    void storeKeysLocked(const crypto::SpaceKeys &keys);
    void dropKeysLocked(const std::string &why);

    // Remote steps (sync thread, m_mutex not held across requests).
    void publishEnable(Remote &r);
    void writeOwnKeysFile(Remote &r, const crypto::SpaceKeys &keys, const std::string &transcript);
    void becameKeyed(Remote &r, const crypto::SpaceKeys &keys, const char *why);
    void joiningStep(Remote &r);
    // keys/<self> from the approver of the exchange the user confirmed: true when taken.
    bool takeKeysFile(Remote &r, const std::string &spaceId, const std::string &keyId,
                      const crypto::KeyPair &pair);
    void approvingStep(Remote &r);
    void removalStep(Remote &r, const std::string &clientId);
    void resetStep(Remote &r, const PendingEnable &fresh);
    // keys/<self> read again: a rekey by a member, or this device's own wrap.
    std::optional<crypto::SpaceKeys> readOwnKeysFromMember(Remote &r);

    SyncHost &m_host;
    SyncSettings &m_settings;

    mutable std::mutex m_mutex;
    crypto::SpaceKeys m_keys;
    std::optional<crypto::KeyPair> m_pair;
    std::string m_spaceId;
    bool m_configSeen = false;
    std::optional<SpaceEncryption> m_encryption; // as last read
    std::map<std::string, Member> m_members;
    std::map<std::string, Exchange> m_approvals; // approving side, by joining device
    std::optional<Exchange> m_joining;            // joining side
    std::set<std::string> m_startRequests;
    std::set<std::string> m_removals;
    std::optional<PendingEnable> m_pendingEnable;
    std::optional<PendingEnable> m_pendingReset;
    std::optional<crypto::RecoveryBox> m_pendingRecovery;
    bool m_pendingRecovered = false; // keys from a recovery key: publish keys/<self> and restart
    std::optional<crypto::SpaceKeys> m_newSpaceKeys;
    bool m_keysChanged = false;
    bool m_envelopeDirty = false;
    int m_configChecks = 0;
    std::string m_lastError;
};

} // namespace tallybird::core::sync
