// The cryptography of an encrypted sync space: sealed files that refuse every change of their
// bytes or their place, keyed blob names, keys wrapped for one device, the recovery key and its
// boxes (against hostile parameters too), and the six-digit codes of a join.

#include "space_crypto.h"

#include <sodium.h>

#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <limits>

using namespace tallybird;
using namespace tallybird::core::sync::crypto;

Q_DECLARE_METATYPE(std::string)

namespace {

// Length of everything ahead of the first chunk: 6 bytes of magic and version, 4 of generation and
// the 24-byte stream header, 34 in all. The tests below turn it into byte offsets, so it has to
// follow the file layout.
constexpr std::size_t kPrefix = 6 + 4 + crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// A full chunk on disk is its plain bytes plus the 17 bytes secretstream adds to each message: 64
// KiB becomes 65553 bytes.
constexpr std::size_t kFullChunk = kChunkBytes + crypto_secretstream_xchacha20poly1305_ABYTES;

// Repeatable test bytes. The i * 131 term alone repeats every 256 bytes; adding i >> 9 shifts it
// every 512, so the first two 64 KiB chunks differ at each position (by 128). Since 17 is odd,
// seeds below 256 each give a different first byte.
wire::Bytes pattern(std::size_t n, unsigned seed = 7)
{
    wire::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return b;
}

// The place most tests seal at. Tests that need a wrong place copy it and change one part.
const Place kPlace{"space-1", "log/dev-a/0000000000000003.seg", "epoch-9"};

// Runs f and returns the message of the CryptoError it threw, or an empty string when nothing was
// thrown. Callers therefore read "empty" as "accepted". An exception of another type passes
// through and fails the test.
QString refusal(const std::function<void()> &f)
{
    try {
        f();
    } catch (const CryptoError &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

template <std::size_t N>
std::array<unsigned char, N> filled(unsigned char v)
{
    std::array<unsigned char, N> a{};
    a.fill(v);
    return a;
}

// A sealed file made by hand in the documented layout, so that well-authenticated but
// malformed contents (bad padding, a final mark too early or missing) can be tried.
wire::Bytes craft(const SpaceKeys &keys, const Place &place, const std::vector<std::pair<wire::Bytes, bool>> &chunks)
{
    // The keys must hold at least one generation, because the key found for the current one is
    // dereferenced below without a check.
    const std::uint32_t generation = keys.current();
    unsigned char fileKey[32];
    // The file key is subkey 1 of the generation's key under an eight-character context, the
    // length crypto_kdf requires. Number and context must equal those openFile uses, or even the
    // "well formed" row would fail to open.
    crypto_kdf_derive_from_key(fileKey, sizeof fileKey, 1, "TBfile01", keys.find(generation)->data());
    wire::Bytes out = {'T', 'B', 'E', 'N', 'C', 0x01};
    // Little-endian: generation 1 is written as 01 00 00 00 at offsets 6 to 9.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(generation >> (8 * i)));
    // Taken while out holds just the ten bytes of magic, version and generation. Those bytes and
    // the place become the associated data of each chunk, so a changed label or another place
    // breaks authentication. Copying after the resize below would wrongly include the stream
    // header.
    std::string ad(out.begin(), out.end());
    ad += place.text();
    crypto_secretstream_xchacha20poly1305_state state;
    // Grows the file from 10 to 34 bytes to make room for the stream header, which init_push
    // writes at offset 10.
    out.resize(kPrefix);
    crypto_secretstream_xchacha20poly1305_init_push(&state, out.data() + 10, fileKey);
    for (const auto &[plain, final] : chunks) {
        // The offset is kept as a number, not a pointer, because the resize may move the buffer;
        // out.data() is read again afterwards.
        const std::size_t at = out.size();
        out.resize(at + plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
        crypto_secretstream_xchacha20poly1305_push(
            &state, out.data() + at, nullptr, plain.data(), plain.size(),
            reinterpret_cast<const unsigned char *>(ad.data()), ad.size(),
            final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    }
    return out;
}

// Pads as the sealed format does: one 0x80 mark, then zeros up to a multiple of kPadBlock. The
// mark is added even when the data already fills its block, so 1024 bytes become 2048 and the end
// of the content can be found without doubt.
wire::Bytes padded(wire::Bytes data)
{
    data.push_back(0x80);
    while (data.size() % kPadBlock)
        data.push_back(0);
    return data;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the test of the
// same name, which QtTest then runs once per row. The class has no fields, so tests share no state
// and depend on no order apart from initTestCase.
class TstSpaceCrypto : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this slot before the tests, so ensureReady comes ahead of all use of the
    // library, including the direct libsodium calls in craft. If it fails, the tests do not run.
    void initTestCase() { ensureReady(); }

    // Sizes on both sides of the padding and chunk edges. With its mark, 1023 bytes fill one
    // 1024-byte block exactly, while 1024 need a second. Likewise kChunkBytes - 1 fills one chunk,
    // and kChunkBytes spills 1 KiB of padded content into another.
    void sealedFileRoundTrips_data()
    {
        QTest::addColumn<qulonglong>("size");
        for (const std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1023), std::size_t(1024),
                                    std::size_t(1025), kChunkBytes - 1, kChunkBytes, kChunkBytes + 1,
                                    3 * kChunkBytes + 5})
            QTest::addRow("%zu", n) << qulonglong(n);
    }
    void sealedFileRoundTrips()
    {
        QFETCH(qulonglong, size);
        const SpaceKeys keys = SpaceKeys::fresh();
        const wire::Bytes data = pattern(size);
        const wire::Bytes sealed = sealFile(keys, kPlace, data);
        QCOMPARE(sealed.size(), sealedSize(size));
        // Fresh keys start at generation 1, and the number can be read from the file without any
        // key.
        QCOMPARE(sealedGeneration(sealed), std::optional<std::uint32_t>(1));
        // The limit passed is the content size itself, so it must count the content without
        // padding; a limit on padded bytes would refuse these files.
        QVERIFY(openFile(keys, kPlace, sealed, size) == data);
        // The content does not show through.
        if (size >= 64)
            QVERIFY(std::search(sealed.begin(), sealed.end(), data.begin(), data.begin() + 64) == sealed.end());
        // Sealed twice, different bytes (a fresh stream header each time).
        QVERIFY(sealFile(keys, kPlace, data) != sealed);
    }

    // The size of a sealed file must give its content size away just to the kibibyte. The 0x80
    // mark takes one byte, so 0 to 1023 bytes share a size, 1024 to 2047 the next, and 2048 starts
    // a third.
    void sizesArePaddedToWholeKibibytes()
    {
        const SpaceKeys keys = SpaceKeys::fresh();
        const std::size_t empty = sealFile(keys, kPlace, {}).size();
        for (const std::size_t n : {1, 100, 1000, 1023})
            QCOMPARE(sealFile(keys, kPlace, pattern(n)).size(), empty);
        QCOMPARE(sealFile(keys, kPlace, pattern(1024)).size(), empty + 1024);
        QCOMPARE(sealFile(keys, kPlace, pattern(2047)).size(), empty + 1024);
        QCOMPARE(sealFile(keys, kPlace, pattern(2048)).size(), empty + 2048);
    }

    // Three chunks (64 KiB, 64 KiB, 23 KiB of padded content): every change is refused.
    void changedFilesAreRefused_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("reason");
        // names, reasons and the switch in the test are matched by index, 0 to 17. A new change
        // needs an entry at the same position in all three.
        const char *names[] = {"magic",          "version",          "generation byte",  "stream header",
                               "first chunk",    "middle chunk",     "last chunk",       "last byte",
                               "cut to prefix",  "cut after chunk 1", "cut after chunk 2", "cut inside chunk 1",
                               "cut inside last", "cut one byte",     "append one byte",  "append 17 bytes",
                               "append a chunk", "empty"};
        // The reasons also pin the order of the checks: magic, then version, then whether the
        // generation is held, and then whether the chunks authenticate.
        const char *reasons[] = {"not a sealed file", "unknown format", "does not have", "does not open",
                                 "does not open",     "does not open",  "does not open", "does not open",
                                 "cut short",         "no final chunk", "no final chunk", "cut short",
                                 "cut short",         "cut short",      "extended",      "cut short",
                                 "does not open",     "not a sealed file"};
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i << QString(reasons[i]);
    }
    void changedFilesAreRefused()
    {
        QFETCH(int, change);
        QFETCH(QString, reason);
        const SpaceKeys keys = SpaceKeys::fresh();
        // 150 KiB plus the mark is padded to 151 KiB, which is two chunks of 64 KiB and a last one
        // of 23 KiB.
        const wire::Bytes data = pattern(150 * 1024);
        wire::Bytes f = sealFile(keys, kPlace, data);
        // Confirms the layout first, so that the offsets below hit the parts their rows are named
        // after.
        QCOMPARE(f.size(), kPrefix + 2 * kFullChunk + 23 * 1024 + 17);
        switch (change) {
        case 0: f[0] ^= 1; break;
        case 1: f[5] = 2; break;
        // The low byte of the generation goes from 1 to 5, a generation these keys do not hold, so
        // the file is refused before any decryption.
        case 2: f[6] ^= 4; break;
        // Offset 12 is the third byte of the stream header. The header is not in the associated
        // data, but the stream's state is derived from it, so the first chunk fails to
        // authenticate.
        case 3: f[12] ^= 1; break;
        case 4: f[kPrefix + 100] ^= 1; break;
        case 5: f[kPrefix + kFullChunk + 5000] ^= 0x40; break;
        case 6: f[kPrefix + 2 * kFullChunk + 3] ^= 1; break;
        case 7: f.back() ^= 1; break;
        case 8: f.resize(kPrefix); break;
        // Cut exactly between chunks: what remains authenticates perfectly, and the missing final
        // mark is the one sign that something is gone.
        case 9: f.resize(kPrefix + kFullChunk); break;
        case 10: f.resize(kPrefix + 2 * kFullChunk); break;
        case 11: f.resize(kPrefix + 1000); break;
        case 12: f.resize(f.size() - 500); break;
        case 13: f.pop_back(); break;
        case 14: f.push_back(0); break;
        // Seventeen bytes is what a chunk with empty content would take, so this tail must not
        // pass as one more chunk.
        case 15: f.insert(f.end(), 17, 0); break;
        case 16: {
            // Copied out first, because a vector may not insert a range of itself. The added
            // length is one full chunk, so the remainder is still 23 KiB + 17 and the size looks
            // valid; the refusal has to come from authentication.
            const wire::Bytes chunk(f.begin() + kPrefix, f.begin() + kPrefix + kFullChunk);
            f.insert(f.end(), chunk.begin(), chunk.end());
            break;
        }
        case 17: f.clear(); break;
        }
        // A limit of 1 MiB is far above the 150 KiB of content, so the size limit cannot be what
        // refuses the file.
        const QString why = refusal([&] { openFile(keys, kPlace, f, 1 << 20); });
        QVERIFY2(why.contains(reason), qPrintable(why));
    }

    void filesOpenOnlyAtTheirPlaceUnderTheirKey_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("other space") << 0 << "does not open";
        QTest::newRow("other path") << 1 << "does not open";
        QTest::newRow("other epoch") << 2 << "does not open";
        // Path and epoch joined give the same characters as before. The row passes if the text of
        // a place keeps the border between its parts.
        QTest::newRow("epoch moved into path") << 3 << "does not open";
        QTest::newRow("other space key") << 4 << "does not open";
        QTest::newRow("generation not held") << 5 << "does not have (generation 2)";
        // The file is relabelled to generation 1, which the opener does hold, so the key lookup
        // succeeds and the refusal must come from authentication.
        QTest::newRow("generation relabelled") << 6 << "does not open";
        QTest::newRow("no keys") << 7 << "generation 2";
    }
    void filesOpenOnlyAtTheirPlaceUnderTheirKey()
    {
        QFETCH(int, variant);
        QFETCH(QString, reason);
        SpaceKeys keys = SpaceKeys::fresh();
        // Copied before the second generation is added, so it holds generation 1 alone. It serves
        // as the opener that lacks generation 2 and later as the sealer of an old file.
        const SpaceKeys firstOnly = keys;
        // This check also does the work: it adds the generation that the files below are sealed
        // under.
        QCOMPARE(keys.addGeneration(), 2u);
        const wire::Bytes data = pattern(3000);
        wire::Bytes f = sealFile(keys, kPlace, data);
        QCOMPARE(sealedGeneration(f), std::optional<std::uint32_t>(2));
        QVERIFY(openFile(keys, kPlace, f, data.size()) == data);
        Place place = kPlace;
        SpaceKeys opener = keys;
        switch (variant) {
        case 0: place.spaceId = "space-2"; break;
        case 1: place.path = "log/dev-b/0000000000000003.seg"; break;
        case 2: place.epoch = "epoch-8"; break;
        case 3: place.path += "epoch-9"; place.epoch.clear(); break;
        // The stranger's keys get a second generation too. Without it the file would be refused
        // for a generation not held, and the wrong key would go untested.
        case 4: opener = SpaceKeys::fresh(); opener.addGeneration(); break;
        case 5: opener = firstOnly; break;
        case 6: f[6] = 1; break;
        case 7: opener = SpaceKeys(); break;
        }
        const QString why = refusal([&] { openFile(opener, place, f, data.size()); });
        QVERIFY2(why.contains(reason), qPrintable(why));
        // An old generation still opens what it sealed.
        const wire::Bytes old = sealFile(firstOnly, kPlace, data);
        QVERIFY(openFile(keys, kPlace, old, data.size()) == data);
    }

    // Authenticated contents that are not a proper sealed file.
    void malformedContentsAreRefused_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no padding mark") << 0 << "bad padding";
        QTest::newRow("bytes after the mark") << 1 << "bad padding";
        QTest::newRow("final chunk first") << 2 << "after the final chunk";
        QTest::newRow("no final mark") << 3 << "no final chunk";
        // The control row: an empty reason means the file must open. It shows that craft matches
        // the real format, so the refusals in the other rows come from their one change.
        QTest::newRow("well formed") << 4 << "";
    }
    void malformedContentsAreRefused()
    {
        QFETCH(int, variant);
        QFETCH(QString, reason);
        const SpaceKeys keys = SpaceKeys::fresh();
        // Ten bytes beyond a chunk: padded to 65 KiB, this gives a full first chunk and a last one
        // of 1024 bytes with the 0x80 mark at index 10.
        const wire::Bytes data = pattern(kChunkBytes + 10);
        const wire::Bytes full = padded(data);
        const wire::Bytes first(full.begin(), full.begin() + kChunkBytes);
        wire::Bytes last(full.begin() + kChunkBytes, full.end());
        std::vector<std::pair<wire::Bytes, bool>> chunks = {{first, false}, {last, true}};
        switch (variant) {
        // Clears the mark and leaves ten content bytes followed by zeros. The last nonzero byte is
        // then content, 0x92, and not a mark.
        case 0: std::fill(last.begin() + 10, last.end(), 0); chunks[1].first = last; break;
        case 1: last.back() = 1; chunks[1].first = last; break;
        case 2: chunks[0].second = true; break;
        case 3: chunks[1].second = false; break;
        }
        const wire::Bytes f = craft(keys, kPlace, chunks);
        // All variants have exactly the size of a proper file, so none can be refused by its
        // length.
        QCOMPARE(f.size(), sealedSize(data.size()));
        // Content that opens but differs is turned into a CryptoError too, so the "well formed"
        // row fails with a readable message.
        const QString why = refusal([&] {
            if (openFile(keys, kPlace, f, data.size()) != data)
                throw CryptoError("opened to other bytes");
        });
        // The empty reason needs its own branch, because contains("") is true for any message and
        // would let a refusal pass.
        QVERIFY2(reason.isEmpty() ? why.isEmpty() : why.contains(reason), qPrintable(why));
    }

