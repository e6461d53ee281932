// The browser login for the OAuth providers, run for real on the loopback interface: the
// callback server on 127.0.0.1:53682, a stand-in browser that talks raw HTTP to it, and a
// token endpoint of the test's own on a free port (the provider's base URL variable points
// the flow at it).

#include "cloud_fake.h"
#include "cloud_oauth.h"
#include "cloud_sync_manager.h"
#include "core_lib_errors.h"
#include "scripted_cloud_core.h"
#include "task_outcome.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <vector>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace tallybird;
using namespace tallybird::test;
using namespace std::chrono_literals;

namespace {

// The port is part of the redirect URI sent to the provider (see consentUrls), so the tests cannot
// pick a free one for a login. Tests that drive OAuthCallbackServer directly listen on port 0
// instead.
constexpr quint16 kCallbackPort = 53682;

// One raw HTTP exchange of the stand-in browser: what it sent, what came back.
struct Exchange
{
    // Empty means that the connection is opened and nothing is sent, which is how the silent
    // clients are made.
    QByteArray request;
    QByteArray response;
    // Also set when the connection fails, so waiting for it ends even if nobody listens.
    bool closed = false;
    // The second word of the status line: "HTTP/1.1 404 Not Found" gives 404. It is 0 as long as
    // there is no answer, so a comparison with a real status fails instead of crashing.
    int status() const
    {
        const QList<QByteArray> words = response.left(response.indexOf('\r')).split(' ');
        return words.size() >= 2 ? words[1].toInt() : 0;
    }
    QByteArray body() const
    {
        const qsizetype at = response.indexOf("\r\n\r\n");
        return at < 0 ? QByteArray() : response.mid(at + 4);
    }
    // The whole answer is in (by its Content-Length).
    bool complete() const
    {
        // Until the blank line has arrived the headers may be cut anywhere, so the length is not
        // looked for yet.
        const qsizetype at = response.indexOf("\r\n\r\n");
        if (at < 0)
            return false;
        // Lines are split at "\n" and keep their "\r", which trimmed() removes before the number
        // is read. 15 is the length of "content-length:".
        for (const QByteArray &line : response.left(at).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                return body().size() >= line.mid(15).trimmed().toLongLong();
        // Without a Content-Length the answer's end is unknown, so the exchange ends when the
        // server closes the connection.
        return false;
    }
    // Closed by the server without a byte of answer.
    bool dropped() const { return closed && response.isEmpty(); }
};

// One connection to `port` that sends the exchange's request (nothing for an empty one) and
// keeps what comes back; like a browser it closes once it has a whole answer.
void send(const std::shared_ptr<Exchange> &exchange, quint16 port = kCallbackPort)
{
    // The socket has no parent; the done handler below deletes it. The lambdas hold the exchange
    // by shared pointer, so it outlives a test that returns while the connection is still open.
    auto *socket = new QTcpSocket;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, exchange] {
        if (!exchange->request.isEmpty())
            socket->write(exchange->request);
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, exchange] {
        exchange->response += socket->readAll();
        if (exchange->complete())
            socket->disconnectFromHost();
    });
    // Serves two signals, because a close by the peer raises errorOccurred and then disconnected,
    // while a refused connection raises the error alone. The flag lets the first one win; the last
    // bytes are read before it is set, so whoever sees closed also sees the full response.
    const auto done = [socket, exchange] {
        if (exchange->closed)
            return;
        exchange->response += socket->readAll();
        exchange->closed = true;
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, done);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, done);
    socket->connectToHost(QHostAddress::LocalHost, port);
}

// Returns before anything is on the wire: the connection makes progress when the event loop runs.
// Callers therefore wait on the exchange with QTRY macros or inside a running login.
std::shared_ptr<Exchange> sendRaw(const QByteArray &request, quint16 port = kCallbackPort)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    send(exchange, port);
    return exchange;
}

// The browser: records the URL it is asked to open, then (unless it refuses) sends the
// requests its script builds from that URL to the callback server, one connection each, in
// order, a little apart.
class Browser
{
public:
    bool refuse = false;
    // Request texts to send, built from the authorization URL.
    std::function<QList<QByteArray>(const QUrl &)> script;

    QList<QUrl> opened;
    QList<std::shared_ptr<Exchange>> exchanges;

    // Returns before the first request leaves, since even a delay of 0 waits for the event loop;
    // the flow gets its answer from openUrl first. The requests start at 0, 30, 60 ms and so on.
    // The exchanges are listed at once, so a test can index them by script position although they
    // are still unsent.
    bool open(const QUrl &url)
    {
        opened << url;
        if (refuse)
            return false;
        const QList<QByteArray> requests = script ? script(url) : QList<QByteArray>();
        int delay = 0;
        for (const QByteArray &request : requests) {
            auto exchange = std::make_shared<Exchange>();
            exchange->request = request;
            exchanges << exchange;
            QTimer::singleShot(delay, [exchange] { send(exchange); });
            delay += 30;
        }
        return true;
    }
};

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:53682\r\nAccept: text/html\r\n\r\n";
}

