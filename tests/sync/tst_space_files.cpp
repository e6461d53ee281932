// The files of an encrypted sync space as read from an untrusted server: every file survives
// its writer and parser unchanged, every malformed one is refused with a reason, and a sealed
// field opens only at the place it was sealed for.

#include "space_files.h"

#include <nlohmann/json.hpp>

#include <QtTest>

#include <functional>

using namespace tallybird;
using namespace tallybird::core::sync;
using json = nlohmann::json;

// Registers std::string as a Qt meta type, at global scope as the macro requires, so that
// refused_data can use it as a column type and refused can fetch it back.
Q_DECLARE_METATYPE(std::string)

namespace {

// The ids have the form of real UUIDs, so a test that wants a malformed one must patch it in. kB
// doubles as "some other space" where a test needs a second space id.
const std::string kSpace = "5f0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kA = "0b7c3f7e-1111-4222-8333-444455556666";
const std::string kB = "9d2a0c11-2222-4333-9444-555566667777";
const std::string kContent = "0123456789abcdef0123456789abcdef";

wire::Bytes bytesOf(const std::string &s) { return wire::Bytes(s.begin(), s.end()); }

// Which error a call raised: "" when it succeeded.
template <class F> QString failure(F f)
{
    // Handlers are tried from top to bottom, so the newer-format one stands ahead of the general
    // one and its prefix is kept even where both would match. The prefixes let a test tell a
    // format refusal or a failed decryption from an ordinary refusal, whose text comes back bare.
    // Other exception types pass through to the caller.
    try {
        f();
        return {};
    } catch (const NewerFormatError &e) {
        return QString("newer: ") + e.what();
    } catch (const RemoteFileError &e) {
        return e.what();
    } catch (const crypto::CryptoError &e) {
        return QString("crypto: ") + e.what();
    }
}

// Takes the size in raw bytes, not characters. In padded base64, 31, 32 and 33 bytes all give 44
// characters, so a key that is one byte off shows only once it is decoded.
std::string b64(std::size_t n, unsigned char v = 7)
{
    const wire::Bytes b(n, v);
    return crypto::toBase64(b);
}

// One small space with two devices: A already holds the keys, B is joining and A answers it. The
// builders all draw on the same keys and key pairs, so what one of them seals can be opened with
// this fixture's members, but not with those of another Fixture.
struct Fixture
{
    crypto::SpaceKeys keys = crypto::SpaceKeys::fresh();
    crypto::KeyPair pairA = crypto::KeyPair::fresh();
    crypto::KeyPair pairB = crypto::KeyPair::fresh();

    // A and B both have entries. B has no sealed name yet and carries a removal mark, so one file
    // covers both states.
    EncryptedSpaceConfig config() const
    {
        EncryptedSpaceConfig c;
        c.plain.format = kEncryptedSpaceFormat;
        c.plain.minFormat = kEncryptedSpaceFormat;
        c.plain.spaceId = kSpace;
        c.plain.createdAt = 11;
        c.plain.devices[kA] = SpaceMember{sealMemberName(keys, kSpace, kA, "Work laptop"), 7, false};
        c.plain.devices[kB] = SpaceMember{"", 9, false};
        c.encryption = SpaceEncryption{keys.keyId(), 2, std::nullopt};
        // Salt and box are filler of plausible size and cannot be opened, so this box serves only
        // for comparing bytes. The memory limit is 64 * 1048576 = 67108864, computed in 64 bits.
        c.encryption->recovery = crypto::RecoveryBox{crypto::RecoveryBox::Kind::passphrase, 3,
                                                     std::uint64_t(64) << 20, wire::Bytes(16, 1),
                                                     wire::Bytes(90, 2)};
        // Removal marks live in a map of their own beside the device entries. B therefore stays in
        // plain.devices, and a test has to compare both maps.
        c.removed[kB] = true;
        return c;
    }

    // An envelope of a device that holds the keys: its body is sealed and it has no join request.
    // The link fields stay readable in the envelope, unlike the name, epoch and counters.
    DeviceEnvelope keyed() const
    {
        DeviceEnvelope e;
        e.clientId = kA;
        e.publicKey = pairA.publicKey;
        e.linkPort = 4711;
        e.linkLan = {"192.168.1.4", "fe80::1"};
        e.linkPin = "sha256//" + b64(32);
        // The body is bound to this space and to A's own file, so it opens only when both ids are
        // given again.
        e.sealedBody = sealDeviceBody(keys, kSpace, kA, body());
        return e;
    }

