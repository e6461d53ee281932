// Cloud sync benchmark, run on demand (not part of the test suite). Two devices share one
// `rclone serve webdav` on loopback, sync interval 5 s, first plain, then encrypted: device B is this process (the real
// core through the app's loader, CoreLib), device A a sync_host process with its own core.
//
//  1. first join: a remote already holding 10,000 entries of a third device (written straight
//     into the server's folder as that device would publish them); B connects; time until B's
//     history has them, and how the list stream delivered them (reset vs prepend batches);
//  2. requests per idle interval of one device, counted by a forwarding proxy in front of the
//     server (tests/sync/fault_server.py, no faults set);
//  3. copy-on-A to visible-on-B latency (median, mean, p95; copies spread evenly over the time
//     between two of B's polls), against the server's own round trip (one PROPFIND of
//     devices/, measured with libcurl in the same run);
//  4. getCloudSyncState latency while B uploads a 64 MiB entry, against the same call idle, and
//     that upload's time (from the copy to its segment on the server, which follows the blob);
//  5. B moves the space to encryption and approves A by code: the time from the code
//     confirmed on both devices to A holding the keys, in sync intervals;
//  6. the latency of 3 and the upload of 4 again in the encrypted space, as ratios to the
//     plain figures of the same run.
//
// Targets: latency median <= interval/2 + 1 s above the server's round trip; 1 request per
// idle interval; first join under 10 s in one reset batch; getCloudSyncState under 5 ms;
// encrypted / plain latency <= 1.1 and upload <= 1.2; a join within 2 intervals.

#include "content_id.h"
#include "core_lib.h"
#include "formats.h"
#include "records.h"
#include "remote_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>
#include <curl/curl.h>

#include <sys/prctl.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

using namespace tallybird;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

template <class F> bool pumpUntil(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return done();
}

void child(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

size_t discard(char *, size_t s, size_t n, void *) { return s * n; }

double propfindMs(const std::string &url)
{
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    struct curl_slist *h = curl_slist_append(nullptr, "Depth: 1");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_USERNAME, "bench");
    curl_easy_setopt(c, CURLOPT_PASSWORD, "bench");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    QElapsedTimer t;
    t.start();
    curl_easy_perform(c);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return ms;
}

