#pragma once

// The browser login for the OAuth cloud providers (Google Drive, Dropbox, OneDrive): the
// authorization-code grant with PKCE (S256) and a loopback redirect. The flow opens the
// provider's consent page in the default browser, receives the redirect on a small HTTP server
// bound to 127.0.0.1:53682, exchanges the code at the provider's token endpoint and answers
// the browser with a short page. Nothing here logs: every text it handles may hold a secret.
//
// Test seams: `OAuthFlowHooks` (how the browser is opened, how long the callback is awaited)
// and, for every provider, an environment variable that replaces the scheme and host of its
// endpoints (TALLYBIRD_GDRIVE_BASE_URL, TALLYBIRD_DROPBOX_BASE_URL, TALLYBIRD_ONEDRIVE_BASE_URL;
// https anywhere, or http on a loopback address only).

#include "core_lib_errors.h"
#include "records.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tallybird {

// The redirect URI registered for the OAuth clients.
inline constexpr char redirectUri[] = "http://127.0.0.1:53682/oauth/callback";
inline constexpr char kCallbackPath[] = "/oauth/callback";
inline constexpr char kLoginFinishedMessage[] =
    "Cloud login finished. You can close this window and return to Tallybird.";

// Failures of the flow that are neither state errors nor bridge failures.
class TimeoutException : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("TimeoutException: ") + message(); }
};

class FormatException : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("FormatException: ") + message(); }
};

class UnsupportedError : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Unsupported operation: ") + message(); }
};

// The token endpoint refused the grant: "OAuth authorization error (invalid_grant): ...".
class OAuthAuthorizationError : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return message(); }
};

// The core has no client registration for the provider (none ships with Tallybird). The text
// is for the user: it says how to provide one.
class OAuthRegistrationMissing : public Failure
{
public:
    explicit OAuthRegistrationMissing(CloudProvider provider);
    QString text() const override { return message(); }
};

// A provider's OAuth settings.
struct CloudOAuthDefinition
{
    QString displayName;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QStringList scopes;
    QList<QPair<QString, QString>> extraAuthorizationParameters;
};

// The definition of `provider` (its endpoints moved to the base URL of the provider's
// environment variable when one is set). WebDAV fails with an UnsupportedError; a base URL
// that is neither https nor http on a loopback address fails with a StateError.
CloudOAuthDefinition oauthDefinitionFor(CloudProvider provider);

// What the flow hands to the sign-in: the tokens, and nothing else of the token answer.
struct OAuthCredentials
{
    std::string accessToken;
    std::optional<std::string> refreshToken;
};

// One request that reached the callback path: its decoded query, and the connection to
// answer on.
struct OAuthCallbackRequest
{
    QUrlQuery query;
    QPointer<QTcpSocket> connection;
};

