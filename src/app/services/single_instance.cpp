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
#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace tallybird {

namespace {
constexpr int kForwardTimeoutMs = 3000;
constexpr qsizetype kMaxMessage = 64;
} // namespace

#if defined(Q_OS_UNIX)
// The session's lock: an flock on the lock file. The kernel lets go of it when the process
// ends, however it ends, so no lock is ever stale. The file tells who holds it (pid, program,
// host, as QLockFile writes it), but nothing is flushed to the disk: start-up waits for this.
class SingleInstance::SessionLock
{
public:
    ~SessionLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }

    bool tryLock(const QString &path)
    {
        // Never through a link: without a runtime folder the file lies in the shared temp
        // folder, where another user could plant one pointing at a file of ours.
        m_fd = ::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return false;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n' +
                                 QCoreApplication::applicationName().toUtf8() + '\n' +
                                 QSysInfo::machineHostName().toUtf8() + '\n';
        // Who holds it, for people looking at the file; the lock holds without it.
        if (::ftruncate(m_fd, 0) == 0) {
            const ssize_t written = ::pwrite(m_fd, owner.constData(), size_t(owner.size()), 0);
            Q_UNUSED(written);
        }
        return true;
    }

private:
    int m_fd = -1;
};
#else
class SingleInstance::SessionLock
{
public:
    bool tryLock(const QString &path)
    {
        m_file = std::make_unique<QLockFile>(path);
        m_file->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
        return m_file->tryLock(0);
    }

private:
    std::unique_ptr<QLockFile> m_file;
};
#endif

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
    m_lock = std::make_unique<SessionLock>();
    if (!m_lock->tryLock(m_socketPath + QStringLiteral(".lock"))) {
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
