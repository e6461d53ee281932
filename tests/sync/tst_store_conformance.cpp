// One suite for every RemoteStore: WebDAV against rclone and Apache, the three OAuth
// providers against their local fakes, and the in-memory store the engine tests run on. The sync engine relies on exactly what is checked
// here: folders, listings with tags and server times, whole-file reads with a size cap,
// conditional writes, removal, large entries, and (for the providers) token renewal and faults.

#include "cloud_fake.h"
#include "dropbox_store.h"
#include "gdrive_store.h"
#include "memory_store.h"
#include "onedrive_store.h"
#include "test_env.h"
#include "webdav_store.h"

#include <QtTest>

#include <memory>
#include <set>
#include <variant>

using namespace tallybird;
using namespace tallybird::core::sync;
using namespace tallybird::test;

namespace {

// The length comes from the string, so the closing zero of a literal is left out:
// bytes("{\"v\":1}") is 7 bytes, the size files() expects in its listing.
wire::Bytes bytes(const std::string &s) { return wire::Bytes(s.begin(), s.end()); }

// Fills the buffer from a 32-bit xorshift generator, one step per byte. The same size and seed
// give the same bytes on every run, so a failed comparison can be repeated.
wire::Bytes pattern(std::size_t size, unsigned seed)
{
    wire::Bytes out(size);
    // The product wraps modulo 2^32. Adding 1 makes seed 0 start at 1: from a state of 0 the
    // shifts below would yield nothing but zeros.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return out;
}

// Any name other than the first two falls through to OneDrive, so a further provider needs a
// branch here as well as a case in Backend::store().
CloudProvider providerOf(const QString &name)
{
    return name == "dropbox" ? CloudProvider::dropbox : name == "gdrive" ? CloudProvider::gdrive : CloudProvider::onedrive;
}

// A running server and a store on it.
struct Backend
{
    std::unique_ptr<RcloneServer> rclone;
    std::unique_ptr<ApacheServer> apache;
    std::unique_ptr<CloudFake> fake;
    std::unique_ptr<MemoryStore> memory;
    std::shared_ptr<OAuthSession> session;
    // Grows by one element for each call of the persist callback that start() installs, oldest
    // first, so tests can count renewals and look at what would have been saved.
    std::vector<OAuthTokens> persisted;
    bool conditional = true; // honours createOnly / ifMatch (rclone does not)

