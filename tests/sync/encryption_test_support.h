#pragma once

// Encrypted sync spaces in the process scenarios: a device's encryption state as sync_host
// reports it, the join of a waiting device by code, a reader that opens the served folder's
// files with the space keys (taken from the space's recovery box, as a device would), the
// device key pair a data folder keeps sealed, and a byte search over every file of a folder.

#include "secret_vault.h"
#include "space_crypto.h"
#include "space_files.h"
#include "sync_test_support.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sqlite3.h>

#include <optional>

namespace tallybird::test {

namespace crypto = core::sync::crypto;

// What the environment of a device needs so that a space it creates is encrypted (the other
// process suites make plain spaces).
inline QStringList encryptedSpaces() { return {"TALLYBIRD_SYNC_TEST_PLAIN_SPACES="}; }

// "encstate" of sync_host.
struct EncryptionView
{
    struct Member
    {
        QString id, name, code, via;
        bool self = false, approved = false, waiting = false;
    };
    QString status, code, approver, approverName, error;
    bool confirmed = false;
    int recovery = 0, generation = 0;
    std::vector<Member> devices;
    QStringList raw;

    const Member *device(const QString &id) const
    {
        for (const Member &m : devices)
            if (m.id == id)
                return &m;
        return nullptr;
    }
    // The code shown for a join under way with `id` ("" when none).
    QString codeFor(const QString &id) const
    {
        const Member *m = device(id);
        return m ? m->code : QString();
    }
};

inline QMap<QString, QString> fieldsOf(const QString &line)
{
    QMap<QString, QString> out;
    static const QRegularExpression re("(\\w+)=(.*?)(?= \\w+=|$)");
    for (auto it = re.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        const QString v = m.captured(2);
        out[m.captured(1)] = v == "-" ? QString() : v;
    }
    return out;
}

inline EncryptionView encryptionOf(Device &d)
{
    EncryptionView v;
    v.raw = d.cmd("encstate");
    for (const QString &l : v.raw) {
        const auto f = fieldsOf(l);
        if (l.startsWith("enc ")) {
            v.status = f.value("status");
            v.code = f.value("code");
            v.approver = f.value("approver");
            v.approverName = f.value("approverName");
            v.error = f.value("error");
            v.confirmed = f.value("confirmed") == "1";
            v.recovery = f.value("recovery").toInt();
            v.generation = f.value("generation").toInt();
        } else if (l.startsWith("device ")) {
            EncryptionView::Member m;
            m.id = l.section(' ', 1, 1);
            m.self = f.value("this") == "1";
            m.approved = f.value("approved") == "1";
            m.waiting = f.value("waiting") == "1";
            m.code = f.value("code");
            m.via = f.value("via");
            m.name = f.value("name");
            v.devices.push_back(m);
        }
    }
    return v;
}

inline QString encryptionStatus(Device &d) { return encryptionOf(d).status; }

// The answer of an encryption action: "ok", "key TEXT" or "error TEXT".
inline QString action(Device &d, const QString &line) { return d.cmd(line).value(0); }

// Every error the device reports: the sync state's and the encryption state's.
inline QString errorsOf(Device &d) { return d.state("error") + " | " + encryptionOf(d).error; }

// Joins `joining` (waiting in the space) through `approver` (which holds the keys): starts the
// exchange (unless one is under way), checks that both show the same code, confirms it on the joining device and
// approves it. Answers "" or what went wrong; `via` gets how the code was made. `overLink`:
// first waits until the approver reaches the joining device's link.
inline QString joinByCode(Device &approver, Device &joining, QString *via = nullptr, bool overLink = false,
                          int ms = 30000)
{
    const QString joiningId = joining.state("clientId");
    const QString approverId = approver.state("clientId");
    if (overLink && !eventually([&] {
            for (const QString &l : approver.cmd("peers"))
                if (l.startsWith("peer " + joiningId + " lan"))
                    return true;
            return false;
        }, ms))
        return "the approver does not reach the link: " + approver.cmd("peers").join(" / ");
    if (!eventually([&] {
            const EncryptionView j = encryptionOf(joining);
            const EncryptionView::Member *m = encryptionOf(approver).device(joiningId);
            return j.status == "waiting" && m && m->waiting;
        }, ms))
        return "the approver does not see the device waiting: " + encryptionOf(approver).raw.join(" / ") +
               " // joining: " + encryptionOf(joining).raw.join(" / ");
    // An exchange already under way (its code shown) is carried on, not started again.
    if (encryptionOf(approver).codeFor(joiningId).isEmpty()) {
        const QString started = action(approver, "approvestart " + joiningId);
        if (started != "ok")
            return "approvestart: " + started;
    }
    QString shownThere, shownHere;
    if (!eventually([&] {
            const EncryptionView a = encryptionOf(approver), j = encryptionOf(joining);
            shownThere = a.codeFor(joiningId);
            shownHere = j.code;
            if (via && a.device(joiningId))
                *via = a.device(joiningId)->via;
            return !shownThere.isEmpty() && !shownHere.isEmpty();
        }, ms))
        return "no code on both sides: " + encryptionOf(approver).raw.join(" / ") + " // " +
               encryptionOf(joining).raw.join(" / ");
    if (shownThere != shownHere)
        return "the codes differ: " + shownThere + " and " + shownHere;
    if (!QRegularExpression("^\\d{6}$").match(shownHere).hasMatch())
        return "not six digits: " + shownHere;
    const EncryptionView j = encryptionOf(joining);
    if (j.approver != approverId)
        return "the joining device names another approver: " + j.approver;
    const QString confirmed = action(joining, "confirm " + shownHere);
    if (confirmed != "ok")
        return "confirm: " + confirmed;
    const QString approved = action(approver, "approve " + joiningId + " " + shownThere);
    if (approved != "ok")
        return "approve: " + approved;
    if (!eventually([&] { return encryptionStatus(joining) == "on"; }, ms))
        return "the joining device did not get the keys: " + encryptionOf(joining).raw.join(" / ");
    return {};
}

inline wire::Bytes bytesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return wire::Bytes(b.begin(), b.end());
}

