// Bad input through the real C interface: every row gets exactly one panic reply with a clear
// message, the stored state is untouched and the core answers the next call.

#include "calls.h"
#include "core_probe_runner.h"
#include "records.h"

#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using calls::FunctionId;

namespace {

// Gives the bytes as lowercase hex, two digits per byte, which is the form the probe's parser
// takes; the bytes {1, 0} become "0100".
QString hex(const wire::Bytes &b)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex());
}

// saveAppSettings arguments with one known client whose status index is `status`.
wire::Bytes settingsWithStatus(std::int32_t status)
{
    // The order and width of these writes must match what saveAppSettings decodes: a string, an
    // i64, a u32, then an i32 client count and the fields of each client. A field added to the
    // settings or to a client has to be added here too; otherwise the rows built on this fail at a
    // different field from the one they are meant to test.
    wire::VectorWriter w;
    w.writeString("");
    w.writeI64(0);
    w.writeU32(5);
    w.writeI32(1); // one client
    w.writeString("id");
    w.writeString("");
    w.writeU16(0);
    w.writeString("");
    w.writeU16(0);
    // Written as a raw i32, not through the enum, so that values outside the enum such as 4 and -1
    // can be sent.
    w.writeI32(status);
    w.writeI64(0);
    w.writeString("n");
    return w.take();
}

// Builds the probe's ID:HEX item. With empty hexArgs the text ends in a colon, and the probe then
// passes a real 8-byte buffer with capacity 0 and length 0. Since hexArgs goes in unchecked, it
// can also carry the longer form, as in "null:0:0", and callers may append ":CAP:LEN" to the
// result.
QString item(FunctionId id, const QString &hexArgs) { return QString::number(int(id)) + ":" + hexArgs; }

} // namespace