    std::unique_ptr<RemoteStore> store(std::chrono::seconds stall = std::chrono::seconds(30))
    {
        if (memory)
            return memory->sibling();
        if (rclone || apache) {
            WebDavSettings s;
            s.endpoint = (rclone ? rclone->url() : apache->url()).toStdString();
            s.username = "alice";
            s.password = "s3cret";
            s.stallTimeout = stall;
            return std::make_unique<WebDavStore>(s);
        }
        OAuthStoreSettings s;
        s.session = session;
        s.timeouts.stall = stall;
        switch (providerOf(fake->provider())) {
        case CloudProvider::dropbox: return std::make_unique<DropboxStore>(s);
        case CloudProvider::gdrive: return std::make_unique<GDriveStore>(s);
        default: return std::make_unique<OneDriveStore>(s);
        }
    }
};

std::unique_ptr<Backend> start(const QString &name)
{
    auto b = std::make_unique<Backend>();
    if (name == "memory") {
        b->memory = std::make_unique<MemoryStore>();
    } else if (name == "rclone") {
        b->rclone = std::make_unique<RcloneServer>();
        b->conditional = false;
        if (!b->rclone->port())
            return nullptr;
    } else if (name == "apache") {
        b->apache = std::make_unique<ApacheServer>();
        if (!b->apache->ready())
            return nullptr;
    } else {
        b->fake = std::make_unique<CloudFake>(name);
        if (!b->fake->port())
            return nullptr;
        qputenv(b->fake->variable().toUtf8(), b->fake->url().toUtf8());
        const QJsonObject g = b->fake->grant();
        CloudProviderOAuthConfig client;
        client.clientId = "test-client";
        b->session = std::make_shared<OAuthSession>(
            providerOf(name),
            OAuthTokens{g.value("access_token").toString().toStdString(),
                        g.value("refresh_token").toString().toStdString(), 0},
            client, HttpTimeouts{});
        Backend *raw = b.get();
        b->session->setPersist([raw](const OAuthTokens &t) { raw->persisted.push_back(t); });
    }
    return b;
}

// The pointer leads into l.entries, so it is good only while that listing lives unchanged. It is
// null when no entry has the name, and the first match wins.
const RemoteEntry *entry(const RemoteListing &l, const std::string &name)
{
    for (const auto &e : l.entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Wall-clock time since the epoch, because it is compared with times reported by servers; a steady
// clock would have no common origin with them.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

class TstStoreConformance : public QObject
{
    Q_OBJECT

    void backends(bool everyStore = true)
    {
        QTest::addColumn<QString>("backend");
        if (everyStore) {
            QTest::newRow("rclone") << "rclone";
            if (QFile::exists("/usr/sbin/apache2"))
                QTest::newRow("apache") << "apache";
            QTest::newRow("memory") << "memory";
        }
        for (const char *p : {"dropbox", "gdrive", "onedrive"})
            QTest::newRow(p) << p;
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        // execute() answers a negative number when the program cannot be started or crashes, so
        // testing against 0 covers a missing rclone as well as a broken one. A failure here keeps
        // all the tests from running.
        if (QProcess::execute("rclone", {"version"}) != 0)
            QFAIL("rclone is missing: run scripts/deps");
    }

    void folders_data() { backends(); }
    // probe makes the root; folders are idempotent and listed as folders; a missing folder or
    // file is "absent", not an error.
    void folders()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        s->probe(); // again, on an existing root
        QVERIFY(s->list("").has_value());
        QVERIFY(!s->list("nope").has_value());
        QVERIFY(!s->get("nope.json", 100).has_value());
        QVERIFY(!s->get("nope/deeper.json", 100).has_value());
        // Parents come before children, since "log/a1" is asked for only once "log" exists. Its
        // repetition is the check that an existing folder is accepted.
        for (const char *f : {"devices", "log", "log/a1", "log/a1"})
            s->ensureFolder(f);
        const auto root = s->list("");
        QVERIFY(root);
        QVERIFY(entry(*root, "devices") && entry(*root, "devices")->isFolder);
        QVERIFY(entry(*root, "log") && entry(*root, "log")->isFolder);
        const auto log = s->list("log");
        QVERIFY(log);
        // Exactly one entry shows that the repeated ensureFolder() made no twin. This matters for
        // Google Drive, which allows several items of the same name in one folder.
        QCOMPARE(log->entries.size(), std::size_t(1));
        QCOMPARE(log->entries[0].name, std::string("a1"));
        // An empty folder gives a listing without entries, which is different from the missing
        // listing of an absent folder.
        QVERIFY(s->list("devices")->entries.empty());
        s->remove("nope.json"); // missing: fine
        // The folder still holds "a1", so removal has to take the contents along; the two checks
        // that follow ask for parent and child separately.
        s->remove("log/");
        QVERIFY(!s->list("log").has_value());
        QVERIFY(!s->list("log/a1").has_value());
    }

    void files_data() { backends(); }
    // Whole-file round trips with tags, sizes and server times; overwrites change the tag;
    // a file above the caller's cap is refused; conditional writes where the server has them.
    void files()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        s->ensureFolder("devices");
        // Taken before the uploads as the reference for the server's times. The checks allow two
        // minutes either way, because a server may round down to whole seconds and so report a
        // time slightly before this one.
        const std::int64_t before = nowMs();
        QVERIFY(s->put("devices/a.json", bytes("{\"v\":1}")));
        QVERIFY(s->put("devices/b.json", bytes("")));
        const auto l1 = s->list("devices");
        QVERIFY(l1);
        QCOMPARE(l1->entries.size(), std::size_t(2));
        const RemoteEntry *a = entry(*l1, "a.json");
        QVERIFY(a && !a->isFolder);
        QCOMPARE(a->size, std::int64_t(7));
        QVERIFY(!a->tag.empty());
        QVERIFY2(std::llabs(a->modifiedMs - before) < 120000, std::to_string(a->modifiedMs).c_str());
        QVERIFY(l1->serverNowMs > 0 && std::llabs(l1->serverNowMs - before) < 120000);
        QCOMPARE(entry(*l1, "b.json")->size, std::int64_t(0));

        auto f = s->get("devices/a.json", 1000);
        QVERIFY(f);
        QCOMPARE(f->data, bytes("{\"v\":1}"));
        // Listing and download must give the same tag for the same content, because either may
        // later serve as the ifMatch value: below, the stale tag comes from a listing and the
        // current one from a download.
        QCOMPARE(f->tag, a->tag);
        // An empty file is present with no data, not absent, so get() must still return a value
        // here.
        QVERIFY(s->get("devices/b.json", 10)->data.empty());
        // The file has 7 bytes and the cap is 3: the read must throw rather than return the first
        // 3 bytes. A cap equal to the size is fine, as largeEntries() shows.
        QVERIFY_THROWS_EXCEPTION(RemoteError, s->get("devices/a.json", 3));

        // Overwrite: new bytes, new tag (a second later, for servers with second-precision tags).
        QTest::qWait(1100);
        QVERIFY(s->put("devices/a.json", bytes("{\"v\":2}")));
        // Kept apart from l1 because a still points into that listing, and its old tag is needed
        // here and for the ifMatch check further down.
        const auto l2 = s->list("devices");
        QCOMPARE(l2->entries.size(), std::size_t(2));
        QVERIFY(entry(*l2, "a.json")->tag != a->tag);
        f = s->get("devices/a.json", 1000);
        QCOMPARE(f->data, bytes("{\"v\":2}"));

        if (b->conditional) {
            // A failed precondition is an ordinary outcome: put() answers false instead of
            // throwing, so the caller can tell a lost race from a real error.
            QVERIFY(!s->put("devices/a.json", bytes("x"), RemoteStore::Precondition::createOnly));
            QVERIFY(s->put("devices/c.json", bytes("c"), RemoteStore::Precondition::createOnly));
            QTest::qWait(1100); // Apache's tags are weak within the second of a change
            // a->tag dates from the first upload, and the file has since become {"v":2}, so the
            // write must be turned down. The next write takes its tag from a new read and must
            // succeed.
            QVERIFY(!s->put("devices/a.json", bytes("x"), RemoteStore::Precondition::ifMatch, a->tag));
            f = s->get("devices/a.json", 1000);
            QVERIFY(s->put("devices/a.json", bytes("{\"v\":3}"), RemoteStore::Precondition::ifMatch, f->tag));
            QCOMPARE(s->get("devices/a.json", 1000)->data, bytes("{\"v\":3}"));
        }
        s->remove("devices/a.json");
        QVERIFY(!s->get("devices/a.json", 1000));
        QVERIFY(!entry(*s->list("devices"), "a.json"));
    }

    void largeEntries_data() { backends(); }
    // A 64 MiB entry goes up (in upload sessions where a provider caps single requests) and
    // comes back byte for byte; a second size checks the last, short chunk. A download is
    // received into one buffer of its size: never regrown, so never held twice on the way in.
    void largeEntries()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        s->ensureFolder("blobs");
        for (const std::size_t size : {std::size_t(64) << 20, (std::size_t(5) << 20) + 12345}) {
            const wire::Bytes data = pattern(size, unsigned(size));
            QVERIFY(s->put("blobs/x.blob", data));
            const auto l = s->list("blobs");
            QCOMPARE(entry(*l, "x.blob")->size, std::int64_t(size));
            const auto back = s->get("blobs/x.blob", size);
            QVERIFY(back);
            QVERIFY(back->data == data);
            QCOMPARE(back->data.capacity(), size);
        }
    }

