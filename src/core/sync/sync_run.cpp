#include "sync_run.h"

#include "history_store.h"
#include "hybrid_clock.h"
#include "logger.h"
#include "remote_files.h"
#include "settings_store.h"
#include "statement.h"
#include "sync_records.h"
#include "uuid.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tallybird::core::sync {

namespace {

constexpr const char *kLog = "core.sync";
constexpr const char *kConfigFile = ".configuration.json";
// One published segment holds at most this many entries and inline bytes.
constexpr std::int64_t kSegmentEntries = 500;
constexpr std::int64_t kSegmentInlineBytes = std::int64_t(8) << 20;
constexpr int kSegmentsPerRun = 40;
// Device files of devices not read before, fetched per run: a crowd of new names cannot hold
// up a run (the rest follow in later runs), and devices already known always go first.
constexpr int kNewDevicesPerRun = 100;
// More imported entries than this in one run reach the list as one reset batch.
constexpr std::size_t kQuietImportThreshold = 32;

bool endsWith(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The configuration as stored: plain (format 1 and 2, read as before) or encrypted (format 3).
EncryptedSpaceConfig readConfig(const wire::Bytes &bytes)
{
    try {
        EncryptedSpaceConfig c;
        c.plain = parseSpaceConfig(bytes);
        return c;
    } catch (const NewerFormatError &) {
        return parseEncryptedSpaceConfig(bytes);
    }
}

wire::Bytes writeConfig(const EncryptedSpaceConfig &config)
{
    return config.encryption ? writeEncryptedSpaceConfig(config) : writeSpaceConfig(config.plain);
}

} // namespace

SyncRun::SyncRun(SyncHost &host, SyncSettings &settings, const SyncTiming &timing, Hooks hooks)
    : m_host(host), m_settings(settings), m_timing(timing), m_hooks(std::move(hooks)), m_enc(host, settings)
{
    m_enc.setJoinExpiry(timing.joinExpiry);
    // The clock starts above every stamp kept here, so that a deletion or a clear made right
    // after a restart still covers entries imported with stamps ahead of this device's clock.
    m_lastStamp = m_host.database().withSession([](const Database::Session &s) {
        Statement st = s.prepare(
            "SELECT max(coalesce((SELECT max(copied_at) FROM entries WHERE pinned = 0), 0),"
            "           coalesce((SELECT max(stamp) FROM sync_tombstones), 0),"
            "           coalesce((SELECT max(stamp) FROM sync_pins), 0),"
            "           coalesce((SELECT value FROM settings WHERE key = ?1), 0))");
        st.bindText(1, SyncRecords::kClearedThrough);
        return st.step() ? st.columnInt64(0) : std::int64_t(0);
    });
}

std::int64_t SyncRun::nextStamp()
{
    std::int64_t last = m_lastStamp.load();
    std::int64_t next;
    do {
        next = sync::nextStamp(deviceNowMs(), last);
    } while (!m_lastStamp.compare_exchange_weak(last, next));
    return next;
}

void SyncRun::seeStamp(std::int64_t stamp)
{
    std::int64_t last = m_lastStamp.load();
    while (stamp > last && !m_lastStamp.compare_exchange_weak(last, stamp)) {
    }
}

void SyncRun::interrupt()
{
    std::lock_guard lock(m_pauseMutex);
    m_pause.notify_all();
}

SyncRun::Outcome SyncRun::run(RemoteStore &store, const OAuthSession *session)
{
    Outcome out;
    m_runWarning.clear();
    try {
        if (!m_joined || ++m_runs % 10 == 0)
            join(store);
        else if (m_enc.takeConfigCheck() || (m_enc.encrypted() && !m_enc.keyed()))
            checkSpace(store);
        encryptionStep(store);
        pull(store, out.quietImport);
        push(store);
        if (m_nameDirty.exchange(false)) {
            updateMembership(store, false);
            writeDeviceFile(store, m_settings.integer(SyncSettings::kHead));
        } else if (m_linkDirty.exchange(false) ||
                   deviceNowMs() - m_lastHeartbeatMs >= std::chrono::milliseconds(m_timing.heartbeat).count()) {
            writeDeviceFile(store, m_settings.integer(SyncSettings::kHead));
        }
    } catch (const RemoteError &e) {
        if (e.kind() == RemoteError::Kind::aborted) {
            out.aborted = true;
            return out;
        }
        out.error = e.what();
        out.retryAfterSeconds = e.retryAfterSeconds();
        // The provider will not renew the sign-in: only a new login helps, so try rarely
        // (an ended session makes no request at all).
        if (e.kind() == RemoteError::Kind::auth && session && session->ended())
            out.fatal = true;
        if (e.kind() == RemoteError::Kind::notFound)
            m_joined = false; // the space may be gone: join again next time
    } catch (const NewerFormatError &e) {
        out.error = e.what();
        out.fatal = true;
        m_joined = false;
    } catch (const std::exception &e) {
        out.error = e.what();
        m_joined = false;
    }
    // A file refused for good (it never changes, so it is never read again) stays reported
    // after the run that skipped it, until a later warning replaces it or sync starts over.
    out.warning = m_runWarning.empty() ? m_refused : m_runWarning;
    if (out.warning.empty() && m_enc.encrypted() && !m_enc.keyed())
        out.warning = SyncEncryption::kWaitingText;
    return out;
}

SyncEncryption::Remote SyncRun::remote(RemoteStore &store)
{
    return SyncEncryption::Remote{
        store,
        [this, &store](const std::function<bool(EncryptedSpaceConfig &)> &change) { mutateConfig(store, change); },
        [this](const char *why) { restartLog(why); }};
}

void SyncRun::encryptionStep(RemoteStore &store)
{
    SyncEncryption::Remote r = remote(store);
    m_enc.step(r);
    if (m_enc.takeKeysChanged()) {
        // Other keys: every device's files are read again with them.
        m_host.database().transaction([](const Database::Session &s) { s.exec("DELETE FROM sync_peers"); });
        for (auto &[id, peer] : m_peers) {
            peer.tag.clear();
            peer.epoch.clear();
            peer.applied = 0;
        }
        m_nameDirty = true;
    }
    if (m_enc.takeEnvelopeDirty())
        m_linkDirty = true; // the device file is written again at the end of this run
}

EncryptedSpaceConfig SyncRun::parseConfigFile(RemoteStore &store, RemoteFile &file)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return readConfig(file.data);
        } catch (const NewerFormatError &) {
            throw;
        } catch (const RemoteFileError &) {
            if (attempt == 3)
                throw;
        }
        {
            std::unique_lock lock(m_pauseMutex);
            m_pause.wait_for(lock, std::chrono::milliseconds(300), [&] { return store.aborted(); });
        }
        if (store.aborted())
            throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
        auto again = store.get(kConfigFile, kMaxConfigBytes + 1);
        if (!again)
            throw RemoteError(RemoteError::Kind::conflict, "The sync space's file went away while it was read; will retry.");
        file = std::move(*again);
    }
}

