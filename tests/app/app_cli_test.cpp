// Every command of `tallybird <command> ...` against the real app, started as a user would on
// the test display with private data and runtime folders, and the clipboard seen from outside
// (xclip): what each command prints and answers with, --json parsed, the exit codes, what
// reaches the history and the clipboard. Also: no instance, malformed frames sent straight to
// the instance, and a second local user who is refused.

#include "app_process.h"
#include "cli_frame.h"
#include "cli_messages.h"
#include "foreign_user.h"
#include "test_env.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// What one finished command left behind. The code stays -1 when the program could not be started,
// ran past its time limit or crashed, and since the tests compare with exit codes from 0 to 5,
// such a run never passes for a real answer.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Computes the id the app should give an entry: the MD5 of the format's bytes directly followed by
// the data, as 32 lowercase hex digits. For "alpha" as text the hashed bytes are "text-value
// (std-13)alpha", with no separator in between.
QString contentId(const char *format, const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(format) + data, QCryptographicHash::Md5).toHex());
}

constexpr char kText[] = "text-value (std-13)";

// A foreign X client holding the clipboard (xclip -quiet), stopped by its PID at the end.
struct XclipOwner
{
    QProcess process;
    explicit XclipOwner(const QByteArray &text)
    {
        // -quiet keeps xclip in the foreground. Without it xclip forks and the child holds the
        // selection, so the process stopped in the destructor would no longer be the owner.
        process.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"});
        if (process.waitForStarted(5000)) {
            process.write(text);
            // xclip reads its input to the end before it offers the text, so the selection is not
            // taken until this channel closes.
            process.closeWriteChannel();
        }
    }
    ~XclipOwner()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Asks whoever owns the clipboard now for its text, through a separate X client. A failed or late
// read gives what arrived so far, possibly nothing, so callers poll rather than trust one read.
QByteArray clipboardText()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
    xclip.waitForFinished(5000);
    return xclip.readAllStandardOutput();
}

} // namespace

// Qt Test runs the slots in the order declared here, and they share one running app and one
// history. The entries added by addListSearchAndGet are used by the copy and pin tests, and the
// pin left on alpha is what clearAsksOnATerminalOnly expects to survive, so moving or removing a
// slot can break later ones.
class AppCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutAnInstanceNothingStarts();
    void addListSearchAndGet();
    void copyPutsTheEntryOnTheClipboard();
    void pinDeleteAndMissingEntries();
    void forgetNeverPrintsTheText();
    void pauseAndResumeRecording();
    void clearAsksOnATerminalOnly();
    void mistakesAreUsageErrors();
    void malformedFramesAreAnsweredAndTheAppGoesOn();
    void anotherLocalUserIsRefused();

private:
    Run cli(const QStringList &args, const QByteArray &input = {}, const QProcessEnvironment *env = nullptr) const;
    QJsonArray listJson(const QStringList &extra = {}) const;
    // The ids of the entries whose text is `text`.
    QStringList idsOf(const QByteArray &text) const;
    QString socketPath() const;

    // Given to the app and, unless a test passes its own, to each command. The two meet only
    // because XDG_RUNTIME_DIR and DISPLAY, from which the socket path is built, are the same for
    // both.
    QProcessEnvironment m_env;
    // Declared before m_app, so that even without cleanupTestCase the app is destroyed before the
    // folder holding its socket.
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<AppProcess> m_app;
    // The encoded image, kept as bytes because it serves both as the input of add and as the exact
    // output expected from get.
    QByteArray m_png;
};

