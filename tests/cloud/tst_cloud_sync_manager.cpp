// CloudSyncManager over a scripted core: the poll and its notify rule, refresh failures, the
// action frame of sign-in / test / interval / disconnect and of the encryption actions, and the
// source-unavailable answer.

#include "cloud_sync_manager.h"
#include "core_lib_errors.h"
#include "scripted_cloud_core.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallybird;
using tallybird::test::ScriptedCloudCore;

namespace {

// Fields not passed here, such as coreStamp, keep their defaults, so two entries built from the
// same arguments differ only where a test changes one afterwards.
ClientEntry client(const std::string &id, ClientStatus status, const std::string &name = {})
{
    ClientEntry c;
    c.clientId = id;
    c.status = status;
    c.name = name;
    return c;
}

// Calls with the same interval give equal states, which lets a test compare the manager's whole
// state with a fresh one. The interval is the usual marker for which status the manager holds, and
// "this-device" is the id that sourceUnavailable() treats as our own.
CloudSyncState connectedState(std::uint32_t interval = 30)
{
    CloudSyncState s;
    s.connected = true;
    s.provider = "webdav";
    s.syncIntervalSeconds = interval;
    s.clientId = "this-device";
    return s;
}

// One manager with a hand-ticked poll; records every notification with the busy flag and the
// texts at that moment.
struct Harness
{
    // Tests script the core before start(), because the manager already reads it while being
    // constructed. The manager works on this object by reference, so the core has to outlive it.
    ScriptedCloudCore core;
    // The callback the manager hands to its poll timer. It is empty until start() has run; after
    // that, one call stands for one elapsed interval, and nothing polls unless a test calls it.
    std::function<void()> tick;
    // The period the manager asked for, kept only so that a test can check it; no real time
    // passes.
    std::chrono::milliseconds interval{0};
    std::unique_ptr<CloudSyncManager> manager;
    struct Note
    {
        bool busy;
        QString error;
        QString status;
    };
    // Runs parallel to seen: entry i here was taken at the signal named in seen[i]. busyNotes()
    // depends on that, so a test that uses it has to empty both lists through clear() and not seen
    // alone.
    std::vector<Note> notes;