void SyncRun::checkSpace(RemoteStore &store)
{
    auto file = store.get(kConfigFile, kMaxConfigBytes + 1);
    if (!file) {
        m_joined = false;
        join(store);
        return;
    }
    const EncryptedSpaceConfig config = parseConfigFile(store, *file);
    if (config.plain.spaceId != m_settings.text(SyncSettings::kSpaceId)) {
        m_joined = false;
        join(store);
        return;
    }
    SyncEncryption::Remote r = remote(store);
    m_enc.configRead(r, config);
}

std::optional<std::string> SyncRun::ownWriter(const wire::Bytes &data)
{
    try {
        if (!m_enc.encrypted())
            return parseDeviceFile(data, m_host.clientId()).writer;
        const DeviceEnvelope env = parseDeviceEnvelope(data, m_host.clientId());
        if (env.sealedBody.empty() || !m_enc.keyed())
            return std::nullopt;
        return openDeviceBody(m_enc.keys(), m_enc.spaceId(), m_host.clientId(), env.sealedBody).writer;
    } catch (const NewerFormatError &) {
        throw;
    } catch (const std::exception &) {
        // Plain while the space turned encrypted, or under keys this device no longer holds:
        // no writer to compare with.
        return std::nullopt;
    }
}

void SyncRun::leave(RemoteStore &store)
{
    const std::string me = m_host.clientId();
    updateMembership(store, true);
    store.remove(deviceFilePath(me));
    store.remove("log/" + me + "/");
    store.remove("blobs/" + me + "/");
    if (m_enc.encrypted()) {
        store.remove(keysFilePath(me));
        store.remove(joinFolder(me));
    }
}

void SyncRun::updateMembership(RemoteStore &store, bool leaving)
{
    const std::string me = m_host.clientId();
    mutateConfig(store, [&](EncryptedSpaceConfig &c) {
        SpaceConfig &config = c.plain;
        const std::string name = m_host.localName();
        SpaceMember wanted{name, nextStamp(), leaving};
        auto it = config.devices.find(me);
        if (c.encryption) {
            // An encrypted space holds the name sealed, or "" while this device has no key.
            if (it != config.devices.end() && it->second.left == leaving &&
                m_enc.memberNameCurrent(it->second.name, name))
                return false;
            wanted.name = m_enc.memberName(name);
        } else {
            // A space of an older format moves on: its older devices then refuse it with the
            // newer-format message instead of missing the deletions, clears and pins.
            const bool current = config.format >= kSpaceFormat && config.minFormat >= kSpaceFormat;
            if (current && it != config.devices.end() && it->second.name == wanted.name && it->second.left == leaving)
                return false;
            if (!current)
                logInfo(kLog, "moving the sync space on to format " + std::to_string(kSpaceFormat));
            config.format = std::max(config.format, kSpaceFormat);
            config.minFormat = std::max(config.minFormat, kSpaceFormat);
        }
        if (it != config.devices.end() && it->second.updated > wanted.updated)
            wanted.updated = saturatingAdd(it->second.updated, 1);
        config.devices[me] = wanted;
        return true;
    });
}

