// The app side of the bridge without a core: argument buffer growth, reply decoding and its
// text forms, reply ports across threads, and stream sinks.

#include "core_lib.h"
#include "core_lib_errors.h"
#include "core_lib_ports.h"
#include "core_lib_reader.h"
#include "core_lib_stream_sink.h"
#include "core_lib_write_buffer.h"
#include "worker_task.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace tallybird;

namespace {

// Backs the write buffer with malloc and free in place of the core's allocator and records each
// resize, so a test can check the exact growth steps. A resize to 0 frees the block and returns
// null, the rule the real core's allocator follows too.
struct RecordingAllocator
{
    std::vector<std::pair<int, int>> resizes; // (old, new)
    int allocations = 0;
    // Set only by a resize to 0, so it tells whether the buffer's destructor gave the memory back
    // or left it alone.
    bool freed = false;

    // Both callbacks capture `this`, so the recorder has to outlive each buffer built on it. The
    // tests declare the buffer in an inner scope for that reason, and to read the record after the
    // buffer's destructor has run.
    CoreLibWriteBuffer::Allocator allocator()
    {
        return {[this](std::int32_t size) {
                    ++allocations;
                    return static_cast<std::uint8_t *>(std::malloc(std::size_t(size)));
                },
                [this](std::uint8_t *p, std::int32_t oldSize, std::int32_t newSize) {
                    resizes.emplace_back(oldSize, newSize);
                    if (newSize == 0) {
                        freed = true;
                        std::free(p);
                        // The cast gives both return statements the same type; a bare nullptr
                        // would break the lambda's return type deduction.
                        return static_cast<std::uint8_t *>(nullptr);
                    }
                    return static_cast<std::uint8_t *>(std::realloc(p, std::size_t(newSize)));
                }};
    }
};

// fromHex skips the spaces, so messages can be written in groups: tag, length, payload.
QByteArray bytes(const char *hex) { return QByteArray::fromHex(hex); }

// Runs `f` and returns the text of the Failure it throws. The marker text turns a missing throw
// into a readable mismatch; an exception of another type passes through to the test framework.
template <class F> QString failureOf(F &&f)
{
    try {
        f();
    } catch (const Failure &e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

// Nothing here calls CoreLib::init(), which callBeforeInit depends on. The port tests share the
// one CoreLibPorts instance, so each opens a port of its own and closes it, directly or through
// its sink.
class TestCoreLibRuntime : public QObject
{
    Q_OBJECT
private slots:
    // Follows one buffer through its growth: nine single bytes, a 4-byte length prefix and 100
    // characters end at position 113. Growth takes the larger of double the capacity and the space
    // needed, so the long string gets exactly 113 and the next byte doubles that to 226.
    void writeBufferGrowth()
    {
        RecordingAllocator rec;
        {
            CoreLibWriteBuffer buf(rec.allocator());
            QCOMPARE(buf.capacity(), 8);
            for (int i = 0; i < 8; ++i)
                buf.writeU8(std::uint8_t(i));
            QVERIFY(rec.resizes.empty());
            buf.writeU8(8); // one byte at full capacity doubles
            QCOMPARE(rec.resizes.back(), std::make_pair(8, 16));
            const std::string big(100, 'x');
            buf.writeString(big); // 4 bytes fit (13 < 16), then 100 bytes: max(32, 113)
            QCOMPARE(rec.resizes.back(), std::make_pair(16, 113));
            QCOMPARE(buf.position(), 113);
            buf.writeU8(1); // position == capacity again: doubles
            QCOMPARE(rec.resizes.back(), std::make_pair(113, 226));
            const auto h = buf.handOver();
            QCOMPARE(h.length, 114);
            QCOMPARE(h.capacity, 226);
            // Byte 8 was written right after the first resize, and the text starts at 13, after 9
            // single bytes and the 4-byte length. Both being intact shows that the contents
            // survived the later moves.
            QCOMPARE(h.data[8], 8);
            QCOMPARE(std::memcmp(h.data + 13, big.data(), big.size()), 0);
            QVERIFY(buf.isHandedOver());
            // A second hand-over must fail, because the memory already belongs to whoever received
            // it. Only the prefix is compared, which leaves the rest of the wording free to
            // change.
            QCOMPARE(failureOf([&] { buf.handOver(); }).left(11), QStringLiteral("Bad state: "));
            std::free(h.data); // the core's job once dispatched
        }
        QVERIFY(!rec.freed); // a handed-over buffer is never touched again
        {
            RecordingAllocator rec2;
            {
                CoreLibWriteBuffer buf(rec2.allocator());
                buf.writeI64(1);
                buf.writeI32(2); // 8 + 4 >= 8 → max(16, 12) = 16
                QCOMPARE(rec2.resizes.back(), std::make_pair(8, 16));
            }
            QVERIFY(rec2.freed); // never dispatched: given back to the core's allocator
        }
    }

    // The first byte of a reply is its tag: 00 success, 01 error, 02 close, 03 panic. A string
    // follows as a 4-byte little-endian length and its UTF-8 bytes, so `04000000 626f6f6d` is the
    // four bytes of "boom".
    void replyTags_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("tag 5") << bytes("05") << "Exception: Unsupported message (action=5)";
        QTest::newRow("panic") << bytes("03 04000000 626f6f6d") << "CoreLibPanic(boom)";
        QTest::newRow("error without decoder")
            << bytes("01 01000000 78")
            << "Exception: An error reply arrived for a call that has no error decoder: 01 01 00 "
               "00 00 78";
        QTest::newRow("close on a normal call") << bytes("02") << "Exception: stream closed";
        QTest::newRow("empty") << QByteArray() << "Exception: Malformed reply from the core: empty message";
        // The tag takes offset 0, so the length is read at offset 1, where only two of its four
        // bytes are present.
        QTest::newRow("short") << bytes("00 0100") << "Exception: Malformed reply from the core: message too short: needed 4 bytes at 1, 2 left";
        // The offset counts from the start of the message: 1 tag byte and 4 length bytes put the
        // bad byte at 5.
        QTest::newRow("bad utf8") << bytes("00 01000000 ff") << "Exception: Malformed reply from the core: malformed UTF-8 in string at byte 5";
        // The empty string uses up the tag and its zero length; the sixth byte belongs to nothing
        // and fails the reply instead of being ignored.
        QTest::newRow("trailing") << bytes("00 00000000 00") << "Exception: Malformed reply from the core: 1 unexpected trailing bytes";
    }

    void replyTags()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QCOMPARE(failureOf([&] { decodeReply<std::string>(reply); }), text);
    }

    void replySuccess()
    {
        QCOMPARE(decodeReply<std::string>(bytes("00 02000000 6869")), std::string("hi"));
        // A byte other than 0 or 1 is accepted as a bool and reads as true.
        QCOMPARE(decodeReply<bool>(bytes("00 07")), true);
        decodeReply<void>(bytes("00"));
        // The same error tag that fails without a decoder in replyTags becomes a CoreLibError once
        // the call names that decoding.
        QCOMPARE(failureOf([] { decodeReply<std::string>(bytes("01 02000000 6869"),
                                                         ErrorDecoding::coreLibError); }),
                 QStringLiteral("CoreLibError(hi)"));
        // Enum out of range fails instead of yielding a default.
        QVERIFY(failureOf([] { decodeReply<CloudProvider>(bytes("00 09000000")); })
                    .contains(QStringLiteral("CloudProvider index 9")));
    }

    // The failure has to be thrown by the call itself: the lambdas drop the returned task or
    // stream without awaiting it, so an error stored in there would show up as "<no failure>".
    void callBeforeInit()
    {
        QVERIFY(!CoreLib::isInitialized());
        QCOMPARE(failureOf([] { CoreLib::instance().getAppSettings(); }),
                 QStringLiteral("Bad state: The core library bridge has not been initialized. "
                                "Await CoreLib::init() before making any core call."));
        QCOMPARE(failureOf([] { CoreLib::instance().startClipboardMonitor(); }).left(11),
                 QStringLiteral("Bad state: "));
    }

    void portsKeepOrderAcrossThreads()
    {
        auto &ports = CoreLibPorts::instance();
        QList<QByteArray> got;
        const auto port = ports.open([&](QByteArray b) { got << b; });
        QThread *t = QThread::create([&] {
            for (int i = 0; i < 500; ++i) {
                // Two bytes, low one first, because the counter runs past 255: 300 travels as 2c
                // 01 and is read back as 44 + 256.
                const std::uint8_t b[2] = {std::uint8_t(i & 0xff), std::uint8_t(i >> 8)};
                QVERIFY(ports.post(port, b, 2));
            }
        });
        t->start();
        // Blocks this thread without running its event loop; the deliveries happen afterwards,
        // inside QTRY_COMPARE. `got` has no lock and relies on its handler running on this thread.
        QVERIFY(t->wait(10000));
        delete t;
        QTRY_COMPARE(got.size(), 500);
        for (int i = 0; i < 500; ++i)
            QCOMPARE(quint8(got[i][0]) | (quint8(got[i][1]) << 8), i);
        ports.close(port);
        const std::uint8_t one = 1;
        // Posting reports refusal through its return value, both for a port that was closed and
        // for a number that was not opened.
        QVERIFY(!ports.post(port, &one, 1));
        QVERIFY(!ports.post(987654321, &one, 1));
    }

    // A port with a decoder decodes on the posting thread (a stream's megabytes never on the
    // UI thread) and still delivers each thread's messages in order, none lost.
    void decodedPortsDecodeWhereTheyArePosted()
    {
        auto &ports = CoreLibPorts::instance();
        std::atomic<int> decodedOnUiThread{0};
        QThread *ui = QThread::currentThread();
        QList<int> got;
        const auto port = ports.open(
            [&](QByteArray b) -> CoreLibPorts::Decoded {
                if (QThread::currentThread() == ui)
                    ++decodedOnUiThread;
                // Packs the sender above bit 16 and the counter below it: sender 1 with i = 299
                // arrives as 01 2b 01 and becomes 0x1012b. The result travels type-erased, so the
                // delivery callback must cast it back to the same int.
                return std::make_shared<int>(quint8(b[0]) << 16 | quint8(b[1]) | quint8(b[2]) << 8);
            },
            [&](CoreLibPorts::Decoded d) {
                QCOMPARE(QThread::currentThread(), ui);
                got << *std::static_pointer_cast<int>(d);
            });
        QList<QThread *> threads;
        for (int sender = 0; sender < 2; ++sender)
            threads << QThread::create([&, sender] {
                for (int i = 0; i < 300; ++i) {
                    const std::uint8_t b[3] = {std::uint8_t(sender), std::uint8_t(i & 0xff),
                                               std::uint8_t(i >> 8)};
                    QVERIFY(ports.post(port, b, 3));
                }
            });
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            QVERIFY(t->wait(10000));
            delete t;
        }
        QTRY_COMPARE(got.size(), 600);
        QCOMPARE(decodedOnUiThread.load(), 0);
        // The two senders may interleave in any way, so each has its own expected counter.
        // Together with the total of 600, this rules out lost, repeated and reordered messages.
        int next[2] = {0, 0};
        for (int v : got) {
            const int sender = v >> 16;
            QCOMPARE(v & 0xffff, next[sender]++);
        }

        // Closed: queued messages are dropped, later posts refused.
        const std::uint8_t msg[3] = {0, 0, 0};
        // True means only that the message was queued. The port closes before the event loop runs
        // again, so the message is accepted yet not delivered.
        QVERIFY(ports.post(port, msg, 3));
        ports.close(port);
        QTest::qWait(20);
        QCOMPARE(got.size(), 600);
        QVERIFY(!ports.post(port, msg, 3));
    }

