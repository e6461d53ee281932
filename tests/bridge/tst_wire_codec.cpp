// The byte layout shared with the core: golden vectors pin the format, round trips cover
// every record and enum, and malformed input is refused with a clear error.

#include "calls.h"
#include "formats.h"
#include "records.h"

#include <QTest>

#include <set>

using namespace tallybird;
using namespace tallybird::wire;

// Registers Bytes with the Qt meta-type system so that malformedInput_data can use it as a column
// type and QFETCH can read it back.
Q_DECLARE_METATYPE(tallybird::wire::Bytes)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the vectors only
// group fields: "02000000 6964" gives the six bytes 02 00 00 00 69 64.
Bytes hex(const char *h) { 
    const QByteArray b = QByteArray::fromHex(QByteArray(h));
    return Bytes(b.begin(), b.end());
}
QByteArray toHex(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(' ');
}
// Compares hex text rather than the vectors, so a failing QCOMPARE prints both byte sequences.
#define COMPARE_BYTES(actual, expected) QCOMPARE(toHex(actual), toHex(expected))

// The lengths matter as well as the values: withStatus in malformedInput_data computes a byte
// offset from sampleClient(1), whose id has 4 bytes and whose two addresses have 11 each. Changing
// these texts means changing that sum.
ClientEntry sampleClient(int i)
{
    // The modulo keeps the status a valid index for any i that is not negative. For i other than 0
    // the stamp is negative and needs more than 32 bits, so a codec that dropped the sign or the
    // upper half would fail the round trip.
    return ClientEntry{"id-" + std::to_string(i), "192.168.1." + std::to_string(i), 40000,
                       "203.0.113.9", 443, ClientStatus(i % kClientStatusCount),
                       -1234567890123LL * i, "Laptop \xC3\xA9"};
}

} // namespace

class TestWireCodec : public QObject
{
    Q_OBJECT
private slots:
    void goldenLayouts()
    {
        // saveCloudSyncInterval(15)
        VectorWriter interval;
        interval.writeU32(15);
        COMPARE_BYTES(interval.bytes(), hex("0f000000"));
        // getCloudProviderOauthConfig(dropbox)
        COMPARE_BYTES(encodeToBytes(CloudProvider::dropbox), hex("01000000"));
        // setLocalClientName("Lab")
        COMPARE_BYTES(encodeToBytes(std::string("Lab")), hex("030000004c6162"));
        // WebDAV config, interval 10, endpoint "e": 37 bytes
        CloudSyncConfig cfg;
        cfg.provider = CloudProvider::webdav;
        cfg.syncIntervalSeconds = 10;
        cfg.endpoint = "e";
        const Bytes cfgBytes = encodeToBytes(cfg);
        QCOMPARE(cfgBytes.size(), std::size_t(37));
        COMPARE_BYTES(cfgBytes, hex("03000000 0a000000 00000000 00000000 00000000 00000000"
                                    " 0100000065 00000000 00000000"));
        // The smallest config: two reserved texts are always present.
        CloudSyncConfig smallest;
        smallest.provider = CloudProvider::gdrive;
        QCOMPARE(encodeToBytes(smallest).size(), std::size_t(36));
        // The OAuth reply payload after the tag byte.
        const Bytes reply = hex("02000000 6964 03000000 736563");
        QCOMPARE(decodeAll<CloudProviderOAuthConfig>(reply),
                 (CloudProviderOAuthConfig{"id", "sec"}));
        // An encryption state in wire order: waiting, code "12", approver "a" named "A",
        // confirmed, a passphrase, generation 3, this device "me" waiting, no error.
        CloudEncryptionState waiting;
        waiting.status = EncryptionStatus::waiting;
        waiting.joinCode = "12";
        waiting.joinApproverId = "a";
        waiting.joinApproverName = "A";
        waiting.joinConfirmed = true;
        waiting.recovery = 2;
        waiting.generation = 3;
        waiting.devices = {EncryptionDevice{"me", "", true, false, true, "", ""}};
        COMPARE_BYTES(encodeToBytes(waiting),
                      hex("03000000 02000000 3132 01000000 61 01000000 41 01 02000000 03000000"
                          " 01000000 02000000 6d65 00000000 01 00 01 00000000 00000000 00000000"));
        // A refusal without a key, then a key without a refusal.
        COMPARE_BYTES(encodeToBytes(EncryptionActionResult{"no", ""}), hex("02000000 6e6f 00000000"));
        COMPARE_BYTES(encodeToBytes(EncryptionActionResult{"", "AB"}), hex("00000000 02000000 4142"));
    }