void SyncRun::mutateConfig(RemoteStore &store, const std::function<bool(EncryptedSpaceConfig &)> &change)
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt > 0) {
            // Servers hand out weak tags for files changed within the current second and
            // refuse every conditional write against them: wait a little longer each time.
            std::unique_lock lock(m_pauseMutex);
            m_pause.wait_for(lock, std::chrono::milliseconds(250 * attempt), [&] { return store.aborted(); });
            if (store.aborted())
                throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
        }
        auto file = store.get(kConfigFile, kMaxConfigBytes + 1);
        if (!file)
            return; // joining creates it
        EncryptedSpaceConfig config = parseConfigFile(store, *file);
        if (!change(config))
            return;
        if (store.put(kConfigFile, writeConfig(config), RemoteStore::Precondition::ifMatch, file->tag))
            return;
        // Somebody wrote in between: read their version and merge again.
    }
    throw RemoteError(RemoteError::Kind::conflict,
                      "The shared .configuration.json keeps changing; will retry.");
}

void SyncRun::restartLog(const char *why)
{
    logInfo(kLog, std::string("publishing this device's history again: ") + why);
    m_host.database().transaction([&](const Database::Session &s) {
        s.exec("DELETE FROM sync_outbox");
        SyncRecords::requeue(s);
        s.exec("INSERT INTO sync_outbox(entry_id, stamp) SELECT id, copied_at FROM entries ORDER BY ord");
        SettingsStore::setText(s, SyncSettings::kEpoch, generateUuidV4());
        SettingsStore::setInteger(s, SyncSettings::kHead, 0);
    });
    m_wroteOwnFile = true;
    m_ownTag.clear();
}

void SyncRun::join(RemoteStore &store)
{
    const std::string me = m_host.clientId();
    auto file = store.get(kConfigFile, kMaxConfigBytes + 1);
    EncryptedSpaceConfig space;
    SpaceConfig &config = space.plain;
    bool created = false;
    if (!file) {
        store.ensureFolder("");
        config.spaceId = generateUuidV4();
        config.createdAt = deviceNowMs();
        config.devices[me] = SpaceMember{m_host.localName(), nextStamp(), false};
        // New spaces are encrypted (the test switch makes them plain, as older builds did).
        if (!SyncEncryption::plainSpacesByDefault())
            m_enc.prepareNewSpace(space, m_host.localName());
        if (!store.put(kConfigFile, writeConfig(space), RemoteStore::Precondition::createOnly)) {
            // Another device created the space at the same moment: join theirs.
            file = store.get(kConfigFile, kMaxConfigBytes + 1);
            if (!file)
                throw RemoteError(RemoteError::Kind::conflict, "The sync space is being created; will retry.");
            space = parseConfigFile(store, *file);
        } else {
            logInfo(kLog, space.encryption ? "created a new encrypted sync space" : "created a new sync space");
            created = true;
        }
    } else {
        space = parseConfigFile(store, *file);
    }
    if (!space.encryption && m_enc.keyed() && space.plain.spaceId != m_settings.text(SyncSettings::kSpaceId))
        // The encrypted space was replaced by a plain one: publishing this device's history
        // there would put it in the clear on the server. Only the user decides that.
        throw RemoteFileError("The encrypted sync space was replaced by one that is not encrypted; this "
                              "device publishes nothing into it. Disconnect and connect again to use it.");
    for (const char *folder : {"devices", "log", "blobs"})
        store.ensureFolder(folder);
    if (space.encryption)
        for (const char *folder : {"keys", "join"})
            store.ensureFolder(folder);
    store.ensureFolder("log/" + me);
    store.ensureFolder("blobs/" + me);
    if (config.spaceId != m_settings.text(SyncSettings::kSpaceId)) {
        m_host.database().transaction([&](const Database::Session &s) {
            s.exec("DELETE FROM sync_peers");
            SettingsStore::setText(s, SyncSettings::kSpaceId, config.spaceId);
        });
        m_peers.clear();
        restartLog("joined a new sync space");
        m_hooks.joinedSpace(config.spaceId);
    }
    if (m_settings.text(SyncSettings::kEpoch).empty())
        restartLog("first start of this device's log");
    {
        SyncEncryption::Remote r = remote(store);
        if (created && space.encryption)
            m_enc.spaceCreated(r, space);
        else
            m_enc.configRead(r, space);
    }
    try {
        updateMembership(store, false);
    } catch (const RemoteError &e) {
        if (e.kind() != RemoteError::Kind::conflict)
            throw;
        m_nameDirty = true; // the next run tries again; the device files work meanwhile
    }
    // Load the cursors of the peers.
    m_host.database().withSession([&](const Database::Session &s) {
        Statement st = s.prepare("SELECT client_id, epoch, applied FROM sync_peers");
        while (st.step()) {
            Peer &p = m_peers[st.columnText(0)];
            p.epoch = st.columnText(1);
            p.applied = st.columnInt64(2);
        }
    });
    m_joined = true;
}