    // An envelope of a device without keys: a join request and no sealed part. Each call draws new
    // nonces, so keep one result if you want to compare against it.
    DeviceEnvelope waiting() const
    {
        DeviceEnvelope e;
        e.clientId = kB;
        e.publicKey = pairB.publicKey;
        // The commitment and the revealed nonce come from two separate freshNonce() calls and do
        // not belong together. That is enough for tests of form and round trip, but not for
        // checking a reveal against its commitment.
        e.join = JoinRequest{"Home PC", crypto::commitment(pairB.publicKey, crypto::freshNonce()),
                             kA, crypto::toBase64(crypto::freshNonce().data(), crypto::kNonceBytes)};
        return e;
    }

    // The name holds a non-ASCII letter to exercise UTF-8, and the heartbeat is too large for 32
    // bits, so a narrowing anywhere on the way would change it.
    static DeviceBody body() { return {"Work laptop ü", "epoch-3", "writer-9", 41, 1765790000000, 30}; }

    // The file by which A hands the space keys to B. Its fields are filled in order, because the
    // wrapping depends on the transcript set just before.
    KeysFile keysFile() const
    {
        KeysFile k;
        k.clientId = kB;
        k.from = kA;
        k.fromKey = pairA.publicKey;
        k.transcript = crypto::joinTranscript(kSpace, pairA.publicKey, pairB.publicKey, "123456");
        // The transcript is part of the context, so unwrapping needs the very same transcript,
        // space and device, together with A's public key and B's key pair.
        k.wrapped = crypto::wrapKeys(keys, keysContext(kSpace, kB, k.transcript), pairB.publicKey, pairA);
        k.membership = sealMembership(keys, kSpace, kB, pairB.publicKey);
        return k;
    }

    // The joining device comes first and the approver second, the same order in which
    // parseJoinAnswer expects the two ids.
    JoinAnswer answer() const { return {kB, kA, pairA.publicKey, crypto::freshNonce()}; }
};

// The parsers under test, by name, each given a file and answering nothing.
void parseAs(const std::string &parser, const wire::Bytes &file)
{
    // The expected ids are fixed here to match what validFile produces: "envelope" is A's,
    // "waiting" and "keys" are B's, and "answer" is A's reply to B. An id mismatch can thus come
    // only from a patch. Parsed results are dropped, since only the error matters.
    if (parser == "config")
        parseEncryptedSpaceConfig(file);
    else if (parser == "envelope")
        parseDeviceEnvelope(file, kA);
    else if (parser == "waiting")
        parseDeviceEnvelope(file, kB);
    else if (parser == "keys")
        parseKeysFile(file, kB);
    else if (parser == "answer")
        parseJoinAnswer(file, kB, kA);
    else
        QFAIL("unknown parser");
}

// Uses the same names as parseAs, but here anything unknown falls through to the join answer. A
// new parser name has to be added in both places.
wire::Bytes validFile(const Fixture &f, const std::string &parser)
{
    if (parser == "config")
        return writeEncryptedSpaceConfig(f.config());
    if (parser == "envelope")
        return writeDeviceEnvelope(f.keyed());
    if (parser == "waiting")
        return writeDeviceEnvelope(f.waiting());
    if (parser == "keys")
        return writeKeysFile(f.keysFile());
    return writeJoinAnswer(f.answer());
}

} // namespace

