#pragma once

// One sync run against the space's RemoteStore, and what it keeps for the next one.
//
// Every device writes only its own files (a device file, numbered immutable segments, blobs)
// and reads everybody else's; the one shared file, .configuration.json, is merged per device
// entry. A run: join the space when needed (and every 10th run), list devices/ (the only
// request when nothing changed), fetch the segments of devices whose head moved and import
// them (their deletions, clears and pin changes before their entries), publish this device's
// pending entries and records, and rewrite the device file when the name or the link changed
// or the heartbeat is due. Local history is deleted only by the deletions and clears other
// devices published, never because a remote file is missing or damaged.
//
// In an encrypted space (SyncEncryption) the same files are sealed: device files become an
// envelope with a sealed body, segments and blobs sealed files bound to their place. A device
// without the space's keys publishes only its envelope and imports nothing.
//
// Runs happen on the engine's thread, join/leave on the caller's while that thread is stopped;
// nameChanged, linkChanged and nextStamp may be called from any thread.

#include "oauth_session.h"
#include "records.h"
#include "remote_store.h"
#include "space_files.h"
#include "sync_encryption.h"
#include "sync_host.h"
#include "sync_settings.h"
#include "sync_timing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tallybird::core::sync {

struct DeviceFile;

class SyncRun
{
public:
    // How a run reaches the engine's published status.
    struct Hooks
    {
        std::function<std::uint32_t()> interval;                      // seconds, for the device file
        std::function<void(const std::string &spaceId)> joinedSpace; // joined a space new to this device
        std::function<void(std::vector<ClientEntry>)> devicesListed; // the other devices, after each listing
    };

    struct Outcome
    {
        std::string error;   // the run stopped: the reason, for lastError
        std::string warning; // a problem that did not stop the run (a damaged remote file)
        bool aborted = false; // the store was stopped: nothing to report
        bool fatal = false;   // only the user can mend it (a newer space format, an ended sign-in)
        int retryAfterSeconds = 0;
        bool quietImport = false; // many entries came in: the list is to be refreshed once
    };

    SyncRun(SyncHost &host, SyncSettings &settings, const SyncTiming &timing, Hooks hooks);

    // One run; errors are caught and described in the outcome. `session`: the OAuth account
    // the store signs in with, if any.
    Outcome run(RemoteStore &store, const OAuthSession *session);

    // Joins (or creates) the space: the shared configuration lists this device, its folders
    // exist, its log is restarted when the space is new to it, and the other devices' cursors
    // are loaded. Throws RemoteError.
    void join(RemoteStore &store);
    // Marks this device as left in the shared configuration and removes its own files.
    void leave(RemoteStore &store);
    // The next run joins first.
    void rejoin() { m_joined = false; }
    // Forgets the other devices (a different place, or disconnected).
    void forgetPeers()
    {
        m_peers.clear();
        m_refused.clear();
    }
    // Ends a pause between conditional-write retries early (the store was aborted).
    void interrupt();
    SyncEncryption &encryption() { return m_enc; }
    const SyncEncryption &encryption() const { return m_enc; }

    void nameChanged() { m_nameDirty = true; }
    void linkChanged() { m_linkDirty = true; }
    // The stamp of a new local copy (hybrid clock: above everything seen so far).
    std::int64_t nextStamp();

private:
    struct Peer
    {
        std::string tag;
        std::string name;
        std::string epoch;
        std::int64_t applied = 0;
        std::int64_t modifiedMs = 0;
        std::uint32_t intervalSeconds = 0;
        link::LinkAdvert link;
        bool asked = false; // its device file was requested since start
        bool read = false;  // and read
    };

    void pull(RemoteStore &store, bool &quietImport);
    // Imported stamps above `ceiling` are lowered to it. False when the log waits for keys
    // this device does not hold yet (it is read again on the next run).
    bool importPeer(RemoteStore &store, const std::string &id, const DeviceFile &file,
                    std::int64_t ceiling, bool &quietImport);
    void push(RemoteStore &store);
    // Another device's file in a plain space: true with `df` filled in when it reads.
    bool readPlainDeviceFile(const std::string &id, const std::string &tag, const wire::Bytes &data,
                             DeviceFile &df);
    // Another device's envelope in an encrypted space: true with `df` filled in when its log
    // is to be imported (this device holds the keys, the body opens, it is a member).
    bool readEnvelope(const std::string &id, const std::string &tag, const wire::Bytes &data, DeviceFile &df);
    // .configuration.json as read; one that does not parse is fetched again twice, 300 ms
    // apart, since a server that writes files in place (rclone) can serve one half written.
    EncryptedSpaceConfig parseConfigFile(RemoteStore &store, RemoteFile &file);
    // A warning of this run, also logged.
    void warn(const std::string &text);
    // A remote file skipped for good: reported like a warning, and kept in the outcome of later runs.
    void refuse(const std::string &text);
    void writeDeviceFile(RemoteStore &store, std::int64_t head);
    void updateMembership(RemoteStore &store, bool leaving);
    // Read-merge-write of .configuration.json, retried against concurrent writers.
    void mutateConfig(RemoteStore &store, const std::function<bool(EncryptedSpaceConfig &)> &change);
    // Reads the configuration between joins (an encrypted space changes keys and members).
    void checkSpace(RemoteStore &store);
    SyncEncryption::Remote remote(RemoteStore &store);
    // The encryption steps of this run, and what they changed here.
    void encryptionStep(RemoteStore &store);
    // The writer mark of this device's own file as stored, if it can be read.
    std::optional<std::string> ownWriter(const wire::Bytes &data);
    void restartLog(const char *why);
    void publishClients(std::int64_t serverNowMs, const std::set<std::string> &listed);
    void seeStamp(std::int64_t stamp);

    SyncHost &m_host;
    SyncSettings &m_settings;
    const SyncTiming &m_timing;
    Hooks m_hooks;
    SyncEncryption m_enc;

    bool m_joined = false;
    std::int64_t m_lastHeartbeatMs = 0;
    std::string m_ownTag; // tag of our device file as last listed
    bool m_wroteOwnFile = true;
    std::map<std::string, Peer> m_peers;
    int m_runs = 0;
    std::string m_runWarning;
    std::string m_refused; // the last remote file skipped as damaged or forged

    std::atomic<std::int64_t> m_lastStamp{0};
    std::atomic<bool> m_nameDirty{false};
    std::atomic<bool> m_linkDirty{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pause;
};

} // namespace tallybird::core::sync