    // Members are destroyed in reverse order, so without this reset seen and notes would go before
    // the manager, whose connected handlers write to both.
    ~Harness() { manager.reset(); }
    CloudSyncManager &start()
    {
        // The second argument replaces the real timer: it keeps the period and the callback
        // instead of scheduling anything. The first refresh happens inside this constructor,
        // before the connections below exist, so its signals are not recorded.
        manager = std::make_unique<CloudSyncManager>(
            core, [this](QObject *, std::chrono::milliseconds every, std::function<void()> onTick) {
                interval = every;
                tick = std::move(onTick);
            });
        // Builds one handler per signal. Capturing the bare pointer is fine because the names
        // passed in are string literals, which live as long as the program.
        auto note = [this](const char *signal) {
            return [this, signal] {
                seen << QString::fromLatin1(signal);
                // Reads the manager at the moment of the signal, so a test can tell what an
                // observer would see in the middle of an action and not just at its end.
                notes.push_back({manager->busy(), manager->actionError(), manager->statusMessage()});
            };
        };
        QObject::connect(manager.get(), &CloudSyncManager::stateChanged, note("stateChanged"));
        QObject::connect(manager.get(), &CloudSyncManager::knownClientsChanged, note("knownClientsChanged"));
        QObject::connect(manager.get(), &CloudSyncManager::encryptionChanged, note("encryptionChanged"));
        QObject::connect(manager.get(), &CloudSyncManager::messagesChanged, note("messagesChanged"));
        QObject::connect(manager.get(), &CloudSyncManager::busyChanged, note("busyChanged"));
        return *manager;
    }
    // Counts every recorded signal since start() or the last clear(), whichever signal it was.
    int notifications() const { return int(notes.size()); }
    // The busy flag at each busyChanged, in order.
    QList<bool> busyNotes() const
    {
        QList<bool> out;
        // The index found in seen is used directly in notes. For an action that goes busy once and
        // then finishes, the result is {true, false}.
        for (qsizetype i = 0; i < seen.size(); ++i)
            if (seen[i] == QLatin1String("busyChanged"))
                out << notes[size_t(i)].busy;
        return out;
    }
    QStringList seen; // the signals, in order
    void clear()
    {
        seen.clear();
        notes.clear();
    }
};

// waitFor never returns from a task that fails: catch the failure inside and answer its text
// ("" when the task succeeded).
QCoro::Task<QString> failureOf(QCoro::Task<bool> task)
{
    // The task parameter is held by value in the coroutine's frame, so it stays alive while it is
    // awaited.
    try {
        // The bool answer is dropped: callers of this helper only ask whether the task threw and
        // with which text.
        co_await task;
    } catch (const std::exception &e) {
        co_return failureText(e);
    }
    co_return QString();
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table
// first, and the slot without the suffix then runs once per row, with a new Harness each time, so
// no state passes from row to row.
class CloudSyncManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, ahead of all the tests, so the environment is set up before the first manager is
    // constructed.
    void initTestCase() { tallybird::test::isolateEnvironment(); }

    void constructionRefreshesAndStartsTwoSecondPoll();
    void pollNotifiesOnlyOnChange_data();
    void pollNotifiesOnlyOnChange();
    void failedRefresh_data();
    void failedRefresh();
    void errorMessagePrefersActionErrorThenCoreError();
    void webdavSignInSavesTrimmedConfig_data();
    void webdavSignInSavesTrimmedConfig();
    void signInFailures_data();
    void signInFailures();
    void missingRegistrationStaysUntilTheNextAction();
    void signInErrorStaysUntilNextSuccessfulPoll();
    void signInSucceedsEvenWhenFollowingRefreshFails();
    void testConnection_data();
    void testConnection();
    void intervalAndDisconnectReplaceState();
    void saveLocalClientNameForwardsWithoutNotifying();
    void sourceUnavailable_data();
    void sourceUnavailable();
    void encryptionIsReadWithTheStatusWhileConnected();
    void encryptionActions_data();
    void encryptionActions();
    void refusedEncryptionActions_data();
    void refusedEncryptionActions();
};

void CloudSyncManagerTest::constructionRefreshesAndStartsTwoSecondPoll()
{
    Harness h;
    h.core.state = connectedState();
    h.core.clients = {client("phone", ClientStatus::lan)};
    CloudSyncManager &m = h.start();

    // The first refresh ran during construction (the scripted core answers at once).
    QCOMPARE(h.core.calls, QStringList({"getCloudSyncState", "getKnownClients", "getCloudEncryptionState"}));
    // The status is optional and stays empty until one read has succeeded, so it is checked before
    // it is dereferenced.
    QVERIFY(m.state().has_value());
    QCOMPARE(*m.state(), connectedState());
    QCOMPARE(m.clients(), h.core.clients);
    QCOMPARE(h.interval, std::chrono::milliseconds(2000));
    // An empty std::function would throw when called, so this check reports a missing poll
    // callback more clearly than the next line could.
    QVERIFY(h.tick);
    h.tick();
    // One read came from the construction and one from the tick, which shows that the callback
    // really leads to a refresh.
    QCOMPARE(h.core.calls.count("getCloudSyncState"), 2);
}

void CloudSyncManagerTest::pollNotifiesOnlyOnChange_data()
{
    // Each row carries the edit it makes to the core between two polls, together with the exact
    // signals the next poll must send for it.
    QTest::addColumn<std::function<void(ScriptedCloudCore &)>>("change");
    QTest::addColumn<QStringList>("announced");
    const QStringList devices{"knownClientsChanged"};

    QTest::newRow("same status, same devices")
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &) {}) << QStringList();
    QTest::newRow("one device's status differs")
        << std::function<void(ScriptedCloudCore &)>(
               [](ScriptedCloudCore &c) { c.clients[1].status = ClientStatus::offline; })
        << devices;
    // The stamp is not a status or a name, yet it counts as a difference: the device list is
    // compared by more than what the other rows touch.
    QTest::newRow("one device's stamp differs")
        << std::function<void(ScriptedCloudCore &)>(
               [](ScriptedCloudCore &c) { c.clients[0].coreStamp = 7; })
        << devices;
    QTest::newRow("a device more")
        << std::function<void(ScriptedCloudCore &)>(
               [](ScriptedCloudCore &c) { c.clients.push_back(client("tablet", ClientStatus::lan)); })
        << devices;
    // Only the status changes here, so the device list must stay silent although it was read in
    // the same poll.
    QTest::newRow("status differs")
        << std::function<void(ScriptedCloudCore &)>(
               [](ScriptedCloudCore &c) { c.state.syncing = true; })
        << QStringList{"stateChanged"};
    QTest::newRow("refresh starts failing") // the devices and encryption go, the failure text comes
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &c) {
               c.clientsFailure = [] { throw CoreLibPanic(QStringLiteral("boom")); };
           })
        << QStringList{"knownClientsChanged", "encryptionChanged", "messagesChanged"};
}

void CloudSyncManagerTest::pollNotifiesOnlyOnChange()
{
    QFETCH(std::function<void(ScriptedCloudCore &)>, change);
    QFETCH(QStringList, announced);

    Harness h;
    h.core.state = connectedState();
    h.core.clients = {client("phone", ClientStatus::lan), client("laptop", ClientStatus::public_)};
    h.start();
    // The signals are compared by name only, so it is enough to empty seen; busyNotes() must not
    // be used in this test afterwards.
    h.seen.clear();

    change(h.core);
    // The edit is made before the tick, so this single poll compares the changed core with what
    // the manager kept from its construction.
    h.tick();
    QCOMPARE(h.seen, announced);

    // The next identical poll is quiet again, whatever the change was.
    h.tick();
    QCOMPARE(h.seen, announced);
}

void CloudSyncManagerTest::failedRefresh_data()
{
    QTest::addColumn<bool>("stateCallFails");
    QTest::addColumn<bool>("expectNewState");
    // The status is the first of the reads. When it fails nothing newer is known, so the manager
    // goes on showing the old one.
    QTest::newRow("status call fails: old status kept") << true << false;
    QTest::newRow("device call fails: new status kept") << false << true;
}