// Qt Test runs badInputGetsOnePanicAndLosesNothing once for each row of the function with the same
// name plus "_data". Each row is a probe item and a text that the panic message must contain. The
// bad call runs in a child process, so a core that crashes on one row fails that row and the
// others still run.
class CoreBadInputTest : public QObject
{
    Q_OBJECT

private slots:
    // Integers in the hex text are little-endian, and a string or byte field is a 4-byte length
    // followed by its bytes. "010000004100" is therefore the string "A" and one extra byte. A row
    // should be wrong in one place only, because decoding stops at the first fault and a second
    // one would go untested.
    void badInputGetsOnePanicAndLosesNothing_data()
    {
        // Column names and types must agree with the QFETCH lines in the test function, and the
        // columns must exist before the first row is added.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        const auto name = FunctionId::setLocalClientName;
        const auto oauth = FunctionId::getCloudProviderOauthConfig;
        const auto save = FunctionId::saveAppSettings;

        QTest::newRow("unknown id 99") << "99:" << "unknown function id 99";
        QTest::newRow("unknown id 0") << "0:" << "unknown function id 0";
        // Carries an argument byte as well, so the unknown id has to be reported ahead of any
        // complaint about the arguments.
        QTest::newRow("unused id 40") << "40:00" << "unknown function id 40";
        QTest::newRow("negative id") << "-7:" << "unknown function id -7";

        QTest::newRow("zero-length buffer") << item(name, "")
            << "malformed arguments for setLocalClientName: message too short";
        // Two bytes, where the length field alone needs four, so decoding fails before any length
        // is known.
        QTest::newRow("truncated length") << item(name, "0300")
            << "malformed arguments for setLocalClientName: message too short";
        // The length says 3 but only "La" follows. A decoder that settled for what is there would
        // store "La", which the read-back of "Keep" would reveal.
        QTest::newRow("string shorter than its length") << item(name, "030000004c61")
            << "malformed arguments for setLocalClientName: string length 3 exceeds the 2 bytes left";
        QTest::newRow("negative string length") << item(name, "ffffffff")
            << "malformed arguments for setLocalClientName: negative string length";
        // The length is 0x7fffffff, the largest signed 32-bit value, with one byte behind it.
        // Adding an offset to it in 32 bits would overflow, so this row guards how the bounds
        // check is computed.
        QTest::newRow("huge string length") << item(name, "ffffff7f41")
            << "exceeds the 1 bytes left";
        // c3 opens a two-byte sequence, but 28 is not a continuation byte.
        QTest::newRow("malformed UTF-8") << item(name, "02000000c328")
            << "malformed arguments for setLocalClientName: malformed UTF-8";
        // eda080 has the bit pattern of a three-byte sequence but encodes U+D800, a surrogate,
        // which UTF-8 does not allow. A check that only looks at lead and continuation bytes would
        // let it through.
        QTest::newRow("UTF-16 surrogate") << item(name, "03000000eda080")
            << "malformed UTF-8";
        // The string "A" decodes completely and only then is a byte left over, so the name must
        // not be stored until the end of the message has been checked.
        QTest::newRow("trailing bytes") << item(name, "010000004100")
            << "malformed arguments for setLocalClientName: 1 unexpected trailing bytes";
        QTest::newRow("argument to a call without") << item(FunctionId::getAppSettings, "00")
            << "malformed arguments for getAppSettings: 1 unexpected trailing bytes";
        QTest::newRow("argument to the moved-aside query") << item(FunctionId::getMovedAsideDatabase, "00")
            << "malformed arguments for getMovedAsideDatabase: 1 unexpected trailing bytes";

        QTest::newRow("provider index 4") << item(oauth, "04000000")
            << "malformed arguments for getCloudProviderOauthConfig: CloudProvider index 4 out of range";
        QTest::newRow("provider index -1") << item(oauth, "ffffffff") << "CloudProvider index -1 out of range";
        QTest::newRow("client status 4") << item(save, hex(settingsWithStatus(4)))
            << "malformed arguments for saveAppSettings: ClientStatus index 4 out of range";
        QTest::newRow("client status -1") << item(save, hex(settingsWithStatus(-1)))
            << "ClientStatus index -1 out of range";
        // An empty string, an i64 of 0, a u32 of 5, then a client count of 1000 (e8030000) with
        // nothing after it. The count has to be refused as such, before clients are read.
        QTest::newRow("client count beyond the buffer") << item(save, "00000000" "0000000000000000" "05000000" "e8030000")
            << "client count 1000 exceeds";
        const auto add = FunctionId::addClipItemToList;
        QTest::newRow("entry cut short") << item(add, "00000000")
            << "malformed arguments for addClipItemToList: message too short";
        QTest::newRow("entry format not UTF-8") << item(add, "00000000" "02000000c328")
            << "malformed arguments for addClipItemToList: malformed UTF-8";
        // The 14 zero bytes fill the fields ahead of the data, so that decoding reaches the data
        // length: 16 announced, one byte present.
        QTest::newRow("entry data beyond the buffer")
            << item(add, "00000000" "00000000" "00000000" "00" "00" "1000000041")
            << "byte length 16 exceeds the 1 bytes left";
        QTest::newRow("query length beyond the buffer")
            << item(FunctionId::setClipboardListQuery, "0500000061")
            << "malformed arguments for setClipboardListQuery: byte length 5 exceeds";
        QTest::newRow("visible end cut short")
            << item(FunctionId::updateClipboardListVisibleRange, "0100")
            << "malformed arguments for updateClipboardListVisibleRange: message too short";
        QTest::newRow("entry id cut short") << item(FunctionId::getClipItemData, "0500")
            << "malformed arguments for getClipItemData: message too short";
        QTest::newRow("entry id beyond the buffer") << item(FunctionId::getClipItemData, "2000000061")
            << "malformed arguments for getClipItemData: string length 32 exceeds the 1 bytes left";
        QTest::newRow("entry id not UTF-8") << item(FunctionId::getClipItemData, "02000000c328")
            << "malformed arguments for getClipItemData: malformed UTF-8";
        // The argument is a well-formed string, "abc", so decoding succeeds and the refusal comes
        // from reading it as a port number. That is why the expected text does not start with
        // "malformed arguments".
        QTest::newRow("list sink not a port") << item(FunctionId::startClipboardListListener, "03000000616263")
            << "invalid stream sink: not a decimal port id";
        QTest::newRow("monitor sink empty") << item(FunctionId::startClipboardMonitor, "00000000")
            << "invalid stream sink";
        // Managing the history.
        QTest::newRow("info id beyond the buffer") << item(FunctionId::getClipItemInfo, "0500000061")
            << "malformed arguments for getClipItemInfo: string length 5 exceeds the 1 bytes left";
        QTest::newRow("info without an id") << item(FunctionId::getClipItemInfo, "")
            << "malformed arguments for getClipItemInfo: message too short";
        // The count is compared with the bytes left, not with the number of strings found: 5
        // strings cannot fit in 4 bytes when each needs at least its length field.
        QTest::newRow("delete count beyond the buffer") << item(FunctionId::deleteClipItems, "0500000000000000")
            << "malformed arguments for deleteClipItems: string count 5 exceeds the 4 bytes left";
        QTest::newRow("delete negative count") << item(FunctionId::deleteClipItems, "ffffffff")
            << "malformed arguments for deleteClipItems: negative string count (-1)";
        QTest::newRow("delete id not UTF-8") << item(FunctionId::deleteClipItems, "01000000" "02000000c328")
            << "malformed arguments for deleteClipItems: malformed UTF-8";
        QTest::newRow("pin without the flag") << item(FunctionId::setClipItemPinned, "0100000041")
            << "malformed arguments for setClipItemPinned: message too short";
        // Id "A", flag 1, then one byte too many; the row before it stops right after the id.
        QTest::newRow("pin with trailing bytes") << item(FunctionId::setClipItemPinned, "01000000410100")
            << "malformed arguments for setClipItemPinned: 1 unexpected trailing bytes";
        QTest::newRow("clear with an argument") << item(FunctionId::clearClipHistory, "00")
            << "malformed arguments for clearClipHistory: 1 unexpected trailing bytes";
        QTest::newRow("retention cut short") << item(FunctionId::setHistoryRetention, "0100")
            << "malformed arguments for setHistoryRetention: message too short";
        // These four bytes would be a valid argument for setHistoryRetention; the query takes
        // none, so all four count as trailing.
        QTest::newRow("retention query with an argument") << item(FunctionId::getHistoryRetention, "01000000")
            << "malformed arguments for getHistoryRetention: 4 unexpected trailing bytes";
        QTest::newRow("query without a limit") << item(FunctionId::queryClipItems, "0100000061")
            << "malformed arguments for queryClipItems: message too short";
        // The 5 bytes left are the one query byte and the 4-byte limit, so an overlong query
        // length must not swallow the limit.
        QTest::newRow("query bytes beyond the buffer") << item(FunctionId::queryClipItems, "0900000061e8030000")
            << "malformed arguments for queryClipItems: byte length 9 exceeds the 5 bytes left";
        // End-to-end encryption.
        QTest::newRow("encryption state with an argument") << item(FunctionId::getCloudEncryptionState, "00")
            << "malformed arguments for getCloudEncryptionState: 1 unexpected trailing bytes";
        QTest::newRow("enable with an argument") << item(FunctionId::enableCloudEncryption, "00000000")
            << "malformed arguments for enableCloudEncryption: 4 unexpected trailing bytes";
        QTest::newRow("passphrase cut short") << item(FunctionId::createCloudRecoveryKey, "0800000061626364")
            << "malformed arguments for createCloudRecoveryKey: string length 8 exceeds the 4 bytes left";
        QTest::newRow("recovery key not UTF-8") << item(FunctionId::enterCloudRecoveryKey, "02000000c328")
            << "malformed arguments for enterCloudRecoveryKey: malformed UTF-8";
        QTest::newRow("recovery key missing") << item(FunctionId::enterCloudRecoveryKey, "")
            << "malformed arguments for enterCloudRecoveryKey: message too short";
        QTest::newRow("approval start without an id") << item(FunctionId::startCloudDeviceApproval, "01")
            << "malformed arguments for startCloudDeviceApproval: message too short";
        QTest::newRow("approval without the code") << item(FunctionId::approveCloudDevice, "0100000061")
            << "malformed arguments for approveCloudDevice: message too short";
        // The first string, "a", is intact, so the fault lies in the second: length 6 with only
        // "1234" behind it.
        QTest::newRow("approval code beyond the buffer")
            << item(FunctionId::approveCloudDevice, "0100000061" "0600000031323334")
            << "malformed arguments for approveCloudDevice: string length 6 exceeds the 4 bytes left";
        QTest::newRow("join confirmation with trailing bytes")
            << item(FunctionId::confirmCloudJoin, "0600000031323334353600")
            << "malformed arguments for confirmCloudJoin: 1 unexpected trailing bytes";
        QTest::newRow("removal id negative length") << item(FunctionId::removeCloudDevice, "ffffffff")
            << "malformed arguments for removeCloudDevice: negative string length";
        QTest::newRow("reset with an argument") << item(FunctionId::resetCloudEncryption, "01")
            << "malformed arguments for resetCloudEncryption: 1 unexpected trailing bytes";
        // chopped(4) removes four hex digits, which is two bytes: the final "n" and the last byte
        // of its length. Status 2 has to be accepted for decoding to get that far.
        QTest::newRow("settings cut short") << item(save, hex(settingsWithStatus(2)).chopped(4))
            << "malformed arguments for saveAppSettings: message too short";

        // Argument buffer descriptions that do not add up.
        QTest::newRow("length beyond capacity") << item(name, "01000000") + ":4:10"
            << "invalid argument buffer for setLocalClientName: length 10 exceeds capacity 4";
        QTest::newRow("negative length") << item(name, "01000000") + ":8:-1"
            << "invalid argument buffer for setLocalClientName: negative capacity (8) or length (-1)";
        // The negative capacity is only the number reported to the core. The probe allocates at
        // least 8 bytes whatever is given here, so its own copy of the arguments stays in bounds.
        QTest::newRow("negative capacity") << item(name, "01000000") + ":-8:4"
            << "negative capacity (-8)";
        QTest::newRow("null data with a length") << QString::number(int(name)) + ":null:8:5"
            << "invalid argument buffer for setLocalClientName: no data for length 5";
        // Both the id and the buffer are wrong, and the buffer is the one reported. This fixes the
        // order of the checks, and the message falls back to the number because id 77 has no name.
        QTest::newRow("null data, unknown id") << "77:null:0:3" << "invalid argument buffer for function id 77";
    }