void AppCliTest::initTestCase()
{
    isolateEnvironment();
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "x11 tests need the test run's DISPLAY");
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    QVERIFY(::chmod(QFile::encodeName(m_runtime->path()).constData(), 0700) == 0);
    m_env = appEnvironment(QStringLiteral(TALLYBIRD_TEST_CORE_DIR));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    // Keeps the app on the X display, where xclip reads and writes the clipboard.
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A width inherited from the caller's shell would change how plain lists are cut; the one test
    // that checks the width sets its own.
    m_env.remove(QStringLiteral("COLUMNS"));

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&m_png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));

    m_app = std::make_unique<AppProcess>();
    m_app->process.setProcessEnvironment(m_env);
    // The app's own messages go to the test log, which helps when it fails to come up.
    m_app->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_app->process.start(QStringLiteral(TALLYBIRD_APP_PATH), {QStringLiteral("--hidden")});
    QVERIFY(m_app->process.waitForStarted(5000));
    // Up once it answers; requests that come while it starts wait for it.
    QDeadlineTimer deadline(30000);
    Run run;
    do {
        run = cli({QStringLiteral("list")});
        // Exit code 3 means no instance answers yet, the one result worth retrying. Any other
        // code, including -1 for a program that will not start, ends the loop and is judged below.
        if (run.code != 3)
            break;
        QTest::qWait(200);
    } while (!deadline.hasExpired());
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray()); // an empty history prints nothing
}

void AppCliTest::cleanupTestCase()
{
    m_app.reset();
}

// Rebuilds the socket path for tests that talk to the app without its command line. Characters of
// DISPLAY outside the listed set become underscores, so ":99.0" gives "instance-_99.0.sock". This
// has to stay in step with the name the app uses.
QString AppCliTest::socketPath() const
{
    QString display = m_env.value(QStringLiteral("DISPLAY"));
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return m_runtime->path() + QStringLiteral("/tallybird/instance-%1.sock").arg(display);
}

// Runs one command to its end and collects its output. With no env given it uses m_env and so
// reaches the shared app. A start failure or a timeout returns the untouched Run with code -1 and
// empty output.
Run AppCliTest::cli(const QStringList &args, const QByteArray &input, const QProcessEnvironment *env) const
{
    QProcess process;
    process.setProcessEnvironment(env ? *env : m_env);
    process.start(QStringLiteral(TALLYBIRD_APP_PATH), args);
    Run run;
    if (!process.waitForStarted(5000))
        return run;
    process.write(input);
    // Commands that read standard input wait for its end, so it is closed even when the input is
    // empty. Being a pipe, it is also no terminal, which the clear test relies on.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    // After a crash exitCode() has no useful meaning, so it is replaced by -1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs list --json with the extra options appended. A failing command is logged with its code and
// error text, and output that is not a JSON array comes back as an empty array.
QJsonArray AppCliTest::listJson(const QStringList &extra) const
{
    const Run run = cli(QStringList{QStringLiteral("list"), QStringLiteral("--json")} + extra);
    if (run.code != 0)
        qWarning("list --json: %d %s", run.code, run.err.constData());
    return QJsonDocument::fromJson(run.out).array();
}

// Compares whole texts as UTF-8 bytes, so "correct horse" does not match "correct horse battery".
// The high explicit limit keeps the default length of a list from hiding older entries.
QStringList AppCliTest::idsOf(const QByteArray &text) const
{
    QStringList ids;
    for (const QJsonValue &v : listJson({QStringLiteral("--limit"), QStringLiteral("10000")}))
        if (v.toObject()[QLatin1String("text")].toString().toUtf8() == text)
            ids << v.toObject()[QLatin1String("id")].toString();
    return ids;
}

void AppCliTest::withoutAnInstanceNothingStarts()
{
    QTemporaryDir otherRuntime;
    QVERIFY(::chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700) == 0);
    // Only the runtime folder differs from the shared environment, so the app that is running
    // elsewhere must not be found from here.
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
    // clear carries --yes because without it the missing terminal would give code 2, which would
    // hide the 3 expected here.
    for (const QStringList &args : {QStringList{"list"}, QStringList{"clear", "--yes"}, QStringList{"pause"}}) {
        const Run run = cli(args, {}, &env);
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains("No Tallybird is running"), run.err.constData());
        QCOMPARE(run.out, QByteArray());
    }
    QVERIFY(QDir(otherRuntime.path()).isEmpty()); // no folder, lock or socket made
}

