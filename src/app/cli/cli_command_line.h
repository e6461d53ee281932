#pragma once

// The words of `tallybird <command> ...`: which commands there are, their options, and the
// request each one becomes. Parsing only, no input or output: cli_runner.h runs the result.
// Strict: an unknown option, a missing or extra argument, a limit or id that is not one, is a
// usage error with the reason.

#include "cli_messages.h"

#include <QString>
#include <QStringList>

namespace tallybird::cli {

// The exit codes of a command; stable, documented in --help and the README.
enum class ExitCode {
    ok = 0,
    error = 1,       // the running instance answered an error, or the connection failed
    usage = 2,       // the command line is wrong
    notRunning = 3,  // no Tallybird runs for this display
    noSuchEntry = 4, // an entry named is not in the history
    declined = 5,    // clear was not confirmed: nothing was done
};

struct ParsedCommand
{
    enum class Action { run, help, usageError };
    Action action = Action::run;
    Request request;
    bool json = false;      // list, search
    bool yes = false;       // clear: no question asked
    bool readsStdin = false; // add, forget: request.data comes from stdin
    QString error;          // usageError: why
    QString help;           // help: the command's own help
};

class CommandLine
{
public:
    // Whether `word` names a command (the first argument decides between the command line and
    // starting the app).
    static bool isCommand(const QString &word);

    // `arguments`: the command and what follows it (without the program's name).
    static ParsedCommand parse(const QStringList &arguments);

    // The commands, their options and the exit codes, for --help.
    static QString helpText();

    static constexpr std::uint32_t kDefaultLimit = 20;
};

} // namespace tallybird::cli