// Each slot builds its own Fixture, so slots share no keys and can run alone or in any order. A
// slot ending in _data supplies the rows for the slot of the same name without that ending.
class TstSpaceFiles : public QObject
{
    Q_OBJECT
private slots:
    void configRoundTrip()
    {
        Fixture f;
        EncryptedSpaceConfig c = f.config();
        // The longest name fits, sealed, within the bound of a device entry.
        std::string longest;
        // Each "ü" takes two bytes in UTF-8, so the check leaves room for a whole letter. With a
        // bound of 5 the length would go 0, 2, 4 and stop there, never cutting a letter in half.
        while (longest.size() + 2 <= kMaxNameBytes)
            longest += "ü";
        c.plain.devices[kB].name = sealMemberName(f.keys, kSpace, kB, longest);
        const EncryptedSpaceConfig back = parseEncryptedSpaceConfig(writeEncryptedSpaceConfig(c));
        QCOMPARE(back.plain.format, kEncryptedSpaceFormat);
        QCOMPARE(back.plain.minFormat, kEncryptedSpaceFormat);
        QCOMPARE(back.plain.spaceId, kSpace);
        QCOMPARE(back.plain.createdAt, 11);
        // The names are still sealed at this point, so this compares ciphertext. Whether they also
        // open is checked further down.
        QVERIFY(back.plain.devices == c.plain.devices);
        QVERIFY(back.removed == c.removed);
        // QVERIFY leaves the slot on failure, which keeps the dereferences below from running on
        // an empty optional.
        QVERIFY(back.encryption);
        QCOMPARE(back.encryption->keyId, f.keys.keyId());
        QCOMPARE(back.encryption->generation, 2u);
        const crypto::RecoveryBox &r = *back.encryption->recovery;
        QVERIFY(r.kind == crypto::RecoveryBox::Kind::passphrase);
        QCOMPARE(r.opsLimit, 3u);
        QCOMPARE(r.memLimit, std::uint64_t(64) << 20);
        QVERIFY(r.salt == c.encryption->recovery->salt);
        QVERIFY(r.box == c.encryption->recovery->box);
        QCOMPARE(openMemberName(f.keys, kSpace, kA, back.plain.devices.at(kA).name), "Work laptop");
        // Opening the longest name shows that the length bound on a sealed entry leaves room for
        // what sealing and base64 add to kMaxNameBytes.
        QCOMPARE(openMemberName(f.keys, kSpace, kB, back.plain.devices.at(kB).name), longest);

        // A real recovery box of kind "key" survives too, and still opens the keys.
        const crypto::RecoveryKey key = crypto::RecoveryKey::fresh();
        // Replaces the filler box with one that really holds the keys, which also covers the
        // second kind of recovery.
        c.encryption->recovery = crypto::recoveryBoxForKey(f.keys, kSpace, key);
        const auto again = parseEncryptedSpaceConfig(writeEncryptedSpaceConfig(c));
        QVERIFY(again.encryption->recovery->kind == crypto::RecoveryBox::Kind::key);
        const crypto::SpaceKeys opened =
            crypto::openRecoveryBox(*again.encryption->recovery, kSpace, key.text());
        // Equal key ids stand for equal keys here: the box went through writer and parser and was
        // opened with the text form of the recovery key alone.
        QCOMPARE(opened.keyId(), f.keys.keyId());
    }

    // A plain space reads as before: no encryption, the same devices, removal marks ignored;
    // written back it is the plain file.
    void plainConfig()
    {
        SpaceConfig plain;
        plain.spaceId = kSpace;
        // The name is readable text here, and the device is marked as having left, so the
        // comparison below also covers that flag.
        plain.devices[kA] = SpaceMember{"Work", 7, true};
        json doc = json::parse(writeSpaceConfig(plain));
        // SpaceConfig has no place for a removal mark, so it is put into the JSON by hand.
        doc["devices"][kA]["removed"] = true;
        const EncryptedSpaceConfig c = parseEncryptedSpaceConfig(bytesOf(doc.dump()));
        QVERIFY(!c.encryption);
        QVERIFY(c.removed.empty());
        QCOMPARE(c.plain.format, kSpaceFormat);
        QVERIFY(c.plain.devices == plain.devices);
        // Byte equality with the file written before the patch proves two things: without
        // encryption the plain writer's form is used, and the ignored mark is not carried along.
        QVERIFY(writeEncryptedSpaceConfig(c) == writeSpaceConfig(plain));
        // A build that reads plain spaces only keeps refusing an encrypted one.
        Fixture f;
        // The "newer:" prefix matters: the plain parser must report a format it does not know, not
        // a damaged file.
        const QString got = failure([&] { parseSpaceConfig(writeEncryptedSpaceConfig(f.config())); });
        QVERIFY2(got.startsWith("newer:"), qPrintable(got));
    }

