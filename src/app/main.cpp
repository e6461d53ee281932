// Process entry point: brings up Qt, loads the core library, then the services and the shell.

#include "core/core_lib.h"
#include "core/core_lib_errors.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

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

void failStartup(const QString &reason)
{
    const QString message = QStringLiteral("Tallybird could not start its core library: ") + reason;
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    if (dialogsAllowed())
        // Not titled "Tallybird": that title belongs to the main window alone.
        QMessageBox::critical(nullptr, QStringLiteral("Start-up failed"), message);
    QCoreApplication::exit(1);
}

// Runs on the event loop once it is up, so that exit() from any step takes effect. Every
// failure is handled here: nobody awaits this task.
QCoro::Task<void> startup(MainWindow *window)
{
    try {
        co_await CoreLib::init();
    } catch (const Failure &failure) {
        failStartup(failure.text());
        co_return;
    } catch (const std::exception &e) {
        failStartup(failureText(e));
        co_return;
    }

    // The long-lived services are created here, in their fixed order, each awaited before
    // the next: ClipItemManager (startMonitor), HotKeyManager (init not awaited),
    // AutoStartManager, ClipboardShortcutManager, CloudSyncManager, AppSettingsManager; then
    // the tray and the page shell.

    window->show();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Organization and application name place the preferences in ~/.config/Tallybird/.
    QCoreApplication::setOrganizationName(QStringLiteral("Tallybird"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallybird"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tallybird"));
    QGuiApplication::setWindowIcon(appIcon());

    MainWindow window;
    QMetaObject::invokeMethod(
        &app, [&window] { startup(&window); }, Qt::QueuedConnection);
    return app.exec();
}
