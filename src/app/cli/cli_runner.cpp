/*
 * Takes one command from its arguments to an exit code. After parsing, run fills the request from
 * standard input where the command needs it, confirms a clear, sends the request through exchange
 * and prints the result by command. Input and confirmation come before the main request, so a
 * rejected input or a declined prompt changes nothing in the history. exchange turns connection
 * failures and answers other than ok into an error text and an exit code, so the final switch
 * deals with successful answers only.
 */
#include "cli_runner.h"

#include "cli_client.h"
#include "cli_command_line.h"
#include "cli_output.h"
#include "clip_item_manager.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <optional>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

namespace tallybird::cli {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::CommandRunner", text);
}

void printError(const QString &text)
{
    std::fprintf(stderr, "tallybird: %s\n", qUtf8Printable(text));
}

void printOut(const QString &text)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(text));
}

// The explicit length lets NUL bytes through, which printOut would stop at. The flush is part of
// the check: fwrite may only fill the buffer, and a full disk or closed pipe can first show when
// it is flushed.
bool writeOut(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
           std::fflush(stdout) == 0;
}

bool stdinIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDIN_FILENO) == 1;
#else
    return _isatty(_fileno(stdin)) != 0;
#endif
}

// The terminal's columns, or COLUMNS when standard output is not a terminal; 0: no cut.
int outputWidth()
{
#if defined(Q_OS_UNIX)
    struct winsize size = {};
    // A terminal may report zero columns; that case falls through to COLUMNS as well.
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    // Gives 0 when the variable is unset or not a number, which EntryOutput::lines takes as "do
    // not cut".
    return qEnvironmentVariableIntValue("COLUMNS");
}

// All of standard input, up to `limit` bytes; none when there is more (or it cannot be read).
std::optional<QByteArray> readStdin(qsizetype limit, bool *tooLarge)
{
#if defined(Q_OS_WIN)
    // In text mode the C library would turn CRLF into LF and take Ctrl-Z as the end of input,
    // which would damage image bytes.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    QByteArray data;
    char chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        data.append(chunk, qsizetype(n));
        // Checked after each chunk, so at most one chunk beyond the limit is ever held. Input of
        // exactly `limit` bytes passes; one byte more is refused.
        if (data.size() > limit) {
            *tooLarge = true;
            return std::nullopt;
        }
        // fread returns less than asked only at the end or on an error, and ferror tells the two
        // apart. Input of exactly 65536 bytes needs a second read, which returns 0 and ends the
        // loop.
        if (n < sizeof chunk) {
            if (std::ferror(stdin))
                return std::nullopt;
            return data;
        }
    }
}

int exitCode(ExitCode code)
{
    return int(code);
}

// Sends `request`; on anything but an ok answer prints why and sets `code`.
std::optional<Answer> exchange(const QString &socketPath, const Request &request, int *code)
{
    const ClientResult result = CommandClient::send(socketPath, request);
    switch (result.state) {
    case ClientResult::State::answered:
        break;
    case ClientResult::State::notRunning:
        printError(result.error + u' ' + tr("Start Tallybird first."));
        *code = exitCode(ExitCode::notRunning);
        return std::nullopt;
    case ClientResult::State::refused:
    case ClientResult::State::failed:
        printError(result.error);
        *code = exitCode(ExitCode::error);
        return std::nullopt;
    }
    // notFound has an exit code of its own, so a script can tell a missing entry from other
    // failures. `code` is written on failure only; the caller's initial ok stands otherwise.
    switch (result.answer.status) {
    case Status::ok:
        return result.answer;
    case Status::notFound:
        printError(result.answer.message);
        *code = exitCode(ExitCode::noSuchEntry);
        return std::nullopt;
    case Status::failed:
        break;
    }
    printError(result.answer.message);
    *code = exitCode(ExitCode::error);
    return std::nullopt;
}

QString entriesText(std::uint32_t n)
{
    return n == 1 ? tr("1 entry") : tr("%1 entries").arg(n);
}

} // namespace

