/*
 * Signs the user in to a cloud provider with the OAuth authorization code flow and PKCE.
 * runOAuthLogin() drives it: it binds a small HTTP server on the redirect address, opens the
 * consent page, waits for the browser to return with a code, has AuthorizationCodeGrant exchange
 * the code for tokens, and answers the browser last. The random state ties the browser's answer to
 * the grant; the verifier ties the token request to the consent page. The server must listen and
 * know the state before the browser opens.
 */
#include "cloud_oauth.h"

#include "data_folder.h"

#include "pending_result.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tallybird {

namespace {

// The providers' published endpoints.
constexpr char kGoogleAccounts[] = "https://accounts.google.com";
constexpr char kGoogleTokens[] = "https://oauth2.googleapis.com";
constexpr char kGoogleDriveScope[] = "https://www.googleapis.com/auth/drive";
constexpr char kDropboxWeb[] = "https://www.dropbox.com";
constexpr char kDropboxApi[] = "https://api.dropboxapi.com";
constexpr char kMicrosoftLogin[] = "https://login.microsoftonline.com";

// Goes by the text alone and resolves no names: "localhost" in any letter case and a literal
// loopback address pass, while another host name that merely points to this machine does not.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// `published` with the scheme, host and port of the base URL in `variable`, when set.
QUrl rebased(const char *published, const char *path, const char *variable)
{
    // With a base of scheme http, a loopback host and port 8080, a published URL ending in /token
    // keeps that path and changes only scheme, host and port. A path in the base is ignored.
    QUrl url(QString::fromLatin1(published) + QString::fromLatin1(path));
    const QByteArray raw = qgetenv(variable).trimmed();
    if (raw.isEmpty())
        return url;
    const QUrl base(QString::fromUtf8(raw), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    const bool allowed = base.isValid() && !base.host().isEmpty()
        && (scheme == QLatin1String("https")
            || (scheme == QLatin1String("http") && isLoopbackHost(base.host())));
    // A bad value stops the login instead of falling back to the published host. Plain http is
    // refused off this machine because codes and tokens would travel unencrypted.
    if (!allowed)
        throw StateError(QString::fromLatin1(variable)
                         + QStringLiteral(" must be an https URL, or an http URL on a loopback "
                                          "address."));
    url.setScheme(scheme);
    url.setHost(base.host());
    // port() is -1 when the base names none, which leaves the URL without a port, so the scheme's
    // default applies.
    url.setPort(base.port());
    return url;
}

QString randomUrlSafe(int bytes)
{
    // `bytes` must be a multiple of 4: the generator fills whole 32-bit words and a remainder
    // would stay uninitialised. 24 bytes are 6 words and give 32 characters.
    QByteArray raw(bytes, Qt::Uninitialized);
    // The system generator reads the operating system's cryptographic source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// PKCE's S256 method: the consent page sees only this hash, and the token request later proves
// knowledge of the verifier itself. The 32-byte digest gives 43 characters.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding
                                             | QByteArray::OmitTrailingEquals));
}

// Needed because messages on the callback page can contain text from the redirect's query or the
// token endpoint. Each character is looked at once, so the ampersands inserted here are not
// escaped again.
QString htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        case u'/': out += QLatin1String("&#47;"); break;
        default: out += c;
        }
    }
    return out;
}

// Form-encoded query text to its pairs: "+" is a space, escapes are decoded.
QUrlQuery decodedQuery(QByteArray raw)
{
    // Plus signs go first, before any escape is decoded, so a real plus sent as %2B survives:
    // "a+b%2Bc" becomes "a b+c".
    raw.replace('+', "%20");
    QUrlQuery query;
    for (const QByteArray &pair : raw.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first '=' separates, so "k=a=b" has the value "a=b"; a pair without one is a
        // key with an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.first(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        query.addQueryItem(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return query;
}

// The request target of an HTTP request head ("GET /path?query HTTP/1.1"), or none.
std::optional<QByteArray> requestTarget(const QByteArray &head)
{
    // Only the first line counts, and trimming removes its carriage return. "GET /x?code=1
    // HTTP/1.1" gives "/x?code=1"; a line that does not split into exactly three parts gives none.
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray line = (lineEnd < 0 ? head : head.first(lineEnd)).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/')
        || !parts[2].startsWith("HTTP/"))
        return std::nullopt;
    return parts[1];
}

