// Process entry point: brings up Qt and the host side of the main window, makes sure only one
// Tallybird runs per session, then runs the start-up sequence (app_startup.h) on the event
// loop.

#include "app_startup.h"
#include "app_translations.h"
#include "channel_manager.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "host_window.h"
#include "launch_at_login.h"
#include "main_window.h"
#include "my_app.h"
#include "platform_backends.h"
#include "single_instance.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QtGlobal>
#include <cstdio>

using namespace tallybird;

namespace {

// A start-up failure is always printed to stderr. It is also shown in a dialog, except when
// nobody could answer one: on the offscreen platform, or when TALLYBIRD_NO_DIALOGS=1 (set by
// tests and scripts that start the app unattended).
bool dialogsAllowed()
{
    return qEnvironmentVariableIntValue("TALLYBIRD_NO_DIALOGS") == 0 &&
           QGuiApplication::platformName() != QLatin1String("offscreen");
}

void failStartup(QWidget *window, const QString &message)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    // The window showed before the core was up and has nothing to offer now: it goes, so the
    // failure does not stand over an empty window.
    if (window)
        window->hide();
    if (dialogsAllowed())
        // Not titled "Tallybird": that title belongs to the main window alone.
        QMessageBox::critical(nullptr, QCoreApplication::translate("tallybird::Startup", "Start-up failed"),
                              message);
    QCoreApplication::exit(1);
}

// Runs on the event loop once it is up, so that exit() from any step takes effect. Every
// failure is handled here: nobody awaits this task.
QCoro::Task<void> startup(AppStartup *sequence)
{
    try {
        co_await sequence->run();
    } catch (const std::exception &e) {
        // In plain words: the failure's own message, without the name of its kind.
        const QString text = plainFailureText(e);
        // The core library's loading names itself; a failure after it (the core's own start,
        // the history) is the app's.
        failStartup(&sequence->window(),
                    CoreLib::isInitialized()
                        ? QCoreApplication::translate("tallybird::Startup", "Tallybird could not start: %1")
                              .arg(text)
                        : QCoreApplication::translate("tallybird::Startup",
                                                      "Tallybird could not start its core library: %1")
                              .arg(text));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Wayland or X11, before Qt picks its platform plugin. This may set QT_QPA_PLATFORM, so it
    // runs before the core's loading thread starts: setenv is not safe beside another thread
    // that reads the environment.
    platform::selectSessionBackend();
    QApplication app(argc, argv);
    // Organization and application name place the preferences in ~/.config/Tallybird/.
    QCoreApplication::setOrganizationName(QStringLiteral("Tallybird"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallybird"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tallybird"));
    installAppTranslator(app); // the system language's texts, where a translation exists
    // The windows' icon is set once the main window has shown (AppStartup): setting it
    // before would render every size of it into the window before it could map.
    QApplication::setQuitOnLastWindowClosed(false); // the tray keeps the app running

    // A second start brings the running instance's window up and leaves; started with
    // --toggle (what a desktop's key binding runs) it shows or hides that window instead.
    const bool toggle = QCoreApplication::arguments().contains(QStringLiteral("--toggle"));
    SingleInstance instance;
    switch (instance.claim(toggle ? SingleInstance::Request::toggle : SingleInstance::Request::show)) {
    case SingleInstance::Result::primary:
        break;
    case SingleInstance::Result::forwarded:
        return 0;
    case SingleInstance::Result::unreachable:
        std::fprintf(stderr, "Tallybird is already running but does not answer.\n");
        return 1;
    }

    MyApp::setUpTheme(&app);
    MainWindow window;
    HostWindow::instance().setMainWindow(&window);
    QObject::connect(&instance, &SingleInstance::activationRequested,
                     [] { ChannelManager().showMainWindow(); });

    // Started at login, the app waits in the tray. Otherwise the window shows at once, before
    // the core is up: start-up fills it with the shell once the history's first batch is in.
    if (!app.arguments().contains(QLatin1String(LaunchAtLogin::kStartHiddenOption)))
        HostWindow::instance().show(); // near the pointer, with keyboard focus
    AppStartup::Options options;
    // Lives until the process ends, with every service it created.
    auto *sequence = new AppStartup(window, std::move(options));
    // --toggle acts as the global hotkey does (clears the search, then toggles).
    QObject::connect(&instance, &SingleInstance::toggleRequested,
                     [sequence] { sequence->toggleAsHotkey(); });
    // The core library loads on a thread of its own, and the start-up sequence begins, once
    // the window has painted its first frame. Loading the core holds the dynamic loader's
    // lock for several milliseconds and keeps a processor busy: earlier, it held up Qt's own
    // plug-in loads and thread starts on the UI thread, and the window system's work of
    // mapping the window.
    AppStartup::afterFirstFrame(&window, [sequence] {
        CoreLib::beginLoading();
        startup(sequence);
    });
    return app.exec();
}
