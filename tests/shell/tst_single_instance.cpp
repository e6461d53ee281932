// One instance per session: the first claims and listens, a later start is forwarded and the
// first one hears it; a socket left by a crashed instance does not block; stray messages are
// ignored.

#include "single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tallybird;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateEnvironment(); }
    void laterStartIsForwarded();
    void staleSocketFileDoesNotBlock();
    void strayMessagesAreIgnored_data();
    void strayMessagesAreIgnored();
    void socketPathIsPerUserAndDisplay();

private:
    QTemporaryDir m_dir;
};

void SingleInstanceTest::laterStartIsForwarded()
{
    const QString path = m_dir.filePath(QStringLiteral("a.sock"));
    SingleInstance first(path);
    QCOMPARE(first.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(path);
    QCOMPARE(second.claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(activations.count(), 1);
}

void SingleInstanceTest::staleSocketFileDoesNotBlock()
{
    const QString path = m_dir.filePath(QStringLiteral("b.sock"));
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly)); // what a crash leaves behind, without a lock
    stale.close();

    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QCOMPARE(SingleInstance(path).claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(activations.count(), 1);
}

void SingleInstanceTest::strayMessagesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown command") << QByteArray("quit\n");
    QTest::newRow("too long") << QByteArray(200, 'x');
    QTest::newRow("prefix only, then closed") << QByteArray("sh");
}

void SingleInstanceTest::strayMessagesAreIgnored()
{
    QFETCH(QByteArray, message);
    const QString path = m_dir.filePath(QStringLiteral("c-%1.sock").arg(QTest::currentDataTag()).replace(u' ', u'_').replace(u',', u'_'));
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(1000));
    socket.write(message);
    QVERIFY(socket.waitForBytesWritten(1000));
    QTest::qWait(100);
    socket.disconnectFromServer();
    QTest::qWait(50);
    QCOMPARE(activations.count(), 0);
}

void SingleInstanceTest::socketPathIsPerUserAndDisplay()
{
    qputenv("DISPLAY", ":41");
    const QString a = SingleInstance::defaultSocketPath();
    qputenv("DISPLAY", ":42.0");
    const QString b = SingleInstance::defaultSocketPath();
    QVERIFY(a != b);
    QVERIFY(a.endsWith(QStringLiteral("_41.sock")));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
