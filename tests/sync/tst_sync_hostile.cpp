// Devices against a broken or hostile server: listings that leave files out or list far too
// many, and entries stamped far in the future. Each device is a sync_host process; the faults
// come from fault_server.py in front of rclone, or from files the test writes straight into
// the served folder.

#include "content_id.h"
#include "formats.h"
#include "hybrid_clock.h"
#include "remote_files.h"
#include "sync_test_support.h"
#include "test_env.h"
#include "uuid.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>
#include <map>

using namespace tallybird;
using namespace tallybird::core;
using namespace tallybird::test;

namespace {

wire::Bytes readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return wire::Bytes(b.begin(), b.end());
}

bool writeAll(const QString &path, const wire::Bytes &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char *>(data.data()), qint64(data.size())) == qint64(data.size());
}

// The epoch in a device's published device file, "" when there is none.
QString publishedEpoch(const QString &root, const QString &clientId)
{
    const wire::Bytes b = readAll(root + "/Tallybird/devices/" + clientId + ".json");
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())))
        .object()
        .value("epoch")
        .toString();
}

// Another device that exists only as files: a device file and one segment with one text entry.
// Returns the entry's id.
QString writeOnlyDevice(const QString &root, const std::string &text, std::int64_t stamp)
{
    const std::string id = generateUuidV4();
    sync::Segment seg;
    seg.clientId = id;
    seg.epoch = generateUuidV4();
    seg.seq = 1;
    sync::SegmentOp op;
    op.format = std::string(formats::formatName(formats::Format::plainText));
    op.data = wire::Bytes(text.begin(), text.end());
    op.size = std::int64_t(op.data.size());
    op.id = ContentId::compute(op.format, op.data);
    op.sourceClientId = id;
    op.stamp = stamp;
    seg.ops.push_back(op);
    sync::DeviceFile f;
    f.clientId = id;
    f.name = "Files only";
    f.epoch = seg.epoch;
    f.writer = generateUuidV4();
    f.head = 1;
    f.heartbeat = QDateTime::currentMSecsSinceEpoch();
    f.intervalSeconds = 1;
    const QString base = root + "/Tallybird/";
    if (!writeAll(base + QString::fromStdString(sync::segmentPath(id, 1)), sync::writeSegment(seg)) ||
        !writeAll(base + QString::fromStdString(sync::deviceFilePath(id)), sync::writeDeviceFile(f)))
        return {};
    return QString::fromStdString(op.id);
}

// The stamps a device published, by entry id (the latest publication of each).
std::map<QString, std::int64_t> publishedStamps(const QString &root, const QString &clientId)
{
    std::map<QString, std::int64_t> out;
    for (std::int64_t seq = 1;; ++seq) {
        const wire::Bytes b =
            readAll(root + "/Tallybird/" + QString::fromStdString(sync::segmentPath(clientId.toStdString(), seq)));
        if (b.empty())
            return out;
        for (const sync::SegmentOp &op : sync::parseSegment(b, clientId.toStdString(), seq).ops)
            out[QString::fromStdString(op.id)] = op.stamp;
    }
}

int countMatching(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); }));
}

} // namespace