    // Work handed to a worker answers on the UI thread: its value, or its failure unchanged.
    void workerTaskAnswersOnTheUiThread()
    {
        QThread *ui = QThread::currentThread();
        std::atomic<QThread *> ranOn{nullptr};
        PendingResult<int> sum = onWorker([&] {
            ranOn = QThread::currentThread();
            return 40 + 2;
        });
        // The answer arrives through this thread's event loop, which QTRY_VERIFY keeps running.
        // The result may be taken only once isDone() holds, and the locals captured by reference
        // must live until then.
        QTRY_VERIFY(sum.isDone());
        QCOMPARE(sum.await_resume(), 42); // what a co_await of it gives
        QVERIFY(ranOn.load() != ui);

        // The return type is spelled out because a body that only throws would be deduced as void.
        PendingResult<int> failed = onWorker([]() -> int {
            throw GenericException(QStringLiteral("Cannot encode the arguments"));
        });
        QTRY_VERIFY(failed.isDone());
        QString error;
        try {
            // Rethrows on this thread what the worker threw.
            failed.await_resume();
        } catch (const std::exception &e) {
            error = failureText(e);
        }
        QCOMPARE(error, QStringLiteral("Exception: Cannot encode the arguments"));
    }

    // The same rule for a port without a decoder. It matters to owners whose handler refers to
    // their own locals or members: after close(), a message still in the queue must not reach
    // them.
    void messageQueuedBeforeCloseIsDropped()
    {
        auto &ports = CoreLibPorts::instance();
        int calls = 0;
        const auto port = ports.open([&](QByteArray) { ++calls; });
        const std::uint8_t one = 1;
        QVERIFY(ports.post(port, &one, 1));
        ports.close(port);
        // Gives a wrongly kept message the chance to arrive, since without a turn of the event
        // loop the count would be 0 in any case.
        QTest::qWait(20);
        QCOMPARE(calls, 0);
    }