    // The limit applies to the content: 5000 bytes are padded to 5120 and still open under a limit
    // of 5000, while 4999 is refused.
    void sizeLimitIsExact()
    {
        const SpaceKeys keys = SpaceKeys::fresh();
        const wire::Bytes data = pattern(5000);
        const wire::Bytes f = sealFile(keys, kPlace, data);
        QVERIFY(openFile(keys, kPlace, f, 5000) == data);
        QVERIFY(refusal([&] { openFile(keys, kPlace, f, 4999); }).contains("larger than"));
        // Far over the limit: refused from the size alone.
        const wire::Bytes big = sealFile(keys, kPlace, pattern(4 * kChunkBytes));
        QVERIFY(refusal([&] { openFile(keys, kPlace, big, 10); }).contains("or more"));
    }

    // A field is a short text sealed for one place and carried as base64. Moving it to another
    // device's entry, damaging its text or exceeding the limit must each be refused.
    void fieldsRoundTripAndStayInTheirPlace()
    {
        const SpaceKeys keys = SpaceKeys::fresh();
        const Place place{"space-1", ".configuration.json#devices/dev-a/name", ""};
        for (const std::string &text : {std::string(), std::string("Laptop \xc3\xa9"), std::string(3000, 'x')}) {
            const std::string sealed = sealField(keys, place, text);
            QCOMPARE(openField(keys, place, sealed, 4096), text);
        }
        const std::string sealed = sealField(keys, place, "Laptop");
        const Place other{"space-1", ".configuration.json#devices/dev-b/name", ""};
        QVERIFY(refusal([&] { openField(keys, other, sealed, 4096); }).contains("does not open"));
        QVERIFY(!refusal([&] { openField(keys, place, sealed + "!", 4096); }).isEmpty());
        QVERIFY(!refusal([&] { openField(keys, place, sealed, 3); }).isEmpty());
        // With the largest possible limit, a size computed from it must not wrap round to a small
        // number and refuse a good field.
        QCOMPARE(openField(keys, place, sealed, std::numeric_limits<std::size_t>::max()), std::string("Laptop"));
        // A sealed file is not a field at the same place, nor the other way round.
        const wire::Bytes asFile = sealFile(keys, place, wire::Bytes{'L', 'a', 'p'});
        // Keys and place are the same here, so the two kinds must differ in something else that is
        // authenticated. Otherwise a stored file could be passed off as a field, or a field as a
        // file.
        QVERIFY(refusal([&] { openField(keys, place, toBase64(asFile), 4096); }).contains("does not open"));
        const wire::Bytes asField = fromBase64(sealed, 1 << 20);
        QVERIFY(refusal([&] { openFile(keys, place, asField, 4096); }).contains("does not open"));
    }