void SyncRun::writeDeviceFile(RemoteStore &store, std::int64_t head)
{
    // A fresh writer mark per write, committed before the upload: a device file carrying a
    // mark this device never made was written by a copy of this data folder.
    const std::string writer = generateUuidV4();
    const std::string previous = m_settings.text(SyncSettings::kWriter);
    m_host.database().transaction([&](const Database::Session &s) {
        SettingsStore::setText(s, SyncSettings::kPreviousWriter, previous);
        SettingsStore::setText(s, SyncSettings::kWriter, writer);
    });
    DeviceFile f;
    f.clientId = m_host.clientId();
    f.name = m_host.localName();
    f.epoch = m_settings.text(SyncSettings::kEpoch);
    f.writer = writer;
    f.head = head;
    f.heartbeat = deviceNowMs();
    const link::LinkAdvert link = m_host.localLink();
    f.linkPort = link.port;
    f.linkLan = link.lan;
    f.linkPin = link.pin;
    f.intervalSeconds = m_hooks.interval();
    if (m_enc.encrypted()) {
        // The envelope: the key, the link and a join request in the clear, the rest sealed.
        DeviceEnvelope env = m_enc.ownEnvelope();
        env.linkPort = f.linkPort;
        env.linkLan = f.linkLan;
        env.linkPin = f.linkPin;
        if (m_enc.keyed())
            env.sealedBody = sealDeviceBody(m_enc.keys(), m_enc.spaceId(), f.clientId,
                                            DeviceBody{f.name, f.epoch, f.writer, f.head, f.heartbeat,
                                                       f.intervalSeconds});
        store.put(deviceFilePath(f.clientId), writeDeviceEnvelope(env));
    } else {
        store.put(deviceFilePath(f.clientId), sync::writeDeviceFile(f));
    }
    m_wroteOwnFile = true;
    m_lastHeartbeatMs = deviceNowMs();
}

void SyncRun::pull(RemoteStore &store, bool &quietImport)
{
    // A space holds at most kMaxDevices devices, so a longer listing is broken or hostile:
    // only its first entries are read, which bounds the memory and the requests it costs.
    auto listing = store.list("devices", kMaxDevices);
    if (!listing) {
        // The space was removed: keep the history, create or join the new one, republish.
        logWarning(kLog, "the sync folder is gone from the server; joining again");
        m_joined = false;
        join(store);
        listing = store.list("devices", kMaxDevices);
        if (!listing)
            throw RemoteError(RemoteError::Kind::notFound, "The sync folder vanished from the server.");
    }
    const std::string me = m_host.clientId();
    const std::int64_t serverNow = listing->serverNowMs ? listing->serverNowMs : deviceNowMs();
    if (listing->truncated) {
        m_runWarning = "The server lists more than " + std::to_string(kMaxDevices) +
                       " devices in the sync folder; only the first " + std::to_string(kMaxDevices) +
                       " are synced.";
        logWarning(kLog, m_runWarning);
    }
    bool ownSeen = false;
    int newDevices = 0;
    std::set<std::string> listed;
    for (const RemoteEntry &e : listing->entries) {
        if (e.isFolder || !endsWith(e.name, ".json"))
            continue;
        const std::string id = e.name.substr(0, e.name.size() - 5);
        if (!isUuidV4(id))
            continue;
        if (id == me) {
            ownSeen = true;
            if (m_wroteOwnFile || m_ownTag.empty()) {
                m_ownTag = e.tag;
                m_wroteOwnFile = false;
            } else if (e.tag != m_ownTag) {
                // Written by someone else under our id: a copied data folder.
                auto own = store.get(e.name.empty() ? "" : deviceFilePath(me), kMaxDeviceFileBytes + 1);
                const std::optional<std::string> writer = own ? ownWriter(own->data) : std::nullopt;
                if (writer) {
                    if (*writer != m_settings.text(SyncSettings::kWriter) && *writer != m_settings.text(SyncSettings::kPreviousWriter)) {
                        const std::string renewed = m_host.renewClientId();
                        logWarning(kLog, "another installation writes under this device's id; "
                                         "this device now uses a new id");
                        m_peers.erase(renewed);
                        m_joined = false;
                        restartLog("this device got a new id");
                        join(store);
                        writeDeviceFile(store, 0);
                        throw RemoteError(RemoteError::Kind::conflict,
                                          "This device's data folder was copied from another device; "
                                          "it now syncs under a new device id.");
                    }
                }
                m_ownTag = e.tag;
            }
            continue;
        }
        listed.insert(id);
        Peer &peer = m_peers[id];
        peer.modifiedMs = e.modifiedMs;
        if (!e.tag.empty() && e.tag == peer.tag)
            continue;
        if (!peer.asked && ++newDevices > kNewDevicesPerRun)
            continue;
        peer.asked = true;
        auto file = store.get(deviceFilePath(id), kMaxDeviceFileBytes + 1);
        if (!file) {
            peer.tag = e.tag; // listed but absent: not asked for again until its tag changes
            continue;
        }
        DeviceFile df;
        if (m_enc.encrypted()) {
            if (!readEnvelope(id, e.tag, file->data, df))
                continue;
        } else if (!readPlainDeviceFile(id, e.tag, file->data, df)) {
            continue;
        }
        if (importPeer(store, id, df, stampCeiling(listing->serverNowMs, deviceNowMs()), quietImport))
            peer.tag = e.tag;
    }
    if (!ownSeen && m_joined && m_settings.integer(SyncSettings::kHead) > 0) {
        // Our device file is not listed. Only the file itself tells whether it is gone:
        // republishing the whole history on the word of a listing that merely left it out
        // would repeat on every such listing.
        if (!store.get(deviceFilePath(me), kMaxDeviceFileBytes + 1)) {
            // Our own files were removed behind our back: publish everything again.
            restartLog("this device's files are missing on the server");
        } else if (!listing->truncated) {
            m_runWarning = "The server's list of devices leaves out this device although its file "
                           "is there; will check again on the next sync.";
            logWarning(kLog, m_runWarning);
        }
    }
    publishClients(serverNow, listed);
}

