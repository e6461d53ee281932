// Device links: several sync_host processes (the real core behind its C interface) sharing a
// sync space over a loopback WebDAV server fetch each other's files, and everything that must
// be refused is refused.

#include "link_flood.h"
#include "sync_test_support.h"
#include "test_env.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace tallybird::test;

namespace {

QString uri(const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

QByteArray randomBytes(qint64 n, quint32 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
    return out;
}

// Writes a settings value into a running device's database (WAL: the core sees it at its
// next read).
bool setSetting(const QString &dataDir, const char *key, qint64 value)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open((dataDir + "/tallybird.db").toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db, 5000);
    const QByteArray sql = QString("INSERT INTO settings(key, value) VALUES ('%1', %2) ON CONFLICT(key) "
                                   "DO UPDATE SET value = excluded.value")
                               .arg(key)
                               .arg(value)
                               .toUtf8();
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QString peerStatus(Device &d, const QString &id)
{
    for (const QString &l : d.cmd("peers"))
        if (l.section(' ', 1, 1) == id)
            return l.section(' ', 2, 2);
    return {};
}

struct Paste
{
    qint64 ms = -1;
    QString dir, error;
};

Paste parsePaste(const QStringList &lines)
{
    static const QRegularExpression re("^paste ms=(\\d+) dir=(.*) error=(.*)$");
    for (const QString &l : lines)
        if (const auto m = re.match(l); m.hasMatch())
            return Paste{m.captured(1).toLongLong(), m.captured(2) == "-" ? QString() : m.captured(2), m.captured(3)};
    return Paste{-1, {}, "no answer: " + lines.join(" | ")};
}

Paste paste(Device &d, const QString &source, const QStringList &lines, int ms = 120000)
{
    return parsePaste(d.cmd("paste " + source + " " + lines.join("\\n"), ms));
}

// Regular files and folders below `root`, relative, with a marker for folders; links and
// special files are left out.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QString rel = path.mid(root.size() + 1);
        if (S_ISDIR(st.st_mode)) {
            out.insert(rel, "<dir>");
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out.insert(rel, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
        } else {
            out.insert(rel, "<special>");
        }
    }
    return out;
}

QStringList receivedFolders(Device &d)
{
    return QDir(d.dataDir() + "/received").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

class TstLinkScenarios : public QObject
{
    Q_OBJECT

    QString m_root;
    int m_n = 0;
    QString dir(const QString &name) { return m_root + "/" + QString::number(++m_n) + "-" + name; }

    // Two devices in one space, each seeing the other as reachable.
    struct Pair
    {
        std::unique_ptr<RcloneServer> dav;
        std::unique_ptr<Device> a, b;
        QString idA, idB;
    };
    void makePair(Pair &p, const QStringList &env = {})
    {
        p.dav = std::make_unique<RcloneServer>();
        QVERIFY(p.dav->port());
        p.a = std::make_unique<Device>(dir("a"), env);
        p.b = std::make_unique<Device>(dir("b"), env);
        QVERIFY(p.a->save(*p.dav).contains("connected=1"));
        QVERIFY(p.b->save(*p.dav).contains("connected=1"));
        p.idA = p.a->state("clientId");
        p.idB = p.b->state("clientId");
        QVERIFY2(eventually([&] { return peerStatus(*p.b, p.idA) == "lan" && peerStatus(*p.a, p.idB) == "lan"; }, 30000),
                 qPrintable(p.b->cmd("peers").join('\n') + "\n" + p.a->cmd("peers").join('\n')));
    }

private slots:
    void initTestCase()
    {
        m_root = isolateEnvironment();
        if (QProcess::execute("rclone", {"version"}) != 0)
            QFAIL("rclone is missing: run scripts/deps");
    }

    // A nested tree with a large file, an empty folder, odd names, a symlink pointing outside
    // and a FIFO arrives byte for byte; the link and the FIFO do not.
    void pasteTree()
    {
        Pair p;
        makePair(p);
        const QString src = dir("source");
        const QString tree = src + "/my tree";
        for (const char *sub : {"empty", "nested/deeper/deepest"})
            QVERIFY(QDir().mkpath(tree + "/" + QString::fromLatin1(sub)));
        writeFile(tree + "/a.txt", "alpha\n");
        writeFile(tree + "/big.bin", randomBytes(24 << 20, 7));
        writeFile(tree + "/nested/deeper/deepest/z.txt", "deep");
        writeFile(tree + "/name with spaces.txt", "spaces");
        writeFile(tree + QString::fromUtf8("/ünïcødé 日本.txt"), "unicode");
        writeFile(tree + "/100% sure.txt", "percent");
        writeFile(tree + "/new\nline.txt", "newline");
        writeFile(tree + "/zero.bin", "");
        QVERIFY(QFile::link("/etc/passwd", tree + "/link-out"));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + "/fifo").constData(), 0600), 0);
        writeFile(src + "/single.txt", "single file");
        const QStringList lines{uri(tree), uri(src + "/single.txt")};
        QVERIFY(!p.a->add("files", lines.join("\\n")).isEmpty());

