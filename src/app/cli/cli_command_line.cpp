/*
 * Turns the words after the program's name into a request, a help text or a usage error, and
 * builds the general help from the same command table. parse looks the command up, sorts the
 * remaining words into options and positional arguments in one pass, and only then checks the
 * values and counts for that command. The first problem found ends the parse with its reason.
 * Nothing is read or sent here: for commands that take standard input the caller still has to fill
 * in the data.
 */
#include "cli_command_line.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace tallybird::cli {

namespace {

// The context string is the key the translations are looked up under, so it has to match the one
// in the translation files; without a translation the English text comes back.
QString tr(const char *text)
{
    return QCoreApplication::translate("tallybird::cli::CommandLine", text);
}

// One row of the help and one accepted command word. A new row also needs its own branch at the
// end of parse: without one, the command would come out as a runnable request that still has its
// default command.
struct CommandSpec
{
    const char *name;
    const char *arguments; // for the help line
    const char *summary;
};

// The order of the help.
constexpr CommandSpec kCommands[] = {
    {"list", "[--limit N] [--json]", "The newest entries (20 unless --limit says otherwise, at most 10000)."},
    {"search", "QUERY [--limit N] [--json]", "The newest entries that match QUERY, as the history's search finds them."},
    {"get", "ID", "Writes the entry's bytes to standard output, exactly as stored."},
    {"copy", "ID", "Puts the entry on the clipboard (without pasting it)."},
    {"add", "[--format FORMAT]", "Adds standard input to the history as an entry of FORMAT: text (the default), files (absolute paths or file URIs, one a line), png, jpeg, gif, webp or tiff. Prints its id."},
    {"delete", "ID...", "Deletes the entries, here and on every device the history syncs with."},
    {"pin", "ID", "Pins the entry: it is kept whatever the history's capacity and age, and through clear."},
    {"unpin", "ID", "Unpins the entry."},
    {"clear", "[--yes]", "Deletes every entry that is not pinned, here and on every device. Asks first on a terminal; without one it needs --yes."},
    {"pause", "[MINUTES]", "Pauses recording for MINUTES (1 to 10080), or until resumed."},
    {"resume", "", "Resumes recording."},
    {"forget", "--text -", "Deletes every entry whose text is standard input (also without one line end after it). The text is never printed."},
};

// The comparison is exact and case-sensitive, so 'List' is not a command.
const CommandSpec *findCommand(const QString &word)
{
    for (const CommandSpec &spec : kCommands)
        if (word == QLatin1String(spec.name))
            return &spec;
    return nullptr;
}

// `text` in lines of at most `width` characters (a longer word stands alone), each after
// `indent`.
QString wrapped(const QString &text, int indent, int width = 80)
{
    // Greedy filling: a word joins the line while indent, line, one blank and word fit the width.
    // With indent 6 and width 80 a line holds up to 74 characters of text. Runs of blanks collapse
    // to one, and the last line is flushed after the loop.
    QString out;
    QString line;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += QString(indent, u' ') + line + u'\n';
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        out += QString(indent, u' ') + line + u'\n';
    return out;
}

// Only the summary is translated; the name and the argument words are shown as they are. The
// summary stands four columns deeper than the command, so at indent 2 it starts after 6 blanks.
QString commandHelp(const CommandSpec &spec, int indent)
{
    QString line = QString(indent, u' ') + QStringLiteral("tallybird %1").arg(QLatin1String(spec.name));
    if (*spec.arguments)
        line += u' ' + QLatin1String(spec.arguments);
    return line + u'\n' + wrapped(tr(spec.summary), indent + 4);
}

// An entry id: 32 hex digits (case is ignored).
std::optional<std::string> parseId(const QString &word)
{
    static const QRegularExpression id(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!id.match(word).hasMatch())
        return std::nullopt;
    // Lower case gives one spelling per id, so an id typed in capitals asks for the same entry.
    return word.toLower().toStdString();
}

std::optional<std::uint32_t> parseNumber(const QString &word, std::uint32_t min, std::uint32_t max)
{
    // At most nine digits keeps the value at or below 999999999, which fits 32 bits, so toUInt
    // cannot overflow. Signs are refused here, while leading zeros pass: '0010' is 10.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(word).hasMatch())
        return std::nullopt;
    const std::uint32_t n = word.toUInt();
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

} // namespace

bool CommandLine::isCommand(const QString &word)
{
    return findCommand(word) != nullptr;
}

QString CommandLine::helpText()
{
    QString text = tr("Commands (to the Tallybird running for this display; none is started for them):") +
                   QStringLiteral("\n");
    for (const CommandSpec &spec : kCommands)
        text += commandHelp(spec, 2);
    // Only the paragraph goes through wrapped. The exit codes are appended as they stand, because
    // wrapping would collapse the blanks that align them. Their numbers have to agree with
    // ExitCode.
    text += u'\n' + wrapped(tr("An ID is the 32-digit id that list, search and add print. --json prints an array of "
                               "objects: id, format, text (text and file entries), copiedAt (ISO 8601, UTC), "
                               "copiedAtMs (ms since 1970), pinned, device, deviceId, size, and sourceApp when known."), 0) +
            u'\n' + tr("Exit codes:") + u'\n' +
            tr("  0  done\n"
               "  1  an error (the running Tallybird's answer says which)\n"
               "  2  a usage error\n"
               "  3  no Tallybird is running\n"
               "  4  no such entry\n"
               "  5  clear was not confirmed; nothing was cleared\n");
    return text;
}

ParsedCommand CommandLine::parse(const QStringList &arguments)
{
    ParsedCommand parsed;
    // Returns a copy of parsed as filled so far, so a usage error may carry half a request;
    // callers have to look at action before using anything else.
    const auto usage = [&parsed](const QString &why) {
        parsed.action = ParsedCommand::Action::usageError;
        parsed.error = why;
        return parsed;
    };
    if (arguments.isEmpty())
        return usage(tr("No command given."));
    // The command has to come first: '--json list' is reported as the unknown command '--json'.
    const CommandSpec *spec = findCommand(arguments.first());
    if (!spec)
        return usage(tr("Unknown command '%1'.").arg(arguments.first()));
    const QString name = QLatin1String(spec->name);

    // Options first, wherever they stand; "--" ends them.
    QStringList positional;
    std::optional<QString> limit;
    std::optional<QString> format;
    std::optional<QString> text;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // A lone '-' is an argument, not an option, and so is everything after '--': 'search --
        // -x' looks for '-x'.
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1String("-")) {
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString option = arg;
        std::optional<QString> value;
        // Only long options split at '=': '--limit=5' becomes '--limit' with the value '5', while
        // '-y=1' stays whole and ends as an unknown option.
        if (const qsizetype eq = arg.indexOf(u'='); arg.startsWith(QLatin1String("--")) && eq > 0) {
            option = arg.left(eq);
            value = arg.mid(eq + 1);
        }
        // Prefers the value after '=', otherwise consumes the next word by advancing the loop's
        // own index. That word is taken whatever it looks like: '--limit --json' makes '--json'
        // the limit, which then fails as a number.
        const auto takeValue = [&]() -> std::optional<QString> {
            if (value)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool listing = name == QLatin1String("list") || name == QLatin1String("search");
        // Help wins as soon as it is reached, before arguments are counted, so 'get --help' works
        // without an ID. An unknown option standing before it is still reported first.
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            parsed.action = ParsedCommand::Action::help;
            parsed.help = tr("Usage:") + u'\n' + commandHelp(*spec, 2);
            return parsed;
        } else if (listing && option == QLatin1String("--limit")) {
            // A repeated option overwrites the earlier value, so the last one counts. The range is
            // checked after the loop.
            limit = takeValue();
            if (!limit)
                return usage(tr("--limit needs a number."));
        } else if (listing && option == QLatin1String("--json") && !value) {
            parsed.json = true;
        } else if (name == QLatin1String("add") && option == QLatin1String("--format")) {
            format = takeValue();
            if (!format)
                return usage(tr("--format needs a format."));
        } else if (name == QLatin1String("clear") && (option == QLatin1String("--yes") || option == QLatin1String("-y")) && !value) {
            parsed.yes = true;
        } else if (name == QLatin1String("forget") && option == QLatin1String("--text")) {
            text = takeValue();
            if (!text)
                return usage(tr("--text needs '-' (the text comes from standard input)."));
        } else {
            // Both texts are filled in by one arg() call, so a '%2' typed inside the option is not
            // mistaken for a placeholder.
            return usage(tr("Unknown option '%1' for %2.").arg(arg, name));
        }
    }

