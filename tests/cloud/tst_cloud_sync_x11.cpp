// Two Tallybird instances on two private X displays, each with its own home and data folder,
// syncing through one real WebDAV server (rclone on a free loopback port). On each display the
// user opens the cloud page from the main menu, chooses WebDAV, types the endpoint, user name
// and password, presses Connect and saves a device name; all with real X input. A text copied
// on the first display then shows in the second one's history, each devices card lists both
// devices by name, and Disconnect on the second one leaves it "Not connected" with its history
// kept. The same path runs with the OAuth providers offered on the page: "Login" opens the
// consent page through the desktop's URL opener (a stand-in first on PATH that browses with
// curl, or with headless Chromium), the local fake of the provider redirects to the app's real
// callback server, and the app exchanges the code and hands the tokens to the core, which then
// syncs through the fake's API. Every server and display is a child started here and stopped
// by its own PID.

#include "cloud_fake.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/prctl.h>
#include <csignal>
#include <memory>

namespace {

void dieWithParent(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

QByteArray run(const QString &display, const QString &program, const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return "<timed out>";
    }
    return p.readAllStandardOutput();
}

// `rclone serve webdav` with basic authentication over a private folder.
struct WebDavServer
{
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    bool start()
    {
        QDir().mkpath(dir.path() + "/dav");
        dieWithParent(process);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("rclone", {"serve", "webdav", dir.path() + "/dav", "--addr", "127.0.0.1:0", "--user", "alice",
                                 "--pass", "s3cret pass", "--dir-cache-time", "0s", "--config",
                                 dir.path() + "/rclone.conf"});
        static const QRegularExpression started("started on http://127\\.0\\.0\\.1:(\\d+)/");
        QByteArray log;
        QElapsedTimer t;
        t.start();
        while (port == 0 && t.elapsed() < 15000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            log += process.readAll();
            if (const auto m = started.match(QString::fromUtf8(log)); m.hasMatch())
                port = m.captured(1).toInt();
        }
        if (port == 0)
            qWarning("rclone did not start: %s", log.constData());
        return port != 0;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    ~WebDavServer() { stop(process); }
};

// Xvfb on a display number it picks itself, with openbox for focus and activation. A start
// that fails (the machine is shared, displays come and go) is tried again on a new number.
struct Display
{
    QProcess xvfb;
    QProcess wm;
    QString name;

    bool start()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (tryStart())
                return true;
            qWarning("display start failed (attempt %d): %s", attempt + 1,
                     xvfb.readAllStandardError().constData());
            stopAll();
        }
        return false;
    }
    ~Display() { stopAll(); }

private:
    bool tryStart()
    {
        dieWithParent(xvfb);
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains('\n') && t.elapsed() < 30000 && xvfb.state() != QProcess::NotRunning) {
            xvfb.waitForReadyRead(200);
            out += xvfb.readAllStandardOutput();
        }
        if (!out.contains('\n'))
            return false;
        name = u':' + QString::fromLatin1(out.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name);
        wm.setProcessEnvironment(env);
        dieWithParent(wm);
        wm.start("openbox", {"--sm-disable"});
        return QTest::qWaitFor(
            [&] { return run(name, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }, 30000);
    }
    void stopAll()
    {
        stop(wm);
        stop(xvfb);
    }
};

// One app instance with its probe (cloud_app_instance.cpp), driven with real X input.
struct Instance
{
    QTemporaryDir home;
    QString display;
    QProcess process;
    QStringList replies;

    bool start(const QString &x, const QStringList &extraEnv = {})
    {
        display = x;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // New spaces plain: these cases are about the page and the sync, not the encryption
        // (extraEnv "TALLYBIRD_SYNC_TEST_PLAIN_SPACES=" makes them encrypted).
        env.insert("TALLYBIRD_SYNC_TEST_PLAIN_SPACES", "1");
        for (const QString &kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        for (const char *sub : {"config", "data", "cache", "app-data", "runtime"})
            QDir(home.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("DISPLAY", display);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
        env.insert("TALLYBIRD_DATA_DIR", home.path() + "/app-data");
        env.insert("TALLYBIRD_CORE_DIR", TALLYBIRD_TEST_CORE_DIR);
        env.insert("TALLYBIRD_LINK_ADDRESS", "127.0.0.1");
        env.insert("TALLYBIRD_NO_DIALOGS", "1");
        env.remove("QT_QPA_PLATFORM");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dieWithParent(process);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                replies << QString::fromUtf8(process.readLine()).chopped(1);
        });
        process.start(QStringLiteral(CLOUD_APP_INSTANCE_PATH), {});
        return QTest::qWaitFor([&] { return replies.contains("ready"); }, 30000);
    }
    ~Instance() { stop(process); }