        // A's own entry is served only after it was captured there; B holds the entry too.
        const Paste got = paste(*p.b, p.idA, lines);
        QVERIFY2(got.error.isEmpty(), qPrintable(got.error));
        QVERIFY(got.dir.startsWith(p.b->dataDir() + "/received/"));
        QMap<QString, QByteArray> want = treeOf(src);
        want.remove("my tree/link-out");
        want.remove("my tree/fifo");
        const QMap<QString, QByteArray> have = treeOf(got.dir);
        QCOMPARE(have.keys(), want.keys());
        QCOMPARE(have, want);
        QVERIFY(!QFileInfo::exists(got.dir + "/my tree/link-out"));
        QVERIFY(QFileInfo(got.dir + "/my tree/empty").isDir());

        // The same again lands in a fresh folder; two top-level items of one name stay apart.
        QVERIFY(QDir().mkpath(src + "/other/my tree"));
        writeFile(src + "/other/my tree/b.txt", "b");
        const QStringList twoNames{uri(tree), uri(src + "/other/my tree")};
        QVERIFY(!p.a->add("files", twoNames.join("\\n")).isEmpty());
        const Paste again = paste(*p.b, p.idA, twoNames);
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QVERIFY(again.dir != got.dir);
        QVERIFY(QFileInfo::exists(again.dir + "/my tree/a.txt"));
        QVERIFY(QFileInfo::exists(again.dir + "/my tree (2)/b.txt"));
    }

    // Everything that is not exactly a path A captured itself, reached without links, is
    // refused, and nothing is left behind on B.
    void refusals()
    {
        Pair p;
        makePair(p);
        const QString src = dir("source");
        QVERIFY(QDir().mkpath(src + "/tree"));
        writeFile(src + "/tree/a.txt", "a");
        writeFile(src + "/secret.txt", "secret");
        writeFile(src + "/forged.txt", "forged");
        writeFile(src + "/gone.txt", "gone");
        QVERIFY(QFile::link(src + "/tree", src + "/linkdir"));
        QVERIFY(QFile::link(src + "/secret.txt", src + "/tree/link-in"));
        const QString ok = uri(src + "/tree/a.txt");
        // All of these are in A's own history; the server must still refuse the unsafe ones.
        const QStringList captured{ok,
                                   "file://" + src + "/tree/../secret.txt",
                                   "file://" + src + "/tree/%2E%2E/secret.txt",
                                   "file://otherhost" + src + "/secret.txt",
                                   uri(src + "/linkdir/a.txt"),
                                   uri(src + "/tree/link-in"),
                                   uri(src + "/gone.txt"),
                                   "file://" + src + "/tree/a.txt%00.png"};
        QVERIFY(!p.a->add("files", captured.join("\\n")).isEmpty());
        QVERIFY(QFile::remove(src + "/gone.txt"));
        // B claims that A captured this one: it arrives at A looking like A's own entry.
        const QString forgedId = p.b->add("filesfrom " + p.idA, uri(src + "/forged.txt"));
        QVERIFY(!forgedId.isEmpty());
        QVERIFY(eventually([&] { return p.a->has(forgedId); }, 30000));

        const struct
        {
            const char *name;
            QStringList lines;
            const char *error;
        } cases[] = {
            {"not in history", {uri(src + "/secret.txt")}, "refused"},
            {"dot-dot", {"file://" + src + "/tree/../secret.txt"}, "refused"},
            {"encoded dot-dot", {"file://" + src + "/tree/%2E%2E/secret.txt"}, "refused"},
            {"other host", {"file://otherhost" + src + "/secret.txt"}, "refused"},
            {"symlinked parent", {uri(src + "/linkdir/a.txt")}, "refused"},
            {"symlink itself", {uri(src + "/tree/link-in")}, "refused"},
            {"encoded NUL", {"file://" + src + "/tree/a.txt%00.png"}, "refused"},
            {"one bad among good", {ok, uri(src + "/secret.txt")}, "refused"},
            {"origin claimed by another device", {uri(src + "/forged.txt")}, "refused"},
            {"gone", {uri(src + "/gone.txt")}, "no longer exist"},
            {"unknown source", {ok}, "not a device of this sync space"},
        };
        for (const auto &c : cases) {
            const QString source = QString(c.name) == "unknown source" ? "0b6f2e0e-8f0e-4c43-9e53-5ad0d5ee7d1a" : p.idA;
            const Paste r = paste(*p.b, source, c.lines);
            QVERIFY2(r.dir.isEmpty() && r.error.contains(c.error),
                     qPrintable(QString(c.name) + ": dir=" + r.dir + " error=" + r.error));
            QVERIFY2(receivedFolders(*p.b).isEmpty(), c.name);
        }
        // The control: the good path alone works.
        const Paste good = paste(*p.b, p.idA, {ok});
        QVERIFY2(good.error.isEmpty(), qPrintable(good.error));
        QVERIFY(!p.a->log().contains("secret"));
    }

    // Limits from the settings: over them, the fetch fails cleanly and leaves nothing.
    void limits()
    {
        Pair p;
        makePair(p);
        const QString src = dir("source");
        QVERIFY(QDir().mkpath(src + "/tree/sub/sub2"));
        writeFile(src + "/tree/a.bin", randomBytes(4 << 20, 1));
        writeFile(src + "/tree/sub/b.txt", "b");
        writeFile(src + "/tree/sub/sub2/c.txt", "c");
        const QStringList lines{uri(src + "/tree")};
        QVERIFY(!p.a->add("files", lines.join("\\n")).isEmpty());

        const struct
        {
            Device *device;
            const char *key;
            qint64 value;
            const char *error;
        } cases[] = {
            {p.b.get(), "link.maxBytes", 1 << 20, "larger than allowed"},
            {p.b.get(), "link.maxFiles", 2, "more files than allowed"},
            {p.b.get(), "link.maxDepth", 2, "deeper than allowed"},
            {p.a.get(), "link.maxBytes", 1 << 20, "exceed the transfer limits"},
            {p.a.get(), "link.maxFiles", 2, "exceed the transfer limits"},
            {p.a.get(), "link.maxDepth", 2, "exceed the transfer limits"},
            {p.a.get(), "link.maxRequestBytes", 10, "exceed the transfer limits"},
        };
        for (const auto &c : cases) {
            QVERIFY(setSetting(c.device->dataDir(), c.key, c.value));
            const Paste r = paste(*p.b, p.idA, lines);
            QVERIFY2(r.dir.isEmpty() && r.error.contains(c.error), qPrintable(QString(c.key) + ": " + r.error));
            QVERIFY2(receivedFolders(*p.b).isEmpty(), c.key);
            QVERIFY(setSetting(c.device->dataDir(), c.key, 0)); // 0: the default again
        }
        const Paste r = paste(*p.b, p.idA, lines);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    }

    // Only devices of the space get in: not a stranger's key, not a client without a
    // certificate, not plain HTTP. B's own key is the control that the probe itself works.
    void outsidersGetNothing()
    {
        Pair p;
        makePair(p);
        const QStringList peersOnB = p.b->cmd("peers");
        int portA = 0;
        for (const QString &l : peersOnB)
            if (l.section(' ', 1, 1) == p.idA)
                portA = l.section(' ', 4, 4).toInt();
        QVERIFY(portA > 0);
        QTemporaryDir tmp;
        const QString key = tmp.path() + "/key.pem", cert = tmp.path() + "/cert.pem";
        QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                               "-nodes", "-days", "1", "-subj", "/CN=stranger", "-keyout", key,
                                               "-out", cert}),
                 0);
        auto hello = [&](const QStringList &certArgs) {
            QProcess s;
            s.start("openssl", QStringList{"s_client", "-connect", QString("127.0.0.1:%1").arg(portA), "-quiet",
                                           "-no_ign_eof"} + certArgs);
            s.waitForStarted();
            s.write("GET /v1/hello HTTP/1.1\r\nHost: x\r\n\r\n");
            s.waitForFinished(8000);
            if (s.state() != QProcess::NotRunning)
                stopProcess(s);
            return QString::fromUtf8(s.readAllStandardOutput());
        };
        const QString own = p.b->dataDir() + "/link/identity.pem";
        QVERIFY2(hello({"-cert", own, "-key", own}).contains("HTTP/1.1 200"), "control: a device of the space");
        QVERIFY(!hello({"-cert", cert, "-key", key}).contains("HTTP/"));
        QVERIFY(!hello({}).contains("HTTP/"));
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, quint16(portA));
        QVERIFY(plain.waitForConnected(3000));
        plain.write("GET /v1/hello HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray answer;
        for (int i = 0; i < 10 && plain.state() == QAbstractSocket::ConnectedState; ++i)
            if (plain.waitForReadyRead(300))
                answer += plain.readAll();
        QVERIFY2(!answer.contains("HTTP/"), answer.constData());
        QVERIFY(p.a->log().contains("no device of the sync space published"));
    }

    // Floods of connections that never finish a handshake against A's port, from another
    // address and from the one B uses too: B's fetches from A all succeed meanwhile, A stays
    // "lan" on B and not one of B's probes of A fails.
    void handshakeFloodLeavesThePeerIn()
    {
        Pair p;
        makePair(p, {"TALLYBIRD_CORE_LOG=info"});
        int portA = 0;
        for (const QString &l : p.b->cmd("peers"))
            if (l.section(' ', 1, 1) == p.idA)
                portA = l.section(' ', 4, 4).toInt();
        QVERIFY(portA > 0);
        const QString src = dir("source");
        QVERIFY(QDir().mkpath(src));
        const QByteArray data = randomBytes(256 << 10, 3);
        writeFile(src + "/f.bin", data);
        const QStringList lines{uri(src + "/f.bin")};
        QVERIFY(!p.a->add("files", lines.join("\\n")).isEmpty());

        for (const char *from : {"127.0.0.2", "127.0.0.1"}) {
            QStringList statuses;
            int fetches = 0;
            HandshakeFlood flood(quint16(portA), from, 40, 30, 10);
            QVERIFY(eventually([&] { return flood.mostOpenAtOnce() >= 60; }, 10000));
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 6000 && fetches < 200) { // several probe periods
                statuses << peerStatus(*p.b, p.idA);
                const Paste r = paste(*p.b, p.idA, lines, 30000);
                QVERIFY2(r.error.isEmpty(), qPrintable(QString("%1, fetch %2: %3").arg(from).arg(fetches).arg(r.error)));
                QFile f(r.dir + "/f.bin");
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY(f.readAll() == data);
                QVERIFY(QDir(r.dir).removeRecursively());
                ++fetches;
                QThread::msleep(100);
            }
            statuses << peerStatus(*p.b, p.idA);
            qInfo("flood from %s: %d fetches, %d connections opened, %d closed by the listener", from, fetches,
                  flood.opened(), flood.closedByServer());
            statuses.removeDuplicates();
            QVERIFY2(statuses == QStringList{"lan"}, qPrintable(QString(from) + ": " + statuses.join(',')));
            QVERIFY(fetches >= 5);
            QVERIFY2(!p.b->log().contains("missed one probe"), from);
            // The flood was real: the listener kept closing its connections.
            QVERIFY2(flood.closedByServer() > 80, qPrintable(QString::number(flood.closedByServer())));
        }
    }

    // Statuses follow the source process: killed -> disconnected (not at the first lost
    // probe's moment of doubt), stale heartbeat -> offline, restarted -> lan. A fetch from
    // an unreachable source fails at once. Old received folders go at start.
    void statusFollowsTheProcess()
    {
        Pair p;
        makePair(p);
        // This device: its own address and port.
        const QStringList self = p.a->cmd("peers");
        QVERIFY2(self.value(0).startsWith("peer " + p.idA + " lan 127.0.0.1 ") && !self.value(0).endsWith(" 0"),
                 qPrintable(self.join('\n')));
        const QString dataA = p.a->dataDir();
        p.a->kill();
        QVERIFY2(eventually([&] { return peerStatus(*p.b, p.idA) == "disconnected"; }, 20000),
                 qPrintable(p.b->cmd("peers").join('\n')));
        const Paste r = paste(*p.b, p.idA, {"file:///tmp/x"});
        QVERIFY2(r.error == "The source device is not reachable.", qPrintable(r.error));
        QVERIFY(r.ms < 1000);
        QVERIFY2(eventually([&] { return peerStatus(*p.b, p.idA) == "offline"; }, 30000),
                 qPrintable(p.b->cmd("peers").join('\n')));

        QVERIFY(QDir().mkpath(dataA + "/received/old/inner"));
        QVERIFY(QDir().mkpath(dataA + "/received/recent"));
        const timeval twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
        QCOMPARE(::utimes(QFile::encodeName(dataA + "/received/old").constData(), twoDaysAgo), 0);
        Device again(dataA);
        QVERIFY(again.cmd("state").value(0).contains("connected=1"));
        QVERIFY(!QFileInfo::exists(dataA + "/received/old"));
        QVERIFY(QFileInfo::exists(dataA + "/received/recent"));
        QVERIFY2(eventually([&] { return peerStatus(*p.b, p.idA) == "lan"; }, 30000),
                 qPrintable(p.b->cmd("peers").join('\n')));
    }

    // One lost probe does not make the source disconnected. The source is frozen for 2.6 s;
    // probes time out after 1.5 s and run 1 s apart, so exactly one fails.
    void oneLostProbeDoesNotFlap()
    {
        Pair p;
        makePair(p, {"TALLYBIRD_CORE_LOG=info"});
        QStringList seen;
        QCOMPARE(::kill(pid_t(p.a->pid()), SIGSTOP), 0);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2600) { // one probe (1.5 s timeout, 1 s apart) fails, not two
            seen << peerStatus(*p.b, p.idA);
            QThread::msleep(100);
        }
        QCOMPARE(::kill(pid_t(p.a->pid()), SIGCONT), 0);
        for (int i = 0; i < 20; ++i) {
            seen << peerStatus(*p.b, p.idA);
            QThread::msleep(100);
        }
        QVERIFY2(p.b->log().contains("missed one probe"), "no probe was lost: the test proves nothing");
        seen.removeDuplicates();
        QCOMPARE(seen, QStringList{"lan"});
    }

    // A stalled source: other calls keep answering, the idle timeout ends the fetch, and
    // shutdownCloudSync cancels a running one within 3 s; no partial folder stays.
    void stallTimeoutAndShutdown()
    {
        Pair p;
        makePair(p);
        const QString src = dir("source");
        QVERIFY(QDir().mkpath(src));
        QFile big(src + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(3) << 30)); // sparse
        big.close();
        const QStringList lines{uri(src + "/big.bin")};
        QVERIFY(!p.a->add("files", lines.join("\\n")).isEmpty());
        QVERIFY(setSetting(p.b->dataDir(), "link.maxBytes", qint64(4) << 30));
        QVERIFY(setSetting(p.a->dataDir(), "link.maxBytes", qint64(4) << 30));
        QVERIFY(setSetting(p.b->dataDir(), "link.idleTimeoutSeconds", 2));

        for (const bool viaShutdown : {false, true}) {
            QCOMPARE(p.b->cmd("pastestart " + p.idA + " " + lines.join("\\n")).value(0), QString("started"));
            QThread::msleep(300);
            QCOMPARE(::kill(pid_t(p.a->pid()), SIGSTOP), 0);
            QElapsedTimer t;
            t.start();
            QVERIFY(p.b->cmd("state").value(0).contains("connected=1"));
            QVERIFY(!p.b->cmd("peers").isEmpty());
            QVERIFY2(t.elapsed() < 1500, "status calls wait for the fetch");
            if (viaShutdown) {
                QVERIFY(setSetting(p.b->dataDir(), "link.idleTimeoutSeconds", 60));
                const QString answer = p.b->cmd("shutdown").value(0);
                const int ms = answer.section("ms=", 1).section(' ', 0, 0).toInt();
                QVERIFY2(answer.startsWith("shutdown") && ms <= 3000, qPrintable(answer));
            }
            const Paste r = parsePaste(p.b->cmd("pastewait", 60000));
            ::kill(pid_t(p.a->pid()), SIGCONT);
            QVERIFY2(r.dir.isEmpty() && r.error.contains(viaShutdown ? "cancelled" : "stopped answering"),
                     qPrintable(r.error));
            QVERIFY2(receivedFolders(*p.b).isEmpty(), qPrintable(receivedFolders(*p.b).join(',')));
            if (!viaShutdown) {
                QVERIFY2(r.ms >= 1500 && r.ms < 30000, qPrintable(QString::number(r.ms)));
                QVERIFY(setSetting(p.b->dataDir(), "link.idleTimeoutSeconds", 60));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstLinkScenarios)
#include "tst_link_scenarios.moc"