    void primitiveEdgeCases()
    {
        COMPARE_BYTES(encodeToBytes(std::string()), hex("00000000"));
        // Length is the UTF-8 byte count, not the character count.
        COMPARE_BYTES(encodeToBytes(std::string("\xC3\xA4\xE2\x82\xAC")),
                      hex("05000000 c3a4e282ac"));
        // A bool is true for these nonzero bytes, not just for 1, so the reader may not compare
        // with 1 or test a single bit.
        for (std::uint8_t b : {1, 2, 0x80, 0xff}) {
            const Bytes one{b};
            Reader r(one);
            QVERIFY(r.readBool());
        }
        VectorWriter w;
        // In two's complement -2 is fe followed by seven ff bytes, and 0xBEEF is written as ef be.
        // Reading must follow the order of writing, since the bytes carry no field markers; atEnd
        // then shows that all ten were consumed.
        w.writeI64(-2);
        w.writeU16(0xBEEF);
        COMPARE_BYTES(w.bytes(), hex("feffffffffffffff efbe"));
        Reader r(w.bytes());
        QCOMPARE(r.readI64(), -2);
        QCOMPARE(r.readU16(), 0xBEEF);
        QVERIFY(r.atEnd());
    }

    void roundTrips()
    {
        ClipboardListItem item{"0123456789abcdef0123456789abcdef", std::string(formats::formatName(formats::Format::png)),
                               "client", true, false, Bytes{0, 1, 2, 255}, true, -1700000000000,
                               "org.example.Editor \xC3\xA4"};
        const ClipboardListBatch batch{{item, ClipboardListItem{}}, true, false, {"gone", ""},
                                       {"pinned"}, {"a", "b"}};
        const ClipItemInfo info{"id", "text/plain", 1700000000000, "other", "Laptop", "xterm", true,
                                (std::int64_t(1) << 40), Bytes{'h', 'i', 0}};
        const AppSettings settings{"carried \xF0\x9F\x98\x80", -42, 1000,
                                   {sampleClient(1), sampleClient(2)}};
        const CloudSyncState state{true, "webdav", 30, "me", "user", true, 1700000000000, "boom"};
        CloudSyncConfig cfg{CloudProvider::onedrive, 5, "", "", "at", "rt", "https://x", "u", "p"};

        QCOMPARE(decodeAll<ClipboardListItem>(encodeToBytes(item)), item);
        QCOMPARE(decodeAll<ClipboardListBatch>(encodeToBytes(batch)), batch);
        QCOMPARE(decodeAll<ClipItemInfo>(encodeToBytes(info)), info);
        QCOMPARE(decodeAll<std::vector<ClipItemInfo>>(encodeToBytes(std::vector{info, ClipItemInfo{}})),
                 (std::vector{info, ClipItemInfo{}}));
        QCOMPARE(decodeAll<AppSettings>(encodeToBytes(settings)), settings);
        QCOMPARE(decodeAll<CloudSyncState>(encodeToBytes(state)), state);
        QCOMPARE(decodeAll<CloudSyncConfig>(encodeToBytes(cfg)), cfg);
        QCOMPARE(decodeAll<RemoteFilePasteResult>(encodeToBytes(RemoteFilePasteResult{"/d", "e"})),
                 (RemoteFilePasteResult{"/d", "e"}));
        QCOMPARE(decodeAll<std::vector<std::string>>(
                     encodeToBytes(std::vector<std::string>{"a", "", "\xC3\xA9"})),
                 (std::vector<std::string>{"a", "", "\xC3\xA9"}));
        for (int i = 0; i < kClientStatusCount; ++i)
            QCOMPARE(decodeAll<ClientEntry>(encodeToBytes(sampleClient(i))), sampleClient(i));
        for (int i = 0; i < kCloudProviderCount; ++i)
            QVERIFY(decodeAll<CloudProvider>(encodeToBytes(CloudProvider(i))) == CloudProvider(i));
        // Every encryption status, with devices in every role and texts beyond ASCII.
        for (int i = 0; i < kEncryptionStatusCount; ++i) {
            CloudEncryptionState e;
            e.status = EncryptionStatus(i);
            e.joinCode = "048213";
            e.joinApproverId = "b81d44c0";
            e.joinApproverName = "Küche";
            e.joinConfirmed = i % 2 == 1;
            e.recovery = std::uint32_t(i % 3);
            e.generation = 0xFFFFFFFFu;
            e.devices = {EncryptionDevice{"me", "Laptop", true, true, false, "", ""},
                         EncryptionDevice{"p", "Phone \xF0\x9F\x98\x80", false, false, true, "123456", "link"},
                         EncryptionDevice{"q", "", false, false, true, "", "storage"}};
            e.lastError = "log/q/0000000000000001.seg does not open";
            QCOMPARE(decodeAll<CloudEncryptionState>(encodeToBytes(e)), e);
        }
        QCOMPARE(decodeAll<CloudEncryptionState>(encodeToBytes(CloudEncryptionState{})), CloudEncryptionState{});
        const EncryptionActionResult made{"", "ABCD-EFGH-IJKL"};
        QCOMPARE(decodeAll<EncryptionActionResult>(encodeToBytes(made)), made);

        // An empty reset batch decodes to a batch that clears the receiver's list.
        const auto empty =
            decodeAll<ClipboardListBatch>(hex("00000000 01 00 00000000 00000000 00000000"));
        QVERIFY(empty.items.empty());
        QVERIFY(empty.reset);
        QVERIFY(!empty.prepend);
    }

