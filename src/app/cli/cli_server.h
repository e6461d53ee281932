#pragma once

// The running instance's end of the command line: serves the connections the instance socket
// hands over (SingleInstance::setCommandHandler), one request and one answer each. Everything
// runs on the event loop: a connection's bytes are read as they come and its answer is
// written as the socket takes it, so a slow client never holds the UI thread.
//
// Bounds: a request must be complete within kRequestDeadline of the connection and its
// payload within Frame::kMaxRequestPayload; an answer must be taken by the client within
// kAnswerDeadline; at most kMaxConnections are served at once (a connection over that gets a
// "busy" answer). A malformed frame or payload is answered with an error text, then the
// connection is closed. Requests that come before the handler is set (the app is still
// starting) wait for it, at most kStartupWait.

#include "cli_messages.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

class QLocalSocket;

namespace tallybird::cli {

class CommandServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<Answer>(Request)>;

    explicit CommandServer(QObject *parent = nullptr);
    ~CommandServer() override;

    // Who answers the requests; set once the app's services exist.
    void setHandler(Handler handler);

    // Takes `socket` over (a connected peer of ours, bytes unread) and serves it.
    void serve(QLocalSocket *socket);

    int connectionCount() const { return m_connections; }

    static constexpr std::chrono::milliseconds kRequestDeadline{10000};
    static constexpr std::chrono::milliseconds kAnswerDeadline{30000};
    static constexpr std::chrono::milliseconds kStartupWait{30000};
    static constexpr int kMaxConnections = 8;

    // For tests: shorter deadlines.
    void setDeadlinesForTesting(std::chrono::milliseconds request, std::chrono::milliseconds answer);

signals:
    void handlerSet();

private:
    class Connection;
    QCoro::Task<void> answer(QLocalSocket *socket, Request request);

    Handler m_handler;
    int m_connections = 0;
    std::chrono::milliseconds m_requestDeadline = kRequestDeadline;
    std::chrono::milliseconds m_answerDeadline = kAnswerDeadline;
};

} // namespace tallybird::cli
