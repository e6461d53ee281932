// The host on a real X server: pastes reach a foreign window that had the focus before ours
// was shown, real terminals (xterm, rxvt-unicode, st) get exactly the text and nothing else,
// file lists read back through xclip, and the XKB layout lookup answers for real keycodes.
// Runs twice: on the test run's display with openbox, and on a private bare Xvfb
// where no window manager exists and focus is set directly.

#include "clip_item_activation.h"
#include "clipboard_writer.h"
#include "host_window.h"
#include "key_layout.h"
#include "platform_backends.h"
#include "task_outcome.h"
#include "test_env.h"
#include "window_visibility.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QLabel>
#include <QPalette>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tallybird;


namespace {

// The foreign application: tests/host/paste_target.c.
class PasteTarget
{
public:
    // The window class is the helper's only argument, so each test row picks the kind of
    // application it pretends to be. What it prints arrives only while our event loop runs, so a
    // caller has to wait with the loop spinning before it looks at `lines`.
    explicit PasteTarget(const QString &windowClass)
    {
        m_process.setProgram(QStringLiteral(PASTE_TARGET_PATH));
        m_process.setArguments({windowClass});
        // Errors go straight to the test's own stderr, so they are seen in the log and never mix
        // with the lines parsed below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // One signal can bring several lines or half of one. The loop takes all complete lines and
        // leaves a partial one buffered until its newline arrives; chopped(1) then drops that
        // newline.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        m_process.start();
    }
    // Asks the helper to quit, and kills it if it is still there after three seconds. The last
    // wait collects a killed process and returns at once when the first wait already saw the end.
    ~PasteTarget()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    // The window id once it is mapped, 0 on timeout.
    platform::NativeWindow waitReady()
    {
        // qWaitFor keeps the event loop turning, which is what lets the output handler fill
        // `lines` in the meantime.
        if (!QTest::qWaitFor([this] { return !linesStarting(QStringLiteral("ready ")).isEmpty(); }, 10000))
            return 0;
        // The prefix is six characters long, so "ready 4194307" gives 4194307. Text that is not a
        // decimal number gives 0, the same answer as a timeout.
        return linesStarting(QStringLiteral("ready ")).first().mid(6).toULongLong();
    }
    // Returns whole lines, prefix included, in the order they arrived, so comparing the result
    // also checks how many there were.
    QStringList linesStarting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines)
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    // Declared before the process and so destroyed after it: the output handler appends here for
    // as long as the process object exists.
    QStringList lines;

private:
    QProcess m_process;
};

// Runs a foreign command while our event loop keeps serving the clipboard.
QByteArray runForeign(const QString &program, const QStringList &arguments)
{
    // A blocking waitForFinished() would not do here. A command such as xclip asks this very
    // process for the clipboard data, and with our event loop stopped each side would wait for the
    // other. A program that cannot be started also ends up as NotRunning and yields empty output;
    // the exit code is not looked at.
    QProcess process;
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        process.kill();
        process.waitForFinished();
        // A marker instead of empty output, so a comparison fails with a readable reason. Callers
        // that search for a phrase or parse a number treat it as "not found" or 0.
        return "<timed out>";
    }
    return process.readAllStandardOutput();
}