void AppCliTest::addListSearchAndGet()
{
    QTemporaryDir files;
    // Only the name is needed, no file is created. The space in it shows in the checks below that
    // the stored address keeps it unescaped.
    const QString path = files.filePath(QStringLiteral("notes a.txt"));
    // The inputs cover plain text, a two-byte character with a line break, and a path ended by a
    // newline. The newline is not part of the files entry, as the expected id and text show.
    const QByteArray inputs[] = {"alpha", QByteArray("beta \xc3\xa9\nsecond line"), path.toUtf8() + '\n'};
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const Run run = cli(i == 2 ? QStringList{"add", "--format", "files"} : QStringList{"add"}, inputs[i]);
        QVERIFY2(run.code == 0, run.err.constData());
        ids << QString::fromLatin1(run.out.trimmed());
        QTest::qWait(20); // a later copy time for each
    }
    QCOMPARE(ids[0], contentId(kText, "alpha"));
    QCOMPARE(ids[2], contentId("uri-value (std-15)", "file://" + path.toUtf8()));
    const Run png = cli({"add", "--format", "png"}, m_png);
    QVERIFY2(png.code == 0, png.err.constData());
    ids << QString::fromLatin1(png.out.trimmed());

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonArray all = listJson();
    QCOMPARE(all.size(), 4);
    // Newest first, with the fields a program reads.
    const QStringList formats{"png", "files", "text", "text"};
    // ids is in the order of adding (alpha, beta, files, png) and the list is newest first, so row
    // i belongs to ids[3 - i]: row 0 is the png and row 3 is alpha.
    for (int i = 0; i < 4; ++i) {
        const QJsonObject e = all[i].toObject();
        QCOMPARE(e["id"].toString(), ids[3 - i]);
        QCOMPARE(e["format"].toString(), formats[i]);
        QCOMPARE(e["pinned"].toBool(), false);
        QVERIFY(!e["device"].toString().isEmpty());
        QVERIFY(!e["deviceId"].toString().isEmpty());
        const QDateTime at = QDateTime::fromString(e["copiedAt"].toString(), Qt::ISODateWithMs);
        // The text form must name UTC itself and agree with copiedAtMs to the millisecond. The
        // one-minute window around now then catches a wrong unit or a time zone shift that both
        // forms share.
        QCOMPARE(at.timeSpec(), Qt::UTC);
        QCOMPARE(at.toMSecsSinceEpoch(), qint64(e["copiedAtMs"].toDouble()));
        QVERIFY(qAbs(now - at.toMSecsSinceEpoch()) < 60000);
    }
    // An image has no text field at all, and reports its size in bytes instead.
    QVERIFY(!all[0].toObject().contains("text"));
    QCOMPARE(all[0].toObject()["size"].toDouble(), double(m_png.size()));
    QCOMPARE(all[1].toObject()["text"].toString(), QStringLiteral("file://") + path);
    QCOMPARE(all[2].toObject()["text"].toString(), QStringLiteral("beta é\nsecond line"));

    QCOMPARE(listJson({"--limit", "2"}).size(), 2);
    // The word stands only in the second line of beta, so a hit shows that search covers more than
    // the line the plain list prints.
    const Run found = cli({"search", "second", "--json"});
    QCOMPARE(found.code, 0);
    const QJsonArray hits = QJsonDocument::fromJson(found.out).array();
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].toObject()["id"].toString(), ids[1]);

    // Plain lines: one an entry, cut to the width, the first line of the text only.
    QProcessEnvironment narrow = m_env;
    narrow.insert(QStringLiteral("COLUMNS"), QStringLiteral("70"));
    const Run plain = cli({"list"}, {}, &narrow);
    const QStringList lines = QString::fromUtf8(plain.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(lines[i].startsWith(ids[3 - i]) && lines[i].size() <= 70, qPrintable(lines[i]));
    }
    // Row 2 is beta: its line stops before the line break, so "second line" must not appear.
    QVERIFY(lines[2].endsWith(QStringLiteral("beta é")));
    QVERIFY(lines[0].contains(QStringLiteral("png image")));

    // get: the bytes as stored, nothing added.
    const Run text = cli({"get", ids[1]});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.out, inputs[1]);
    // An id in capitals must find the same entry as the lowercase one that add printed.
    const Run image = cli({"get", ids[3].toUpper()});
    QCOMPARE(image.code, 0);
    QCOMPARE(image.out, m_png);
}

