#pragma once

// One Tallybird per user session. The first process takes a lock file and listens on a local
// socket in the user's runtime folder (owner-only); a later start connects, asks the running
// one to bring its window up, and exits. The session is told apart by the display name, so
// two X displays of the same user each get their own instance.

#include <QLockFile>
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
        forwarded,   // another instance runs and was asked to show its window
        unreachable, // another instance holds the lock but did not answer
    };

    // `socketPath`: where to listen; the lock file is `socketPath` + ".lock".
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    Result claim();

    // $XDG_RUNTIME_DIR (or the temp folder) / tallybird-<uid>-<display>.sock; on Windows a
    // pipe name with the user name and session.
    static QString defaultSocketPath();

    // The one message a second start sends.
    static constexpr char kShowMessage[] = "show\n";

signals:
    void activationRequested();

private:
    void onNewConnection();
    bool forward();

    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace tallybird
