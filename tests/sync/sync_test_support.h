#pragma once

// Servers and devices for the sync scenarios. Every server and device is a child process
// bound to a loopback port chosen at run time; each is stopped by its own PID when its object
// goes away (also when a test fails) and dies with the test process (PR_SET_PDEATHSIG).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace tallybird::test {

// Call this before start(): the modifier runs in the child between fork and exec. The death signal
// set there survives the exec, so the started program carries it.
inline void dieWithParent(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Blocks until the child is gone, for up to 5 s, so that its files and port are released before
// the caller goes on. Calling it on a process that has ended or was not started does nothing,
// which lets destructors call it after an earlier stop.
inline void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill(); // SIGKILL to this child's own PID
    p.waitForFinished(5000);
}

// `rclone serve webdav` over a private folder.
class RcloneServer
{
public:
    // `tls`: https with a freshly made self-signed certificate.
    explicit RcloneServer(QString user = "alice", QString pass = "s3cret", bool tls = false)
        : m_user(user), m_pass(pass), m_tls(tls)
    {
        m_root = m_tmp.path() + "/dav";
        QDir().mkpath(m_root);
        dieWithParent(m_proc);
        // The start loop reads one stream, so standard error is merged in and the address line is
        // found whichever stream carries it.
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the kernel pick a free port; the real number is known only from the log line
        // parsed below.
        QStringList args{"serve", "webdav", m_root, "--addr", "127.0.0.1:0", "--dir-cache-time", "0s",
                         "--config", m_tmp.path() + "/rclone.conf"};
        // An empty user starts the server without a login.
        if (!user.isEmpty())
            args << "--user" << user << "--pass" << pass;
        if (tls) {
            const QString cert = m_tmp.path() + "/cert.pem", key = m_tmp.path() + "/key.pem";
            QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                          "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert});
            args << "--cert" << cert << "--key" << key;
        }
        m_proc.start("rclone", args);
        QElapsedTimer t;
        t.start();
        // The slash after the digits matters: a read that ends in ":401" does not match until the
        // rest of ":40123/" has come in, so a cut-off port is not taken.
        static const QRegularExpression re("started on https?://127\\.0\\.0\\.1:(\\d+)/");
        QString log;
        // Output is gathered in log because the line may arrive in pieces. The loop ends when the
        // port is known, after 15 s, or when rclone exits early, for instance because of a bad
        // argument.
        while (m_port == 0 && t.elapsed() < 15000 && m_proc.state() != QProcess::NotRunning) {
            m_proc.waitForReadyRead(200);
            log += QString::fromUtf8(m_proc.readAll());
            if (auto m = re.match(log); m.hasMatch())
                m_port = m.captured(1).toInt();
        }
        // A failed start is only a warning here; port() then stays 0, which is what tests check.
        if (m_port == 0)
            qWarning("rclone did not start: %s", qPrintable(log));
    }
    ~RcloneServer() { stopProcess(m_proc); }
    int port() const { return m_port; }
    QString url() const { return QString(m_tls ? "https" : "http") + QString("://127.0.0.1:%1/").arg(m_port); }
    QString root() const { return m_root; }
    QString user() const { return m_user; }
    QString pass() const { return m_pass; }

private:
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_user, m_pass;
    bool m_tls = false;
    QProcess m_proc;
    int m_port = 0;
};