void CloudSyncManagerTest::failedRefresh()
{
    QFETCH(bool, stateCallFails);
    QFETCH(bool, expectNewState);

    Harness h;
    h.core.state = connectedState(30);
    h.core.clients = {client("phone", ClientStatus::lan)};
    CloudSyncManager &m = h.start();

    // The interval moves from 30 to 45 in the same poll that fails. Afterwards 45 proves that the
    // new status was taken over and 30 that the old one was kept.
    h.core.state.syncIntervalSeconds = 45;
    auto fail = [] { throw CoreLibError(QStringLiteral("network down")); };
    if (stateCallFails)
        h.core.stateFailure = fail;
    else
        h.core.clientsFailure = fail;
    h.seen.clear();
    h.tick();

    // The devices and the encryption state go and the failure text comes; a status that was
    // read is announced too.
    const QStringList failing = stateCallFails
        ? QStringList{"knownClientsChanged", "encryptionChanged", "messagesChanged"}
        : QStringList{"stateChanged", "knownClientsChanged", "encryptionChanged", "messagesChanged"};
    // The order matters too: status, devices, encryption, then texts. A changed order of the
    // signals fails this comparison even if the same ones are sent.
    QCOMPARE(h.seen, failing);
    QVERIFY(m.clients().empty());
    QCOMPARE(m.actionError(), QStringLiteral("CoreLibError(network down)"));
    QCOMPARE(m.errorMessage(), QStringLiteral("CoreLibError(network down)"));
    // With the status call failing the manager still answers 30; with only the device call failing
    // it already answers 45.
    QCOMPARE(m.state()->syncIntervalSeconds, expectNewState ? 45u : 30u);

    // Failing the same way again changes nothing and stays quiet.
    h.tick();
    QCOMPARE(h.seen, failing);

    // Recovery clears the text and brings the devices back (and the status not read before).
    h.core.stateFailure = nullptr;
    h.core.clientsFailure = nullptr;
    h.tick();
    // Skipping the first failing.size() entries (3 or 4) leaves the signals of the recovery.
    // stateChanged is expected only if the status call had failed: then 45 is read for the first
    // time over the kept 30, while in the other row 45 was already announced during the failure.
    QCOMPARE(h.seen.mid(failing.size()),
             stateCallFails ? QStringList({"stateChanged", "knownClientsChanged", "encryptionChanged", "messagesChanged"})
                            : QStringList({"knownClientsChanged", "encryptionChanged", "messagesChanged"}));
    QCOMPARE(m.actionError(), QString());
    QCOMPARE(m.clients().size(), std::size_t(1));
}

void CloudSyncManagerTest::errorMessagePrefersActionErrorThenCoreError()
{
    Harness h;
    // Set before start(), so that the refresh during construction already fails and the manager
    // begins without a status.
    h.core.stateFailure = [] { throw CoreLibPanic(QStringLiteral("no core")); };
    CloudSyncManager &m = h.start();
    // Before any successful refresh there is no status: only the refresh's failure shows.
    QVERIFY(!m.state().has_value());
    QCOMPARE(m.errorMessage(), QStringLiteral("CoreLibPanic(no core)"));

    h.core.stateFailure = nullptr;
    h.core.state = connectedState();
    h.tick();
    // The successful poll removed the refresh failure, and the status it read carries no error of
    // its own, so there is nothing left to show.
    QCOMPARE(m.errorMessage(), QString());

    // This error belongs to a status that was read successfully. It reaches errorMessage() without
    // the wrapper of a thrown error, and only because no action error stands in front of it.
    h.core.state.lastError = "401 Unauthorized";
    h.tick();
    QCOMPARE(m.errorMessage(), QStringLiteral("401 Unauthorized"));
}

void CloudSyncManagerTest::webdavSignInSavesTrimmedConfig_data()
{
    QTest::addColumn<bool>("haveState");
    QTest::addColumn<std::uint32_t>("expectedInterval");
    // The settings form has no interval, so signing in must take one from somewhere: from the
    // known status if there is one, otherwise the fallback of 10.
    QTest::newRow("before any status: interval 10") << false << 10u;
    QTest::newRow("with a status: its interval") << true << 25u;
}

