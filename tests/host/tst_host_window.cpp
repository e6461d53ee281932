// HostWindow's answers on the channel, with fake focus, paste and clipboard-owner backends and the
// platform's real file-list formats; the terminal table's paste keys.

#include "channel_manager.h"
#include "host_window.h"
#include "platform_backends.h"
#include "task_outcome.h"
#include "terminal_window_classes.h"
#include "test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tallybird;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr platform::NativeWindow kEditor = 77;

class FakeFocus : public platform::WindowFocus
{
public:
    platform::NativeWindow focused = kEditor;
    QList<platform::NativeWindow> activated;
    QString activateError;

    platform::NativeWindow focusedWindow() override { return focused; }
    QString activate(platform::NativeWindow window) override
    {
        activated << window;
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
    platform::PasteRoute route;
    platform::PasteRoute routeFor(platform::NativeWindow) override { return route; }
    QString sendPaste(platform::NativeWindow target) override
    {
        sentTo << target;
        return {};
    }
    bool available() const override { return canType; }
};

// The Wayland clipboard owner's part in a terminal's paste: what it reads and where it puts it.
class FakeOwner : public platform::ClipboardOwner
{
public:
    platform::ClipboardText clipboard;
    QString primaryError;
    int reads = 0;
    QStringList primary; // texts put there
    QString setMimeData(std::unique_ptr<QMimeData>) override { return {}; }
    QString setPrimarySelection(std::unique_ptr<QMimeData> data) override
    {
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

test::TaskOutcome<QVariant> call(const QString &method, const QVariant &argument = {})
{
    return test::outcomeOf(ChannelManager().platform.invokeMethod(method, argument));
}

} // namespace

class TestHostWindow : public QObject
{
    Q_OBJECT

private:
    QWidget m_window;
    platform::PlatformBackends m_backends;
    FakeFocus *m_focus = nullptr;
    FakePaste *m_paste = nullptr;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_window.setWindowTitle(QStringLiteral("Tallybird"));
        m_window.resize(420, 560);
        HostWindow::instance().setMainWindow(&m_window);
        HostWindow::instance().setBackendsForTesting(&m_backends);
        m_backends.fileListClipboard = platform::createPlatformBackends().fileListClipboard;
    }

    void init()
    {
        auto focus = std::make_unique<FakeFocus>();
        auto paste = std::make_unique<FakePaste>();
        m_focus = focus.get();
        m_paste = paste.get();
        m_backends.windowFocus = std::move(focus);
        m_backends.pasteKeystroke = std::move(paste);
        m_window.hide();
    }

    void showRemembersTheForeignWindowAndHideHides()
    {
        QCOMPARE(call(QStringLiteral("isMainWindowShow")).value, std::optional<QVariant>(false));
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(m_window.isVisible());
        QCOMPARE(HostWindow::instance().rememberedWindow(), kEditor);
        QCOMPARE(call(QStringLiteral("isMainWindowShow")).value, std::optional<QVariant>(true));
        QTRY_COMPARE(m_focus->activated, QList<platform::NativeWindow>{m_window.winId()});

        // Shown again while our own window has the focus: the editor stays remembered.
        QCOMPARE(m_focus->focused, platform::NativeWindow(m_window.winId()));
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QCOMPARE(HostWindow::instance().rememberedWindow(), kEditor);

        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        QVERIFY(!m_window.isVisible());
        QCOMPARE(call(QStringLiteral("isMainWindowShow")).value, std::optional<QVariant>(false));
    }

    void showRestoresAMinimisedWindow()
    {
        m_window.showMinimized();
        QCOMPARE(call(QStringLiteral("isMainWindowShow")).value, std::optional<QVariant>(false));
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(!m_window.isMinimized());
        QCOMPARE(call(QStringLiteral("isMainWindowShow")).value, std::optional<QVariant>(true));
    }

    void showPlacesTheWindowOnTheScreen()
    {
        QCursor::setPos(5000, 5000); // far outside: the window is pushed back inside
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        const QRect area = m_window.screen()->availableGeometry();
        QVERIFY2(area.contains(m_window.frameGeometry()), "window outside the work area");
    }

    void pasteFocusesTheRememberedWindowThenTypes()
    {
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        m_focus->activated.clear();
        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        QCOMPARE(outcome.errorText(), QString());
        QCOMPARE(m_focus->activated, QList<platform::NativeWindow>{kEditor});
        QCOMPARE(m_paste->sentTo, QList<platform::NativeWindow>{kEditor});
    }

    void showWithNothingFocusedForgetsTheEarlierTarget()
    {
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QCOMPARE(HostWindow::instance().rememberedWindow(), kEditor);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);

        // The editor is gone from the focus (closed, or the desktop itself was clicked): the
        // next show has nobody to paste into, and the entry stays on the clipboard only.
        m_focus->focused = 0;
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QCOMPARE(HostWindow::instance().rememberedWindow(), platform::NativeWindow(0));
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        m_focus->activated.clear();
        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        QVERIFY(!outcome.errorText().isEmpty());
        QVERIFY(m_focus->activated.isEmpty());
        QVERIFY(m_paste->sentTo.isEmpty());

