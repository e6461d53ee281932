#pragma once

// Collects the lines logged while it lives, so tests can check diagnostics and that no
// clipboard content ever reaches the log.

#include <QStringList>
#include <QtGlobal>

namespace tallybird::test {

class LogCapture
{
public:
    LogCapture() { s_lines().clear(); m_previous = qInstallMessageHandler(&handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    const QStringList &lines() const { return s_lines(); }
    bool contains(const QString &text) const
    {
        for (const QString &l : s_lines())
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static QStringList &s_lines()
    {
        static QStringList lines;
        return lines;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        s_lines().append(msg);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace tallybird::test