void AppCliTest::copyPutsTheEntryOnTheClipboard()
{
    const QStringList alpha = idsOf("alpha");
    QCOMPARE(alpha.size(), 1);
    const qsizetype before = listJson({"--limit", "10000"}).size();
    // Puts a different text on the clipboard first, so that reading "alpha" afterwards can only be
    // the work of the copy command.
    XclipOwner other("something else");
    QTRY_VERIFY_WITH_TIMEOUT(!idsOf("something else").isEmpty(), 10000); // recorded as a copy
    const Run run = cli({"copy", alpha.first()});
    QVERIFY2(run.code == 0, run.err.constData());
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QByteArray("alpha"), 5000);
    // Its own write is not recorded again: still one alpha, and nothing new on top.
    QTest::qWait(500);
    const QJsonArray after = listJson({"--limit", "10000"});
    // The one extra entry is "something else". It also stays first, so copying alpha does not move
    // it to the top.
    QCOMPARE(after.size(), before + 1);
    QCOMPARE(after[0].toObject()["text"].toString(), QStringLiteral("something else"));
    QCOMPARE(idsOf("alpha"), alpha);
}

void AppCliTest::pinDeleteAndMissingEntries()
{
    const QString alpha = idsOf("alpha").value(0);
    const QString beta = idsOf(QByteArray("beta \xc3\xa9\nsecond line")).value(0);
    QVERIFY(!alpha.isEmpty() && !beta.isEmpty());
    // Well formed with its 32 hex digits but naming no entry, so the answer is code 4 and not the
    // usage error that "xyz" gets.
    const QString unknown(32, u'f');

    QCOMPARE(cli({"pin", alpha}).code, 0);
    const auto pinnedOf = [this](const QString &id) {
        for (const QJsonValue &v : listJson({"--limit", "10000"}))
            if (v.toObject()["id"].toString() == id)
                return v.toObject()["pinned"].toBool();
        return false;
    };
    QVERIFY(pinnedOf(alpha));
    QVERIFY(cli({"list"}).out.contains((alpha + QStringLiteral("  ")).toUtf8()));
    QCOMPARE(cli({"unpin", alpha}).code, 0);
    QVERIFY(!pinnedOf(alpha));
    QCOMPARE(cli({"pin", alpha}).code, 0); // stays pinned for clear below

    // One of the two named no entry: the other is gone, and the code says so.
    const Run deleted = cli({"delete", beta, unknown});
    QCOMPARE(deleted.code, 4);
    QVERIFY2(deleted.err.contains("1 of the ids named no entry"), deleted.err.constData());
    QVERIFY(idsOf(QByteArray("beta \xc3\xa9\nsecond line")).isEmpty());
    // beta was removed just above, so deleting it again counts as a missing entry too.
    for (const QStringList &args : {QStringList{"delete", beta}, QStringList{"get", unknown},
                                    QStringList{"copy", unknown}, QStringList{"pin", unknown},
                                    QStringList{"unpin", unknown}}) {
        const Run run = cli(args);
        QCOMPARE(run.code, 4);
        QCOMPARE(run.out, QByteArray());
    }
}

void AppCliTest::forgetNeverPrintsTheText()
{
    QVERIFY(cli({"add"}, "correct horse").code == 0);
    XclipOwner copied("correct horse battery");
    QTRY_VERIFY_WITH_TIMEOUT(!idsOf("correct horse battery").isEmpty(), 10000);
    // The dash makes the command read the text from standard input. The final newline is not taken
    // as part of it, since the stored "correct horse" has none and is still found.
    const Run run = cli({"forget", "--text", "-"}, "correct horse\n");
    QCOMPARE(run.code, 0);
    QVERIFY(!run.out.contains("horse") && !run.err.contains("horse"));
    QCOMPARE(run.out, QByteArray("Forgot 1 entry.\n"));
    QVERIFY(idsOf("correct horse").isEmpty());
    QCOMPARE(idsOf("correct horse battery").size(), 1); // only the exact text
}

