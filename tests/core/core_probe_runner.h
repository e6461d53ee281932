#pragma once

// Runs core_probe as a child process over a private data folder and parses what it prints.

#include "calls.h"
#include "records.h"
#include "wire.h"

#include <QByteArray>
#include <QProcess>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace tallybird::test {

struct ProbeRun
{
    bool finished = false; // exited normally within the time limit
    int exitCode = -1;
    std::optional<qint32> contentHash;
    QMap<qint64, QList<QByteArray>> replies; // by port (item position, from 1)
    QList<qint64> unanswered;
    int threadsLeft = -1; // threads of the probe at its end
    QString log; // stderr: the core's log lines

    // The only reply of `port`; empty when there is none or more than one.
    QByteArray single(qint64 port) const;
};

class CoreProbeRunner
{
public:
    CoreProbeRunner();

    // Private folders: data (TALLYBIRD_DATA_DIR), home, XDG; no OAuth variables inherited.
    QString dataDir() const { return m_root.path() + "/data"; }
    QProcessEnvironment &environment() { return m_env; }

    ProbeRun run(const QStringList &items) const;

    // Starts the probe without waiting; finish() waits for its end and parses what it printed.
    // With a "mark" item, waitForMark() returns once the items before it are done.
    std::unique_ptr<QProcess> start(const QStringList &items) const;
    static bool waitForMark(QProcess &process, int timeoutMs = 20000);
    static ProbeRun finish(QProcess &process);

    // Item text for call `id` with the given argument bytes.
    static QString call(calls::FunctionId id, const wire::Bytes &args = {});
    template <class T> static QString callWith(calls::FunctionId id, const T &value)
    {
        return call(id, wire::encodeToBytes(value));
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// Reply helpers: the tag, the panic/error text, a decoded success payload (throws WireError).
int replyTag(const QByteArray &reply);
std::string replyText(const QByteArray &reply);
template <class T> T replyValue(const QByteArray &reply)
{
    const wire::Bytes payload(reply.begin() + 1, reply.end());
    return wire::decodeAll<T>(payload);
}

} // namespace tallybird::test