    // Damaged device entries are skipped and the rest still counts; a malformed link is no
    // link, not a refused file.
    void tolerance()
    {
        Fixture f;
        json doc = json::parse(writeEncryptedSpaceConfig(f.config()));
        // 4000 letters "A" are well-formed base64, as 4000 is a multiple of 4, so it is the length
        // that disqualifies the entry.
        doc["devices"][kA]["name"] = std::string(4000, 'A');
        // A mark of the wrong type costs B its whole entry, not just the mark, which is why B is
        // missing from both maps below.
        doc["devices"][kB]["removed"] = "yes";
        const std::string kC = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
        // The one intact entry. Its empty name is allowed, so it shows that the parser goes on
        // past the two damaged ones.
        doc["devices"][kC] = {{"name", ""}, {"updated", 1}, {"left", false}, {"removed", false}};
        const EncryptedSpaceConfig c = parseEncryptedSpaceConfig(bytesOf(doc.dump()));
        QCOMPARE(c.plain.devices.size(), std::size_t(1));
        QVERIFY(c.plain.devices.count(kC));
        QVERIFY(c.removed.empty());

        const DeviceEnvelope keyed = f.keyed();
        json env = json::parse(writeDeviceEnvelope(keyed));
        // Only the port is spoiled. Addresses and pin are still well formed, yet they are dropped
        // with it, because a link counts as a whole or not at all.
        env["link"]["port"] = 0;
        const DeviceEnvelope e = parseDeviceEnvelope(bytesOf(env.dump()), kA);
        QCOMPARE(e.linkPort, 0);
        QVERIFY(e.linkLan.empty() && e.linkPin.empty());
        // The rest of the envelope must come through untouched when the link is dropped.
        QCOMPARE(e.sealedBody, keyed.sealedBody);
    }

    // Follows a device file all the way: envelope to bytes, back to an envelope, body opened with
    // the space keys, and both halves merged by deviceFileOf.
    void deviceRoundTrip()
    {
        Fixture f;
        const DeviceEnvelope keyed = f.keyed();
        const DeviceEnvelope back = parseDeviceEnvelope(writeDeviceEnvelope(keyed), kA);
        QVERIFY(back == keyed);
        const DeviceBody body = openDeviceBody(f.keys, kSpace, kA, back.sealedBody);
        QVERIFY(body == Fixture::body());
        // The merged file takes the id and link from the readable envelope and everything else
        // from the opened body. The comparisons below check each field against its own source.
        const DeviceFile file = deviceFileOf(back, body);
        QCOMPARE(file.clientId, kA);
        QCOMPARE(file.name, body.name);
        QCOMPARE(file.epoch, body.epoch);
        QCOMPARE(file.writer, body.writer);
        QCOMPARE(file.head, body.head);
        QCOMPARE(file.heartbeat, body.heartbeat);
        QCOMPARE(file.intervalSeconds, body.intervalSeconds);
        QCOMPARE(file.linkPort, keyed.linkPort);
        QVERIFY(file.linkLan == keyed.linkLan);
        QCOMPARE(file.linkPin, keyed.linkPin);
        // Nothing of the body shows in the file.
        const std::string text = json::parse(writeDeviceEnvelope(keyed)).dump();
        // Searches for "Work laptop" without the final letter, so that the way JSON writes a
        // non-ASCII character cannot hide a leaked name.
        for (const std::string &secret : {body.epoch, body.writer, std::string("Work laptop")})
            QVERIFY2(text.find(secret) == std::string::npos, secret.c_str());

        // A waiting device: the join request, before and after its reveal; no body.
        DeviceEnvelope waiting = f.waiting();
        QVERIFY(parseDeviceEnvelope(writeDeviceEnvelope(waiting), kB) == waiting);
        // Approver and nonce are cleared together because the parser refuses one without the
        // other; see the two "nonce without answer" and "answer without nonce" rows in
        // refused_data.
        waiting.join->answeredApprover.clear();
        waiting.join->revealedNonce.clear();
        QVERIFY(parseDeviceEnvelope(writeDeviceEnvelope(waiting), kB) == waiting);
    }

    // Besides the round trips, this checks that keysContext separates its parts: ("ab", "c", "d")
    // and ("a", "bc", "d") both join to "abcd", so simple concatenation would let one context pass
    // for another.
    void keysAndJoinRoundTrip()
    {
        Fixture f;
        const KeysFile k = f.keysFile();
        const KeysFile back = parseKeysFile(writeKeysFile(k), kB);
        QVERIFY(back == k);
        // Context and sender key are taken from the parsed file, not from the original, so a
        // transcript or key altered on the way would make the unwrapping fail.
        const crypto::SpaceKeys unwrapped = crypto::unwrapKeys(
            back.wrapped, keysContext(kSpace, kB, back.transcript), back.fromKey, f.pairB);
        QCOMPARE(unwrapped.keyId(), f.keys.keyId());
        // Opening a membership gives back the public key it vouches for, here B's.
        QVERIFY(openMembership(f.keys, kSpace, kB, back.membership) == f.pairB.publicKey);

        const JoinAnswer a = f.answer();
        QVERIFY(parseJoinAnswer(writeJoinAnswer(a), kB, kA) == a);

        // The context tells its parts apart.
        QVERIFY(keysContext("ab", "c", "d") != keysContext("a", "bc", "d"));
        QVERIFY(keysContext(kSpace, kA, "rekey") != keysContext(kSpace, kB, "rekey"));
    }