void CloudSyncManagerTest::webdavSignInSavesTrimmedConfig()
{
    QFETCH(bool, haveState);
    QFETCH(std::uint32_t, expectedInterval);

    Harness h;
    if (haveState)
        h.core.state = connectedState(25);
    else
        h.core.stateFailure = [] { throw CoreLibPanic(QStringLiteral("not yet")); };
    // The failure is lifted only after construction. In the first row the manager therefore has no
    // status when signIn() picks the interval and must use 10, although the core would by then
    // answer 25.
    CloudSyncManager &m = h.start();
    h.core.stateFailure = nullptr;
    h.core.state = connectedState(25);
    // What the core answers to the save. It has to be connected, since signIn() treats an answer
    // that is not connected as a failed login.
    h.core.savedState = connectedState(25);
    h.clear();

    QCoro::waitFor(m.signIn(CloudProvider::webdav, QStringLiteral("  https://dav.example/x \n"),
                            QStringLiteral(" ann "), QStringLiteral(" p a ss ")));

    QCOMPARE(h.core.savedConfigs.size(), std::size_t(1));
    const CloudSyncConfig &c = h.core.savedConfigs.front();
    QVERIFY(c.provider == CloudProvider::webdav);
    QCOMPARE(c.syncIntervalSeconds, expectedInterval);
    // Spaces and the line break around the endpoint are removed, as they are around the user name;
    // the password is the one field where they may be meant.
    QCOMPARE(c.endpoint, std::string("https://dav.example/x"));
    QCOMPARE(c.username, std::string("ann"));
    QCOMPARE(c.password, std::string(" p a ss ")); // as typed
    QVERIFY(c.reservedText1.empty() && c.reservedText2.empty());
    // A WebDAV login uses a name and a password, so the token fields must reach the core empty.
    QVERIFY(c.accessToken.empty() && c.refreshToken.empty());

    QCOMPARE(m.actionError(), QString());
    QCOMPARE(m.statusMessage(),
             QStringLiteral("WebDAV settings saved. Background sync will pick up automatically."));
    QVERIFY(!m.busy());
    // The frame: busy with cleared texts first, then done with the outcome.
    QVERIFY(h.notes.size() >= 2);
    // The first signal of the action must already show it as busy and without an old status text,
    // so an observer never sees a new action beside the previous outcome.
    QVERIFY(h.notes.front().busy);
    QCOMPARE(h.notes.front().status, QString());
    QVERIFY(!h.notes.back().busy);
    QCOMPARE(h.notes.back().status, m.statusMessage());
    // The refresh after saving ran.
    QCOMPARE(h.core.calls.mid(h.core.calls.indexOf("saveCloudSyncConfig") + 1, 2),
             QStringList({"getCloudSyncState", "getKnownClients"}));
}

void CloudSyncManagerTest::signInFailures_data()
{
    // The provider travels through the table as an int and is cast back to the enum when signIn()
    // is called.
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("savedConnected");
    QTest::addColumn<QString>("savedLastError");
    QTest::addColumn<bool>("expectSave");
    QTest::addColumn<QString>("expectedError");

    // savedConnected is true here on purpose: the sign-in has to fail on the blank endpoint alone,
    // before the core is asked to save.
    QTest::newRow("blank WebDAV endpoint") << int(CloudProvider::webdav) << QStringLiteral("  \t ")
                                           << true << QString() << false
                                           << QStringLiteral("Bad state: WebDAV endpoint is required.");
    QTest::newRow("not connected, no core text")
        << int(CloudProvider::webdav) << QStringLiteral("https://dav") << false << QString() << true
        << QStringLiteral("Bad state: Failed to save cloud login state.");
    // The core's own text takes the place of the general one but gets the same "Bad state: "
    // prefix, unlike the answer of testConnection(), which is passed on as it is.
    QTest::newRow("not connected, core text")
        << int(CloudProvider::webdav) << QStringLiteral("https://dav") << false
        << QStringLiteral("401 Unauthorized") << true << QStringLiteral("Bad state: 401 Unauthorized");
    // The expected text is taken from the error type itself, so its wording can change without
    // touching this row.
    QTest::newRow("OAuth provider without a registration")
        << int(CloudProvider::dropbox) << QString() << true << QString() << false
        << OAuthRegistrationMissing(CloudProvider::dropbox).text();
}

void CloudSyncManagerTest::signInFailures()
{
    QFETCH(int, provider);
    QFETCH(QString, endpoint);
    QFETCH(bool, savedConnected);
    QFETCH(QString, savedLastError);
    QFETCH(bool, expectSave);
    QFETCH(QString, expectedError);

    Harness h;
    h.core.state = connectedState();
    CloudSyncManager &m = h.start();
    h.core.savedState.connected = savedConnected;
    h.core.savedState.lastError = savedLastError.toStdString();
    // A value that connectedState() does not use. Finding 99 in the manager at the end can only
    // mean that it took over the answer to the save.
    h.core.savedState.syncIntervalSeconds = 99;
    h.clear();

    QCoro::waitFor(m.signIn(CloudProvider(provider), endpoint, QStringLiteral("u"),
                            QStringLiteral("p")));

    QCOMPARE(h.core.savedConfigs.size(), std::size_t(expectSave ? 1 : 0));
    QCOMPARE(m.actionError(), expectedError);
    QCOMPARE(m.statusMessage(), QString());
    QVERIFY(!m.busy());
    QCOMPARE(h.busyNotes(), (QList<bool>{true, false})); // busy, then done
    // No refresh after a failure.
    QCOMPARE(h.core.calls.count("getCloudSyncState"), 1);
    // A status the core answered is kept even when it is not connected.
    QCOMPARE(m.state()->syncIntervalSeconds, expectSave ? 99u : 30u);
}

