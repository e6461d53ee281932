#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>

#include <vector>
#include <windows.h>
#endif

namespace tallybird {

namespace {
constexpr int kForwardTimeoutMs = 3000;
constexpr qsizetype kMaxMessage = 64;

#if defined(Q_OS_UNIX)
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString modeText(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, u'0'); }

// Closes a descriptor when it goes out of scope.
struct FdGuard
{
    int fd = -1;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
#endif
} // namespace

#if defined(Q_OS_UNIX)
// The session's lock: an flock on the lock file. The kernel lets go of it when the process
// ends, however it ends, so no lock is ever stale. The file tells who holds it (pid, program,
// host, as QLockFile writes it), but nothing is flushed to the disk: start-up waits for this.
class SingleInstance::SessionLock
{
public:
    enum class Outcome { locked, heldByOther, refused };

    ~SessionLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }

    // `folder` is the open, checked instance folder; `name` the lock file's name in it.
    Outcome tryLock(int folder, const QString &path, QString *error)
    {
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        // Never through a link, and never a file of someone else's, even in our own folder.
        m_fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            const int e = errno;
            *error = e == ELOOP
                         ? SingleInstance::tr("The lock file %1 is a symbolic link. Tallybird does "
                                              "not start; remove the link.")
                               .arg(path)
                         : SingleInstance::tr("The lock file %1 cannot be opened: %2.")
                               .arg(path, errnoText(e));
            return Outcome::refused;
        }
        struct stat st = {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            *error = SingleInstance::tr("The lock file %1 belongs to another user (uid %2). "
                                        "Tallybird does not start; remove the file.")
                         .arg(path)
                         .arg(qint64(st.st_uid));
            release();
            return Outcome::refused;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            release();
            return Outcome::heldByOther;
        }
        if ((st.st_mode & 077) != 0)
            ::fchmod(m_fd, 0600); // ours: nobody else needs to read or write it
        const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n' +
                                 QCoreApplication::applicationName().toUtf8() + '\n' +
                                 QSysInfo::machineHostName().toUtf8() + '\n';
        // Who holds it, for people looking at the file; the lock holds without it.
        if (::ftruncate(m_fd, 0) == 0) {
            const ssize_t written = ::pwrite(m_fd, owner.constData(), size_t(owner.size()), 0);
            Q_UNUSED(written);
        }
        return Outcome::locked;
    }