    Request &request = parsed.request;
    const auto wantPositional = [&](qsizetype min, qsizetype max) -> bool {
        return positional.size() >= min && positional.size() <= max;
    };
    // Does no bounds check: the number of arguments has to be verified before this is called.
    const auto idAt = [&](qsizetype i) -> std::optional<std::string> { return parseId(positional[i]); };

    // Only list and search accept --limit, so a value here belongs to one of them. For other
    // commands the default is set too, but encodeRequest leaves it out.
    if (limit) {
        const std::optional<std::uint32_t> n = parseNumber(*limit, 1, kMaxEntries);
        if (!n)
            return usage(tr("--limit takes a number from 1 to %1, not '%2'.").arg(kMaxEntries).arg(*limit));
        request.limit = *n;
    } else {
        request.limit = kDefaultLimit;
    }

    if (name == QLatin1String("list")) {
        request.command = Command::list;
        if (!wantPositional(0, 0))
            return usage(tr("list takes no argument ('%1').").arg(positional.first()));
    } else if (name == QLatin1String("search")) {
        request.command = Command::search;
        if (!wantPositional(1, 1))
            return usage(positional.isEmpty() ? tr("search needs a QUERY.")
                                              : tr("search takes one QUERY; quote a query with blanks."));
        request.data = positional.first().toUtf8();
    } else if (name == QLatin1String("get") || name == QLatin1String("copy") || name == QLatin1String("pin") ||
               name == QLatin1String("unpin")) {
        // pin and unpin are the same command on the wire and differ only in the pinned flag set
        // below. For get and copy the flag is false and is not sent.
        request.command = name == QLatin1String("get")    ? Command::get
                          : name == QLatin1String("copy") ? Command::copy
                                                          : Command::setPinned;
        request.pinned = name == QLatin1String("pin");
        if (!wantPositional(1, 1))
            return usage(tr("%1 needs exactly one ID.").arg(name));
        const std::optional<std::string> id = idAt(0);
        if (!id)
            return usage(tr("'%1' is not an entry id (32 hex digits).").arg(positional.first()));
        request.ids.push_back(*id);
    } else if (name == QLatin1String("delete")) {
        request.command = Command::remove;
        if (positional.isEmpty())
            return usage(tr("delete needs at least one ID."));
        // The same cap as in decodeRequest, checked here so the user gets a usage error instead of
        // a refused request.
        if (positional.size() > qsizetype(kMaxEntries))
            return usage(tr("delete takes at most %1 IDs at once.").arg(kMaxEntries));
        // One bad ID fails the whole command, so no part of the list is deleted.
        for (qsizetype i = 0; i < positional.size(); ++i) {
            const std::optional<std::string> id = idAt(i);
            if (!id)
                return usage(tr("'%1' is not an entry id (32 hex digits).").arg(positional[i]));
            request.ids.push_back(*id);
        }
    } else if (name == QLatin1String("add")) {
        request.command = Command::add;
        // request.data is still empty when parse returns; this flag tells the caller to fill it
        // before sending.
        parsed.readsStdin = true;
        if (!wantPositional(0, 0))
            return usage(tr("add reads standard input and takes no argument ('%1').").arg(positional.first()));
        request.format = ClipFormat::plainText;
        if (format) {
            // The words are matched exactly, so 'PNG' is an unknown format.
            const std::optional<ClipFormat> f = formatFromWord(*format);
            if (!f)
                return usage(tr("Unknown format '%1': text, files, png, jpeg, gif, webp or tiff.").arg(*format));
            request.format = *f;
        }
    } else if (name == QLatin1String("clear")) {
        request.command = Command::clear;
        if (!wantPositional(0, 0))
            return usage(tr("clear takes no argument ('%1').").arg(positional.first()));
    } else if (name == QLatin1String("pause")) {
        request.command = Command::pause;
        if (!wantPositional(0, 1))
            return usage(tr("pause takes at most one argument, the minutes."));
        // Without an argument, minutes keeps the default from Request. An explicit 0 is refused,
        // so it cannot stand for an open-ended pause.
        if (!positional.isEmpty()) {
            const std::optional<std::uint32_t> minutes = parseNumber(positional.first(), 1, kMaxPauseMinutes);
            if (!minutes)
                return usage(tr("pause takes minutes from 1 to %1, not '%2'.").arg(kMaxPauseMinutes).arg(positional.first()));
            request.minutes = *minutes;
        }
    } else if (name == QLatin1String("resume")) {
        request.command = Command::resume;
        if (!wantPositional(0, 0))
            return usage(tr("resume takes no argument ('%1').").arg(positional.first()));
    } else if (name == QLatin1String("forget")) {
        request.command = Command::forget;
        parsed.readsStdin = true;
        // The text itself is not accepted as an argument: only '-' passes. The error does not
        // repeat what was typed.
        if (!text || *text != QLatin1String("-") || !wantPositional(0, 0))
            return usage(tr("forget takes the text from standard input only: forget --text -"));
    }
    return parsed;
}

} // namespace tallybird::cli