void SyncRun::warn(const std::string &text)
{
    m_runWarning = text;
    logWarning(kLog, text);
}

void SyncRun::refuse(const std::string &text)
{
    warn(text);
    m_refused = text;
}

bool SyncRun::readPlainDeviceFile(const std::string &id, const std::string &tag, const wire::Bytes &data,
                                  DeviceFile &df)
{
    Peer &peer = m_peers[id];
    try {
        df = parseDeviceFile(data, id);
    } catch (const NewerFormatError &) {
        // An encrypted device file in what was a plain space: encryption was turned on, as the
        // configuration says on the next run. Anything newer than that is refused.
        try {
            parseDeviceEnvelope(data, id);
        } catch (const RemoteFileError &) {
            throw NewerFormatError();
        }
        m_enc.checkConfigSoon();
        return false;
    } catch (const RemoteFileError &err) {
        peer.tag = tag; // do not fetch the same bad file again until it changes
        warn(std::string(err.what()) + " (device " + id.substr(0, 8) + ")");
        return false;
    }
    peer.read = true;
    peer.name = df.name;
    peer.intervalSeconds = df.intervalSeconds;
    peer.link = link::LinkAdvert{df.linkPort, df.linkLan, df.linkPin};
    return true;
}

bool SyncRun::readEnvelope(const std::string &id, const std::string &tag, const wire::Bytes &data, DeviceFile &df)
{
    Peer &peer = m_peers[id];
    DeviceEnvelope env;
    try {
        env = parseDeviceEnvelope(data, id);
    } catch (const NewerFormatError &) {
        throw;
    } catch (const RemoteFileError &err) {
        // A plain device file in an encrypted space (a device that has not moved yet, or a
        // forgery) is never imported.
        peer.tag = tag;
        warn(deviceFilePath(id) + " is not imported: " + err.what());
        return false;
    }
    peer.read = true;
    peer.link = link::LinkAdvert{env.linkPort, env.linkLan, env.linkPin};
    DeviceBody body;
    std::string failure;
    bool opened = false;
    if (!env.sealedBody.empty() && m_enc.keyed()) {
        try {
            body = openDeviceBody(m_enc.keys(), m_enc.spaceId(), id, env.sealedBody);
            opened = true;
        } catch (const std::exception &err) {
            failure = err.what();
        }
    }
    peer.name = m_enc.envelopeRead(id, env, opened, body.name);
    peer.tag = tag;
    if (!failure.empty()) {
        // Under a key this device does not hold (a newer generation, a reset): the
        // configuration is read again; the file is read again when it or the keys change.
        warn(deviceFilePath(id) + " does not open: " + failure);
        m_enc.checkConfigSoon();
        peer.read = false; // nobody this device can name
        return false;
    }
    if (!opened || m_enc.removedFromSpace(id))
        return false; // waiting for approval, or removed: nothing of it is imported
    peer.intervalSeconds = body.intervalSeconds;
    df = deviceFileOf(env, body);
    peer.tag.clear(); // set once its log was imported
    return true;
}

