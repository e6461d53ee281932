// The tray on an X session that has no tray host at first (tests/app/run_without_tray.sh):
// the backend says so, and once a tray host starts the icon is embedded in it without the
// app doing anything but noticing.

#include "app_startup.h"
#include "qt_tray_backend.h"
#include "test_env.h"
#include "tray_icon.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace tallybird;

// Runs one tray icon through a tray host's whole life: absent, started, embedded, stopped. The
// test launches the host as a child process and polls the icon's availability by hand, while a
// signal spy counts the reported changes. The steps depend on each other, since the icon must
// exist and report unavailable before the host starts.
class TrayLateX11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        // A failure in initTestCase makes Qt Test skip the test functions, so nothing runs on
        // another platform.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "runs on the display of run_without_tray.sh");
    }

    void iconIsEmbeddedWhenTrayHostStartsLater()
    {
        auto backend = std::make_unique<QtTrayBackend>();
        // Taken before the move, because the tray owns the backend afterwards; valid only while
        // tray lives.
        QtTrayBackend *qt = backend.get();
        TrayIcon tray(std::move(backend));
        tray.setIcon(QString::fromLatin1(AppStartup::kTrayIconAsset));
        tray.setContextMenu(AppStartup::trayMenu());
        tray.setToolTip(QStringLiteral("Tallybird"));
        tray.watchAvailability(std::chrono::hours(1)); // checked by hand below
        QVERIFY2(!tray.isAvailable(), "this session must start without a tray host");
        QSignalSpy changes(&tray, &TrayIcon::availabilityChanged);

        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                      QStringLiteral("true")});
        QVERIFY2(trayer.waitForStarted(5000), "trayer did not start");
        // Failed checks return early, so the guard stops the process on those paths too. Declared
        // after trayer, it runs before the QProcess is destroyed.
        const auto stopTrayer = qScopeGuard([&trayer] {
            trayer.terminate();
            if (!trayer.waitForFinished(3000))
                trayer.kill();
            trayer.waitForFinished(3000);
        });

        const QDeadlineTimer deadline(15000);
        while (!tray.isAvailable() && !deadline.hasExpired()) {
            QTest::qWait(100);
            tray.checkAvailability();
        }
        QVERIFY2(tray.isAvailable(), "the tray host never became available");
        // Repeated checks in the loop must still add up to one signal.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!qt->systemTrayIcon()->geometry().isEmpty(), 10000);

        // The tray host goes away: reported once.
        trayer.terminate();
        QVERIFY(trayer.waitForFinished(5000));
        // The comma expression runs a fresh check on each poll before reading the result.
        QTRY_VERIFY_WITH_TIMEOUT((tray.checkAvailability(), !tray.isAvailable()), 10000);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last().first().toBool(), false);
    }
};

QTEST_MAIN(TrayLateX11Test)
#include "tst_tray_late_x11.moc"
