// The choice between the Wayland and the X11 backends: forced by TALLYBIRD_BACKEND, X11 without
// a Wayland session, X11 when the compositor lacks data-control (then the core's Wayland
// monitor, if asked anyway, names the missing protocol), Wayland when it offers it.

#include "fake_compositor.h"
#include "session_backend.h"
#include "test_env.h"
#include "wayland_clipboard_monitor.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace tallybird;
using wayland::SessionBackend;

// Lets the enum travel through QVariant, which the test table's columns and QFETCH need.
Q_DECLARE_METATYPE(SessionBackend)

class SessionBackendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateEnvironment(); }
    // Runs after each data row as well as each test function, so the variables a row sets cannot
    // decide the next row's outcome.
    void cleanup()
    {
        qunsetenv("TALLYBIRD_BACKEND");
        qunsetenv("WAYLAND_DISPLAY");
    }
    void choice_data();
    void choice();
    void monitorNamesMissingDataControl();

private:
    // Rows with the same compositor kind reuse one socket path here; the fake unlinks an old
    // socket file before binding.
    QTemporaryDir m_dir;
};

// An empty `forced` or `compositor` means that the row leaves the matching variable unset.
void SessionBackendTest::choice_data()
{
    QTest::addColumn<QByteArray>("forced");
    QTest::addColumn<QString>("compositor"); // "", "plain" or "data-control"
    QTest::addColumn<SessionBackend>("expected");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no Wayland session") << QByteArray() << QString() << SessionBackend::x11
                                        << "no Wayland session";
    QTest::newRow("compositor without data-control")
        << QByteArray() << "plain" << SessionBackend::x11
        << "the compositor does not offer data-control";
    QTest::newRow("compositor with data-control")
        << QByteArray() << "data-control" << SessionBackend::wayland
        << "the compositor offers data-control";
    // This row and the next force the choice against what the session would give, so neither can
    // pass by detection alone.
    QTest::newRow("forced x11 on a data-control compositor")
        << QByteArray("x11") << "data-control" << SessionBackend::x11
        << "forced by TALLYBIRD_BACKEND";
    QTest::newRow("forced wayland without a session")
        << QByteArray("wayland") << QString() << SessionBackend::wayland
        << "forced by TALLYBIRD_BACKEND";
    // The reason has to be the compositor's, which shows that the unknown value was passed over
    // and the session examined.
    QTest::newRow("unknown value is not a choice")
        << QByteArray("mir") << "plain" << SessionBackend::x11
        << "the compositor does not offer data-control";
}

void SessionBackendTest::choice()
{
    QFETCH(QByteArray, forced);
    QFETCH(QString, compositor);
    QFETCH(SessionBackend, expected);
    QFETCH(QString, reason);

    // Held outside the `if` so that the compositor is still answering when decideSessionBackend()
    // looks for it.
    std::unique_ptr<test::FakeCompositor> fake;
    if (!compositor.isEmpty()) {
        const QString socket = m_dir.filePath(QStringLiteral("wl-%1").arg(compositor));
        fake = std::make_unique<test::FakeCompositor>(socket, compositor == "data-control");
        QVERIFY(fake->listening());
        qputenv("WAYLAND_DISPLAY", socket.toUtf8()); // absolute: no runtime folder needed
    }
    if (!forced.isEmpty())
        qputenv("TALLYBIRD_BACKEND", forced);

    // The environment must be complete by now. For the "mir" row that means TALLYBIRD_BACKEND=mir
    // and a socket ending in wl-plain.
    const wayland::BackendChoice choice = wayland::decideSessionBackend();
    QCOMPARE(choice.backend, expected);
    QCOMPARE(QString::fromStdString(choice.reason), reason);
}

void SessionBackendTest::monitorNamesMissingDataControl()
{
    const QString socket = m_dir.filePath(QStringLiteral("wl-monitor"));
    test::FakeCompositor fake(socket, false);
    QVERIFY(fake.listening());
    qputenv("WAYLAND_DISPLAY", socket.toUtf8());

    // Guards `errors` and `changes`, since the monitor's callbacks may run on a thread other than
    // the test's.
    std::mutex mutex;
    std::vector<std::string> errors;
    int changes = 0;
    core::WaylandClipboardMonitor monitor;
    monitor.start([&](const std::string &) { std::lock_guard l(mutex); ++changes; },
                  [&](const std::string &e) { std::lock_guard l(mutex); errors.push_back(e); });
    // Takes the lock anew for each poll and frees it between polls, so the error callback can get
    // in.
    QTRY_VERIFY([&] { std::lock_guard l(mutex); return !errors.empty(); }());
    // Stopped before the checks, which read both variables without the lock and so need the
    // callbacks to be over.
    monitor.stop();
    QCOMPARE(errors.size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(errors[0]).contains("data-control"), errors[0].c_str());
    QCOMPARE(changes, 0);
}

QTEST_GUILESS_MAIN(SessionBackendTest)
#include "tst_session_backend.moc"