void AppCliTest::pauseAndResumeRecording()
{
    Run run = cli({"pause"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QByteArray("Recording is paused until resumed.\n"));
    {
        // The inner scope stops this xclip before recording resumes. Were it still the owner then,
        // its text could be picked up after the pause and the check below would fail for the wrong
        // reason.
        XclipOwner duringPause("copied during the pause");
        QTest::qWait(1500);
    }
    run = cli({"resume"});
    QCOMPARE(run.out, QByteArray("Recording resumed.\n"));
    QVERIFY(idsOf("copied during the pause").isEmpty());
    QCOMPARE(cli({"resume"}).out, QByteArray("Recording was not paused.\n"));
    XclipOwner afterPause("copied after the pause");
    QTRY_VERIFY_WITH_TIMEOUT(!idsOf("copied after the pause").isEmpty(), 10000);

    run = cli({"pause", "90"});
    QCOMPARE(run.code, 0);
    // Only the hour and its colon are compared, so a minute passing between the command and this
    // line does no harm: a pause begun at 10:20 ends at 11:50 and "11:" is looked for.
    const QString until = QDateTime::currentDateTime().addSecs(90 * 60).toString(QStringLiteral("HH:mm"));
    QVERIFY2(run.out.startsWith("Recording is paused until ") && run.out.contains(until.left(3).toUtf8()),
             run.out.constData());
    // Ends the timed pause here, so that later tests do not run with recording off.
    QCOMPARE(cli({"resume"}).code, 0);
}

void AppCliTest::clearAsksOnATerminalOnly()
{
    const qsizetype entries = listJson({"--limit", "10000"}).size();
    QVERIFY(entries >= 3);
    // No terminal to ask on: refused, nothing cleared.
    Run run = cli({"clear"}, "y\n");
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains("--yes"), run.err.constData());
    QCOMPARE(listJson({"--limit", "10000"}).size(), entries);

    // On a terminal (a pseudo-terminal here): the question, then the answer decides.
    const auto onTerminal = [this](const QByteArray &answer) {
        QProcess python;
        python.setProcessEnvironment(m_env);
        // pty.fork gives the command a real controlling terminal. The script waits for the prompt
        // before it answers, then reads until the terminal closes, which Linux reports as an
        // OSError rather than an empty read. The wait status holds the exit code in its high byte,
        // so 1280 becomes 5.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral(R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "clear"])
out = b""
while b"[y/N]" not in out:
    out += os.read(fd, 1024)
os.write(fd, sys.argv[2].encode() + b"\n")
try:
    while True:
        chunk = os.read(fd, 1024)
        if not chunk:
            break
        out += chunk
except OSError:
    pass
sys.stdout.write(out.decode())
sys.exit(os.waitpid(pid, 0)[1] >> 8)
)"),
                      QStringLiteral(TALLYBIRD_APP_PATH), QString::fromLatin1(answer)});
        python.waitForFinished(20000);
        return Run{python.exitCode(), python.readAllStandardOutput(), python.readAllStandardError()};
    };
    // The pinned alpha is left out of the count, so with 6 entries the question and the result
    // both say 5.
    const QByteArray question = "Clear " + QByteArray::number(entries - 1) + " entries? [y/N]"; // one is pinned
    run = onTerminal("n");
    QCOMPARE(run.code, 5);
    QVERIFY2(run.out.contains(question) && run.out.contains("Nothing was cleared."), run.out.constData());
    QCOMPARE(listJson({"--limit", "10000"}).size(), entries);
    run = onTerminal("y");
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("Cleared " + QByteArray::number(entries - 1) + " entries."), run.out.constData());
    // The pinned entry survives.
    const QJsonArray left = listJson();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].toObject()["text"].toString(), QStringLiteral("alpha"));
    QCOMPARE(left[0].toObject()["pinned"].toBool(), true);

    // Only the pinned entry is left, so there is nothing to clear, and that still counts as
    // success.
    run = cli({"clear", "--yes"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QByteArray("Cleared 0 entries.\n"));
}