// How to set up a client registration must stay readable: polls keep it, the next action
// (or a failing refresh) replaces it.
void CloudSyncManagerTest::missingRegistrationStaysUntilTheNextAction()
{
    Harness h;
    h.core.state = connectedState();
    CloudSyncManager &m = h.start();
    const QString howTo = OAuthRegistrationMissing(CloudProvider::gdrive).text();
    QCoro::waitFor(m.signIn(CloudProvider::gdrive, QString(), QString(), QString()));
    QCOMPARE(m.actionError(), howTo);
    // Gives the polls a competing error. They read this status successfully, yet the instructions
    // must still win in errorMessage().
    h.core.state.lastError = "sync failed: 507";
    h.tick();
    h.tick();
    QCOMPARE(m.errorMessage(), howTo);

    QCoro::waitFor(m.saveSyncInterval(15));
    // A successful action starts with cleared texts and adds no error, so the instructions are
    // gone without any poll.
    QCOMPARE(m.actionError(), QString());
    // Brings the instructions back, so that the second way of replacing them, a failing refresh,
    // starts from the same place.
    QCoro::waitFor(m.signIn(CloudProvider::gdrive, QString(), QString(), QString()));
    h.core.stateFailure = [] { throw CoreLibError(QStringLiteral("core gone")); };
    h.tick();
    QCOMPARE(m.actionError(), QStringLiteral("CoreLibError(core gone)"));
    h.core.stateFailure = nullptr;
    h.tick();
    // The text was by now an ordinary refresh failure, no longer the lasting instructions, so one
    // successful poll is enough to clear it.
    QCOMPARE(m.actionError(), QString());
}

void CloudSyncManagerTest::signInErrorStaysUntilNextSuccessfulPoll()
{
    Harness h;
    h.core.state = connectedState();
    CloudSyncManager &m = h.start();
    // The blank endpoint is the simplest failure to cause, as it needs no scripted answer from the
    // core.
    QCoro::waitFor(m.signIn(CloudProvider::webdav, QString(), QString(), QString()));
    QCOMPARE(m.errorMessage(), QStringLiteral("Bad state: WebDAV endpoint is required."));

    h.core.state.lastError = "sync failed: 507";
    h.tick();
    // This is the contrast to the missing registration: an ordinary action error lasts only until
    // a poll succeeds, and then the core's own error shows through.
    QCOMPARE(m.actionError(), QString());
    QCOMPARE(m.errorMessage(), QStringLiteral("sync failed: 507"));
}

void CloudSyncManagerTest::signInSucceedsEvenWhenFollowingRefreshFails()
{
    Harness h;
    h.core.state = connectedState();
    CloudSyncManager &m = h.start();
    h.core.savedState = connectedState();
    // Set after start(), so the construction refresh succeeds and the failure first strikes in the
    // refresh that follows the save.
    h.core.clientsFailure = [] { throw CoreLibError(QStringLiteral("devices unavailable")); };

    QCoro::waitFor(m.signIn(CloudProvider::webdav, QStringLiteral("https://dav"),
                            QStringLiteral("u"), QStringLiteral("p")));

    QCOMPARE(m.statusMessage(),
             QStringLiteral("WebDAV settings saved. Background sync will pick up automatically."));
    // Both texts stand side by side: the save did succeed, and the failed device read is reported
    // without undoing that message.
    QCOMPARE(m.actionError(), QStringLiteral("CoreLibError(devices unavailable)"));
    QVERIFY(!m.busy());
}

void CloudSyncManagerTest::testConnection_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedStatus");
    // An empty answer from the core means success; any other text is the reason for the failure.
    QTest::newRow("reachable") << QStringLiteral(" https://dav ") << QString() << QString()
                               << QStringLiteral("Connection succeeded. The WebDAV endpoint is reachable.");
    QTest::newRow("core's text kept without prefix")
        << QStringLiteral("https://dav") << QStringLiteral("HTTP 404 on PROPFIND")
        << QStringLiteral("HTTP 404 on PROPFIND") << QString();
    // signIn() refuses a blank endpoint itself, but here it is handed on, and the user sees the
    // core's own reason.
    QTest::newRow("empty endpoint goes to the core")
        << QString() << QStringLiteral("endpoint is empty") << QStringLiteral("endpoint is empty")
        << QString();
}

void CloudSyncManagerTest::testConnection()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, answer);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedStatus);

    Harness h;
    // Keeps the manager without a status, so the interval sent along must be the fallback of 10
    // checked below.
    h.core.stateFailure = [] { throw CoreLibPanic(QStringLiteral("none")); };
    CloudSyncManager &m = h.start();
    h.core.testAnswer = answer.toStdString();

    QCoro::waitFor(m.testConnection(endpoint, QStringLiteral(" bob "), QStringLiteral(" pw")));

    QCOMPARE(h.core.testedConfigs.size(), std::size_t(1));
    const CloudSyncConfig &c = h.core.testedConfigs.front();
    QVERIFY(c.provider == CloudProvider::webdav);
    QCOMPARE(QString::fromStdString(c.endpoint), endpoint.trimmed());
    QCOMPARE(c.username, std::string("bob"));
    QCOMPARE(c.password, std::string(" pw"));
    QCOMPARE(c.syncIntervalSeconds, 10u);
    QCOMPARE(m.actionError(), expectedError);
    QCOMPARE(m.statusMessage(), expectedStatus);
    // Trying a connection must leave the stored settings alone.
    QVERIFY(h.core.savedConfigs.empty());
}

