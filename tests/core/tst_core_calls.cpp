// The implemented calls, driven through the real C interface in a child process.

#include "calls.h"
#include "core_probe_runner.h"
#include "records.h"

#include <QFile>
#include <QSysInfo>
#include <QRegularExpression>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using calls::FunctionId;

namespace {

// Placed first in most item lists, where it takes port 1 and moves the calls under test to port 2
// and up.
const QString kInit = CoreProbeRunner::call(FunctionId::initApp);
// Compared with startsWith, so a panic may add details after this text.
const QString kShutDownText = QStringLiteral("the core is shut down");

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
bool isUuidV4(const std::string &id)
{
    static const QRegularExpression re(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return re.match(QString::fromStdString(id)).hasMatch();
}

// Throws because the Qt Test macros leave a failing function with a plain return, which one that
// returns a value cannot do. The exception text carries the port and the raw reply in hex.
template <class T> T success(const ProbeRun &run, qint64 port)
{
    // Empty when the port got no reply or several, so a duplicate answer is not mistaken for a
    // good one.
    const QByteArray reply = run.single(port);
    if (replyTag(reply) != 0)
        throw std::runtime_error("port " + std::to_string(port) + ": no single success reply (" +
                                 reply.toHex().toStdString() + ")");
    return replyValue<T>(reply);
}

// The values test the encoding as well as the storage: text outside ASCII, negative numbers, empty
// strings, port 0 and 65535, the largest 16-bit port. Two clients with different statuses also
// show whether order is kept.
AppSettings sampleSettings()
{
    AppSettings s;
    s.carriedText = "größe ✓";
    s.carriedNumber = -42;
    s.maxHistoryItems = 5;
    ClientEntry a{"c-1", "10.0.0.2", 4000, "", 0, ClientStatus::offline, 7, "Laptop"};
    ClientEntry b{"c-2", "", 0, "203.0.113.9", 65535, ClientStatus::public_, -1, "Büro"};
    s.knownClients = {a, b};
    return s;
}

} // namespace

// Each test creates its own CoreProbeRunner and so starts from its own data folder. Running the
// same runner twice is a restart over the same folder.
class CoreCallsTest : public QObject
{
    Q_OBJECT

private slots:
    void contentHashMatchesTheCallTable()
    {
        CoreProbeRunner probe;
        // No items at all: the hash is reported without initApp having been called. A missing hash
        // fails the comparison below too, since an empty optional differs from a set one.
        const ProbeRun run = probe.run({});
        QVERIFY(run.finished);
        QCOMPARE(run.contentHash, std::optional<qint32>(calls::kContentHash));
    }

