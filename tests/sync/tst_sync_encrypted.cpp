// Encrypted sync spaces between real core processes: each device is a sync_host process (the
// real core behind its C interface) with its own data folder, sharing a WebDAV server (rclone,
// Apache with Digest) or an OAuth provider's fake started per test on loopback. Devices join by
// code over the device link and through the storage, by the recovery key or passphrase; files
// written straight into the served folder are refused; keys and contents never show in the
// clear, neither on the server nor in a data folder.

#include "cloud_fake.h"
#include "content_id.h"
#include "encryption_test_support.h"
#include "formats.h"
#include "test_env.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tallybird;
using namespace tallybird::test;
namespace s = tallybird::core::sync;

namespace {

// One kind of remote: rclone, Apache, or an OAuth provider's fake.
struct Backend
{
    explicit Backend(const QString &kind)
    {
        if (kind == "rclone")
            rclone = std::make_unique<RcloneServer>();
        else if (kind == "apache")
            apache = std::make_unique<ApacheServer>();
        else
            fake = std::make_unique<CloudFake>(kind);
    }
    bool ready() const { return rclone ? rclone->port() != 0 : apache ? apache->ready() : fake->port() != 0; }
    // The served folder ("" for a fake: it keeps files its own way).
    QString root() const { return rclone ? rclone->root() : apache ? apache->root() : QString(); }
    QString password() const { return rclone ? rclone->pass() : apache ? apache->pass() : QString(); }
    QStringList env() const
    {
        QStringList e = encryptedSpaces();
        if (fake)
            e << fake->variable() + "=" + fake->url() << fake->clientVariable() + "=test-client";
        return e;
    }
    QString connect(Device &d)
    {
        if (rclone)
            return d.save(*rclone);
        if (apache)
            return d.save(*apache);
        const QJsonObject g = fake->grant();
        return d.cmd(QString("oauth %1 %2 %3 1")
                         .arg(fake->provider(), g.value("access_token").toString(), g.value("refresh_token").toString()))
            .value(0);
    }

    std::unique_ptr<RcloneServer> rclone;
    std::unique_ptr<ApacheServer> apache;
    std::unique_ptr<CloudFake> fake;
};

// A device whose link cannot start (its only address is not on this machine): joins go
// through the storage.
QStringList withoutLink(QStringList env) { return env << "TALLYBIRD_LINK_ADDRESS=192.0.2.1"; }

bool hasAll(Device &d, const QStringList &ids)
{
    const auto items = d.list();
    return std::all_of(ids.begin(), ids.end(), [&](const QString &id) {
        return std::count_if(items.begin(), items.end(), [&](const auto &i) { return i.id == id && i.intact; }) == 1;
    });
}

QString randomText(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QString out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out += QChar('a' + int(gen.bounded(26)));
    return out;
}

QString textId(const QString &text)
{
    const QByteArray u = text.toUtf8();
    return QString::fromStdString(core::ContentId::compute(
        formats::formatName(formats::Format::plainText), wire::Bytes(u.begin(), u.end())));
}

QString dump(Device &d)
{
    return d.running() ? d.cmd("state").join('\n') + "\n" + encryptionOf(d).raw.join('\n')
                       : "the device is not running; its log:\n" + d.log().right(2000);
}

// The space file on the server holds a recovery box (a device that connects meanwhile could
// read the file half written: rclone writes in place).
bool recoveryPublished(const QString &root)
{
    try {
        const auto c = SpaceReader(root).config();
        return c.encryption && c.encryption->recovery;
    } catch (const std::exception &) {
        return false;
    }
}

// Saves the server's settings on `d`; true when it connected (else the answer is in its log
// of the test, by dump()).
bool connects(Device &d, const RcloneServer &dav)
{
    const QString saved = d.save(dav);
    if (!saved.contains("connected=1"))
        qWarning("save answered: %s", qPrintable(saved));
    return saved.contains("connected=1");
}

// The secrets of a space and of its devices, for byte searches: every space key the recovery
// box opens, each device's secret key, the recovery key's text.
std::vector<Needle> secretsOf(const SpaceReader &space, const std::vector<Device *> &devices,
                              const QString &recoveryKey, QString *why)
{
    std::vector<Needle> needles;
    for (const auto &[generation, key] : space.keys().generations)
        addSecret(needles, QString("space key %1").arg(generation), key.data(), key.size());
    for (Device *d : devices) {
        const auto pair = deviceKeyPair(d->dataDir(), why);
        if (!pair)
            return {};
        // The pair opened is the one the device publishes.
        const auto envelope = s::parseDeviceEnvelope(
            bytesOf(space.path(s::deviceFilePath(d->state("clientId").toStdString()))), d->state("clientId").toStdString());
        if (envelope.publicKey != pair->publicKey) {
            *why = "the key pair in " + d->dataDir() + " is not the published one";
            return {};
        }
        addSecret(needles, "secret key of " + d->dataDir(), pair->secretKey.data(), pair->secretKey.size());
    }
    needles.push_back({"recovery key", recoveryKey.toUtf8()});
    return needles;
}

// Every file of every data folder (database, WAL, key files, the core's log beside it) is free
// of every secret.
QStringList secretsFound(const std::vector<Device *> &devices, const std::vector<Needle> &needles)
{
    QStringList found;
    for (Device *d : devices)
        found << filesContaining(d->dataDir(), needles) << filesContaining(d->dataDir() + ".log", needles);
    return found;
}

} // namespace