void CloudSyncManagerTest::intervalAndDisconnectReplaceState()
{
    Harness h;
    h.core.state = connectedState(10);
    CloudSyncManager &m = h.start();

    // The scripted answer to the interval call. The manager takes its new state from this answer,
    // with no poll needed, so 10 becomes 42 at once.
    h.core.intervalState = connectedState(42);
    QCoro::waitFor(m.saveSyncInterval(42));
    QCOMPARE(h.core.intervals, std::vector<std::uint32_t>({42}));
    QCOMPARE(m.state()->syncIntervalSeconds, 42u);
    QCOMPARE(m.actionError(), QString());

    // Bad input is refused with a clear error and reaches nothing.
    QCoro::waitFor(m.saveSyncInterval(-5));
    // The count still being 1 shows that -5 was stopped before the core, whose interval is
    // unsigned and could not hold it.
    QCOMPARE(h.core.intervals.size(), std::size_t(1));
    QVERIFY(m.actionError().startsWith(QStringLiteral("Invalid argument(s): ")));
    QCOMPARE(m.state()->syncIntervalSeconds, 42u);

    // A default state differs from the connected one in provider, id and interval as well, so the
    // comparison below proves that the whole state was replaced and not just the connected flag.
    h.core.clearedState = CloudSyncState{};
    QCoro::waitFor(m.disconnect());
    QVERIFY(h.core.calls.contains("clearCloudSyncConfig"));
    QCOMPARE(*m.state(), CloudSyncState{});
    // The refusal of -5 was still showing; a successful disconnect clears it like any other new
    // action.
    QCOMPARE(m.actionError(), QString());
    QVERIFY(!m.busy());
}

void CloudSyncManagerTest::saveLocalClientNameForwardsWithoutNotifying()
{
    Harness h;
    h.core.state = connectedState();
    CloudSyncManager &m = h.start();
    // A baseline instead of clear(): the test needs only to know that no signal was added,
    // whichever it might be.
    const int before = h.notifications();

    h.core.nameAnswer = false;
    // The core's false is an ordinary answer and goes to the caller as it is; it is not turned
    // into an error.
    QCOMPARE(QCoro::waitFor(m.saveLocalClientName(QStringLiteral("Büro-PC"))), false);
    QCOMPARE(h.core.names, std::vector<std::string>({"Büro-PC"}));
    QCOMPARE(h.notifications(), before);

    h.core.nameFailure = [] { throw CoreLibError(QStringLiteral("name too long")); };
    // Here a failure is thrown to the caller instead of being stored, so it goes through
    // failureOf(). The manager's own error text must stay empty, as checked next.
    QCOMPARE(QCoro::waitFor(failureOf(m.saveLocalClientName(QStringLiteral("x")))),
             QStringLiteral("CoreLibError(name too long)"));
    QCOMPARE(m.actionError(), QString());
    QVERIFY(!m.busy());
}

void CloudSyncManagerTest::sourceUnavailable_data()
{
    QTest::addColumn<QString>("sourceClientId");
    QTest::addColumn<bool>("unavailable");
    // An entry without a usable source id must not be marked unavailable, and blanks alone count
    // as no id.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("whitespace") << QStringLiteral("   ") << false;
    QTest::newRow("this device") << QStringLiteral("this-device") << false;
    QTest::newRow("this device, padded") << QStringLiteral(" this-device ") << false;
    // Only a listed device can be unavailable; an id that is not in the list gets the benefit of
    // the doubt.
    QTest::newRow("unknown device") << QStringLiteral("nobody") << false;
    QTest::newRow("lan") << QStringLiteral("on-lan") << false;
    QTest::newRow("public") << QStringLiteral("on-public") << false;
    QTest::newRow("offline") << QStringLiteral("gone") << true;
    QTest::newRow("disconnected") << QStringLiteral("cut") << true;
    QTest::newRow("offline, padded id") << QStringLiteral("\tgone ") << true;
    // The list below holds this id twice, first on the LAN and then offline. The first match
    // decides, so the answer is false.
    QTest::newRow("first entry wins") << QStringLiteral("twice") << false;
}

void CloudSyncManagerTest::sourceUnavailable()
{
    QFETCH(QString, sourceClientId);
    QFETCH(bool, unavailable);

    Harness h;
    h.core.state = connectedState();
    // Padded on purpose: "this-device" and " this-device " must match it after trimming on both
    // sides. If they did not, the search would reach the offline entry with that id and answer
    // true.
    h.core.state.clientId = " this-device ";
    h.core.clients = {client("on-lan", ClientStatus::lan),
                      client("on-public", ClientStatus::public_),
                      client("gone", ClientStatus::offline),
                      client("cut", ClientStatus::disconnected),
                      client("twice", ClientStatus::lan),
                      client("twice", ClientStatus::offline),
                      // Our own id listed as offline must not make our entries unavailable.
                      client("this-device", ClientStatus::offline)};
    CloudSyncManager &m = h.start();
    QCOMPARE(m.isRemoteClipboardSourceUnavailable(sourceClientId), unavailable);
}