    void valueEqualityAndHash()
    {
        const AppSettings a{"t", 1, 2, {sampleClient(1)}};
        const Bytes bytes = encodeToBytes(a);
        const auto x = decodeAll<AppSettings>(bytes);
        const auto y = decodeAll<AppSettings>(bytes);
        QCOMPARE(x, y);
        QCOMPARE(std::hash<AppSettings>{}(x), std::hash<AppSettings>{}(y));
        auto z = y;
        z.knownClients[0].coreStamp += 1;
        QVERIFY(!(z == x));
        QVERIFY(std::hash<AppSettings>{}(z) != std::hash<AppSettings>{}(x));
        ClipboardListItem i1{"a", "b", "", false, false, Bytes{1}, false, 0, ""};
        auto i2 = i1;
        i2.data = Bytes{2};
        QVERIFY(!(i1 == i2));
        QVERIFY(std::hash<ClipboardListItem>{}(i1) != std::hash<ClipboardListItem>{}(i2));
    }

    void enumTextForms()
    {
        // The enumerator has a trailing underscore because public is a C++ keyword; the text form
        // leaves it out.
        QVERIFY(toString(ClientStatus::public_) == "ClientStatus.public");
        QVERIFY(toString(ClientStatus::offline) == "ClientStatus.offline");
        QVERIFY(toString(CloudProvider::gdrive) == "CloudProvider.gdrive");
        QVERIFY(toString(CloudProvider::webdav) == "CloudProvider.webdav");
    }