void AppCliTest::mistakesAreUsageErrors()
{
    // A limit below the range, an id that is not hex, an unknown format and a missing search word:
    // each is a mistake in the call itself.
    for (const QStringList &args : {QStringList{"list", "--limit", "0"}, QStringList{"get", "xyz"},
                                    QStringList{"add", "--format", "bmp"}, QStringList{"search"}}) {
        const Run run = cli(args);
        QCOMPARE(run.code, 2);
        QVERIFY(run.err.contains("tallybird --help"));
    }
    const Run empty = cli({"add"});
    QCOMPARE(empty.code, 2);
    // The byte 0xff occurs nowhere in valid UTF-8. Unlike empty input, which is a usage error,
    // unreadable content is a failure with code 1.
    const Run notText = cli({"add"}, QByteArray("\xff\xfe"));
    QCOMPARE(notText.code, 1);
    QVERIFY2(notText.err.contains("not UTF-8"), notText.err.constData());
    const Run help = cli({"--help"});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains("Exit codes:") && help.out.contains("tallybird forget --text -"));
}

void AppCliTest::malformedFramesAreAnsweredAndTheAppGoesOn()
{
    cli::Request list;
    list.command = cli::Command::list;
    list.limit = 5;
    QByteArray wrongVersion = cli::Frame::encode(cli::FrameKind::request, cli::encodeRequest(list));
    // Changes one byte of an otherwise valid request, so that nothing else can be the cause of the
    // refusal.
    wrongVersion[4] = 9;
    // The frame around it is well formed and only the payload is bad. The length is given because
    // the zero bytes would otherwise end the string after its first byte.
    const QByteArray badPayload = cli::Frame::encode(cli::FrameKind::request, QByteArray("\x03\x00\x00\x00\x00", 5));
    for (const QByteArray &frame : {wrongVersion, badPayload}) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        QVERIFY2(socket.waitForConnected(2000), qPrintable(socket.errorString()));
        socket.write(frame);
        QByteArray received;
        QDeadlineTimer deadline(5000);
        // Reads until the app closes the connection, for at most 5 seconds, as the answer may come
        // in pieces.
        while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
            if (socket.waitForReadyRead(100))
                received += socket.readAll();
        // Bytes that arrived together with the disconnect are still in the buffer after the loop.
        received += socket.readAll();
        const cli::FrameParse parsed = cli::Frame::parse(received, cli::FrameKind::answer, cli::Frame::kMaxAnswerPayload);
        QCOMPARE(parsed.state, cli::FrameParse::State::complete);
        const cli::Answer answer = cli::decodeAnswer(parsed.payload);
        QCOMPARE(answer.status, cli::Status::failed);
        QVERIFY2(answer.message.startsWith(QStringLiteral("Malformed request")), qPrintable(answer.message));
    }
    // Both bad frames have been handled by now; the same process must still serve an ordinary
    // command.
    QCOMPARE(cli({"list"}).code, 0);
    QVERIFY(m_app->process.state() == QProcess::Running);
}