// Completes `pending` on a later turn of the event loop. The waiting coroutine must not run on
// inside the emission that reported the event: it may end the flow and destroy the very
// objects (server, network manager) whose signal is being emitted.
template <class T>
void completeLater(const PendingResult<T> &pending, T value)
{
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [pending, value = std::move(value)]() mutable { pending.complete(std::move(value)); });
}

template <class T>
void failLater(const PendingResult<T> &pending, std::exception_ptr error)
{
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [pending, error] { pending.fail(error); });
}

} // namespace

// ---- the missing registration ----------------------------------------------------------------

namespace {

QString registrationMissingText(CloudProvider provider)
{
    const std::string_view id = valueName(provider);
    const QString key = QString::fromLatin1(id.data(), qsizetype(id.size()));
    const QString variable = QStringLiteral("TALLYBIRD_OAUTH_%1").arg(key.toUpper());
    QString name;
    // The lookup can throw a Failure; the message is still built then, with the provider's key as
    // the name.
    try {
        name = oauthDefinitionFor(provider).displayName;
    } catch (const Failure &) {
        name = key;
    }
    // arg() with several arguments fills the places in one pass, so a percent sign and digit in
    // the folder's path is not taken for a place marker.
    return QCoreApplication::translate(
               "tallybird::CloudOAuth",
               "%1 login needs an OAuth app registration, and none is set up: Tallybird does not "
               "come with one. Register an app with %1 whose redirect URI is %2. Then add the "
               "lines %3.clientId=YOUR_CLIENT_ID and, if the app has a secret, "
               "%3.clientSecret=YOUR_SECRET to the file oauth.conf in %4 (read at the next "
               "login), or set %5_CLIENT_ID and %5_CLIENT_SECRET and restart Tallybird. The "
               "README's Configuration section has the details.")
        .arg(name, QString::fromLatin1(redirectUri), key, coreDataFolder(), variable);
}

} // namespace

OAuthRegistrationMissing::OAuthRegistrationMissing(CloudProvider provider)
    : Failure(registrationMissingText(provider))
{
}

// ---- definitions -------------------------------------------------------------------------------

CloudOAuthDefinition oauthDefinitionFor(CloudProvider provider)
{
    // A provider without a case here ends in the WebDAV error below. The base URL variables are
    // read again on each call, so a bad one surfaces as an exception from this function.
    switch (provider) {
    case CloudProvider::gdrive: {
        constexpr char variable[] = "TALLYBIRD_GDRIVE_BASE_URL";
        // Google issues a refresh token only for offline access, and after the first consent only
        // when consent is asked for again; hence both extra parameters.
        return {QStringLiteral("Google Drive"),
                rebased(kGoogleAccounts, "/o/oauth2/v2/auth", variable),
                rebased(kGoogleTokens, "/token", variable),
                {QString::fromLatin1(kGoogleDriveScope)},
                {{QStringLiteral("access_type"), QStringLiteral("offline")},
                 {QStringLiteral("prompt"), QStringLiteral("consent")}}};
    }
    case CloudProvider::dropbox: {
        constexpr char variable[] = "TALLYBIRD_DROPBOX_BASE_URL";
        // Without token_access_type=offline Dropbox issues a short-lived access token and no
        // refresh token.
        return {QStringLiteral("Dropbox"),
                rebased(kDropboxWeb, "/oauth2/authorize", variable),
                rebased(kDropboxApi, "/oauth2/token", variable),
                {QStringLiteral("files.content.read"), QStringLiteral("files.content.write"),
                 QStringLiteral("files.metadata.read"), QStringLiteral("files.metadata.write")},
                {{QStringLiteral("token_access_type"), QStringLiteral("offline")}}};
    }
    case CloudProvider::onedrive: {
        constexpr char variable[] = "TALLYBIRD_ONEDRIVE_BASE_URL";
        // Here the offline_access scope brings the refresh token. response_mode=query keeps the
        // answer in the query string, where the callback server can read it; a fragment would stay
        // in the browser.
        return {QStringLiteral("OneDrive"),
                rebased(kMicrosoftLogin, "/common/oauth2/v2.0/authorize", variable),
                rebased(kMicrosoftLogin, "/common/oauth2/v2.0/token", variable),
                {QStringLiteral("Files.ReadWrite"), QStringLiteral("offline_access"),
                 QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("User.Read")},
                {{QStringLiteral("response_mode"), QStringLiteral("query")}}};
    }
    case CloudProvider::webdav:
        break;
    }
    throw UnsupportedError(QStringLiteral("WebDAV does not use OAuth login."));
}

