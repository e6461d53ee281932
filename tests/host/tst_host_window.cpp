// HostWindow as the app's WindowHost, with fake focus, paste and clipboard-owner backends and
// the platform's real file-list formats; the terminal table's paste keys.

#include "host_window.h"
#include "platform_backends.h"
#include "task_outcome.h"
#include "terminal_window_classes.h"
#include "test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tallybird;

// The tests drive one shared HostWindow and then read back what the fakes recorded: windows
// activated, windows typed into, texts put on the primary selection. A paste test sets up the
// fakes, calls show() so that the host remembers the focused window, calls hide(), and then
// pastes. init() gives every test and data row new focus and paste fakes, but the host, its
// widget, the clipboard and any test hooks carry over, so a test that changes those must set or
// restore them itself. The file-list tests read the real clipboard formats instead, and the exit
// tests replace the prompt and the quit or click through the real dialog.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr platform::NativeWindow kEditor = 77;

class FakeFocus : public platform::WindowFocus
{
public:
    // A test sets this to 0 for a desktop with nothing focused, or to another id to put a
    // different application in front before show().
    platform::NativeWindow focused = kEditor;
    QList<platform::NativeWindow> activated;
    // Empty means activation succeeds. Any other text makes activate() fail with that text and
    // leaves the focus where it was.
    QString activateError;

    platform::NativeWindow focusedWindow() override { return focused; }
    QString activate(platform::NativeWindow window) override
    {
        // Recorded before the outcome is decided, so a refused attempt shows up in the list too.
        activated << window;
        // The focus follows a successful activation, as on a desktop. Without this a second show()
        // would see the editor again, and the test that our own window is not remembered would
        // prove nothing.
        if (activateError.isEmpty())
            focused = window;
        return activateError;
    }
    bool exists(platform::NativeWindow window) override { return window != 0; }
};

class FakePaste : public platform::PasteKeystroke
{
public:
    QList<platform::NativeWindow> sentTo;
    bool canType = true;
    // Returned for whatever window is asked about. The tests fill it as {terminal, reads PRIMARY};
    // init() leaves it at the defaults of a new fake.
    platform::PasteRoute route;
    platform::PasteRoute routeFor(platform::NativeWindow) override { return route; }
    QString sendPaste(platform::NativeWindow target) override
    {
        // The keystroke itself succeeds in every test, so a paste that fails here was stopped by
        // the host before or instead of typing.
        sentTo << target;
        return {};
    }
    bool available() const override { return canType; }
};

using Error = WindowHost::Error;
using FileOperation = WindowHost::FileOperation;