bool SyncRun::importPeer(RemoteStore &store, const std::string &id, const DeviceFile &df,
                            std::int64_t ceiling, bool &quietImport)
{
    Peer &peer = m_peers[id];
    if (peer.epoch != df.epoch) {
        peer.epoch = df.epoch;
        peer.applied = 0;
    }
    const bool sealed = m_enc.encrypted();
    const crypto::SpaceKeys keys = sealed ? m_enc.keys() : crypto::SpaceKeys{};
    const std::string spaceId = m_enc.spaceId();
    while (peer.applied < df.head) {
        const std::int64_t seq = peer.applied + 1;
        const std::string path = segmentPath(id, seq);
        auto file = store.get(path, (sealed ? crypto::sealedSize(kMaxSegmentBytes) : kMaxSegmentBytes) + 1);
        if (!file)
            throw RemoteError(RemoteError::Kind::notFound,
                              "A history segment of device " + id.substr(0, 8) + " is missing on the server.");
        Segment seg;
        std::uint32_t generation = 0;
        if (sealed) {
            const std::optional<std::uint32_t> g = crypto::sealedGeneration(file->data);
            if (g && !keys.find(*g)) {
                // A newer generation than this device holds: it reads its keys again; the
                // log waits where it is.
                warn(path + " is sealed with a key this device does not have yet (generation " +
                     std::to_string(*g) + "); will try again.");
                m_enc.checkConfigSoon();
                return false;
            }
            generation = g.value_or(0);
        }
        try {
            if (sealed) {
                try {
                    file->data = crypto::openFile(keys, segmentPlace(spaceId, id, df.epoch, seq), file->data,
                                                  kMaxSegmentBytes);
                } catch (const crypto::CryptoError &err) {
                    throw RemoteFileError(path + " does not open: " + err.what());
                }
            }
            seg = parseSegment(file->data, id, seq);
            if (seg.epoch != df.epoch)
                throw RemoteFileError("A history segment belongs to an older log");
        } catch (const NewerFormatError &) {
            throw;
        } catch (const RemoteFileError &err) {
            // A published segment never changes, so waiting would not mend it: report it and
            // go on with the next one. Nothing local is touched.
            refuse(std::string(err.what()) + (sealed ? " (skipped)" : " (device " + id.substr(0, 8) + ", skipped)"));
            seg.ops.clear();
        }
        // One transaction per downloaded large entry (with the entries before it), the last
        // one with the cursor: at most one large entry is held at a time, and a segment cut
        // short is imported again from its start, where identical content changes nothing.
        const bool quiet = quietImport || seg.ops.size() > kQuietImportThreshold;
        quietImport = quiet;
        const std::string epoch = df.epoch;
        // A stamp far in the future (a broken clock or a hostile writer) would drag this
        // device's clock, and every device that imports from it, along: cap it. Keep the
        // clock ahead of everything seen, so that our next copies and records sort above.
        for (SegmentOp &op : seg.ops) {
            op.stamp = std::min(op.stamp, ceiling);
            seeStamp(op.stamp);
        }
        // The segment's deletions, clears and pin changes go first, in their order, with the
        // first transaction: an entry they delete is then never stored, not even for a moment.
        bool recordsApplied = false;
        std::vector<SyncHost::Import> imports;
        const auto importNow = [&](bool withCursor) {
            std::stable_sort(imports.begin(), imports.end(),
                             [](const auto &a, const auto &b) { return a.stamp < b.stamp; });
            m_host.editHistory([&](HistoryEdit &edit) {
                const Database::Session &s = edit.session();
                if (!recordsApplied)
                    for (const SegmentOp &op : seg.ops)
                        SyncRecords::apply(edit, op);
                for (const SyncHost::Import &im : imports)
                    if (SyncRecords::admits(s, im.item.id, im.stamp) && edit.insert(im))
                        SyncRecords::applyPin(edit, im.item.id);
                if (!withCursor)
                    return;
                Statement st = s.prepare(
                    "INSERT INTO sync_peers(client_id, epoch, applied) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT(client_id) DO UPDATE SET epoch = excluded.epoch, applied = excluded.applied");
                st.bindText(1, id).bindText(2, epoch).bindInt64(3, seq).run();
            }, quiet);
            recordsApplied = true;
            imports.clear();
        };
        // A large entry deleted since is not downloaded at all.
        const auto admitted = [&](const SegmentOp &entry) {
            for (const SegmentOp &op : seg.ops)
                if (op.kind == SegmentOp::Kind::deletion && op.id == entry.id && op.stamp >= entry.stamp)
                    return false;
            return m_host.database().withSession(
                [&](const Database::Session &s) { return SyncRecords::admits(s, entry.id, entry.stamp); });
        };
        for (SegmentOp &op : seg.ops) {
            if (op.kind != SegmentOp::Kind::entry)
                continue;
            SyncHost::Import im;
            im.item.id = op.id;
            im.item.format = op.format;
            im.item.sourceClientId = op.sourceClientId.empty() ? id : op.sourceClientId;
            if (im.item.sourceClientId == m_host.clientId())
                im.item.sourceClientId.clear(); // our own entry coming back
            im.item.isSynthesized = op.isSynthesized;
            im.item.isVirtual = op.isVirtual;
            im.stamp = op.stamp;
            bool downloaded = false;
            if (op.inlineData) {
                im.item.data = std::move(op.data);
            } else if (!m_host.hasEntry(op.id) && admitted(op)) {
                const std::string where = sealed ? sealedBlobPath(keys, generation, id, op.id) : blobPath(id, op.id);
                auto blob = store.get(where, sealed ? crypto::sealedSize(std::size_t(op.size)) : std::size_t(op.size));
                if (!blob)
                    throw RemoteError(RemoteError::Kind::notFound,
                                      "A large entry of device " + id.substr(0, 8) + " is missing on the server.");
                try {
                    if (sealed) {
                        try {
                            blob->data = crypto::openFile(keys, blobPlace(spaceId, where), blob->data,
                                                          std::size_t(op.size));
                        } catch (const crypto::CryptoError &err) {
                            throw RemoteFileError(where + " does not open: " + err.what());
                        }
                    }
                    verifyBlob(op, blob->data);
                } catch (const RemoteFileError &err) {
                    refuse(std::string(err.what()) + " (device " + id.substr(0, 8) + ", skipped)");
                    continue;
                }
                im.item.data = std::move(blob->data);
                downloaded = true;
            }
            imports.push_back(std::move(im));
            if (downloaded)
                importNow(false);
        }
        importNow(true);
        peer.applied = seq;
    }
    return true;
}