// Serves both the consent URL's query and the token request's body, keeping the order of the
// pairs. The key "scope" with the value "a b+c" gives "scope=a+b%2Bc", which decodedQuery()
// reverses.
QByteArray formEncode(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        // Unreserved characters stay; a space becomes "+" (after escaping, so that a "+" in
        // the text is sent as %2B).
        out += QUrl::toPercentEncoding(key, " ").replace(' ', '+');
        out += '=';
        out += QUrl::toPercentEncoding(value, " ").replace(' ', '+');
    }
    return out;
}

// ---- callback server ---------------------------------------------------------------------------

OAuthCallbackServer::OAuthCallbackServer(std::chrono::milliseconds headTimeout, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_headTimeout(headTimeout)
{
    connect(m_server, &QTcpServer::newConnection, this, &OAuthCallbackServer::accept);
}

OAuthCallbackServer::~OAuthCallbackServer()
{
    close();
}

std::optional<QString> OAuthCallbackServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_server->listen(address, port))
        return std::nullopt;
    return m_server->errorString();
}

bool OAuthCallbackServer::isListening() const
{
    return m_server->isListening();
}

quint16 OAuthCallbackServer::port() const
{
    return m_server->serverPort();
}

// While no state is set, readFrom() accepts a callback with any state, so this has to be called
// before the browser opens.
void OAuthCallbackServer::setExpectedState(QString state)
{
    m_expectedState = std::move(state);
}

