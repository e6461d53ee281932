// Device-link benchmark, run on demand (not part of the test suite). Two devices (sync_host
// processes with the real core) share a loopback rclone; device B fetches from device A over
// the link on 127.0.0.1:
//
//  1. one 1 GiB file (random bytes): fetch time and throughput, against `cp -r` of the same
//     tree in the same run (target: within 3x of cp -r);
//  2. 10,000 small files (1 KiB, in 100 folders): the same comparison;
//  3. the receiver's peak memory during the 1 GiB fetch above its resident size before it
//     (VmHWM after resetting it through /proc/<pid>/clear_refs; target: under 64 MiB extra).
//
// Each measurement is the best of three runs; received copies are removed between runs.

#include "sync_test_support.h"

#include <QRandomGenerator>
#include <QUrl>

#include <cstdio>

using namespace tallybird::test;

namespace {

qint64 statusKb(qint64 pid, const char *field)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void setSetting(const QString &dataDir, const QString &key, qint64 value)
{
    QProcess::execute("sqlite3", {"-cmd", ".timeout 5000", dataDir + "/tallybird.db",
                                  QString("INSERT INTO settings(key, value) VALUES ('%1', %2) "
                                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value;")
                                      .arg(key)
                                      .arg(value)});
}

double cpMs(const QString &from, const QString &to)
{
    QElapsedTimer t;
    t.start();
    QProcess::execute("cp", {"-r", from, to});
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QDir(to).removeRecursively();
    return ms;
}

struct Fetch
{
    double ms = -1;
    qint64 peakExtraKb = -1;
    QString error;
};

Fetch fetch(Device &b, const QString &source, const QString &line)
{
    const qint64 pid = b.pid();
    const qint64 before = statusKb(pid, "VmRSS:");
    {
        QFile clear(QString("/proc/%1/clear_refs").arg(pid));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets VmHWM to the current resident size
    }
    const QString answer = b.cmd("paste " + source + " " + line, 600000).value(0);
    if (qEnvironmentVariableIsSet("LINK_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(answer));
    Fetch f;
    if (!answer.startsWith("paste ")) {
        f.error = "unexpected answer: " + answer;
        return f;
    }
    f.peakExtraKb = statusKb(pid, "VmHWM:") - before;
    f.ms = answer.section("ms=", 1).section(' ', 0, 0).toDouble();
    f.error = answer.section(" error=", 1);
    const QString dir = answer.section(" dir=", 1).section(" error=", 0, 0);
    if (dir != "-" && !dir.isEmpty())
        QDir(dir).removeRecursively();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("TALLYBIRD_SYNC_TEST_TIMING", "fast");
    qputenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1"); // these figures are for plain spaces
    const QString src = root.path() + "/src";
    QDir().mkpath(src + "/large");
    QDir().mkpath(src + "/small");
    {
        QFile f(src + "/large/one-gib.bin");
        f.open(QIODevice::WriteOnly);
        QByteArray chunk(8 << 20, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (int i = 0; i < 128; ++i) {
            gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk);
        }
    }
    {
        QByteArray kib(1024, 'x');
        for (int d = 0; d < 100; ++d) {
            const QString dir = QString("%1/small/d%2").arg(src).arg(d);
            QDir().mkpath(dir);
            for (int i = 0; i < 100; ++i) {
                QFile f(QString("%1/f%2.txt").arg(dir).arg(i));
                f.open(QIODevice::WriteOnly);
                f.write(kib);
            }
        }
    }
    RcloneServer dav;
    Device a(root.path() + "/a"), b(root.path() + "/b");
    if (!dav.port() || !a.save(dav).contains("connected=1") || !b.save(dav).contains("connected=1")) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    for (Device *d : {&a, &b})
        setSetting(d->dataDir(), "link.maxBytes", qint64(2) << 30);
    const QString idA = a.state("clientId");
    const QString large = QUrl::fromLocalFile(src + "/large").toString(QUrl::FullyEncoded);
    const QString small = QUrl::fromLocalFile(src + "/small").toString(QUrl::FullyEncoded);
    a.add("files", large);
    a.add("files", small);
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 30000 && !b.cmd("peers").join('\n').contains(idA + " lan"))
        QThread::msleep(200);

    std::printf("link_bench: loopback, TLS 1.3 (OpenSSL), best of 3\n");
    for (const auto &[label, line, tree, bytes] :
         {std::tuple{"1 GiB file", large, src + "/large", 1024.0 * 1024 * 1024},
          std::tuple{"10,000 x 1 KiB files", small, src + "/small", 10000.0 * 1024}}) {
        double cp = 1e18, best = 1e18;
        qint64 peak = 0;
        QString error;
        for (int run = 0; run < 3; ++run) {
            cp = std::min(cp, cpMs(tree, root.path() + "/cp-copy"));
            const Fetch f = fetch(b, idA, line);
            if (!f.error.isEmpty())
                error = f.error;
            best = std::min(best, f.ms);
            peak = std::max(peak, f.peakExtraKb);
        }
        if (!error.isEmpty()) {
            std::printf("%-22s fetch failed: %s\n", label, qPrintable(error));
            continue;
        }
        std::printf("%-22s fetch %8.0f ms (%6.1f MiB/s)  cp -r %8.0f ms (%6.1f MiB/s)  ratio %.2fx  "
                    "receiver peak +%.1f MiB\n",
                    label, best, bytes / 1048576.0 / (best / 1000), cp, bytes / 1048576.0 / (cp / 1000), best / cp,
                    double(peak) / 1024);
    }
    return 0;
}