// Apache httpd with mod_dav_fs and Digest authentication: honours If-Match and
// If-None-Match, which rclone ignores. Runs as www-data when started by root.
class ApacheServer
{
public:
    ApacheServer(QString user = "alice", QString pass = "s3cret") : m_user(user), m_pass(pass)
    {
        // The PID keeps test processes running side by side apart, the counter keeps several
        // servers in one process apart: PID 4242 gives /tmp/tallybird-apache-4242-1, then -2.
        m_dir = "/tmp/tallybird-apache-" + QString::number(QCoreApplication::applicationPid()) + "-" +
                QString::number(++counter());
        QDir(m_dir).removeRecursively();
        for (const char *sub : {"dav", "lock", "run"})
            QDir().mkpath(m_dir + "/" + sub);
        // Mode 755: when root starts the server its workers run as www-data and must be able to
        // pass through this folder to reach dav and lock.
        QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        const bool root = ::geteuid() == 0;
        // Only the two folders the workers write to change owner; run stays with root, whose
        // parent process writes there.
        if (root)
            QProcess::execute("chown", {"www-data:www-data", m_dir + "/dav", m_dir + "/lock"});
        // A digest file stores MD5(user:realm:password) in hex, not the password. The realm "tb"
        // is part of the hash, so it must equal AuthName in the configuration below or each login
        // fails. For alice the line is "alice:tb:" and 32 hex digits.
        const QByteArray ha1 = QCryptographicHash::hash((user + ":tb:" + pass).toUtf8(), QCryptographicHash::Md5).toHex();
        QFile digest(m_dir + "/digest");
        digest.open(QIODevice::WriteOnly);
        digest.write((user + ":tb:").toUtf8() + ha1 + "\n");
        digest.close();
        // The port is found by binding a probe socket to port 0, noting the number and closing it
        // again. Another process can take it before Apache binds it, hence up to five attempts,
        // each with a new port and a rewritten configuration.
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
            probe.close();
            const QString m = "/usr/lib/apache2/modules/";
            QString conf = QString("ServerRoot %1\nServerName 127.0.0.1\nPidFile %1/run/httpd.pid\n"
                                   "Mutex file:%1/run default\nListen 127.0.0.1:%2\n").arg(m_dir).arg(m_port);
            // The module name is used twice: "dav" gives "LoadModule dav_module
            // /usr/lib/apache2/modules/mod_dav.so".
            for (const char *mod : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_digest",
                                    "authz_user", "dav", "dav_fs"})
                conf += QString("LoadModule %1_module %2mod_%1.so\n").arg(mod, m);
            if (root)
                conf += "User www-data\nGroup www-data\n";
            conf += QString("ErrorLog %1/run/error.log\nDavLockDB %1/lock/DavLock\nDocumentRoot %1/dav\n"
                            "<Directory %1/dav>\n Dav On\n AuthType Digest\n AuthName \"tb\"\n"
                            " AuthDigestProvider file\n AuthUserFile %1/digest\n Require valid-user\n</Directory>\n")
                        .arg(m_dir);
            QFile f(m_dir + "/httpd.conf");
            f.open(QIODevice::WriteOnly);
            f.write(conf.toUtf8());
            f.close();
            // Not dieWithParent: SIGKILL cannot be caught, so Apache's parent would die without
            // stopping its workers. SIGTERM lets it shut them down.
            m_proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
            m_proc.start("apache2", {"-f", m_dir + "/httpd.conf", "-DFOREGROUND"});
            m_proc.waitForStarted(5000);
            QElapsedTimer t;
            t.start();
            // An accepted connection is the sign of readiness. The loop gives up early when Apache
            // exits, as it does when it cannot bind its port; -DFOREGROUND keeps it as our direct
            // child, so m_proc's state is that of the server.
            while (t.elapsed() < 5000 && m_proc.state() == QProcess::Running && !m_ready) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                m_ready = s.waitForConnected(200);
                if (!m_ready)
                    QThread::msleep(100);
            }
            if (!m_ready) { // most likely the port was taken meanwhile: try another
                m_proc.terminate();
                if (!m_proc.waitForFinished(5000))
                    stopProcess(m_proc);
            }
        }
    }
    ~ApacheServer()
    {
        // SIGTERM to the parent's PID: it stops its own workers.
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                stopProcess(m_proc);
        }
        // Removed only after the server has stopped, since it keeps its log, PID file and locks in
        // here.
        QDir(m_dir).removeRecursively();
    }
    bool ready() const { return m_ready; }
    QString url() const { return QString("http://127.0.0.1:%1/").arg(m_port); }
    QString root() const { return m_dir + "/dav"; }
    QString user() const { return m_user; }
    QString pass() const { return m_pass; }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString m_dir, m_user, m_pass;
    QProcess m_proc;
    int m_port = 0;
    bool m_ready = false;
};