void OAuthCallbackServer::close()
{
    // The list is emptied before the sockets are touched, and each socket is disconnected from
    // this object before abort(), so that no handler of this server runs on a connection being
    // torn down. deleteLater() allows a call from within a socket's own signal. A second call
    // finds nothing left to do.
    m_server->close();
    const std::vector<Connection> connections = std::exchange(m_connections, {});
    for (const Connection &connection : connections) {
        if (connection.deadline)
            connection.deadline->stop();
        if (QTcpSocket *socket = connection.socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
}

// The pointer aims into the vector and is void after the next insertion or removal there.
OAuthCallbackServer::Connection *OAuthCallbackServer::find(QTcpSocket *socket)
{
    for (Connection &connection : m_connections)
        if (connection.socket == socket)
            return &connection;
    return nullptr;
}

void OAuthCallbackServer::forget(QTcpSocket *socket)
{
    std::erase_if(m_connections, [socket](const Connection &c) { return !c.socket || c.socket == socket; });
}

void OAuthCallbackServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Full: the oldest connection that is not the reported callback makes room, answered
        // ones first. A new connection is always taken, so a flood cannot hold the port shut
        // to the browser; it costs the flooder its own older connections.
        if (qsizetype(m_connections.size()) >= kMaxConnections) {
            // Connections are appended on arrival, so the first hit is the oldest of its phase.
            auto victim = std::find_if(m_connections.begin(), m_connections.end(),
                                       [](const Connection &c) { return c.phase == Phase::answering; });
            if (victim == m_connections.end())
                victim = std::find_if(m_connections.begin(), m_connections.end(),
                                      [](const Connection &c) { return c.phase == Phase::head; });
            // What remains is the reported connection, whose browser still awaits the outcome of
            // the login; in that case the newcomer is refused.
            if (victim == m_connections.end()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Copied first, because erase() destroys the entry that holds the pointer.
            QPointer<QTcpSocket> old = victim->socket;
            m_connections.erase(victim);
            if (old) {
                old->disconnect(this);
                old->abort();
                old->deleteLater();
            }
        }

        // The head is read whole before anything is decided and stays in the socket's buffer
        // until then; the buffer holds no more than one head.
        socket->setReadBufferSize(kMaxRequestHead + 4);
        // The timer is a child of the socket and goes with it. It starts on arrival and is not
        // restarted by incoming bytes, so a client that trickles its head is cut off after
        // m_headTimeout in total. answer() restarts it for the closing phase.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            forget(socket);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_headTimeout);
        // Listed before any reading, because readFrom() ignores a socket that find() does not
        // know.
        m_connections.push_back(Connection{socket, Phase::head, deadline});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            forget(socket);
            socket->deleteLater();
        });
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are handled now.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void OAuthCallbackServer::answer(Connection &connection, const QByteArray &status,
                                 const QByteArray &contentType, const QByteArray &body,
                                 const QByteArray &extraHeaders)
{
    // Entering the answering phase makes readFrom() throw away whatever else arrives. The length
    // lets the client see where the answer ends and close: "Bad request." with its newline is
    // announced as 13 bytes. `extraHeaders` must be empty or end with its own line break.
    QTcpSocket *socket = connection.socket;
    connection.phase = Phase::answering;
    socket->readAll();
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    response += "Content-Type: " + contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += extraHeaders;
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(response + body);
    // The client closes once it has the answer; one that does not is cut off after a while.
    connection.deadline->start(kLinger);
}

// Runs on each readyRead. Until the blank line has arrived the bytes are only peeked at, so a head
// split over several packets is judged once, as a whole. A complete head is then either answered
// with an error, and the wait goes on, or reported through callbackReceived.
void OAuthCallbackServer::readFrom(QTcpSocket *socket)
{
    Connection *connection = find(socket);
    if (!connection)
        return;
    if (connection->phase != Phase::head) {
        socket->readAll(); // after the head: a body, a second request or a flood, all ignored
        return;
    }
    // Room for a head of exactly kMaxRequestHead bytes plus its four-byte end mark, the same
    // amount as the socket's read buffer.
    const QByteArray buffered = socket->peek(kMaxRequestHead + 4);
    qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0)
        end = buffered.indexOf("\n\n");
    // An incomplete head within the limit just waits for more bytes; the deadline from accept()
    // bounds that wait.
    if (end < 0 || end > kMaxRequestHead) {
        if (buffered.size() > kMaxRequestHead)
            answer(*connection, "431 Request Header Fields Too Large", "text/plain; charset=utf-8",
                   "The request head is too large.\n");
        return;
    }
    const QByteArray head = socket->read(end);
    const std::optional<QByteArray> target = requestTarget(head);
    if (!target) {
        answer(*connection, "400 Bad Request", "text/plain; charset=utf-8", "Bad request.\n");
        return;
    }
    const qsizetype question = target->indexOf('?');
    const QByteArray path = question < 0 ? *target : target->first(question);
    // The path is tested before the method: a browser's extra request for an icon gets 404, a POST
    // to the callback path gets 405, and neither ends the wait for the real redirect.
    if (path != kCallbackPath) {
        answer(*connection, "404 Not Found", "text/plain; charset=utf-8", "Not found.\n");
        return;
    }
    if (!head.startsWith("GET ")) {
        answer(*connection, "405 Method Not Allowed", "text/plain; charset=utf-8",
               "Method not allowed.\n", "Allow: GET\r\n");
        return;
    }
    const QUrlQuery query = decodedQuery(question < 0 ? QByteArray() : target->mid(question + 1));
    // Only the browser coming back from this very consent page knows the state: anything else
    // (a forged or stale redirect, a login CSRF) is refused and the wait goes on.
    const bool stateMatches = !m_expectedState
        || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == *m_expectedState;
    // The first matching callback wins; reloading the page later lands here.
    if (m_reported || !stateMatches) {
        const QString message = m_reported
            ? QCoreApplication::translate("tallybird::CloudOAuth",
                                          "This sign-in has already received its answer.")
            : QCoreApplication::translate("tallybird::CloudOAuth",
                                          "This answer does not belong to the sign-in Tallybird is "
                                          "waiting for, so it was ignored.");
        answer(*connection, "400 Bad Request", "text/html; charset=utf-8", oauthCallbackPage(message));
        return;
    }
    // Set before the emission so that later requests are refused. The deadline is stopped because
    // the token exchange may outlast it, and the socket stays open: the receiver answers it
    // through writeCallbackResponse().
    m_reported = true;
    connection->phase = Phase::reported;
    connection->deadline->stop();
    socket->readAll();
    emit callbackReceived(OAuthCallbackRequest{query, QPointer<QTcpSocket>(socket)});
}

QCoro::Task<std::unique_ptr<OAuthCallbackServer>> bindCallbackServer(std::chrono::milliseconds headTimeout)
{
    // Address and port come from redirectUri itself, so the listener matches the address the
    // provider is told to send the browser to. QHostAddress parses numeric addresses and resolves
    // no names.
    const QUrl redirect(QString::fromLatin1(redirectUri));
    auto server = std::make_unique<OAuthCallbackServer>(headTimeout);
    const QString host = redirect.host();
    const int port = redirect.port();
    if (const std::optional<QString> error = server->listen(QHostAddress(host), quint16(port)))
        throw StateError(QStringLiteral("Failed to listen on %1:%2: %3").arg(host).arg(port).arg(*error));
    co_return server;
}

