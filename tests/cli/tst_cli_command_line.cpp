// `tallybird <command> ...` read into requests, and the entries printed: a table of command
// lines that must become exactly their request, a table of mistakes that must be usage errors
// with the reason, the JSON fields a program reads and the lines a person reads.

#include "cli_command_line.h"
#include "cli_output.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tallybird;
using namespace tallybird::cli;

Q_DECLARE_METATYPE(tallybird::cli::Request)

namespace {
const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

Request request(Command command, std::uint32_t limit = CommandLine::kDefaultLimit)
{
    Request r;
    r.command = command;
    r.limit = limit;
    return r;
}

ClipItemInfo info(const std::string &id, const std::string &format, const QByteArray &text,
                  qint64 copiedAt = 0)
{
    ClipItemInfo e;
    e.id = id;
    e.format = format;
    e.text = Bytes(text.begin(), text.end());
    e.size = text.size();
    e.copiedAt = copiedAt;
    return e;
}
} // namespace

class CliCommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void commandLinesBecomeRequests_data();
    void commandLinesBecomeRequests();
    void mistakesAreUsageErrors_data();
    void mistakesAreUsageErrors();
    void helpIsPerCommand();
    void jsonCarriesTheFields();
    void linesAreCutToTheWidth();
};

void CliCommandLineTest::commandLinesBecomeRequests_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Request>("expected");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("readsStdin");

    QTest::newRow("list") << QStringList{"list"} << request(Command::list) << false << false << false;
    QTest::newRow("list --limit 5 --json") << QStringList{"list", "--limit", "5", "--json"}
                                           << request(Command::list, 5) << true << false << false;
    QTest::newRow("list --json --limit=10000") << QStringList{"list", "--json", "--limit=10000"}
                                               << request(Command::list, 10000) << true << false << false;
    Request r = request(Command::search, 3);
    r.data = QStringLiteral("café au lait").toUtf8();
    QTest::newRow("search with options after") << QStringList{"search", "café au lait", "--limit", "3"} << r
                                               << false << false << false;
    r = request(Command::search);
    r.data = "--json";
    QTest::newRow("search for an option's word after --") << QStringList{"search", "--", "--json"} << r << false
                                                           << false << false;
    r = request(Command::get);
    r.ids = {kId.toStdString()};
    QTest::newRow("get, upper-case id") << QStringList{"get", kId.toUpper()} << r << false << false << false;
    r.command = Command::copy;
    QTest::newRow("copy") << QStringList{"copy", kId} << r << false << false << false;
    r.command = Command::setPinned;
    r.pinned = true;
    QTest::newRow("pin") << QStringList{"pin", kId} << r << false << false << false;
    r.pinned = false;
    QTest::newRow("unpin") << QStringList{"unpin", kId} << r << false << false << false;
    r = request(Command::remove);
    r.ids = {kId.toStdString(), "ffffffffffffffffffffffffffffffff"};
    QTest::newRow("delete two") << QStringList{"delete", kId, "ffffffffffffffffffffffffffffffff"} << r << false
                                << false << false;
    r = request(Command::add);
    QTest::newRow("add") << QStringList{"add"} << r << false << false << true;
    r.format = ClipFormat::png;
    QTest::newRow("add --format png") << QStringList{"add", "--format", "png"} << r << false << false << true;
    r.format = ClipFormat::fileList;
    QTest::newRow("add --format=files") << QStringList{"add", "--format=files"} << r << false << false << true;
    QTest::newRow("clear") << QStringList{"clear"} << request(Command::clear) << false << false << false;
    QTest::newRow("clear --yes") << QStringList{"clear", "--yes"} << request(Command::clear) << false << true
                                 << false;
    QTest::newRow("clear -y") << QStringList{"clear", "-y"} << request(Command::clear) << false << true << false;
    QTest::newRow("pause") << QStringList{"pause"} << request(Command::pause) << false << false << false;
    r = request(Command::pause);
    r.minutes = 10080;
    QTest::newRow("pause 10080") << QStringList{"pause", "10080"} << r << false << false << false;
    QTest::newRow("resume") << QStringList{"resume"} << request(Command::resume) << false << false << false;
    QTest::newRow("forget --text -") << QStringList{"forget", "--text", "-"} << request(Command::forget) << false
                                     << false << true;
}