void AppCliTest::anotherLocalUserIsRefused()
{
    ForeignUser user;
    if (!user.skipReason.isEmpty())
        QSKIP(qPrintable(user.skipReason));
    if (!user.noCapabilityReason.isEmpty())
        QSKIP(qPrintable(user.noCapabilityReason));
    // setpriv switches to the other user's ids and drops the groups, but keeps dac_override as an
    // ambient capability, which survives the exec. File permissions therefore do not stop this
    // user, and the refusals below have to come from checking who is on the other side.
    const QStringList asUser{QStringLiteral("--reuid=") + user.name, QStringLiteral("--regid=") + user.name,
                             QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_override"),
                             QStringLiteral("--ambient-caps=+dac_override")};
    // Their own command line does not even look into our folders: for them none runs.
    QProcess theirs;
    theirs.setProcessEnvironment(m_env);
    theirs.start(QStringLiteral("setpriv"), asUser + QStringList{QStringLiteral(TALLYBIRD_APP_PATH), "clear", "--yes"});
    QVERIFY(theirs.waitForFinished(20000));
    QCOMPARE(theirs.exitCode(), 3);

    // They listen where our command line looks (a folder of ours they got into): it sends
    // them nothing and says why.
    QTemporaryDir planted;
    // The folders are ours and private, so they look right to our command line, and the only
    // foreign thing in them is the socket and its listener.
    QVERIFY(::chmod(QFile::encodeName(planted.path()).constData(), 0700) == 0);
    QVERIFY(QDir(planted.path()).mkdir(QStringLiteral("tallybird")));
    QVERIFY(::chmod(QFile::encodeName(planted.path() + QStringLiteral("/tallybird")).constData(), 0700) == 0);
    QProcessEnvironment plantedEnv = m_env;
    plantedEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), planted.path());
    QString display = m_env.value(QStringLiteral("DISPLAY"));
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    const QString theirSocket = planted.path() + QStringLiteral("/tallybird/instance-%1.sock").arg(display);
    AppProcess listener; // stopped by its PID at the end
    listener.process.start(QStringLiteral("setpriv"),
                           asUser + QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                                                QStringLiteral(R"(
import os, socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.listen(4)
print("ready", flush=True)
s.settimeout(30)
try:
    conn, _ = s.accept()
    conn.settimeout(2)
    print("got", conn.recv(4096).hex(), flush=True)
except OSError:
    pass
)"),
                                                theirSocket});
    // "ready" is printed after listen(), so our command cannot run before the socket exists.
    QVERIFY(listener.process.waitForReadyRead(10000));
    QCOMPARE(listener.process.readLine(), QByteArray("ready\n"));
    const Run refused = cli({"clear", "--yes"}, {}, &plantedEnv);
    // Code 1, not 3: something is there, but it belongs to someone else.
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains("another user"), refused.err.constData());
    QTest::qWait(300);
    // The script prints "got" even when a client connects and closes without sending, as recv then
    // returns empty bytes. Its absence after the command has ended means that no connection was
    // accepted.
    QVERIFY(!listener.process.readAllStandardOutput().contains("got"));

    // A well-formed request sent straight to our socket: closed unanswered, nothing done.
    QCOMPARE(cli({"add"}, "still here").code, 0);
    cli::Request clear;
    clear.command = cli::Command::clear;
    // Encoded by the same code as a real request, so it cannot be turned down as malformed. It is
    // passed as hex because a program argument cannot hold zero bytes.
    const QByteArray frame = cli::Frame::encode(cli::FrameKind::request, cli::encodeRequest(clear));
    QProcess raw;
    raw.start(QStringLiteral("setpriv"),
              asUser + QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                                   QStringLiteral(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(bytes.fromhex(sys.argv[2]))
reply = b""
try:
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
except ConnectionResetError:
    pass  # closed with our request unread
print("closed", len(reply))
)"),
                                   socketPath(), QString::fromLatin1(frame.toHex())});
    QVERIFY(raw.waitForFinished(20000));
    const QByteArray out = raw.readAllStandardOutput();
    // Zero reply bytes and an ended connection are both required. If the app kept the connection
    // open, the script would stop on its 5-second timeout without printing this line.
    QVERIFY2(out == "closed 0\n", (out + raw.readAllStandardError()).constData());
    QCOMPARE(idsOf("still here").size(), 1); // not cleared, and we are still heard
}

// The test process has no GUI application of its own, so it takes no part in the clipboard;
// encoding the QImage works without one.
QTEST_GUILESS_MAIN(AppCliTest)
#include "app_cli_test.moc"