QByteArray oauthCallbackPage(const QString &message)
{
    QByteArray page;
    page += "<!DOCTYPE html>\n";
    page += "<html>\n";
    page += "  <head>\n";
    page += "    <meta charset=\"utf-8\" />\n";
    page += "    <title>Tallybird Login</title>\n";
    page += "  </head>\n";
    page += "  <body>\n";
    page += "    <p>" + htmlEscaped(message).toUtf8() + "</p>\n";
    page += "  </body>\n";
    page += "</html>\n";
    return page;
}

// Completes when the connection is gone, not when the page is queued: runOAuthLogin() closes the
// server next, and its abort() would otherwise cut off an answer still being sent. The arguments
// are taken by value because they have to outlive the suspension.
QCoro::Task<void> writeCallbackResponse(QPointer<QTcpSocket> response, bool error, QString message)
{
    if (!response || response->state() != QAbstractSocket::ConnectedState)
        co_return; // the browser went away; there is nobody to answer
    const QByteArray body = oauthCallbackPage(message);
    QByteArray head = error ? "HTTP/1.1 400 Bad Request\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n\r\n";
    response->write(head + body);

    PendingResult<bool> closed;
    QObject::connect(response, &QAbstractSocket::disconnected, response, [closed] { completeLater(closed, true); });
    QObject::connect(response, &QObject::destroyed, [closed] { completeLater(closed, true); });
    // A browser that reads nothing cannot hold the flow: the connection is cut after a while.
    QTimer::singleShot(std::chrono::seconds(5), response, [response] {
        if (response)
            response->abort();
    });
    response->disconnectFromHost(); // sends what is written first
    if (response && response->state() == QAbstractSocket::UnconnectedState)
        completeLater(closed, true);
    co_await closed;
}

// ---- the grant ---------------------------------------------------------------------------------

struct AuthorizationCodeGrant::Network
{
    QNetworkAccessManager manager;
    QPointer<QNetworkReply> reply;
};

// Verifier and state are made once per grant, so one grant serves one login. Only the verifier's
// hash goes into the consent URL; the verifier itself is first sent with the token request.
AuthorizationCodeGrant::AuthorizationCodeGrant(QString clientId, QUrl authorizationEndpoint,
                                               QUrl tokenEndpoint, std::optional<QString> secret)
    : m_clientId(std::move(clientId)), m_authorizationEndpoint(std::move(authorizationEndpoint)),
      m_tokenEndpoint(std::move(tokenEndpoint)), m_secret(std::move(secret)),
      // 64 random bytes: an 86-character verifier, within RFC 7636's 43..128.
      m_verifier(randomUrlSafe(64)), m_state(randomUrlSafe(24)),
      m_network(std::make_unique<Network>())
{
}

AuthorizationCodeGrant::~AuthorizationCodeGrant()
{
    close();
}

QUrl AuthorizationCodeGrant::authorizationUrl(const QString &redirect, const QStringList &scopes)
{
    // Kept because the token request must repeat the same redirect URI; this method therefore has
    // to run before handleAuthorizationResponse().
    m_redirect = redirect;
    QUrl url = m_authorizationEndpoint;
    url.setQuery(QString::fromLatin1(formEncode({
                     {QStringLiteral("response_type"), QStringLiteral("code")},
                     {QStringLiteral("client_id"), m_clientId},
                     {QStringLiteral("redirect_uri"), redirect},
                     {QStringLiteral("code_challenge"), challengeOf(m_verifier)},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                     {QStringLiteral("scope"), scopes.join(QLatin1Char(' '))},
                     {QStringLiteral("state"), m_state},
                 })),
                 QUrl::StrictMode);
    return url;
}

// May be called repeatedly; an absent m_network marks the grant as closed. Aborting a running
// request makes it finish, and handleAuthorizationResponse(), resumed on a later turn, finds the
// network gone and reports a closed login.
void AuthorizationCodeGrant::close()
{
    if (!m_network)
        return;
    if (m_network->reply) {
        m_network->reply->abort();
        m_network->reply->deleteLater();
    }
    m_network.reset();
}

