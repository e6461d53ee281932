/*
 * Sends one command to the running instance and blocks until its answer arrives or the exchange
 * fails. send connects, writes the request as one frame, then grows a single buffer and parses it
 * again after each read until the frame is complete or malformed. The payload is decoded last and
 * compared with the command asked. Writing and waiting share one deadline, which starts once the
 * connection stands.
 */
#include "cli_client.h"

#include "cli_frame.h"
#include "single_instance.h"
#include "wire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

namespace tallybird::cli {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::CommandClient", text);
}
} // namespace

ClientResult CommandClient::send(const QString &socketPath, const Request &request, int timeoutMs)
{
    // The state starts as failed, so the returns below that set only an error already report a
    // failure.
    ClientResult result;
    QLocalSocket socket;
    switch (SingleInstance::connectToRunning(socketPath, socket, &result.error)) {
    case SingleInstance::Connection::connected:
        break;
    case SingleInstance::Connection::notRunning:
        result.state = ClientResult::State::notRunning;
        return result;
    case SingleInstance::Connection::refused:
        result.state = ClientResult::State::refused;
        return result;
    }

    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray frame = Frame::encode(FrameKind::request, encodeRequest(request));
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())))) {
            result.error = tr("The running Tallybird did not take the request: %1.").arg(socket.errorString());
            return result;
        }
    }
    QByteArray buffer;
    for (;;) {
        // Room for one byte more than the largest frame: trailing bytes show up as malformed, yet
        // the buffer stays bounded.
        buffer += socket.read(Frame::kHeaderSize + Frame::kMaxAnswerPayload + 1 - buffer.size());
        const FrameParse parsed = Frame::parse(buffer, FrameKind::answer, Frame::kMaxAnswerPayload);
        if (parsed.state == FrameParse::State::malformed) {
            result.error = tr("The running Tallybird's answer is malformed: %1.").arg(parsed.error);
            return result;
        }
        if (parsed.state == FrameParse::State::complete) {
            try {
                result.answer = decodeAnswer(parsed.payload);
            } catch (const wire::WireError &e) {
                result.error = tr("The running Tallybird's answer is malformed: %1.")
                                   .arg(QString::fromUtf8(e.what()));
                return result;
            }
            // Only an ok answer names its command on the wire; any other ends after its message,
            // so there is nothing to compare.
            if (result.answer.status == Status::ok && result.answer.command != request.command) {
                result.error = tr("The running Tallybird answered another command.");
                return result;
            }
            result.state = ClientResult::State::answered;
            return result;
        }
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
            result.error = tr("The running Tallybird closed the connection without an answer.");
            return result;
        }
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            // Bytes that came in before the wait failed are parsed first, so an answer followed at
            // once by a close is not lost.
            if (socket.bytesAvailable() > 0)
                continue;
            result.error = socket.state() == QLocalSocket::ConnectedState
                               ? tr("The running Tallybird did not answer in time.")
                               : tr("The running Tallybird closed the connection without an answer.");
            return result;
        }
    }
}

} // namespace tallybird::cli
