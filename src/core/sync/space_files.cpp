/*
 * Reads, checks and writes the JSON files of an encrypted space, and builds the places its sealed
 * texts, segments and blobs are bound to. Parsing and opening are separate steps: the parse
 * functions need no keys, check formats, ids and sizes, and leave sealed parts undecrypted; the
 * open functions then take the space keys and turn those parts into values. Writing runs the other
 * way: a caller seals a text first, stores the result in the struct and passes the struct to a
 * write function. Bad shape surfaces as RemoteFileError, while the open functions also let
 * CryptoError through, so their callers must expect both. No state is kept between calls.
 */
#include "space_files.h"

#include "remote_json.h"
#include "uuid.h"

#include <algorithm>
#include <array>

namespace tallybird::core::sync {

namespace {

using remote_json::json;
namespace rj = remote_json;

// The space keys as wrapped for a device or boxed for recovery: a few dozen bytes per
// generation, so this allows about a thousand removals.
constexpr std::size_t kMaxWrappedKeysBytes = 48 * 1024;
constexpr std::size_t kMaxSaltBytes = 64;
constexpr std::size_t kMaxTranscriptBytes = 1024;
constexpr std::size_t kMaxMembershipBytes = 1024;
constexpr std::size_t kCommitmentBytes = 32;
// 2^31 still fits the std::uint32_t that holds a generation, so a value that passes this bound can
// be narrowed without wrapping.
constexpr std::int64_t kMaxGeneration = std::int64_t(1) << 31;

// Fields of a plain device file that an encrypted one keeps inside its sealed part only.
constexpr const char *kSealedDeviceFields[] = {"name", "head", "epoch", "writer", "heartbeat",
                                               "intervalSeconds"};

// Length of padded base64, which rounds up to whole groups of three bytes: 31, 32 and 33 bytes all
// give 4 * 11 = 44 characters. A limit on characters alone therefore cannot pin down the exact
// byte count.
std::size_t base64Chars(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

// The longest base64 text of a sealed field holding at most `plainBytes`.
std::size_t sealedFieldChars(std::size_t plainBytes)
{
    // The order matters: the text is padded and sealed first and the sealed bytes are then
    // encoded, so the overhead of sealing has to be counted before the growth of base64.
    return base64Chars(crypto::sealedSize(plainBytes));
}

void requireEncryptedFormat(const rj::Formats &f, const char *what)
{
    // The test is on minFormat, not format: a file has to shut out readers that know only plain
    // spaces, and a high format number alone does not do that.
    if (f.minFormat < kEncryptedSpaceFormat)
        throw RemoteFileError(std::string(what) + " is not a file of an encrypted space (format " +
                              std::to_string(f.format) + ")");
}

// Decodes a required base64 field to at most maxBytes. Empty text is refused, and a CryptoError
// from decoding is turned into a RemoteFileError naming the file and the field, so the parse
// functions report malformed base64 like other damage.
wire::Bytes base64Field(const json &obj, const char *key, const char *what, std::size_t maxBytes)
{
    // Bounds the text before it is decoded. Because of the rounding in base64Chars, a text within
    // this limit can still decode to one or two bytes too many (44 characters can hold 33 bytes
    // when 32 are allowed), so fromBase64 gets the exact limit as well.
    const std::string s = rj::text(obj, key, what, base64Chars(maxBytes));
    if (s.empty())
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is empty");
    try {
        return crypto::fromBase64(s, maxBytes);
    } catch (const crypto::CryptoError &e) {
        throw RemoteFileError(std::string(what) + ": \"" + key + "\": " + e.what());
    }
}

template <std::size_t N>
std::array<unsigned char, N> fixedField(const json &obj, const char *key, const char *what)
{
    const wire::Bytes b = base64Field(obj, key, what, N);
    // base64Field bounds the size only from above, so a shorter value, such as 31 bytes for a
    // 32-byte key, gets this far. Without this check the rest of the array would silently stay
    // zero.
    if (b.size() != N)
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not " + std::to_string(N) +
                              " bytes");
    std::array<unsigned char, N> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// A base64 field of at most `maxBytes` kept as text (to be opened later), checked to decode.
std::string sealedText(const json &obj, const char *key, const char *what, std::size_t maxBytes)
{
    // Called for its checks alone; the decoded bytes are dropped. The text is kept because
    // openField takes base64, and the at() below cannot miss since the field has just been read.
    base64Field(obj, key, what, maxBytes);
    return obj.at(key).get<std::string>();
}

// For an id that has no expected value to compare with, such as the sender in a keys file, so its
// form is checked instead.
std::string clientIdField(const json &obj, const char *key, const char *what)
{
    std::string id = rj::text(obj, key, what, 64);
    if (!isUuidV4(id))
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not a device id");
    return id;
}

// Ties a file's content to the id the caller expects from its name, so a file copied under another
// device's name is refused. Equality with the expected id makes a separate check of the UUID form
// unnecessary.
void expectId(const json &obj, const char *key, const char *what, const std::string &expected)
{
    if (rj::text(obj, key, what, 64) != expected)
        throw RemoteFileError(std::string(what) + " names another device than its file name");
}

// Reads as signed and checks the sign before the cast; otherwise -1 would become
// 18446744073709551615 and pass for a huge limit.
std::uint64_t positive(const json &obj, const char *key, const char *what)
{
    const std::int64_t v = rj::integer(obj, key, what);
    if (v <= 0)
        throw RemoteFileError(std::string(what) + ": \"" + key + "\" is not positive");
    return std::uint64_t(v);
}

// Exactly 16 lowercase hex digits. Uppercase is refused, and so is the empty id that
// SpaceKeys::keyId gives when there are no keys.
bool isKeyId(const std::string &s)
{
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

SpaceEncryption readEncryption(const json &doc, const char *what)
{
    const json &e = rj::field(doc, "encryption", what);
    if (!e.is_object())
        throw RemoteFileError(std::string(what) + ": \"encryption\" is not an object");
    SpaceEncryption out;
    out.keyId = rj::text(e, "keyId", what, 16);
    if (!isKeyId(out.keyId))
        throw RemoteFileError(std::string(what) + " has a malformed key id");
    // The range is checked on the 64-bit value before narrowing: 4294967297 cast to 32 bits would
    // otherwise pass as generation 1. Zero is refused because generations start at 1, and
    // SpaceKeys::current uses 0 for having none.
    const std::int64_t generation = rj::integer(e, "generation", what);
    if (generation < 1 || generation > kMaxGeneration)
        throw RemoteFileError(std::string(what) + " has an out-of-range key generation");
    out.generation = std::uint32_t(generation);
    // The recovery block may be absent, and out.recovery then stays empty. When it is present it
    // has to be complete: a bad field or an unknown kind fails the whole configuration rather than
    // dropping just the block.
    if (const auto r = e.find("recovery"); r != e.end()) {
        if (!r->is_object())
            throw RemoteFileError(std::string(what) + ": \"recovery\" is not an object");
        crypto::RecoveryBox box;
        const std::string kind = rj::text(*r, "kind", what, 16);
        if (kind == "key") {
            // Argon2id parameters and salt belong to the passphrase kind only. If a key box
            // carries them they are not read, and the struct keeps its zero and empty defaults.
            box.kind = crypto::RecoveryBox::Kind::key;
        } else if (kind == "passphrase") {
            box.kind = crypto::RecoveryBox::Kind::passphrase;
            // Their bounds are checked when the box is opened.
            box.opsLimit = positive(*r, "opsLimit", what);
            box.memLimit = positive(*r, "memLimit", what);
            box.salt = base64Field(*r, "salt", what, kMaxSaltBytes);
        } else {
            throw RemoteFileError(std::string(what) + " has an unknown kind of recovery");
        }
        box.box = base64Field(*r, "box", what, kMaxWrappedKeysBytes);
        out.recovery = std::move(box);
    }
    return out;
}

// The counterpart of readEncryption. The two must agree on field names and on the kind strings,
// since an unknown kind makes the reader refuse the file.
json encryptionJson(const SpaceEncryption &e)
{
    json out = {{"keyId", e.keyId}, {"generation", e.generation}};
    if (e.recovery) {
        const crypto::RecoveryBox &b = *e.recovery;
        json r = json::object();
        if (b.kind == crypto::RecoveryBox::Kind::passphrase) {
            r["kind"] = "passphrase";
            r["opsLimit"] = b.opsLimit;
            r["memLimit"] = b.memLimit;
            r["salt"] = crypto::toBase64(b.salt);
        } else {
            r["kind"] = "key";
        }
        r["box"] = crypto::toBase64(b.box);
        out["recovery"] = std::move(r);
    }
    return out;
}

// The member's id is part of the place, so a sealed name moved to another member's entry does not
// open. The part after # keeps this text apart from other things sealed for the same file.
// Changing the string would make names that are already sealed impossible to open.
crypto::Place memberNamePlace(const std::string &spaceId, const std::string &clientId)
{
    return {spaceId, ".configuration.json#devices/" + clientId + "/name", {}};
}

crypto::Place bodyPlace(const std::string &spaceId, const std::string &clientId)
{
    return {spaceId, deviceFilePath(clientId) + "#body", {}};
}

crypto::Place membershipPlace(const std::string &spaceId, const std::string &clientId)
{
    return {spaceId, keysFilePath(clientId) + "#membership", {}};
}

wire::Bytes bytesOf(const std::string &s) { return wire::Bytes(s.begin(), s.end()); }

} // namespace

// Accepts plain and encrypted spaces alike; c.encryption tells the caller which one it got. In an
// encrypted space the names in c.plain.devices are still sealed base64 and have to go through
// openMemberName.
EncryptedSpaceConfig parseEncryptedSpaceConfig(const wire::Bytes &bytes)
{
    const char *what = "The space file .configuration.json";
    const json doc = rj::parse(bytes, kMaxConfigBytes, what);
    const rj::Formats f = rj::formats(doc, what, kEncryptedSpaceFormat);
    const bool encrypted = doc.contains("encryption");
    if (encrypted && f.minFormat < kEncryptedSpaceFormat)
        throw RemoteFileError(std::string(what) +
                              " has an encryption block but lets older builds read the space in plain");
    // The reverse case: a file that claims the encrypted format without the block must not be
    // taken for a plain space, or its members' names would be read as plain text. A format above
    // kEncryptedSpaceFormat with a lower minFormat passes this test and is handled as plain.
    if (!encrypted && (f.minFormat >= kEncryptedSpaceFormat || f.format == kEncryptedSpaceFormat))
        throw RemoteFileError(std::string(what) + " is of an encrypted space but lacks \"encryption\"");
    EncryptedSpaceConfig c;
    // A sealed name is padded, sealed and base64-encoded, so it is far longer than the name
    // itself; under the plain limit it would be refused. The limit on the real name is applied
    // when it is opened.
    c.plain = rj::spaceConfig(doc, what, kEncryptedSpaceFormat,
                              encrypted ? sealedFieldChars(kMaxNameBytes) : kMaxNameBytes);
    if (!encrypted)
        return c;
    c.encryption = readEncryption(doc, what);
    // A removal mark of another type makes the entry damaged: it is skipped like the others.
    for (const auto &[id, entry] : doc.at("devices").items()) {
        // Entries that spaceConfig did not take over have no member here and are passed by, so a
        // removal mark never brings a skipped entry back.
        const auto member = c.plain.devices.find(id);
        if (member == c.plain.devices.end())
            continue;
        const auto removed = entry.find("removed");
        if (removed == entry.end())
            continue;
        // Erasing is safe because the loop runs over the JSON document, not over c.plain.devices.
        // Only true is recorded in c.removed; false is treated like a missing mark.
        if (!removed->is_boolean())
            c.plain.devices.erase(member);
        else if (removed->get<bool>())
            c.removed[id] = true;
    }
    return c;
}

// Writes the plain format when there is no encryption block, and the encrypted one otherwise.
// Names are written as they stand, so in an encrypted space the caller must have put the result of
// sealMemberName there first.
wire::Bytes writeEncryptedSpaceConfig(const EncryptedSpaceConfig &c)
{
    if (!c.encryption) {
        // The plain format has no place for a removal mark, so writing would lose it silently. A
        // std::logic_error marks this as a caller's mistake rather than a damaged remote file.
        for (const auto &[id, removed] : c.removed)
            if (removed)
                throw std::logic_error("a plain space has no removed devices");
        return writeSpaceConfig(c.plain);
    }
    json devices = json::object();
    for (const auto &[id, m] : c.plain.devices) {
        json entry = {{"name", m.name}, {"updated", m.updated}, {"left", m.left}};
        // Marks are written only along with a member's entry. An id in c.removed that has no entry
        // in c.plain.devices leaves no trace in the file, so a removed device's entry has to stay.
        if (const auto r = c.removed.find(id); r != c.removed.end() && r->second)
            entry["removed"] = true;
        devices[id] = std::move(entry);
    }
    return rj::dump({{"format", kEncryptedSpaceFormat},
                     {"minFormat", kEncryptedSpaceFormat},
                     {"spaceId", c.plain.spaceId},
                     {"createdAt", c.plain.createdAt},
                     {"encryption", encryptionJson(*c.encryption)},
                     {"devices", devices}});
}

std::string sealMemberName(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const std::string &name)
{
    // Uses the same limit as openMemberName, so a name that was sealed here is not refused for its
    // length on another device.
    if (name.size() > kMaxNameBytes)
        throw std::logic_error("a device name longer than allowed");
    return crypto::sealField(keys, memberNamePlace(spaceId, clientId), name);
}

std::string openMemberName(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const std::string &sealed)
{
    // An empty text means that no sealed name has been stored yet, which gets its own message
    // instead of a decoding error.
    if (sealed.empty())
        throw RemoteFileError("The device's name is not sealed for the space yet");
    std::string name = crypto::openField(keys, memberNamePlace(spaceId, clientId), sealed,
                                         kMaxNameBytes);
    // Opening proves that the bytes were sealed with a space key for this member, not that they
    // are valid text, so the encoding is checked separately.
    if (!wire::isValidUtf8(name))
        throw RemoteFileError("A device's sealed name is not UTF-8");
    return name;
}

// Reads the part of a device file that can be read without the space keys: the public key, link
// details and a join request. The sealed part is only checked to decode; openDeviceBody opens it,
// and deviceFileOf merges the two.
DeviceEnvelope parseDeviceEnvelope(const wire::Bytes &bytes, const std::string &expectedClientId)
{
    const char *what = "A device file";
    const json doc = rj::parse(bytes, kMaxDeviceFileBytes, what);
    requireEncryptedFormat(rj::formats(doc, what, kEncryptedSpaceFormat), what);
    // A plain device file passed off as an encrypted one, or a writer that leaks its state.
    for (const char *key : kSealedDeviceFields)
        if (doc.contains(key))
            throw RemoteFileError(std::string(what) + " of an encrypted space holds \"" + key +
                                  "\" in plain");
    DeviceEnvelope e;
    expectId(doc, "clientId", what, expectedClientId);
    e.clientId = expectedClientId;
    e.publicKey = fixedField<crypto::kPublicKeyBytes>(doc, "publicKey", what);
    // readLink fills a DeviceFile, so a temporary one carries the link fields over to the
    // envelope.
    DeviceFile link;
    rj::readLink(doc, what, link);
    e.linkPort = link.linkPort;
    e.linkLan = std::move(link.linkLan);
    e.linkPin = std::move(link.linkPin);
    if (const auto j = doc.find("join"); j != doc.end()) {
        if (!j->is_object())
            throw RemoteFileError(std::string(what) + ": \"join\" is not an object");
        const char *request = "A device file's join request";
        JoinRequest r;
        // The name is readable here although a name at the top level is refused: it belongs to the
        // join request, which has to be legible before the device shares any space key.
        r.name = rj::text(*j, "name", request, kMaxNameBytes);
        // Decoded only to check that it is 32 bytes; the base64 text itself is kept, since
        // commitmentMatches takes it in that form.
        fixedField<kCommitmentBytes>(*j, "commitment", request);
        r.commitment = j->at("commitment").get<std::string>();
        r.answeredApprover = rj::text(*j, "answered", request, 64, false);
        if (!r.answeredApprover.empty() && !isUuidV4(r.answeredApprover))
            throw RemoteFileError(std::string(request) + ": \"answered\" is not a device id");
        // An empty nonce counts as not revealed yet. This is needed because writeDeviceEnvelope
        // always writes both fields, as empty strings until there is an answer.
        if (!rj::text(*j, "nonce", request, 64, false).empty()) {
            fixedField<crypto::kNonceBytes>(*j, "nonce", request);
            r.revealedNonce = j->at("nonce").get<std::string>();
        }
        // Both are empty in the first step (commitment only) and both are set in the second
        // (answer seen, nonce revealed). One without the other fits neither step of the join.
        if (r.answeredApprover.empty() != r.revealedNonce.empty())
            throw RemoteFileError(std::string(request) +
                                  " reveals a nonce without the answer it belongs to");
        e.join = std::move(r);
    }
    if (doc.contains("sealed"))
        e.sealedBody = sealedText(doc, "sealed", what, kMaxDeviceFileBytes);
    // A file may carry both parts, but one with neither says nothing about the device's state or
    // its wish to join.
    if (!e.join && e.sealedBody.empty())
        throw RemoteFileError(std::string(what) + " has neither a join request nor a sealed part");
    return e;
}

wire::Bytes writeDeviceEnvelope(const DeviceEnvelope &e)
{
    json doc = {{"format", kEncryptedSpaceFormat},
                {"minFormat", kEncryptedSpaceFormat},
                {"clientId", e.clientId},
                {"publicKey", crypto::toBase64(e.publicKey.data(), e.publicKey.size())}};
    DeviceFile link;
    link.linkPort = e.linkPort;
    link.linkLan = e.linkLan;
    link.linkPin = e.linkPin;
    // Port 0 stands for no link, and the whole block is then left out, including any linkLan and
    // linkPin that are set.
    if (e.linkPort != 0)
        doc["link"] = rj::linkJson(link);
    if (e.join) {
        doc["join"] = {{"name", e.join->name},
                       {"commitment", e.join->commitment},
                       {"answered", e.join->answeredApprover},
                       {"nonce", e.join->revealedNonce}};
    }
    if (!e.sealedBody.empty())
        doc["sealed"] = e.sealedBody;
    return rj::dump(doc);
}

// The fields are those of kSealedDeviceFields, which parseDeviceEnvelope refuses outside the
// sealed part. A field added here needs an entry in that list too, and has to be handled in
// openDeviceBody and deviceFileOf.
std::string sealDeviceBody(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const DeviceBody &body)
{
    const json doc = {{"name", body.name},
                      {"epoch", body.epoch},
                      {"writer", body.writer},
                      {"head", body.head},
                      {"heartbeat", body.heartbeat},
                      {"intervalSeconds", body.intervalSeconds}};
    return crypto::sealField(keys, bodyPlace(spaceId, clientId), doc.dump());
}

DeviceBody openDeviceBody(const crypto::SpaceKeys &keys, const std::string &spaceId,
                          const std::string &clientId, const std::string &sealedBody)
{
    const char *what = "A device file's sealed part";
    const std::string text = crypto::openField(keys, bodyPlace(spaceId, clientId), sealedBody,
                                               kMaxDeviceFileBytes);
    DeviceFile state;
    // Goes through the DeviceFile reader, so the opened text is still parsed and validated as a
    // device's state; opening it does not replace those checks.
    rj::readDeviceState(rj::parse(bytesOf(text), kMaxDeviceFileBytes, what), what, state);
    // The values fill DeviceBody by position. Several are strings, so a change in the order of its
    // fields could swap them without a compile error.
    return {state.name, state.epoch, state.writer, state.head, state.heartbeat, state.intervalSeconds};
}

// Joins the two halves into the plain DeviceFile form. The id and link details come from the
// envelope, the state from the sealed body; the public key and the join request are not carried
// over.
DeviceFile deviceFileOf(const DeviceEnvelope &envelope, const DeviceBody &body)
{
    DeviceFile f;
    f.clientId = envelope.clientId;
    f.name = body.name;
    f.epoch = body.epoch;
    f.writer = body.writer;
    f.head = body.head;
    f.heartbeat = body.heartbeat;
    f.intervalSeconds = body.intervalSeconds;
    f.linkPort = envelope.linkPort;
    f.linkLan = envelope.linkLan;
    f.linkPin = envelope.linkPin;
    return f;
}

// Checks shape only and opens nothing: wrapped is decoded to bytes for unwrapKeys, while
// membership stays base64 for openMembership. An empty transcript is refused because it is one of
// the parts of the wrap's context.
KeysFile parseKeysFile(const wire::Bytes &bytes, const std::string &expectedClientId)
{
    const char *what = "A keys file";
    const json doc = rj::parse(bytes, kMaxKeysFileBytes, what);
    requireEncryptedFormat(rj::formats(doc, what, kEncryptedSpaceFormat), what);
    KeysFile k;
    expectId(doc, "clientId", what, expectedClientId);
    k.clientId = expectedClientId;
    k.from = clientIdField(doc, "from", what);
    k.fromKey = fixedField<crypto::kPublicKeyBytes>(doc, "fromKey", what);
    k.wrapped = base64Field(doc, "wrapped", what, kMaxWrappedKeysBytes);
    k.transcript = rj::text(doc, "transcript", what, kMaxTranscriptBytes);
    if (k.transcript.empty())
        throw RemoteFileError(std::string(what) + ": \"transcript\" is empty");
    k.membership = sealedText(doc, "membership", what, crypto::sealedSize(kMaxMembershipBytes));
    return k;
}

wire::Bytes writeKeysFile(const KeysFile &k)
{
    return rj::dump({{"format", kEncryptedSpaceFormat},
                     {"clientId", k.clientId},
                     {"from", k.from},
                     {"fromKey", crypto::toBase64(k.fromKey.data(), k.fromKey.size())},
                     {"wrapped", crypto::toBase64(k.wrapped)},
                     {"transcript", k.transcript},
                     {"membership", k.membership}});
}

// Builds the context text for wrapping and unwrapping; both sides must form it from the same three
// values or the keys do not open. With an empty transcript, "ab" and "c" give
// tallybird-keys|2:ab|1:c|0: while "a" and "bc" give tallybird-keys|1:a|2:bc|0:, though the plain
// joins are equal.
std::string keysContext(const std::string &spaceId, const std::string &clientId,
                        const std::string &transcript)
{
    // Each part with its length, so no two different triples give the same text.
    std::string out = "tallybird-keys";
    for (const std::string *part : {&spaceId, &clientId, &transcript})
        out += "|" + std::to_string(part->size()) + ":" + *part;
    return out;
}

// Seals a device's id together with its public key under the space keys, so a reader that holds
// them can tell that the pairing was made by a holder of a space key.
std::string sealMembership(const crypto::SpaceKeys &keys, const std::string &spaceId,
                           const std::string &clientId, const crypto::PublicKey &publicKey)
{
    const json doc = {{"clientId", clientId},
                      {"publicKey", crypto::toBase64(publicKey.data(), publicKey.size())}};
    return crypto::sealField(keys, membershipPlace(spaceId, clientId), doc.dump());
}

crypto::PublicKey openMembership(const crypto::SpaceKeys &keys, const std::string &spaceId,
                                 const std::string &clientId, const std::string &sealed)
{
    const char *what = "A keys file's membership";
    const std::string text = crypto::openField(keys, membershipPlace(spaceId, clientId), sealed,
                                               kMaxMembershipBytes);
    const json doc = rj::parse(bytesOf(text), kMaxMembershipBytes, what);
    // The place already binds the id from the path; this also requires the id inside the sealed
    // text to agree, so the key returned belongs to clientId by both.
    if (rj::text(doc, "clientId", what, 64) != clientId)
        throw RemoteFileError(std::string(what) + " names another device");
    return fixedField<crypto::kPublicKeyBytes>(doc, "publicKey", what);
}

// Both ids are compared with those the caller expects, so an answer moved to another join or filed
// under another approver is refused. The key and nonce returned are inputs to storageJoinCode.
JoinAnswer parseJoinAnswer(const wire::Bytes &bytes, const std::string &expectedJoiningId,
                           const std::string &expectedApproverId)
{
    const char *what = "A join answer";
    const json doc = rj::parse(bytes, kMaxJoinFileBytes, what);
    requireEncryptedFormat(rj::formats(doc, what, kEncryptedSpaceFormat), what);
    JoinAnswer a;
    expectId(doc, "joining", what, expectedJoiningId);
    expectId(doc, "approver", what, expectedApproverId);
    a.joiningId = expectedJoiningId;
    a.approverId = expectedApproverId;
    a.approverKey = fixedField<crypto::kPublicKeyBytes>(doc, "publicKey", what);
    a.nonce = fixedField<crypto::kNonceBytes>(doc, "nonce", what);
    return a;
}

wire::Bytes writeJoinAnswer(const JoinAnswer &a)
{
    return rj::dump({{"format", kEncryptedSpaceFormat},
                     {"joining", a.joiningId},
                     {"approver", a.approverId},
                     {"publicKey", crypto::toBase64(a.approverKey.data(), a.approverKey.size())},
                     {"nonce", crypto::toBase64(a.nonce.data(), a.nonce.size())}});
}

// This path is also part of membershipPlace, so changing it would not only move the files but make
// membership texts that are already sealed impossible to open.
std::string keysFilePath(const std::string &clientId) { return "keys/" + clientId + ".json"; }

std::string joinFolder(const std::string &joiningId) { return "join/" + joiningId; }

std::string joinAnswerPath(const std::string &joiningId, const std::string &approverId)
{
    return joinFolder(joiningId) + "/" + approverId + ".json";
}

// The name depends on the generation as well as the content: the same contentId gets another path
// under another generation, so finding a blob again takes the generation it was named with.
std::string sealedBlobPath(const crypto::SpaceKeys &keys, std::uint32_t generation,
                           const std::string &clientId, const std::string &contentId)
{
    return "blobs/" + clientId + "/" + crypto::blobName(keys, generation, contentId) + ".blob";
}

// The epoch goes into the place in addition to the path, so a segment from an earlier log with the
// same device and seq does not open as part of the current one.
crypto::Place segmentPlace(const std::string &spaceId, const std::string &clientId,
                           const std::string &epoch, std::int64_t seq)
{
    return {spaceId, segmentPath(clientId, seq), epoch};
}

// Bound to the path as given, including the device's folder and the keyed name, so sealing and
// opening need exactly the same blobPath. The epoch stays empty because only segments have one.
crypto::Place blobPlace(const std::string &spaceId, const std::string &blobPath)
{
    return {spaceId, blobPath, {}};
}

} // namespace tallybird::core::sync