void CliCommandLineTest::commandLinesBecomeRequests()
{
    QFETCH(QStringList, args);
    QFETCH(Request, expected);
    QFETCH(bool, json);
    QFETCH(bool, yes);
    QFETCH(bool, readsStdin);
    QVERIFY(CommandLine::isCommand(args.first()));
    const ParsedCommand parsed = CommandLine::parse(args);
    QVERIFY2(parsed.action == ParsedCommand::Action::run, qPrintable(parsed.error));
    QVERIFY(parsed.request == expected);
    QCOMPARE(parsed.json, json);
    QCOMPARE(parsed.yes, yes);
    QCOMPARE(parsed.readsStdin, readsStdin);
}

void CliCommandLineTest::mistakesAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown command") << QStringList{"lsit"} << "Unknown command 'lsit'";
    QTest::newRow("limit 0") << QStringList{"list", "--limit", "0"} << "from 1 to 10000";
    QTest::newRow("limit 10001") << QStringList{"list", "--limit=10001"} << "from 1 to 10000";
    QTest::newRow("limit not a number") << QStringList{"list", "--limit", "ten"} << "'ten'";
    QTest::newRow("limit negative") << QStringList{"list", "--limit=-5"} << "'-5'";
    QTest::newRow("limit without value") << QStringList{"list", "--limit"} << "needs a number";
    QTest::newRow("an option of another command") << QStringList{"get", kId, "--json"} << "Unknown option '--json'";
    QTest::newRow("a value for a flag") << QStringList{"list", "--json=yes"} << "Unknown option";
    QTest::newRow("list with an argument") << QStringList{"list", "x"} << "no argument";
    QTest::newRow("search without a query") << QStringList{"search"} << "needs a QUERY";
    QTest::newRow("search with two words") << QStringList{"search", "a", "b"} << "quote";
    QTest::newRow("get without id") << QStringList{"get"} << "exactly one ID";
    QTest::newRow("pin with two ids") << QStringList{"pin", kId, kId} << "exactly one ID";
    QTest::newRow("an id too short") << QStringList{"copy", "0123"} << "not an entry id";
    QTest::newRow("an id with a non-hex digit") << QStringList{"delete", kId, QString(kId).replace(0, 1, "g")}
                                                << "not an entry id";
    QTest::newRow("delete without ids") << QStringList{"delete"} << "at least one ID";
    QTest::newRow("unknown format") << QStringList{"add", "--format", "bmp"} << "Unknown format 'bmp'";
    QTest::newRow("add with an argument") << QStringList{"add", "file.txt"} << "standard input";
    QTest::newRow("pause 0") << QStringList{"pause", "0"} << "from 1 to 10080";
    QTest::newRow("pause 10081") << QStringList{"pause", "10081"} << "from 1 to 10080";
    QTest::newRow("pause 1.5") << QStringList{"pause", "1.5"} << "'1.5'";
    QTest::newRow("forget without --text") << QStringList{"forget"} << "forget --text -";
    QTest::newRow("forget with a text argument") << QStringList{"forget", "--text", "hunter2"} << "forget --text -";
    QTest::newRow("clear with an argument") << QStringList{"clear", "all"} << "no argument";
}

void CliCommandLineTest::mistakesAreUsageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const ParsedCommand parsed = CommandLine::parse(args);
    QCOMPARE(parsed.action, ParsedCommand::Action::usageError);
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
    // A text given in place of stdin is never echoed back.
    QVERIFY(!parsed.error.contains(QStringLiteral("hunter2")));
}

void CliCommandLineTest::helpIsPerCommand()
{
    const ParsedCommand parsed = CommandLine::parse({"search", "--help"});
    QCOMPARE(parsed.action, ParsedCommand::Action::help);
    QVERIFY(parsed.help.contains(QStringLiteral("tallybird search QUERY [--limit N] [--json]")));
    QVERIFY(!parsed.help.contains(QStringLiteral("tallybird list")));
    // The overall help names every command and every exit code.
    const QString all = CommandLine::helpText();
    for (const char *word : {"list", "search", "get", "copy", "add", "delete", "pin", "unpin", "clear", "pause",
                             "resume", "forget"})
        QVERIFY2(all.contains(QStringLiteral("tallybird %1").arg(QLatin1String(word))), word);
    for (int code = 0; code <= 5; ++code)
        QVERIFY(all.contains(QStringLiteral("  %1  ").arg(code)));
}

