// Devices sharing one history through real WebDAV servers. Each device is a sync_host process
// (the real core behind its C interface) with its own data folder; servers and devices are
// started per test on loopback ports and stopped by PID.

#include "sync_test_support.h"
#include "test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tallybird::test;

namespace {

int countOf(const std::vector<Device::Item> &items, const QString &id)
{
    return int(std::count_if(items.begin(), items.end(), [&](const auto &i) { return i.id == id; }));
}

const Device::Item *find(const std::vector<Device::Item> &items, const QString &id)
{
    for (const auto &i : items)
        if (i.id == id)
            return &i;
    return nullptr;
}

} // namespace

class TstSyncScenarios : public QObject
{
    Q_OBJECT

    QString m_root;
    QString dir(const QString &name) { return m_root + "/" + QString::number(++m_n) + "-" + name; }
    int m_n = 0;

private slots:
    void initTestCase()
    {
        m_root = isolateEnvironment();
        if (QProcess::execute("rclone", {"version"}) != 0)
            QFAIL("rclone is missing: run scripts/deps");
    }

    // Three devices: every kind of entry reaches every other device with the same id, the
    // pushing device as its source and intact bytes; identical content stays one entry.
    void threeDevicesConverge()
    {
        RcloneServer dav;
        QVERIFY(dav.port());
        Device a(dir("a")), b(dir("b")), c(dir("c"));
        QVERIFY2(a.save(dav).contains("connected=1"), qPrintable(a.cmd("state").join('\n')));
        QVERIFY(b.save(dav).contains("connected=1"));
        QVERIFY(c.save(dav).contains("connected=1"));
        const QString idA = a.state("clientId"), idB = b.state("clientId"), idC = c.state("clientId");
        QCOMPARE(a.state("userId"), b.state("userId"));
        QCOMPARE(a.state("userId"), c.state("userId"));
        QVERIFY(!a.state("userId").isEmpty() && a.state("userId") != "-");

        const QString text = a.add("text", "hello from a");
        const QString small = a.add("image", "3000 1");
        const QString large = a.add("image", "700000 2"); // above the inline limit: a blob
        const QString files = b.add("files", "file:///tmp/one.txt\\nfile:///tmp/two.txt");
        const QString same1 = b.add("text", "same on both");
        const QString same2 = c.add("text", "same on both");
        QCOMPARE(same1, same2);
        const std::vector<QString> all{text, small, large, files, same1};
        for (Device *d : {&a, &b, &c})
            QVERIFY2(eventually([&] {
                         const auto items = d->list();
                         return std::all_of(all.begin(), all.end(),
                                            [&](const QString &id) { return countOf(items, id) == 1; });
                     }),
                     qPrintable(d->cmd("list").join('\n') + "\n" + d->cmd("state").join('\n')));
        const auto onC = c.list();
        QCOMPARE(onC.size(), all.size());
        for (const auto &i : onC)
            QVERIFY2(i.intact, qPrintable(i.id));
        QCOMPARE(find(onC, text)->source, idA);
        QCOMPARE(find(onC, large)->source, idA);
        QCOMPARE(find(onC, large)->size, 700000);
        QCOMPARE(find(onC, files)->source, idB);
        QCOMPARE(find(a.list(), text)->source, QString()); // its own entry stays local-origin
        // Every device knows the two others by name.
        QVERIFY(eventually([&] {
            const QStringList clients = a.cmd("clients");
            return clients.size() == 3 && clients.join('\n').contains(idB) && clients.join('\n').contains(idC);
        }));
        QCOMPARE(a.state("error"), QString());
    }

    // Each device evicts by its own capacity; the bigger history is not cut down.
    void capacityIsPerDevice()
    {
        RcloneServer dav;
        Device a(dir("a")), b(dir("b"));
        QCOMPARE(b.cmd("capacity 100").value(0), QString("ok"));
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        QString newest;
        for (int i = 0; i < 300; ++i)
            newest = a.add("text", QString("entry %1").arg(i));
        QVERIFY(eventually([&] { return b.list().size() == 100 && b.ids().front() == newest; }, 30000));
        QCOMPARE(a.list().size(), std::size_t(300));
        const auto onB = b.list();
        QCOMPARE(onB.back().text, QString("entry 200")); // the newest hundred, in order
    }