// Publishes `count` text entries as device `id` would: segments of 500, then its device file.
void writeRemoteDevice(const QString &root, const std::string &id, int count)
{
    namespace s = core::sync;
    const std::string epoch = "6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
    QDir().mkpath(root + "/Tallybird/devices");
    QDir().mkpath(root + QString::fromStdString("/Tallybird/log/" + id));
    std::int64_t seq = 0;
    for (int first = 0; first < count; first += 500) {
        s::Segment seg;
        seg.clientId = id;
        seg.epoch = epoch;
        seg.seq = ++seq;
        for (int i = first; i < std::min(count, first + 500); ++i) {
            s::SegmentOp op;
            op.format = std::string(formats::formatName(formats::Format::plainText));
            const std::string text = "remote entry " + std::to_string(i) + " " + std::string(std::size_t(i % 200), 'x');
            op.data.assign(text.begin(), text.end());
            op.size = std::int64_t(op.data.size());
            op.id = core::ContentId::compute(op.format, op.data);
            op.stamp = 1765790000000 + i;
            op.sourceClientId = id;
            seg.ops.push_back(std::move(op));
        }
        QFile f(root + "/Tallybird/" + QString::fromStdString(s::segmentPath(id, seq)));
        f.open(QIODevice::WriteOnly);
        const wire::Bytes b = s::writeSegment(seg);
        f.write(reinterpret_cast<const char *>(b.data()), qint64(b.size()));
    }
    s::DeviceFile d;
    d.clientId = id;
    d.name = "bench source";
    d.epoch = epoch;
    d.head = seq;
    d.intervalSeconds = 5;
    QFile f(root + "/Tallybird/" + QString::fromStdString(s::deviceFilePath(id)));
    f.open(QIODevice::WriteOnly);
    const wire::Bytes b = s::writeDeviceFile(d);
    f.write(reinterpret_cast<const char *>(b.data()), qint64(b.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // The devices sync a plain space (the remote device below is written in the clear).
    qputenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir tmp;
    qputenv("TALLYBIRD_DATA_DIR", (tmp.path() + "/b").toUtf8());
    // The space starts plain (the plain figures first; section 5 moves it to encryption), and
    // both devices reach each other's link on loopback. A inherits both.
    qputenv("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1");
    qputenv("TALLYBIRD_LINK_ADDRESS", "127.0.0.1");
    QCoreApplication app(argc, argv);
    const QString hostExe = QCoreApplication::applicationDirPath() + "/../tests/sync_host";
    const QString proxyScript = QStringLiteral(TALLYBIRD_SOURCE_DIR "/tests/sync/fault_server.py");
    constexpr int kInterval = 5;

    // The server.
    QProcess rclone;
    child(rclone);
    rclone.setProcessChannelMode(QProcess::MergedChannels);
    QDir().mkpath(tmp.path() + "/dav");
    rclone.start("rclone", {"serve", "webdav", tmp.path() + "/dav", "--addr", "127.0.0.1:0", "--dir-cache-time",
                            "0s", "--user", "bench", "--pass", "bench", "--config", tmp.path() + "/rclone.conf"});
    int port = 0;
    QString log;
    for (int i = 0; i < 100 && !port; ++i) {
        rclone.waitForReadyRead(100);
        log += QString::fromUtf8(rclone.readAll());
        if (auto m = QRegularExpression("started on http://127\\.0\\.0\\.1:(\\d+)/").match(log); m.hasMatch())
            port = m.captured(1).toInt();
    }
    if (!port) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    const QString url = QString("http://127.0.0.1:%1/").arg(port);
    std::printf("sync_bench: rclone on loopback, interval %d s\n", kInterval);

    // 1. First join against 10,000 entries.
    writeRemoteDevice(tmp.path() + "/dav", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d", 10000);
    QCoro::waitFor(CoreLib::init());
    std::size_t resets = 0, prepends = 0, appends = 0, lastResetSize = 0;
    auto sub = CoreLib::instance().startClipboardListListener().listen(
        [&](ClipboardListBatch b) {
            (b.reset ? resets : b.prepend ? prepends : appends)++;
            if (b.reset)
                lastResetSize = b.items.size();
        },
        [](std::exception_ptr) {}, [] {});
    pumpUntil([&] { return resets >= 1; }, 5000);
    resets = prepends = appends = 0;
    CloudSyncConfig config;
    config.provider = CloudProvider::webdav;
    config.endpoint = url.toStdString();
    config.username = "bench";
    config.password = "bench";
    config.syncIntervalSeconds = kInterval;
    QElapsedTimer joinTimer;
    joinTimer.start();
    const CloudSyncState saved = QCoro::waitFor(CoreLib::instance().saveCloudSyncConfig(config));
    if (!saved.connected) {
        std::fprintf(stderr, "save failed: %s\n", saved.lastError.c_str());
        return 1;
    }
    pumpUntil(
        [&] {
            return QCoro::waitFor(CoreLib::instance().getCloudSyncState()).lastSyncAt > 0 &&
                   resets > 0;
        },
        60000);
    const double joinMs = double(joinTimer.elapsed());
    std::printf("first join, remote holding 10,000 entries: %.2f s until imported (target < 10 s); list stream: "
                "%zu reset batch(es) (last with %zu entries), %zu prepends, %zu appends (target: 1 reset)\n",
                joinMs / 1000, resets, lastResetSize, prepends, appends);

    // 2. Idle requests of device A behind the counting proxy.
    QProcess proxy;
    child(proxy);
    const QString requestLog = tmp.path() + "/requests.log";
    proxy.start("python3", {proxyScript, QString::number(port), tmp.path() + "/none.json", requestLog});
    proxy.waitForReadyRead(10000);
    const int proxyPort = QString::fromUtf8(proxy.readLine()).split(' ').value(1).toInt();
    QProcess a;
    child(a);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TALLYBIRD_DATA_DIR", tmp.path() + "/a");
    a.setProcessEnvironment(env);
    a.setProcessChannelMode(QProcess::SeparateChannels);
    a.setStandardErrorFile(QProcess::nullDevice());
    a.start(hostExe, {});
    auto command = [&](const QString &line) {
        a.write((line + "\n").toUtf8());
        QStringList out;
        for (;;) {
            if (!a.canReadLine() && !a.waitForReadyRead(120000))
                return out;
            const QString l = QString::fromUtf8(a.readLine()).trimmed();
            if (l == ".")
                return out;
            out << l;
        }
    };
    command(QString("save http://127.0.0.1:%1/ bench bench %2").arg(proxyPort).arg(kInterval));
    pump(12000); // the join's own requests settle
    auto countRequests = [&] {
        QFile f(requestLog);
        f.open(QIODevice::ReadOnly);
        return f.readAll().count('\n');
    };
    const int before = countRequests();
    const int idleIntervals = 6;
    pump(idleIntervals * kInterval * 1000);
    const double perInterval = double(countRequests() - before) / idleIntervals;
    std::printf("idle: %.2f requests per %d s interval per device (target 1; a heartbeat adds one write every 120 s)\n",
                perInterval, kInterval);

    // 3. Latency A -> B.
    std::vector<double> rtt;
    const std::string devicesUrl = (url + "Tallybird/devices/").toStdString();
    for (int i = 0; i < 20; ++i)
        rtt.push_back(propfindMs(devicesUrl));
    const double rttMedian = percentile(rtt, 0.5);
    std::string lastId;
    bool seen = false;
    auto watch = [&] {
        return CoreLib::instance().startClipboardListListener().listen(
            [&](ClipboardListBatch b) {
                for (const auto &i : b.items)
                    if (i.id == lastId)
                        seen = true;
            },
            [](std::exception_ptr) {}, [] {});
    };
    auto sub2 = watch();
    pump(500);
    std::mt19937 rng(7);
    // The copies are made at the same spread of moments after one of B's polls in both
    // spaces (sample i at (i + 0.5) / samples of an interval), so the plain and encrypted
    // figures differ by what each step costs, not by where the copies fell between polls.
    auto measureLatency = [&](const char *label) {
        std::vector<double> latency;
        const int samples = 20;
        for (int i = 0; i < samples; ++i) {
            const std::int64_t last = QCoro::waitFor(CoreLib::instance().getCloudSyncState()).lastSyncAt;
            pumpUntil([&] { return QCoro::waitFor(CoreLib::instance().getCloudSyncState()).lastSyncAt != last; },
                      3 * kInterval * 1000);
            pump(int((i + 0.5) * kInterval * 1000 / samples));
            seen = false;
            QElapsedTimer t;
            t.start();
            const QStringList r = command(QString("text %1 latency sample %2 %3").arg(label).arg(i).arg(rng()));
            lastId = r.value(0).mid(3).toStdString();
            if (pumpUntil([&] { return seen; }, 30000))
                latency.push_back(double(t.elapsed()));
        }
        return latency;
    };
    auto mean = [](const std::vector<double> &v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    const std::vector<double> latencyPlain = measureLatency("plain");
    const double med = percentile(latencyPlain, 0.5), p95 = percentile(latencyPlain, 0.95);
    std::printf("copy on A -> visible on B (%zu samples): median %.0f ms, mean %.0f ms, p95 %.0f ms; server round "
                "trip %.1f ms; median above the round trip %.0f ms (target <= %d ms)\n",
                latencyPlain.size(), med, mean(latencyPlain), p95, rttMedian, med - rttMedian, kInterval * 500 + 1000);

    // 4. getCloudSyncState while B uploads 64 MiB. The list stream is stopped first, so the
    //    64 MiB prepend batch is not decoded on this loop while the calls are timed. The time
    //    from the copy to the end of the run that uploaded it is the upload time.
    sub.cancel();
    sub2.cancel();
    QCoro::waitFor(CoreLib::instance().stopClipboardListListener());
    pump(500);
    auto stateMs = [] {
        QElapsedTimer t;
        t.start();
        const CloudSyncState s = QCoro::waitFor(CoreLib::instance().getCloudSyncState());
        return std::pair(double(t.nsecsElapsed()) / 1e6, s.syncing);
    };
    std::vector<double> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(stateMs().first);
    // Copies a 64 MiB entry on B; answers the ms until the segment naming it is on the server
    // (it goes up after the blob), -1 when it does not come within two minutes.
    const QString ownLog = tmp.path() + "/dav/Tallybird/log/" +
                           QString::fromStdString(QCoro::waitFor(CoreLib::instance().getCloudSyncState()).clientId);
    auto newestSeq = [&] {
        const QStringList files = QDir(ownLog).entryList({"*.seg"}, QDir::Files, QDir::Name);
        return files.isEmpty() ? 0LL : files.back().section('.', 0, 0).toLongLong(nullptr, 16);
    };
    auto upload = [&](unsigned seed, std::vector<double> &during) {
        ClipboardListItem big;
        big.format = std::string(formats::formatName(formats::Format::png));
        big.data.resize(std::size_t(64) << 20);
        std::mt19937 fill(seed);
        for (auto &byte : big.data)
            byte = std::uint8_t(fill());
        // Not inside a run already under way.
        pumpUntil([] { return !QCoro::waitFor(CoreLib::instance().getCloudSyncState()).syncing; }, 30000);
        const long long before = newestSeq();
        QElapsedTimer took;
        took.start();
        QCoro::waitFor(CoreLib::instance().addClipItemToList(big));
        while (took.elapsed() < 120000) {
            const auto [ms, syncing] = stateMs();
            if (syncing)
                during.push_back(ms);
            if (newestSeq() > before)
                return double(took.elapsed());
            QThread::msleep(2);
        }
        return -1.0;
    };
    std::vector<double> during;
    const double uploadPlain = upload(3, during);
    std::printf("getCloudSyncState idle: median %.3f ms, p99 %.3f ms; during the 64 MiB upload (%zu calls): "
                "median %.3f ms, p99 %.3f ms, max %.3f ms (target < 5 ms)\n",
                percentile(idle, 0.5), percentile(idle, 0.99), during.size(), percentile(during, 0.5),
                percentile(during, 0.99), during.empty() ? 0.0 : *std::max_element(during.begin(), during.end()));

    // 5. The space moves to encryption (B turns it on, A is approved by code): the time from
    //    the code confirmed on both devices to A holding the keys.
    const QString idA = command("state").value(0).section("clientId=", 1).section(' ', 0, 0);
    const EncryptionActionResult enabled = QCoro::waitFor(CoreLib::instance().enableCloudEncryption());
    if (!enabled.error.empty()) {
        std::fprintf(stderr, "enabling encryption failed: %s\n", enabled.error.c_str());
        return 1;
    }
    auto statusOfA = [&] {
        const QString line = command("encstate").value(0);
        return std::pair(line.section("status=", 1).section(' ', 0, 0), line.section("code=", 1).section(' ', 0, 0));
    };
    auto waitingOnB = [&] {
        for (const EncryptionDevice &d : QCoro::waitFor(CoreLib::instance().getCloudEncryptionState()).devices)
            if (d.clientId == idA.toStdString())
                return d;
        return EncryptionDevice{};
    };
    QElapsedTimer noticed;
    noticed.start();
    if (!pumpUntil([&] { return statusOfA().first == "waiting" && waitingOnB().waiting; }, 300000)) {
        std::string seenOnB;
        for (const EncryptionDevice &d : QCoro::waitFor(CoreLib::instance().getCloudEncryptionState()).devices)
            seenOnB += " " + d.clientId + (d.waiting ? " waiting" : "") + (d.approved ? " approved" : "");
        std::fprintf(stderr, "A does not wait for approval: A: %s; B sees:%s\n",
                     qPrintable(command("encstate").join(" / ")), seenOnB.c_str());
        return 1;
    }
    std::printf("encryption turned on: %.1f s until B sees A's join request (%.1f intervals)\n",
                double(noticed.elapsed()) / 1000, double(noticed.elapsed()) / (kInterval * 1000.0));
    // Over the link when B reaches A there (else the join goes through the storage).
    pumpUntil(
        [&] {
            for (const ClientEntry &c : QCoro::waitFor(CoreLib::instance().getKnownClients()))
                if (c.clientId == idA.toStdString() && c.status == ClientStatus::lan)
                    return true;
            return false;
        },
        30000);
    const EncryptionActionResult started =
        QCoro::waitFor(CoreLib::instance().startCloudDeviceApproval(idA.toStdString()));
    std::string code, via;
    if (!started.error.empty() || !pumpUntil(
                                      [&] {
                                          const EncryptionDevice d = waitingOnB();
                                          code = d.code;
                                          via = d.via;
                                          return !code.empty() && statusOfA().second.toStdString() == code;
                                      },
                                      60000)) {
        std::fprintf(stderr, "no join code on both devices: %s\n", started.error.c_str());
        return 1;
    }
    command("confirm " + QString::fromStdString(code));
    const EncryptionActionResult approved =
        QCoro::waitFor(CoreLib::instance().approveCloudDevice(idA.toStdString(), code));
    QElapsedTimer joinTook;
    joinTook.start();
    const bool keyed = approved.error.empty() && pumpUntil([&] { return statusOfA().first == "on"; }, 60000);
    const double joinIntervals = double(joinTook.elapsed()) / (kInterval * 1000.0);
    if (keyed)
        std::printf("join by code (via %s): %.2f intervals from the code confirmed to the joiner holding the keys "
                    "(target <= 2)\n",
                    via.c_str(), joinIntervals);
    else
        std::printf("join by code (via %s): the joiner did not get the keys within 60 s (%s)\n", via.c_str(),
                    approved.error.c_str());

    // 6. Latency and the 64 MiB upload again, now sealed; ratios against the same run's plain
    //    figures. Both devices republish their history first; a marker from A says when done.
    if (keyed) {
        auto sub3 = watch();
        lastId = command("text after the move to encryption").value(0).mid(3).toStdString();
        seen = false;
        pumpUntil([&] { return seen; }, 180000);
        pumpUntil([&] { return !QCoro::waitFor(CoreLib::instance().getCloudSyncState()).syncing; }, 180000);
        pump(kInterval * 1000);
        const std::vector<double> latencySealed = measureLatency("sealed");
        const double sealedMed = percentile(latencySealed, 0.5);
        std::printf("copy on A -> visible on B, encrypted (%zu samples): median %.0f ms, mean %.0f ms, p95 %.0f ms; "
                    "encrypted / plain: median %.2f, mean %.2f (target <= 1.1)\n",
                    latencySealed.size(), sealedMed, mean(latencySealed), percentile(latencySealed, 0.95),
                    med > 0 ? sealedMed / med : 0.0,
                    mean(latencyPlain) > 0 ? mean(latencySealed) / mean(latencyPlain) : 0.0);
        sub3.cancel();
        QCoro::waitFor(CoreLib::instance().stopClipboardListListener());
        pump(500);
        std::vector<double> duringSealed;
        const double uploadSealed = upload(4, duringSealed);
        std::printf("64 MiB upload (copy to its segment on the server): plain %.0f ms, encrypted %.0f ms; encrypted / plain "
                    "%.2f (target <= 1.2)\n",
                    uploadPlain, uploadSealed, uploadPlain > 0 ? uploadSealed / uploadPlain : 0.0);
    } else {
        std::printf("64 MiB upload (copy to its segment on the server): plain %.0f ms; encrypted not measured\n", uploadPlain);
    }

    command("quit");
    a.waitForFinished(5000);
    QCoro::waitFor(CoreLib::instance().shutdownCloudSync());
    for (QProcess *p : {&a, &proxy, &rclone})
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    return 0;
}
