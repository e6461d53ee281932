#include "host_window.h"

#include "pending_result.h"
#include "platform_backends.h"
#if __has_include("wayland_desktop.h")
#include "wayland_desktop.h"
#endif

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <memory>

Q_LOGGING_CATEGORY(lcHost, "tallybird.host")

namespace tallybird {

namespace {

constexpr int focusPollIntervalMs = 10;
constexpr int focusWaitMs = 1500;

bool nativeWindowSystem()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("xcb") || name == QLatin1String("windows");
}

// Qt's Wayland platform: the compositor decides the focus; a newly mapped window gets it.
bool waylandWindowSystem()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Calls `poll` every few milliseconds until it answers true or `timeoutMs` passes, then
// `done` with the outcome. Checks once at once, so a ready state costs no wait.
void pollUntil(QObject *context, std::function<bool()> poll, int timeoutMs,
               std::function<void(bool)> done)
{
    if (poll()) {
        done(true);
        return;
    }
    auto *timer = new QTimer(context);
    auto left = std::make_shared<int>(timeoutMs / focusPollIntervalMs);
    QObject::connect(timer, &QTimer::timeout, context, [timer, poll, done, left] {
        const bool ready = poll();
        if (ready || --*left <= 0) {
            timer->stop();
            timer->deleteLater();
            done(ready);
        }
    });
    timer->start(focusPollIntervalMs);
}

} // namespace

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() = default;

void HostWindow::setMainWindow(QWidget *window)
{
    m_window = window;
}

void HostWindow::setExitPromptForTesting(ExitPrompt prompt)
{
    m_exitPrompt = std::move(prompt);
}

void HostWindow::setQuitForTesting(std::function<void()> quit)
{
    m_quit = std::move(quit);
}

void HostWindow::setBackendsForTesting(platform::PlatformBackends *testBackends)
{
    m_testBackends = testBackends;
}

platform::PlatformBackends &HostWindow::backends()
{
    return m_testBackends ? *m_testBackends : platform::platformBackends();
}