    void streamBuffersUntilListenedInOrder()
    {
        CoreLibStreamSink<std::string> sink(QStringLiteral("test"));
        auto &ports = CoreLibPorts::instance();
        for (const char *msg : {"00 01000000 61", "00 01000000 62", "00 01000000 63", "02"}) {
            const QByteArray b = bytes(msg);
            QVERIFY(ports.post(sink.port(), reinterpret_cast<const std::uint8_t *>(b.data()),
                               std::size_t(b.size())));
        }
        QTest::qWait(20); // delivered to the sink, buffered there
        // Three items and the close: the end of the stream is buffered as an event of its own, so
        // a late listener still gets it after the items.
        QCOMPARE(sink.stream().state()->bufferedCount(), std::size_t(4));
        QVERIFY(!ports.isOpen(sink.port())); // close-stream closed the port already
        QStringList items;
        int errors = 0, done = 0;
        auto stream = sink.stream();
        stream.listen([&](std::string s) { items << QString::fromStdString(s); },
                      [&](std::exception_ptr) { ++errors; }, [&] { ++done; });
        QVERIFY(items.isEmpty()); // never inside listen()
        QTRY_COMPARE(done, 1);
        QCOMPARE(items, QStringList({"a", "b", "c"}));
        QCOMPARE(errors, 0);
    }