// A window manager that follows the EWMH convention sets this property on the root window, and
// xprop then prints a "window id". Without the property xprop says it is not found, and the answer
// is false.
bool windowManagerRunning()
{
    return runForeign(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains("window id");
}

// The user clicks into the other application: through the window manager when there is one.
bool focusForeign(platform::NativeWindow window)
{
    // windowactivate is a request that a window manager has to carry out, so on a bare server it
    // would get nowhere. windowfocus sets the input focus directly.
    const QString how = windowManagerRunning() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus");
    runForeign(QStringLiteral("xdotool"), {how, QStringLiteral("--sync"), QString::number(window)});
    // Success is judged through the application's own focus backend and not by xdotool's word: the
    // tests below compare the host's remembered window with this same id.
    return QTest::qWaitFor(
        [window] { return platform::platformBackends().windowFocus->focusedWindow() == window; }, 5000);
}

// A real terminal emulator running a reader that stores every byte it is given, unchanged: the
// terminal's tty is raw, so a stray control character (^V) lands in the file as it is.
class Terminal
{
public:
    // The title option is a parameter because each emulator spells it differently: -T, -title or
    // -t.
    Terminal(const QString &program, const QString &titleOption, const QString &outputPath)
        : m_output(outputPath)
    {
        // The process id keeps the title apart from windows of other test runs on the same
        // display. Rows within one run share the title, which works because each terminal is ended
        // before the next one starts.
        m_title = QStringLiteral("tallybird-paste-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides the other locale variables. The pasted text holds a ✓, which needs a
        // UTF-8 locale to get through the terminal.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // With sh -c, the argument after the script becomes $0, so the path needs no quoting
        // inside the script. The redirection that creates the file happens only after stty has
        // succeeded, so the file's existence proves that the tty is already raw; waitReady()
        // relies on this.
        m_process.start(program, {titleOption, m_title, QStringLiteral("-e"), QStringLiteral("sh"),
                                  QStringLiteral("-c"), QStringLiteral("stty raw -echo && exec cat > \"$0\""),
                                  outputPath});
    }
    ~Terminal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    // The terminal's window once it is mapped and its reader runs, 0 on timeout.
    platform::NativeWindow waitReady()
    {
        platform::NativeWindow window = 0;
        const bool ready = QTest::qWaitFor(
            [&] {
                // Each poll starts a new xdotool, which prints one id per line. Splitting empty
                // output still gives one empty element, so first() is valid and the id becomes 0,
                // meaning not found yet.
                const QByteArray found = runForeign(QStringLiteral("xdotool"),
                                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), m_title});
                window = found.split('\n').first().trimmed().toULongLong();
                // Both are needed: a mapped window whose reader has not started could still echo
                // or translate what is typed into it.
                return window != 0 && QFile::exists(m_output);
            },
            15000);
        // The window may have been found although the file never appeared, so the id counts only
        // when the whole condition held.
        return ready ? window : 0;
    }

    // Reads the file afresh on each call, so it can be polled. The marker for a missing file is
    // not empty, which keeps "no reader" distinct from "nothing was pasted", the result wanted for
    // an image.
    QByteArray received() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }

private:
    QProcess m_process;
    QString m_title;
    QString m_output;
};