void CloudSyncManagerTest::encryptionIsReadWithTheStatusWhileConnected()
{
    Harness h;
    h.core.state = connectedState();
    h.core.encryption.status = EncryptionStatus::plain;
    CloudSyncManager &m = h.start();
    // Already present after construction, since the first refresh reads the encryption state of a
    // connected core.
    QCOMPARE(m.encryption()->status, EncryptionStatus::plain);

    // A change is announced once; the same state again is quiet.
    h.clear();
    h.core.encryption.status = EncryptionStatus::waiting;
    h.core.encryption.joinCode = "048213";
    h.tick();
    h.tick();
    // Two polls saw the same new state, yet there is one signal: the second found nothing
    // different.
    QCOMPARE(h.seen, QStringList{"encryptionChanged"});
    QCOMPARE(m.encryption()->joinCode, std::string("048213"));

    // Not connected: not read, and nothing kept.
    h.clear();
    // Emptied so that the check below speaks only of the next poll; the earlier ones did read the
    // encryption state.
    h.core.calls.clear();
    h.core.state.connected = false;
    h.tick();
    QVERIFY(!m.encryption());
    QVERIFY(!h.core.calls.contains("getCloudEncryptionState"));
    // The device list was empty before and after, so it sends nothing.
    QCOMPARE(h.seen, (QStringList{"stateChanged", "encryptionChanged"}));

    // A failing read fails the refresh like the device list's: the state goes, the text comes.
    h.core.state.connected = true;
    h.core.encryptionStateFailure = [] { throw CoreLibPanic(QStringLiteral("no state")); };
    h.tick();
    QVERIFY(!m.encryption());
    QCOMPARE(m.actionError(), QStringLiteral("CoreLibPanic(no state)"));
    QVERIFY(m.clients().empty());
}

using EncryptionAction = std::function<QCoro::Task<CloudSyncManager::EncryptionOutcome>(CloudSyncManager &)>;
// Lets Qt store the alias in a QVariant, which the data table needs. It must stand before the
// first use in addColumn().
Q_DECLARE_METATYPE(EncryptionAction)

void CloudSyncManagerTest::encryptionActions_data()
{
    QTest::addColumn<EncryptionAction>("action");
    // Names the core function expected to be called. The test also uses it as the key for
    // scripting that function's answer.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("recoveryKey"); // what the core answers and the caller gets

    QTest::newRow("turn on") << EncryptionAction([](CloudSyncManager &m) { return m.enableEncryption(); })
                             << "enableCloudEncryption" << QStringList() << "ABCD-EFGH-IJKL-MNOP";
    // No passphrase means that the core makes up a key. It still receives one argument, an empty
    // string, hence a list with one empty entry and not an empty list.
    QTest::newRow("new recovery key")
        << EncryptionAction([](CloudSyncManager &m) { return m.createRecoveryKey(QString()); })
        << "createCloudRecoveryKey" << QStringList{""} << "QRST-UVWX";
    // Both spaces count: space, p, a, s, s, space, w, ö make 8 characters. Were the text trimmed,
    // 7 would remain and the call would be refused. The core returns no key, as the user already
    // has the passphrase.
    QTest::newRow("passphrase of exactly 8, kept as typed")
        << EncryptionAction([](CloudSyncManager &m) { return m.createRecoveryKey(QStringLiteral(" pass wö")); })
        << "createCloudRecoveryKey" << QStringList{" pass wö"} << "";
    // The space inside the key is passed on, so any tidying of the format is left to the core.
    QTest::newRow("enter recovery key")
        << EncryptionAction([](CloudSyncManager &m) { return m.enterRecoveryKey(QStringLiteral("ABCD EFGH")); })
        << "enterCloudRecoveryKey" << QStringList{"ABCD EFGH"} << "";
    QTest::newRow("start approval")
        << EncryptionAction([](CloudSyncManager &m) { return m.startDeviceApproval(QStringLiteral("phone")); })
        << "startCloudDeviceApproval" << QStringList{"phone"} << "";
    QTest::newRow("approve, code trimmed")
        << EncryptionAction([](CloudSyncManager &m) {
               return m.approveDevice(QStringLiteral("phone"), QStringLiteral(" 048213 "));
           })
        << "approveCloudDevice" << QStringList{"phone", "048213"} << "";
    QTest::newRow("confirm join")
        << EncryptionAction([](CloudSyncManager &m) { return m.confirmJoin(QStringLiteral("048213")); })
        << "confirmCloudJoin" << QStringList{"048213"} << "";
    QTest::newRow("remove")
        << EncryptionAction([](CloudSyncManager &m) { return m.removeDevice(QStringLiteral("laptop")); })
        << "removeCloudDevice" << QStringList{"laptop"} << "";
    QTest::newRow("reset") << EncryptionAction([](CloudSyncManager &m) { return m.resetEncryption(); })
                           << "resetCloudEncryption" << QStringList() << "ZZZZ-YYYY";
}

