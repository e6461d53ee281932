#pragma once

// One Tallybird per user session. The first process takes a lock file and listens on a local
// socket in the user's runtime folder (owner-only); a later start connects, asks the running
// one to bring its window up (or, started with --toggle, to show or hide it), and exits. The
// session is told apart by the display name, so two displays of the same user each get their
// own instance.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace tallybird {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        primary,     // this process runs the app; activationRequested() reports later starts
        forwarded,   // another instance runs and was given the request
        unreachable, // another instance holds the lock but did not answer
    };

    // What a later start asks of the running instance.
    enum class Request {
        show,   // bring the window up
        toggle, // show the window when hidden, hide it when shown
    };

    // `socketPath`: where to listen; the lock file is `socketPath` + ".lock".
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance, or hands `request` to the running one.
    Result claim(Request request = Request::show);

    // $XDG_RUNTIME_DIR (or the temp folder) / tallybird-<uid>-<display>.sock; on Windows a
    // pipe name with the user name and session. A Wayland display is named by its socket's
    // file name, so an absolute WAYLAND_DISPLAY and the bare name a compositor passes to the
    // commands it runs lead to the same instance.
    static QString defaultSocketPath();

    // The messages a later start sends; nothing else is accepted.
    static constexpr char kShowMessage[] = "show\n";
    static constexpr char kToggleMessage[] = "toggle\n";

signals:
    void activationRequested();
    void toggleRequested();

private:
    void onNewConnection();
    bool forward(const QByteArray &message);

    class SessionLock;

    QString m_socketPath;
    std::unique_ptr<SessionLock> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace tallybird
