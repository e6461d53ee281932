// Process entry point: reads the command line, brings up Qt and the host side of the main
// window, makes sure only one Tallybird runs per session, then runs the start-up sequence
// (app_startup.h) on the event loop. `tallybird <command> ...` (src/app/cli) instead asks the
// running instance and ends; the running instance serves those requests once it is up.

#include "app_startup.h"
#include "app_translations.h"
#include "cli_command_line.h"
#include "cli_runner.h"
#include "cli_server.h"
#include "cli_service.h"
#include "clip_item_manager.h"
#include "clipboard_writer.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "host_window.h"
#include "keyboard_state_filter.h"
#include "launch_at_login.h"
#include "main_window.h"
#include "tallybird_app.h"
#include "package_info.h"
#include "platform_backends.h"
#include "single_instance.h"
#include "window_visibility.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPixmapCache>
#include <QtGlobal>
#include <cstdio>
#include <functional>
#include <variant>

using namespace tallybird;

namespace {

struct CommandLine
{
    bool hidden = false; // started at login: wait in the tray
    bool toggle = false; // show the running instance's window when hidden, else hide it
};

// Reads the command line before anything else starts: no backend is chosen, no window system
// is contacted and the core is not loaded for --help, --version or a mistake. Answers the
// options, or the exit code when the process ends here (0 after help or version, 2 after an
// unknown option or argument, with the usage on stderr).
std::variant<CommandLine, int> parseCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("tallybird::CommandLine", text);
    };

    QCommandLineParser parser;
    // Qt's own options (-platform xcb, -style ..., -session ...) are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        tr("Tallybird keeps a history of what you copy and brings it back with a key. A second "
           "start brings the running Tallybird's window up."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     tr("Shows the version and exits."));
    const QCommandLineOption hidden(QString::fromLatin1(LaunchAtLogin::kStartHiddenOption).mid(2),
                                    tr("Starts in the tray without showing the window (what the "
                                       "launch at login uses)."));
    const QCommandLineOption toggle(QStringLiteral("toggle"),
                                    tr("Shows the running Tallybird's window when it is hidden "
                                       "and hides it when it is shown; bind a desktop key to "
                                       "it. Starts Tallybird when none runs."));
    parser.addOptions({help, version, hidden, toggle});
    // Qt takes these itself once it starts; they are accepted, not listed.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "style",
                             "stylesheet", "display", "geometry", "title", "name",
                             "qmljsdebugger"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption qtFlag(QString::fromLatin1(name));
        qtFlag.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtFlag);
    }

    // Without a QCoreApplication the parser cannot know the program's name.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("tallybird") : QFileInfo(arguments.first()).fileName();
    const auto usage = [&] {
        return parser.helpText().replace(QStringLiteral("<executable_name>"), program) + u'\n' +
               cli::CommandLine::helpText();
    };
    bool ok = parser.parse(arguments);
    QString error = parser.errorText();
    if (ok && !parser.positionalArguments().isEmpty()) {
        ok = false;
        error = tr("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n\n%s", qUtf8Printable(program), qUtf8Printable(error),
                     qUtf8Printable(usage()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(usage()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        const PackageInfo info = PackageInfo::current();
        // As the about page shows it: the version, then the build number when there is one.
        QString line = info.appName + u' ' + info.version;
        if (!info.buildNumber.isEmpty())
            line += QStringLiteral(" (") + info.buildNumber + u')';
        std::printf("%s\n", qUtf8Printable(line));
        return 0;
    }
    return CommandLine{parser.isSet(hidden), parser.isSet(toggle)};
}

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
QCoro::Task<void> startup(AppStartup *sequence, std::function<void()> ready)
{
    try {
        co_await sequence->run();
        ready();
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

// `tallybird <command> ...`: asks the running instance, without a window system or the core.
int runCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tallybird"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallybird"));
    installAppTranslator(app);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return cli::CommandRunner::run(arguments, SingleInstance::defaultSocketPath());
}

int main(int argc, char *argv[])
{
    if (argc > 1 && cli::CommandLine::isCommand(QString::fromLocal8Bit(argv[1])))
        return runCommand(argc, argv);
    const std::variant<CommandLine, int> parsed = parseCommandLine(argc, argv);
    if (const int *exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    const CommandLine commandLine = std::get<CommandLine>(parsed);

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
    // The command line's requests, served once the services exist (until then they wait).
    cli::CommandServer commands;
    SingleInstance instance;
    instance.setCommandHandler([&commands](QLocalSocket *socket) { commands.serve(socket); });
    switch (instance.claim(commandLine.toggle ? SingleInstance::Request::toggle
                                              : SingleInstance::Request::show)) {
    case SingleInstance::Result::primary:
        break;
    case SingleInstance::Result::forwarded:
        return 0;
    case SingleInstance::Result::unreachable:
    case SingleInstance::Result::refused:
        std::fprintf(stderr, "%s\n", qUtf8Printable(instance.errorString()));
        return 1;
    }

    TallybirdApp::setUpTheme(&app);
    MainWindow window;
    HostWindow host;
    host.setMainWindow(&window);
    // The keyboard state follows the key events that reach our windows from now on.
    KeyboardStateFilter::install();
    // The toolkit's decoded pictures go when the window is hidden.
    addImageCacheReleaser([] { QPixmapCache::clear(); });
    QObject::connect(&instance, &SingleInstance::activationRequested,
                     [&host] { showMainWindow(host); });

    // Started at login, the app waits in the tray. Otherwise the window shows at once, before
    // the core is up: start-up fills it with the shell once the history's first batch is in.
    if (!commandLine.hidden)
        host.show(); // near the pointer, with keyboard focus
    AppStartup::Options options;
    // Lives until the process ends, with every service it created.
    auto *sequence = new AppStartup(window, host, std::move(options));
    // --toggle acts as the global hotkey does (clears the search, then toggles).
    QObject::connect(&instance, &SingleInstance::toggleRequested,
                     [sequence] { sequence->toggleAsHotkey(); });
    // The core library loads on a thread of its own, and the start-up sequence begins, once
    // the window has painted its first frame. Loading the core holds the dynamic loader's
    // lock for several milliseconds and keeps a processor busy: earlier, it held up Qt's own
    // plug-in loads and thread starts on the UI thread, and the window system's work of
    // mapping the window.
    AppStartup::afterFirstFrame(&window, [sequence, &host, &commands] {
        CoreLib::beginLoading();
        startup(sequence, [sequence, &host, &commands] {
            // Live until the process ends, as the services they use.
            CoreLibApi &core = CoreLib::instance();
            ClipboardWriter *clipboard = createSystemClipboardWriter().release();
            auto *service = new cli::CommandService(core, core, sequence->services()->clipItems,
                                                    *clipboard, host);
            commands.setHandler([service](cli::Request request) { return service->handle(std::move(request)); });
        });
    });
    return app.exec();
}
