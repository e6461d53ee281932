/*
 * Carries a local socket connection from its first bytes to its close. serve takes ownership of
 * the socket, counts it and collects bytes under a deadline until a frame is complete; the decoded
 * request goes to the coroutine answer, which waits for a handler if there is none yet and then
 * for its result; reply encodes that result and closes the socket under a second deadline. Timers
 * are children of the socket, so deleting it ends them too. The connection count is shared by all
 * connections and falls when a counted socket is destroyed.
 */
#include "cli_server.h"

#include "cli_frame.h"
#include "core_lib_errors.h"
#include "wire.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace tallybird::cli {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::CommandServer", text);
}

// What the socket buffers for us before the kernel holds the rest back.
constexpr qint64 kReadBufferSize = qint64(1) << 20;

// Call it only from within a catch block: the bare throw rethrows the exception being handled, and
// without one it would terminate the program.
QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return plainFailureText(e);
    } catch (...) {
        return tr("an unknown failure");
    }
}

} // namespace

CommandServer::CommandServer(QObject *parent) : QObject(parent) {}

CommandServer::~CommandServer() = default;

void CommandServer::setHandler(Handler handler)
{
    // Stored before the signal goes out, because a coroutine waiting in answer() reads m_handler
    // as soon as it wakes.
    m_handler = std::move(handler);
    emit handlerSet();
}

void CommandServer::setDeadlinesForTesting(std::chrono::milliseconds request,
                                           std::chrono::milliseconds answer)
{
    m_requestDeadline = request;
    m_answerDeadline = answer;
}

namespace {

// Writes `answer` and closes the connection once the client took it (or drops it after
// `deadline`).
void reply(QLocalSocket *socket, Answer answer, std::chrono::milliseconds deadline)
{
    // Measured before it is encoded: a list of long texts is not copied once more for nothing.
    qint64 size = answer.data.size() + answer.message.size() * 3 + qint64(answer.localClientId.size() + answer.id.size()) + 64;
    for (const ClipItemInfo &entry : answer.entries)
        size += qint64(entry.text.size() + entry.id.size() + entry.format.size() + entry.sourceClientId.size() +
                       entry.deviceName.size() + entry.sourceApp.size()) + 41;
    // An answer over the limit is replaced by a short failure, so the client learns the reason and
    // can ask for less. The message was counted at three bytes per UTF-16 unit, the most UTF-8
    // needs for one.
    const QByteArray payload =
        size <= Frame::kMaxAnswerPayload
            ? encodeAnswer(answer)
            : encodeAnswer(Answer::failure(
                  Status::failed, tr("The answer would be %1 MiB, more than the %2 MiB allowed; ask for "
                                     "fewer entries.")
                                      .arg(size >> 20)
                                      .arg(Frame::kMaxAnswerPayload >> 20)));
    // As a child of the socket the timer dies with it, so it fires only when the client has not
    // taken the answer in time.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    timer->start(deadline);
    socket->write(Frame::encode(FrameKind::answer, payload));
    socket->disconnectFromServer(); // once everything is written
}

} // namespace

void CommandServer::serve(QLocalSocket *socket)
{
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferSize);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Checked before the count goes up, so a refused connection takes no slot and must not release
    // one: with 8 being served, the ninth gets the busy text and leaves the count at 8.
    if (m_connections >= kMaxConnections) {
        reply(socket,
              Answer::failure(Status::failed,
                              tr("Tallybird is busy with %1 other commands; try again.").arg(m_connections)),
              m_answerDeadline);
        return;
    }
    ++m_connections;
    // Tied to the socket's destruction instead of to one way out, so a finished answer, a timeout
    // and a client that leaves all give the slot back exactly once.
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });

    struct Incoming
    {
        QByteArray buffer;
        bool received = false;
    };
    // Shared because the lambda below is copied into the signal connection and also called
    // directly; both copies must see the same buffer and flag.
    auto incoming = std::make_shared<Incoming>();
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort(); // silent or too slow: nothing is answered
        socket->deleteLater();
    });
    // Runs from the start of the connection and is not renewed by arriving bytes, so sending
    // slowly gains no extra time.
    deadline->start(m_requestDeadline);

    const auto read = [this, socket, incoming, deadline] {
        // readyRead can fire again after the frame was taken; the flag holds the connection to one
        // request.
        if (incoming->received)
            return;
        // Never more than one frame's worth (and a byte to see what follows it).
        const qint64 room = Frame::kHeaderSize + Frame::kMaxRequestPayload + 1 - incoming->buffer.size();
        incoming->buffer += socket->read(room);
        const FrameParse parsed = Frame::parse(incoming->buffer, FrameKind::request, Frame::kMaxRequestPayload);
        if (parsed.state == FrameParse::State::incomplete)
            return;
        incoming->received = true;
        incoming->buffer.clear();
        // From here on the time is the handler's: without the stop, a command running longer than
        // the request deadline would have its connection aborted.
        deadline->stop();
        if (parsed.state == FrameParse::State::malformed) {
            reply(socket, Answer::failure(Status::failed, tr("Malformed request: %1.").arg(parsed.error)),
                  m_answerDeadline);
            return;
        }
        Request request;
        try {
            request = decodeRequest(parsed.payload);
        } catch (const wire::WireError &e) {
            reply(socket,
                  Answer::failure(Status::failed,
                                  tr("Malformed request: %1.").arg(QString::fromUtf8(e.what()))),
                  m_answerDeadline);
            return;
        }
        answer(socket, std::move(request));
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    if (socket->bytesAvailable() > 0)
        read(); // what came before the hand-over
}

QCoro::Task<void> CommandServer::answer(QLocalSocket *socket, Request request)
{
    // Server and socket can both be deleted while this coroutine is suspended. The guarded
    // pointers turn null then and must be checked after a co_await before either is touched.
    QPointer<CommandServer> self(this);
    QPointer<QLocalSocket> connection(socket);
    Answer result;
    try {
        // Ends on the signal or on the timeout, by default after 10 s + 30 s = 40 s, so m_handler
        // is tested again below.
        if (!m_handler)
            co_await qCoro(this, &CommandServer::handlerSet, m_requestDeadline + kStartupWait);
        if (!self)
            co_return;
        if (m_handler) {
            // The copy lives in this coroutine's frame. A handler that is itself a coroutine
            // lambda keeps using its captures while suspended, and they must outlast a replaced
            // m_handler.
            const Handler handler = m_handler;
            result = co_await handler(std::move(request));
        } else {
            result = Answer::failure(Status::failed, tr("Tallybird is still starting; try again in a moment."));
        }
    } catch (...) {
        result = Answer::failure(Status::failed, currentErrorText());
    }
    if (!self || !connection || connection->state() != QLocalSocket::ConnectedState)
        co_return; // the client went away meanwhile
    // Nobody awaits this task, so an exception escaping here would go unnoticed and leave the
    // client waiting; aborting ends the connection instead.
    try {
        reply(connection, std::move(result), m_answerDeadline);
    } catch (...) {
        connection->abort();
    }
}

} // namespace tallybird::cli