    void testAndSave_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("expected");
        QTest::newRow("works") << "{url}" << "alice" << "s3cret" << "";
        QTest::newRow("wrong password") << "{url}" << "alice" << "nope" << "Wrong user name or password";
        QTest::newRow("no user") << "{url}" << "-" << "-" << "Wrong user name or password";
        QTest::newRow("missing folder") << "{url}nosuch/" << "alice" << "s3cret" << "No such folder";
        QTest::newRow("a file") << "{url}plain.txt" << "alice" << "s3cret" << "not a WebDAV collection";
        QTest::newRow("ftp") << "ftp://127.0.0.1/" << "alice" << "s3cret" << "http:// or https://";
        QTest::newRow("file url") << "file:///etc/" << "alice" << "s3cret" << "http:// or https://";
        QTest::newRow("credentials in url") << "http://alice:s3cret@127.0.0.1:1/" << "-" << "-" << "own fields";
        QTest::newRow("nothing listening") << "http://127.0.0.1:1/" << "alice" << "s3cret" << "Cannot connect";
        QTest::newRow("not a url") << "::::" << "alice" << "s3cret" << "not a valid URL";
        QTest::newRow("self-signed certificate") << "{tls}" << "alice" << "s3cret" << "TLS certificate problem";
    }
    // testCloudSyncConfig names the cause; saveCloudSyncConfig keeps nothing that failed.
    void testAndSave()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, expected);
        RcloneServer dav;
        QFile plain(dav.root() + "/plain.txt");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("x");
        plain.close();
        endpoint.replace("{url}", dav.url());
        std::unique_ptr<RcloneServer> tls;
        if (endpoint == "{tls}") {
            tls = std::make_unique<RcloneServer>("alice", "s3cret", true);
            QVERIFY(tls->port());
            endpoint = tls->url();
        }
        Device a(dir("a"));
        const QString args = QString("%1 %2 %3").arg(endpoint, user, pass);
        const QString answer = a.cmd("test " + args).value(0).mid(5);
        if (expected.isEmpty())
            QCOMPARE(answer, QString());
        else
            QVERIFY2(answer.contains(expected), qPrintable(answer));
        const QString saved = a.cmd("save " + args + " 1").value(0);
        QVERIFY(saved.contains(expected.isEmpty() ? "connected=1" : "connected=0"));
        if (!expected.isEmpty()) {
            QVERIFY2(saved.contains(expected), qPrintable(saved));
            a.kill();
            Device again(a.dataDir());
            QVERIFY(again.state("connected") == "0"); // nothing was kept
        }
        QVERIFY(!a.log().contains("s3cret"));
    }

    // A wiped remote: both devices keep their history, a new space is made, sync goes on.
    void wipedRemote()
    {
        RcloneServer dav;
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString before = a.add("text", "before the wipe");
        QVERIFY(eventually([&] { return b.has(before); }));
        const QString oldSpace = a.state("userId");
        QVERIFY(QDir(dav.root() + "/Tallybird").removeRecursively());
        const QString after = b.add("text", "after the wipe");
        QVERIFY(eventually([&] { return a.has(after); }, 30000));
        QVERIFY(a.has(before) && b.has(before));
        QVERIFY(eventually([&] {
            return a.state("userId") == b.state("userId") && a.state("userId") != oldSpace;
        }));
        QVERIFY(eventually([&] { return a.state("error").isEmpty() && b.state("error").isEmpty(); }));
    }

    // A space written by a newer format is refused, not rewritten; a running device stops
    // syncing with a clear error and keeps its history.
    void newerFormatRefused()
    {
        RcloneServer dav;
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(dav).contains("connected=1"));
        const QString kept = a.add("text", "kept");
        QFile config(dav.root() + "/Tallybird/.configuration.json");
        QVERIFY(eventually([&] { return config.exists(); }));
        const QByteArray newer = R"({"format":4,"minFormat":4,"spaceId":"0b7c3f7e-1111-4222-8333-444455556666","devices":{}})";
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(newer);
        config.close();
        const QString saved = b.save(dav);
        QVERIFY2(saved.contains("connected=0") && saved.contains("newer Tallybird"), qPrintable(saved));
        QVERIFY(eventually([&] { return a.state("error").contains("newer Tallybird"); }, 30000));
        QVERIFY(a.has(kept));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), newer);
    }

    // A deletion on A leaves B within an interval or two and a pin on A reaches it, both
    // through B's list stream; B, restarted, does not get the entry back and keeps the pin.
    void deletionStaysDeleted()
    {
        RcloneServer dav;
        const QString dirB = dir("b");
        Device a(dir("a"));
        auto b = std::make_unique<Device>(dirB);
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b->save(dav).contains("connected=1"));
        const QString secret = a.add("text", "a password copied by mistake");
        const QString kept = a.add("text", "kept");
        QVERIFY(eventually([&] { return b->has(secret) && b->has(kept); }));

        QCOMPARE(a.cmd("delete " + secret).value(0), QString("deleted 1"));
        QVERIFY(!a.has(secret));
        QVERIFY2(eventually([&] { return !b->has(secret); }, 10000), qPrintable(b->cmd("state").join('\n')));
        QVERIFY(b->has(kept));
        QCOMPARE(a.cmd("pin " + kept).value(0), QString("ok"));
        QVERIFY(eventually([&] { return b->cmd("pinned").contains("pinned " + kept); }, 10000));

        b.reset(); // killed by its PID
        b = std::make_unique<Device>(dirB);
        const QString after = a.add("text", "after B restarted");
        QVERIFY(eventually([&] { return b->has(after); }));
        const auto items = b->list();
        QCOMPARE(countOf(items, secret), 0);
        QCOMPARE(countOf(items, kept), 1);
        QVERIFY(b->cmd("pinned").contains("pinned " + kept));
        QCOMPARE(a.state("error"), QString());
        QCOMPARE(b->state("error"), QString());
    }

    // Killed between uploading a segment and publishing it: after a restart every entry
    // arrives once, and the log has no gap and no second copy.
    void crashMidPush()
    {
        RcloneServer dav;
        const QString dirA = dir("a");
        Device b(dir("b"));
        QVERIFY(b.save(dav).contains("connected=1"));
        QString first;
        QString clientA;
        {
            Device a(dirA, {"TALLYBIRD_SYNC_TEST_CRASH=after-segment"});
            QVERIFY(a.save(dav).contains("connected=1"));
            clientA = a.state("clientId");
            first = a.add("text", "pushed when the process died");
            QVERIFY(a.waitForExit(15000));
        }
        Device a(dirA);
        const QString second = a.add("text", "after the restart");
        QVERIFY(eventually([&] { return b.has(first) && b.has(second); }));
        const auto items = b.list();
        QCOMPARE(countOf(items, first), 1);
        QCOMPARE(countOf(items, second), 1);
        QDir log(dav.root() + "/Tallybird/log/" + clientA);
        QFile device(dav.root() + "/Tallybird/devices/" + clientA + ".json");
        QVERIFY(device.open(QIODevice::ReadOnly));
        const QByteArray json = device.readAll();
        QCOMPARE(log.entryList(QDir::Files).size(), 2);
        QVERIFY2(json.contains("\"head\":2"), json.constData());
    }

    // The largest entry the store accepts reaches the other device intact.
    void largeEntry()
    {
        RcloneServer dav;
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString big = a.add("image", QString::number(64 << 20) + " 7");
        QVERIFY(!big.isEmpty());
        QVERIFY(eventually([&] { return b.has(big); }, 60000));
        const auto items = b.list();
        QCOMPARE(find(items, big)->size, qint64(64) << 20);
        QVERIFY(find(items, big)->intact);
    }

    void faultsRecover_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("401") << QByteArray(R"({"status":401})") << "Wrong user name or password";
        QTest::newRow("403") << QByteArray(R"({"status":403})") << "refused access";
        QTest::newRow("404") << QByteArray(R"({"status":404})") << "HTTP 404";
        QTest::newRow("500") << QByteArray(R"({"status":500})") << "Server error";
        QTest::newRow("507") << QByteArray(R"({"status":507})") << "no space left";
        QTest::newRow("429") << QByteArray(R"({"status":429,"retryAfter":1})") << "busy";
        QTest::newRow("dropped") << QByteArray(R"({"drop":true})") << "Network error";
        QTest::newRow("stalled") << QByteArray(R"({"stall":true})") << "did not answer in time";
    }
    // Every fault leaves a true lastError and the history intact; sync resumes afterwards.
    void faultsRecover()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, expected);
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        QVERIFY(proxy.port());
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(proxy.url(), dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString before = a.add("text", "before the fault");
        QVERIFY(eventually([&] { return b.has(before); }));
        proxy.set(fault);
        const QString during = a.add("text", "during the fault");
        QVERIFY2(eventually([&] { return a.state("error").contains(expected); }),
                 qPrintable(a.cmd("state").join('\n')));
        QVERIFY(a.has(before) && a.has(during));
        proxy.clear();
        QVERIFY2(eventually([&] { return b.has(during); }, 30000), qPrintable(a.cmd("state").join('\n')));
        QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
    }

    // Retry-After is honoured: no request before it runs out.
    void retryAfter()
    {
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        Device a(dir("a"));
        QVERIFY(a.save(proxy.url(), dav).contains("connected=1"));
        QTest::qWait(1500);
        const int start = int(proxy.requests().size());
        proxy.set(R"({"status":429,"retryAfter":4})");
        QTest::qWait(9500);
        proxy.clear();
        const QStringList during = proxy.requests().mid(start);
        // Without the wait, the 1-second interval would make about nine runs.
        QVERIFY2(during.size() >= 2 && during.size() <= 4, qPrintable(during.join('\n')));
        for (int i = 1; i < during.size(); ++i) {
            const double gap = during[i].section(' ', 0, 0).toDouble() - during[i - 1].section(' ', 0, 0).toDouble();
            QVERIFY2(gap >= 3.9, qPrintable(during.join('\n')));
        }
        QVERIFY(a.state("error").contains("busy"));
        QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
    }

    // A redirect to another host gets no credentials.
    void redirectKeepsCredentials()
    {
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        proxy.set(R"({"redirect":true})");
        Device a(dir("a"));
        const QString answer = a.cmd(QString("test %1 alice s3cret").arg(proxy.url())).value(0);
        QVERIFY2(answer != "test ", qPrintable(answer));
        const QStringList log = proxy.requests();
        QVERIFY2(log.join('\n').contains("ELSEWHERE"), qPrintable(log.join('\n')));
        for (const QString &l : log)
            if (l.contains("ELSEWHERE"))
                QVERIFY2(l.endsWith(" no"), qPrintable(l));
    }

    void hostileRemoteFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("config not json") << "/Tallybird/.configuration.json" << QByteArray("{\"format\":1,") << "not valid JSON";
        QTest::newRow("config nested") << "/Tallybird/.configuration.json" << QByteArray(200000, '[') << "not valid JSON";
        QTest::newRow("config huge") << "/Tallybird/.configuration.json" << QByteArray(3 << 20, ' ') << "larger than allowed";
        QTest::newRow("config wrong types") << "/Tallybird/.configuration.json"
                                            << QByteArray(R"({"format":"1","spaceId":7,"devices":[]})") << "whole number";
    }
    // A hostile shared file is refused with a reason; nothing crashes, nothing is written.
    void hostileRemoteFiles()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        QJsonObject hostile{{path, QString::fromLatin1(body)}};
        proxy.set(QJsonDocument(QJsonObject{{"hostile", hostile}}).toJson(QJsonDocument::Compact));
        Device a(dir("a"));
        const QString saved = a.save(proxy.url(), dav);
        QVERIFY2(saved.contains("connected=0") && saved.contains(expected), qPrintable(saved));
        QVERIFY(a.running());
        QVERIFY(!QFile::exists(dav.root() + "/Tallybird/.configuration.json"));
    }

    // A device whose clock is hours behind still syncs, both ways, and counts as live: its
    // device link works too (link certificates do not depend on the clock).
    void clockSkew()
    {
        RcloneServer dav;
        Device a(dir("a"), {"TALLYBIRD_SYNC_TEST_CLOCK_OFFSET_MS=-10800000"}), b(dir("b"));
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString fromB = b.add("text", "from b");
        QVERIFY(eventually([&] { return a.has(fromB); }));
        const QString fromA = a.add("text", "from a, slow clock");
        QVERIFY(eventually([&] { return b.has(fromA); }));
        QCOMPARE(a.ids().front(), fromA); // after what it had already seen
        const QString idA = a.state("clientId");
        QVERIFY2(eventually([&] { return b.cmd("clients").join('\n').contains(idA + " lan"); }),
                 qPrintable(b.cmd("clients").join('\n')));
    }

    // A data folder copied to a second machine: the copies end up with different ids and
    // both keep syncing.
    void copiedDataFolder()
    {
        RcloneServer dav;
        const QString dirA = dir("a"), dirCopy = dir("copy");
        Device b(dir("b"));
        QVERIFY(b.save(dav).contains("connected=1"));
        {
            Device a(dirA);
            QVERIFY(a.save(dav).contains("connected=1"));
            const QString first = a.add("text", "before the copy");
            QVERIFY(eventually([&] { return b.has(first); }));
            a.cmd("shutdown");
        }
        QDir().mkpath(dirCopy);
        QVERIFY(QProcess::execute("cp", {"-a", dirA + "/.", dirCopy}) == 0);
        Device a(dirA), copy(dirCopy);
        QCOMPARE(a.state("clientId"), copy.state("clientId"));
        QString x, y;
        QVERIFY(eventually([&] {
            x = a.add("text", "from the original " + QString::number(std::rand()));
            y = copy.add("text", "from the copy " + QString::number(std::rand()));
            return a.state("clientId") != copy.state("clientId");
        }, 40000));
        QVERIFY(eventually([&] { return b.has(x) && b.has(y); }, 30000));
    }

    // Interval, name and disconnect: each applies at once; disconnect keeps the history.
    void intervalNameAndDisconnect()
    {
        RcloneServer dav;
        Device a(dir("a")), b(dir("b"));
        QVERIFY(a.save(dav).contains("connected=1"));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString kept = a.add("text", "kept after disconnect");
        QVERIFY(a.cmd("interval 7").value(0).contains("interval=7"));
        QCOMPARE(a.state("interval"), QString("7"));
        QCOMPARE(a.cmd("name Lab Laptop").value(0), QString("ok"));
        const QString idA = a.state("clientId");
        QVERIFY(eventually([&] { return b.cmd("clients").join('\n').contains(idA + " lan Lab Laptop"); }));
        QVERIFY(eventually([&] { return b.has(kept); }));
        const QString cleared = a.cmd("clear").value(0);
        QVERIFY(cleared.contains("connected=0") && cleared.contains("userId=-"));
        QVERIFY(a.has(kept) && b.has(kept));
        QVERIFY(!QFile::exists(dav.root() + "/Tallybird/devices/" + idA + ".json"));
        a.kill();
        Device again(a.dataDir());
        QCOMPARE(again.state("connected"), QString("0"));
        QVERIFY(again.has(kept));
        QVERIFY(!a.log().contains("s3cret"));
    }

    // Three devices join an empty Apache space at the same moment (Digest authentication,
    // create-only and If-Match writes): one space, every device listed in it.
    void joinRaceOnApache()
    {
        ApacheServer dav;
        QVERIFY2(dav.ready(), "apache2 did not start: run scripts/deps");
        Device a(dir("a")), b(dir("b")), c(dir("c"));
        for (Device *d : {&a, &b, &c})
            d->send(QString("save %1 %2 %3 1").arg(dav.url(), dav.user(), dav.pass()));
        for (Device *d : {&a, &b, &c}) {
            const QString r = d->answer().value(0);
            QVERIFY2(r.contains("connected=1"), qPrintable(r));
        }
        QVERIFY(eventually([&] { return a.state("userId") == b.state("userId") && b.state("userId") == c.state("userId"); }));
        QFile config(dav.root() + "/Tallybird/.configuration.json");
        QVERIFY(eventually([&] {
            if (!config.open(QIODevice::ReadOnly))
                return false;
            const QByteArray json = config.readAll();
            config.close();
            return json.contains(a.state("clientId").toUtf8()) && json.contains(b.state("clientId").toUtf8()) &&
                   json.contains(c.state("clientId").toUtf8());
        }, 30000));
        const QString x = c.add("text", "over digest");
        QVERIFY(eventually([&] { return a.has(x) && b.has(x); }));
        QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
    }

    // shutdownCloudSync returns quickly even while a transfer hangs.
    void shutdownDuringTransfer()
    {
        RcloneServer dav;
        FaultProxy proxy(dav.port());
        Device a(dir("a"));
        QVERIFY(a.save(proxy.url(), dav, 1).contains("connected=1"));
        proxy.set(R"({"stall":true})");
        a.add("text", "wakes the sync thread");
        QTest::qWait(1000);
        const QString r = a.cmd("shutdown").value(0);
        QVERIFY2(r.startsWith("shutdown ms=") && r.section('=', 1, 1).section(' ', 0, 0).toInt() < 3000,
                 qPrintable(r));
        QVERIFY(r.endsWith("answer="));
    }
};

QTEST_GUILESS_MAIN(TstSyncScenarios)
#include "tst_sync_scenarios.moc"
