#include "host_window.h"

#include "channel_manager.h"
#include "keyboard_state_filter.h"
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
#include <QPixmapCache>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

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

HostWindow &HostWindow::instance()
{
    static HostWindow *host = new HostWindow; // lives as long as the process
    return *host;
}

HostWindow::HostWindow()
{
    MethodChannel(QString::fromLatin1(ChannelManager::channelName))
        .setMethodCallHandler([this](const QString &method, const QVariant &argument,
                                     const MethodResult &result) {
            handle(method, argument, result);
        });
    ChannelManager::addImageCacheReleaser([] { QPixmapCache::clear(); });
}

void HostWindow::setMainWindow(QWidget *window)
{
    m_window = window;
    // The keyboard state follows the key events that reach our windows from now on.
    KeyboardStateFilter::install();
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

void HostWindow::handle(const QString &method, const QVariant &argument,
                        const MethodResult &result)
{
    if (method == QLatin1String("isMainWindowShow")) {
        result.success(m_window && m_window->isVisible() && !m_window->isMinimized());
    } else if (method == QLatin1String("showMainWindow")) {
        if (argument.metaType().id() != QMetaType::Bool) {
            result.error(QStringLiteral("badArgument"),
                         QStringLiteral("showMainWindow takes a boolean."));
            return;
        }
        if (!m_window) {
            result.error(QStringLiteral("noWindow"), QStringLiteral("There is no main window yet."));
            return;
        }
        argument.toBool() ? show() : hide();
        result.success();
    } else if (method == QLatin1String("pasteCurrentContext")) {
        paste(result);
    } else if (method == QLatin1String("setCopyFileListOnClipboard")) {
        result.success(copyFileList(argument));
    } else if (method == QLatin1String("setCutDirectoryOnClipboard")) {
        result.success(cutDirectory(argument));
    } else if (method == QLatin1String("confirmExit")) {
        QWidget *parent = m_window && m_window->isVisible() ? m_window.data() : nullptr;
        auto answer = [result](bool exit) { result.success(exit); };
        m_exitPrompt ? m_exitPrompt(parent, answer) : showExitDialog(parent, answer);
    } else if (method == QLatin1String("exit")) {
        result.success();
        // The answer goes out first; the loop ends on the next turn.
        QTimer::singleShot(0, this, [this] { m_quit ? m_quit() : QCoreApplication::exit(0); });
    } else {
        result.notImplemented();
    }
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

void HostWindow::show()
{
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

    if (!m_window->isVisible())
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
        return;
    }
    if (!native)
        return;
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

void HostWindow::hide()
{
    m_window->hide();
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

void HostWindow::paste(const MethodResult &result)
{
    if (!backends().pasteKeystroke->available()) {
        // The entry is on the clipboard; nothing is typed anywhere. Say once how to paste.
        if (!m_toldHowToPaste) {
            m_toldHowToPaste = true;
            showPasteYourselfNotice();
        }
        result.error(QStringLiteral("pasteUnavailable"),
                     QStringLiteral("This desktop lets no program type the paste."));
        return;
    }
    platform::WindowFocus &focus = *backends().windowFocus;
    const platform::NativeWindow target = m_remembered;
    if (target == 0 || !focus.exists(target)) {
        result.error(QStringLiteral("noTarget"),
                     QStringLiteral("The window to paste into is gone or was never known."));
        return;
    }
    const QString error = focus.activate(target);
    if (!error.isEmpty()) {
        result.error(QStringLiteral("focusFailed"), error);
        return;
    }
    pollUntil(
        this, [this, target] { return backends().windowFocus->focusedWindow() == target; },
        focusWaitMs, [this, target, result](bool focused) {
            if (!focused) {
                result.error(QStringLiteral("focusFailed"),
                             QStringLiteral("The window to paste into did not take the focus."));
                return;
            }
            platform::PasteKeystroke &keystroke = *backends().pasteKeystroke;
            const QString prepareError = prepareSelectionFor(keystroke.routeFor(target));
            if (!prepareError.isEmpty()) {
                result.error(QStringLiteral("notPasted"), prepareError);
                return;
            }
            const QString sendError = keystroke.sendPaste(target);
            if (sendError.isEmpty())
                result.success();
            else
                result.error(QStringLiteral("pasteFailed"), sendError);
        });
}

// A terminal takes the paste as typed input: text only, so an image (or a clipboard without
// text) gets no keystroke at all; the terminal would type nothing, or its fallback (xterm's
// cut buffer) or a control character. Where the terminal's key reads PRIMARY, the clipboard's
// text goes there too. The history records the CLIPBOARD alone, so this copy is not recorded.
QString HostWindow::prepareSelectionFor(const platform::PasteRoute &route)
{
    if (!route.terminal && !route.readsPrimarySelection)
        return {};
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *current = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!current || !current->hasText())
        return QStringLiteral("The clipboard holds no text; nothing is typed into a terminal.");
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

// A list of texts as the channel carries it: a QStringList, or a list of QVariant texts.
std::optional<QStringList> textList(const QVariant &argument)
{
    if (argument.metaType().id() == QMetaType::QStringList)
        return argument.toStringList();
    if (argument.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &item : argument.toList()) {
        if (item.metaType().id() != QMetaType::QString)
            return std::nullopt;
        texts << item.toString();
    }
    return texts;
}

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
QString HostWindow::copyFileList(const QVariant &argument)
{
    const std::optional<QStringList> texts = textList(argument);
    if (!texts)
        return QStringLiteral("setCopyFileListOnClipboard takes a list of file paths.");
    if (texts->isEmpty())
        return QStringLiteral("There are no files to put on the clipboard.");
    QStringList paths;
    for (qsizetype i = 0; i < texts->size(); ++i) {
        const QString path = localPath(texts->at(i));
        if (path.isEmpty())
            return QStringLiteral("File %1 of %2 is not an absolute local path.")
                .arg(i + 1)
                .arg(texts->size());
        paths << path;
    }
    return putOnClipboard(
        backends(), backends().fileListClipboard->mimeData(paths, platform::FileListOperation::Copy));
}

QString HostWindow::cutDirectory(const QVariant &argument)
{
    if (argument.metaType().id() != QMetaType::QString)
        return QStringLiteral("setCutDirectoryOnClipboard takes a folder path.");
    const QString path = localPath(argument.toString());
    const QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return QStringLiteral("The folder of received files does not exist.");
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (names.isEmpty())
        return QStringLiteral("The folder of received files is empty.");
    QStringList paths;
    for (const QString &name : names)
        paths << dir.absoluteFilePath(name);
    return putOnClipboard(
        backends(), backends().fileListClipboard->mimeData(paths, platform::FileListOperation::Cut));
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