inline bool writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray qbytes(const wire::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// The served folder of a space, read with its keys.
class SpaceReader
{
public:
    // `root`: the served folder (the space is its Tallybird folder).
    explicit SpaceReader(const QString &root) : m_space(root + "/Tallybird") {}

    QString path(const std::string &relative) const { return m_space + "/" + QString::fromStdString(relative); }
    core::sync::EncryptedSpaceConfig config() const
    {
        return core::sync::parseEncryptedSpaceConfig(bytesOf(m_space + "/.configuration.json"));
    }
    // Opens the config's recovery box with `secret`; throws what it throws.
    void unlock(const QString &secret)
    {
        const auto c = config();
        if (!c.encryption || !c.encryption->recovery)
            throw std::runtime_error("the space has no recovery box");
        m_spaceId = c.plain.spaceId;
        m_keys = crypto::openRecoveryBox(*c.encryption->recovery, m_spaceId, secret.toStdString());
    }
    const crypto::SpaceKeys &keys() const { return m_keys; }
    const std::string &spaceId() const { return m_spaceId; }

    core::sync::DeviceBody body(const QString &clientId) const
    {
        const std::string id = clientId.toStdString();
        const auto envelope =
            core::sync::parseDeviceEnvelope(bytesOf(path(core::sync::deviceFilePath(id))), id);
        return core::sync::openDeviceBody(m_keys, m_spaceId, id, envelope.sealedBody);
    }
    // The seqs of the device's published segment files.
    std::vector<std::int64_t> seqs(const QString &clientId) const
    {
        std::vector<std::int64_t> out;
        for (const QString &f : QDir(m_space + "/log/" + clientId).entryList({"*.seg"}, QDir::Files, QDir::Name))
            out.push_back(f.section('.', 0, 0).toLongLong(nullptr, 16));
        return out;
    }
    core::sync::Segment segment(const QString &clientId, std::int64_t seq, const std::string &epoch) const
    {
        namespace s = core::sync;
        const std::string id = clientId.toStdString();
        const wire::Bytes plain = crypto::openFile(m_keys, s::segmentPlace(m_spaceId, id, epoch, seq),
                                                   bytesOf(path(s::segmentPath(id, seq))), s::kMaxSegmentBytes);
        return s::parseSegment(plain, id, seq);
    }
    // The seq of the device's segment holding an entry with id `contentId`; 0 when none opens
    // with it (or the device file does not, as while it is being written).
    std::int64_t segmentWith(const QString &clientId, const QString &contentId) const
    {
        std::string epoch;
        try {
            epoch = body(clientId).epoch;
        } catch (const std::exception &) {
            return 0;
        }
        for (std::int64_t seq : seqs(clientId)) {
            try {
                for (const auto &op : segment(clientId, seq, epoch).ops)
                    if (op.id == contentId.toStdString())
                        return seq;
            } catch (const std::exception &) {
            }
        }
        return 0;
    }
    QString segmentFile(const QString &clientId, std::int64_t seq) const
    {
        return path(core::sync::segmentPath(clientId.toStdString(), seq));
    }
    QString blobFile(const QString &clientId, const QString &contentId, std::uint32_t generation = 0) const
    {
        return path(core::sync::sealedBlobPath(m_keys, generation ? generation : m_keys.current(),
                                               clientId.toStdString(), contentId.toStdString()));
    }

private:
    QString m_space;
    std::string m_spaceId;
    crypto::SpaceKeys m_keys;
};

// The key pair a data folder keeps sealed in its settings (opened with the folder's own vault
// key, which these tests keep in the folder: there is no keyring).
inline std::optional<crypto::KeyPair> deviceKeyPair(const QString &dataDir, QString *why)
{
    sqlite3 *db = nullptr;
    std::optional<crypto::KeyPair> out;
    if (sqlite3_open_v2((dataDir + "/tallybird.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        *why = "the database does not open";
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = 'cloud.deviceKeyPair'", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(st, 0));
        const wire::Bytes sealed(p, p + sqlite3_column_bytes(st, 0));
        try {
            core::SecretVault vault(dataDir.toStdString());
            const std::string clear = vault.open("cloud.deviceKeyPair", sealed);
            out = crypto::KeyPair::fromBytes(wire::Bytes(clear.begin(), clear.end()));
        } catch (const std::exception &e) {
            *why = QString("the sealed key pair does not open: ") + e.what();
        }
    } else {
        *why = "no cloud.deviceKeyPair setting";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Needle
{
    QString label;
    QByteArray bytes;
};

// Every secret as raw bytes, base64 and hex.
inline void addSecret(std::vector<Needle> &needles, const QString &label, const unsigned char *data, std::size_t n)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(n));
    needles.push_back({label, raw});
    needles.push_back({label + " (base64)", raw.toBase64()});
    needles.push_back({label + " (base64url)", raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)});
    needles.push_back({label + " (hex)", raw.toHex()});
}

// "file: label" for every needle found in a file under `dir` (or in `dir` itself when a file).
inline QStringList filesContaining(const QString &dir, const std::vector<Needle> &needles)
{
    QStringList found;
    QStringList files;
    if (QFileInfo(dir).isFile())
        files << dir;
    for (QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = f.readAll();
        for (const Needle &n : needles)
            if (!n.bytes.isEmpty() && all.contains(n.bytes))
                found << path + ": " + n.label;
    }
    return found;
}

// True when `size` is what a sealed file holding a whole number of 1 KiB blocks measures.
inline bool sealedSizeIsPadded(qint64 size)
{
    for (qint64 blocks = 1; blocks * 1024 <= size; ++blocks)
        if (qint64(crypto::sealedSize(std::size_t(blocks * 1024 - 1))) == size)
            return true;
    return false;
}

} // namespace tallybird::test