// Gives the state decoded, so it has to be percent-encoded again before it goes into a request
// target, as the callers do.
QString stateOf(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

// The code is inserted as it stands and must already be encoded; the state is encoded here.
QByteArray callbackWith(const QUrl &authorizationUrl, const QByteArray &code)
{
    return get("/oauth/callback?code=" + code + "&state="
               + QUrl::toPercentEncoding(stateOf(authorizationUrl)) + "&scope=x");
}

// A token endpoint: answers every POST with `status` and `answer`, and keeps the requests.
class TokenEndpoint
{
public:
    struct Request
    {
        QByteArray head;
        QByteArray body;
        // In a form body "+" means a space, but QUrlQuery leaves it as a plus. It is replaced
        // before decoding, while a real plus, sent as %2B, is untouched by that and survives:
        // "c%2Fode+1" becomes "c/ode 1".
        QUrlQuery form() const
        {
            QByteArray b = body;
            b.replace('+', "%20");
            QUrlQuery q;
            for (const QByteArray &pair : b.split('&')) {
                const qsizetype eq = pair.indexOf('=');
                q.addQueryItem(QUrl::fromPercentEncoding(pair.left(eq)),
                               QUrl::fromPercentEncoding(pair.mid(eq + 1)));
            }
            return q;
        }
        // The name is matched without regard to case and the value keeps its own. A missing header
        // gives an empty value, which the round-trip test uses to show that no Authorization was
        // sent.
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith(name.toLower() + ':'))
                    return line.mid(name.size() + 1).trimmed();
            return {};
        }
    };

    // Status, answer and delay are read when a request is complete, so a test can change them at
    // any time before that.
    int status = 200;
    QByteArray answer = R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"bearer","expires_in":3600})";
    int delayMs = 0; // the answer waits this long
    QList<Request> requests;

    TokenEndpoint()
    {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    }
    QByteArray baseUrl() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        // Each connection has its own buffer, because head and body may arrive in several reads.
        // Every read parses from the start again, and nothing is recorded or answered until the
        // blank line and Content-Length bytes of body are there; otherwise a test could count or
        // parse half a request.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request{buffer->left(end), buffer->mid(end + 4)};
            const int length = request.header("Content-Length").toInt();
            if (request.body.size() < length)
                return;
            requests << request;
            const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(answer.size())
                          + "\r\nConnection: close\r\n\r\n" + answer;
            // The socket is the timer's context: if the client is gone before the delay ends, the
            // socket is deleted and the write does not run. The reply is already built, so later
            // changes to the answer do not touch it.
            QTimer::singleShot(delayMs, socket, [socket, reply] {
                socket->write(reply);
                socket->disconnectFromHost();
            });
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QTcpServer m_server;
};

// True when nothing listens on the callback port any more.
bool callbackPortIsFree()
{
    // The probe gives the port back when it goes out of scope, so checking does not occupy it.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, kCallbackPort);
}

struct Login
{
    Browser browser;
    TokenEndpoint tokens;
    // The hook refers to this Login, which must outlive the flow that uses it. The 10 s limit lies
    // below the 15 s that run() waits, so a callback that does not come shows up as the flow's own
    // timeout and not as an unfinished task.
    OAuthFlowHooks hooks()
    {
        OAuthFlowHooks h;
        h.openUrl = [this](const QUrl &url) { return browser.open(url); };
        h.callbackTimeout = 10s;
        return h;
    }
    TaskOutcome<OAuthCredentials> run(CloudProvider provider, std::string clientId,
                                      std::string secret = {}, OAuthFlowHooks h = {})
    {
        // Hooks without an openUrl are replaced as a whole, other settings included. A test that
        // wants to change just a timeout has to start from hooks() and pass the changed copy.
        if (!h.openUrl)
            h = hooks();
        return outcomeOf(runOAuthLogin(provider, {std::move(clientId), std::move(secret)}, h), 15000);
    }
};

// An empty text means success, so comparing with QString() both checks for success and prints the
// error when there is one.
QString failure(const TaskOutcome<OAuthCredentials> &outcome)
{
    return outcome.error ? failureText(outcome.error) : QString();
}

} // namespace

