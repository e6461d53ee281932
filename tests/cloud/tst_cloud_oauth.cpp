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
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace tallybird;
using namespace tallybird::test;
using namespace std::chrono_literals;

namespace {

constexpr quint16 kCallbackPort = 53682;

// One raw HTTP exchange of the stand-in browser: what it sent, what came back.
struct Exchange
{
    QByteArray request;
    QByteArray response;
    bool closed = false;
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
};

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

private:
    static void send(const std::shared_ptr<Exchange> &exchange)
    {
        auto *socket = new QTcpSocket;
        QObject::connect(socket, &QTcpSocket::connected, socket,
                         [socket, exchange] { socket->write(exchange->request); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, exchange] { exchange->response += socket->readAll(); });
        const auto done = [socket, exchange] {
            exchange->response += socket->readAll();
            exchange->closed = true;
            socket->deleteLater();
        };
        QObject::connect(socket, &QTcpSocket::disconnected, socket, done);
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, done);
        socket->connectToHost(QHostAddress::LocalHost, kCallbackPort);
    }
};

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:53682\r\nAccept: text/html\r\n\r\n";
}

QString stateOf(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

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
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith(name.toLower() + ':'))
                    return line.mid(name.size() + 1).trimmed();
            return {};
        }
    };

    int status = 200;
    QByteArray answer = R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"bearer","expires_in":3600})";
    QList<Request> requests;

    TokenEndpoint()
    {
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
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(answer.size())
                          + "\r\nConnection: close\r\n\r\n" + answer);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QTcpServer m_server;
};

// True when nothing listens on the callback port any more.
bool callbackPortIsFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, kCallbackPort);
}

struct Login
{
    Browser browser;
    TokenEndpoint tokens;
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
        if (!h.openUrl)
            h = hooks();
        return outcomeOf(runOAuthLogin(provider, {std::move(clientId), std::move(secret)}, h), 15000);
    }
};

