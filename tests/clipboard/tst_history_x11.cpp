// End to end under the test display: the real core's clipboard monitor reports a change, the
// history manager reads the X11 clipboard, the core stores the entry and the history batch
// brings it into `items`. Another program copies; the app's own write, a password manager's
// copy, a copy made while recording is paused and a copy from an ignored application must not
// come back.

#include "clip_item_manager.h"
#include "core_lib.h"
#include "ignored_applications.h"
#include "test_env.h"
#include "wait_task.h"
#include "x11_owner.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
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

class TestHistoryX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClipItemManager> manager;
    QString ownerPath;

    // A foreign copy of text that must show up at the top of the history.
    void copyTextAndExpectIt(const QByteArray &text)
    {
        auto owner = ForeignOwner::xclip("UTF8_STRING", text);
        QVERIFY(owner);
        QTRY_VERIFY_WITH_TIMEOUT(holds(manager->items().mid(0, 1), F::plainText, text), 10000);
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test display");
        ownerPath = QStringLiteral(CLIPBOARD_OWNER_PATH);
        waitTask(CoreLib::init());
        manager = std::make_unique<ClipItemManager>(CoreLib::instance());
        waitTask(manager->startMonitor());
        QTRY_VERIFY_WITH_TIMEOUT(manager->isMonitoring(), 5000);
        QTest::qWait(200); // the monitor thread is up
    }

    void foreignCopies()
    {
        copyTextAndExpectIt("first copy\r\nwith two lines");
        QVERIFY(manager->items().front().sourceClientId().isEmpty());
        QVERIFY(!manager->items().front().isSynthesized());
        QCOMPARE(manager->items().front().id().size(), 32);

        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        {
            auto owner = ForeignOwner::xclip("image/png", png);
            QVERIFY(owner);
            // No list shows it, so the manager holds it without its bytes; they are stored
            // exactly as copied and come back from the core.
            const QString id = ClipItem::idFor(F::png, png);
            QTRY_VERIFY_WITH_TIMEOUT(!manager->items().isEmpty() && manager->items().front().id() == id,
                                     10000);
            QCOMPARE(manager->items().front().format(), F::png);
            const std::optional<ClipItem> whole = waitTask(manager->entryWithData(0));
            QVERIFY(whole);
            QCOMPARE(whole->data(), png);
        }

        {
            auto owner = ForeignOwner::xclip("text/uri-list",
                                             "file:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\r\n");
            QVERIFY(owner);
            QTRY_VERIFY_WITH_TIMEOUT(
                holds(manager->items().mid(0, 1), F::fileList, "file:///tmp/a b.txt\nfile:///tmp/c.txt"),
                10000);
            const CloudSyncState state = waitTask(CoreLib::instance().getCloudSyncState());
            QCOMPARE(manager->items().front().sourceClientId(), QString::fromStdString(state.clientId));
        }
        // Newest first.
        QCOMPARE(manager->items().size(), 3);
        QCOMPARE(manager->items()[1].format(), F::png);
        QCOMPARE(manager->items()[2].format(), F::plainText);
    }

    void ownWriteIsNotRecorded()
    {
        manager->suppressNextClipboardNotification();
        QGuiApplication::clipboard()->setText(QStringLiteral("written by the app itself"));
        QTest::qWait(300);
        copyTextAndExpectIt("after our own write"); // the pipeline is alive
        QVERIFY(!holdsText(manager->items(), "written by the app itself"));
    }

    void passwordManagerCopyIsNotRecorded()
    {
        {
            auto owner = ForeignOwner::qtOwner(
                ownerPath, {"text/plain=hunter2-e2e", "x-kde-passwordManagerHint=secret"});
            QVERIFY(owner);
            QTest::qWait(500);
        }
        copyTextAndExpectIt("after the password");
        QVERIFY(!holdsText(manager->items(), "hunter2-e2e"));
    }

    void searchReachesTheCore()
    {
        waitTask(manager->search("two lines"));
        QTRY_VERIFY_WITH_TIMEOUT(manager->items().size() == 1, 5000);
        QVERIFY(manager->items().front().searched());
        manager->clearSearchResults();
        QTRY_VERIFY_WITH_TIMEOUT(manager->items().size() == 5, 5000);
    }

    // The owner still holds the copy of the pause when recording resumes: resuming must not
    // pick it up either.
    void copyDuringPauseIsNotRecorded()
    {
        manager->pauseRecording(std::nullopt);
        {
            auto owner = ForeignOwner::xclip("UTF8_STRING", "copied while paused");
            QVERIFY(owner);
            QTest::qWait(500);
            manager->resumeRecording();
            QTest::qWait(300);
        }
        copyTextAndExpectIt("after the pause");
        QVERIFY(!holdsText(manager->items(), "copied while paused"));
    }

    // An ordinary copy followed within 0-50 ms by a password manager's copy, from the same
    // program (one window taking the clipboard twice) or from another one, with an owner that
    // answers at once or slowly: the password never reaches the history or the database.
    void passwordRightAfterACopyIsNeverStored()
    {
        const QByteArray secretMark("S3CR3T-");
        int round = 0;
        int plainStored = 0;
        for (const int slowMs : {0, 120}) {
            for (const bool sameProgram : {true, false}) {
                for (const int gapMs : {0, 5, 15, 30, 50}) {
                    ++round;
                    const QString plain = QStringLiteral("plain-%1").arg(round);
                    const QString secret = QString::fromLatin1(secretMark) + QString::number(round);
                    const QStringList slow =
                        slowMs ? QStringList{QStringLiteral("--slow=%1").arg(slowMs)} : QStringList{};
                    const QStringList secretFormats{"text/plain=" + secret,
                                                    "x-kde-passwordManagerHint=secret"};
                    std::vector<std::unique_ptr<ForeignOwner>> owners;
                    if (sameProgram) {
                        owners.push_back(ForeignOwner::qtOwner(
                            ownerPath, slow + QStringList{"text/plain=" + plain,
                                                          QStringLiteral("--next=%1").arg(gapMs)}
                                           + secretFormats));
                        QVERIFY(owners.back());
                    } else {
                        owners.push_back(ForeignOwner::qtOwner(
                            ownerPath, slow + QStringList{"--wait", "text/plain=" + plain}));
                        owners.push_back(ForeignOwner::qtOwner(
                            ownerPath, QStringList{"--wait"} + secretFormats));
                        QVERIFY(owners[0] && owners[1]);
                        QVERIFY(owners[0]->take());
                        QTest::qWait(gapMs);
                        QVERIFY(owners[1]->take());
                    }
                    QTest::qWait(slowMs + 150);
                    owners.clear();
                    // Everything before this copy has been captured or dropped once it shows.
                    copyTextAndExpectIt(QStringLiteral("settled-%1").arg(round).toUtf8());
                    if (holdsText(manager->items(), plain.toUtf8()))
                        ++plainStored;
                    QVERIFY2(!holdsText(manager->items(), secretMark),
                             qPrintable(QStringLiteral("round %1").arg(round)));
                }
            }
        }
        qInfo("ordinary copies stored: %d of %d", plainStored, round);

        // Nor anywhere in the core's files (the database, its journal and WAL).
        QDirIterator files(qEnvironmentVariable("TALLYBIRD_DATA_DIR"), QDir::Files,
                           QDirIterator::Subdirectories);
        int scanned = 0;
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(secretMark), qPrintable(f.fileName()));
            ++scanned;
        }
        QVERIFY(scanned > 0);
    }

    // A copy is never lost for its encoding: text that claims to be UTF-8 and is not is stored
    // with U+FFFD in place of the bad bytes, and text offered only as STRING (ISO 8859-1) is
    // stored as the characters it stands for.
    void textInAnyEncodingIsRecorded_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("invalid UTF-8") << QByteArray("UTF8_STRING") << QByteArray("bad \xff\xfe utf-8")
                                       << QByteArray("bad \xef\xbf\xbd\xef\xbf\xbd utf-8");
        QTest::newRow("Latin-1 STRING") << QByteArray("STRING") << QByteArray("Latin-1 caf\xe9")
                                        << QByteArray("Latin-1 caf\xc3\xa9");
    }
    void textInAnyEncodingIsRecorded()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, offered);
        QFETCH(QByteArray, stored);
        auto owner = ForeignOwner::xclip(target, offered);
        QVERIFY(owner);
        QTRY_VERIFY_WITH_TIMEOUT(holds(manager->items().mid(0, 1), F::plainText, stored), 10000);
        QVERIFY(manager->items().front().isSynthesized());
    }

    // Ignored by its window class (our owner naming itself) and by its executable (xclip,
    // whose window names nothing): the owner is never asked for anything, and nothing of the
    // copy reaches the history or the core's files. Another application's copy right after is
    // recorded.
    void ignoredApplicationsAreNotRead()
    {
        const QByteArray secretMark("IGNORED-");
        IgnoredApplications ignored(std::make_shared<QSettings>(
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ignored-e2e.ini"),
            QSettings::IniFormat));
        QCOMPARE(ignored.add(QStringLiteral("tallyvault")), QString());
        QCOMPARE(ignored.add(QStringLiteral("xclip")), QString());
        manager->setIgnoredApplications(&ignored);
        {
            auto vault = ForeignOwner::qtOwner(
                ownerPath, {"--named", "--wm-class=vault,TallyVault", secretMark + "vault"});
            QVERIFY(vault);
            QTest::qWait(300);
            auto editor = ForeignOwner::qtOwner(
                ownerPath, {"--named", "--wm-class=editor,TallyEditor", "from the editor"});
            QVERIFY(editor);
            QTRY_VERIFY_WITH_TIMEOUT(holds(manager->items().mid(0, 1), F::plainText, "from the editor"),
                                     10000);
            QVERIFY2(!vault->output().contains("request"), vault->output().constData());
            QVERIFY(editor->output().contains("request"));
        }
        {
            auto xclip = ForeignOwner::xclip("UTF8_STRING", secretMark + "xclip");
            QVERIFY(xclip);
            QTest::qWait(500);
            auto qtProgram = ForeignOwner::qtOwner(ownerPath, {"text/plain=after xclip"});
            QVERIFY(qtProgram);
            QTRY_VERIFY_WITH_TIMEOUT(holds(manager->items().mid(0, 1), F::plainText, "after xclip"),
                                     10000);
        }
        manager->setIgnoredApplications(nullptr);
        QVERIFY(!holdsText(manager->items(), secretMark));
        QDirIterator files(qEnvironmentVariable("TALLYBIRD_DATA_DIR"), QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(secretMark), qPrintable(f.fileName()));
        }
    }

    void cleanupTestCase()
    {
        if (!manager)
            return;
        bool done = false;
        waitTask(manager->stopMonitor([&] { done = true; }));
        QVERIFY(done);
        QVERIFY(!manager->isMonitoring());
    }
};

QTEST_MAIN(TestHistoryX11)
#include "tst_history_x11.moc"
