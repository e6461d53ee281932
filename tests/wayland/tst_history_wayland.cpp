// End to end on headless sway with the Wayland backends: the real core's monitor sees a copy
// made by another Wayland program (wl-copy) with no window of ours at all, the history
// manager reads it through data-control, the core stores it and the batch brings it into
// `items`. What was on the clipboard at start, the app's own write and a password manager's
// copy must not come back.

#include "clip_item_manager.h"
#include "core_lib.h"
#include "test_env.h"
#include "wait_task.h"
#include "wayland_clipboard_owner.h"
#include "wayland_session.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;
using F = ClipFormat;

namespace {

bool holds(const QList<ClipItem> &items, F format, const QByteArray &data)
{
    for (const ClipItem &i : items)
        if (i.format() == format && i.data() == data)
            return true;
    return false;
}

bool holdsText(const QList<ClipItem> &items, const QByteArray &needle)
{
    for (const ClipItem &i : items)
        if (i.data().contains(needle))
            return true;
    return false;
}

} // namespace

class HistoryWaylandTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClipItemManager> m_manager;

    void copy(const QStringList &args, const QByteArray &input)
    {
        QVERIFY(!runWlClipboard("wl-copy", args, input).isNull());
    }

private slots:
    void initTestCase()
    {
        if (testCompositor().isEmpty())
            QSKIP("no headless sway: TALLYBIRD_TEST_WAYLAND_DISPLAY is not set (scripts/test "
                  "starts one; see its output for why it could not)");
        copy({}, "there before the start");
        QTest::qWait(200);
        waitTask(CoreLib::init());
        m_manager = std::make_unique<ClipItemManager>(CoreLib::instance());
        waitTask(m_manager->startMonitor());
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isMonitoring(), 5000);
        QTest::qWait(300);
    }

    void foreignCopiesAreRecordedWithoutFocus()
    {
        copy({}, "first wayland copy \xc3\xa9\r\nline two");
        QTRY_VERIFY_WITH_TIMEOUT(
            holds(m_manager->items().mid(0, 1), F::plainText, "first wayland copy \xc3\xa9\r\nline two"),
            10000);
        QVERIFY(!holdsText(m_manager->items(), "there before the start"));

        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        copy({"--type", "image/png"}, png);
        // No list shows it, so the manager holds it without its bytes; they are stored
        // exactly as copied and come back from the core.
        const QString pngId = ClipItem::idFor(F::png, png);
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->items().isEmpty() && m_manager->items().front().id() == pngId,
                                 10000);
        QCOMPARE(m_manager->items().front().format(), F::png);
        const std::optional<ClipItem> whole = waitTask(m_manager->entryWithData(0));
        QVERIFY(whole);
        QCOMPARE(whole->data(), png);

        copy({"--type", "text/uri-list"}, "file:///srv/share/a%20b.txt\r\nfile:///srv/share/c.txt\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(holds(m_manager->items().mid(0, 1), F::fileList,
                                       "file:///srv/share/a b.txt\nfile:///srv/share/c.txt"),
                                 10000);
    }

    void ownWriteAndPasswordsAreNotRecorded()
    {
        platform::WaylandClipboardOwner owner;
        m_manager->suppressNextClipboardNotification();
        auto own = std::make_unique<QMimeData>();
        own->setText(QStringLiteral("written back by the app"));
        QCOMPARE(owner.setMimeData(std::move(own)), QString());
        QCOMPARE(runWlClipboard("wl-paste", {"--no-newline"}), QByteArray("written back by the app"));

        auto secret = std::make_unique<QMimeData>();
        secret->setText(QStringLiteral("hunter2-wayland"));
        secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QTest::qWait(1200); // past the one-second suppression
        QCOMPARE(owner.setMimeData(std::move(secret)), QString());
        QTest::qWait(300);

        copy({}, "after the password");
        QTRY_VERIFY_WITH_TIMEOUT(holdsText(m_manager->items().mid(0, 1), "after the password"), 10000);
        QVERIFY(!holdsText(m_manager->items(), "hunter2-wayland"));
        QVERIFY(!holdsText(m_manager->items(), "written back by the app"));
    }

    void cleanupTestCase()
    {
        if (m_manager)
            waitTask(m_manager->stopMonitor({}));
    }
};

int main(int argc, char *argv[])
{
    isolateEnvironment();
    if (!testCompositor().isEmpty()) {
        qputenv("WAYLAND_DISPLAY", testCompositor().toUtf8());
        qputenv("TALLYBIRD_BACKEND", "wayland"); // the core and the reader both
    }
    QGuiApplication app(argc, argv);
    HistoryWaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_wayland.moc"