    void malformedInput_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("error");
        const Bytes good = encodeToBytes(sampleClient(1));
        auto withStatus = [&](std::int32_t status) {
            Bytes b = good;
            // status sits after clientId "id-1", lanIp, lanPort, publicIp, publicPort
            const std::size_t at = (4 + 4) + (4 + 11) + 2 + (4 + 11) + 2;
            for (int i = 0; i < 4; ++i)
                b[at + i] = std::uint8_t(std::uint32_t(status) >> (8 * i));
            return b;
        };
        QTest::newRow("status 4") << "client" << withStatus(4) << "ClientStatus index 4";
        QTest::newRow("status -1") << "client" << withStatus(-1) << "ClientStatus index -1";
        QTest::newRow("provider 4") << "provider" << hex("04000000") << "CloudProvider index 4";
        QTest::newRow("short string") << "string" << hex("05000000 6162") << "exceeds the 2 bytes left";
        QTest::newRow("negative length") << "string" << hex("ffffffff") << "negative";
        QTest::newRow("truncated length") << "string" << hex("0500") << "too short";
        QTest::newRow("lone continuation") << "string" << hex("01000000 80") << "UTF-8";
        QTest::newRow("overlong") << "string" << hex("02000000 c0af") << "UTF-8";
        QTest::newRow("surrogate") << "string" << hex("03000000 eda080") << "UTF-8";
        QTest::newRow("above U+10FFFF") << "string" << hex("04000000 f4908080") << "UTF-8";
        QTest::newRow("cut sequence") << "string" << hex("02000000 e282") << "UTF-8";
        QTest::newRow("huge count") << "batch" << hex("ffffff7f 00 00") << "exceeds";
        QTest::newRow("short batch") << "batch" << hex("01000000") << "exceeds";
        QTest::newRow("batch without its change lists")
            << "batch" << hex("00000000 01 00") << "too short";
        QTest::newRow("batch with a removed id cut short")
            << "batch" << hex("00000000 01 00 01000000 05000000 6162") << "exceeds";
        QTest::newRow("entry details without the text")
            << "info" << hex("00000000 00000000 0000000000000000 00000000 00000000 00000000 00 0000000000000000")
            << "too short";
        QTest::newRow("more entry details than bytes") << "infos" << hex("02000000 00") << "exceeds";
        QTest::newRow("trailing") << "string" << hex("00000000 00") << "trailing";
        QTest::newRow("empty settings") << "settings" << Bytes{} << "too short";
        QTest::newRow("settings missing clients")
            << "settings" << hex("00000000 0000000000000000 e8030000") << "too short";
        // Encryption records: status, join texts, flags, counts, devices, error.
        const char *stateHead = "00000000 00000000 00000000 00 00000000 00000000";
        auto state = [&](const char *status, const char *rest) {
            return hex((std::string(status) + " " + stateHead + " " + rest).c_str());
        };
        QTest::newRow("encryption status 4") << "encryption" << state("04000000", "00000000 00000000")
                                             << "EncryptionStatus index 4";
        QTest::newRow("encryption status -1") << "encryption" << state("ffffffff", "00000000 00000000")
                                              << "EncryptionStatus index -1";
        QTest::newRow("encryption state without its error")
            << "encryption" << state("02000000", "00000000") << "too short";
        QTest::newRow("more devices than bytes")
            << "encryption" << state("02000000", "03000000 00000000") << "device count 3 exceeds";
        QTest::newRow("device cut after its flags")
            << "encryption" << state("02000000", "01000000 04000000 61626364 00000000 01 01 00 00000000")
            << "too short";
        QTest::newRow("device name not UTF-8")
            << "encryption"
            << state("02000000", "01000000 00000000 02000000c328 01 01 00 00000000 00000000 00000000")
            << "UTF-8";
        QTest::newRow("join code not UTF-8")
            << "encryption" << hex("03000000 02000000c328") << "UTF-8";
        QTest::newRow("action result without its key") << "action" << hex("02000000 6e6f") << "too short";
        QTest::newRow("action result trailing") << "action" << hex("00000000 00000000 00") << "trailing";
    }

    void malformedInput()
    {
        QFETCH(QString, type);
        QFETCH(Bytes, bytes);
        QFETCH(QString, error);
        try {
            if (type == "client")
                decodeAll<ClientEntry>(bytes);
            else if (type == "provider")
                decodeAll<CloudProvider>(bytes);
            else if (type == "string")
                decodeAll<std::string>(bytes);
            else if (type == "batch")
                decodeAll<ClipboardListBatch>(bytes);
            else if (type == "info")
                decodeAll<ClipItemInfo>(bytes);
            else if (type == "infos")
                decodeAll<std::vector<ClipItemInfo>>(bytes);
            else if (type == "encryption")
                decodeAll<CloudEncryptionState>(bytes);
            else if (type == "action")
                decodeAll<EncryptionActionResult>(bytes);
            else
                decodeAll<AppSettings>(bytes);
            QFAIL("decoding succeeded");
        } catch (const WireError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }

    void utf8Validation()
    {
        QVERIFY(isValidUtf8(""));
        QVERIFY(isValidUtf8("plain ascii text that is longer than eight bytes"));
        // Covers sequences of four, three and two bytes and ends with U+10FFFF, the highest code
        // point, so the upper limit itself must be accepted.
        QVERIFY(isValidUtf8("\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9 \xF4\x8F\xBF\xBF"));
        // The bad byte is the ninth, directly after eight ASCII bytes, so a valid start must not
        // end the check early.
        QVERIFY(!isValidUtf8("abcdefgh\xFF"));
        QVERIFY(!isValidUtf8("\xE0\x80\x80")); // overlong 3-byte
        QVERIFY(!isValidUtf8("\xF0\x80\x80\x80")); // overlong 4-byte
    }

    void formatNames()
    {
        // A set drops duplicates, so its size equals the format count only if no two formats share
        // a name.
        std::set<std::string_view> seen(formats::kFormatNames.begin(), formats::kFormatNames.end());
        QCOMPARE(int(seen.size()), formats::kFormatCount);
        // The table is indexed by enum value, so reordering either the names or the enum alone
        // breaks this loop.
        for (int i = 0; i < formats::kFormatCount; ++i)
            QVERIFY(formats::formatFromName(formats::kFormatNames[i]) == formats::Format(i));
        // Lookup is exact: neither different letter case nor a trailing space is tolerated.
        QVERIFY(!formats::formatFromName("file (png)"));
        QVERIFY(!formats::formatFromName("file (PNG) "));
        QVERIFY(!formats::formatFromName(""));
    }

    void callTable()
    {
        std::set<int> ids;
        for (const auto &c : calls::kCalls)
            ids.insert(int(c.id));
        QCOMPARE(ids.size(), calls::kCalls.size());
        for (int unused : {0, 40, -1})
            QVERIFY(!calls::findCall(unused));
        QCOMPARE(QString::fromLatin1(calls::callName(calls::FunctionId::getMovedAsideDatabase).data()),
                 QStringLiteral("getMovedAsideDatabase"));
        QCOMPARE(int(calls::FunctionId::getMovedAsideDatabase), 10);
        QCOMPARE(QString::fromLatin1(calls::callName(calls::FunctionId::getClipItemData).data()),
                 QStringLiteral("getClipItemData"));
        QCOMPARE(int(calls::FunctionId::getClipItemData), 3);
        QCOMPARE(QString::fromLatin1(calls::callName(calls::FunctionId::initApp).data()),
                 QStringLiteral("initApp"));
        QCOMPARE(QString::fromLatin1(calls::callName(calls::FunctionId::getCloudEncryptionState).data()),
                 QStringLiteral("getCloudEncryptionState"));
        QCOMPARE(int(calls::FunctionId::resetCloudEncryption), 39);
    }
};


// The tests need no event loop or application object, so none is created.
QTEST_APPLESS_MAIN(TestWireCodec)
#include "tst_wire_codec.moc"