        // Another application had the focus at the next show: that one is the target now.
        constexpr platform::NativeWindow kBrowser = 91;
        m_focus->focused = kBrowser;
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QCOMPARE(HostWindow::instance().rememberedWindow(), kBrowser);
    }

    // A desktop that lets no program type (KDE's Wayland session, for one): nothing is
    // focused or typed, the entry stays on the clipboard, and the user is told once.
    void noPasteRouteTypesNothingAndTellsOnce()
    {
        const auto notices = [] {
            int n = 0;
            for (QWidget *w : QApplication::topLevelWidgets())
                n += w->objectName() == QLatin1String("pasteYourselfNotice") && w->isVisible();
            return n;
        };
        m_paste->canType = false;
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        m_focus->activated.clear();
        for (int i = 0; i < 2; ++i) {
            const auto outcome = call(QStringLiteral("pasteCurrentContext"));
            QVERIFY(outcome.errorText().startsWith(QStringLiteral("pasteUnavailable")));
            QVERIFY(m_focus->activated.isEmpty());
            QVERIFY(m_paste->sentTo.isEmpty());
            QCOMPARE(notices(), 1);
        }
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
        clipboard->clear();
        if (content == QLatin1String("text")) {
            clipboard->setText(QStringLiteral("ls -l"));
        } else if (content == QLatin1String("image")) {
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::blue);
            clipboard->setImage(image);
        }
        m_paste->route = {terminal, readsPrimary};
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        m_focus->activated.clear();

        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        QCOMPARE(m_focus->activated, QList<platform::NativeWindow>{kEditor});
        QCOMPARE(m_paste->sentTo, typed ? QList<platform::NativeWindow>{kEditor} : QList<platform::NativeWindow>{});
        QCOMPARE(outcome.errorText().contains(QLatin1String("holds no text")), !typed);
    }

    // A terminal that pastes PRIMARY gets the clipboard's text there first; a window system
    // without that selection types nothing rather than paste whatever PRIMARY held.
    void shiftInsertTerminalsGetTheTextOnThePrimarySelection()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("git status"));
        m_paste->route = {true, true};
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);
        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        if (clipboard->supportsSelection()) {
            QCOMPARE(outcome.errorText(), QString());
            QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("git status"));
            QCOMPARE(m_paste->sentTo, QList<platform::NativeWindow>{kEditor});
        } else {
            QVERIFY(outcome.errorText().contains(QLatin1String("no primary selection")));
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
        QTest::addColumn<Text>("text");
        QTest::addColumn<QString>("readError");
        QTest::addColumn<QString>("primaryError");
        QTest::addColumn<QString>("error"); // a part of it; empty: pasted
        const Text ls(QStringLiteral("ls -l"));
        QTest::newRow("editor: the owner is not asked") << false << false << Text() << "" << "" << "";
        QTest::newRow("Ctrl+Shift+V terminal, text") << true << false << ls << "" << "" << "";
        QTest::newRow("Shift+Insert terminal, text") << true << true << ls << "" << "" << "";
        QTest::newRow("Shift+Insert terminal, image") << true << true << Text() << "" << "" << "holds no text";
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
        FakeOwner &fake = *owner;
        fake.clipboard = {text, readError};
        fake.primaryError = primaryError;
        m_backends.clipboardOwner = std::move(owner);
        const auto restore = qScopeGuard([this] { m_backends.clipboardOwner.reset(); });
        QGuiApplication::clipboard()->setText(QStringLiteral("the toolkit's, never pasted"));
        m_paste->route = {terminal, readsPrimary};
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        QVERIFY(call(QStringLiteral("showMainWindow"), false).finished);

        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        QVERIFY2(error.isEmpty() ? outcome.errorText().isEmpty() : outcome.errorText().contains(error),
                 qPrintable(outcome.errorText()));
        QCOMPARE(m_paste->sentTo, error.isEmpty() ? QList<platform::NativeWindow>{kEditor}
                                                  : QList<platform::NativeWindow>{});
        QCOMPARE(fake.reads, terminal ? 1 : 0);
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
        QCOMPARE(platform::terminalPasteForAppId(className), paste);
    }

    void pasteFailsWhenTheTargetCannotBeFocused()
    {
        QVERIFY(call(QStringLiteral("showMainWindow"), true).finished);
        m_focus->activateError = QStringLiteral("refused");
        const auto outcome = call(QStringLiteral("pasteCurrentContext"));
        QVERIFY(outcome.errorText().contains(QStringLiteral("refused")));
        QVERIFY(m_paste->sentTo.isEmpty()); // never typed into whatever has the focus
    }

    void badCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("errorCode");
        QTest::newRow("show without a boolean") << QStringLiteral("showMainWindow") << QVariant(1) << "badArgument";
        QTest::newRow("unknown method") << QStringLiteral("minimize") << QVariant() << "notImplemented";
    }
    void badCalls()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, errorCode);
        QVERIFY(call(method, argument).errorText().startsWith(errorCode + ':'));
    }

    void copyFileList()
    {
        const QStringList paths{m_dir.filePath(QStringLiteral("a b.txt")), m_dir.filePath(QStringLiteral("ü.png"))};
        const auto outcome = test::outcomeOf(ChannelManager().setCopyFileListOnClipboard(paths));
        QCOMPARE(outcome.value, std::optional<QString>(QString()));

        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QList<QUrl> urls{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])};
        QCOMPARE(data->urls(), urls);
        QCOMPARE(data->data(QStringLiteral("x-special/gnome-copied-files")),
                 "copy\n" + urls[0].toEncoded() + '\n' + urls[1].toEncoded());
        QVERIFY(!data->hasFormat(QStringLiteral("application/x-kde-cutselection")));
        QCOMPARE(data->text(), paths.join('\n'));
    }

    void refusedFileLists_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty list") << QVariant(QStringList{}) << "There are no files to put on the clipboard.";
        QTest::newRow("relative path")
            << QVariant(QStringList{QStringLiteral("/ok.txt"), QStringLiteral("secret/notes.txt")})
            << "File 2 of 2 is not an absolute local path.";
        QTest::newRow("remote URI")
            << QVariant(QStringList{QStringLiteral("http://example.com/secret")})
            << "File 1 of 1 is not an absolute local path.";
        QTest::newRow("not a list") << QVariant(QStringLiteral("/a.txt"))
                                    << "setCopyFileListOnClipboard takes a list of file paths.";
    }
    void refusedFileLists()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, error);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const auto outcome = call(QStringLiteral("setCopyFileListOnClipboard"), argument);
        QCOMPARE(outcome.value, std::optional<QVariant>(error));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before")); // untouched
    }

    void cutDirectoryPlacesItsEntries()
    {
        QTemporaryDir received;
        QDir(received.path()).mkdir(QStringLiteral("photos"));
        for (const char *name : {"b.txt", ".hidden"}) {
            QFile file(received.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto outcome = test::outcomeOf(ChannelManager().setCutDirectoryOnClipboard(received.path()));
        QCOMPARE(outcome.value, std::optional<QString>(QString()));

        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QStringList expected{QStringLiteral("cut")};
        for (const char *name : {".hidden", "b.txt", "photos"})
            expected << QUrl::fromLocalFile(received.filePath(QString::fromLatin1(name))).toString(QUrl::FullyEncoded);
        QCOMPARE(QString::fromUtf8(data->data(QStringLiteral("x-special/gnome-copied-files"))), expected.join('\n'));
        QCOMPARE(data->data(QStringLiteral("application/x-kde-cutselection")), QByteArray("1"));
    }

    void refusedCutDirectories()
    {
        QTemporaryDir empty;
        const struct
        {
            QVariant argument;
            QString error;
        } cases[] = {
            {empty.filePath(QStringLiteral("missing")), QStringLiteral("The folder of received files does not exist.")},
            {empty.path(), QStringLiteral("The folder of received files is empty.")},
            {QStringLiteral("relative/dir"), QStringLiteral("The folder of received files does not exist.")},
            {QStringList{empty.path()}, QStringLiteral("setCutDirectoryOnClipboard takes a folder path.")},
        };
        for (const auto &c : cases)
            QCOMPARE(call(QStringLiteral("setCutDirectoryOnClipboard"), c.argument).value,
                     std::optional<QVariant>(c.error));
    }

    void confirmExitAnswersThePrompt()
    {
        for (const bool choice : {true, false}) {
            QWidget *promptParent = reinterpret_cast<QWidget *>(1);
            HostWindow::instance().setExitPromptForTesting(
                [&](QWidget *parent, std::function<void(bool)> answer) {
                    promptParent = parent;
                    answer(choice);
                });
            QCOMPARE(call(QStringLiteral("confirmExit")).value, std::optional<QVariant>(choice));
            QCOMPARE(promptParent, nullptr); // the window is hidden: a dialog of its own
        }
        HostWindow::instance().setExitPromptForTesting({});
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
        HostWindow::showExitDialog(nullptr, [&](bool exit) { answers << exit; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        QStringList labels;
        for (QAbstractButton *button : box->buttons())
            labels << button->text();
        labels.sort();
        QCOMPARE(labels, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Exit")}));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));

        if (how == QLatin1String("escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton *button : box->buttons())
                if (button->text().toLower() == how)
                    button->click();
        }
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTest::qWait(0);
        QCOMPARE(answers, QList<bool>{expected});
    }

    void exitAnswersThenQuits()
    {
        int quits = 0;
        HostWindow::instance().setQuitForTesting([&] { ++quits; });
        const auto outcome = call(QStringLiteral("exit"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorText(), QString());
        QTRY_COMPARE(quits, 1);
        HostWindow::instance().setQuitForTesting({});
    }

    void cleanupTestCase() { HostWindow::instance().setBackendsForTesting(nullptr); }
};

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    QApplication app(argc, argv);
    TestHostWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host_window.moc"
