// Device links across real network interfaces: two network namespaces, joined by two virtual
// links. "lanA"/"lanB" (10.231.7.0/24) are the LAN the devices find on their own; the sync
// server's path (10.231.8.0/24) runs over veth interfaces, which address detection skips,
// so bringing the LAN down breaks the link but not the sync. Needs root; skipped with the
// reason where namespaces cannot be made.

#include "sync_test_support.h"
#include "test_env.h"

#include <QtTest>

#include <unistd.h>

using namespace tallybird::test;

namespace {

// Returns the command's exit code, or -1 when it could not start, crashed or ran longer than 15 s.
// Output is left as it was if the command did not start or finish in time.
int run(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(15000)) {
        stopProcess(p);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString peerLine(Device &d, const QString &id)
{
    for (const QString &l : d.cmd("peers"))
        if (l.section(' ', 1, 1) == id)
            return l;
    return {};
}

// rclone serving WebDAV inside a namespace on one of its addresses.
class NsRclone
{
public:
    NsRclone(const QString &ns, const QString &address)
    {
        dieWithParent(m_proc);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        QDir().mkpath(m_tmp.path() + "/dav");
        // ip netns exec replaces itself with rclone, so m_proc's PID is rclone's own and
        // stopProcess reaches the server, not a wrapper around it.
        m_proc.start("ip", {"netns", "exec", ns, "rclone", "serve", "webdav", m_tmp.path() + "/dav", "--addr",
                            address + ":0", "--dir-cache-time", "0s", "--config", m_tmp.path() + "/rclone.conf",
                            "--user", "alice", "--pass", "s3cret"});
        // Built for each object because the address varies; escaping keeps its dots from matching
        // any character.
        const QRegularExpression re("started on http://" + QRegularExpression::escape(address) + ":(\\d+)/");
        QElapsedTimer t;
        t.start();
        QString log;
        while (m_port == 0 && t.elapsed() < 15000 && m_proc.state() != QProcess::NotRunning) {
            m_proc.waitForReadyRead(200);
            log += QString::fromUtf8(m_proc.readAll());
            if (auto m = re.match(log); m.hasMatch())
                m_port = m.captured(1).toInt();
        }
        // Without a port this ends in ":0/", so a test checks port() before it uses the url.
        m_url = QString("http://%1:%2/").arg(address).arg(m_port);
        if (m_port == 0)
            qWarning("rclone did not start: %s", qPrintable(log));
    }
    ~NsRclone() { stopProcess(m_proc); }
    int port() const { return m_port; }
    QString url() const { return m_url; }
    QString user() const { return "alice"; }
    QString pass() const { return "s3cret"; }

private:
    QTemporaryDir m_tmp;
    QProcess m_proc;
    int m_port = 0;
    QString m_url;
};

} // namespace

class TstLinkNetns : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_nsA, m_nsB;
    // True from the moment the first namespace exists until teardown.
    bool m_made = false;

    // Does nothing when no namespace was made or teardown has already run, so both the failed
    // setup and cleanupTestCase can call it. Results are ignored because the second namespace may
    // not exist yet. Interfaces that were moved into a namespace vanish with it.
    void teardownNamespaces()
    {
        if (!m_made)
            return;
        run({"ip", "netns", "del", m_nsA});
        run({"ip", "netns", "del", m_nsB});
        m_made = false;
    }

private slots:
    void initTestCase()
    {
        m_root = isolateEnvironment();
        if (::geteuid() != 0)
            QSKIP("network namespaces need root; run the suite as root to include this test");
        // The PID keeps names unique on the host while the interfaces are still there. "tblanA"
        // and a PID of seven digits make 13 characters, within Linux's limit of 15 for an
        // interface name.
        const QString pid = QString::number(QCoreApplication::applicationPid());
        m_nsA = "tblinkA" + pid;
        m_nsB = "tblinkB" + pid;
        QString out;
        // The first command doubles as the check for permission: if it fails, nothing has been
        // made and the test is skipped.
        if (run({"ip", "netns", "add", m_nsA}, &out) != 0)
            QSKIP(qPrintable("network namespaces are not allowed here: " + out));
        // Set before the remaining steps, so that a failure in one of them still removes this
        // namespace.
        m_made = true;
        // The order matters: each pair is made on the host under unique names, its ends are moved,
        // and only then renamed. Names count per namespace, so both sides can have a "vethsync".
        // The addresses come last because they refer to the new names.
        const QList<QStringList> steps{
            {"ip", "netns", "add", m_nsB},
            {"ip", "link", "add", "tblanA" + pid, "type", "veth", "peer", "name", "tblanB" + pid},
            {"ip", "link", "set", "tblanA" + pid, "netns", m_nsA},
            {"ip", "link", "set", "tblanB" + pid, "netns", m_nsB},
            {"ip", "-n", m_nsA, "link", "set", "tblanA" + pid, "name", "lanA"},
            {"ip", "-n", m_nsB, "link", "set", "tblanB" + pid, "name", "lanB"},
            {"ip", "link", "add", "tbsyA" + pid, "type", "veth", "peer", "name", "tbsyB" + pid},
            {"ip", "link", "set", "tbsyA" + pid, "netns", m_nsA},
            {"ip", "link", "set", "tbsyB" + pid, "netns", m_nsB},
            {"ip", "-n", m_nsA, "link", "set", "tbsyA" + pid, "name", "vethsync"},
            {"ip", "-n", m_nsB, "link", "set", "tbsyB" + pid, "name", "vethsync"},
            {"ip", "-n", m_nsA, "addr", "add", "10.231.7.1/24", "dev", "lanA"},
            {"ip", "-n", m_nsB, "addr", "add", "10.231.7.2/24", "dev", "lanB"},
            {"ip", "-n", m_nsA, "addr", "add", "10.231.8.1/24", "dev", "vethsync"},
            {"ip", "-n", m_nsB, "addr", "add", "10.231.8.2/24", "dev", "vethsync"},
        };
        for (const QStringList &step : steps)
            if (run(step, &out) != 0) {
                // Must come before QSKIP, which returns from the function.
                teardownNamespaces();
                QSKIP(qPrintable("could not set up the namespaces (" + step.join(' ') + "): " + out));
            }
        // A new namespace starts with even its loopback interface down, so lo is brought up too.
        // From here on a failure fails the test instead of skipping it.
        for (const QString &ns : {m_nsA, m_nsB})
            for (const QString &dev : {QString("lo"), QString(ns == m_nsA ? "lanA" : "lanB"), QString("vethsync")})
                QCOMPARE(run({"ip", "-n", ns, "link", "set", dev, "up"}), 0);
        if (QProcess::execute("rclone", {"version"}) != 0)
            QFAIL("rclone is missing: run scripts/deps");
    }