void CloudSyncManagerTest::encryptionActions()
{
    QFETCH(EncryptionAction, action);
    QFETCH(QString, call);
    QFETCH(QStringList, args);
    QFETCH(QString, recoveryKey);

    Harness h;
    h.core.state = connectedState();
    h.core.encryption.status = EncryptionStatus::plain;
    CloudSyncManager &m = h.start();
    h.clear();
    // Together with the recorded signals, the calls of the construction are dropped, so the exact
    // list checked below starts with the action.
    h.core.calls.clear();
    // The first field is the error; left empty, it means that the core accepted the action. The
    // second is the recovery key handed back to the caller.
    h.core.encryptionAnswers[call] = EncryptionActionResult{"", recoveryKey.toStdString()};
    // The core's state changes with the action; the manager reads it at once.
    h.core.onEncryptionAction = [&h](const QString &) { h.core.encryption.status = EncryptionStatus::on; };

    const CloudSyncManager::EncryptionOutcome outcome = QCoro::waitFor(action(m));

    std::vector<std::string> expected;
    for (const QString &a : args)
        expected.push_back(a.toStdString());
    // Compares the full list of calls to this function: exactly one, with exactly these arguments
    // in this order.
    QCOMPARE(h.core.argumentsOf(call), std::vector<std::vector<std::string>>{expected});
    QCOMPARE(h.core.encryptionCalls.size(), std::size_t(1));
    // After an action only the encryption state is read again. The status and the devices wait for
    // the next poll, so a full refresh here would fail the test.
    QCOMPARE(h.core.calls, (QStringList{call, "getCloudEncryptionState"}));
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.recoveryKey, recoveryKey);
    QCOMPARE(m.actionError(), QString());
    // It began as plain, so "on" can only come from the second read, without any tick.
    QCOMPARE(m.encryption()->status, EncryptionStatus::on);
    QCOMPARE(h.busyNotes(), (QList<bool>{true, false}));
    QVERIFY(h.seen.contains("encryptionChanged"));
}

void CloudSyncManagerTest::refusedEncryptionActions_data()
{
    QTest::addColumn<EncryptionAction>("action");
    // Scripts the refusal. It is applied after start(), so the manager begins from a normal,
    // connected state.
    QTest::addColumn<std::function<void(ScriptedCloudCore &)>>("script");
    QTest::addColumn<bool>("reachesCore");
    QTest::addColumn<QString>("error"); // what the caller gets and the manager keeps

    QTest::newRow("code does not match")
        << EncryptionAction([](CloudSyncManager &m) { return m.approveDevice(QStringLiteral("phone"), QStringLiteral("111111")); })
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &c) {
               c.encryptionAnswers["approveCloudDevice"] = {"The code does not match.", ""};
           })
        << true << "The code does not match.";
    // The answer holds both an error and a key. The error decides, and the key must not reach the
    // caller as if it were valid.
    QTest::newRow("refusal with a key: the key is not handed on")
        << EncryptionAction([](CloudSyncManager &m) { return m.enableEncryption(); })
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &c) {
               c.encryptionAnswers["enableCloudEncryption"] = {"Already encrypted.", "ABCD"};
           })
        << true << "Already encrypted.";
    // The thrown message arrives bare, as "core gone", whereas a failing refresh shows the same
    // kind of error wrapped as "CoreLibPanic(...)". The call counts as having reached the core
    // because it is recorded even though it throws.
    QTest::newRow("the bridge fails")
        << EncryptionAction([](CloudSyncManager &m) { return m.resetEncryption(); })
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &c) {
               c.encryptionActionFailure = [] { throw CoreLibPanic(QStringLiteral("core gone")); };
           })
        << true << "core gone";
    // One character below the limit, the counterpart of the row with exactly 8. The manager
    // refuses it itself, so the core needs no script.
    QTest::newRow("passphrase of 7 characters")
        << EncryptionAction([](CloudSyncManager &m) { return m.createRecoveryKey(QStringLiteral("1234567")); })
        << std::function<void(ScriptedCloudCore &)>([](ScriptedCloudCore &) {}) << false
        << "A recovery passphrase needs at least 8 characters.";
}

void CloudSyncManagerTest::refusedEncryptionActions()
{
    QFETCH(EncryptionAction, action);
    QFETCH(std::function<void(ScriptedCloudCore &)>, script);
    QFETCH(bool, reachesCore);
    QFETCH(QString, error);

    Harness h;
    h.core.state = connectedState();
    h.core.encryption.status = EncryptionStatus::on;
    CloudSyncManager &m = h.start();
    script(h.core);
    h.clear();

    const CloudSyncManager::EncryptionOutcome outcome = QCoro::waitFor(action(m));
    QCOMPARE(h.core.encryptionCalls.size(), std::size_t(reachesCore ? 1 : 0));
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.recoveryKey, QString());
    QCOMPARE(m.actionError(), error);
    // Even the passphrase refused without asking the core goes through the busy frame, so
    // observers see the same sequence for each refusal.
    QCOMPARE(h.busyNotes(), (QList<bool>{true, false}));

    // Like the other actions' failures, it stays until the next successful poll.
    h.tick();
    // The scripted failures affect only the actions, so this poll succeeds and clears the text.
    QCOMPARE(m.actionError(), QString());
}

// Supplies a main() with a core application but no GUI, which is enough for the event loop that
// waitFor() runs. As the test class is declared in a .cpp file, its generated moc code has to be
// included after it.
QTEST_GUILESS_MAIN(CloudSyncManagerTest)
#include "tst_cloud_sync_manager.moc"
