#pragma once

// Runs one command of `tallybird <command> ...` against the running instance: parses it
// (cli_command_line.h), reads standard input for add and forget, asks before clear on a
// terminal, sends the request (cli_client.h) and prints the answer. Results go to standard
// output, messages and errors to standard error. Answers the process's exit code (ExitCode).

#include <QString>
#include <QStringList>

namespace tallybird::cli {

class CommandRunner
{
public:
    // `arguments`: the command and what follows it. `socketPath`: the instance socket.
    static int run(const QStringList &arguments, const QString &socketPath);
};

} // namespace tallybird::cli