    QString ask(const QString &command)
    {
        replies.clear();
        process.write(command.toUtf8() + '\n');
        if (!QTest::qWaitFor([&] { return !replies.isEmpty(); }, 5000))
            return QStringLiteral("<no answer>");
        return replies.takeFirst();
    }
    QByteArray xdotool(const QStringList &arguments) { return run(display, "xdotool", arguments); }

    // Brings the widget into view with the mouse wheel if needed and clicks it.
    bool click(const QString &selector)
    {
        for (int turns = 0; turns < 60; ++turns) {
            const QString at = ask("where " + selector);
            if (at == "above" || at == "below") {
                const QString window = ask("window");
                xdotool({"mousemove", "--window", window, "200", "300"});
                xdotool({"click", at == "below" ? "5" : "4"});
                QTest::qWait(50);
                continue;
            }
            const QStringList xy = at.split(u' ');
            if (xy.size() != 2) {
                QTest::qWait(100); // not shown yet: a pop-up opening, a rebuild pending
                continue;
            }
            xdotool({"mousemove", "--sync", xy[0], xy[1]});
            xdotool({"click", "1"});
            QTest::qWait(150);
            return true;
        }
        qWarning("could not reach %s", qPrintable(selector));
        return false;
    }
    void type(const QString &text) { xdotool({"type", "--delay", "15", text}); }
    void key(const QString &keys) { xdotool({"key", "--clearmodifiers", keys}); }

    bool openCloudPageAndConnect(const QString &endpoint, const QString &deviceName)
    {
        xdotool({"windowactivate", "--sync", ask("window")});
        if (!click("menu") || !click("action:Cloud"))
            return false;
        if (!QTest::qWaitFor([&] { return ask("page") == "2"; }, 5000))
            return false;
        if (!click("provider_chooser") || !click("item:WebDAV"))
            return false;
        if (!click("webdav_endpoint"))
            return false;
        type(endpoint);
        if (!click("webdav_username"))
            return false;
        type("alice");
        if (!click("webdav_password_field"))
            return false;
        type("s3cret pass");
        return connectAndName("WebDAV", deviceName);
    }

    // The page's provider chooser on `label`, then "Login" through the browser.
    bool openCloudPageAndLogin(const QString &label, const QString &deviceName)
    {
        xdotool({"windowactivate", "--sync", ask("window")});
        if (!click("menu") || !click("action:Cloud"))
            return false;
        if (!QTest::qWaitFor([&] { return ask("page") == "2"; }, 5000))
            return false;
        if (!click("provider_chooser") || !click("item:" + label))
            return false;
        return connectAndName(label, deviceName);
    }

    bool connectAndName(const QString &label, const QString &deviceName)
    {
        if (!click("connect"))
            return false;
        if (!QTest::qWaitFor([&] { return ask("status Provider") == label; }, 60000)) {
            qWarning("not connected; Provider reads %s", qPrintable(ask("status Provider")));
            return false;
        }
        if (!click("device_name"))
            return false;
        key("ctrl+a");
        type(deviceName);
        return click("save_name");
    }
};

// The whole display as <TALLYBIRD_SCREENSHOT_DIR>/<name>.png when that variable is set.
void screenshot(const QString &display, const QString &name)
{
    const QString dir = qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    run(display, "import", {"-window", "root", dir + u'/' + name + QStringLiteral(".png")});
}

} // namespace