int CommandRunner::run(const QStringList &arguments, const QString &socketPath)
{
    ParsedCommand parsed = CommandLine::parse(arguments);
    switch (parsed.action) {
    case ParsedCommand::Action::help:
        std::fputs(qUtf8Printable(parsed.help), stdout);
        return exitCode(ExitCode::ok);
    case ParsedCommand::Action::usageError:
        printError(parsed.error);
        std::fprintf(stderr, "%s\n", qUtf8Printable(tr("Run 'tallybird --help' for the commands.")));
        return exitCode(ExitCode::usage);
    case ParsedCommand::Action::run:
        break;
    }
    Request &request = parsed.request;
    int code = exitCode(ExitCode::ok);

    if (parsed.readsStdin) {
        bool tooLarge = false;
        // The limit is the one CommandService::add applies too, so oversized input is refused
        // before anything is sent.
        const std::optional<QByteArray> input = readStdin(ClipItemManager::kMaxStoredBytes, &tooLarge);
        if (!input) {
            printError(tooLarge ? tr("Standard input is larger than the %1 MiB an entry may hold.")
                                      .arg(ClipItemManager::kMaxStoredBytes >> 20)
                                : tr("Standard input cannot be read."));
            return exitCode(ExitCode::error);
        }
        if (input->isEmpty()) {
            printError(tr("Standard input is empty."));
            return exitCode(ExitCode::usage);
        }
        request.data = *input;
    }

    if (request.command == Command::clear && !parsed.yes) {
        if (!stdinIsTerminal()) {
            printError(tr("clear asks before it deletes, and there is no terminal to ask on: run "
                          "'tallybird clear --yes' to clear without asking."));
            return exitCode(ExitCode::usage);
        }
        // The count is a request of its own, sent before the prompt. Entries may come or go while
        // the user decides, so the closing message uses the number the clear itself returns, not
        // this one.
        Request countRequest;
        countRequest.command = Command::count;
        const std::optional<Answer> counted = exchange(socketPath, countRequest, &code);
        if (!counted)
            return code;
        if (counted->count == 0) {
            printOut(tr("There is nothing to clear."));
            return exitCode(ExitCode::ok);
        }
        // The flag means the count stopped at its maximum: with 10000 entries fetched, 40 of them
        // pinned, the prompt says "9960 or more".
        const QString n = counted->flag ? tr("%1 or more").arg(counted->count) : QString::number(counted->count);
        std::fprintf(stderr, "%s", qUtf8Printable(tr("Clear %1 entries? [y/N] ").arg(n)));
        std::fflush(stderr);
        char line[64] = {};
        // End of input leaves the zeroed buffer empty and counts as a no, as does any reply other
        // than "y" or "yes" after trimming and lowercasing; " YES " is accepted.
        const bool answered = std::fgets(line, sizeof line, stdin) != nullptr;
        const QString reply = QString::fromLocal8Bit(line).trimmed().toLower();
        if (!answered || (reply != QLatin1String("y") && reply != QLatin1String("yes"))) {
            printOut(tr("Nothing was cleared."));
            return exitCode(ExitCode::declined);
        }
    }

    const std::optional<Answer> answer = exchange(socketPath, request, &code);
    if (!answer)
        return code;

    switch (request.command) {
    case Command::list:
    case Command::search:
        if (!writeOut(parsed.json ? EntryOutput::json(answer->entries, answer->localClientId)
                                  : EntryOutput::lines(answer->entries, outputWidth()))) {
            printError(tr("Standard output cannot be written."));
            return exitCode(ExitCode::error);
        }
        break;
    case Command::get:
        // The bytes go out as received, with no line end added, so redirecting them to a file
        // reproduces the entry exactly.
        if (!writeOut(answer->data)) {
            printError(tr("Standard output cannot be written."));
            return exitCode(ExitCode::error);
        }
        break;
    case Command::copy:
        printOut(tr("The entry is on the clipboard."));
        break;
    case Command::add:
        printOut(QString::fromStdString(answer->id));
        break;
    case Command::remove:
        // The total counts different ids: for "a a b" with b missing it is 2 and the count is 1,
        // so one id is reported as naming no entry. The entries that were found stay deleted
        // although the exit code is noSuchEntry.
        if (answer->count < answer->total) {
            printError(tr("Deleted %1; %2 of the ids named no entry.")
                           .arg(entriesText(answer->count))
                           .arg(answer->total - answer->count));
            return exitCode(ExitCode::noSuchEntry);
        }
        printOut(tr("Deleted %1.").arg(entriesText(answer->count)));
        break;
    case Command::setPinned:
        printOut(request.pinned ? tr("Pinned.") : tr("Unpinned."));
        break;
    case Command::clear:
        printOut(tr("Cleared %1.").arg(entriesText(answer->count)));
        break;
    case Command::pause:
        // Zero stands for a pause without an end, not for a time in 1970.
        printOut(answer->time == 0
                     ? tr("Recording is paused until resumed.")
                     : tr("Recording is paused until %1.")
                           .arg(QDateTime::fromMSecsSinceEpoch(answer->time).toString(QStringLiteral("HH:mm"))));
        break;
    case Command::resume:
        printOut(answer->flag ? tr("Recording resumed.") : tr("Recording was not paused."));
        break;
    case Command::forget:
        printOut(tr("Forgot %1.").arg(entriesText(answer->count)));
        break;
    case Command::count:
        printOut(QString::number(answer->count));
        break;
    }
    return code;
}

} // namespace tallybird::cli
