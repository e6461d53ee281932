// The tray as Qt serves it on Wayland desktops: a status-notifier item over D-Bus. A fake
// watcher (fake_sni_watcher.py) on a private session bus stands in for the desktop's tray
// host: the item registers with it, shows the tooltip and the six entries of the tray menu,
// and the host's activation and menu click reach the app as a click and a chosen entry.

#include "app_startup.h"
#include "private_bus.h"
#include "qt_tray_backend.h"
#include "test_env.h"
#include "tray_icon.h"
#include "tray_listener.h"
#include "tray_menu_item.h"
#include "wayland_session.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>


using namespace tallybird;

namespace {

struct Recorder : TrayListener
{
    int mouseDowns = 0;
    QList<int> clicks;
    void onTrayIconMouseDown() override { ++mouseDowns; }
    void onTrayMenuItemClick(int id) override { clicks << id; }
};

} // namespace

class SniTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void itemRegistersAndAnswersTheHost();
};

void SniTrayTest::itemRegistersAndAnswersTheHost()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("Qt's D-Bus tray needs a real platform: no headless sway (TALLYBIRD_TEST_WAYLAND_DISPLAY "
              "is not set; scripts/test starts one)");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no private session bus (dbus-daemon could not start)");

    QProcess watcher;
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QList<QJsonObject> said;
    connect(&watcher, &QProcess::readyReadStandardOutput, [&] {
        while (watcher.canReadLine())
            said << QJsonDocument::fromJson(watcher.readLine()).object();
    });
    // Debian's own interpreter: python3-dbus and python3-gi are installed for it.
    watcher.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FAKE_SNI_WATCHER), QStringLiteral("Preference")});
    const auto saidKey = [&](const char *key) {
        for (const QJsonObject &o : said)
            if (o.contains(QLatin1String(key)))
                return o;
        return QJsonObject();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!saidKey("ready").isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);

    TrayIcon tray(std::make_unique<QtTrayBackend>());
    Recorder recorder;
    tray.addListener(&recorder);
    tray.setIcon(QString::fromLatin1(AppStartup::kTrayIconAsset));
    const QList<TrayMenuItem> items = tray.setContextMenu(AppStartup::trayMenu());
    tray.setToolTip(QStringLiteral("Tallybird"));

    QTRY_VERIFY_WITH_TIMEOUT(!saidKey("item").isEmpty() || !saidKey("error").isEmpty(), 10000);
    QVERIFY2(saidKey("error").isEmpty(), qPrintable(saidKey("error").value("error").toString()));
    const QJsonObject item = saidKey("item").value("item").toObject();
    QCOMPARE(item.value("tooltip").toString(), QStringLiteral("Tallybird"));
    QStringList labels;
    for (const QJsonValue &entry : item.value("menu").toArray())
        labels << (entry.toObject().value("type").toString() == "separator"
                       ? QStringLiteral("---")
                       : entry.toObject().value("label").toString());
    QCOMPARE(labels, (QStringList{"Clipboard", "Preference", "Cloud", "About", "---",
                                  "Pause recording for 5 minutes", "Pause recording for 1 hour",
                                  "Pause recording until resumed", "Clear history…", "---",
                                  "Exit"}));

    // The host's Activate is a left click; its menu click chooses the entry.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.mouseDowns >= 1, 5000);
    int preference = -1;
    for (const TrayMenuItem &i : items)
        if (i.key == QLatin1String("preference"))
            preference = i.id;
    QTRY_COMPARE_WITH_TIMEOUT(recorder.clicks, QList<int>{preference}, 5000);

    watcher.terminate();
    watcher.waitForFinished(3000);
}


int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    tallybird::test::PrivateBus bus;
    // Qt's D-Bus tray serves the Wayland platform and xcb alike; offscreen has none, so the
    // test runs as a client of the test run's compositor when there is one.
    if (!tallybird::test::testCompositor().isEmpty()) {
        qputenv("WAYLAND_DISPLAY", tallybird::test::testCompositor().toUtf8());
        qputenv("QT_QPA_PLATFORM", "wayland");
    }
    QApplication app(argc, argv);
    SniTrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sni_tray.moc"