    void paths()
    {
        Fixture f;
        QCOMPARE(keysFilePath(kA), "keys/" + kA + ".json");
        QCOMPARE(joinFolder(kB), "join/" + kB);
        QCOMPARE(joinAnswerPath(kB, kA), "join/" + kB + "/" + kA + ".json");
        const std::string blob = sealedBlobPath(f.keys, 1, kA, kContent);
        QCOMPARE(blob, "blobs/" + kA + "/" + crypto::blobName(f.keys, 1, kContent) + ".blob");
        // The content id must not show in the path, since the server sees paths. The blob's name
        // is derived from it with the space keys instead.
        QVERIFY(blob.find(kContent) == std::string::npos);
        const crypto::Place place = blobPlace(kSpace, blob);
        QCOMPARE(place.spaceId, kSpace);
        QCOMPARE(place.path, blob);
        // A blob is bound to its space and full path only. Unlike a segment, it belongs to no
        // epoch.
        QVERIFY(place.epoch.empty());
    }

    // A sealed segment opens at its own place only: another seq, epoch, device or space fails.
    void segmentPlaces()
    {
        Fixture f;
        const wire::Bytes data = bytesOf("segment bytes");
        const wire::Bytes sealed = crypto::sealFile(f.keys, segmentPlace(kSpace, kA, "e1", 5), data);
        // The control case: the same place opens, so the failures below are due to the changed
        // place and not to the keys, the data or the limit of 1024 bytes.
        QVERIFY(crypto::openFile(f.keys, segmentPlace(kSpace, kA, "e1", 5), sealed, 1024) == data);
        // Each place differs from the original in exactly one part: sequence number 6, epoch "e2",
        // device B, and finally another space, for which kB stands in.
        for (const crypto::Place &other : {segmentPlace(kSpace, kA, "e1", 6), segmentPlace(kSpace, kA, "e2", 5),
                                           segmentPlace(kSpace, kB, "e1", 5), segmentPlace(kB, kA, "e1", 5)}) {
            const QString got = failure([&] { crypto::openFile(f.keys, other, sealed, 1024); });
            QVERIFY2(got.startsWith("crypto:"), qPrintable(QString::fromStdString(other.text()) + " " + got));
        }
    }

