#pragma once

// Starts "another application" that owns the CLIPBOARD (xclip, or our clipboard_owner) and
// ends it by PID when it goes out of scope.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace tallybird::test {

class ForeignOwner
{
public:
    // xclip serving `bytes` under one target.
    static std::unique_ptr<ForeignOwner> xclip(const QByteArray &target, const QByteArray &bytes)
    {
        auto o = std::make_unique<ForeignOwner>();
        o->m_process.start(QStringLiteral("xclip"),
                           {"-quiet", "-selection", "clipboard", "-t", QString::fromUtf8(target), "-i"});
        if (!o->m_process.waitForStarted(5000))
            return nullptr;
        o->m_process.write(bytes);
        o->m_process.closeWriteChannel();
        return o;
    }
    // clipboard_owner with MIME=VALUE arguments.
    static std::unique_ptr<ForeignOwner> qtOwner(const QString &program, const QStringList &args)
    {
        auto o = std::make_unique<ForeignOwner>();
        o->m_process.start(program, args);
        if (!o->m_process.waitForStarted(5000))
            return nullptr;
        if (!o->m_process.waitForReadyRead(10000))
            return nullptr;
        return o;
    }
    // clipboard_owner --wait: asks it to take the clipboard now; true once it has.
    bool take()
    {
        m_process.readAll(); // "ready"
        m_process.write("go\n");
        if (!m_process.waitForBytesWritten(5000))
            return false;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(5000))
                return false;
        return m_process.readLine().trimmed() == "owned";
    }
    ~ForeignOwner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Everything it printed so far.
    QByteArray output()
    {
        m_process.waitForReadyRead(50);
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace tallybird::test