    void streamErrorEndsWithOneEvent_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("error") << bytes("01 03000000 626164") << "CoreLibError(bad)";
        QTest::newRow("panic") << bytes("03 03000000 626164") << "CoreLibPanic(bad)";
        QTest::newRow("undecodable") << bytes("00 05000000 61")
                                     << "Exception: Malformed reply from the core: string length 5 "
                                        "exceeds the 1 bytes left";
        QTest::newRow("unknown tag") << bytes("07") << "Exception: Unsupported message (action=7)";
    }

    // Posts a good item, the failing message and another good item. The failure must end the
    // stream with a single error event, without the done callback, and nothing may follow it.
    void streamErrorEndsWithOneEvent()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, text);
        CoreLibStreamSink<std::string> sink(QStringLiteral("test"));
        auto &ports = CoreLibPorts::instance();
        QStringList errors;
        QStringList items;
        int done = 0;
        sink.stream().listen([&](std::string s) { items << QString::fromStdString(s); },
                             [&](std::exception_ptr e) { errors << failureText(e); },
                             [&] { ++done; });
        const QByteArray first = bytes("00 01000000 61");
        for (const QByteArray &b : {first, message, first}) {
            // The result is left unchecked because the last post comes after the failure has
            // closed the port and is refused. The short wait after each post lets the message be
            // handled before the next one is sent.
            ports.post(sink.port(), reinterpret_cast<const std::uint8_t *>(b.data()),
                       std::size_t(b.size()));
            QTest::qWait(5);
        }
        QTRY_COMPARE(errors.size(), 1);
        QTest::qWait(20);
        QCOMPARE(errors, QStringList{text});
        QCOMPARE(items, QStringList{"a"});
        QCOMPARE(done, 0);
        QVERIFY(!ports.isOpen(sink.port()));
    }

    // Pausing and cancelling differ at the port: while paused it still accepts messages and the
    // subscription holds them, whereas cancel() closes it at once and posts are refused.
    void cancelClosesThePort()
    {
        CoreLibStreamSink<std::string> sink(QStringLiteral("test"));
        auto &ports = CoreLibPorts::instance();
        QStringList items;
        auto sub = sink.stream().listen([&](std::string s) { items << QString::fromStdString(s); });
        const QByteArray b = bytes("00 01000000 61");
        auto post = [&] {
            return ports.post(sink.port(), reinterpret_cast<const std::uint8_t *>(b.data()),
                              std::size_t(b.size()));
        };
        QVERIFY(post());
        QTRY_COMPARE(items.size(), 1);
        sub.pause();
        QVERIFY(post());
        QTest::qWait(20);
        QCOMPARE(items.size(), 1); // held while paused
        sub.resume();
        // Compared without waiting: resume() hands over the held item before it returns.
        QCOMPARE(items.size(), 2);
        sub.cancel();
        QVERIFY(!sub.isActive());
        QVERIFY(!post());
        QTest::qWait(20);
        QCOMPARE(items.size(), 2);
    }
};

// The guiless main still creates a QCoreApplication, whose event loop the queued deliveries need,
// but it requires no display.
QTEST_GUILESS_MAIN(TestCoreLibRuntime)
#include "tst_corelib_runtime.moc"