bool HostWindow::isShown() const
{
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

namespace {

WindowHost::Result noWindow()
{
    return {WindowHost::Error::noWindow, QStringLiteral("There is no main window yet.")};
}

} // namespace

QCoro::Task<bool> HostWindow::confirmExit()
{
    QWidget *parent = m_window && m_window->isVisible() ? m_window.data() : nullptr;
    PendingResult<bool> answer;
    // The answer goes on on a later turn, once the dialog's own handling is over.
    auto reply = [this, answer](bool exit) {
        QTimer::singleShot(0, this, [answer, exit] { answer.complete(exit); });
    };
    m_exitPrompt ? m_exitPrompt(parent, reply) : showExitDialog(parent, reply);
    co_return co_await answer;
}

void HostWindow::exit()
{
    // The caller goes on first; the loop ends on the next turn.
    QTimer::singleShot(0, this, [this] { m_quit ? m_quit() : QCoreApplication::exit(0); });
}

namespace {

// On Wayland a newly mapped window takes the focus, but one that is mapped already does not get
// it by asking for itself: wlroots compositors want an activation token for that, and a later
// start (or the tray) brings none. Where the compositor lets programs hand the focus to a
// window (foreign-toplevel), ask it on the window's behalf, once the compositor lists it.
// `justMapped`: the window was hidden before; the compositor gives a new window the focus, and
// when it did, the user may have moved on by the time it is listed here.
void focusOwnWaylandWindow(QObject *context, platform::WindowFocus *focus, QPointer<QWidget> window,
                           bool justMapped)
{
#if __has_include("wayland_desktop.h")
    auto *wayland = dynamic_cast<platform::WaylandWindowFocus *>(focus);
    if (!wayland || !window)
        return;
    const QString title = window->windowTitle();
    QTimer::singleShot(0, context, [context, wayland, window, title, justMapped] {
        pollUntil(
            context, [wayland, window, title] { return window && wayland->desktop().ownWindowListed(title); },
            focusWaitMs, [wayland, window, title, justMapped](bool listed) {
                if (!listed || !window || !window->isVisible())
                    return;
                const QString error = wayland->desktop().activateOwnWindow(title, justMapped);
                if (!error.isEmpty())
                    qCWarning(lcHost).noquote() << "Could not focus the main window:" << error;
            });
    });
#else
    Q_UNUSED(context);
    Q_UNUSED(focus);
    Q_UNUSED(window);
    Q_UNUSED(justMapped);
#endif
}

} // namespace

WindowHost::Result HostWindow::show()
{
    if (!m_window)
        return noWindow();
    const bool wayland = !m_testBackends && waylandWindowSystem();
    const bool native = m_testBackends || nativeWindowSystem() || wayland;
    const platform::NativeWindow own = m_window->winId();
    const bool wasVisible = m_window->isVisible();
    const bool alreadyActive = wasVisible && m_window->isActiveWindow();
    if (native && !alreadyActive) {
        // Remember whom to paste into before we take the focus. If our own window has it (a
        // second show while shown), the earlier memory stays. Otherwise whatever was remembered
        // before is forgotten: when nothing had the focus there is nobody to paste into, and a
        // window from an earlier show must not receive the keystroke.
        const platform::NativeWindow focused = backends().windowFocus->focusedWindow();
        if (focused != own)
            m_remembered = focused;
    }

    if (!wasVisible)
        placeNearPointer();
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();

    if (wayland) {
        // Asked of the compositor even when the toolkit counts the window active: its
        // deactivation may not have reached the toolkit yet. The compositor knows.
        focusOwnWaylandWindow(this, backends().windowFocus.get(), m_window, !wasVisible);
        return {};
    }
    if (!native)
        return {};
    // Ask the window manager (or the X server) directly as well: a request on the user's
    // behalf is honoured even where the toolkit's own activation would count as focus
    // stealing. The window must be mapped first. The asking starts on the next turn of the
    // event loop: the toolkit sends the window's map request when the loop turns, and the
    // round trips of the asking would only hold that back.
    QPointer<QWidget> window = m_window;
    QTimer::singleShot(0, this, [this, window, own] {
        pollUntil(
            this, [this, own] { return backends().windowFocus->exists(own); }, focusWaitMs,
            [this, window, own](bool mapped) {
                if (!mapped || !window || !window->isVisible())
                    return;
                const QString error = backends().windowFocus->activate(own);
                if (!error.isEmpty()) {
                    qCWarning(lcHost).noquote() << "Could not focus the main window:" << error;
                    return;
                }
                pollUntil(
                    this,
                    [this, own] { return backends().windowFocus->focusedWindow() == own; },
                    focusWaitMs, [window](bool focused) {
                        if (focused && window)
                            syncWidgetActivation(window);
                    });
            });
    });
    return {};
}

// Without a window manager Qt can keep our window as its focus window while it is hidden; the
// focus coming back is then no change to Qt, and the widgets stay inactive (no focus widget,
// no cursor). Once the window system says we have the focus, make the widgets agree.
void HostWindow::syncWidgetActivation(QWidget *window)
{
    if (QApplication::activeWindow() == window || !window->isVisible())
        return;
    if (QGuiApplication::focusWindow() != window->windowHandle())
        return; // Qt has not seen the focus yet; it will activate the window itself
    // Deprecated from Qt 6.5 on, but still the only way to tell the widgets.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

WindowHost::Result HostWindow::hide()
{
    if (!m_window)
        return noWindow();
    m_window->hide();
    return {};
}

void HostWindow::placeNearPointer()
{
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = m_window->frameGeometry().size();
    // The pointer ends up over the upper middle of the window, then the window is pushed
    // inside the screen's work area.
    QPoint topLeft(pointer.x() - size.width() / 2, pointer.y() - 40);
    topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - size.width() + 1)));
    topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() - size.height() + 1)));
    m_window->move(topLeft);
}

QCoro::Task<WindowHost::Result> HostWindow::pasteIntoPrevious()
{
    if (!backends().pasteKeystroke->available()) {
        // The entry is on the clipboard; nothing is typed anywhere. Say once how to paste.
        if (!m_toldHowToPaste) {
            m_toldHowToPaste = true;
            showPasteYourselfNotice();
        }
        co_return Result{Error::pasteUnavailable,
                         QStringLiteral("This desktop lets no program type the paste.")};
    }
    platform::WindowFocus &focus = *backends().windowFocus;
    const platform::NativeWindow target = m_remembered;
    if (target == 0 || !focus.exists(target))
        co_return Result{Error::noTarget,
                         QStringLiteral("The window to paste into is gone or was never known.")};
    const QString error = focus.activate(target);
    if (!error.isEmpty())
        co_return Result{Error::focusFailed, error};

    PendingResult<bool> focusArrived;
    pollUntil(
        this, [this, target] { return backends().windowFocus->focusedWindow() == target; },
        focusWaitMs, [focusArrived](bool focused) { focusArrived.complete(focused); });
    if (!co_await focusArrived)
        co_return Result{Error::focusFailed,
                         QStringLiteral("The window to paste into did not take the focus.")};

    platform::PasteKeystroke &keystroke = *backends().pasteKeystroke;
    const QString prepareError = prepareSelectionFor(keystroke.routeFor(target));
    if (!prepareError.isEmpty())
        co_return Result{Error::notPasted, prepareError};
    const QString sendError = keystroke.sendPaste(target);
    if (!sendError.isEmpty())
        co_return Result{Error::pasteFailed, sendError};
    co_return Result{};
}