void CliCommandLineTest::jsonCarriesTheFields()
{
    ClipItemInfo here = info("aa", "text-value (std-13)", "line one\nline two", 1767225600123);
    here.pinned = true;
    here.sourceApp = "kate";
    ClipItemInfo remote = info("bb", "file (PNG)", {}, 0);
    remote.size = 2048;
    remote.sourceClientId = "laptop-id";
    remote.deviceName = "Laptop";
    ClipItemInfo files = info("cc", "uri-value (std-15)", "file:///tmp/a b.txt");
    files.sourceClientId = "this-id"; // this device named by its id
    const QJsonDocument doc = QJsonDocument::fromJson(EntryOutput::json({here, remote, files}, "this-id"));
    QVERIFY(doc.isArray());
    const QJsonArray a = doc.array();
    QCOMPARE(a.size(), 3);
    const QJsonObject first = a[0].toObject();
    QCOMPARE(first["id"].toString(), QStringLiteral("aa"));
    QCOMPARE(first["format"].toString(), QStringLiteral("text"));
    QCOMPARE(first["text"].toString(), QStringLiteral("line one\nline two"));
    QCOMPARE(first["copiedAt"].toString(), QStringLiteral("2026-01-01T00:00:00.123Z"));
    QCOMPARE(first["copiedAtMs"].toDouble(), 1767225600123.0);
    QCOMPARE(first["pinned"].toBool(), true);
    QCOMPARE(first["device"].toString(), QStringLiteral("this device"));
    QCOMPARE(first["deviceId"].toString(), QStringLiteral("this-id"));
    QCOMPARE(first["sourceApp"].toString(), QStringLiteral("kate"));
    const QJsonObject second = a[1].toObject();
    QCOMPARE(second["format"].toString(), QStringLiteral("png"));
    QVERIFY(!second.contains("text")); // images have none
    QVERIFY(!second.contains("sourceApp"));
    QCOMPARE(second["pinned"].toBool(), false);
    QCOMPARE(second["device"].toString(), QStringLiteral("Laptop"));
    QCOMPARE(second["deviceId"].toString(), QStringLiteral("laptop-id"));
    QCOMPARE(second["size"].toDouble(), 2048.0);
    const QJsonObject third = a[2].toObject();
    QCOMPARE(third["format"].toString(), QStringLiteral("files"));
    QCOMPARE(third["text"].toString(), QStringLiteral("file:///tmp/a b.txt"));
    QCOMPARE(third["device"].toString(), QStringLiteral("this device"));
    // No entries: an empty array, still JSON.
    QVERIFY(QJsonDocument::fromJson(EntryOutput::json({}, "x")).array().isEmpty());
}

void CliCommandLineTest::linesAreCutToTheWidth()
{
    const qint64 at = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toMSecsSinceEpoch(); // local time
    const std::string id(32, 'a');
    ClipItemInfo pinned = info(id, "text-value (std-13)", "first\tline " + QByteArray(100, 'x') + "\nsecond", at);
    pinned.pinned = true;
    ClipItemInfo picture = info(id, "file (PNG)", {}, at);
    picture.size = 2048;
    ClipItemInfo files = info(id, "uri-value (std-15)", "file:///tmp/a b.txt\nfile:///tmp/c\nfile:///tmp/d", at);
    ClipItemInfo wide = info(id, "text-value (std-13)", QStringLiteral("a😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀").toUtf8(), at);

    const QStringList lines = QString::fromUtf8(EntryOutput::lines({pinned, picture, files, wide}, 90)).split(u'\n');
    QCOMPARE(lines.size(), 5); // and the last line end
    const QString head = QString::fromStdString(id) + QStringLiteral("  2026-03-04 05:06  ");
    QCOMPARE(lines[0].left(head.size() + 3), head + QStringLiteral("*  "));
    QCOMPARE(lines[0].size(), 90);
    QVERIFY(lines[0].endsWith(QChar(0x2026)));
    QVERIFY(lines[0].contains(QStringLiteral("first line x"))); // the tab as a blank, the first line only
    QCOMPARE(lines[1], head + QStringLiteral("   [png image, 2.00 KiB]"));
    QCOMPARE(lines[2], head + QStringLiteral("   /tmp/a b.txt (+2 more)"));
    // Not cut inside a character made of two UTF-16 units.
    QCOMPARE(lines[3].size(), 89);
    QVERIFY(lines[3].endsWith(QStringLiteral("😀…")));
    // Width 0 (not a terminal): the whole first line.
    QVERIFY(QString::fromUtf8(EntryOutput::lines({pinned}, 0)).contains(QByteArray(100, 'x')));
}

QTEST_GUILESS_MAIN(CliCommandLineTest)
#include "tst_cli_command_line.moc"