    void freshStartAnswersDefaults()
    {
        CoreProbeRunner probe;
        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings),
                                        CoreProbeRunner::call(FunctionId::getCloudSyncState),
                                        CoreProbeRunner::call(FunctionId::getKnownClients),
                                        CoreProbeRunner::call(FunctionId::getLocalClientName),
                                        CoreProbeRunner::call(FunctionId::shutdownCloudSync)});
        QVERIFY(run.finished);
        QVERIFY2(run.unanswered.isEmpty(), qPrintable(run.log));
        QCOMPARE(run.single(1), QByteArray(1, '\0')); // initApp: tag 0, empty result

        // The whole struct is compared, so a field that the core sets to something other than its
        // default, apart from the capacity of 1000, fails here.
        AppSettings defaults;
        defaults.maxHistoryItems = 1000;
        QCOMPARE(success<AppSettings>(run, 2), defaults);

        const auto state = success<CloudSyncState>(run, 3);
        // The id is new for each data folder, so only its form can be checked. It is then copied
        // into the expected state, which lets the other fields be compared in one step.
        QVERIFY2(isUuidV4(state.clientId), state.clientId.c_str());
        CloudSyncState expected;
        expected.syncIntervalSeconds = 10;
        expected.clientId = state.clientId;
        QCOMPARE(state, expected);

        const std::string host = QSysInfo::machineHostName().toStdString();
        // With nothing stored, the list still has one entry: this device, under the client id of
        // the sync state and named after the host.
        ClientEntry self;
        self.clientId = state.clientId;
        self.status = ClientStatus::lan;
        self.name = host;
        QCOMPARE(success<std::vector<ClientEntry>>(run, 4), std::vector<ClientEntry>{self});
        QCOMPARE(success<std::string>(run, 5), host);
        QCOMPARE(success<std::string>(run, 6), std::string());
    }

    void callsBeforeInitAppPanic()
    {
        CoreProbeRunner probe;
        // Without kInit in front, the call itself has port 1.
        const ProbeRun run = probe.run({CoreProbeRunner::call(FunctionId::getAppSettings)});
        QCOMPARE(replyTag(run.single(1)), 3);
        QVERIFY(QString::fromStdString(replyText(run.single(1))).contains("initApp"));
    }

    void initAppIsIdempotent()
    {
        CoreProbeRunner probe;
        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getCloudSyncState),
                                        kInit, CoreProbeRunner::call(FunctionId::getCloudSyncState)});
        QCOMPARE(run.single(3), QByteArray(1, '\0'));
        // Ports 2 and 4 lie on either side of the second initApp. Equal ids show that it did not
        // create a new identity.
        QCOMPARE(success<CloudSyncState>(run, 2).clientId, success<CloudSyncState>(run, 4).clientId);
    }

    // Settings, name and client id are kept in the data folder across restarts.
    void stateSurvivesRestart()
    {
        // Both runs must use this one object, because the second process has to find the folder
        // that the first one wrote.
        CoreProbeRunner probe;
        const AppSettings saved = sampleSettings();
        const ProbeRun first = probe.run(
            {kInit, CoreProbeRunner::callWith(FunctionId::saveAppSettings, saved),
             CoreProbeRunner::callWith(FunctionId::setLocalClientName, std::string("  Lab \t")),
             CoreProbeRunner::call(FunctionId::getCloudSyncState)});
        QVERIFY2(first.unanswered.isEmpty(), qPrintable(first.log));
        // saveAppSettings replies with the settings, so the round trip is checked before the
        // restart and again after it.
        QCOMPARE(success<AppSettings>(first, 2), saved);
        QCOMPARE(success<bool>(first, 3), true);
        const std::string clientId = success<CloudSyncState>(first, 4).clientId;

        const ProbeRun second = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings),
                                           CoreProbeRunner::call(FunctionId::getLocalClientName),
                                           CoreProbeRunner::call(FunctionId::getKnownClients)});
        QCOMPARE(success<AppSettings>(second, 2), saved);
        // The name was sent as "  Lab \t"; white space at both ends is removed before it is
        // stored.
        QCOMPARE(success<std::string>(second, 3), std::string("Lab"));
        const auto clients = success<std::vector<ClientEntry>>(second, 4);
        // The saved settings hold two known clients, yet this call lists only the device itself,
        // with the id from the first process.
        QCOMPARE(clients.size(), std::size_t(1));
        QCOMPARE(clients[0].clientId, clientId);
        QCOMPARE(clients[0].name, std::string("Lab"));
    }

    void blankNameIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("mixed white space") << " \t\r\n ";
    }
    // A refusal is a successful reply with the value false, not a panic. "Desk" is stored first so
    // that an overwritten name would show at port 4.
    void blankNameIsRefused()
    {
        QFETCH(QString, name);
        CoreProbeRunner probe;
        const ProbeRun run = probe.run(
            {kInit, CoreProbeRunner::callWith(FunctionId::setLocalClientName, std::string("Desk")),
             CoreProbeRunner::callWith(FunctionId::setLocalClientName, name.toStdString()),
             CoreProbeRunner::call(FunctionId::getLocalClientName)});
        QCOMPARE(success<bool>(run, 2), true);
        QCOMPARE(success<bool>(run, 3), false);
        QCOMPARE(success<std::string>(run, 4), std::string("Desk"));
    }

    // Without cloud sync no other device can be reached: the fetch is answered at once with
    // a text (not a panic); arguments that do not decode still panic.
    void remoteFilePasteWithoutSyncAnswersAtOnce()
    {
        // Two arguments share one buffer, encoded one after the other in the order the call reads
        // them. callWith takes a single value, so the buffer is built by hand.
        wire::VectorWriter w;
        wire::encode(w, std::string("0b6f2e0e-8f0e-4c43-9e53-5ad0d5ee7d1a"));
        wire::encode(w, std::vector<std::string>{"file:///tmp/a.txt"});
        CoreProbeRunner probe;
        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::requestRemoteFilePaste, w.take()),
                                        CoreProbeRunner::call(FunctionId::requestRemoteFilePaste)});
        const auto result = success<RemoteFilePasteResult>(run, 2);
        QCOMPARE(result.directory, std::string());
        QVERIFY2(result.error.find("Cloud sync is not configured") != std::string::npos, result.error.c_str());
        // The second request was sent with no bytes at all, so decoding fails before the sync
        // check can answer.
        const QByteArray malformed = run.single(3);
        QCOMPARE(replyTag(malformed), 3);
        QVERIFY(replyText(malformed).find("malformed arguments for requestRemoteFilePaste") != std::string::npos);
    }

    // File entries apply; a set environment variable wins field by field; nothing secret is
    // logged, not even from a malformed line.
    void oauthConfigFromFileAndEnvironment()
    {
        CoreProbeRunner probe;
        // Written before the probe starts and closed below, so that buffered bytes are on disk
        // when the child process reads the file.
        QFile conf(probe.dataDir() + "/oauth.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("# registrations\n"
                   "\n"
                   "dropbox.clientId = file-dropbox-id\n"
                   "dropbox.clientSecret=file-dropbox-SECRET\n"
                   "gdrive.clientId=file-gdrive-id\n"
                   "this-line-is-a-LEAKED-SECRET\n"
                   "gdrive.colour=LEAKED-VALUE\n"
                   "onedrive.clientSecret=\xC3\x28\n");
        conf.close();
        // The Dropbox id is now set in both places and the WebDAV secret only here, which covers
        // overriding a file entry and supplying one that the file lacks.
        probe.environment().insert("TALLYBIRD_OAUTH_DROPBOX_CLIENT_ID", "env-dropbox-id");
        probe.environment().insert("TALLYBIRD_OAUTH_WEBDAV_CLIENT_SECRET", "env-webdav-SECRET");

        auto ask = [](CloudProvider p) {
            return CoreProbeRunner::callWith(FunctionId::getCloudProviderOauthConfig, p);
        };
        const ProbeRun run = probe.run({kInit, ask(CloudProvider::dropbox), ask(CloudProvider::gdrive),
                                        ask(CloudProvider::onedrive), ask(CloudProvider::webdav)});
        using C = CloudProviderOAuthConfig;
        // The id comes from the environment and the secret from the file: setting one variable
        // does not discard the other field.
        QCOMPARE(success<C>(run, 2), (C{"env-dropbox-id", "file-dropbox-SECRET"}));
        QCOMPARE(success<C>(run, 3), (C{"file-gdrive-id", ""}));
        QCOMPARE(success<C>(run, 4), (C{"", ""}));
        QCOMPARE(success<C>(run, 5), (C{"", "env-webdav-SECRET"}));

        QVERIFY2(run.log.contains("oauth.conf line 6 skipped"), qPrintable(run.log));
        QVERIFY2(run.log.contains("oauth.conf line 7 skipped"), qPrintable(run.log));
        QVERIFY2(run.log.contains("oauth.conf line 8 skipped"), qPrintable(run.log));
        // Also covers the values that were accepted, including the secret from the environment.
        QVERIFY(!run.log.contains("SECRET"));
        QVERIFY(!run.log.contains("LEAKED"));
    }

    // Many calls in flight at once on the worker threads: each answered exactly once.
    void concurrentCallsAreEachAnsweredOnce()
    {
        CoreProbeRunner probe;
        const int count = 300;
        // One "many" item expands into 300 calls with a port each, 2 to 301, after initApp at port
        // 1.
        const ProbeRun run = probe.run({kInit, "many:" + QString::number(count) + ":" +
                                                   QString::number(int(FunctionId::getCloudSyncState))});
        QVERIFY(run.unanswered.isEmpty());
        // 300 calls plus initApp make 301 ports; a reply to a port that was not used would raise
        // the number.
        QCOMPARE(run.replies.size(), count + 1);
        const std::string id = success<CloudSyncState>(run, 2).clientId;
        // success() throws on a missing or repeated reply, so the loop checks the count per port
        // as well as the id.
        for (qint64 port = 2; port <= count + 1; ++port)
            QCOMPARE(success<CloudSyncState>(run, port).clientId, id);
    }

    // After the shutdown hook every call is still answered, with the shutdown panic, its
    // buffer is freed and no worker thread starts again.
    void callsAfterShutdownAreRefused()
    {
        CoreProbeRunner probe;
        // The "shutdown" item takes no port, so the three calls after it have ports 2, 3 and 4.
        // The last one describes a null buffer of length 4, yet it must get the shutdown text and
        // not a buffer error: the shutdown check comes first.
        const ProbeRun run = probe.run({kInit, "shutdown", CoreProbeRunner::call(FunctionId::getAppSettings),
                                        CoreProbeRunner::call(FunctionId::initApp),
                                        QString::number(int(FunctionId::initApp)) + ":null:0:4"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
        QVERIFY(run.unanswered.isEmpty());
        for (qint64 port : {2, 3, 4}) {
            QCOMPARE(replyTag(run.single(port)), 3);
            QVERIFY(QString::fromStdString(replyText(run.single(port))).startsWith(kShutDownText));
        }
        // Only the main thread of the probe is left.
        QCOMPARE(run.threadsLeft, 1);
    }

    // Calls dispatched from another thread while the hook runs: each is answered exactly once,
    // by its result or by the shutdown panic, and no core thread outlives the hook.
    void callsRacingShutdownAreEachAnsweredOnce()
    {
        CoreProbeRunner probe;
        const ProbeRun run = probe.run({kInit, "race:200:" + QString::number(int(FunctionId::getCloudSyncState))});
        QVERIFY(run.finished);
        QVERIFY2(run.unanswered.isEmpty(), qPrintable(QString::number(run.unanswered.size())));
        // How many calls are dispatched depends on timing, so this is a lower bound: more than 220
        // ports including initApp, meaning at least 220 racing calls.
        QVERIFY(run.replies.size() > 200 + 20);
        int refused = 0;
        for (auto it = run.replies.begin(); it != run.replies.end(); ++it) {
            if (it.key() == 1)
                continue;
            // Counts replies per port; a call answered by both its result and the panic would have
            // two.
            QCOMPARE(it.value().size(), 1);
            const QByteArray &reply = it.value().first();
            if (replyTag(reply) == 0) {
                // A call that got through must carry a complete result, not an empty state from a
                // core that is half shut down.
                QVERIFY(!replyValue<CloudSyncState>(reply).clientId.empty());
            } else {
                QVERIFY(QString::fromStdString(replyText(reply)).startsWith(kShutDownText));
                ++refused;
            }
        }
        // Makes sure that the race ran on past the hook. Without it the test could pass with all
        // calls answered before the shutdown began.
        QVERIFY(refused >= 20);
        QCOMPARE(run.threadsLeft, 1);
    }
};

// Creates only a QCoreApplication, so the tests run without a display. The .moc include below is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(CoreCallsTest)
#include "tst_core_calls.moc"