// An error answer carries no code, so it is looked at first and keeps its own message. A refusal
// by the provider is thrown as OAuthAuthorizationError, an unusable answer as FormatException, and
// a foreign state or a closed grant as StateError.
QCoro::Task<OAuthCredentials> AuthorizationCodeGrant::handleAuthorizationResponse(QUrlQuery parameters)
{
    const auto value = [&](const char *key) {
        return parameters.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    if (parameters.hasQueryItem(QStringLiteral("error"))) {
        QString text = QStringLiteral("OAuth authorization error (") + value("error") + u')';
        if (parameters.hasQueryItem(QStringLiteral("error_description")))
            text += QStringLiteral(": ") + value("error_description");
        throw OAuthAuthorizationError(text + u'.');
    }
    // The redirect must answer this very grant: a forged one (login CSRF) carries another
    // state, or none.
    if (value("state") != m_state)
        throw StateError(QStringLiteral("The login answer does not belong to this sign-in "
                                        "(state mismatch). Please try again."));
    const QString code = value("code");
    if (code.isEmpty())
        throw FormatException(QStringLiteral("The login answer carries no authorization code."));
    if (!m_network)
        throw StateError(
            QCoreApplication::translate("tallybird::CloudOAuth", "The login was closed."));

    QList<QPair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), m_redirect},
        {QStringLiteral("code_verifier"), m_verifier},
    };
    QNetworkRequest request(m_tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // A token endpoint never redirects; following one could carry the client's secret away.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // After 30 seconds without any data moving the request is aborted; if no HTTP status had come
    // by then, it ends as "could not be reached" below.
    request.setTransferTimeout(30'000);
    // With a secret the client identifies itself by Basic authentication, otherwise by client_id
    // in the form. Both halves are percent-encoded first, so an id "a:b" becomes "a%3Ab" and the
    // separating colon stays unique.
    if (m_secret) {
        const QByteArray basic = (QUrl::toPercentEncoding(m_clientId) + ':'
                                  + QUrl::toPercentEncoding(*m_secret))
                                     .toBase64();
        request.setRawHeader("Authorization", "Basic " + basic);
    } else {
        form.append({QStringLiteral("client_id"), m_clientId});
    }

    QNetworkReply *reply = m_network->manager.post(request, formEncode(form));
    m_network->reply = reply;
    PendingResult<bool> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { completeLater(finished, true); });
    QObject::connect(reply, &QObject::destroyed, [finished] { completeLater(finished, false); });
    co_await finished;
    // close() may have run during the wait; `reply` is touched only after this check shows that it
    // still exists.
    if (!m_network || !m_network->reply)
        throw StateError(
            QCoreApplication::translate("tallybird::CloudOAuth", "The login was closed."));

    // Without an HTTP answer the attribute is unset and toInt() gives 0, the case tested below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const QString networkErrorText = reply->errorString();
    reply->deleteLater();
    m_network->reply = nullptr;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject json = document.isObject() ? document.object() : QJsonObject();
    // OAuth's own refusals come as a JSON error. The error "invalid_grant" with the description
    // "Expired" reads "OAuth authorization error (invalid_grant): Expired."
    if ((status == 400 || status == 401) && json.value(QLatin1String("error")).isString()) {
        QString text = QStringLiteral("OAuth authorization error (")
            + json.value(QLatin1String("error")).toString() + u')';
        if (json.value(QLatin1String("error_description")).isString())
            text += QStringLiteral(": ") + json.value(QLatin1String("error_description")).toString();
        throw OAuthAuthorizationError(text + u'.');
    }
    if (status == 0)
        throw FormatException(QStringLiteral("The token endpoint could not be reached (%1).")
                                  .arg(networkErrorText));
    // Redirects land here too, since they are not followed: a 302 is reported as HTTP 302.
    if (status != 200)
        throw FormatException(QStringLiteral("The token endpoint answered HTTP %1.").arg(status));
    if (!document.isObject())
        throw FormatException(QStringLiteral("The token endpoint's answer is not a JSON object."));
    const QJsonValue access = json.value(QLatin1String("access_token"));
    if (!access.isString() || access.toString().isEmpty())
        throw FormatException(QStringLiteral("The token endpoint's answer has no access token."));
    OAuthCredentials credentials;
    credentials.accessToken = access.toString().toStdString();
    // A refresh token is optional: if it is missing or empty the login still succeeds with the
    // access token alone.
    const QJsonValue refresh = json.value(QLatin1String("refresh_token"));
    if (refresh.isString() && !refresh.toString().isEmpty())
        credentials.refreshToken = refresh.toString().toStdString();
    co_return credentials;
}