    void paging_data() { backends(false); }
    // Listings longer than one page come whole.
    void paging()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        // With two entries to a page, the five files below need pages of 2, 2 and 1. A store that
        // stopped after the first page would report 2.
        b->fake->control(QJsonObject{{"pageSize", 2}});
        auto s = b->store();
        s->probe();
        s->ensureFolder("devices");
        for (int i = 0; i < 5; ++i)
            QVERIFY(s->put("devices/" + std::to_string(i) + ".json", bytes("x")));
        QCOMPARE(s->list("devices")->entries.size(), std::size_t(5));
    }

    void listingCap_data() { backends(); }
    // A capped listing returns at most the cap and says there was more; with the providers'
    // paging it stops asking for pages once the cap is reached.
    void listingCap()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        if (b->fake)
            b->fake->control(QJsonObject{{"pageSize", 2}});
        auto s = b->store();
        s->probe();
        s->ensureFolder("devices");
        for (int i = 0; i < 7; ++i)
            QVERIFY(s->put("devices/" + std::to_string(i) + ".json", bytes("x")));
        const auto listingRequests = [&] {
            return b->fake ? int(b->fake->requests().filter(QRegularExpression("list_folder|files\\?q=|children")).size()) : 0;
        };
        const int before = listingRequests();
        const auto capped = s->list("devices", 3);
        QVERIFY(capped);
        QCOMPARE(capped->entries.size(), std::size_t(3));
        QVERIFY(capped->truncated);
        if (b->fake)
            QVERIFY2(listingRequests() - before <= 2, qPrintable(b->fake->requests().join('\n')));
        std::set<std::string> names;
        for (const RemoteEntry &e : capped->entries)
            names.insert(e.name);
        QCOMPARE(names.size(), std::size_t(3)); // three different files
        for (const std::size_t cap : {std::size_t(7), std::size_t(8), kWholeListing}) {
            const auto whole = s->list("devices", cap);
            QCOMPARE(whole->entries.size(), std::size_t(7));
            QVERIFY(!whole->truncated);
        }
        QVERIFY(!s->list("nope", 3).has_value());
    }

    void tokenRenewal_data() { backends(false); }
    // 401 once: renewed once and repeated. A rotated refresh token reaches the persist
    // callback before the new access token is used. Short-lived tokens are renewed ahead of
    // expiry, so the provider never sees an expired one.
    void tokenRenewal()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        QCOMPARE(b->fake->stat("refresh"), 0);
        // A copy taken before rotation starts, since the session's own tokens change with the
        // renewal.
        const std::string firstRefresh = b->session->tokens().refreshToken;

        b->fake->control(QJsonObject{{"rotate", true}, {"expiresIn", 63},
                                     {"faults", QJsonArray{QJsonObject{{"id", "u"}, {"status", 401}}}}});
        QVERIFY(s->list(""));
        QCOMPARE(b->fake->stat("refresh"), 1);
        QCOMPARE(b->persisted.size(), std::size_t(1));
        QVERIFY(b->persisted[0].refreshToken != firstRefresh);
        QCOMPARE(b->persisted[0].refreshToken, b->session->tokens().refreshToken);
        // A lifetime of 63 s puts the expiry about 63000 ms ahead. Asking for more than 55000
        // leaves 8 s for the requests in between and also shows that the expiry is kept as an
        // absolute time in milliseconds.
        QVERIFY(b->persisted[0].expiresAtMs > nowMs() + 55000);

        // Tokens now live 63 s and are renewed 60 s ahead: after 3 s every request renews first.
        const int rejectedBefore = b->fake->stat("rejected");
        // After 3.5 s the token has about 59.5 s left: inside the 60 s margin, yet still valid for
        // the provider. The unchanged "rejected" count below therefore proves that the clock
        // caused this renewal and not a 401.
        QTest::qWait(3500);
        QVERIFY(s->list(""));
        QCOMPARE(b->fake->stat("refresh"), 2);
        QCOMPARE(b->fake->stat("rejected"), rejectedBefore);
        QCOMPARE(b->persisted.size(), std::size_t(2));
    }

    // A registration with a secret authenticates with HTTP Basic, the credentials form-encoded
    // first; a wrong secret is refused like a revoked grant.
    void renewalWithClientSecret()
    {
        for (const bool right : {true, false}) {
            // Id and secret hold characters that form encoding changes: the plus sign becomes %2B,
            // the slash %2F and the colon %3A. Sent as they are, they would not decode to the same
            // credentials.
            CloudFake fake("dropbox", "test client", "s3cr+t/:");
            QVERIFY(fake.port());
            qputenv(fake.variable().toUtf8(), fake.url().toUtf8());
            const QJsonObject g = fake.getJson("/__fake/grant?client_id=test%20client");
            // The right secret is wrapped in spaces, so the renewal works only if they are trimmed
            // before encoding. The id keeps its inner space.
            CloudProviderOAuthConfig client{"test client", right ? "  s3cr+t/:  " : "wrong"};
            auto session = std::make_shared<OAuthSession>(
                CloudProvider::dropbox,
                OAuthTokens{"expired", g.value("refresh_token").toString().toStdString(), 0}, client, HttpTimeouts{});
            DropboxStore store(OAuthStoreSettings{session, {}});
            if (right) {
                store.probe(); // the token "expired" is refused, renewed, and the request repeated
                QCOMPARE(fake.stat("refresh"), 1);
                QVERIFY(!session->ended());
            } else {
                QVERIFY_THROWS_EXCEPTION(RemoteError, store.list(""));
                QVERIFY(session->ended());
            }
        }
    }

    void refusedGrant_data() { backends(false); }
    // invalid_grant ends the session: the text asks to sign in again, and no further request
    // reaches the token endpoint.
    void refusedGrant()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        b->fake->control(QJsonObject{{"revoked", true}});
        // The first round meets the refused refresh. The second and third must fail with the same
        // kind and text from the ended session alone, which the count of one invalid_grant after
        // the loop confirms.
        for (int i = 0; i < 3; ++i) {
            try {
                s->list("");
                QFAIL("listing worked with a revoked sign-in");
            } catch (const RemoteError &e) {
                QCOMPARE(e.kind(), RemoteError::Kind::auth);
                QCOMPARE(std::string(e.what()), std::string(kSignInExpired));
            }
        }
        QCOMPARE(b->fake->stat("invalid_grant"), 1);
        QVERIFY(b->session->ended());
    }

    void faults_data() { backends(false); }
    // 429 with Retry-After, 500, a dropped connection and a slow body: errors of the right
    // kind, and the slow answer still arrives whole.
    void faults()
    {
        QFETCH(QString, backend);
        auto b = start(backend);
        QVERIFY(b);
        // A limit of 3 s in place of the default 30 keeps a hanging request short; the slow answer
        // near the end still has to get through under it.
        auto s = b->store(std::chrono::seconds(3));
        s->probe();
        s->ensureFolder("devices");
        QVERIFY(s->put("devices/a.json", bytes("hello")));

        // The 7 must travel from the Retry-After header into the exception, where the caller reads
        // it to decide how long to hold off.
        b->fake->control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "r"}, {"status", 429}, {"retryAfter", 7}}}}});
        try {
            s->list("devices");
            QFAIL("no error for 429");
        } catch (const RemoteError &e) {
            QCOMPARE(e.kind(), RemoteError::Kind::rateLimited);
            QCOMPARE(e.retryAfterSeconds(), 7);
        }
        b->fake->control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "s"}, {"status", 500}}}}});
        try {
            s->list("devices");
            QFAIL("no error for 500");
        } catch (const RemoteError &e) {
            QCOMPARE(e.kind(), RemoteError::Kind::server);
        }
        b->fake->control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "d"}, {"drop", true}, {"times", 0}}}}});
        try {
            s->list("devices");
            QFAIL("no error for a dropped connection");
        } catch (const RemoteError &e) {
            QCOMPARE(e.kind(), RemoteError::Kind::network);
        }
        b->fake->control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "w"}, {"slow", 2}, {"times", 0}}}}});
        QCOMPARE(s->get("devices/a.json", 100)->data, bytes("hello"));
        // With the faults cleared, the same store object must work again, so none of the errors
        // before may leave it unusable.
        b->fake->control({});
        QVERIFY(s->list("devices"));
        QCOMPARE(b->fake->stat("leaks"), 0);
    }

    // Malformed answers of the APIs and the token endpoint: a readable error of the right
    // kind, never a crash, and a bad renewal answer does not end the session.
    void malformedAnswers_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("match");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("kind");
        // The kinds are carried as int, which Qt Test can store in a column without the enum being
        // declared to its meta-type system. The test converts the caught kind the same way.
        const int protocol = int(RemoteError::Kind::protocol), server = int(RemoteError::Kind::server);
        QTest::newRow("dropbox: not JSON") << "dropbox" << "/list_folder" << 200 << "<html>oops" << protocol;
        QTest::newRow("dropbox: entries not a list") << "dropbox" << "/list_folder" << 200 << R"({"entries":5})" << protocol;
        QTest::newRow("dropbox: nameless entry") << "dropbox" << "/list_folder" << 200
                                                 << R"({"entries":[{".tag":"file","name":1}]})" << protocol;
        // More entries are announced but there is no cursor to fetch them with. Accepting this
        // would pass a partial listing off as a complete one.
        QTest::newRow("dropbox: more without cursor") << "dropbox" << "/list_folder" << 200
                                                      << R"({"entries":[],"has_more":true})" << protocol;
        // Dropbox sends a download's metadata in a response header beside the body. This answer
        // has a body alone, so there is no tag to return with the data.
        QTest::newRow("dropbox: download without result") << "dropbox" << "/download" << 200 << "bytes" << protocol;
        QTest::newRow("gdrive: array") << "gdrive" << "files?q=" << 200 << "[]" << protocol;
        QTest::newRow("gdrive: files not a list") << "gdrive" << "files?q=" << 200 << R"({"files":{}})" << protocol;
        // The name is the folder that the test looks up, so the entry is relevant and its numeric
        // id is all that is wrong with it.
        QTest::newRow("gdrive: id not text") << "gdrive" << "files?q=" << 200
                                             << R"({"files":[{"id":5,"name":"devices"}]})" << protocol;
        QTest::newRow("onedrive: not JSON") << "onedrive" << ":/children" << 200 << "\x01\x02" << protocol;
        QTest::newRow("onedrive: value null") << "onedrive" << ":/children" << 200 << R"({"value":null})" << protocol;
        QTest::newRow("onedrive: nameless item") << "onedrive" << ":/children" << 200 << R"({"value":[{"id":"x"}]})" << protocol;
        // The page itself is well formed, but its link leads to another host. Following it would
        // take the listing, and the token with it, away from the API.
        QTest::newRow("onedrive: next page elsewhere")
            << "onedrive" << ":/children" << 200
            << R"({"value":[],"@odata.nextLink":"http://elsewhere.test/v1.0/me/drive/x"})" << protocol;
        for (const char *p : {"dropbox", "gdrive", "onedrive"}) {
            const QString t = QString("%1: token ").arg(p);
            // Each of these paths ends in "token", and malformedAnswers() relies on that ending to
            // tell a renewal row from an API row.
            const QString path = QString(p) == "dropbox" ? "/oauth2/token" : QString(p) == "gdrive" ? "/token" : "/v2.0/token";
            QTest::newRow(qPrintable(t + "not JSON")) << p << path << 200 << "not json" << protocol;
            QTest::newRow(qPrintable(t + "no access token")) << p << path << 200 << R"({"access_token":5})" << protocol;
            QTest::newRow(qPrintable(t + "empty access token")) << p << path << 200 << R"({"access_token":""})" << protocol;
            // The status decides before the body is judged: "down" is not JSON either, yet a 500
            // has to count as a server error and not as a protocol error.
            QTest::newRow(qPrintable(t + "server error")) << p << path << 500 << "down" << server;
        }
    }
    void malformedAnswers()
    {
        QFETCH(QString, backend);
        QFETCH(QString, match);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        auto b = start(backend);
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        s->ensureFolder("devices");
        QVERIFY(s->put("devices/a.json", bytes("{}")));
        const bool token = match.endsWith("token");
        // The current access token is still valid, so without this the listing would never ask the
        // token endpoint and the fault would not be met.
        if (token)
            b->session->rejected(b->session->tokens().accessToken); // the next request renews
        // Set after the folder and file exist, because the setup calls could run into the same
        // fault and fail outside the try block.
        b->fake->control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "m"}, {"match", match}, {"status", status},
                                                                       {"body", body}, {"times", 0}}}}});
        try {
            if (match == "/download")
                s->get("devices/a.json", 100);
            else
                s->list("devices");
            QFAIL("a malformed answer was accepted");
        } catch (const RemoteError &e) {
            QCOMPARE(int(e.kind()), kind);
            QVERIFY(std::string(e.what()).size() > 10);
        }
        QVERIFY(!b->session->ended());
        b->fake->control({});
        QVERIFY(s->list("devices")); // and all is well once the answers are
    }

    // OneDrive downloads redirect to another host; that host never sees the token (it
    // refuses and counts any request that carries one).
    void downloadRedirectCarriesNoToken()
    {
        auto b = start("onedrive");
        QVERIFY(b);
        auto s = b->store();
        s->probe();
        QVERIFY(s->put("a.json", bytes("payload")));
        QCOMPARE(s->get("a.json", 100)->data, bytes("payload"));
        // 6291456 bytes, enough to go through an upload session, which the PUT /upload/ check on
        // the log confirms.
        const wire::Bytes big = pattern(std::size_t(6) << 20, 3); // through an upload session
        QVERIFY(s->put("big.blob", big));
        QVERIFY(s->get("big.blob", big.size())->data == big);
        QCOMPARE(b->fake->stat("leaks"), 0);
        const QStringList log = b->fake->requests();
        // These two checks prove that downloads and uploads really reached the second host.
        // Without them the empty result of the last check would also hold if no request had gone
        // there at all.
        QVERIFY(log.filter(QRegularExpression("second GET /download/\\w+ auth=no")).size() >= 2);
        QVERIFY(log.filter(QRegularExpression("second PUT /upload/\\w+ auth=no")).size() >= 1);
        QVERIFY(log.filter("auth=yes").filter("second").isEmpty());
    }

    // The base URL variables: https anywhere, http only on loopback; the published paths stay.
    void baseUrlVariable_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // "" = refused
        QTest::newRow("unset") << QString() << "https://api.dropboxapi.com/oauth2/token";
        QTest::newRow("loopback v4") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/oauth2/token";
        QTest::newRow("loopback path dropped") << "http://127.0.0.1:8080/x/" << "http://127.0.0.1:8080/oauth2/token";
        QTest::newRow("127.1.2.3") << "http://127.1.2.3" << "http://127.1.2.3/oauth2/token";
        QTest::newRow("localhost") << "http://localhost:9" << "http://localhost:9/oauth2/token";
        QTest::newRow("loopback v6") << "http://[::1]:9" << "http://[::1]:9/oauth2/token";
        QTest::newRow("https remote") << "https://example.test" << "https://example.test/oauth2/token";
        QTest::newRow("http remote") << "http://example.test" << "";
        QTest::newRow("http lan") << "http://192.168.1.2:80" << "";
        // Begins like a loopback address but is an ordinary host name, so the host has to be
        // judged as a whole and not by its prefix.
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.example.test" << "";
        QTest::newRow("ftp") << "ftp://127.0.0.1" << "";
        QTest::newRow("credentials") << "http://u:p@127.0.0.1:1" << "";
        QTest::newRow("garbage") << "::not a url::" << "";
    }
    void baseUrlVariable()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // A null QString stands for an unset variable, which is not the same as one set to empty
        // text; isEmpty() would mix up the two.
        if (value.isNull())
            qunsetenv("TALLYBIRD_DROPBOX_BASE_URL");
        else
            qputenv("TALLYBIRD_DROPBOX_BASE_URL", value.toUtf8());
        // Both outcomes are checked for every row. A URL returned for a refused value fails
        // against the empty expectation, and an exception for an accepted value fails in the
        // handler, which shows its text.
        try {
            const std::string url = OAuthSession::tokenUrl(CloudProvider::dropbox);
            QCOMPARE(QString::fromStdString(url), expected);
        } catch (const RemoteError &e) {
            QVERIFY2(expected.isEmpty(), e.what());
            QVERIFY(std::string(e.what()).find("TALLYBIRD_DROPBOX_BASE_URL") != std::string::npos);
        }
        qunsetenv("TALLYBIRD_DROPBOX_BASE_URL");
    }
};

// Runs the tests under a QCoreApplication, so timers and processes work without a display. The
// .moc include is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstStoreConformance)
#include "tst_store_conformance.moc"