// The tests share one token endpoint and the process environment. Qt Test runs init() and
// cleanup() around every data row, so each row starts with the default answer and an empty request
// list, and ends with a check that the fixed port is free for the next.
class CloudOAuthTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        m_tokens = std::make_unique<TokenEndpoint>();
    }

    void init()
    {
        // Every provider's hosts point at the test's token endpoint.
        for (const char *variable : {"TALLYBIRD_GDRIVE_BASE_URL", "TALLYBIRD_DROPBOX_BASE_URL",
                                     "TALLYBIRD_ONEDRIVE_BASE_URL"})
            qputenv(variable, m_tokens->baseUrl());
        // The delay is not reset here; the test that raises it sets it back itself.
        m_tokens->status = 200;
        m_tokens->answer = R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"bearer","expires_in":3600})";
        m_tokens->requests.clear();
    }

    void cleanup() { QVERIFY2(callbackPortIsFree(), "the callback server outlived the login"); }

    // The whole round: consent URL, callback, code exchange with PKCE, the browser's page.
    void loginRoundTrip_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("basicAuth");
        QTest::newRow("Dropbox, no secret") << int(CloudProvider::dropbox) << QString() << false;
        // The secret is trimmed before it is judged. With nothing left the client counts as one
        // without a secret and names itself by client_id in the form.
        QTest::newRow("secret of spaces is no secret") << int(CloudProvider::onedrive) << QStringLiteral("   ") << false;
        // "+" and "/" have to be percent-encoded inside the Basic credentials: s3cr+t/ becomes
        // s3cr%2Bt%2F before the base64 step.
        QTest::newRow("Google Drive with a secret") << int(CloudProvider::gdrive) << QStringLiteral("s3cr+t/") << true;
    }
    void loginRoundTrip()
    {
        QFETCH(int, provider);
        QFETCH(QString, secret);
        QFETCH(bool, basicAuth);
        Login login;
        // The code is encoded on purpose: the flow must decode it to "c/ode 1" and encode it
        // afresh for the form, or the comparison below fails.
        login.browser.script = [](const QUrl &url) { return QList<QByteArray>{callbackWith(url, "c%2Fode+1")}; };
        // The blanks around the client id must be gone from everything sent, as both branches at
        // the end check.
        const auto outcome = login.run(CloudProvider(provider), " my-client ", secret.toStdString());
        QVERIFY(outcome.finished);
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(outcome.value->accessToken, std::string("at-1"));
        QCOMPARE(outcome.value->refreshToken, std::optional<std::string>("rt-1"));

        QCOMPARE(login.browser.exchanges.size(), 1);
        const Exchange &page = *login.browser.exchanges[0];
        QTRY_VERIFY(page.closed);
        QCOMPARE(page.status(), 200);
        QVERIFY(page.response.contains("Content-Type: text/html; charset=utf-8"));
        QCOMPARE(page.body(), oauthCallbackPage(QString::fromLatin1(kLoginFinishedMessage)));

        QCOMPARE(m_tokens->requests.size(), 1);
        const TokenEndpoint::Request &request = m_tokens->requests[0];
        const QUrlQuery form = request.form();
        QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("authorization_code"));
        QCOMPARE(form.queryItemValue("code", QUrl::FullyDecoded), QStringLiteral("c/ode 1"));
        QCOMPARE(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), QString::fromLatin1(redirectUri));
        // PKCE: the verifier sent now hashes to the challenge of the consent URL.
        const QString verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded);
        // 43 to 128 characters is the range PKCE allows for a verifier.
        QVERIFY(verifier.size() >= 43 && verifier.size() <= 128);
        const QUrlQuery consent(login.browser.opened.value(0));
        QCOMPARE(consent.queryItemValue("code_challenge", QUrl::FullyDecoded),
                 QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        if (basicAuth) {
            // With a secret the client identifies itself in the header alone, so client_id must be
            // missing from the form.
            QCOMPARE(request.header("Authorization"),
                     "Basic " + QByteArray("my-client:" + QUrl::toPercentEncoding(secret.trimmed())).toBase64());
            QVERIFY(!form.hasQueryItem("client_id"));
        } else {
            QCOMPARE(request.header("Authorization"), QByteArray());
            QCOMPARE(form.queryItemValue("client_id"), QStringLiteral("my-client"));
        }
    }

    // What the browser brings back decides the page and the failure.
    void callbackOutcomes_data()
    {
        QTest::addColumn<QByteArray>("callback"); // "STATE" stands for the flow's own state
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<QByteArray>("tokenAnswer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("pageMessage");
        // 0 where the callback itself settles the login, 1 where the failure comes out of the code
        // exchange.
        QTest::addColumn<int>("tokenRequests");

        const QByteArray ok = R"({"access_token":"at-1"})";
        QTest::newRow("access denied") << QByteArray("/oauth/callback?error=access_denied&state=STATE") << 200 << ok
                                       << QStringLiteral("Bad state: access_denied")
                                       << QByteArray("access_denied") << 0;
        // The same text in two forms: the failure carries it decoded and unescaped, while the page
        // has the markup characters escaped, the slash as &#47; included.
        QTest::newRow("description escaped")
            << QByteArray("/oauth/callback?error=x&error_description=%3Cb%3E%22no%22+%26+'no'%3C%2Fb%3E&state=STATE")
            << 200 << ok
            << QStringLiteral("Bad state: <b>\"no\" & 'no'</b>")
            << QByteArray("&lt;b&gt;&quot;no&quot; &amp; &#39;no&#39;&lt;&#47;b&gt;") << 0;
        QTest::newRow("no code") << QByteArray("/oauth/callback?state=STATE") << 200 << ok
                                 << QStringLiteral("FormatException: The login answer carries no authorization code.")
                                 << QByteArray("Cloud login failed: FormatException:") << 0;
        // A JSON error from the token endpoint is reported by its code and description. The next
        // row lacks the description, and then the colon goes too.
        QTest::newRow("code refused")
            << QByteArray("/oauth/callback?code=abc&state=STATE") << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Bad code"})")
            << QStringLiteral("OAuth authorization error (invalid_grant): Bad code.")
            << QByteArray("Cloud login failed: OAuth authorization error (invalid_grant): Bad code.") << 1;
        QTest::newRow("client refused, no description")
            << QByteArray("/oauth/callback?code=abc&state=STATE") << 401
            << QByteArray(R"({"error":"invalid_client"})")
            << QStringLiteral("OAuth authorization error (invalid_client).")
            << QByteArray("Cloud login failed: OAuth authorization error (invalid_client).") << 1;
        QTest::newRow("server error") << QByteArray("/oauth/callback?code=abc&state=STATE") << 500
                                      << QByteArray("oops")
                                      << QStringLiteral("FormatException: The token endpoint answered HTTP 500.")
                                      << QByteArray("Cloud login failed: FormatException:") << 1;
        QTest::newRow("answer not JSON") << QByteArray("/oauth/callback?code=abc&state=STATE") << 200
                                         << QByteArray("{\"access_token\":")
                                         << QStringLiteral("FormatException: The token endpoint's answer is not a JSON object.")
                                         << QByteArray("Cloud login failed: FormatException:") << 1;
        // The token is there but is a number. It counts as missing and is not converted to "5".
        QTest::newRow("answer without token") << QByteArray("/oauth/callback?code=abc&state=STATE") << 200
                                              << QByteArray(R"({"token_type":"bearer","access_token":5})")
                                              << QStringLiteral("FormatException: The token endpoint's answer has no access token.")
                                              << QByteArray("Cloud login failed: FormatException:") << 1;
    }
    void callbackOutcomes()
    {
        QFETCH(QByteArray, callback);
        QFETCH(int, tokenStatus);
        QFETCH(QByteArray, tokenAnswer);
        QFETCH(QString, failure);
        QFETCH(QByteArray, pageMessage);
        QFETCH(int, tokenRequests);
        m_tokens->status = tokenStatus;
        m_tokens->answer = tokenAnswer;
        Login login;
        // The state exists only once the flow has built its URL, so the placeholder is filled in
        // here.
        login.browser.script = [callback](const QUrl &url) {
            QByteArray target = callback;
            target.replace("STATE", QUrl::toPercentEncoding(stateOf(url)));
            return QList<QByteArray>{get(target)};
        };
        const auto outcome = login.run(CloudProvider::dropbox, "id");
        QVERIFY(outcome.finished);
        // The fetched column hides the helper function of the same name, hence the qualified call.
        QCOMPARE(::failure(outcome), failure);
        QCOMPARE(m_tokens->requests.size(), tokenRequests);
        const Exchange &page = *login.browser.exchanges.value(0);
        // The page reports the outcome of the whole login: a callback with a good code still gets
        // 400 when the exchange fails. The browser's answer therefore has to wait for the token
        // endpoint.
        QCOMPARE(page.status(), 400);
        // The message is matched from the start of its paragraph and left open at the end, because
        // some rows give just the beginning.
        QVERIFY2(page.body().contains("    <p>" + pageMessage), page.body().constData());
    }

    // A callback that does not carry this login's state is refused with a page that says so,
    // sends nothing to the token endpoint and does not end the wait: the browser's own
    // callback after it still logs in. (Ending the flow instead would let any local program
    // cancel a login with one request.)
    void refusedCallbacksDoNotEndTheWait_data()
    {
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("forged state") << QByteArray("/oauth/callback?code=abc&state=forged");
        QTest::newRow("no state at all") << QByteArray("/oauth/callback?code=abc");
        QTest::newRow("empty state") << QByteArray("/oauth/callback?code=abc&state=");
        // A correct state with one more character: a comparison by prefix would let it through.
        QTest::newRow("state with a tail") << QByteArray("/oauth/callback?code=abc&state=STATEx");
        // The right state is present but second. Accepting a callback because any of its state
        // items matches would pass this one.
        QTest::newRow("state twice, forged first") << QByteArray("/oauth/callback?code=abc&state=x&state=STATE");
        QTest::newRow("forged error") << QByteArray("/oauth/callback?error=access_denied&state=forged");
        QTest::newRow("error without state") << QByteArray("/oauth/callback?error=access_denied");
    }
    void refusedCallbacksDoNotEndTheWait()
    {
        QFETCH(QByteArray, refused);
        Login login;
        login.browser.script = [refused](const QUrl &url) {
            QByteArray target = refused;
            target.replace("STATE", QUrl::toPercentEncoding(stateOf(url)));
            // The refused request goes first and the good one 30 ms later, to the same waiting
            // login.
            return QList<QByteArray>{get(target), callbackWith(url, "good")};
        };
        const auto outcome = login.run(CloudProvider::dropbox, "id");
        QVERIFY(outcome.finished);
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(outcome.value->accessToken, std::string("at-1"));
        QCOMPARE(m_tokens->requests.size(), 1);
        // "good" shows that the code came from the second callback and that the refused one's
        // "abc" was not sent.
        QCOMPARE(m_tokens->requests[0].form().queryItemValue("code"), QStringLiteral("good"));
        const Exchange &forged = *login.browser.exchanges.value(0);
        QCOMPARE(forged.status(), 400);
        QCOMPARE(forged.body(), oauthCallbackPage(QStringLiteral(
                                    "This answer does not belong to the sign-in Tallybird is waiting for, so it was ignored.")));
        QCOMPARE(login.browser.exchanges.value(1)->status(), 200);
    }

    // Whatever else reaches the port gets a short answer of its own and the wait goes on; the
    // callback after all of it logs in, and a second callback is not taken.
    void otherRequestsAreAnsweredAndTheWaitGoesOn()
    {
        Login login;
        login.browser.script = [](const QUrl &url) {
            // The third entry has no line end at all, so its size must stop it before there is
            // anything to parse. The seventh has a proper request line and an oversized header.
            // The two paths close to the real one show that the path is compared in full.
            return QList<QByteArray>{get("/favicon.ico"), QByteArray("HELLO\r\n\r\n"),
                                     "GET /oauth/callback" + QByteArray(20000, 'x'),
                                     get("/oauth/callbackX?code=1"), get("/oauth/callback/?code=1"),
                                     "POST /oauth/callback?code=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                                     "GET /oauth/callback HTTP/1.1\r\n" + QByteArray(17000, 'h') + "\r\n\r\n",
                                     callbackWith(url, "abc"), callbackWith(url, "again")};
        };
        OAuthFlowHooks hooks = login.hooks();
        // The second callback must meet a server that still listens: the token answer waits.
        m_tokens->delayMs = 1500;
        // The nine requests leave between 0 and 240 ms and the good callback is the eighth, at 210
        // ms. With the token answer 1500 ms late, the ninth arrives while the exchange is still
        // running.
        const auto outcome = login.run(CloudProvider::gdrive, "id", {}, hooks);
        m_tokens->delayMs = 0;
        QCOMPARE(failure(outcome), QString());
        // In script order: icon, no HTTP, endless request line, two wrong paths, POST, oversized
        // header, the callback and its repetition.
        const QList<int> expected = {404, 400, 431, 404, 404, 405, 431, 200, 400};
        QCOMPARE(login.browser.exchanges.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const Exchange &e = *login.browser.exchanges[i];
            QTRY_VERIFY(e.closed);
            QVERIFY2(e.status() == expected[i], qPrintable(QStringLiteral("request %1: %2").arg(i).arg(QString::fromLatin1(e.response.left(200)))));
        }
        QVERIFY(login.browser.exchanges[5]->response.contains("\r\nAllow: GET\r\n"));
        QVERIFY(login.browser.exchanges[8]->body().contains("already received its answer"));
        QCOMPARE(m_tokens->requests.size(), 1);
        QCOMPARE(m_tokens->requests[0].form().queryItemValue("code"), QStringLiteral("abc"));
    }

    // The server on its own port: a flood costs the flooder its oldest connections, never the
    // server its bound; the callback that comes after is still reported.
    void floodIsBoundedInCount()
    {
        OAuthCallbackServer server(60s); // no head deadline within the test: only the bound closes
        // Here a true result of listen() stands for a failure, hence the negation.
        QVERIFY(!server.listen(QHostAddress::LocalHost, 0));
        server.setExpectedState(QStringLiteral("s1"));
        QSignalSpy reported(&server, &OAuthCallbackServer::callbackReceived);
        QList<std::shared_ptr<Exchange>> flood;
        // These heads carry the right state and a code but lack the closing blank line. They are
        // unfinished requests, so reporting one of them would be wrong however good its query
        // looks.
        for (int i = 0; i < 500; ++i)
            flood << sendRaw("GET /oauth/callback?code=x&state=s1 HTTP/1.1\r\nHost: a\r\n", server.port());
        const auto closedCount = [&flood] {
            return int(std::count_if(flood.begin(), flood.end(), [](const auto &e) { return e->closed; }));
        };
        // At most kMaxConnections of the 500 may stay open. As the head deadline is 60 s, the
        // bound is what closes the others.
        QTRY_VERIFY_WITH_TIMEOUT(closedCount() >= 500 - OAuthCallbackServer::kMaxConnections, 60000);
        for (const auto &e : flood)
            QVERIFY(!e->closed || e->dropped()); // never answered, never reported
        QCOMPARE(reported.count(), 0);

        // The callback arrives while the server still holds connections of the flood and must get
        // a place among them.
        auto callback = sendRaw(get("/oauth/callback?code=ok&state=s1"), server.port());
        QVERIFY(reported.wait(20000));
        const auto request = reported.at(0).at(0).value<OAuthCallbackRequest>();
        QCOMPARE(request.query.queryItemValue("code"), QStringLiteral("ok"));
        // Nobody answers this request, so its connection stays open until close(). That call must
        // end it together with what is left of the flood, which the last check waits for.
        QVERIFY(request.connection);
        server.close();
        QTRY_VERIFY_WITH_TIMEOUT(closedCount() == 500 && callback->closed, 20000);
    }

    // Silent, trickling and oversized heads: the first two are dropped at the head deadline,
    // the last is cut off with 431 while it is still sending; a request after them is served.
    void slowAndOversizedHeadsAreCutOff()
    {
        // Half a second keeps the test short. The deadline covers the whole head: if each byte
        // restarted it, the client below, with a byte every 50 ms, would hold its place until it
        // gave up.
        OAuthCallbackServer server(500ms);
        QVERIFY(!server.listen(QHostAddress::LocalHost, 0));
        QSignalSpy reported(&server, &OAuthCallbackServer::callbackReceived);
        auto silent = sendRaw(QByteArray(), server.port());
        auto trickle = std::make_shared<Exchange>();
        {
            // One byte every 50 ms, for at most 20 s: a head that never ends in time.
            auto *socket = new QTcpSocket;
            // The timer is a child of the socket and goes with it, so no tick can reach a deleted
            // socket. The helper send() is of no use here, as it writes its request in one go.
            auto *drip = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            // 400 ticks of 50 ms make the 20 s. After that the client aborts by itself, so it does
            // not write without end if the server keeps it.
            QObject::connect(drip, &QTimer::timeout, socket, [socket, sent] {
                if (++*sent > 400)
                    socket->abort();
                else
                    socket->write("G");
            });
            QObject::connect(socket, &QTcpSocket::connected, drip, [drip] { drip->start(50); });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, trickle] { trickle->response += socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, trickle] {
                trickle->closed = true;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, trickle] {
                trickle->closed = true;
                socket->deleteLater();
            });
            socket->connectToHost(QHostAddress::LocalHost, server.port());
        }
        // One MiB, far more than a head may have. The client must still be able to read the 431
        // although the server did not take all of its request.
        auto huge = sendRaw("GET /oauth/callback?code=" + QByteArray(1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
                            server.port());
        QTRY_VERIFY_WITH_TIMEOUT(silent->closed && trickle->closed && huge->closed, 20000);
        QVERIFY(silent->dropped());
        QVERIFY(trickle->response.isEmpty());
        QCOMPARE(huge->status(), 431);
        QCOMPARE(reported.count(), 0);

        auto icon = sendRaw(get("/favicon.ico"), server.port());
        // No expected state was set on this server, so a callback without one is reported too.
        auto callback = sendRaw(get("/oauth/callback?code=ok"), server.port());
        QVERIFY(reported.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(icon->closed, 20000);
        QCOMPARE(icon->status(), 404);
        server.close();
        QTRY_VERIFY_WITH_TIMEOUT(callback->closed, 20000);
    }

    // While the login waits: the single attacks side by side, then (once each got its answer
    // or was dropped) a flood of 500 connections; once that is over too, the real browser (the
    // stand-in URL opener: curl, or headless Chromium with TALLYBIRD_TEST_BROWSER=chromium)
    // goes through the provider's fake consent page and the login completes.
    void realBrowserLogsInAfterTheAttacks()
    {
        tallybird::test::CloudFake fake(QStringLiteral("dropbox"), QStringLiteral("test-client"));
        QVERIFY(fake.port());
        // Replaces the address that init() set, so this login goes to the fake provider and not to
        // the shared token endpoint.
        qputenv(fake.variable().toUtf8(), fake.url().toUtf8());
        QTemporaryDir work;
        qputenv("TALLYBIRD_TEST_BROWSER_OUT", (work.path() + "/page").toUtf8());

        QList<std::shared_ptr<Exchange>> flood, probes;
        std::shared_ptr<Exchange> forged, forgedError, huge, silent;
        bool browserStarted = false;
        // Drives the stages after openUrl has returned. Opening the URL must not block, because
        // the callback server needs the event loop to answer.
        auto *launch = new QTimer;
        OAuthFlowHooks h;
        h.callbackTimeout = 90s;
        // The silent client and the flood send no complete head, and this deadline is what drops
        // those that the connection bound leaves. The browser starts after they are gone, so a
        // longer deadline delays the whole test.
        h.requestHeadTimeout = 1s;
        h.openUrl = [&](const QUrl &url) {
            const QByteArray state = QUrl::toPercentEncoding(stateOf(url));
            forged = sendRaw(get("/oauth/callback?code=stolen&state=" + state + "x"));
            forgedError = sendRaw(get("/oauth/callback?error=access_denied&state=forged"));
            huge = sendRaw("GET /oauth/callback?code=" + QByteArray(1024 * 1024, 'a') + "&state=" + state
                           + " HTTP/1.1\r\n\r\n");
            silent = sendRaw(QByteArray());
            for (const char *path : {"/favicon.ico", "/", "/oauth", "/oauth/callback/../x"})
                probes << sendRaw(get(path));
            // The URL and state are captured by value because openUrl's arguments and locals are
            // gone when the timer fires; the rest are locals of the test, which live on. Each tick
            // checks how far things are: the single requests must be over before the flood starts,
            // and the flood before the browser starts.
            QObject::connect(launch, &QTimer::timeout, launch, [&, url, state] {
                const auto over = [](const std::shared_ptr<Exchange> &e) { return e->closed; };
                if (!std::all_of(probes.begin(), probes.end(), over) || !over(forged) || !over(forgedError)
                    || !over(huge) || !over(silent))
                    return;
                if (flood.isEmpty()) {
                    for (int i = 0; i < 500; ++i)
                        flood << sendRaw("GET /oauth/callback?state=" + state + " HTTP/1.1\r\n");
                    return;
                }
                if (!std::all_of(flood.begin(), flood.end(), over))
                    return;
                // Stopped before the browser is started, so that the next tick does not start a
                // second one.
                launch->stop();
                browserStarted = QProcess::startDetached(QStringLiteral(TEST_BROWSER_DIR "/xdg-open"),
                                                         {QString::fromUtf8(url.toEncoded())});
            });
            launch->start(20);
            return true;
        };
        // The outer limit of 120 s lies above the callback timeout of 90 s, so a login without a
        // callback fails with its own message.
        const auto outcome = outcomeOf(runOAuthLogin(CloudProvider::dropbox, {"test-client", ""}, h), 120000);
        // The timer's lambda refers to locals of this function, and it may still be running if the
        // login ended early.
        delete launch;
        qunsetenv("TALLYBIRD_TEST_BROWSER_OUT");
        QVERIFY(outcome.finished);
        QVERIFY(browserStarted);
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(fake.stat("exchange"), 1);
        QVERIFY(outcome.value->refreshToken.has_value());
        QFile page(work.path() + "/page");
        // The browser is a detached process that may write its page after the login is done, so
        // the file is polled.
        QTRY_VERIFY(page.size() > 0);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // Chromium writes the page as it parsed it, curl as it came.
        const QByteArray html = page.readAll();
        QVERIFY2(html.contains(QByteArray("<p>") + kLoginFinishedMessage + "</p>"), html.constData());

        QCOMPARE(forged->status(), 400);
        QCOMPARE(forgedError->status(), 400);
        QCOMPARE(huge->status(), 431);
        QVERIFY(silent->dropped());
        for (const auto &probe : probes)
            QCOMPARE(probe->status(), 404);
        // Their heads never end, so they must be closed without an answer, even though the state
        // in them is the right one.
        for (const auto &e : flood)
            QVERIFY(e->dropped());
    }

    // Each case stands in a block of its own. Its Login, and in one case the program holding the
    // port, are gone before the next case needs the port.
    void failuresBeforeTheCallback()
    {
        // A client id of spaces: nothing is bound, the browser is never asked.
        {
            Login login;
            const auto outcome = login.run(CloudProvider::onedrive, "   ", "secret");
            QCOMPARE(failure(outcome), OAuthRegistrationMissing(CloudProvider::onedrive).text());
            for (const char *part : {"OneDrive login needs an OAuth app registration", "onedrive.clientId=",
                                     "TALLYBIRD_OAUTH_ONEDRIVE_CLIENT_ID", "oauth.conf"})
                QVERIFY2(failure(outcome).contains(QLatin1String(part)), qPrintable(failure(outcome)));
            QVERIFY(login.browser.opened.isEmpty());
        }
        // The browser refuses.
        {
            Login login;
            login.browser.refuse = true;
            const auto outcome = login.run(CloudProvider::gdrive, "id");
            QCOMPARE(failure(outcome), QStringLiteral("Bad state: Failed to open the browser for Google Drive login."));
            QCOMPARE(login.browser.opened.size(), 1);
        }
        // The port is taken by another program.
        {
            QTcpServer squatter;
            QVERIFY(squatter.listen(QHostAddress::LocalHost, kCallbackPort));
            Login login;
            const auto outcome = login.run(CloudProvider::dropbox, "id");
            QVERIFY2(failure(outcome).startsWith(QStringLiteral("Bad state: Failed to listen on 127.0.0.1:53682: ")),
                     qPrintable(failure(outcome)));
            // Something must follow the prefix: the reason why listening failed.
            QVERIFY(failure(outcome).size() > int(qstrlen("Bad state: Failed to listen on 127.0.0.1:53682: ")));
            // Listening comes before the browser. The user is not sent to a consent page whose
            // answer could not be received.
            QVERIFY(login.browser.opened.isEmpty());
        }
        // No callback in time; the icon request that came meanwhile got its 404.
        {
            Login login;
            login.browser.script = [](const QUrl &) { return QList<QByteArray>{get("/favicon.ico")}; };
            // Taken from hooks() so that openUrl is set; otherwise run() would put the default
            // hooks, with their 10 s, in place of these.
            OAuthFlowHooks hooks = login.hooks();
            hooks.callbackTimeout = 400ms;
            const auto outcome = login.run(CloudProvider::dropbox, "id", {}, hooks);
            QCOMPARE(failure(outcome), QStringLiteral("TimeoutException: Timed out waiting for OAuth callback."));
            QTRY_VERIFY(login.browser.exchanges[0]->closed);
            QCOMPARE(login.browser.exchanges[0]->status(), 404);
        }
        // WebDAV has no browser login.
        {
            Login login;
            const auto outcome = login.run(CloudProvider::webdav, "id");
            QCOMPARE(failure(outcome), QStringLiteral("Unsupported operation: WebDAV does not use OAuth login."));
        }
    }

    void consentUrls_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("published"); // scheme, host and path without the variable
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("tail");
        QTest::newRow("Dropbox") << int(CloudProvider::dropbox) << "https://www.dropbox.com/oauth2/authorize"
                                 << "files.content.read+files.content.write+files.metadata.read+files.metadata.write"
                                 << "&token_access_type=offline";
        QTest::newRow("Google Drive") << int(CloudProvider::gdrive) << "https://accounts.google.com/o/oauth2/v2/auth"
                                      << "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive"
                                      << "&access_type=offline&prompt=consent";
        QTest::newRow("OneDrive") << int(CloudProvider::onedrive)
                                  << "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"
                                  << "Files.ReadWrite+offline_access+openid+profile+User.Read"
                                  << "&response_mode=query";
    }
    void consentUrls()
    {
        QFETCH(int, provider);
        QFETCH(QString, published);
        QFETCH(QString, scope);
        QFETCH(QString, tail);
        // init() has pointed these at the local endpoint. Without them the flow builds the
        // providers' published addresses, which is what this test compares.
        for (const char *variable : {"TALLYBIRD_GDRIVE_BASE_URL", "TALLYBIRD_DROPBOX_BASE_URL",
                                     "TALLYBIRD_ONEDRIVE_BASE_URL"})
            qunsetenv(variable);
        Login login;
        login.browser.script = [](const QUrl &url) {
            return QList<QByteArray>{get("/oauth/callback?error=stop&state=" + QUrl::toPercentEncoding(stateOf(url)))};
        };
        const auto outcome = login.run(CloudProvider(provider), "client id");
        QCOMPARE(failure(outcome), QStringLiteral("Bad state: stop"));
        const QString url = login.browser.opened.value(0).toString(QUrl::FullyEncoded);
        const QString state = stateOf(login.browser.opened.value(0));
        QVERIFY(state.size() >= 32);
        // The space in "client id" becomes "+", while the redirect URI has its colons and slashes
        // percent-encoded.
        const QString expected = published + QStringLiteral("?response_type=code&client_id=client+id")
            + QStringLiteral("&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth%2Fcallback&code_challenge=");
        // The challenge differs with every login, so the URL is compared up to it and from the
        // parameter after it; together the two checks also fix the order of the parameters.
        QVERIFY2(url.startsWith(expected), qPrintable(url));
        QVERIFY2(url.endsWith(QStringLiteral("&code_challenge_method=S256&scope=") + scope + QStringLiteral("&state=")
                              + state + tail),
                 qPrintable(url));
    }

    // Two logins never share a verifier or a state.
    void everyLoginIsFresh()
    {
        // Both grants get identical arguments, so any difference must come from values made afresh
        // for each.
        AuthorizationCodeGrant a(QStringLiteral("id"), QUrl(QStringLiteral("https://a/auth")),
                                 QUrl(QStringLiteral("https://a/token")), std::nullopt);
        AuthorizationCodeGrant b(QStringLiteral("id"), QUrl(QStringLiteral("https://a/auth")),
                                 QUrl(QStringLiteral("https://a/token")), std::nullopt);
        QVERIFY(a.codeVerifier() != b.codeVerifier());
        QVERIFY(a.state() != b.state());
    }

    // A stray variable can never send a login elsewhere than https or the loopback interface.
    void baseUrlVariables_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("token"); // empty: refused
        // Scheme, host and port are taken from the variable; its path is dropped and the
        // provider's own put there.
        QTest::newRow("http on loopback") << QByteArray("http://127.0.0.1:8123/ignored/path")
                                          << QStringLiteral("http://127.0.0.1:8123/oauth2/token");
        QTest::newRow("localhost") << QByteArray("http://localhost:9") << QStringLiteral("http://localhost:9/oauth2/token");
        QTest::newRow("https anywhere") << QByteArray("https://fake.example:8443")
                                        << QStringLiteral("https://fake.example:8443/oauth2/token");
        QTest::newRow("http elsewhere") << QByteArray("http://192.0.2.7") << QString();
        QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1") << QString();
        QTest::newRow("no host") << QByteArray("https://") << QString();
    }
    void baseUrlVariables()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, token);
        qputenv("TALLYBIRD_DROPBOX_BASE_URL", value);
        // Either way out is checked against the row: a value that should be refused but is
        // accepted fails the comparison with the empty text, and one refused by mistake fails the
        // isEmpty() check.
        try {
            const CloudOAuthDefinition d = oauthDefinitionFor(CloudProvider::dropbox);
            QCOMPARE(d.tokenEndpoint.toString(), token);
            QCOMPARE(d.authorizationEndpoint.path(), QStringLiteral("/oauth2/authorize"));
        } catch (const StateError &e) {
            QVERIFY2(token.isEmpty(), qPrintable(e.text()));
            QVERIFY(e.text().contains(QStringLiteral("TALLYBIRD_DROPBOX_BASE_URL")));
        }
    }

    // The service side: the tokens go into the saved configuration and nowhere else.
    void signInSavesTheTokens()
    {
        ScriptedCloudCore core;
        // signIn() below is given no client data of its own, so it has to ask the core, and this
        // is the answer.
        core.oauthConfig = {"client", ""};
        core.savedState.connected = true;
        Login login;
        login.browser.script = [](const QUrl &url) { return QList<QByteArray>{callbackWith(url, "abc")}; };
        CloudSyncManager::setOAuthHooksForTesting(login.hooks());
        {
            // The callback given here drops whatever the manager wants to run later, so nothing
            // delayed can add calls to the core.
            CloudSyncManager manager(
                core, [](QObject *, std::chrono::milliseconds, std::function<void()>) {});
            QVERIFY(outcomeOf(manager.signIn(CloudProvider::onedrive, {}, {}, {}), 15000).finished);
            QCOMPARE(manager.actionError(), QString());
            QCOMPARE(manager.statusMessage(), QStringLiteral("Cloud login saved successfully."));
        }
        // The hooks are static and refer to this test's Login, so they are taken back before it
        // goes out of scope.
        CloudSyncManager::setOAuthHooksForTesting(std::nullopt);
        // Comparing the whole list also shows that the core was asked exactly once.
        QVERIFY(core.oauthProviders == std::vector<CloudProvider>{CloudProvider::onedrive});
        QCOMPARE(core.savedConfigs.size(), std::size_t(1));
        QVERIFY(core.savedConfigs[0].provider == CloudProvider::onedrive);
        QCOMPARE(core.savedConfigs[0].accessToken, std::string("at-1"));
        QCOMPARE(core.savedConfigs[0].refreshToken, std::string("rt-1"));
    }

    // The flow against each provider's local fake, the consent URL handed to the stand-in URL
    // opener (as QDesktopServices does on the desktop; the x11 test goes through it), which
    // browses with curl: consent page, redirect to the real callback server, PKCE and the code
    // exchange at the fake, which checks the verifier; the tokens then work on its API.
    void loginAgainstProviderFakes_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("secret");
        QTest::newRow("dropbox") << "dropbox" << QString();
        QTest::newRow("gdrive, with a secret") << "gdrive" << "s3cr+t/";
        QTest::newRow("onedrive") << "onedrive" << QString();
    }
    void loginAgainstProviderFakes()
    {
        QFETCH(QString, provider);
        QFETCH(QString, secret);
        tallybird::test::CloudFake fake(provider, QStringLiteral("test-client"), secret);
        QVERIFY(fake.port());
        qputenv(fake.variable().toUtf8(), fake.url().toUtf8());
        QTemporaryDir work;
        qputenv("TALLYBIRD_TEST_BROWSER_OUT", (work.path() + "/page").toUtf8());
        OAuthFlowHooks h;
        // The opener is started detached and the hook returns at once, which lets the event loop
        // serve the callback that curl makes.
        h.openUrl = [](const QUrl &url) {
            return QProcess::startDetached(QStringLiteral(TEST_BROWSER_DIR "/xdg-open"),
                                           {QString::fromUtf8(url.toEncoded())});
        };
        h.callbackTimeout = 30s;
        const auto outcome = outcomeOf(
            runOAuthLogin(providerFor(provider), {"test-client", secret.toStdString()}, h), 40000);
        // Cleared for later tests. The browser process got its copy of the environment when it
        // started.
        qunsetenv("TALLYBIRD_TEST_BROWSER_OUT");
        QVERIFY(outcome.finished);
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(fake.stat("exchange"), 1);
        QVERIFY(outcome.value->refreshToken.has_value());
        QFile page(work.path() + "/page");
        QTRY_VERIFY(page.size() > 0);
        page.open(QIODevice::ReadOnly);
        // curl saves the page byte for byte, so it can be compared in full here.
        QCOMPARE(page.readAll(), oauthCallbackPage(QString::fromLatin1(kLoginFinishedMessage)));
        // The access token is one the fake's API accepts.
        QTcpSocket api;
        api.connectToHost(QHostAddress::LocalHost, quint16(fake.port()));
        QVERIFY(api.waitForConnected(5000));
        // The path is Google Drive's for all three fakes. What matters is the token, so any status
        // but 401 passes, even one that says the path is unknown. HTTP/1.0 lets the server end the
        // answer by closing, which ends the read loop.
        api.write("GET /drive/v3/files?q=trashed%3Dfalse HTTP/1.0\r\nAuthorization: Bearer "
                  + QByteArray::fromStdString(outcome.value->accessToken) + "\r\n\r\n");
        QByteArray answer;
        while (api.waitForReadyRead(5000))
            answer += api.readAll();
        QVERIFY2(!answer.startsWith("HTTP/1.0 401") && !answer.startsWith("HTTP/1.1 401"), answer.constData());
        QCOMPARE(fake.stat("rejected"), 0);
    }