// A terminal takes the paste as typed input: text only, so an image (or a clipboard without
// text) gets no keystroke at all; the terminal would type nothing, or its fallback (xterm's
// cut buffer) or a control character. Where the terminal's key reads PRIMARY, the clipboard's
// text goes there too. The history records the CLIPBOARD alone, so this copy is not recorded.
// With a clipboard owner of the backends (Wayland) both go through it: the toolkit sees the
// clipboard there only while our window has the focus.
QString HostWindow::prepareSelectionFor(const platform::PasteRoute &route)
{
    if (!route.terminal && !route.readsPrimarySelection)
        return {};
    const QString noText =
        QStringLiteral("The clipboard holds no text; nothing is typed into a terminal.");
    if (platform::ClipboardOwner *owner = backends().clipboardOwner.get()) {
        const platform::ClipboardText current = owner->text();
        if (!current.error.isEmpty())
            return QStringLiteral("The clipboard could not be read (%1); nothing is typed into "
                                  "a terminal.")
                .arg(current.error);
        if (!current.text || current.text->isEmpty())
            return noText;
        if (!route.readsPrimarySelection)
            return {};
        auto selection = std::make_unique<QMimeData>();
        selection->setText(*current.text);
        const QString error = owner->setPrimarySelection(std::move(selection));
        if (!error.isEmpty())
            return QStringLiteral("The text could not be put on the primary selection (%1); "
                                  "nothing is typed.")
                .arg(error);
        return {};
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *current = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!current || !current->hasText())
        return noText;
    if (!route.readsPrimarySelection)
        return {};
    if (!clipboard->supportsSelection())
        return QStringLiteral("This window system has no primary selection to paste from.");
    auto *selection = new QMimeData;
    selection->setText(current->text());
    clipboard->setMimeData(selection, QClipboard::Selection); // takes ownership
    return {};
}

namespace {

// A local absolute path, also accepted as a file URI. Empty when it is neither.
QString localPath(const QString &text)
{
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return QDir::isAbsolutePath(text) ? QDir::cleanPath(text) : QString();
}

// Through the backends' clipboard owner (data-control on Wayland), else the toolkit's.
QString putOnClipboard(platform::PlatformBackends &backends, std::unique_ptr<QMimeData> data)
{
    if (backends.clipboardOwner)
        return backends.clipboardOwner->setMimeData(std::move(data));
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    return {};
}

} // namespace

// Error texts never repeat the paths: they end up in diagnostics, and paths are clipboard
// contents.
WindowHost::Result HostWindow::putFilesOnClipboard(const QStringList &texts,
                                                   FileOperation operation)
{
    if (texts.isEmpty())
        return {Error::badFiles, QStringLiteral("There are no files to put on the clipboard.")};
    QStringList paths;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString path = localPath(texts.at(i));
        if (path.isEmpty())
            return {Error::badFiles, QStringLiteral("File %1 of %2 is not an absolute local path.")
                                         .arg(i + 1)
                                         .arg(texts.size())};
        paths << path;
    }
    const platform::FileListOperation as = operation == FileOperation::copy
        ? platform::FileListOperation::Copy
        : platform::FileListOperation::Cut;
    const QString error =
        putOnClipboard(backends(), backends().fileListClipboard->mimeData(paths, as));
    if (!error.isEmpty())
        return {Error::clipboardFailed, error};
    return {};
}

void HostWindow::showPasteYourselfNotice()
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("Paste"),
                                tr("The entry is on the clipboard. This desktop does not "
                                   "let Tallybird type into other programs: paste it "
                                   "yourself with Ctrl+V (Ctrl+Shift+V in a terminal)."),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("pasteYourselfNotice"));
    box->show();
}

void HostWindow::showExitDialog(QWidget *parent, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Question);
    // Not "Tallybird": that title names the main window alone.
    box->setWindowTitle(tr("Exit Tallybird"));
    box->setText(tr("Exit Tallybird?"));
    box->setInformativeText(tr("Copies made after exiting are not recorded."));
    QPushButton *exitButton = box->addButton(tr("Exit"), QMessageBox::AcceptRole);
    QPushButton *cancelButton = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancelButton);
    box->setEscapeButton(cancelButton);
    // QMessageBox shrinks to the narrowest wrap it can; a spacer keeps the sentence on one line.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(340, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // Exactly one answer, whichever way the dialog goes away.
    auto answered = std::make_shared<bool>(false);
    auto reply = [answer, answered](bool exit) {
        if (!std::exchange(*answered, true))
            answer(exit);
    };
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [reply, exitButton](QAbstractButton *button) { reply(button == exitButton); });
    QObject::connect(box, &QObject::destroyed, [reply] { reply(false); });
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace tallybird