    void cleanupTestCase() { teardownNamespaces(); }

    // The LAN address is found on its own; the file list crosses the virtual LAN; taking the
    // LAN down makes the device disconnected (not offline: it still syncs); up again, lan.
    void lanAddressAndLinkDown()
    {
        // The server sits in A's namespace on the sync address, so B reaches it over vethsync and
        // taking lanA down leaves that path alone. It and the devices are locals, stopped before
        // cleanupTestCase deletes the namespaces.
        NsRclone dav(m_nsA, "10.231.8.1");
        QVERIFY(dav.port());
        const QStringList noOverride{"TALLYBIRD_LINK_ADDRESS="};
        Device a(m_root + "/a", noOverride, {"ip", "netns", "exec", m_nsA});
        Device b(m_root + "/b", noOverride, {"ip", "netns", "exec", m_nsB});
        QVERIFY2(a.save(dav).contains("connected=1"), qPrintable(a.cmd("state").join('\n')));
        QVERIFY(b.save(dav).contains("connected=1"));
        const QString idA = a.state("clientId");
        QVERIFY2(eventually([&] { return peerLine(b, idA).startsWith("peer " + idA + " lan 10.231.7.1 "); }, 30000),
                 qPrintable(b.cmd("peers").join('\n')));
        // This device lists its own detected address; the sync path (veth) is not published.
        QVERIFY2(peerLine(a, idA).startsWith("peer " + idA + " lan 10.231.7.1 "), qPrintable(a.cmd("peers").join('\n')));

        const QString src = m_root + "/src";
        QDir().mkpath(src);
        QFile f(src + "/hello.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("over the LAN");
        f.close();
        // The same encoded file URL is captured on A and requested by B.
        const QString line = QUrl::fromLocalFile(src + "/hello.txt").toString(QUrl::FullyEncoded);
        QVERIFY(!a.add("files", line).isEmpty());
        const QStringList got = b.cmd("paste " + idA + " " + line);
        // Cuts the folder out of the answer: "paste ms=12 dir=/x/y error=" gives "/x/y". An answer
        // that ends in "error=" has an empty error, which is the success checked next.
        const QString dir = got.value(0).section(" dir=", 1).section(" error=", 0, 0);
        QVERIFY2(got.value(0).endsWith("error="), qPrintable(got.join('\n')));
        QFile back(dir + "/hello.txt");
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("over the LAN"));

        QCOMPARE(run({"ip", "-n", m_nsA, "link", "set", "lanA", "down"}), 0);
        QVERIFY2(eventually([&] { return peerLine(b, idA).section(' ', 2, 2) == "disconnected"; }, 30000),
                 qPrintable(b.cmd("peers").join('\n')));
        // Still syncing: B keeps hearing from A through the server.
        QThread::msleep(3000);
        // A second look after the pause: the status must have stayed "disconnected" and not moved
        // on to "offline", and B must report no sync error.
        QCOMPARE(peerLine(b, idA).section(' ', 2, 2), QString("disconnected"));
        QCOMPARE(b.state("error"), QString());
        QVERIFY(b.cmd("paste " + idA + " " + line).value(0).contains("error=The source device is not reachable."));

        QCOMPARE(run({"ip", "-n", m_nsA, "link", "set", "lanA", "up"}), 0);
        // Nothing is restarted or saved again: B has to find the way back to A by itself within 30
        // s.
        QVERIFY2(eventually([&] { return peerLine(b, idA).section(' ', 2, 2) == "lan"; }, 30000),
                 qPrintable(b.cmd("peers").join('\n')));
    }
};

// Provides a main with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstLinkNetns)
#include "tst_link_netns.moc"