    void badInputGetsOnePanicAndLosesNothing()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        // A new runner for each row means a new data folder, so nothing stored by one row can
        // reach the next.
        CoreProbeRunner probe;
        // A reply's port is the item's position: 1 initialises, 2 stores "Keep", 3 is the row's
        // bad call and 4 reads the name back. Moving or adding items changes the ports checked
        // below.
        const ProbeRun run = probe.run(
            {item(FunctionId::initApp, ""),
             CoreProbeRunner::callWith(FunctionId::setLocalClientName, std::string("Keep")), call,
             item(FunctionId::getLocalClientName, "")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // Covers all four ports; the probe's log is shown on failure because it may say why a call
        // went unanswered.
        QVERIFY2(run.unanswered.isEmpty(), qPrintable(run.log));
        // Exactly one reply, not just at least one. The probe lingers briefly before printing,
        // which gives a late duplicate time to be counted.
        QCOMPARE(run.replies.value(3).size(), 1);
        const QByteArray reply = run.single(3);
        QCOMPARE(replyTag(reply), 3);
        const QString text = QString::fromStdString(replyText(reply));
        // A substring match, so rows may give only the telling part of the message, such as
        // "exceeds the 1 bytes left".
        QVERIFY2(text.contains(message), qPrintable(text));

        // A success reply after the panic shows that the core still serves calls, and the value
        // shows that the bad call did not replace the stored name.
        QCOMPARE(replyTag(run.single(4)), 0);
        QCOMPARE(replyValue<std::string>(run.single(4)), std::string("Keep"));
    }

    // A null pointer with length 0 is a valid empty argument buffer.
    void nullBufferWithoutArguments()
    {
        CoreProbeRunner probe;
        const ProbeRun run = probe.run({item(FunctionId::initApp, "null:0:0")});
        // Success without a payload is the single tag byte 0. The count and fill character are
        // needed because a QByteArray built from the literal "\0" would be empty.
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
    }
};

// Provides a main with a QCoreApplication and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(CoreBadInputTest)
#include "tst_core_bad_input.moc"