class TestCloudSyncX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xclip", "xprop", "rclone"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }

    void twoDisplaysSyncThroughOneWebDavServer()
    {
        WebDavServer server;
        QVERIFY(server.start());
        Display first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        Instance a, b;
        QVERIFY(a.start(first.name));
        QVERIFY(b.start(second.name));

        QVERIFY(a.openCloudPageAndConnect(server.url(), "Alpha Laptop"));
        QVERIFY(b.openCloudPageAndConnect(server.url(), "Beta Desktop"));
        copyOnFirstArrivesOnSecond(first, a, b);
        for (const auto &[display, name] : {std::pair{first.name, "first"}, std::pair{second.name, "second"}})
            screenshot(display, QStringLiteral("cloud-sync-%1").arg(QString::fromLatin1(name)));

        QVERIFY(b.click("disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(b.ask("status Provider"), QStringLiteral("Not connected"), 15000);
        QVERIFY(b.ask("history").split(" | ").contains(m_lastText));
        QCOMPARE(b.ask("devices"), QString()); // the devices card is gone
    }

    void twoDisplaysLogInThroughTheBrowser_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("browser");
        QTest::newRow("dropbox, curl") << "dropbox" << "Dropbox" << "curl";
        QTest::newRow("gdrive, curl") << "gdrive" << "Google Drive" << "curl";
        QTest::newRow("dropbox, chromium") << "dropbox" << "Dropbox" << "chromium";
    }

    // "Login" on the page of each display: consent page, the app's callback server, PKCE and the
    // code exchange for real; the browser shows the finished page; then the two instances share
    // their history through the provider. No token reaches a process argument, a preference
    // file or the app's output.
    void twoDisplaysLogInThroughTheBrowser()
    {
        QFETCH(QString, provider);
        QFETCH(QString, label);
        QFETCH(QString, browser);
        if (browser == "chromium")
            QVERIFY2(!QStandardPaths::findExecutable("chromium").isEmpty(), "chromium is missing: run scripts/deps");
        tallybird::test::CloudFake fake(provider);
        QVERIFY(fake.port());
        // Chromium meets a consent page that submits its form by script; curl a plain redirect.
        if (browser == "chromium")
            fake.control(QJsonObject{{"consentPage", true}});
        QTemporaryDir work;
        const QStringList env{fake.variable() + "=" + fake.url(), fake.clientVariable() + "=test-client",
                              "PATH=" + QStringLiteral(TEST_BROWSER_DIR) + ":" + qEnvironmentVariable("PATH"),
                              "TALLYBIRD_TEST_BROWSER=" + browser,
                              "TALLYBIRD_TEST_BROWSER_ARGS=" + work.path() + "/args"};
        Display first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        Instance a, b;
        QVERIFY(a.start(first.name, env + QStringList{"TALLYBIRD_TEST_BROWSER_OUT=" + work.path() + "/page-a"}));
        QVERIFY(b.start(second.name, env + QStringList{"TALLYBIRD_TEST_BROWSER_OUT=" + work.path() + "/page-b"}));

        QVERIFY(a.openCloudPageAndLogin(label, "Alpha Laptop"));
        QVERIFY(b.openCloudPageAndLogin(label, "Beta Desktop"));
        for (const char *page : {"/page-a", "/page-b"}) {
            QFile f(work.path() + page);
            QTRY_VERIFY_WITH_TIMEOUT(f.size() > 0, 20000);
            f.open(QIODevice::ReadOnly);
            const QString html = QString::fromUtf8(f.readAll());
            QVERIFY2(html.contains("Cloud login finished. You can close this window and return to Tallybird."),
                     qPrintable(html));
        }
        QCOMPARE(fake.stat("exchange"), 2);
        copyOnFirstArrivesOnSecond(first, a, b);
        screenshot(first.name, "cloud-login-" + provider + "-" + browser);

        // Tokens of the fake look like "at-…"/"rt-…": none in the opener's arguments, the
        // instances' preference folders, or what the probe printed.
        static const QRegularExpression token("\\b[ar]t-[A-Za-z0-9_-]{20,}");
        QFile args(work.path() + "/args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QString opened = QString::fromUtf8(args.readAll());
        QCOMPARE(opened.count('\n'), 2);
        QVERIFY2(!token.match(opened).hasMatch(), qPrintable(opened));
        for (Instance *i : {&a, &b}) {
            QDirIterator it(i->home.path() + "/config", QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                f.open(QIODevice::ReadOnly);
                QVERIFY2(!token.match(QString::fromUtf8(f.readAll())).hasMatch(), qPrintable(f.fileName()));
            }
        }
    }

    // A file list copied on the first display is chosen on the second: its row shows the
    // fetching mark, then the files, fetched from the first device over the device link, are
    // on the second display's clipboard as a cut that a file manager can paste.
    void remoteFileListIsFetchedAndPasted()
    {
        WebDavServer server;
        QVERIFY(server.start());
        Display first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        Instance a, b;
        QVERIFY(a.start(first.name));
        QVERIFY(b.start(second.name));
        QVERIFY(a.openCloudPageAndConnect(server.url(), "Alpha Laptop"));
        QVERIFY(b.openCloudPageAndConnect(server.url(), "Beta Desktop"));

        QTemporaryDir files;
        const QString folder = files.path() + QStringLiteral("/shared folder");
        QVERIFY(QDir().mkpath(folder + "/inner"));
        QByteArray large(64 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); i += 4096)
            large[i] = char(i / 4096);
        const QByteArray note("a note from the first display\n");
        for (const auto &[name, bytes] : {std::pair{QStringLiteral("/inner/note.txt"), note},
                                          std::pair{QStringLiteral("/large.bin"), large}}) {
            QFile f(folder + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QByteArray uri = QUrl::fromLocalFile(folder).toEncoded();

        QProcess xclip;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", first.name);
        xclip.setProcessEnvironment(env);
        dieWithParent(xclip);
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i"});
        xclip.write(uri + "\r\n");
        xclip.closeWriteChannel();
        auto rowOf = [&](Instance &i) {
            const QStringList rows = i.ask("history").split(" | ");
            for (int r = 0; r < rows.size(); ++r)
                if (rows[r].contains(QStringLiteral("shared")))
                    return r;
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(a) >= 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(b) >= 0, 90000);
        stop(xclip);
        // Both devices listed: the link is probed as soon as the other device appears.
        QTRY_COMPARE_WITH_TIMEOUT(b.ask("devices").split(" | ").size(), 2, 90000);

        QVERIFY(b.click("menu") && b.click("action:Clipboard"));
        QTRY_COMPARE_WITH_TIMEOUT(b.ask("page"), QStringLiteral("0"), 5000);
        const QString clipboardBefore = QString::fromUtf8(run(second.name, "xclip", {"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"}));
        bool sawMark = false;
        QByteArray cut;
        QElapsedTimer t;
        t.start();
        // The first device is frozen while the row is chosen, so that the fetch visibly waits
        // for it; a device not yet probed as reachable only gets the notice: choose it again.
        const pid_t source = pid_t(a.process.processId());
        while (t.elapsed() < 60000 && !cut.startsWith("cut\n")) {
            QCOMPARE(::kill(source, SIGSTOP), 0);
            QVERIFY(b.click(QStringLiteral("row:%1").arg(rowOf(b))));
            const bool marked = QTest::qWaitFor([&] { return b.ask("copying") == "1"; }, 1500);
            if (marked && !sawMark)
                screenshot(second.name, QStringLiteral("remote-paste-fetching"));
            sawMark = sawMark || marked;
            QCOMPARE(::kill(source, SIGCONT), 0);
            // The loop checks the outcome: a first choice may only bring the notice.
            (void)QTest::qWaitFor([&] {
                cut = run(second.name, "xclip", {"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"});
                return cut.startsWith("cut\n");
            }, marked ? 30000 : 3000);
        }
        QVERIFY2(cut.startsWith("cut\n"), cut.constData());
        QVERIFY(QString::fromUtf8(cut) != clipboardBefore);
        QVERIFY2(sawMark, "the row never showed the fetching mark");
        QTRY_COMPARE_WITH_TIMEOUT(b.ask("copying"), QStringLiteral("0"), 5000);
        const QList<QByteArray> lines = cut.split('\n');
        QCOMPARE(lines.size(), 2);
        const QString got = QUrl::fromEncoded(lines[1]).toLocalFile();
        QVERIFY2(got.startsWith(b.home.path() + "/app-data/received/") && got.endsWith("/shared folder"),
                 qPrintable(got));
        QFile n(got + "/inner/note.txt"), l(got + "/large.bin");
        QVERIFY(n.open(QIODevice::ReadOnly) && l.open(QIODevice::ReadOnly));
        QCOMPARE(n.readAll(), note);
        QVERIFY(l.readAll() == large);
        QVERIFY(run(second.name, "xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}).contains(lines[1]));
        screenshot(second.name, QStringLiteral("remote-paste-done"));
    }

private:
    QString m_lastText;

    // A text copied on the first display by another program shows in the second one's
    // history, and each devices card lists both devices.
    void copyOnFirstArrivesOnSecond(Display &first, Instance &a, Instance &b)
    {
        const QString text = QStringLiteral("synced across displays %1").arg(QDateTime::currentMSecsSinceEpoch());
        m_lastText = text;
        QProcess xclip;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", first.name);
        xclip.setProcessEnvironment(env);
        dieWithParent(xclip);
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i"});
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(a.ask("history").split(" | ").contains(text), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.ask("history").split(" | ").contains(text), 90000);
        stop(xclip);

        auto sorted = [](QStringList l) {
            l.sort();
            return l;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sorted(a.ask("devices").split(" | ")),
                                  (QStringList{"Alpha Laptop (this device)", "Beta Desktop"}), 90000);
        QTRY_COMPARE_WITH_TIMEOUT(sorted(b.ask("devices").split(" | ")),
                                  (QStringList{"Alpha Laptop", "Beta Desktop (this device)"}), 90000);
    }
};

QTEST_MAIN(TestCloudSyncX11)
#include "tst_cloud_sync_x11.moc"