private:
    void release()
    {
        ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

namespace {

// Creates the instance folder (0700) when it is missing and `create` is set, and opens it,
// never through a link. Answers the descriptor, or -1 and why the folder cannot be used: it
// must be a folder of ours that no other user can enter. `missing`: set when it does not exist
// (and was not to be created).
int openPrivateFolder(const QString &path, QString *error, bool create = true, bool *missing = nullptr)
{
    const QByteArray native = QFile::encodeName(path);
    if (!create) {
        struct stat st = {};
        if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) {
            *error = SingleInstance::tr("No Tallybird is running (there is no folder %1).").arg(path);
            if (missing)
                *missing = true;
            return -1;
        }
    } else if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = SingleInstance::tr("The folder %1 for Tallybird's instance lock cannot be "
                                    "created: %2.")
                     .arg(path, errnoText(errno));
        return -1;
    }
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0) {
        *error = SingleInstance::tr("The folder %1 for Tallybird's instance lock cannot be read: %2.")
                     .arg(path, errnoText(errno));
        return -1;
    }
    const auto problem = [&](const struct stat &s) -> QString {
        if (S_ISLNK(s.st_mode))
            return SingleInstance::tr("The folder %1 for Tallybird's instance lock is a symbolic "
                                      "link. Tallybird does not start; remove the link.")
                .arg(path);
        if (!S_ISDIR(s.st_mode))
            return SingleInstance::tr("%1, where Tallybird keeps its instance lock, is not a "
                                      "folder. Tallybird does not start; remove it.")
                .arg(path);
        if (s.st_uid != ::geteuid())
            return SingleInstance::tr("The folder %1 for Tallybird's instance lock belongs to "
                                      "another user (uid %2). Tallybird does not start; remove "
                                      "the folder, or set XDG_RUNTIME_DIR to a folder of yours.")
                .arg(path)
                .arg(qint64(s.st_uid));
        if ((s.st_mode & 077) != 0)
            return SingleInstance::tr("The folder %1 for Tallybird's instance lock is open to "
                                      "other users (mode %2). Tallybird does not start; make it "
                                      "owner-only (chmod 700) or remove it.")
                .arg(path, modeText(s.st_mode));
        return {};
    };
    if (QString p = problem(st); !p.isEmpty()) {
        *error = p;
        return -1;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened = {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        *error = SingleInstance::tr("The folder %1 for Tallybird's instance lock cannot be opened: %2.")
                     .arg(path, errnoText(errno));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The folder checked above, not one swapped in since.
    QString p = problem(opened);
    if (p.isEmpty() && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))
        p = SingleInstance::tr("The folder %1 for Tallybird's instance lock changed while it "
                               "was opened. Tallybird does not start.")
                .arg(path);
    if (!p.isEmpty()) {
        *error = p;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the socket file at `name` in `folder`, if there is one, is ours and no link (a link
// would be followed by a connect). A missing file is no objection.
bool socketFileIsOurs(int folder, const QString &path, QString *error)
{
    struct stat st = {};
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        *error = SingleInstance::tr("The socket %1 is a symbolic link. Tallybird does not start; "
                                    "remove the link.")
                     .arg(path);
        return false;
    }
    if (st.st_uid == ::geteuid())
        return true;
    *error = SingleInstance::tr("The socket %1 belongs to another user (uid %2). Tallybird does "
                                "not start; remove it.")
                 .arg(path)
                 .arg(qint64(st.st_uid));
    return false;
}

} // namespace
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

namespace {

// The user (SID) a process runs as, as TOKEN_USER bytes; empty when it cannot be read.
std::vector<char> processUser(HANDLE process)
{
    std::vector<char> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        user.resize(size);
        if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
            user.clear();
    }
    CloseHandle(token);
    return user;
}

bool processRunsAsUs(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const std::vector<char> peer = processUser(process);
    CloseHandle(process);
    const std::vector<char> own = processUser(GetCurrentProcess());
    if (peer.empty() || own.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER *>(peer.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER *>(own.data())->User.Sid) != FALSE;
}

} // namespace
#endif

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
#if defined(Q_OS_WIN)
    return {};
#else
    // The runtime folder only when it is what it should be: a folder of ours, owner-only.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st = {};
    if (QDir::isAbsolutePath(runtime) && ::lstat(QFile::encodeName(runtime).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return QDir(runtime).filePath(QStringLiteral("tallybird"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tallybird-%1").arg(qint64(::geteuid())));
#endif
}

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
    return QDir(defaultFolder()).filePath(QStringLiteral("instance-%1.sock").arg(session));
#endif
}

SingleInstance::Result SingleInstance::claim(Request request)
{
    m_error.clear();
    const QByteArray message(request == Request::toggle ? kToggleMessage : kShowMessage);
    m_lock = std::make_unique<SessionLock>();
#if defined(Q_OS_UNIX)
    FdGuard folder{openPrivateFolder(QFileInfo(m_socketPath).path(), &m_error)};
    if (folder.fd < 0) {
        m_lock.reset();
        return Result::refused;
    }
    switch (m_lock->tryLock(folder.fd, m_socketPath + QStringLiteral(".lock"), &m_error)) {
    case SessionLock::Outcome::locked:
        break;
    case SessionLock::Outcome::refused:
        m_lock.reset();
        return Result::refused;
    case SessionLock::Outcome::heldByOther:
        m_lock.reset();
        if (!socketFileIsOurs(folder.fd, m_socketPath, &m_error))
            return Result::refused;
        return forward(message);
    }
    if (!socketFileIsOurs(folder.fd, m_socketPath, &m_error)) {
        m_lock.reset();
        return Result::refused;
    }
#else
    if (!m_lock->tryLock(m_socketPath + QStringLiteral(".lock"))) {
        m_lock.reset();
        return forward(message);
    }
#endif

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

// Whether the process at the other end of `socket` runs as our user. `who` names it, for the
// messages. `serving`: we are the end that listens.
bool SingleInstance::peerIsUs(QLocalSocket &socket, bool serving, QString *who)
{
#if defined(Q_OS_UNIX)
    Q_UNUSED(serving);
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        *who = tr("a process that cannot be identified (%1)").arg(errnoText(errno));
        return false;
    }
    *who = tr("uid %1, pid %2").arg(qint64(peer.uid)).arg(qint64(peer.pid));
    return peer.uid == ::geteuid();
#else
    ULONG pid = 0;
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    const bool known = serving ? GetNamedPipeClientProcessId(pipe, &pid)
                               : GetNamedPipeServerProcessId(pipe, &pid);
    *who = tr("pid %1").arg(qint64(pid));
    return known && processRunsAsUs(pid);
#endif
}

SingleInstance::Result SingleInstance::forward(const QByteArray &message)
{
    // The first instance may hold the lock but not listen yet: retry for a short while.
    const QDeadlineTimer deadline(kForwardTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            // Whoever listens must be us: a request handed to anyone else would leave our
            // start ended in silence and theirs told what we do.
            QString who;
            if (!peerIsUs(socket, false, &who)) {
                socket.abort();
                m_error = tr("%1 is answered by a process of another user (%2). Tallybird "
                             "sent it nothing and does not start.")
                              .arg(m_socketPath, who);
                return Result::refused;
            }
            socket.write(message);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(500);
            if (sent)
                return Result::forwarded;
        }
        QThread::msleep(100);
    }
    m_error = tr("Tallybird is already running but does not answer.");
    return Result::unreachable;
}

SingleInstance::Connection SingleInstance::connectToRunning(const QString &socketPath,
                                                           QLocalSocket &socket, QString *error,
                                                           int timeoutMs)
{
    error->clear();
#if defined(Q_OS_UNIX)
    bool missing = false;
    FdGuard folder{openPrivateFolder(QFileInfo(socketPath).path(), error, false, &missing)};
    if (folder.fd < 0)
        return missing ? Connection::notRunning : Connection::refused;
    struct stat st = {};
    if (::fstatat(folder.fd, QFile::encodeName(QFileInfo(socketPath).fileName()).constData(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        *error = tr("No Tallybird is running (there is no socket %1).").arg(socketPath);
        return Connection::notRunning;
    }
    if (!socketFileIsOurs(folder.fd, socketPath, error))
        return Connection::refused;
#endif
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        *error = tr("No Tallybird is running (%1: %2).").arg(socketPath, socket.errorString());
        socket.abort();
        return Connection::notRunning;
    }
    QString who;
    if (!peerIsUs(socket, false, &who)) {
        socket.abort();
        *error = tr("%1 is answered by a process of another user (%2). Nothing was sent to it.")
                     .arg(socketPath, who);
        return Connection::refused;
    }
    return Connection::connected;
}

void SingleInstance::setCommandHandler(std::function<void(QLocalSocket *)> handler)
{
    m_commandHandler = std::move(handler);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QString who;
        if (!peerIsUs(*socket, true, &who)) {
            qWarning("Tallybird: ignored a connection to the instance socket from another user "
                     "(%s)", qUtf8Printable(who));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_undecided >= kMaxUndecidedConnections) {
            qWarning("Tallybird: closed a connection to the instance socket: %d others have not "
                     "said what they want yet", m_undecided);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Until the connection says what it is: counted, and dropped after the deadline.
        ++m_undecided;
        auto undecided = std::make_shared<bool>(true);
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        const auto settle = [this, undecided, deadline] {
            if (!*undecided)
                return;
            *undecided = false;
            --m_undecided;
            deadline->stop();
        };
        connect(socket, &QObject::destroyed, this, settle);
        connect(deadline, &QTimer::timeout, this, [settle, socket] {
            settle();
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(kFirstBytesDeadline);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, settle] {
            // Only the known messages and command frames are acted on; anything else closes
            // the connection. A message may arrive in pieces: a prefix of a known one waits
            // for the rest.
            const QByteArray data = socket->peek(kMaxMessage);
            const QByteArray show(kShowMessage);
            const QByteArray toggle(kToggleMessage);
            const QByteArray magic(kCommandMagic);
            if (std::memcmp(data.constData(), magic.constData(),
                            size_t(std::min(data.size(), magic.size()))) == 0) {
                if (data.size() < magic.size())
                    return;
                settle();
                if (!m_commandHandler) {
                    socket->abort();
                    return;
                }
                socket->disconnect(this); // the handler reads it from here on
                m_commandHandler(socket);
            } else if (data == show || data == toggle) {
                settle();
                socket->readAll();
                socket->disconnectFromServer();
                if (data == show)
                    emit activationRequested();
                else
                    emit toggleRequested();
            } else if (!(data.size() < show.size() && show.startsWith(data)) &&
                       !(data.size() < toggle.size() && toggle.startsWith(data))) {
                settle();
                socket->abort();
            }
        });
    }
}

} // namespace tallybird