// The Wayland clipboard owner's part in a terminal's paste: what it reads and where it puts it.
class FakeOwner : public platform::ClipboardOwner
{
public:
    // Filled as {text, read error}. A text without a value stands for a clipboard that holds
    // something other than text, or nothing.
    platform::ClipboardText clipboard;
    QString primaryError;
    // Counts the reads, so a test can show that a terminal's paste asks the owner once and an
    // editor's does not ask at all.
    int reads = 0;
    QStringList primary; // texts put there
    QString setMimeData(std::unique_ptr<QMimeData>) override { return {}; }
    QString setPrimarySelection(std::unique_ptr<QMimeData> data) override
    {
        // The text is copied out here because data is destroyed on return. On an error nothing is
        // recorded, which lets the test demand an empty list.
        if (primaryError.isEmpty())
            primary << data->text();
        return primaryError;
    }
    platform::ClipboardText text() override
    {
        ++reads;
        return clipboard;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared. It calls initTestCase() and
// cleanupTestCase() once around them all, init() before each test or data row, and a slot ending
// in _data to supply the rows.
class TestHostWindow : public QObject
{
    Q_OBJECT

private:
    HostWindow m_host;
    QWidget m_window;
    platform::PlatformBackends m_backends;
    // This pointer and m_paste are borrowed: m_backends owns the fakes, and init() must set both
    // again whenever it replaces them.
    FakeFocus *m_focus = nullptr;
    FakePaste *m_paste = nullptr;
    // Only used to form absolute paths. No test creates the files, so the clipboard tests expect
    // success for paths where nothing exists.
    QTemporaryDir m_dir;

    // Runs the paste on the event loop to its end. A task that throws leaves no value, and the
    // fallback then turns that into an ordinary pasteFailed result, so the test fails on a
    // comparison with a readable message.
    WindowHost::Result paste()
    {
        return test::outcomeOf(m_host.pasteIntoPrevious())
            .value.value_or(WindowHost::Result{Error::pasteFailed, QStringLiteral("(never completed)")});
    }

private slots:
    void initTestCase()
    {
        m_window.setWindowTitle(QStringLiteral("Tallybird"));
        m_window.resize(420, 560);
        m_host.setMainWindow(&m_window);
        // The host gets the address once. init() later swaps the members inside the same struct,
        // so the call need not be repeated for each test.
        m_host.setBackendsForTesting(&m_backends);
        // Only the file-list backend is kept from the real set; the rest of the temporary is
        // destroyed at the end of this statement.
        m_backends.fileListClipboard = platform::createPlatformBackends().fileListClipboard;
    }

    void init()
    {
        auto focus = std::make_unique<FakeFocus>();
        auto paste = std::make_unique<FakePaste>();
        // The raw pointers must be taken before the moves below, which leave the local unique_ptrs
        // null.
        m_focus = focus.get();
        m_paste = paste.get();
        m_backends.windowFocus = std::move(focus);
        m_backends.pasteKeystroke = std::move(paste);
        // Gives each test a hidden window to start from. The host's remembered window is not
        // reset, so a test has to call show() before its paste means anything.
        m_window.hide();
    }

    void showRemembersTheForeignWindowAndHideHides()
    {
        QVERIFY(!m_host.isShown());
        QVERIFY(m_host.show().ok());
        QVERIFY(m_window.isVisible());
        QCOMPARE(m_host.rememberedWindow(), kEditor);
        QVERIFY(m_host.isShown());
        // Polled, because the activation may come from the event loop after show() has returned.
        // Comparing the whole list also rules out a second activation or one of another window.
        QTRY_COMPARE(m_focus->activated, QList<platform::NativeWindow>{m_window.winId()});

        // Shown again while our own window has the focus: the editor stays remembered.
        QCOMPARE(m_focus->focused, platform::NativeWindow(m_window.winId()));
        QVERIFY(m_host.show().ok());
        QCOMPARE(m_host.rememberedWindow(), kEditor);

        QVERIFY(m_host.hide().ok());
        QVERIFY(!m_window.isVisible());
        QVERIFY(!m_host.isShown());
    }

    void showRestoresAMinimisedWindow()
    {
        // Qt reports a minimised window as visible, so isShown() has to look at more than
        // visibility to pass the next check.
        m_window.showMinimized();
        QVERIFY(!m_host.isShown());
        QVERIFY(m_host.show().ok());
        QVERIFY(!m_window.isMinimized());
        QVERIFY(m_host.isShown());
    }

    void showPlacesTheWindowOnTheScreen()
    {
        QCursor::setPos(5000, 5000); // far outside: the window is pushed back inside
        QVERIFY(m_host.show().ok());
        const QRect area = m_window.screen()->availableGeometry();
        // frameGeometry() includes the title bar and borders, so the whole frame has to fit, not
        // just the 420 by 560 content.
        QVERIFY2(area.contains(m_window.frameGeometry()), "window outside the work area");
    }

    void pasteFocusesTheRememberedWindowThenTypes()
    {
        QVERIFY(m_host.show().ok());
        QVERIFY(m_host.hide().ok());
        // show() activated our own window, so the record is cleared to leave only what the paste
        // does.
        m_focus->activated.clear();
        const WindowHost::Result outcome = paste();
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(m_focus->activated, QList<platform::NativeWindow>{kEditor});
        QCOMPARE(m_paste->sentTo, QList<platform::NativeWindow>{kEditor});
    }

    void showWithNothingFocusedForgetsTheEarlierTarget()
    {
        QVERIFY(m_host.show().ok());
        QCOMPARE(m_host.rememberedWindow(), kEditor);
        QVERIFY(m_host.hide().ok());

        // The editor is gone from the focus (closed, or the desktop itself was clicked): the
        // next show has nobody to paste into, and the entry stays on the clipboard only.
        m_focus->focused = 0;
        QVERIFY(m_host.show().ok());
        // The earlier id must be overwritten by 0, not kept: otherwise the paste below would go to
        // the editor, a window the user had already left.
        QCOMPARE(m_host.rememberedWindow(), platform::NativeWindow(0));
        QVERIFY(m_host.hide().ok());
        m_focus->activated.clear();
        const WindowHost::Result outcome = paste();
        QCOMPARE(outcome.error, Error::noTarget);
        QVERIFY(!outcome.message.isEmpty());
        QVERIFY(m_focus->activated.isEmpty());
        QVERIFY(m_paste->sentTo.isEmpty());

        // Another application had the focus at the next show: that one is the target now.
        constexpr platform::NativeWindow kBrowser = 91;
        m_focus->focused = kBrowser;
        QVERIFY(m_host.show().ok());
        QCOMPARE(m_host.rememberedWindow(), kBrowser);
    }

    // A desktop that lets no program type (KDE's Wayland session, for one): nothing is
    // focused or typed, the entry stays on the clipboard, and the user is told once.
    void noPasteRouteTypesNothingAndTellsOnce()
    {
        const auto notices = [] {
            int n = 0;
            // Counts by object name among the visible top-level widgets; each match adds 1, and a
            // notice that was closed or hidden adds nothing.
            for (QWidget *w : QApplication::topLevelWidgets())
                n += w->objectName() == QLatin1String("pasteYourselfNotice") && w->isVisible();
            return n;
        };
        m_paste->canType = false;
        QVERIFY(m_host.show().ok());
        QVERIFY(m_host.hide().ok());
        m_focus->activated.clear();
        // The second round must fail in the same way without opening another notice, so the count
        // is 1 after both pastes, not 1 and then 2.
        for (int i = 0; i < 2; ++i) {
            const WindowHost::Result outcome = paste();
            QCOMPARE(outcome.error, Error::pasteUnavailable);
            QVERIFY(m_focus->activated.isEmpty());
            QVERIFY(m_paste->sentTo.isEmpty());
            QCOMPARE(notices(), 1);
        }
        // Closes the notice so that it does not stay open through the later tests.
        // topLevelWidgets() returns a copy of the list, so closing inside the loop is fine.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("pasteYourselfNotice"))
                w->close();
    }

    // A terminal takes text only: with an image (or nothing) on the clipboard it gets the focus
    // back but no keystroke, which would type nothing or a control character there. An editor
    // still gets its Ctrl+V for an image.
    void terminalsArePastedTextOnly_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("readsPrimary");
        QTest::addColumn<QString>("content");
        // Decides all the expectations at once: typed means one keystroke and no error; not typed
        // means no keystroke, notPasted and a message that names the missing text.
        QTest::addColumn<bool>("typed");
        QTest::newRow("editor, image") << false << false << "image" << true;
        QTest::newRow("terminal, text") << true << false << "text" << true;
        QTest::newRow("terminal, image") << true << false << "image" << false;
        QTest::newRow("terminal, empty clipboard") << true << false << "none" << false;
        QTest::newRow("Shift+Insert terminal, image") << true << true << "image" << false;
    }
    void terminalsArePastedTextOnly()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, readsPrimary);
        QFETCH(QString, content);
        QFETCH(bool, typed);
        QClipboard *clipboard = QGuiApplication::clipboard();
        // The clipboard outlives a row. Without this the \"empty clipboard\" row would still find
        // the image set by the row before it.
        clipboard->clear();
        if (content == QLatin1String("text")) {
            clipboard->setText(QStringLiteral("ls -l"));
        } else if (content == QLatin1String("image")) {
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::blue);
            clipboard->setImage(image);
        }
        m_paste->route = {terminal, readsPrimary};
        QVERIFY(m_host.show().ok());
        QVERIFY(m_host.hide().ok());
        m_focus->activated.clear();

        const WindowHost::Result outcome = paste();
        // The focus goes back to the editor in every row, also in those where no key may follow.
        QCOMPARE(m_focus->activated, QList<platform::NativeWindow>{kEditor});
        QCOMPARE(m_paste->sentTo, typed ? QList<platform::NativeWindow>{kEditor} : QList<platform::NativeWindow>{});
        QCOMPARE(outcome.error, typed ? Error::none : Error::notPasted);
        QCOMPARE(outcome.message.contains(QLatin1String("holds no text")), !typed);
    }

    // A terminal that pastes PRIMARY gets the clipboard's text there first; a window system
    // without that selection types nothing rather than paste whatever PRIMARY held.
    void shiftInsertTerminalsGetTheTextOnThePrimarySelection()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("git status"));
        m_paste->route = {true, true};
        QVERIFY(m_host.show().ok());
        QVERIFY(m_host.hide().ok());
        const WindowHost::Result outcome = paste();
        // Whether there is a primary selection depends on the platform Qt runs on, so a run checks
        // one of the two branches.
        if (clipboard->supportsSelection()) {
            QVERIFY2(outcome.ok(), qPrintable(outcome.message));
            QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("git status"));
            QCOMPARE(m_paste->sentTo, QList<platform::NativeWindow>{kEditor});
        } else {
            QCOMPARE(outcome.error, Error::notPasted);
            QVERIFY(outcome.message.contains(QLatin1String("no primary selection")));
            QVERIFY(m_paste->sentTo.isEmpty());
        }
    }

    // With a clipboard owner (Wayland) the terminal's paste asks it, not the toolkit's
    // clipboard, which sees nothing there without our focus: the text comes from the owner and
    // a Shift+Insert terminal's goes on the primary selection through it.
    void terminalsAreFilledThroughTheClipboardOwner_data()
    {
        using Text = std::optional<QString>;
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("readsPrimary");
        // QFETCH needs a registered metatype for this column, which is what the declaration at the
        // top of the file provides.
        QTest::addColumn<Text>("text");
        QTest::addColumn<QString>("readError");
        QTest::addColumn<QString>("primaryError");
        QTest::addColumn<QString>("error"); // a part of it; empty: pasted
        const Text ls(QStringLiteral("ls -l"));
        QTest::newRow("editor: the owner is not asked") << false << false << Text() << "" << "" << "";
        QTest::newRow("Ctrl+Shift+V terminal, text") << true << false << ls << "" << "" << "";
        QTest::newRow("Shift+Insert terminal, text") << true << true << ls << "" << "" << "";
        QTest::newRow("Shift+Insert terminal, image") << true << true << Text() << "" << "" << "holds no text";
        // Here the optional has a value, but the string in it is empty. A host that only tested
        // for a value would put an empty text on PRIMARY and press the key.
        QTest::newRow("Shift+Insert terminal, empty text")
            << true << true << Text(QString()) << "" << "" << "holds no text";
        QTest::newRow("clipboard unreadable") << true << false << Text() << "the owner stalled" << ""
                                              << "the owner stalled";
        QTest::newRow("no primary selection") << true << true << ls << "" << "the compositor has none"
                                              << "the compositor has none";
    }
    void terminalsAreFilledThroughTheClipboardOwner()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, readsPrimary);
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, readError);
        QFETCH(QString, primaryError);
        QFETCH(QString, error);
        auto owner = std::make_unique<FakeOwner>();
        // Kept for the checks at the end, after ownership has moved to m_backends. It stays valid
        // until the guard below resets the owner.
        FakeOwner &fake = *owner;
        fake.clipboard = {text, readError};
        fake.primaryError = primaryError;
        m_backends.clipboardOwner = std::move(owner);
        // init() does not touch clipboardOwner, so the guard removes it, also when a failed check
        // returns early. Otherwise the later tests would run with this fake owner.
        const auto restore = qScopeGuard([this] { m_backends.clipboardOwner.reset(); });
        // A decoy: if the host read this clipboard, the image row would find text and paste
        // instead of failing with \"holds no text\".
        QGuiApplication::clipboard()->setText(QStringLiteral("the toolkit's, never pasted"));
        m_paste->route = {terminal, readsPrimary};
        QVERIFY(m_host.show().ok());
        QVERIFY(m_host.hide().ok());

        const WindowHost::Result outcome = paste();
        QVERIFY2(error.isEmpty() ? outcome.ok() : outcome.message.contains(error), qPrintable(outcome.message));
        if (!error.isEmpty())
            QCOMPARE(outcome.error, Error::notPasted);
        QCOMPARE(m_paste->sentTo, error.isEmpty() ? QList<platform::NativeWindow>{kEditor}
                                                  : QList<platform::NativeWindow>{});
        // A terminal's paste reads once even when it then fails, as with an unreadable clipboard
        // or a missing primary selection.
        QCOMPARE(fake.reads, terminal ? 1 : 0);
        // The text is only dereferenced for a row that reads PRIMARY and expects success, and that
        // row has a value. In the failing rows nothing may have reached the selection.
        QCOMPARE(fake.primary, readsPrimary && error.isEmpty() ? QStringList{*text} : QStringList{});
    }

    void terminalPasteKeysByWindowClass_data()
    {
        using P = platform::TerminalPaste;
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("className");
        QTest::addColumn<P>("paste");
        QTest::newRow("xterm") << "xterm" << "XTerm" << P::shiftInsert;
        QTest::newRow("uxterm") << "uxterm" << "UXTerm" << P::shiftInsert;
        QTest::newRow("rxvt-unicode") << "urxvt" << "URxvt" << P::shiftInsert;
        // The option changes only the instance name, so the lookup has to recognise the terminal
        // by its class.
        QTest::newRow("xterm started with -name") << "work" << "XTerm" << P::shiftInsert;
        QTest::newRow("st") << "st-256color" << "st-256color" << P::controlShiftV;
        QTest::newRow("GNOME Terminal") << "gnome-terminal-server" << "Gnome-terminal" << P::controlShiftV;
        QTest::newRow("Konsole") << "konsole" << "konsole" << P::controlShiftV;
        QTest::newRow("browser") << "Navigator" << "firefox" << P::none;
        QTest::newRow("no WM_CLASS") << "" << "" << P::none;
    }
    void terminalPasteKeysByWindowClass()
    {
        QFETCH(QString, instanceName);
        QFETCH(QString, className);
        QFETCH(platform::TerminalPaste, paste);
        QCOMPARE(platform::terminalPasteForWindowClass(instanceName, className), paste);
        QCOMPARE(platform::isTerminalWindowClass(instanceName, className), paste != platform::TerminalPaste::none);
        // The Wayland path (app ids; XWayland windows carry their class) still knows them all,
        // each with the same key.
        if (paste != platform::TerminalPaste::none)
            QVERIFY(platform::isTerminalAppId(className));
        // Checked for the browser and the empty class as well, where the answer must be none. This
        // lookup gets the class alone, so \"work\" plays no part in it.
        QCOMPARE(platform::terminalPasteForAppId(className), paste);
    }

    void pasteFailsWhenTheTargetCannotBeFocused()
    {
        QVERIFY(m_host.show().ok());
        // Set after show(), so the editor is already remembered. Without a target the paste would
        // end in noTarget and never reach the refused activation.
        m_focus->activateError = QStringLiteral("refused");
        const WindowHost::Result outcome = paste();
        QCOMPARE(outcome.error, Error::focusFailed);
        QVERIFY(outcome.message.contains(QStringLiteral("refused")));
        QVERIFY(m_paste->sentTo.isEmpty()); // never typed into whatever has the focus
    }

    // A host that has no main window yet refuses to show or hide one, and reports it hidden.
    void showAndHideWithoutAWindow()
    {
        HostWindow bare;
        // Shares the fakes but is given no main window, so the check on the activation record
        // below covers this host too.
        bare.setBackendsForTesting(&m_backends);
        QVERIFY(!bare.isShown());
        for (const WindowHost::Result &result : {bare.show(), bare.hide()}) {
            QCOMPARE(result.error, Error::noWindow);
            QCOMPARE(result.message, QStringLiteral("There is no main window yet."));
        }
        QVERIFY(m_focus->activated.isEmpty());
    }

    void copyFileList()
    {
        // A space and a non-ASCII letter show the two forms apart: the URLs must carry
        // \"a%20b.txt\" and \"%C3%BC.png\", while the plain text keeps the paths as written.
        const QStringList paths{m_dir.filePath(QStringLiteral("a b.txt")), m_dir.filePath(QStringLiteral("ü.png"))};
        const WindowHost::Result outcome = m_host.putFilesOnClipboard(paths, FileOperation::copy);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));

        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QList<QUrl> urls{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])};
        QCOMPARE(data->urls(), urls);
        // The first line names the operation, then comes one encoded URL per line, with no newline
        // after the last.
        QCOMPARE(data->data(QStringLiteral("x-special/gnome-copied-files")),
                 "copy\n" + urls[0].toEncoded() + '\n' + urls[1].toEncoded());
        QVERIFY(!data->hasFormat(QStringLiteral("application/x-kde-cutselection")));
        QCOMPARE(data->text(), paths.join('\n'));
    }

    void refusedFileLists_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty list") << QStringList{} << "There are no files to put on the clipboard.";
        // One bad path refuses the whole list, although \"/ok.txt\" is acceptable. Files are
        // counted from 1, and the message gives the position without repeating the path.
        QTest::newRow("relative path")
            << QStringList{QStringLiteral("/ok.txt"), QStringLiteral("secret/notes.txt")}
            << "File 2 of 2 is not an absolute local path.";
        QTest::newRow("remote URI") << QStringList{QStringLiteral("http://example.com/secret")}
                                    << "File 1 of 1 is not an absolute local path.";
    }
    void refusedFileLists()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, error);
        for (const FileOperation operation : {FileOperation::copy, FileOperation::move}) {
            // Set again before each operation, so the last check shows that this very call left
            // the clipboard alone.
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            const WindowHost::Result outcome = m_host.putFilesOnClipboard(paths, operation);
            QCOMPARE(outcome.error, Error::badFiles);
            QCOMPARE(outcome.message, error);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before")); // untouched
        }
    }

    // A move (the received files of a remote entry) is offered as a cut, also to file managers
    // that read KDE's mark.
    void moveOffersTheFilesForACut()
    {
        const QStringList paths{m_dir.filePath(QStringLiteral(".hidden")), m_dir.filePath(QStringLiteral("b.txt")),
                                QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("photos"))).toString()};
        const WindowHost::Result outcome = m_host.putFilesOnClipboard(paths, FileOperation::move);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));

        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QStringList expected{QStringLiteral("cut")};
        for (const char *name : {".hidden", "b.txt", "photos"})
            expected << QUrl::fromLocalFile(m_dir.filePath(QString::fromLatin1(name))).toString(QUrl::FullyEncoded);
        QCOMPARE(QString::fromUtf8(data->data(QStringLiteral("x-special/gnome-copied-files"))), expected.join('\n'));
        QCOMPARE(data->data(QStringLiteral("application/x-kde-cutselection")), QByteArray("1"));
    }

    void confirmExitAnswersThePrompt()
    {
        for (const bool choice : {true, false}) {
            // A non-null marker that is never dereferenced. With nullptr as the start value, the
            // check below would pass even if the prompt had not been called.
            QWidget *promptParent = reinterpret_cast<QWidget *>(1);
            m_host.setExitPromptForTesting(
                [&](QWidget *parent, std::function<void(bool)> answer) {
                    promptParent = parent;
                    // Answers before the prompt returns, so confirmExit() must also work when the
                    // answer is there at once.
                    answer(choice);
                });
            QCOMPARE(test::outcomeOf(m_host.confirmExit()).value, std::optional<bool>(choice));
            QCOMPARE(promptParent, nullptr); // the window is hidden: a dialog of its own
        }
        // Removes the hook, whose lambda refers to loop variables that no longer exist.
        m_host.setExitPromptForTesting({});
    }

    void exitDialogAnswersOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Exit button") << "exit" << true;
        QTest::newRow("Cancel button") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void exitDialogAnswersOnce()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        QList<bool> answers;
        // This has to return while the dialog is still open, since the key press and the clicks
        // come from the lines below.
        HostWindow::showExitDialog(nullptr, [&](bool exit) { answers << exit; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        QStringList labels;
        for (QAbstractButton *button : box->buttons())
            labels << button->text();
        // The order of the buttons differs between platforms and styles, so the labels are sorted
        // before they are compared.
        labels.sort();
        QCOMPARE(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Exit")}));
        // With Cancel as the default, a stray Enter does not end the application.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));

        if (how == QLatin1String("escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // The row's word is matched against the lower-cased label, so \"exit\" clicks the
            // button labelled \"Exit\".
            for (QAbstractButton *button : box->buttons())
                if (button->text().toLower() == how)
                    button->click();
        }
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        // Gives the event loop one more pass, so that a second answer arriving late would still be
        // counted by the next check.
        QTest::qWait(0);
        QCOMPARE(answers, QList<bool>{expected});
    }

    void exitQuitsOnTheNextTurn()
    {
        int quits = 0;
        // Takes the place of the real quit, which would end the test run, and counts the calls.
        m_host.setQuitForTesting([&] { ++quits; });
        m_host.exit();
        QCOMPARE(quits, 0); // the caller goes on first
        QTRY_COMPARE(quits, 1);
        // The hook refers to the local counter, so it must be gone before this function returns.
        m_host.setQuitForTesting({});
    }

    // m_backends is declared after m_host and is therefore destroyed first. Clearing the pointer
    // keeps the host from holding a dangling one while it is destroyed itself.
    void cleanupTestCase() { m_host.setBackendsForTesting(nullptr); }
};

int main(int argc, char *argv[])
{
    // Keep this ahead of QApplication, which reads environment variables such as QT_QPA_PLATFORM
    // while it is built.
    tallybird::test::isolateEnvironment();
    QApplication app(argc, argv);
    // Must come after the QApplication: the test object has a QWidget member, and Qt aborts when a
    // widget is created without one.
    TestHostWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host_window.moc"