// One device: a sync_host process over its own data folder.
class Device
{
public:
    // `wrapper`: a command the device runs under (for instance "ip netns exec NAME").
    explicit Device(QString dataDir, QStringList extraEnv = {}, QStringList wrapper = {})
        : m_dataDir(std::move(dataDir))
    {
        QDir().mkpath(m_dataDir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TALLYBIRD_DATA_DIR", m_dataDir);
        env.insert("TALLYBIRD_SYNC_TEST_TIMING", "fast");
        // New spaces plain, as these suites are about other things; a device started with
        // "TALLYBIRD_SYNC_TEST_PLAIN_SPACES=" in `extraEnv` makes encrypted ones.
        env.insert("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1");
        env.insert("TALLYBIRD_LINK_ADDRESS", "127.0.0.1");
        for (const QString &kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        m_proc.setProcessEnvironment(env);
        dieWithParent(m_proc);
        // The core's log lines, kept for checks that nothing secret is written.
        m_proc.setStandardErrorFile(m_dataDir + ".log", QIODevice::Append);
        if (wrapper.isEmpty())
            m_proc.start(SYNC_HOST, {});
        else
            m_proc.start(wrapper.takeFirst(), wrapper << SYNC_HOST);
        m_proc.waitForStarted(5000);
    }
    ~Device() { stopProcess(m_proc); }
    QString dataDir() const { return m_dataDir; }
    QString log() const
    {
        QFile f(m_dataDir + ".log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    qint64 pid() const { return m_proc.processId(); }
    void kill() { stopProcess(m_proc); }
    bool waitForExit(int ms) { return m_proc.waitForFinished(ms); }

    // Sends one command; the answer's lines without the closing ".".
    QStringList cmd(const QString &line, int ms = 60000)
    {
        QStringList lines;
        // A device that is not running gives an empty list, while one that does not answer in time
        // gives a last line "timeout"; value(0) of the empty list is an empty string.
        if (m_proc.state() != QProcess::Running)
            return lines;
        m_proc.write((line + "\n").toUtf8());
        return readAnswer(ms);
    }

private:
    // Collects lines up to the single "." that closes an answer. Without it, because time ran out
    // or the process ended, the lines read so far are returned with "timeout" added.
    QStringList readAnswer(int ms)
    {
        QStringList lines;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (m_proc.canReadLine()) {
                const QString l = QString::fromUtf8(m_proc.readLine()).chopped(1);
                if (l == ".")
                    return lines;
                lines << l;
            }
            // Waiting in slices of 100 ms keeps the time limit and the process state in view. A
            // dead process ends the loop only when no new output came, so what it wrote last is
            // still read.
            if (!m_proc.waitForReadyRead(100) && m_proc.state() != QProcess::Running)
                break;
        }
        lines << "timeout";
        return lines;
    }

public:

    // Works with any class that has url(), user() and pass(). The overload with its own url sends
    // a device to another address, such as a FaultProxy, with the login of the server behind it.
    template <class Server> QString save(const Server &s, int interval = 1) { return save(s.url(), s, interval); }
    template <class Server> QString save(const QString &url, const Server &s, int interval = 1)
    {
        return cmd(QString("save %1 %2 %3 %4").arg(url, s.user(), s.pass()).arg(interval)).value(0);
    }
    // Sends a command without waiting; read the answer with cmd("") semantics via answer().
    void send(const QString &line) { m_proc.write((line + "\n").toUtf8()); }
    // Answers carry no mark of their command and are matched by order alone, so read the answer to
    // a send() before the next cmd().
    QStringList answer(int ms = 60000) { return readAnswer(ms); }
    // "field=value" of the state line.
    QString state(const QString &field)
    {
        const QString line = cmd("state").value(0);
        // A value runs up to the next " word=" or the end of the line, so it may hold spaces: in
        // "error=no route clientId=x" the error is "no route". An absent field compares equal to
        // an empty one.
        static const QRegularExpression re("(\\w+)=(.*?)(?= \\w+=|$)");
        for (auto it = re.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(1) == field)
                return m.captured(2);
        }
        return {};
    }
    QString add(const QString &kind, const QString &value)
    {
        // "ok 12ab" yields "12ab", any other answer an empty string. The value must hold no raw
        // newline, since that would end the command.
        const QString r = cmd(kind + " " + value).value(0);
        return r.startsWith("ok ") ? r.mid(3) : QString();
    }
    struct Item
    {
        QString id, format, source, text;
        qint64 size = 0;
        bool intact = false; // the data hashes to the id
    };
    std::vector<Item> list()
    {
        std::vector<Item> items;
        // Fields are split at spaces: "item ab text - 5 ab hello you" has id "ab", format "text",
        // no source, size 5, the hash "ab" and the text "hello you", and is intact because hash
        // and id agree. Other lines, "timeout" among them, are skipped, so a silent device looks
        // like an empty list.
        for (const QString &l : cmd("list")) {
            const QStringList f = l.split(' ');
            if (f.size() < 6 || f[0] != "item")
                continue;
            Item i{f[1], f[2], f[3] == "-" ? QString() : f[3], l.section(' ', 6), f[4].toLongLong(), f[1] == f[5]};
            items.push_back(i);
        }
        return items;
    }
    std::vector<QString> ids()
    {
        std::vector<QString> out;
        for (const Item &i : list())
            out.push_back(i.id);
        return out;
    }
    // Asks the device afresh on each call, so it can be polled with eventually().
    bool has(const QString &id)
    {
        for (const Item &i : list())
            if (i.id == id)
                return true;
        return false;
    }

private:
    QString m_dataDir;
    QProcess m_proc;
};

// fault_server.py in front of a WebDAV server.
class FaultProxy
{
public:
    explicit FaultProxy(int upstreamPort)
    {
        m_control = m_tmp.path() + "/control.json";
        m_log = m_tmp.path() + "/requests.log";
        dieWithParent(m_proc);
        m_proc.start("python3", {FAULT_SERVER, QString::number(upstreamPort), m_control, m_log});
        // The script reports its ports in one line such as "ports 41000 41001". If none comes
        // within 10 s, or it looks different, port() stays 0.
        if (m_proc.waitForReadyRead(10000)) {
            const QStringList f = QString::fromUtf8(m_proc.readLine()).trimmed().split(' ');
            if (f.size() == 3 && f[0] == "ports") {
                m_port = f[1].toInt();
                m_second = f[2].toInt();
            }
        }
    }
    ~FaultProxy() { stopProcess(m_proc); }
    int port() const { return m_port; }
    QString url() const { return QString("http://127.0.0.1:%1/").arg(m_port); }
    void set(const QByteArray &json)
    {
        // The JSON is written in full under another name and then renamed, so the control path
        // does not show a half-written document. The old file is removed first because
        // QFile::rename does not overwrite.
        QFile f(m_control + ".tmp");
        f.open(QIODevice::WriteOnly);
        f.write(json);
        f.close();
        QFile::remove(m_control);
        QFile::rename(m_control + ".tmp", m_control);
    }
    void clear() { set("{}"); }
    // A log that cannot be opened gives an empty list, the same as no requests.
    QStringList requests() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }

private:
    QTemporaryDir m_tmp;
    QString m_control, m_log;
    QProcess m_proc;
    int m_port = 0, m_second = 0;
};

// The condition is tried at once and then every 200 ms, so it must bear being called many times.
// The last call after the deadline catches a change during the final sleep; a slow condition can
// stretch the wait beyond ms.
template <class F> bool eventually(F done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done())
            return true;
        QThread::msleep(200);
    }
    return done();
}

} // namespace tallybird::test