    // Sealed fields moved to another device's file or entry, or another space, do not open;
    // fields that open but hold the wrong thing are refused too.
    void sealedFieldsAtAnotherPlace_data()
    {
        // An index into the calls array of the test below. Rows and array must keep the same order
        // and length, now 0 to 9.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("reason");
        QTest::newRow("body moved to another device's file") << 0 << "crypto:";
        QTest::newRow("body of another space") << 1 << "crypto:";
        QTest::newRow("body under other keys") << 2 << "crypto:";
        QTest::newRow("name moved to another device's entry") << 3 << "crypto:";
        QTest::newRow("name moved into a body") << 4 << "crypto:";
        QTest::newRow("membership moved to another device") << 5 << "crypto:";
        QTest::newRow("membership naming another device") << 6 << "names another device";
        QTest::newRow("body that opens but has no epoch") << 7 << "sealed part lacks \"epoch\"";
        QTest::newRow("body that opens but is not JSON") << 8 << "sealed part is not valid JSON";
        QTest::newRow("name not sealed yet") << 9 << "not sealed";
    }
    void sealedFieldsAtAnotherPlace()
    {
        QFETCH(int, which);
        QFETCH(QString, reason);
        Fixture f;
        // All three fields are sealed properly for device A in kSpace. The calls below then open
        // them somewhere else, or with other keys.
        const std::string body = sealDeviceBody(f.keys, kSpace, kA, Fixture::body());
        const std::string name = sealMemberName(f.keys, kSpace, kA, "Work laptop");
        const std::string membership = sealMembership(f.keys, kSpace, kA, f.pairA.publicKey);
        // Rebuilds the place openDeviceBody uses: the device file's path plus "#body", with an
        // empty epoch. Text sealed here does decrypt, so a refusal must come from the check of the
        // contents.
        const auto bodyPlaceOf = [](const std::string &id) {
            return crypto::Place{kSpace, deviceFilePath(id) + "#body", {}};
        };
        // The lambdas capture by reference and run only when picked below, so a throwing case
        // cannot disturb the others.
        const std::function<void()> calls[] = {
            [&] { openDeviceBody(f.keys, kSpace, kB, body); },
            [&] { openDeviceBody(f.keys, kB, kA, body); },
            [&] { openDeviceBody(crypto::SpaceKeys::fresh(), kSpace, kA, body); },
            [&] { openMemberName(f.keys, kSpace, kB, name); },
            [&] { openDeviceBody(f.keys, kSpace, kA, name); },
            [&] { openMembership(f.keys, kSpace, kB, membership); },
            [&] {
                // Sealed with the right keys at B's own place but naming A. Decryption succeeds,
                // and only the comparison of the id inside can refuse it.
                const json forged = {{"clientId", kA}, {"publicKey", crypto::toBase64(f.pairA.publicKey.data(), 32)}};
                openMembership(f.keys, kSpace, kB,
                               crypto::sealField(f.keys, {kSpace, keysFilePath(kB) + "#membership", {}},
                                                 forged.dump()));
            },
            [&] {
                // Valid JSON with a name and a head, so the missing epoch is what gets reported.
                openDeviceBody(f.keys, kSpace, kA,
                               crypto::sealField(f.keys, bodyPlaceOf(kA), R"({"name":"x","head":1})"));
            },
            [&] { openDeviceBody(f.keys, kSpace, kA, crypto::sealField(f.keys, bodyPlaceOf(kA), "{\"head\"")); },
            [&] { openMemberName(f.keys, kSpace, kB, ""); },
        };
        // The expected text may stand anywhere in the message. "crypto:" means decryption itself
        // failed, while the other reasons mean the contents were looked at.
        const QString got = failure(calls[which]);
        QVERIFY2(got.contains(reason), qPrintable(got));
    }

