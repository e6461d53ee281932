/*
 * Runs core_probe as a child process and turns its stdout into a ProbeRun. call() encodes one
 * item, start() launches the probe with the items, and finish() waits for its exit and parses the
 * output; run() joins the last two. A test that must act midway calls start(), then waitForMark(),
 * then finish(). Every launch uses the environment built in the constructor, so runs of one runner
 * share its directories.
 */
#include "core_probe_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

namespace tallybird::test {

// Gives an empty array both when the port got no reply and when it got several, so a duplicate
// never passes for a single reply.
QByteArray ProbeRun::single(qint64 port) const
{
    const auto list = replies.value(port);
    return list.size() == 1 ? list.first() : QByteArray();
}

CoreProbeRunner::CoreProbeRunner() : m_root(QDir::tempPath() + "/tallybird-core-XXXXXX")
{
    for (const char *sub : {"data", "home", "xdg-data", "xdg-config"})
        QDir(m_root.path()).mkpath(sub);
    m_env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries does not disturb the loop.
    for (const QString &key : m_env.keys())
        if (key.startsWith("TALLYBIRD_OAUTH_"))
            m_env.remove(key);
    m_env.insert("TALLYBIRD_DATA_DIR", dataDir());
    m_env.insert("HOME", m_root.path() + "/home");
    m_env.insert("XDG_DATA_HOME", m_root.path() + "/xdg-data");
    m_env.insert("XDG_CONFIG_HOME", m_root.path() + "/xdg-config");
    m_env.insert("TALLYBIRD_CORE_LOG", "info");
}

std::unique_ptr<QProcess> CoreProbeRunner::start(const QStringList &items) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_env);
    process->start(QStringLiteral(TALLYBIRD_CORE_PROBE), items);
    process->waitForStarted(10000);
    return process;
}

bool CoreProbeRunner::waitForMark(QProcess &process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // peek: finish() reads the whole output later.
        if (process.peek(1 << 16).contains("mark\n"))
            return true;
        // Tested after the peek, so a mark still buffered from an exited process counts.
        if (process.state() == QProcess::NotRunning)
            return false;
        // At least 1 ms, because a negative remaining time would mean waiting without limit.
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

ProbeRun CoreProbeRunner::finish(QProcess &process)
{
    ProbeRun result;
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        return result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // A nonzero exit still counts as finished: bad hex gives true with exitCode 2, a crash gives
    // false.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.log = QString::fromUtf8(process.readAllStandardError());
    const auto lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const auto parts = line.trimmed().split(' ');
        if (parts.size() == 2 && parts[0] == "hash")
            result.contentHash = parts[1].toInt();
        else if (parts.size() == 3 && parts[0] == "reply")
            result.replies[parts[1].toLongLong()].append(QByteArray::fromHex(parts[2]));
        else if (parts.size() == 2 && parts[0] == "none")
            result.unanswered.append(parts[1].toLongLong());
        else if (parts.size() == 2 && parts[0] == "threads")
            result.threadsLeft = parts[1].toInt();
    }
    return result;
}

ProbeRun CoreProbeRunner::run(const QStringList &items) const
{
    const auto process = start(items);
    return finish(*process);
}

// Id 7 with bytes 01 ff becomes "7:01ff".
QString CoreProbeRunner::call(calls::FunctionId id, const wire::Bytes &args)
{
    const QByteArray bytes(reinterpret_cast<const char *>(args.data()), qsizetype(args.size()));
    return QString::number(int(id)) + ":" + QString::fromLatin1(bytes.toHex());
}

// The quint8 cast keeps a first byte of ff at 255, distinct from the -1 for an empty reply.
int replyTag(const QByteArray &reply) { return reply.isEmpty() ? -1 : quint8(reply[0]); }

std::string replyText(const QByteArray &reply)
{
    return replyValue<std::string>(reply);
}

} // namespace tallybird::test