// The loopback HTTP server that receives the browser's redirect. Anything on this machine
// can reach the port, so the server holds little, briefly, and never lets other traffic stand
// in for the browser or end the wait:
// - a GET of the callback path whose "state" is the expected one is reported, once (the flow
//   answers it); one with another state, or none, and any later one, are answered 400 and the
//   wait goes on;
// - other paths get 404, other methods on the callback path 405, a request line that is not
//   HTTP 400, and a head longer than kMaxRequestHead 431;
// - a connection that has not sent a whole head within the head deadline is dropped, and of
//   more than kMaxConnections the oldest one not reported is dropped;
// - after an answer of its own it reads and discards what still arrives, for at most kLinger,
//   so the client reads the answer instead of a reset.
// `close` stops listening and drops every connection it still holds.
class OAuthCallbackServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxRequestHead = 16 * 1024;
    static constexpr int kMaxConnections = 32;
    static constexpr std::chrono::milliseconds kDefaultHeadTimeout{10'000};
    static constexpr std::chrono::milliseconds kLinger{2'000};

    explicit OAuthCallbackServer(std::chrono::milliseconds headTimeout = kDefaultHeadTimeout,
                                 QObject *parent = nullptr);
    ~OAuthCallbackServer() override;

    // Listens on `address`:`port`; on failure answers the socket error's text.
    std::optional<QString> listen(const QHostAddress &address, quint16 port);
    bool isListening() const;
    quint16 port() const;
    void close();

    // From now on a callback is reported only when its "state" equals `state`.
    void setExpectedState(QString state);

signals:
    void callbackReceived(const tallybird::OAuthCallbackRequest &request);

private:
    enum class Phase { head, answering, reported };
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        Phase phase = Phase::head;
        QTimer *deadline = nullptr; // a child of the socket
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(Connection &connection, const QByteArray &status, const QByteArray &contentType,
                const QByteArray &body, const QByteArray &extraHeaders = {});
    void forget(QTcpSocket *socket);
    Connection *find(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    std::chrono::milliseconds m_headTimeout;
    std::vector<Connection> m_connections; // oldest first
    std::optional<QString> m_expectedState;
    bool m_reported = false;
};

// Binds the callback server on the address and port of `redirectUri`. A socket failure
// fails with a StateError "Failed to listen on 127.0.0.1:53682: <socket error>".
QCoro::Task<std::unique_ptr<OAuthCallbackServer>> bindCallbackServer(
    std::chrono::milliseconds headTimeout = OAuthCallbackServer::kDefaultHeadTimeout);

// Answers the browser: status 400 when `error`, else 200, with the login page showing
// `message` (HTML-escaped), then closes the connection. Completes once it is closed.
QCoro::Task<void> writeCallbackResponse(QPointer<QTcpSocket> response, bool error,
                                        QString message);

// The page of `writeCallbackResponse`: ten lines, each ended by LF.
QByteArray oauthCallbackPage(const QString &message);

// The authorization-code grant with PKCE: a fresh code verifier and state per grant.
class AuthorizationCodeGrant
{
public:
    AuthorizationCodeGrant(QString clientId, QUrl authorizationEndpoint, QUrl tokenEndpoint,
                           std::optional<QString> secret);
    ~AuthorizationCodeGrant();

    // The consent page's URL: response_type, client_id, redirect_uri, code_challenge,
    // code_challenge_method, scope and state, in this order, form-encoded.
    QUrl authorizationUrl(const QString &redirect, const QStringList &scopes);

    // Checks the redirect's parameters and exchanges the code for tokens.
    QCoro::Task<OAuthCredentials> handleAuthorizationResponse(QUrlQuery parameters);

    // Gives up the grant's HTTP client (and any request still running).
    void close();

    const QString &codeVerifier() const { return m_verifier; }
    const QString &state() const { return m_state; }

private:
    QString m_clientId;
    QUrl m_authorizationEndpoint;
    QUrl m_tokenEndpoint;
    std::optional<QString> m_secret;
    QString m_verifier;
    QString m_state;
    QString m_redirect;
    struct Network;
    std::unique_ptr<Network> m_network;
};

struct OAuthFlowHooks
{
    // Opens the URL in the default browser; false when that was refused.
    std::function<bool(const QUrl &)> openUrl;
    std::chrono::milliseconds callbackTimeout{std::chrono::seconds(300)};
    // How long a connection to the callback server may take to send its request head.
    std::chrono::milliseconds requestHeadTimeout{OAuthCallbackServer::kDefaultHeadTimeout};
};

// The whole login for `provider` with the registration `config` from the core.
QCoro::Task<OAuthCredentials> runOAuthLogin(CloudProvider provider,
                                            CloudProviderOAuthConfig config,
                                            OAuthFlowHooks hooks);

// Query text in the form encoding of the authorization URL and the token request: pairs
// joined with "&", a space as "+", every other reserved character percent-encoded.
QByteArray formEncode(const QList<QPair<QString, QString>> &pairs);

} // namespace tallybird

Q_DECLARE_METATYPE(tallybird::OAuthCallbackRequest)