void SyncRun::push(RemoteStore &store)
{
    const std::string me = m_host.clientId();
    const bool sealed = m_enc.encrypted();
    if (sealed && !m_enc.keyed())
        return; // nothing is published before this device has the keys; its copies stay queued
    const crypto::SpaceKeys keys = sealed ? m_enc.keys() : crypto::SpaceKeys{};
    const std::string spaceId = m_enc.spaceId();
    for (int round = 0; round < kSegmentsPerRun; ++round) {
        if (store.aborted())
            throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
        // Pending rows already assigned to a segment are published first (after a crash,
        // the same seq goes out again); otherwise the next rows get the next seq.
        const std::int64_t head = m_settings.integer(SyncSettings::kHead);
        const std::int64_t seq = m_host.database().transaction([&](const Database::Session &s) {
            {
                Statement assigned =
                    s.prepare("SELECT coalesce(min(seq), 0) FROM sync_outbox WHERE seq IS NOT NULL");
                if (assigned.step() && assigned.columnInt64(0) > 0)
                    return assigned.columnInt64(0);
            }
            Statement rows = s.prepare(
                "SELECT o.rowid, coalesce(e.size, 0) FROM sync_outbox o LEFT JOIN entries e "
                "ON e.id = o.entry_id AND o.kind = ?2 WHERE o.seq IS NULL ORDER BY o.rowid LIMIT ?1");
            rows.bindInt64(1, kSegmentEntries).bindInt64(2, int(SyncRecords::Kind::entry));
            std::int64_t inlineBytes = 0;
            std::int64_t last = -1;
            while (rows.step()) {
                const std::int64_t size = rows.columnInt64(1);
                if (size <= std::int64_t(kInlineEntryBytes)) {
                    if (inlineBytes + size > kSegmentInlineBytes && last >= 0)
                        break;
                    inlineBytes += size;
                }
                last = rows.columnInt64(0);
            }
            if (last < 0)
                return std::int64_t(0);
            Statement assign = s.prepare("UPDATE sync_outbox SET seq = ?1 WHERE seq IS NULL AND rowid <= ?2");
            assign.bindInt64(1, head + 1).bindInt64(2, last).run();
            return head + 1;
        });
        if (seq == 0)
            return;
        Segment seg;
        seg.clientId = me;
        seg.epoch = m_settings.text(SyncSettings::kEpoch);
        seg.seq = seq;
        // Metadata first; each large entry is read, uploaded and dropped one at a time.
        struct Row
        {
            SegmentOp op;
            std::int64_t rowid = 0;
        };
        std::vector<Row> rows = m_host.database().withSession([&](const Database::Session &s) {
            std::vector<Row> out;
            Statement st = s.prepare(
                "SELECT o.rowid, o.kind, o.entry_id, o.pinned, o.stamp, e.format, e.source_client_id, "
                "e.is_synthesized, e.is_virtual, e.size FROM sync_outbox o LEFT JOIN entries e "
                "ON e.id = o.entry_id AND o.kind = ?2 WHERE o.seq = ?1 ORDER BY o.rowid");
            st.bindInt64(1, seq).bindInt64(2, int(SyncRecords::Kind::entry));
            while (st.step()) {
                Row r;
                r.rowid = st.columnInt64(0);
                const auto kind = SyncRecords::Kind(st.columnInt64(1));
                r.op.id = st.columnText(2);
                r.op.pinned = st.columnInt64(3) != 0;
                r.op.stamp = st.columnInt64(4);
                if (kind != SyncRecords::Kind::entry) {
                    r.op.kind = kind == SyncRecords::Kind::deletion ? SegmentOp::Kind::deletion
                                : kind == SyncRecords::Kind::clear  ? SegmentOp::Kind::clear
                                                                    : SegmentOp::Kind::pin;
                    out.push_back(std::move(r));
                    continue;
                }
                if (st.isNull(5))
                    continue; // deleted or evicted meanwhile
                r.op.format = st.columnText(5);
                r.op.sourceClientId = st.columnText(6);
                if (r.op.sourceClientId.empty())
                    r.op.sourceClientId = me;
                r.op.isSynthesized = st.columnInt64(7) != 0;
                r.op.isVirtual = st.columnInt64(8) != 0;
                r.op.size = st.columnInt64(9);
                r.op.inlineData = r.op.size <= std::int64_t(kInlineEntryBytes);
                out.push_back(std::move(r));
            }
            return out;
        });
        auto readData = [&](const std::string &id) {
            return m_host.database().withSession([&](const Database::Session &s) {
                Statement st = s.prepare("SELECT d.rowid FROM entry_data d JOIN entries e ON e.id = d.entry_id "
                                         "WHERE d.entry_id = ?1");
                st.bindText(1, id);
                return st.step() ? s.readBlob("entry_data", "data", st.columnInt64(0)) : wire::Bytes{};
            });
        };
        for (Row &r : rows) {
            if (r.op.kind != SegmentOp::Kind::entry) {
                seg.ops.push_back(std::move(r.op));
                continue;
            }
            wire::Bytes data = readData(r.op.id);
            if (data.empty())
                continue; // evicted meanwhile
            if (r.op.inlineData) {
                r.op.data = std::move(data);
            } else if (sealed) {
                // Plain and sealed bytes of this one entry are held together for a moment.
                const std::string where = sealedBlobPath(keys, keys.current(), me, r.op.id);
                const wire::Bytes box = crypto::sealFile(keys, blobPlace(spaceId, where), data);
                wire::Bytes().swap(data);
                store.put(where, box);
            } else {
                store.put(blobPath(me, r.op.id), data);
            }
            seg.ops.push_back(std::move(r.op));
        }
        if (sealed)
            store.put(segmentPath(me, seq), crypto::sealFile(keys, segmentPlace(spaceId, me, seg.epoch, seq),
                                                            writeSegment(seg)));
        else
            store.put(segmentPath(me, seq), writeSegment(seg));
        seg.ops.clear();
        if (const char *crash = std::getenv("TALLYBIRD_SYNC_TEST_CRASH"); crash && std::string(crash) == "after-segment")
            std::_Exit(9); // tests: die between two uploads of one run
        writeDeviceFile(store, seq);
        m_host.database().transaction([&](const Database::Session &s) {
            Statement done = s.prepare("DELETE FROM sync_outbox WHERE seq = ?1");
            done.bindInt64(1, seq).run();
            SettingsStore::setInteger(s, SyncSettings::kHead, seq);
        });
    }
}

void SyncRun::publishClients(std::int64_t serverNowMs, const std::set<std::string> &listed)
{
    // A device that left removed its device file; its entries stay, the device goes.
    std::vector<ClientEntry> clients;
    std::vector<link::PeerRecord> seen;
    for (const auto &[id, peer] : m_peers) {
        // Only devices whose file was read: a listed name alone is no device.
        if (!listed.count(id) || !peer.read)
            continue;
        ClientEntry c;
        c.clientId = id;
        c.name = peer.name;
        c.coreStamp = peer.modifiedMs;
        const std::int64_t age = serverNowMs - peer.modifiedMs;
        const std::int64_t limit = std::max<std::int64_t>(
            std::chrono::milliseconds(m_timing.offlineAfter).count(),
            std::int64_t(peer.intervalSeconds) * 3000);
        // Without a direct link, a device that still syncs is known but not reachable.
        c.status = age > limit ? ClientStatus::offline : ClientStatus::disconnected;
        seen.push_back(link::PeerRecord{id, peer.name, peer.link, c.status == ClientStatus::offline});
        clients.push_back(std::move(c));
    }
    m_hooks.devicesListed(std::move(clients));
    m_host.devicesSeen(std::move(seen));
}

} // namespace tallybird::core::sync
