#pragma once

// One Tallybird per user session. The first process takes a lock file and listens on a local
// socket, both in a folder of the user's own (owner-only); a later start connects, asks the
// running one to bring its window up (or, started with --toggle, to show or hide it), and
// exits. The session is told apart by the display name, so two displays of the same user each
// get their own instance.
//
// Nobody else takes part: the folder must belong to us, be owner-only and no link; a lock file
// or socket of another user is refused; and the process at the other end of the socket must
// run as our user, both when a later start hands a request over and when the running one
// accepts one. A refusal is never silent: claim() answers `refused` and errorString() says why.
//
// The same socket carries the command line's requests (src/app/cli): a connection whose first
// bytes are a command frame is handed to the command handler, once its peer passed the check.
// A connection that has not said what it is within kFirstBytesDeadline is dropped, and at most
// kMaxUndecidedConnections wait to say it.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace tallybird {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        primary,     // this process runs the app; activationRequested() reports later starts
        forwarded,   // another instance of ours runs and was given the request
        unreachable, // another instance holds the lock but did not answer
        refused,     // the folder, lock or socket is not ours alone: nothing was sent or started
    };

    // What a later start asks of the running instance.
    enum class Request {
        show,   // bring the window up
        toggle, // show the window when hidden, hide it when shown
    };

    // `socketPath`: where to listen; the lock file is `socketPath` + ".lock". Its folder must be
    // ours, owner-only; claim() creates it (0700) when it is missing.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance, or hands `request` to the running one.
    Result claim(Request request = Request::show);

    // Why claim() answered `refused` or `unreachable`, for the user; empty otherwise.
    QString errorString() const { return m_error; }

    // Connections of the primary instance that open with a command frame go to `handler`,
    // which takes them over (their bytes unread); without one they are closed.
    void setCommandHandler(std::function<void(QLocalSocket *)> handler);

    enum class Connection {
        connected,  // `socket` is connected to the running instance of ours
        notRunning, // nobody listens at `socketPath` (no folder, no socket file, or refused)
        refused,    // the folder or socket is not ours alone, or another user answers
    };
    // Connects `socket` to the instance at `socketPath` for a request, with the checks a
    // later start makes (folder and socket file ours, the peer our user), without creating
    // or locking anything. `error` says why when it is not connected.
    static Connection connectToRunning(const QString &socketPath, QLocalSocket &socket,
                                       QString *error, int timeoutMs = 3000);

    // <instance folder>/instance-<display>.sock; on Windows a pipe name with the user name and
    // session. A Wayland display is named by its socket's file name, so an absolute
    // WAYLAND_DISPLAY and the bare name a compositor passes to the commands it runs lead to the
    // same instance.
    static QString defaultSocketPath();

    // $XDG_RUNTIME_DIR/tallybird when the runtime folder is set, ours and owner-only; otherwise
    // <temp folder>/tallybird-<uid>. Not created here.
    static QString defaultFolder();

    // The messages a later start sends; nothing else is accepted.
    static constexpr char kShowMessage[] = "show\n";
    static constexpr char kToggleMessage[] = "toggle\n";

    // The first bytes of a command frame (src/app/cli/cli_frame.h).
    static constexpr char kCommandMagic[] = "TBCL";

    static constexpr std::chrono::milliseconds kFirstBytesDeadline{5000};
    static constexpr int kMaxUndecidedConnections = 16;

signals:
    void activationRequested();
    void toggleRequested();

private:
    void onNewConnection();
    Result forward(const QByteArray &message);
    static bool peerIsUs(QLocalSocket &socket, bool serving, QString *who);

    class SessionLock;

    QString m_socketPath;
    QString m_error;
    std::unique_ptr<SessionLock> m_lock;
    QLocalServer *m_server = nullptr;
    std::function<void(QLocalSocket *)> m_commandHandler;
    int m_undecided = 0; // connections that have not said what they are yet
};

} // namespace tallybird
