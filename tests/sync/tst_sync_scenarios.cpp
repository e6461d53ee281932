// Devices sharing one history through real WebDAV servers. Each device is a sync_host process
// (the real core behind its C interface) with its own data folder; servers and devices are
// started per test on loopback ports and stopped by PID.

#include "sync_test_support.h"
#include "test_env.h"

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
};

QTEST_GUILESS_MAIN(TstSyncScenarios)
#include "tst_sync_scenarios.moc"