private:
    static CloudProvider providerFor(const QString &name)
    {
        // Any name other than the first two means OneDrive, so a new row for another provider
        // needs a branch here.
        return name == "dropbox" ? CloudProvider::dropbox
             : name == "gdrive"  ? CloudProvider::gdrive
                                 : CloudProvider::onedrive;
    }

    std::unique_ptr<TokenEndpoint> m_tokens;
};

// The callback port is fixed, so any other program holding it (a running Tallybird, another
// test run on this machine) would fail these tests. They run themselves again in a network
// namespace of their own with only loopback up, where the port is theirs; without the rights
// for one (no user namespaces) they run as they are.
static void enterPrivateLoopback(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    // Marks the second run. The variable is inherited through exec, and without this check the
    // program would start itself over and over.
    if (qEnvironmentVariableIsSet("TALLYBIRD_TEST_PRIVATE_LOOPBACK"))
        return;
    qputenv("TALLYBIRD_TEST_PRIVATE_LOOPBACK", "1");
    // A trial with a harmless command. A successful exec leaves no way back, so whether the system
    // allows such a namespace is found out first. The -r option maps the user to root inside it,
    // which bringing up the loopback interface needs.
    if (std::system("unshare -rn sh -c 'ip link set lo up' >/dev/null 2>&1") != 0)
        return;
    char self[4096];
    // readlink() does not add a terminating zero, so one byte is kept free for the one written
    // below.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    // sh takes the argument after its script as $0, here this program's path, and the following
    // ones as "$@". The second exec replaces the shell with the test, which sees the arguments it
    // was first given.
    std::vector<const char *> args = {"unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // execvp() finds the end of the list by this null pointer.
    args.push_back(nullptr);
    execvp("unshare", const_cast<char *const *>(args.data())); // same process: CTest's PID
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
}

int main(int argc, char **argv)
{
    // Comes before QCoreApplication because exec replaces the whole process: what was set up
    // earlier would be lost and done again. If it returns, the tests run in the network they are
    // in.
    enterPrivateLoopback(argc, argv);
    QCoreApplication app(argc, argv);
    CloudOAuthTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cloud_oauth.moc"