    // Each parser refuses each malformed variant of a valid file (a JSON patch of the writer's
    // output) with a reason.
    void refused_data()
    {
        QTest::addColumn<std::string>("parser");
        QTest::addColumn<std::string>("patch");
        QTest::addColumn<QString>("reason");
        // An empty reason marks a variant that must still be accepted. Otherwise the reason is a
        // part of the expected message.
        const auto row = [](const char *name, const char *parser, const std::string &patch, const char *reason) {
            QTest::newRow(name) << std::string(parser) << patch << QString(reason);
        };
        // In a JSON patch, "add" on an object member that exists replaces it. One helper thus
        // serves both for changing a field and for adding a new one such as "/pad".
        const auto set = [](const std::string &path, const json &value) {
            return json::array({{{"op", "add"}, {"path", path}, {"value", value}}}).dump();
        };
        // "remove" requires the path to exist, so a misspelt path makes the test fail with an
        // exception instead of quietly testing an unchanged file.
        const auto drop = [](const std::string &path) {
            return json::array({{{"op", "remove"}, {"path", path}}}).dump();
        };
        // Sets both numbers in one patch, because acceptance depends on the pair: (4, 4) is
        // refused as newer, while (4, 3) is still readable.
        const auto formats = [](int format, int minFormat) {
            return json::array({{{"op", "add"}, {"path", "/format"}, {"value", format}},
                                {{"op", "add"}, {"path", "/minFormat"}, {"value", minFormat}}})
                .dump();
        };

        row("config: format 4", "config", formats(4, 4), "newer: The sync space was created by a newer");
        row("config: format 4 readable by 3", "config", formats(4, 3), "");
        // An encrypted file must not claim that builds knowing only format 2 can read it.
        row("config: encryption readable by plain builds", "config", formats(3, 2), "lets older builds read");
        row("config: encrypted without encryption", "config", drop("/encryption"), "lacks \"encryption\"");
        row("config: encryption not an object", "config", set("/encryption", json::array()), "\"encryption\" is not an object");
        // This id consists of 16 hex digits, so only their case is wrong. The next one is lower
        // case but has just 6.
        row("config: key id upper case", "config", set("/encryption/keyId", "ABCDEF0123456789"), "malformed key id");
        row("config: key id short", "config", set("/encryption/keyId", "abcdef"), "malformed key id");
        row("config: key id missing", "config", drop("/encryption/keyId"), "lacks \"keyId\"");
        row("config: generation 0", "config", set("/encryption/generation", 0), "out-of-range key generation");
        // The upper bound is inclusive: 2147483648 passes in the next row and 2147483649 does not.
        // The cast is needed because 2^31 does not fit a 32-bit signed int.
        row("config: generation above 2^31", "config", set("/encryption/generation", (std::int64_t(1) << 31) + 1), "out-of-range");
        row("config: generation 2^31", "config", set("/encryption/generation", std::int64_t(1) << 31), "");
        row("config: generation as text", "config", set("/encryption/generation", "2"), "not a whole number");
        row("config: recovery not an object", "config", set("/encryption/recovery", "key"), "\"recovery\" is not an object");
        row("config: recovery of unknown kind", "config", set("/encryption/recovery/kind", "pin"), "unknown kind of recovery");
        row("config: passphrase without opsLimit", "config", drop("/encryption/recovery/opsLimit"), "lacks \"opsLimit\"");
        row("config: memLimit zero", "config", set("/encryption/recovery/memLimit", 0), "\"memLimit\" is not positive");
        row("config: opsLimit negative", "config", set("/encryption/recovery/opsLimit", -3), "\"opsLimit\" is not positive");
        row("config: opsLimit fraction", "config", set("/encryption/recovery/opsLimit", 2.5), "not a whole number");
        row("config: salt not base64", "config", set("/encryption/recovery/salt", "!!!!"), "\"salt\": malformed base64");
        row("config: salt oversize", "config", set("/encryption/recovery/salt", b64(200)), "\"salt\" is too long");
        row("config: box empty", "config", set("/encryption/recovery/box", ""), "\"box\" is empty");
        row("config: box missing", "config", drop("/encryption/recovery/box"), "lacks \"box\"");
        row("config: space id", "config", set("/spaceId", "../x"), "invalid space id");
        // The padding alone is as long as the limit, so the file exceeds it whatever else it
        // contains.
        row("config: oversize", "config", set("/pad", std::string(kMaxConfigBytes, 'x')), "larger than allowed");

        row("device: format 4", "envelope", formats(4, 4), "newer:");
        row("device: a plain device file", "envelope", formats(2, 2), "not a file of an encrypted space");
        // What belongs in the sealed body must not also appear readable beside it, hence a row for
        // name, head and epoch each.
        row("device: name in plain", "envelope", set("/name", "Work"), "holds \"name\" in plain");
        row("device: head in plain", "envelope", set("/head", 3), "holds \"head\" in plain");
        row("device: epoch in plain", "envelope", set("/epoch", "e"), "holds \"epoch\" in plain");
        row("device: another device", "envelope", set("/clientId", kB), "names another device");
        row("device: public key missing", "envelope", drop("/publicKey"), "lacks \"publicKey\"");
        row("device: public key a number", "envelope", set("/publicKey", 5), "\"publicKey\" is not a text");
        row("device: public key short", "envelope", set("/publicKey", b64(31)), "\"publicKey\" is not 32 bytes");
        // Expects only the field's name, leaving open whether the parser complains of the exact
        // size or of too long a text.
        row("device: public key long", "envelope", set("/publicKey", b64(33)), "\"publicKey\"");
        row("device: sealed not base64", "envelope", set("/sealed", "abc*"), "\"sealed\": malformed base64");
        row("device: sealed empty", "envelope", set("/sealed", ""), "\"sealed\" is empty");
        // A keyed envelope has no join request, so removing the sealed part leaves it with
        // neither. The file must have at least one of them.
        row("device: neither join nor body", "envelope", drop("/sealed"), "neither a join request nor a sealed part");
        row("device: oversize", "envelope", set("/pad", std::string(kMaxDeviceFileBytes, 'x')), "larger than allowed");
        row("device: join not an object", "waiting", set("/join", "yes"), "\"join\" is not an object");
        row("device: join without name", "waiting", drop("/join/name"), "join request lacks \"name\"");
        // One byte over the limit. kMaxNameBytes itself bounds the readable name in a join
        // request.
        row("device: join name too long", "waiting", set("/join/name", std::string(kMaxNameBytes + 1, 'n')), "\"name\" is too long");
        row("device: commitment short", "waiting", set("/join/commitment", b64(16)), "\"commitment\" is not 32 bytes");
        row("device: commitment missing", "waiting", drop("/join/commitment"), "lacks \"commitment\"");
        row("device: answered not a device id", "waiting", set("/join/answered", "../x"), "\"answered\" is not a device id");
        // Each of these two rows empties one half of the reveal, and both meet the same refusal,
        // because answer and nonce must come together.
        row("device: nonce without answer", "waiting", set("/join/answered", ""), "reveals a nonce without");
        row("device: answer without nonce", "waiting", set("/join/nonce", ""), "reveals a nonce without");
        row("device: nonce short", "waiting", set("/join/nonce", b64(8)), "\"nonce\" is not 32 bytes");

        row("keys: format 2", "keys", set("/format", 2), "not a file of an encrypted space");
        row("keys: format 4", "keys", set("/format", 4), "newer:");
        row("keys: another device", "keys", set("/clientId", kA), "names another device");
        row("keys: sender not a device id", "keys", set("/from", "someone"), "\"from\" is not a device id");
        row("keys: sender key short", "keys", set("/fromKey", b64(30)), "\"fromKey\" is not 32 bytes");
        row("keys: wrapped missing", "keys", drop("/wrapped"), "lacks \"wrapped\"");
        row("keys: wrapped empty", "keys", set("/wrapped", ""), "\"wrapped\" is empty");
        row("keys: wrapped not base64", "keys", set("/wrapped", "%%%%"), "\"wrapped\": malformed base64");
        row("keys: transcript empty", "keys", set("/transcript", ""), "\"transcript\" is empty");
        row("keys: transcript too long", "keys", set("/transcript", std::string(2000, 't')), "\"transcript\" is too long");
        row("keys: membership missing", "keys", drop("/membership"), "lacks \"membership\"");
        row("keys: oversize", "keys", set("/pad", std::string(kMaxKeysFileBytes, 'x')), "larger than allowed");

        row("answer: format 4", "answer", formats(4, 4), "newer:");
        // Both ids are well formed and known. They are refused because they differ from the ones
        // the caller asked for.
        row("answer: another joining device", "answer", set("/joining", kA), "names another device");
        row("answer: another approver", "answer", set("/approver", kB), "names another device");
        row("answer: key missing", "answer", drop("/publicKey"), "lacks \"publicKey\"");
        row("answer: nonce short", "answer", set("/nonce", b64(16)), "\"nonce\" is not 32 bytes");
        row("answer: nonce a list", "answer", set("/nonce", json::array({1, 2})), "\"nonce\" is not a text");
        row("answer: oversize", "answer", set("/pad", std::string(kMaxJoinFileBytes, 'x')), "larger than allowed");
    }
    void refused()
    {
        QFETCH(std::string, parser);
        QFETCH(std::string, patch);
        QFETCH(QString, reason);
        Fixture f;
        const wire::Bytes valid = validFile(f, parser);
        // Patching happens outside failure(), so a broken patch surfaces as an error of the test
        // and cannot be taken for a refusal by the parser.
        const std::string file = json::parse(valid).patch(json::parse(patch)).dump();
        const QString got = failure([&] { parseAs(parser, bytesOf(file)); });
        // An empty reason has to be handled apart, since every string contains the empty one and
        // the check below would pass on any error.
        if (reason.isEmpty())
            QVERIFY2(got.isEmpty(), qPrintable(got)); // the edge that is still accepted
        else
            QVERIFY2(got.contains(reason), qPrintable(got));
    }

    // Bytes that are no JSON object at all, for every parser.
    void notJson()
    {
        // "waiting" is left out because it uses the same parser as "envelope".
        for (const char *parser : {"config", "envelope", "keys", "answer"}) {
            // In turn: nothing at all, valid JSON that is not an object, an object cut off in the
            // middle, and 100000 arrays opened but never closed, which would also strain a parser
            // that recurses at each level.
            for (const std::string &text : {std::string(), std::string("[1]"), std::string("{\"format\":3,"),
                                           std::string(100000, '[')}) {
                const QString got = failure([&] { parseAs(parser, bytesOf(text)); });
                // Which of the three reasons applies depends on the text and on each parser's size
                // limit, so any of them will do. An empty result, meaning the text was accepted,
                // matches none.
                QVERIFY2(got.contains("not valid JSON") || got.contains("not a JSON object") ||
                             got.contains("larger than allowed"),
                         qPrintable(QString(parser) + ": " + got));
            }
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstSpaceFiles)
#include "tst_space_files.moc"
