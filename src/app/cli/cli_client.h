#pragma once

// The command line's end of the conversation: connects to the running instance over its
// socket (SingleInstance::connectToRunning: the folder and socket ours, the peer our user),
// sends one request and waits for its answer. Blocking; the command line has no event loop
// to run. Nothing is started and nothing is locked: with no instance running, it says so.

#include "cli_messages.h"

#include <QString>

namespace tallybird::cli {

struct ClientResult
{
    enum class State {
        answered,   // `answer` holds the instance's answer
        notRunning, // no instance listens; `error` says where it looked
        refused,    // the folder, socket or peer is not ours alone; `error` says why
        failed,     // the connection broke, timed out or the answer was malformed
    };
    State state = State::failed;
    Answer answer;
    QString error;
};

class CommandClient
{
public:
    // How long the whole exchange may take: a copy may fetch another device's files first.
    static constexpr int kAnswerTimeoutMs = 120000;

    static ClientResult send(const QString &socketPath, const Request &request,
                             int timeoutMs = kAnswerTimeoutMs);
};

} // namespace tallybird::cli