    // A blob name depends on the generation's key and on the id. The same input gives the same
    // name, also after the keys are saved and loaded, while another space, id or generation gives
    // a different one.
    void blobNamesAreKeyedAndStable()
    {
        SpaceKeys a = SpaceKeys::fresh();
        const SpaceKeys b = SpaceKeys::fresh();
        const std::string id = "3f2a9c0d5e6b7a8190a1b2c3d4e5f607";
        const std::string name = blobName(a, 1, id);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(name)).hasMatch());
        QCOMPARE(blobName(a, 1, id), name);
        QCOMPARE(blobName(SpaceKeys::fromBytes(a.toBytes()), 1, id), name);
        QVERIFY(blobName(b, 1, id) != name);
        QVERIFY(blobName(a, 1, id + "0") != name);
        // A name that carried the start of the id would reveal which blob it stands for.
        QVERIFY(name.find(id.substr(0, 8)) == std::string::npos);
        a.addGeneration();
        QVERIFY(blobName(a, 2, id) != name);
        QCOMPARE(blobName(a, 1, id), name);
        // Naming under a generation not held is refused, and does not yield a name from some other
        // key.
        QVERIFY(refusal([&] { blobName(a, 3, id); }).contains("generation 3"));
    }

    void spaceKeysAndKeyPairsSerialize()
    {
        SpaceKeys keys = SpaceKeys::fresh();
        const std::string id = keys.keyId();
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(QString::fromStdString(id)).hasMatch());
        keys.addGeneration();
        keys.addGeneration();
        QCOMPARE(keys.current(), 3u);
        QCOMPARE(keys.keyId(), id); // names the first generation
        QVERIFY(SpaceKeys::fresh().keyId() != id);
        QVERIFY(SpaceKeys().keyId().empty());
        const SpaceKeys back = SpaceKeys::fromBytes(keys.toBytes());
        QVERIFY(back.generations == keys.generations);

        wire::Bytes bytes = keys.toBytes();
        // Each entry breaks one rule of the layout: a 4-byte count, then 4 bytes of generation
        // number and 32 bytes of key per generation. The numbers of the first two generations thus
        // sit at offsets 4 and 40.
        const std::vector<std::pair<const char *, std::function<void(wire::Bytes &)>>> broken = {
            {"empty", [](wire::Bytes &b) { b.clear(); }},
            {"count zero", [](wire::Bytes &b) { b = {0, 0, 0, 0}; }},
            {"count too high", [](wire::Bytes &b) { b[0] = 4; }},
            {"cut", [](wire::Bytes &b) { b.pop_back(); }},
            {"generation zero", [](wire::Bytes &b) { std::fill(b.begin() + 4, b.begin() + 8, 0); }},
            {"generation twice", [](wire::Bytes &b) { std::copy(b.begin() + 4, b.begin() + 8, b.begin() + 40); }},
        };
        for (const auto &[name, breakIt] : broken) {
            wire::Bytes b = bytes;
            breakIt(b);
            QVERIFY2(!refusal([&] { SpaceKeys::fromBytes(b); }).isEmpty(), name);
        }

        const KeyPair pair = KeyPair::fresh();
        const KeyPair again = KeyPair::fromBytes(pair.toBytes());
        QVERIFY(again.publicKey == pair.publicKey && again.secretKey == pair.secretKey);
        wire::Bytes mixed = pair.toBytes();
        const wire::Bytes other = KeyPair::fresh().toBytes();
        // Joins halves of two different pairs. The length is right, so the refusal has to come
        // from checking that the public key belongs to the secret key.
        std::copy(other.begin(), other.begin() + 32, mixed.begin());
        QVERIFY(refusal([&] { KeyPair::fromBytes(mixed); }).contains("does not belong"));
        QVERIFY(!refusal([&] { KeyPair::fromBytes(wire::Bytes(63)); }).isEmpty());
    }

    // One byte string must have one accepted text. Extra padding, a missing first letter, foreign
    // characters, spaces and data beyond the limit are all refused, not skipped or trimmed.
    void base64IsStrict()
    {
        const wire::Bytes data = pattern(32);
        const std::string text = toBase64(data);
        QVERIFY(fromBase64(text, 32) == data);
        const PublicKey key = publicKeyFromBase64(text);
        QVERIFY(std::equal(key.begin(), key.end(), data.begin(), data.end()));
        QVERIFY(fromBase64("", 0).empty());
        for (const std::string &bad : {text + "=", text.substr(1), std::string("a*bc"), text + " ", text + "AAAA"})
            QVERIFY2(!refusal([&] { fromBase64(bad, 32); }).isEmpty(), bad.c_str());
        QVERIFY(refusal([&] { fromBase64(std::string(4000, 'A'), 100); }).contains("over"));
        // Valid base64, but 31 bytes: one short of a public key.
        QVERIFY(!refusal([&] { publicKeyFromBase64(toBase64(pattern(31))); }).isEmpty());
    }

    void wrappedKeysOpenOnlyForTheirRecipientSenderAndContext()
    {
        SpaceKeys keys = SpaceKeys::fresh();
        keys.addGeneration();
        const KeyPair sender = KeyPair::fresh();
        const KeyPair recipient = KeyPair::fresh();
        const KeyPair stranger = KeyPair::fresh();
        const std::string context = "space-1|dev-b|join:abc";
        const wire::Bytes wrapped = wrapKeys(keys, context, recipient.publicKey, sender);
        // The control: with recipient, sender and context all right, the generations come back
        // unchanged.
        QVERIFY(unwrapKeys(wrapped, context, sender.publicKey, recipient).generations == keys.generations);

        wire::Bytes tampered = wrapped;
        tampered[tampered.size() / 2] ^= 1;
        // One attempt to unwrap, with a single thing wrong per row. The recipient is a pointer to
        // a key pair of this function, which outlives the table.
        struct Case
        {
            const char *name;
            wire::Bytes wrapped;
            std::string context;
            PublicKey sender;
            const KeyPair *recipient;
            const char *reason;
        };
        // A wrong context has its own reason, apart from a wrong key. A box one byte short still
        // has a possible size and fails on opening, whereas ten bytes are refused for their size.
        const Case cases[] = {
            {"other recipient", wrapped, context, sender.publicKey, &stranger, "do not open"},
            {"other sender", wrapped, context, stranger.publicKey, &recipient, "do not open"},
            {"other context", wrapped, context + "x", sender.publicKey, &recipient, "another device or join"},
            {"empty context", wrapped, "", sender.publicKey, &recipient, "another device or join"},
            {"tampered", tampered, context, sender.publicKey, &recipient, "do not open"},
            {"cut", wire::Bytes(wrapped.begin(), wrapped.end() - 1), context, sender.publicKey, &recipient,
             "do not open"},
            {"tiny", wire::Bytes(10), context, sender.publicKey, &recipient, "impossible size"},
        };
        for (const Case &c : cases) {
            const QString why = refusal([&] { unwrapKeys(c.wrapped, c.context, c.sender, *c.recipient); });
            QVERIFY2(why.contains(c.reason), qPrintable(QString(c.name) + ": " + why));
        }
        // A relay that swaps in its own key pair as the sender is told apart too.
        const wire::Bytes forged = wrapKeys(SpaceKeys::fresh(), context, recipient.publicKey, stranger);
        // Recipient and context are right here, and wrapping needs just the recipient's public
        // key. What gives the forgery away is that it was not made with the expected sender's
        // secret key.
        QVERIFY(!refusal([&] { unwrapKeys(forged, context, sender.publicKey, recipient); }).isEmpty());
    }

    void recoveryKeyTextRoundTrips()
    {
        // Six groups of five letters, 30 in all. The width must hold for any key value, which is
        // why extreme keys are tried beside random ones.
        const QRegularExpression shape("^([A-Z]{5}-){5}[A-Z]{5}$");
        RecoveryKey zero;
        RecoveryKey ones;
        ones.bytes.fill(0xFF);
        for (const RecoveryKey &key : {zero, ones, RecoveryKey::fresh(), RecoveryKey::fresh()}) {
            const std::string text = key.text();
            QVERIFY2(shape.match(QString::fromStdString(text)).hasMatch(), text.c_str());
            QVERIFY(RecoveryKey::parse(text).bytes == key.bytes);
            // Typed as a person might: small letters, spaces for dashes and a dash inside a group.
            // A text ABCDE-FGHIJ becomes abc-de  fghij and must give the same key.
            QString loose = QString::fromStdString(text).toLower().replace('-', "  ");
            loose.insert(3, '-');
            QVERIFY(RecoveryKey::parse(loose.toStdString()).bytes == key.bytes);
        }
        QVERIFY(RecoveryKey::fresh().text() != RecoveryKey::fresh().text());
    }

    void mistypedRecoveryKeysAreRefused()
    {
        RecoveryKey key;
        // Fixed bytes, not a random key, so the same typos are tried on every run.
        for (std::size_t i = 0; i < key.bytes.size(); ++i)
            key.bytes[i] = std::uint8_t(i * 37 + 11);
        std::string letters = key.text();
        letters.erase(std::remove(letters.begin(), letters.end(), '-'), letters.end());
        // Every single-letter change and every swap of two neighbours is caught by the check.
        for (std::size_t i = 0; i < letters.size(); ++i) {
            std::string typo = letters;
            // Moves the letter one on, with Z wrapping to A, so the typo still consists of letters
            // and has the right length.
            typo[i] = char('A' + (typo[i] - 'A' + 1) % 26);
            QVERIFY2(refusal([&] { RecoveryKey::parse(typo); }).contains("mistyped"), typo.c_str());
            // Swapping two equal neighbours changes nothing and the key would rightly parse, so
            // those pairs are left out.
            if (i + 1 < letters.size() && letters[i] != letters[i + 1]) {
                std::string swapped = letters;
                std::swap(swapped[i], swapped[i + 1]);
                QVERIFY2(refusal([&] { RecoveryKey::parse(swapped); }).contains("mistyped"), swapped.c_str());
            }
        }
        // Wrong lengths and characters get a reason that tells the user what to correct. An
        // accented letter is refused as well, not dropped, and 30 letters Z have the right shape
        // but too large a value.
        const std::pair<std::string, QString> bad[] = {
            {letters.substr(1), "29 letters"},
            {letters + "A", "31 letters"},
            {"", "0 letters"},
            {letters.substr(0, 29) + "1", "only letters"},
            {letters.substr(0, 29) + "\xc3\x89", "only letters"},
            {std::string(30, 'Z'), "mistyped"}, // above 128 bits
        };
        for (const auto &[text, reason] : bad) {
            const QString why = refusal([&] { RecoveryKey::parse(text); });
            QVERIFY2(why.startsWith("not a recovery key") && why.contains(reason), qPrintable(why));
        }
    }

    void recoveryKeyBoxOpensOnlyWithItsKeyForItsSpace()
    {
        SpaceKeys keys = SpaceKeys::fresh();
        keys.addGeneration();
        const RecoveryKey key = RecoveryKey::fresh();
        RecoveryBox box = recoveryBoxForKey(keys, "space-1", key);
        QVERIFY(box.kind == RecoveryBox::Kind::key);
        QVERIFY(openRecoveryBox(box, "space-1", key.text()).generations == keys.generations);
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-1", RecoveryKey::fresh().text()); })
                    .contains("does not open"));
        // The right key with the wrong space gets its own message, so the user is not told that
        // the key is wrong.
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-2", key.text()); }).contains("another space"));
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-1", "hello"); }).startsWith("not a recovery key"));
        // Done last, because the checks above share this box and need it intact.
        box.box[box.box.size() - 3] ^= 1;
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-1", key.text()); }).contains("does not open"));
    }

    void passphraseBoxOpensOnlyWithItsPassphrase()
    {
        const SpaceKeys keys = SpaceKeys::fresh();
        const std::string passphrase = "correct horse battery";
        const RecoveryBox box = recoveryBoxForPassphrase(keys, "space-1", passphrase);
        QVERIFY(box.kind == RecoveryBox::Kind::passphrase);
        // The box carries the cost limits and the salt it was made with. Opening reads them from
        // the box, so they must be stored exactly as used.
        QCOMPARE(box.opsLimit, kPassphraseOpsLimit);
        QCOMPARE(box.memLimit, kPassphraseMemLimit);
        QCOMPARE(box.salt.size(), std::size_t(crypto_pwhash_SALTBYTES));
        QVERIFY(openRecoveryBox(box, "space-1", passphrase).generations == keys.generations);
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-1", "correct horse battery!"); })
                    .contains("passphrase does not open"));
        QVERIFY(refusal([&] { openRecoveryBox(box, "space-2", passphrase); }).contains("another space"));
        // Another salt is another key.
        RecoveryBox salted = box;
        salted.salt[0] ^= 1;
        QVERIFY(refusal([&] { openRecoveryBox(salted, "space-1", passphrase); }).contains("does not open"));
        // Eight characters, counted as characters: "ééééééé" is 14 bytes but 7 characters.
        QVERIFY(refusal([&] { recoveryBoxForPassphrase(keys, "space-1", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                                                          "\xc3\xa9\xc3\xa9"); })
                    .contains("at least 8"));
        QVERIFY(refusal([&] { recoveryBoxForPassphrase(keys, "space-1", "1234567"); }).contains("at least 8"));
    }

    // Parameters from a hostile space are refused before any derivation starts (a 2^62-byte
    // memory limit would otherwise fail or swap; a huge pass count would take hours).
    void hostilePassphraseParametersAreRefused_data()
    {
        QTest::addColumn<qulonglong>("ops");
        QTest::addColumn<qulonglong>("mem");
        QTest::addColumn<int>("saltBytes");
        // A salt of 16 bytes is the right length for crypto_pwhash, so in the rows that use it the
        // limits alone are at fault.
        QTest::newRow("no passes") << 0ull << qulonglong(kPassphraseMemLimit) << 16;
        QTest::newRow("too many passes") << qulonglong(kMaxOpsLimit + 1) << qulonglong(kPassphraseMemLimit) << 16;
        QTest::newRow("absurd passes") << ~0ull << qulonglong(kPassphraseMemLimit) << 16;
        QTest::newRow("no memory") << 3ull << 0ull << 16;
        QTest::newRow("under 8 KiB") << 3ull << 8191ull << 16;
        QTest::newRow("over 256 MiB") << 3ull << qulonglong(kMaxMemLimit + 1) << 16;
        QTest::newRow("absurd memory") << 3ull << (1ull << 62) << 16;
        QTest::newRow("short salt") << 3ull << qulonglong(kPassphraseMemLimit) << 15;
        QTest::newRow("no salt") << 3ull << qulonglong(kPassphraseMemLimit) << 0;
    }
    void hostilePassphraseParametersAreRefused()
    {
        QFETCH(qulonglong, ops);
        QFETCH(qulonglong, mem);
        QFETCH(int, saltBytes);
        RecoveryBox box;
        box.kind = RecoveryBox::Kind::passphrase;
        box.opsLimit = ops;
        box.memLimit = mem;
        box.salt = pattern(std::size_t(saltBytes));
        // These bytes would not open under any passphrase. The check below therefore demands a
        // message about the limits or the salt; a plain "does not open" would mean the derivation
        // had already run.
        box.box = pattern(100);
        const QString why = refusal([&] { openRecoveryBox(box, "space-1", "correct horse battery"); });
        QVERIFY2(why.contains("out of bounds") || why.contains("salt"), qPrintable(why));
    }

    void commitmentsBindKeyAndNonce()
    {
        const PublicKey joining = filled<32>(1);
        const Nonce nonce = filled<32>(2);
        const std::string c = commitment(joining, nonce);
        QVERIFY(commitmentMatches(c, joining, nonce));
        QVERIFY(!commitmentMatches(c, filled<32>(3), nonce));
        QVERIFY(!commitmentMatches(c, joining, filled<32>(3)));
        // Key and nonce are arrays of the same type, so the compiler would not notice them
        // swapped; the commitment itself must depend on their order.
        QVERIFY(!commitmentMatches(commitment(nonce, joining), joining, nonce));
        // Malformed commitments must give false and not throw: there is no refusal() around these
        // calls, so an exception would fail the test.
        QVERIFY(!commitmentMatches("", joining, nonce));
        QVERIFY(!commitmentMatches("not base64!", joining, nonce));
        QVERIFY(!commitmentMatches(c.substr(0, c.size() - 4), joining, nonce));
        QVERIFY(freshNonce() != freshNonce());
    }

    // Both sides of a join compute the code for themselves and compare, so equal inputs must give
    // equal codes, and a change or swap of any input another one.
    void codesAgreeOnEqualInputsOnly()
    {
        const PublicKey a = filled<32>(0xA1), j = filled<32>(0x1A);
        const Nonce na = filled<32>(5), nj = filled<32>(6);
        const QRegularExpression six("^[0-9]{6}$");
        const std::string code = storageJoinCode("space-1", a, j, na, nj);
        QVERIFY(six.match(QString::fromStdString(code)).hasMatch());
        QCOMPARE(storageJoinCode("space-1", a, j, na, nj), code);
        // Two different inputs can share a code once in a million. The inputs here are fixed, so
        // the outcome is the same on every run.
        const std::string others[] = {
            storageJoinCode("space-2", a, j, na, nj), storageJoinCode("space-1", filled<32>(0xA2), j, na, nj),
            storageJoinCode("space-1", a, filled<32>(0x1B), na, nj), storageJoinCode("space-1", a, j, nj, na),
            storageJoinCode("space-1", a, j, na, filled<32>(7)),     storageJoinCode("space-1", j, a, na, nj),
        };
        for (const std::string &other : others)
            QVERIFY(other != code);

        const wire::Bytes exporter = pattern(32);
        const std::string link = linkJoinCode(exporter, a, j);
        QVERIFY(six.match(QString::fromStdString(link)).hasMatch());
        QCOMPARE(linkJoinCode(exporter, a, j), link);
        QVERIFY(linkJoinCode(pattern(32, 8), a, j) != link);
        QVERIFY(linkJoinCode(exporter, j, a) != link);
        QVERIFY(linkJoinCode(exporter, a, filled<32>(0x1B)) != link);
        // Without exporter bytes the code would rest on the public keys alone, so an empty
        // exporter is refused.
        QVERIFY(!refusal([&] { linkJoinCode(wire::Bytes(), a, j); }).isEmpty());

        const std::string transcript = joinTranscript("space-1", a, j, code);
        QCOMPARE(joinTranscript("space-1", a, j, code), transcript);
        QVERIFY(joinTranscript("space-1", a, j, "000000") != transcript);
        QVERIFY(joinTranscript("space-2", a, j, code) != transcript);
        QVERIFY(joinTranscript("space-1", j, a, code) != transcript);
        // The transcript depends on the code but must not show it.
        QVERIFY(transcript.find(code) == std::string::npos);

        // Codes are zero-padded: over many inputs some start with 0 and all have six digits.
        bool leadingZero = false;
        // About one code in ten starts with 0, so the chance of finding none in 200 is below one
        // in a billion. The inputs are fixed by their seeds, so the result does not vary between
        // runs.
        for (unsigned i = 0; i < 200 && !leadingZero; ++i) {
            const std::string c = linkJoinCode(pattern(32, i), a, j);
            QCOMPARE(c.size(), std::size_t(6));
            leadingZero = c[0] == '0';
        }
        QVERIFY(leadingZero);
    }

    // Equality alone is not enough: both texts must be six digits. Otherwise two empty or cut
    // codes would count as a match and confirm a join nobody had compared.
    void codesEqualWantsSixDigits_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << "012345" << "012345" << true;
        QTest::newRow("last digit") << "012345" << "012346" << false;
        QTest::newRow("first digit") << "112345" << "012345" << false;
        QTest::newRow("five digits") << "01234" << "01234" << false;
        QTest::newRow("seven digits") << "0123456" << "0123456" << false;
        QTest::newRow("prefix") << "012345" << "0123456" << false;
        QTest::newRow("letters") << "abcdef" << "abcdef" << false;
        QTest::newRow("spaces") << "012 45" << "012 45" << false;
        QTest::newRow("empty") << "" << "" << false;
    }
    void codesEqualWantsSixDigits()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(codesEqual(a.toStdString(), b.toStdString()), equal);
        // Checked both ways round, so the "prefix" row tries the longer text on each side.
        QCOMPARE(codesEqual(b.toStdString(), a.toStdString()), equal);
    }
};

// Supplies a main without a GUI, so the tests run without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstSpaceCrypto)
#include "tst_space_crypto.moc"