QString failure(const TaskOutcome<OAuthCredentials> &outcome)
{
    return outcome.error ? failureText(outcome.error) : QString();
}

} // namespace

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
        QTest::newRow("secret of spaces is no secret") << int(CloudProvider::onedrive) << QStringLiteral("   ") << false;
        QTest::newRow("Google Drive with a secret") << int(CloudProvider::gdrive) << QStringLiteral("s3cr+t/") << true;
    }
    void loginRoundTrip()
    {
        QFETCH(int, provider);
        QFETCH(QString, secret);
        QFETCH(bool, basicAuth);
        Login login;
        login.browser.script = [](const QUrl &url) { return QList<QByteArray>{callbackWith(url, "c%2Fode+1")}; };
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
        QVERIFY(verifier.size() >= 43 && verifier.size() <= 128);
        const QUrlQuery consent(login.browser.opened.value(0));
        QCOMPARE(consent.queryItemValue("code_challenge", QUrl::FullyDecoded),
                 QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        if (basicAuth) {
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
        QTest::addColumn<int>("tokenRequests");

        const QByteArray ok = R"({"access_token":"at-1"})";
        QTest::newRow("access denied") << QByteArray("/oauth/callback?error=access_denied") << 200 << ok
                                       << QStringLiteral("Bad state: access_denied")
                                       << QByteArray("access_denied") << 0;
        QTest::newRow("description escaped")
            << QByteArray("/oauth/callback?error=x&error_description=%3Cb%3E%22no%22+%26+'no'%3C%2Fb%3E") << 200 << ok
            << QStringLiteral("Bad state: <b>\"no\" & 'no'</b>")
            << QByteArray("&lt;b&gt;&quot;no&quot; &amp; &#39;no&#39;&lt;&#47;b&gt;") << 0;
        QTest::newRow("forged state") << QByteArray("/oauth/callback?code=abc&state=forged") << 200 << ok
                                      << QStringLiteral("Bad state: The login answer does not belong to this "
                                                        "sign-in (state mismatch). Please try again.")
                                      << QByteArray("Cloud login failed: Bad state: The login answer does not "
                                                    "belong to this sign-in (state mismatch). Please try again.")
                                      << 0;
        QTest::newRow("no state at all") << QByteArray("/oauth/callback?code=abc") << 200 << ok
                                         << QStringLiteral("Bad state: The login answer does not belong to this "
                                                           "sign-in (state mismatch). Please try again.")
                                         << QByteArray("Cloud login failed: Bad state:") << 0;
        QTest::newRow("no code") << QByteArray("/oauth/callback?state=STATE") << 200 << ok
                                 << QStringLiteral("FormatException: The login answer carries no authorization code.")
                                 << QByteArray("Cloud login failed: FormatException:") << 0;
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
        login.browser.script = [callback](const QUrl &url) {
            QByteArray target = callback;
            target.replace("STATE", QUrl::toPercentEncoding(stateOf(url)));
            return QList<QByteArray>{get(target)};
        };
        const auto outcome = login.run(CloudProvider::dropbox, "id");
        QVERIFY(outcome.finished);
        QCOMPARE(::failure(outcome), failure);
        QCOMPARE(m_tokens->requests.size(), tokenRequests);
        const Exchange &page = *login.browser.exchanges.value(0);
        QCOMPARE(page.status(), 400);
        QVERIFY2(page.body().contains("    <p>" + pageMessage), page.body().constData());
    }

    // Requests to other paths (the page icon), garbage and oversized heads neither end the
    // wait nor get an answer; the callback after them does.
    void otherRequestsAreNotAnswered()
    {
        Login login;
        login.browser.script = [](const QUrl &url) {
            return QList<QByteArray>{get("/favicon.ico"), QByteArray("HELLO\r\n\r\n"),
                                     "GET /oauth/callback" + QByteArray(20000, 'x'),
                                     get("/oauth/callbackX?code=1"), callbackWith(url, "abc")};
        };
        const auto outcome = login.run(CloudProvider::gdrive, "id");
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(login.browser.exchanges.size(), 5);
        for (int i = 0; i < 4; ++i) {
            QTRY_VERIFY(login.browser.exchanges[i]->closed); // dropped when the server closed
            QCOMPARE(login.browser.exchanges[i]->response, QByteArray());
        }
        QCOMPARE(login.browser.exchanges[4]->status(), 200);
    }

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
            QVERIFY(failure(outcome).size() > int(qstrlen("Bad state: Failed to listen on 127.0.0.1:53682: ")));
            QVERIFY(login.browser.opened.isEmpty());
        }
        // No callback in time; the icon request that came meanwhile is dropped.
        {
            Login login;
            login.browser.script = [](const QUrl &) { return QList<QByteArray>{get("/favicon.ico")}; };
            OAuthFlowHooks hooks = login.hooks();
            hooks.callbackTimeout = 400ms;
            const auto outcome = login.run(CloudProvider::dropbox, "id", {}, hooks);
            QCOMPARE(failure(outcome), QStringLiteral("TimeoutException: Timed out waiting for OAuth callback."));
            QTRY_VERIFY(login.browser.exchanges[0]->closed);
            QCOMPARE(login.browser.exchanges[0]->response, QByteArray());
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
        for (const char *variable : {"TALLYBIRD_GDRIVE_BASE_URL", "TALLYBIRD_DROPBOX_BASE_URL",
                                     "TALLYBIRD_ONEDRIVE_BASE_URL"})
            qunsetenv(variable);
        Login login;
        login.browser.script = [](const QUrl &) { return QList<QByteArray>{get("/oauth/callback?error=stop")}; };
        const auto outcome = login.run(CloudProvider(provider), "client id");
        QCOMPARE(failure(outcome), QStringLiteral("Bad state: stop"));
        const QString url = login.browser.opened.value(0).toString(QUrl::FullyEncoded);
        const QString state = stateOf(login.browser.opened.value(0));
        QVERIFY(state.size() >= 32);
        const QString expected = published + QStringLiteral("?response_type=code&client_id=client+id")
            + QStringLiteral("&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth%2Fcallback&code_challenge=");
        QVERIFY2(url.startsWith(expected), qPrintable(url));
        QVERIFY2(url.endsWith(QStringLiteral("&code_challenge_method=S256&scope=") + scope + QStringLiteral("&state=")
                              + state + tail),
                 qPrintable(url));
    }

    // Two logins never share a verifier or a state.
    void everyLoginIsFresh()
    {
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
        try {
            const CloudOAuthDefinition d = _oauthDefinitionFor(CloudProvider::dropbox);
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
        core.oauthConfig = {"client", ""};
        core.savedState.connected = true;
        Login login;
        login.browser.script = [](const QUrl &url) { return QList<QByteArray>{callbackWith(url, "abc")}; };
        CloudSyncManager::setOAuthHooksForTesting(login.hooks());
        {
            CloudSyncManager manager([](QObject *, std::chrono::milliseconds, std::function<void()>) {}, &core);
            QVERIFY(outcomeOf(manager.signIn(CloudProvider::onedrive, {}, {}, {}), 15000).finished);
            QCOMPARE(manager.actionError(), QString());
            QCOMPARE(manager.statusMessage(), QStringLiteral("Cloud login saved successfully."));
        }
        CloudSyncManager::setOAuthHooksForTesting(std::nullopt);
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
        h.openUrl = [](const QUrl &url) {
            return QProcess::startDetached(QStringLiteral(TEST_BROWSER_DIR "/xdg-open"),
                                           {QString::fromUtf8(url.toEncoded())});
        };
        h.callbackTimeout = 30s;
        const auto outcome = outcomeOf(
            runOAuthLogin(providerFor(provider), {"test-client", secret.toStdString()}, h), 40000);
        qunsetenv("TALLYBIRD_TEST_BROWSER_OUT");
        QVERIFY(outcome.finished);
        QCOMPARE(failure(outcome), QString());
        QCOMPARE(fake.stat("exchange"), 1);
        QVERIFY(outcome.value->refreshToken.has_value());
        QFile page(work.path() + "/page");
        QTRY_VERIFY(page.size() > 0);
        page.open(QIODevice::ReadOnly);
        QCOMPARE(page.readAll(), oauthCallbackPage(QString::fromLatin1(kLoginFinishedMessage)));
        // The access token is one the fake's API accepts.
        QTcpSocket api;
        api.connectToHost(QHostAddress::LocalHost, quint16(fake.port()));
        QVERIFY(api.waitForConnected(5000));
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
        return name == "dropbox" ? CloudProvider::dropbox
             : name == "gdrive"  ? CloudProvider::gdrive
                                 : CloudProvider::onedrive;
    }

    std::unique_ptr<TokenEndpoint> m_tokens;
};

QTEST_GUILESS_MAIN(CloudOAuthTest)
#include "tst_cloud_oauth.moc"