class TstSyncHostile : public QObject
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

    void ownFileNotListed_data()
    {
        QTest::addColumn<bool>("reallyGone");
        QTest::newRow("left out of the listing") << false;
        QTest::newRow("removed from the server") << true;
    }
    // A listing that leaves out this device's own file: the file itself is asked for. Still
    // there: the log goes on (no second upload of the history), lastError says what is wrong,
    // and publishing continues. Really gone: the history is published again under a new epoch.
    void ownFileNotListed()
    {
        QFETCH(bool, reallyGone);
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        QVERIFY(proxy.port());
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(proxy.url(), dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString idA = a.state("clientId");
        QStringList ids;
        for (int i = 0; i < 21; ++i)
            ids << a.add("text", QString("entry %1").arg(i));
        QVERIFY(eventually([&] { return b.has(ids.last()) && b.list().size() == 21; }, 30000));
        const QString epoch = publishedEpoch(dav.root(), idA);
        QVERIFY(!epoch.isEmpty());

        const int start = int(proxy.requests().size());
        const QString ownFile = "devices/" + idA + ".json";
        if (reallyGone)
            QVERIFY(QFile::remove(dav.root() + "/Tallybird/" + ownFile));
        else
            proxy.set(QJsonDocument(QJsonObject{{"hide", QJsonArray{ownFile}}}).toJson(QJsonDocument::Compact));
        if (!reallyGone)
            QVERIFY2(eventually([&] { return a.state("error").contains("leaves out this device"); }),
                     qPrintable(a.cmd("state").join('\n')));
        QTest::qWait(5000); // several runs at a 1-second interval
        const QString during = a.add("text", "copied while the listing is wrong");
        QVERIFY(eventually([&] { return b.has(during); }));
        const QStringList requests = proxy.requests().mid(start);
        const int segmentPuts = countMatching(requests, "PUT /Tallybird/log/" + idA + "/");
        if (reallyGone) {
            QVERIFY(eventually([&] { return !publishedEpoch(dav.root(), idA).isEmpty(); }));
            QVERIFY(publishedEpoch(dav.root(), idA) != epoch);
            QVERIFY2(segmentPuts >= 1, qPrintable(requests.join('\n')));
            QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
        } else {
            QCOMPARE(publishedEpoch(dav.root(), idA), epoch);
            QVERIFY2(segmentPuts == 1, qPrintable(requests.filter("PUT").join('\n'))); // the new copy only
            QVERIFY(a.state("error").contains("leaves out this device"));
            proxy.clear();
            QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
        }
        const auto onB = b.list();
        QCOMPARE(onB.size(), std::size_t(22)); // every entry once
    }

    void futureStamps_data()
    {
        QTest::addColumn<qint64>("lead"); // the imported stamp's lead over now; -1: the largest stamp there is
        QTest::addColumn<bool>("noDate");
        QTest::newRow("an hour fast: followed") << qint64(3600000) << false;
        QTest::newRow("near the end of time") << qint64(-1) << false;
        QTest::newRow("near the end of time, server without Date") << qint64(-1) << true;
    }
    // An imported stamp leads this device's clock by at most a day past the server's time
    // (or its own, when the server sends no Date): its next copies stay close to now, in copy
    // order, and no sum overflows. An honest clock an hour fast is still followed, so copies
    // made here afterwards sort above what came from it.
    void futureStamps()
    {
        QFETCH(qint64, lead);
        QFETCH(bool, noDate);
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        QVERIFY(proxy.port());
        if (noDate)
            proxy.set(R"({"noDate":true})");
        Device a(dir("a"));
        QVERIFY(a.save(proxy.url(), dav).contains("connected=1"));
        const QString idA = a.state("clientId");
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        const std::int64_t stamp = lead < 0 ? std::numeric_limits<std::int64_t>::max() - 2 : now + lead;
        const QString foreign = writeOnlyDevice(dav.root(), "stamped ahead", stamp);
        QVERIFY(!foreign.isEmpty());
        QVERIFY2(eventually([&] { return a.has(foreign); }), qPrintable(a.cmd("state").join('\n')));

        QStringList mine;
        for (int i = 0; i < 4; ++i)
            mine << a.add("text", QString("after the import %1").arg(i));
        std::map<QString, std::int64_t> stamps;
        QVERIFY(eventually([&] {
            stamps = publishedStamps(dav.root(), idA);
            return std::all_of(mine.begin(), mine.end(), [&](const QString &id) { return stamps.count(id) > 0; });
        }));
        const std::int64_t latest = QDateTime::currentMSecsSinceEpoch() + sync::kMaxStampLeadMs + 120000;
        for (int i = 0; i < mine.size(); ++i) {
            const std::int64_t s = stamps[mine[i]];
            const QByteArray what = QByteArray::number(i) + ": " + QByteArray::number(qint64(s));
            if (i > 0)
                QVERIFY2(s > stamps[mine[i - 1]], what.constData()); // copy order
            if (lead < 0)
                QVERIFY2(s >= now && s <= latest, what.constData());
            else
                QVERIFY2(s > stamp, what.constData());
        }
        QCOMPARE(a.state("error"), QString());
    }

    // A listing of 100,000 devices: only the first 1000 are read, each device file is asked
    // for once (not on every run), lastError says so, the real devices keep syncing, and the
    // made-up names never show up as devices.
    void crowdedListing()
    {
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        QVERIFY(proxy.port());
        Device a(dir("a")), b(dir("b"));
        QVERIFY(b.save(dav).contains("connected=1"));
        QVERIFY(a.save(proxy.url(), dav).contains("connected=1"));
        const QString before = b.add("text", "before the crowd");
        QVERIFY(eventually([&] { return a.has(before); }));
        const int start = int(proxy.requests().size());
        proxy.set(R"({"extraDevices":100000})");
        QVERIFY2(eventually([&] { return a.state("error").contains("more than 1000 devices"); }, 30000),
                 qPrintable(a.cmd("state").join('\n')));
        const QString during = b.add("text", "in the crowd");
        QVERIFY(eventually([&] { return a.has(during); }, 30000));
        const QString fromA = a.add("text", "from a in the crowd");
        QVERIFY(eventually([&] { return b.has(fromA); }, 30000));
        // The made-up devices within the first 1000 entries are asked for (a hundred per run),
        // each once: the count reaches them all and stays there.
        const auto deviceGets = [&] {
            return countMatching(proxy.requests().mid(start).filter("GET /Tallybird/devices/"),
                                 "-0000-4000-8000-000000000000.json"); // the made-up names
        };
        QVERIFY2(eventually([&] { return deviceGets() >= 990; }, 90000), qPrintable(QString::number(deviceGets())));
        QVERIFY(eventually([&] {
            const int n = deviceGets();
            QTest::qWait(3000);
            return deviceGets() == n;
        }, 60000));
        QVERIFY2(deviceGets() <= 1000, qPrintable(QString::number(deviceGets())));
        QVERIFY(a.state("error").contains("more than 1000 devices"));
        const QStringList clients = a.cmd("clients");
        QCOMPARE(clients.size(), 2); // this device and b: a name in a listing is no device
        proxy.clear();
        QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
    }
};

QTEST_GUILESS_MAIN(TstSyncHostile)
#include "tst_sync_hostile.moc"
