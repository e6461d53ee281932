#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace tallybird {

namespace {
constexpr int kForwardTimeoutMs = 3000;
constexpr qsizetype kMaxMessage = 64;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // WAYLAND_DISPLAY may be a name in $XDG_RUNTIME_DIR or an absolute socket path.
    QString session = QFileInfo(qEnvironmentVariable("WAYLAND_DISPLAY")).fileName();
    if (session.isEmpty())
        session = qEnvironmentVariable("DISPLAY");
    session.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
#if defined(Q_OS_WIN)
    const QString user = qEnvironmentVariable("USERNAME");
    return QStringLiteral("tallybird-%1-%2").arg(user, qEnvironmentVariable("SESSIONNAME"));
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(
        QStringLiteral("tallybird-%1-%2.sock").arg(QString::number(::getuid()), session));
#endif
}

SingleInstance::Result SingleInstance::claim(Request request)
{
    m_lock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        const QByteArray message(request == Request::toggle ? kToggleMessage : kShowMessage);
        return forward(message) ? Result::forwarded : Result::unreachable;
    }

    // We own the lock: a socket file left behind by a crashed instance is stale.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_socketPath))
        qWarning("Tallybird: cannot listen for later starts on %s: %s",
                 qUtf8Printable(m_socketPath), qUtf8Printable(m_server->errorString()));
    return Result::primary;
}

bool SingleInstance::forward(const QByteArray &message)
{
    // The first instance may hold the lock but not listen yet: retry for a short while.
    const QDeadlineTimer deadline(kForwardTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(message);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(500);
            if (sent)
                return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the known messages are acted on; anything else closes the connection. A
            // message may arrive in pieces: a prefix of a known one waits for the rest.
            const QByteArray data = socket->peek(kMaxMessage);
            const QByteArray show(kShowMessage);
            const QByteArray toggle(kToggleMessage);
            if (data == show || data == toggle) {
                socket->readAll();
                socket->disconnectFromServer();
                if (data == show)
                    emit activationRequested();
                else
                    emit toggleRequested();
            } else if (!(data.size() < show.size() && show.startsWith(data)) &&
                       !(data.size() < toggle.size() && toggle.startsWith(data))) {
                socket->abort();
            }
        });
    }
}

} // namespace tallybird