// Types one key into whichever window has the focus.
void typeKey(KeySym sym)
{
    // XTest events enter the server like those of a real keyboard and follow the input focus; no
    // window is named. The connection is opened just for this key.
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return;
    const KeyCode key = XKeysymToKeycode(dpy, sym);
    // The last argument of XTestFakeKeyEvent is a delay in milliseconds; CurrentTime is 0, so both
    // events go out without one.
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    // Waits until the server has handled the press and the release before the connection closes.
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// All tests share one host and one window, so each starts from what init() restores. The window is
// handed to the host once, in initTestCase().
class TestHostX11 : public QObject
{
    Q_OBJECT

private:
    HostWindow m_host;
    QWidget m_window;

private slots:
    void initTestCase()
    {
        // Fails the run instead of skipping it: on another Qt platform plugin the focus and key
        // checks below would say nothing about X11.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X display");
        m_window.setWindowTitle(QStringLiteral("Tallybird host test"));
        auto *layout = new QVBoxLayout(&m_window);
        layout->addWidget(new QLabel(QStringLiteral("Clipboard history")));
        m_window.resize(420, 520);
        m_host.setMainWindow(&m_window);
    }

    // Runs before every test row and hides the widget directly, without the host's delay. Each
    // test can then give the focus to a foreign window before ours is shown.
    void init() { m_window.hide(); }

    void pasteReachesThePreviouslyFocusedWindow_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<KeySym>("heldKey");
        QTest::newRow("editor: Ctrl+V") << QStringLiteral("TallybirdPasteTarget") << QStringLiteral("ctrl+v") << KeySym(NoSymbol);
        QTest::newRow("terminal: Ctrl+Shift+V") << QStringLiteral("kitty") << QStringLiteral("ctrl+shift+v") << KeySym(NoSymbol);
        QTest::newRow("xterm: Shift+Insert from PRIMARY") << QStringLiteral("XTerm") << QStringLiteral("shift+insert") << KeySym(NoSymbol);
        // The lower-case class has to select the same chord as "XTerm" above, this time with a
        // Shift key down.
        QTest::newRow("xterm, Shift still held") << QStringLiteral("xterm") << QStringLiteral("shift+insert") << KeySym(XK_Shift_R);
        // The held Shift must not turn the chord into Ctrl+Shift+V: the target still has to report
        // plain ctrl+v.
        QTest::newRow("editor, Shift still held") << QStringLiteral("TallybirdPasteTarget") << QStringLiteral("ctrl+v") << KeySym(XK_Shift_R);
    }
    void pasteReachesThePreviouslyFocusedWindow()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, chord);
        QFETCH(KeySym, heldKey);
        PasteTarget target(windowClass);
        const platform::NativeWindow targetWindow = target.waitReady();
        QVERIFY2(targetWindow != 0, "the paste target did not come up");
        QVERIFY2(focusForeign(targetWindow), "the paste target did not get the focus");

        const QString text = QStringLiteral("pasted by Tallybird ✓ %1").arg(chord);
        // Sets the CLIPBOARD selection only. Nothing in this test fills PRIMARY, which the
        // Shift+Insert rows are named after.
        QGuiApplication::clipboard()->setText(text);

        showMainWindow(m_host);
        QTRY_VERIFY_WITH_TIMEOUT(m_window.isActiveWindow(), 5000);
        // The host has to have noted the foreign window before ours took the focus; noting it
        // later would record our own window.
        QCOMPARE(m_host.rememberedWindow(), targetWindow);
        // Showing the window must not paste anything by itself.
        QVERIFY(target.linesStarting(QStringLiteral("paste ")).isEmpty());

        const auto hidden = test::outcomeOf(hideMainWindow(m_host));
        QCOMPARE(hidden.errorText(), QString());
        QVERIFY(!m_window.isVisible());
        Display *dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        if (heldKey != NoSymbol) { // the user has not let go of a key yet
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, heldKey), True, CurrentTime);
            // The request would otherwise wait in this connection's buffer, and the paste could
            // start before the server knows the key is down.
            XSync(dpy, False);
        }
        const auto pasted = test::outcomeOf(m_host.pasteIntoPrevious());
        if (heldKey != NoSymbol) {
            // Released before the checks that follow. A failing QVERIFY returns from the function
            // at once and would leave Shift pressed on the server for the next rows.
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, heldKey), False, CurrentTime);
            XSync(dpy, False);
        }
        XCloseDisplay(dpy);
        // An empty value means the task gave no result, so this comes before it is dereferenced.
        QVERIFY(pasted.value);
        QVERIFY2(pasted.value->ok(), qPrintable(pasted.value->message));

        QTRY_VERIFY_WITH_TIMEOUT(!target.linesStarting(QStringLiteral("paste ")).isEmpty(), 5000);
        // For the first row the target must report "paste ctrl+v pasted by Tallybird ✓ ctrl+v".
        // The whole list is compared, so a second paste that has arrived by now fails the test as
        // well.
        QCOMPARE(target.linesStarting(QStringLiteral("paste ")),
                 QStringList{QStringLiteral("paste %1 %2").arg(chord, text)});
    }

    // The whole paste path as activation runs it: the entry written through the app's
    // clipboard writer, the window hidden, then the paste into the terminal the user came from.
    // The terminal's reader must get exactly the text, and nothing at all for an image.
    void pasteIntoRealTerminals_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("titleOption");
        QTest::addColumn<bool>("image");
        // Makes two rows per terminal, one for text and one for an image, six in all.
        for (const auto &[program, titleOption] : {std::pair{"xterm", "-T"}, std::pair{"urxvt", "-title"},
                                                   std::pair{"st", "-t"}}) {
            QTest::addRow("%s: text", program) << QString::fromLatin1(program) << QString::fromLatin1(titleOption) << false;
            QTest::addRow("%s: image", program) << QString::fromLatin1(program) << QString::fromLatin1(titleOption) << true;
        }
    }
    void pasteIntoRealTerminals()
    {
        QFETCH(QString, program);
        QFETCH(QString, titleOption);
        QFETCH(bool, image);
        // Declared before the terminal, so the directory is removed only after the terminal's
        // destructor has ended the reader that writes into it.
        QTemporaryDir dir;
        Terminal terminal(program, titleOption, dir.filePath(QStringLiteral("received")));
        const platform::NativeWindow window = terminal.waitReady();
        QVERIFY2(window != 0, "the terminal did not come up");
        QVERIFY2(focusForeign(window), "the terminal did not get the focus");

        // One line without control characters: rxvt-unicode asks before it pastes more than one
        // line or a control character such as a tab.
        const QByteArray text = QStringLiteral("echo \"pasted ✓\" $HOME '%1'").arg(program).toUtf8();
        // The quotes, the dollar sign and the ✓ must arrive unchanged; cat reads them, so no shell
        // expands $HOME. The program's name makes the text differ from one terminal to the next.
        const ClipboardWriteItem entry = image ? ClipboardWriteItem{QStringLiteral("image/png"), pngBytes()}
                                               : ClipboardWriteItem{QStringLiteral("text/plain"), text};
        bool written = false;
        createQtClipboardWriter()->write({entry}, [&] { written = true; });
        // Completion is reported through the callback, so the test waits for it before the window
        // is shown; otherwise the paste could meet the previous clipboard contents.
        QTRY_VERIFY(written);

        showMainWindow(m_host);
        QTRY_VERIFY_WITH_TIMEOUT(m_window.isActiveWindow(), 5000);
        QCOMPARE(m_host.rememberedWindow(), window);
        QCOMPARE(test::outcomeOf(hideMainWindow(m_host)).errorText(), QString());
        const auto pasted = test::outcomeOf(m_host.pasteIntoPrevious());
        QVERIFY(pasted.value);
        const QByteArray expected = image ? QByteArray() : text;
        // The size test is "at least", so surplus bytes end the wait too and are then caught by
        // the exact comparison below. Failures print hex because a stray control byte would be
        // invisible as text. An image has no bytes to wait for, so there the marker key alone
        // decides.
        if (!image)
            QTRY_VERIFY2_WITH_TIMEOUT(terminal.received().size() >= expected.size(),
                                      terminal.received().toHex(' ').constData(), 5000);
        // A key typed last marks the end: whatever the paste typed has arrived before it.
        QTRY_COMPARE(platform::platformBackends().windowFocus->focusedWindow(), window);
        // The fake key goes wherever the focus is, hence the focus check just before it.
        typeKey(XK_z);
        QTRY_VERIFY_WITH_TIMEOUT(terminal.received().endsWith('z'), 5000);
        // For an image the file must hold just "z"; a leaked ^V would show up as 0x16 in front of
        // it.
        QCOMPARE(terminal.received(), expected + 'z');
        // An image paste has to explain itself in its message; for text the result must be a
        // success.
        if (image)
            QVERIFY2(pasted.value->message.contains(QLatin1String("no text")), qPrintable(pasted.value->message));
        else
            QVERIFY2(pasted.value->ok(), qPrintable(pasted.value->message));
    }

    void fileListsReadBackThroughXclip()
    {
        QTemporaryDir dir;
        // The space in the first name tells the formats apart: it is %20 in the encoded URLs and
        // stays a space in the plain-text paths.
        const QStringList paths{dir.filePath(QStringLiteral("report 2024.pdf")),
                                dir.filePath(QStringLiteral("notes.txt"))};
        // The files stay empty, since only their paths travel, but they must exist for the folder
        // listing further down.
        for (const QString &path : paths) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const WindowHost::Result copied = m_host.putFilesOnClipboard(paths, WindowHost::FileOperation::copy);
        QVERIFY2(copied.ok(), qPrintable(copied.message));

        const QByteArray a = QUrl::fromLocalFile(paths[0]).toEncoded();
        const QByteArray b = QUrl::fromLocalFile(paths[1]).toEncoded();
        const auto xclip = [](const char *target) {
            return runForeign(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                        QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                        QString::fromLatin1(target)});
        };
        // Lines of a URI list are separated by CR LF. Trimming accepts the list with or without a
        // final line break; the next two comparisons are exact and allow none.
        QCOMPARE(xclip("text/uri-list").trimmed(), a + "\r\n" + b);
        QCOMPARE(xclip("x-special/gnome-copied-files"), "copy\n" + a + '\n' + b);
        QCOMPARE(xclip("UTF8_STRING"), paths.join('\n').toUtf8());

        // A received folder's entries offered for a move.
        const WindowHost::Result cut =
            m_host.putFilesOnClipboard(receivedFilePaths(dir.path()), WindowHost::FileOperation::move);
        QVERIFY2(cut.ok(), qPrintable(cut.message));
        // The operation's first line is "cut" for a move. The listing gives notes.txt before
        // "report 2024.pdf", so the two URLs come in the opposite order from the copy above.
        QCOMPARE(xclip("x-special/gnome-copied-files"), "cut\n" + b + '\n' + a);
    }

    void layoutLookupReadsTheServersKeymap()
    {
        Display *dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        // Asks the server which key carries the symbol, so the test does not depend on fixed
        // keycodes. A symbol that no key carries gives 0.
        const auto code = [dpy](KeySym sym) { return quint32(XKeysymToKeycode(dpy, sym)); };
        platform::KeyLayout &layout = *platform::platformBackends().keyLayout;
        using M = platform::NativeKeyInfo::Modifier;
        QCOMPARE(layout.lookup(code(XK_a)).character, U'a');
        QCOMPARE(layout.lookup(code(XK_slash)).character, U'/');
        QCOMPARE(layout.lookup(code(XK_1)).character, U'1'); // level 0, not "!"
        QCOMPARE(layout.lookup(code(XK_Shift_R)).modifier, M::ShiftRight);
        QCOMPARE(layout.lookup(code(XK_Control_L)).modifier, M::ControlLeft);
        // Escape yields no character at all, not its control code 0x1B.
        QCOMPARE(layout.lookup(code(XK_Escape)).character, U'\0');
        XCloseDisplay(dpy);
    }

    // Saves the exit dialog over the window in a light and a dark scheme, for a look.
    void exitDialogScreenshots()
    {
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        // The palette belongs to the whole application, so the original is kept and put back at
        // the end.
        const QPalette light = QApplication::palette();
        QPalette dark;
        // setColor without a colour group sets the active, inactive and disabled colours together.
        dark.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
        dark.setColor(QPalette::WindowText, QColor(0xe3, 0xe3, 0xe6));
        dark.setColor(QPalette::Button, QColor(0x2d, 0x2f, 0x33));
        dark.setColor(QPalette::ButtonText, QColor(0xe3, 0xe3, 0xe6));
        dark.setColor(QPalette::Base, QColor(0x1a, 0x1b, 0x1e));
        dark.setColor(QPalette::Text, QColor(0xe3, 0xe3, 0xe6));
        dark.setColor(QPalette::Highlight, QColor(0x8a, 0xb4, 0xf8));

        for (const auto &[name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
            // Set before the dialog exists, so it is created with the scheme being photographed.
            QApplication::setPalette(palette);
            bool answered = false;
            // The dialog has to stay open after this call returns, because the lines below find
            // it, save it and close it.
            HostWindow::showExitDialog(&m_window, [&](bool) { answered = true; });
            QMessageBox *box = nullptr;
            // The assignment inside the condition looks up the modal widget again on each retry.
            // The cast gives null while there is none, or while it is not a message box, so
            // polling goes on.
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            QVERIFY(QTest::qWaitForWindowExposed(box));
            QTest::qWait(50);
            QVERIFY(box->grab().save(QStringLiteral(SCREENSHOT_DIR "/exit-dialog-%1.png").arg(QLatin1String(name))));
            box->reject();
            // Rejecting the dialog must also produce an answer. Waiting for it keeps `answered`,
            // captured by reference, alive until the callback has run, and closes this round
            // before the next palette is set.
            QTRY_VERIFY(answered);
        }
        QApplication::setPalette(light);
    }
};

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    QApplication app(argc, argv);
    // Built after the application object because it has a QWidget member, which cannot exist
    // without one; it is also destroyed first.
    TestHostX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host_x11.moc"