class TstSyncEncrypted : public QObject
{
    Q_OBJECT

    QString m_root;
    int m_n = 0;
    QString dir(const QString &name) { return m_root + "/" + QString::number(++m_n) + "-" + name; }

private slots:
    void initTestCase()
    {
        m_root = isolateEnvironment();
        if (QProcess::execute("rclone", {"version"}) != 0)
            QFAIL("rclone is missing: run scripts/deps");
    }

    void convergeAndJoin_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rclone") << "rclone";
        QTest::newRow("apache digest") << "apache";
        QTest::newRow("dropbox fake") << "dropbox";
        QTest::newRow("google drive fake") << "gdrive";
        QTest::newRow("onedrive fake") << "onedrive";
    }
    // A makes the space; B joins by code over the link, C (no link) through the storage, both
    // codes shown alike on the two sides; texts, a file list and a blob reach every device.
    // The server holds none of the texts, names, content ids or the password, and sealed
    // files come in whole 1 KiB blocks; no data folder holds a key in the clear.
    void convergeAndJoin()
    {
        QFETCH(QString, kind);
        Backend remote(kind);
        QVERIFY2(remote.ready(), qPrintable(kind + " did not start: run scripts/deps"));
        Device a(dir("a"), remote.env()), b(dir("b"), remote.env()), c(dir("c"), withoutLink(remote.env()));
        const QStringList names{"Desk Alpha", "Laptop Bravo", "Tablet Charlie"};
        QCOMPARE(a.cmd("name " + names[0]).value(0), QString("ok"));
        QCOMPARE(b.cmd("name " + names[1]).value(0), QString("ok"));
        QCOMPARE(c.cmd("name " + names[2]).value(0), QString("ok"));
        QVERIFY2(remote.connect(a).contains("connected=1"), qPrintable(dump(a)));
        QVERIFY2(eventually([&] { return encryptionStatus(a) == "on"; }), qPrintable(dump(a)));
        const QString recovery = action(a, "recovery");
        QVERIFY2(recovery.startsWith("key "), qPrintable(recovery));
        QVERIFY(eventually([&] { return encryptionOf(a).recovery == 1; }));
        if (!remote.root().isEmpty())
            QVERIFY(eventually([&] { return recoveryPublished(remote.root()); }));
        QVERIFY(remote.connect(b).contains("connected=1"));
        QVERIFY(remote.connect(c).contains("connected=1"));
        QCOMPARE(a.state("userId"), b.state("userId"));
        const QString idA = a.state("clientId"), idB = b.state("clientId"), idC = c.state("clientId");

        // Before its join a device reads nothing: A's first copy waits for B and C.
        const QString early = a.add("text", "copied before anyone joined");
        QString via;
        const QString joinedB = joinByCode(a, b, &via, true);
        QVERIFY2(joinedB.isEmpty(), qPrintable(joinedB));
        QCOMPARE(via, QString("link"));
        // A wrong code is refused and leaves the exchange open.
        QVERIFY(eventually([&] { return encryptionOf(a).device(idC) && encryptionOf(a).device(idC)->waiting; }));
        QCOMPARE(action(a, "approvestart " + idC), QString("ok"));
        QString codeC;
        QVERIFY2(eventually([&] { return !(codeC = encryptionOf(a).codeFor(idC)).isEmpty(); }), qPrintable(dump(a)));
        const QString wrong = codeC == "000000" ? "000001" : "000000";
        QVERIFY(action(a, "approve " + idC + " " + wrong).startsWith("error "));
        QVERIFY(action(c, "confirm " + wrong).startsWith("error "));
        QCOMPARE(encryptionStatus(c), QString("waiting"));
        const QString joinedC = joinByCode(a, c, &via);
        QVERIFY2(joinedC.isEmpty(), qPrintable(joinedC));
        QCOMPARE(via, QString("storage"));

        const QStringList texts{"hello from alpha, in confidence", "charlie's clipboard line"};
        const QString fileList = "file:///tmp/quarterly-report-draft.odt\\nfile:///tmp/holiday-plans.txt";
        const QString t1 = a.add("text", texts[0]);
        const QString large = a.add("image", "700000 2"); // above the inline limit: a blob
        const QString files = b.add("files", fileList);
        const QString t2 = c.add("text", texts[1]);
        const QStringList all{early, t1, large, files, t2};
        for (Device *d : {&a, &b, &c})
            QVERIFY2(eventually([&] { return hasAll(*d, all); }, 30000), qPrintable(dump(*d)));
        QCOMPARE(b.list().size(), std::size_t(all.size()));
        for (Device *d : {&a, &b, &c}) {
            const EncryptionView v = encryptionOf(*d);
            QCOMPARE(v.status, QString("on"));
            QCOMPARE(v.generation, 1);
            QCOMPARE(int(v.devices.size()), 3);
            for (const auto &m : v.devices)
                QVERIFY2(m.approved && !m.waiting, qPrintable(v.raw.join('\n')));
        }
        // Names are opened on the devices that hold the keys.
        QVERIFY(eventually([&] {
            const EncryptionView v = encryptionOf(c);
            return v.device(idA) && v.device(idA)->name == names[0] && v.device(idB) && v.device(idB)->name == names[1];
        }));
        QVERIFY2(eventually([&] { return a.state("error").isEmpty() && c.state("error").isEmpty(); }), qPrintable(dump(a)));

        if (remote.root().isEmpty())
            return;
        // The served folder: search every byte of every file.
        std::vector<Needle> visible;
        for (const QString &t : texts + names)
            visible.push_back({t, t.toUtf8()});
        visible.push_back({"text copied before the join", QByteArray("copied before anyone joined")});
        for (const QString &path : {QString("quarterly-report-draft"), QString("holiday-plans")})
            visible.push_back({path, path.toUtf8()});
        QCOMPARE(t1, textId(texts[0])); // the ids searched for are the core's content ids
        for (const QString &id : all)
            visible.push_back({"content id " + id, id.toUtf8()});
        visible.push_back({"the password", remote.password().toUtf8()});
        SpaceReader space(remote.root());
        space.unlock(recovery.mid(4));
        QString why;
        std::vector<Device *> devices{&a, &b, &c};
        const std::vector<Needle> secrets = secretsOf(space, devices, recovery.mid(4), &why);
        QVERIFY2(!secrets.empty(), qPrintable(why));
        visible.insert(visible.end(), secrets.begin(), secrets.end());
        const QStringList onServer = filesContaining(remote.root(), visible);
        QVERIFY2(onServer.isEmpty(), qPrintable(onServer.join('\n')));
        int sealed = 0;
        for (QDirIterator it(remote.root() + "/Tallybird", QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (!path.contains("/log/") && !path.contains("/blobs/"))
                continue;
            ++sealed;
            QVERIFY2(bytesOf(path).size() > 5 && qbytes(bytesOf(path)).startsWith("TBENC"), qPrintable(path));
            QVERIFY2(sealedSizeIsPadded(QFileInfo(path).size()), qPrintable(path));
        }
        QVERIFY(sealed >= 4); // three logs and the blob
        // The blob is found under its keyed name, not its content id.
        QVERIFY(QFile::exists(space.blobFile(idA, large)));
        const QStringList inData = secretsFound(devices, secrets);
        QVERIFY2(inData.isEmpty(), qPrintable(inData.join('\n')));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("forgery");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tampered") << "tampered" << "does not open";
        QTest::newRow("truncated at a chunk boundary") << "truncated" << "cut short";
        QTest::newRow("replayed under another seq") << "replayed" << "does not open";
        QTest::newRow("blob renamed") << "renamed" << "does not open";
        QTest::newRow("moved to another device") << "moved" << "does not open";
    }
    // Files changed straight in the served folder while B is stopped: B, started again,
    // refuses each, does not import what it held, and its lastError names the file and why.
    void refusedFiles()
    {
        QFETCH(QString, forgery);
        QFETCH(QString, reason);
        RcloneServer dav;
        const QString dirB = dir("b");
        Device a(dir("a"), encryptedSpaces());
        auto b = std::make_unique<Device>(dirB, encryptedSpaces());
        std::unique_ptr<Device> c;
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        QVERIFY(eventually([&] { return encryptionStatus(a) == "on"; }));
        const QString recovery = action(a, "recovery").mid(4);
        QVERIFY(eventually([&] { return recoveryPublished(dav.root()); }));
        QVERIFY2(connects(*b, dav), qPrintable(dump(*b)));
        QString joined = joinByCode(a, *b, nullptr, true);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        if (forgery == "moved") {
            c = std::make_unique<Device>(dir("c"), encryptedSpaces());
            QVERIFY2(connects(*c, dav), qPrintable(dump(*c)));
            joined = joinByCode(a, *c, nullptr, true);
            QVERIFY2(joined.isEmpty(), qPrintable(joined));
        }
        const QString idA = a.state("clientId");
        const QString before = a.add("text", "before the forgery");
        QVERIFY(eventually([&] { return b->has(before); }));
        b.reset(); // stopped by its PID

        SpaceReader space(dav.root());
        QVERIFY_THROWS_NO_EXCEPTION(space.unlock(recovery));
        QString victim, control, target;
        // Waits for the segment of `writer` that holds `id`; answers its seq.
        auto segmentOf = [&](const QString &writer, const QString &id) {
            std::int64_t seq = 0;
            eventually([&] { return (seq = space.segmentWith(writer, id)) != 0; });
            return seq;
        };
        if (forgery == "tampered" || forgery == "replayed" || forgery == "truncated") {
            victim = a.add("text", forgery == "truncated" ? randomText(150000, 5) : "the victim of " + forgery);
            const std::int64_t seq = segmentOf(idA, victim);
            QVERIFY(seq > 1);
            target = space.segmentFile(idA, seq);
            QByteArray bytes = qbytes(bytesOf(target));
            if (forgery == "tampered") {
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
            } else if (forgery == "truncated") {
                // Two whole chunks of three: every chunk left opens, the final mark is gone.
                const qsizetype cut = 34 + 2 * qsizetype(crypto::kChunkBytes + 17);
                QVERIFY2(bytes.size() > cut + 17, qPrintable(QString::number(bytes.size())));
                bytes.truncate(cut);
            } else {
                bytes = qbytes(bytesOf(space.segmentFile(idA, seq - 1)));
            }
            QVERIFY(writeBytes(target, bytes));
        } else if (forgery == "renamed") {
            control = a.add("image", "700000 11");
            victim = a.add("image", "700001 12");
            QVERIFY(eventually([&] { return segmentOf(idA, victim) && QFile::exists(space.blobFile(idA, victim)); }));
            target = space.blobFile(idA, victim);
            QVERIFY(writeBytes(target, qbytes(bytesOf(space.blobFile(idA, control)))));
        } else {
            const QString idC = c->state("clientId");
            control = a.add("text", "A's entry, copied into C's folder");
            victim = c->add("text", "C's entry, overwritten");
            const std::int64_t from = segmentOf(idA, control), seq = segmentOf(idC, victim);
            QVERIFY(from && seq);
            c.reset(); // it would notice its log changed
            target = space.segmentFile(idC, seq);
            QVERIFY(writeBytes(target, qbytes(bytesOf(space.segmentFile(idA, from)))));
        }
        const QString relative = target.mid(dav.root().size() + QString("/Tallybird/").size());

        b = std::make_unique<Device>(dirB, encryptedSpaces());
        // A few runs of B after its start: what it imports it has imported by then.
        QVERIFY(eventually([&] { return b->state("lastSyncAt").toLongLong() > 0; }));
        const qint64 firstRun = b->state("lastSyncAt").toLongLong();
        QVERIFY(eventually([&] { return b->state("lastSyncAt").toLongLong() > firstRun + 2000; }));
        if (!control.isEmpty())
            QVERIFY2(eventually([&] { return b->has(control); }), qPrintable(dump(*b)));
        QVERIFY(!b->has(victim));
        QVERIFY(b->has(before));
        QVERIFY2(eventually([&] {
                     const QString e = errorsOf(*b);
                     return e.contains(relative) && e.contains(reason);
                 }, 10000),
                 qPrintable(relative + "\n" + dump(*b)));
    }

    // A device that has no key yet imports nothing, publishes nothing and says why.
    void withoutKeyNothingMoves()
    {
        RcloneServer dav;
        Device a(dir("a"), encryptedSpaces()), b(dir("b"), encryptedSpaces());
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        const QString fromA = a.add("text", "held back from a device without the key");
        const QString fromB = b.add("text", "kept on the device without the key");
        QVERIFY2(connects(b, dav), qPrintable(dump(b)));
        const QString idA = a.state("clientId"), idB = b.state("clientId");
        QVERIFY(eventually([&] { return !QDir(dav.root() + "/Tallybird/log/" + idA).entryList(QDir::Files).isEmpty(); }));
        QVERIFY2(eventually([&] { return errorsOf(b).contains("has no key"); }), qPrintable(dump(b)));
        QCOMPARE(encryptionStatus(b), QString("waiting"));
        // Several runs later B still holds only its own entry.
        const qint64 seen = b.state("lastSyncAt").toLongLong();
        QVERIFY(eventually([&] { return b.state("lastSyncAt").toLongLong() > seen + 2000; }));
        const auto items = b.list();
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items.front().id, fromB);
        QVERIFY(!a.has(fromB));
        QVERIFY(QDir(dav.root() + "/Tallybird/log/" + idB).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(dav.root() + "/Tallybird/blobs/" + idB).entryList(QDir::Files).isEmpty());
        const auto envelope = s::parseDeviceEnvelope(
            bytesOf(dav.root() + "/Tallybird/devices/" + idB + ".json"), idB.toStdString());
        QVERIFY(envelope.join.has_value());
        QVERIFY(envelope.sealedBody.empty());
        QVERIFY(errorsOf(b).contains("has no key"));
        QVERIFY(!b.has(fromA));
    }

    // The recovery key lets a fresh device in without another device; a passphrase replaces
    // it, after which the old key no longer opens the space.
    void recovery()
    {
        RcloneServer dav;
        Device a(dir("a"), encryptedSpaces());
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        QVERIFY(eventually([&] { return encryptionStatus(a) == "on"; }));
        const QString key = action(a, "recovery").mid(4);
        QVERIFY(eventually([&] { return recoveryPublished(dav.root()); }));
        QVERIFY2(QRegularExpression("^[A-Z]{5}(-[A-Z]{5}){5}$").match(key).hasMatch(), qPrintable(key));
        const QString fromA = a.add("text", "before the recovery");

        Device d(dir("d"), encryptedSpaces());
        QVERIFY2(connects(d, dav), qPrintable(dump(d)));
        QVERIFY(eventually([&] { return encryptionStatus(d) == "waiting"; }));
        // A well-formed key of another space, and a mistyped one.
        QString other = key;
        other[0] = other[0] == 'A' ? QChar('B') : QChar('A');
        QVERIFY(action(d, "recoverwith " + other).startsWith("error "));
        QVERIFY(action(d, "recoverwith not a key").startsWith("error "));
        QCOMPARE(encryptionStatus(d), QString("waiting"));
        QCOMPARE(action(d, "recoverwith " + key.toLower()), QString("ok"));
        QVERIFY2(eventually([&] { return encryptionStatus(d) == "on"; }), qPrintable(dump(d)));
        QVERIFY2(eventually([&] { return d.has(fromA); }), qPrintable(dump(d)));
        const QString fromD = d.add("text", "from the recovered device");
        QVERIFY(eventually([&] { return a.has(fromD); }));

        QVERIFY(action(a, "recovery short").startsWith("error ")); // under eight characters
        QCOMPARE(action(a, "recovery correct horse battery staple"), QString("ok"));
        QVERIFY(eventually([&] { return encryptionOf(a).recovery == 2; }));
        QVERIFY(eventually([&] {
            try {
                const auto c = SpaceReader(dav.root()).config();
                return c.encryption && c.encryption->recovery &&
                       c.encryption->recovery->kind == crypto::RecoveryBox::Kind::passphrase;
            } catch (const std::exception &) {
                return false;
            }
        }));
        Device e(dir("e"), encryptedSpaces());
        QVERIFY2(connects(e, dav), qPrintable(dump(e)));
        QVERIFY(eventually([&] { return encryptionStatus(e) == "waiting" && encryptionOf(e).recovery == 2; }));
        QVERIFY(action(e, "recoverwith " + key).startsWith("error "));
        QCOMPARE(action(e, "recoverwith correct horse battery staple"), QString("ok"));
        QVERIFY(eventually([&] { return e.has(fromA) && e.has(fromD); }));
    }

    // B taken out of the space: the others move to a new key generation and keep syncing;
    // B gets nothing new and knows it was removed.
    void removal()
    {
        RcloneServer dav;
        Device a(dir("a"), encryptedSpaces()), b(dir("b"), encryptedSpaces()), c(dir("c"), encryptedSpaces());
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        QVERIFY(eventually([&] { return encryptionStatus(a) == "on"; }));
        QVERIFY2(connects(b, dav), qPrintable(dump(b)));
        QVERIFY2(connects(c, dav), qPrintable(dump(c)));
        for (Device *d : {&b, &c}) {
            const QString joined = joinByCode(a, *d, nullptr, true);
            QVERIFY2(joined.isEmpty(), qPrintable(joined));
        }
        const QString first = a.add("text", "everyone has this");
        for (Device *d : {&b, &c})
            QVERIFY(eventually([&] { return d->has(first); }));
        const QString idA = a.state("clientId"), idB = b.state("clientId");

        QCOMPARE(action(a, "remove " + idB), QString("ok"));
        QVERIFY(eventually([&] { return encryptionOf(a).generation == 2; }));
        QVERIFY2(eventually([&] { return encryptionOf(c).generation == 2; }), qPrintable(dump(c)));
        QVERIFY2(eventually([&] { return encryptionStatus(b) == "waiting"; }), qPrintable(dump(b)));
        QVERIFY(!QFile::exists(dav.root() + "/Tallybird/keys/" + idB + ".json"));
        const QString x = a.add("text", "after the removal, from a");
        const QString y = c.add("text", "after the removal, from c");
        QVERIFY2(eventually([&] { return c.has(x) && a.has(y); }), qPrintable(dump(c)));
        // What A wrote since is sealed under the new generation.
        SpaceReader space(dav.root());
        const auto seqs = space.seqs(idA);
        QVERIFY(!seqs.empty());
        QCOMPARE(crypto::sealedGeneration(bytesOf(space.segmentFile(idA, seqs.back()))),
                 std::optional<std::uint32_t>(2));
        // Several of B's runs later it still has neither.
        const qint64 seen = b.state("lastSyncAt").toLongLong();
        QVERIFY(eventually([&] { return b.state("lastSyncAt").toLongLong() > seen + 2000; }));
        QVERIFY(b.has(first));
        QVERIFY(!b.has(x) && !b.has(y));
        QVERIFY(encryptionOf(a).device(idB) == nullptr || !encryptionOf(a).device(idB)->approved);
    }

    // Reset from a device with no way in: a new space key; the devices of the old key wait,
    // and once approved again republish their history.
    void reset()
    {
        RcloneServer dav;
        Device a(dir("a"), encryptedSpaces()), b(dir("b"), encryptedSpaces()), c(dir("c"), encryptedSpaces());
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        QVERIFY(eventually([&] { return encryptionStatus(a) == "on"; }));
        QVERIFY2(connects(b, dav), qPrintable(dump(b)));
        QString joined = joinByCode(a, b, nullptr, true);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        const QString fromA = a.add("text", "A's entry from the first key");
        const QString fromB = b.add("text", "B's entry from the first key");
        QVERIFY(eventually([&] { return a.has(fromB) && b.has(fromA); }));
        const std::string oldKeyId = SpaceReader(dav.root()).config().encryption->keyId;

        QVERIFY2(connects(c, dav), qPrintable(dump(c)));
        QVERIFY(eventually([&] { return encryptionStatus(c) == "waiting"; }));
        const QString key = action(c, "encreset");
        QVERIFY2(key.startsWith("key "), qPrintable(key));
        QVERIFY(eventually([&] { return encryptionStatus(c) == "on"; }));
        QVERIFY(SpaceReader(dav.root()).config().encryption->keyId != oldKeyId);
        QVERIFY2(eventually([&] { return encryptionStatus(a) == "waiting" && encryptionStatus(b) == "waiting"; }),
                 qPrintable(dump(a) + "\n" + dump(b)));
        joined = joinByCode(c, a, nullptr, true);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        QVERIFY2(eventually([&] { return c.has(fromA) && c.has(fromB); }, 30000), qPrintable(dump(c)));
        QCOMPARE(encryptionStatus(b), QString("waiting"));
        // The new space opens with the new recovery key.
        SpaceReader space(dav.root());
        QVERIFY_THROWS_NO_EXCEPTION(space.unlock(key.mid(4)));
    }

    // Two devices on a plain space with 1,000 entries between them move to encryption: every
    // entry stays on both, no plain segment or blob remains of either, and afterwards no data
    // folder file holds a key in the clear.
    void migration()
    {
        RcloneServer dav;
        const QStringList plain{"TALLYBIRD_SYNC_TEST_PLAIN_SPACES=1"};
        Device a(dir("a"), plain), b(dir("b"), plain);
        for (Device *d : {&a, &b})
            QCOMPARE(d->cmd("capacity 5000").value(0), QString("ok"));
        QVERIFY2(connects(a, dav), qPrintable(dump(a)));
        QVERIFY2(connects(b, dav), qPrintable(dump(b)));
        QCOMPARE(encryptionStatus(a), QString("plain"));
        QStringList ids;
        for (int i = 0; i < 500; ++i) {
            ids << a.add("text", QString("a's plain entry %1").arg(i));
            ids << b.add("text", QString("b's plain entry %1").arg(i));
        }
        ids << a.add("image", "700000 3"); // a plain blob
        for (Device *d : {&a, &b})
            QVERIFY2(eventually([&] { return hasAll(*d, ids); }, 60000), qPrintable(dump(*d)));
        const QString idA = a.state("clientId"), idB = b.state("clientId");
        const std::vector<Needle> plainTexts{{"a plain text", "a's plain entry 17"}, {"b plain text", "b's plain entry 17"}};
        // The search finds the texts while they are plain.
        const QString foundPlain = filesContaining(dav.root(), plainTexts).join('\n');
        QVERIFY2(foundPlain.contains(": a plain text") && foundPlain.contains(": b plain text"), qPrintable(foundPlain));

        const QString key = action(a, "encenable");
        QVERIFY2(key.startsWith("key "), qPrintable(key));
        QVERIFY(eventually([&] { return encryptionStatus(a) == "on"; }));
        QVERIFY2(eventually([&] { return encryptionStatus(b) == "waiting"; }), qPrintable(dump(b)));
        const QString joined = joinByCode(a, b, nullptr, true);
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        const QString after = b.add("text", "after the move");
        ids << after;
        QVERIFY(eventually([&] { return a.has(after); }));
        for (Device *d : {&a, &b})
            QVERIFY2(hasAll(*d, ids), qPrintable(dump(*d)));
        QCOMPARE(a.list().size(), std::size_t(ids.size()));
        QCOMPARE(b.list().size(), std::size_t(ids.size()));

        // Every file each device keeps in the space is sealed.
        auto plainFiles = [&] {
            QStringList out;
            for (const QString &id : {idA, idB})
                for (const char *folder : {"/log/", "/blobs/"})
                    for (QDirIterator it(dav.root() + "/Tallybird" + folder + id, QDir::Files); it.hasNext();) {
                        const QString path = it.next();
                        if (!qbytes(bytesOf(path)).startsWith("TBENC"))
                            out << path;
                    }
            return out;
        };
        QVERIFY2(eventually([&] { return plainFiles().isEmpty(); }, 30000), qPrintable(plainFiles().join('\n')));
        SpaceReader space(dav.root());
        QVERIFY_THROWS_NO_EXCEPTION(space.unlock(key.mid(4)));
        for (const QString &id : {idA, idB})
            QVERIFY2(!space.body(id).epoch.empty(), qPrintable(id));
        QVERIFY(!space.seqs(idA).empty() && !space.seqs(idB).empty());
        const QStringList onServer = filesContaining(dav.root(), plainTexts);
        QVERIFY2(onServer.isEmpty(), qPrintable(onServer.join('\n')));

        QString why;
        const std::vector<Device *> devices{&a, &b};
        const std::vector<Needle> secrets = secretsOf(space, devices, key.mid(4), &why);
        QVERIFY2(!secrets.empty(), qPrintable(why));
        const QStringList found = secretsFound(devices, secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TstSyncEncrypted)
#include "tst_sync_encrypted.moc"