// ---- the flow ----------------------------------------------------------------------------------

QCoro::Task<OAuthCredentials> runOAuthLogin(CloudProvider provider, CloudProviderOAuthConfig config,
                                            OAuthFlowHooks hooks)
{
    // Resolved before the registration is checked, so WebDAV is refused as unsupported rather than
    // as unregistered.
    const CloudOAuthDefinition definition = oauthDefinitionFor(provider);
    const QString clientId = QString::fromStdString(config.clientId).trimmed();
    const QString secret = QString::fromStdString(config.clientSecret).trimmed();
    if (clientId.isEmpty())
        throw OAuthRegistrationMissing(provider);

    // Listening starts before the browser opens, so the redirect does not meet a closed port; a
    // port that is already taken ends the login here.
    QCoro::Task<std::unique_ptr<OAuthCallbackServer>> binding =
        bindCallbackServer(hooks.requestHeadTimeout);
    std::unique_ptr<OAuthCallbackServer> server = co_await binding;
    // From here on the server is closed, its connections with it, however the flow ends.
    std::exception_ptr failure;
    OAuthCredentials credentials;
    try {
        AuthorizationCodeGrant grant(clientId, definition.authorizationEndpoint,
                                     definition.tokenEndpoint,
                                     secret.isEmpty() ? std::nullopt : std::optional(secret));
        server->setExpectedState(grant.state());
        QUrl url = grant.authorizationUrl(QString::fromLatin1(redirectUri), definition.scopes);
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        // Both parts went through formEncode(), so they are joined as encoded text, and strict
        // mode below leaves that encoding alone.
        const QByteArray extra = formEncode(definition.extraAuthorizationParameters);
        if (!extra.isEmpty())
            query += '&' + extra;
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

        if (!hooks.openUrl || !hooks.openUrl(url))
            throw StateError(QCoreApplication::translate("tallybird::CloudOAuth",
                                                         "Failed to open the browser for %1 login.")
                                 .arg(definition.displayName));

        // Nothing is awaited between opening the browser and connecting here. As long as openUrl
        // runs no event loop of its own, the callback cannot slip through in between, because
        // sockets are served only once control returns to the loop.
        PendingResult<OAuthCallbackRequest> callback;
        QObject::connect(server.get(), &OAuthCallbackServer::callbackReceived, server.get(),
                         [callback](const OAuthCallbackRequest &request) { completeLater(callback, request); });
        // The server is the timer's context, so the timer is dropped with it when the flow ends
        // first.
        QTimer::singleShot(hooks.callbackTimeout, server.get(), [callback] {
            failLater(callback,
                      std::make_exception_ptr(TimeoutException(QCoreApplication::translate(
                          "tallybird::CloudOAuth", "Timed out waiting for OAuth callback."))));
        });
        const OAuthCallbackRequest request = co_await callback;

        // The user declined or the provider refused. The description is preferred over the bare
        // error code, and the same text goes to the browser and to the caller.
        if (request.query.hasQueryItem(QStringLiteral("error"))) {
            const QString description =
                request.query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
            const QString message = request.query.hasQueryItem(QStringLiteral("error_description"))
                ? description
                : request.query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            QCoro::Task<void> answered = writeCallbackResponse(request.connection, true, message);
            co_await answered;
            throw StateError(message);
        }

        // co_await is not allowed inside a catch handler, so the exception is stored, the browser
        // gets its page, and the failure is rethrown after that.
        std::exception_ptr exchangeFailure;
        try {
            QCoro::Task<OAuthCredentials> exchange = grant.handleAuthorizationResponse(request.query);
            credentials = co_await exchange;
        } catch (...) {
            exchangeFailure = std::current_exception();
        }
        grant.close();
        const QString pageMessage = exchangeFailure
            ? QStringLiteral("Cloud login failed: ") + failureText(exchangeFailure)
            : QString::fromLatin1(kLoginFinishedMessage);
        QCoro::Task<void> answered = writeCallbackResponse(request.connection, bool(exchangeFailure), pageMessage);
        co_await answered;
        if (exchangeFailure)
            std::rethrow_exception(exchangeFailure);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike; the grant is already gone with its block.
    server->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return credentials;
}

} // namespace tallybird
