// The entry preview over the history list on the test display: the whole text (also one longer
// than a row shows, also when the list let its bytes go), a picture at a size that fits and
// never enlarged, a file list with a file that is there, a folder and a file that is gone, the
// device and time of an entry copied here and of one copied on another device, and the keys
// that close it. The history comes from the real manager over the core's test double.

#include "clip_item_manager.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clip_preview_pane.h"
#include "clipboard_shortcut_manager.h"
#include "fake_history_core.h"
#include "keyboard_state_filter.h"
#include "preview_file_row.h"
#include "preview_image_view.h"
#include "preview_text_view.h"
#include "preview_texts.h"
#include "test_env.h"
#include "theme.h"
#include "theme_label.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace tallybird;
using namespace tallybird::test;

namespace {

class NoClipboard final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override { co_return std::nullopt; }
    QCoro::Task<void> writeEmptyText() override { co_return; }
};

// The window around the list; it records the keys that reach it (a close key never should).
class Window : public QWidget
{
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
};

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ClipItem entry(ClipFormat format, QByteArray data, const QString &id, ClipItemOptions options = {},
               const QString &source = {})
{
    options.id = id;
    return ClipItem(format, source, false, false, std::move(data), std::move(options));
}

constexpr qint64 kCopiedAt = 1'767'225'600'000; // 2026-01-01 00:00 UTC

// An entry copied here from `application`, as the list holds it.
ClipItemOptions copiedFrom(const QString &application)
{
    return {std::nullopt, false, false, kCopiedAt, application};
}

} // namespace

class TestClipPreview : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeHistoryCore> core;
    std::unique_ptr<ClipItemManager> manager;
    std::unique_ptr<ClipboardShortcutManager> shortcuts;
    std::unique_ptr<Window> window;
    ClipListWidget *list = nullptr;
    ClipPreviewPane *pane = nullptr;

    // Opens the preview of `item` as the list's preview request does and waits until it shows
    // everything it asked for.
    [[nodiscard]] bool preview(const ClipItem &item)
    {
        QSignalSpy loaded(pane, &ClipPreviewPane::loaded);
        emit list->previewRequested(item);
        return loaded.count() > 0 || loaded.wait(10000);
    }

    // Saves the window as <TALLYBIRD_SCREENSHOT_DIR>/<name>-light.png and -dark.png when set.
    void screenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const auto mode : {Theme::Mode::light, Theme::Mode::dark}) {
            Theme::instance().setMode(mode, false);
            Theme::instance().applyToApplication();
            QTest::qWait(100);
            window->grab().save(QStringLiteral("%1/%2-%3.png")
                                    .arg(dir, name, mode == Theme::Mode::light ? "light" : "dark"));
        }
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the test run's DISPLAY");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
    }

    void init()
    {
        KeyboardStateFilter::install();
        core = std::make_unique<FakeHistoryCore>();
        manager = std::make_unique<ClipItemManager>(*core, std::make_shared<NoClipboard>());
        auto prefs = std::make_shared<QSettings>(isolateEnvironment() + "/prefs-" +
                                                     QTest::currentTestFunction() + ".ini",
                                                 QSettings::IniFormat);
        prefs->clear();
        shortcuts = std::make_unique<ClipboardShortcutManager>(prefs);
        loadHistory(*core, *manager,
                    {listRecord("Meeting notes for Thursday"), listRecord("A second entry")});
        window = std::make_unique<Window>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(6, 6, 6, 6);
        list = buildClipListWidget(*manager, shortcuts.get(), nullptr, window.get());
        layout->addWidget(list);
        pane = attachClipPreview(*list, *core, shortcuts.get());
        window->resize(440, 620);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        list->listView()->setFocus();
        QTRY_VERIFY(list->listView()->hasFocus());
    }

    void cleanup()
    {
        window.reset();
        manager.reset();
        core.reset();
    }

    // Also a text far longer than a row shows, and long lines: one without a space (a blob
    // that would take the layout minutes in one paragraph) and one of words. What is selected
    // and copied is the entry's own text, whatever paragraphs the view cut it into.
    void showsTheWholeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("size");
        QByteArray longText;
        for (int i = 1; i <= 80; ++i)
            longText += "Line " + QByteArray::number(i) + " of a text far longer than a row\n";
        const QByteArray blob = QByteArray("QUJDRA==").repeated(40'000);
        const QByteArray words = "first\n" + QByteArray("a few words ").repeated(2'000) + "\nlast";
        QTest::newRow("short, held") << QByteArray("hello world") << true << "hello world"
                                     << "11 bytes, 11 characters";
        QTest::newRow("long, let go") << longText << false << QString::fromUtf8(longText)
                                      << "3.1 kB, 3,191 characters, 80 lines";
        QTest::newRow("line ends, malformed UTF-8, a surrogate pair")
            << QByteArray("a\r\nb\rc\xff \xF0\x9F\x98\x80") << true
            << QStringLiteral("a\nb\nc\uFFFD \U0001F600") << "12 bytes, 8 characters, 3 lines";
        QTest::newRow("one line, no space")
            << blob << true << QString::fromLatin1(blob) << "312.5 kB, 320,000 characters";
        QTest::newRow("a long line of words") << words << false << QString::fromLatin1(words)
                                              << "23.4 kB, 24,011 characters, 3 lines";
    }
    void showsTheWholeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, held);
        QFETCH(QString, shown);
        QFETCH(QString, size);
        core->stored["text-1"] = Bytes(bytes.begin(), bytes.end());
        QVERIFY(preview(entry(ClipFormat::plainText, held ? bytes : QByteArray(), "text-1",
                              copiedFrom("kate"))));

        PreviewTextView *view = pane->textView();
        QVERIFY(pane->isOpen());
        QCOMPARE(pane->geometry(), list->rect());
        QCOMPARE(pane->body(), ClipPreviewPane::Body::text);
        QCOMPARE(pane->title(), QStringLiteral("Text"));
        QVERIFY(!view->isFilling());
        QCOMPARE(view->wholeText(), shown);
        QCOMPARE(pane->detail("Size"), size);
        // Bytes the list still holds are not asked for again.
        QCOMPARE(core->dataRequests,
                 held ? std::vector<std::string>{} : std::vector<std::string>{"text-1"});
        // No paragraph the view lays out is longer than its limit.
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            QVERIFY(b.length() <= PreviewTextView::kMaxBlockLength + 1);

        // The text takes the keys: selected from the keyboard and copied as it is.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), shown);
        if (QTest::currentDataTag() == QLatin1String("long, let go")) {
            QVERIFY(view->verticalScrollBar()->maximum() > 0);
            view->moveCursor(QTextCursor::Start);
            screenshot(QStringLiteral("preview-text"));
        }
    }

    void entryNoLongerThere()
    {
        QVERIFY(preview(entry(ClipFormat::plainText, {}, "deleted-elsewhere")));
        QCOMPARE(pane->body(), ClipPreviewPane::Body::message);
        QCOMPARE(pane->message(), QStringLiteral("This entry is no longer in the history."));
    }

    // One image pixel per screen pixel at most; a big picture is shrunk to the space there is,
    // with its aspect kept, and decoded off the UI thread.
    void pictureAtFitSize_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("4000 x 3000") << QSize(4000, 3000) << true;
        QTest::newRow("100 x 50") << QSize(100, 50) << false;
    }
    void pictureAtFitSize()
    {
        QFETCH(QSize, pixels);
        QFETCH(bool, shrunk);
        const QColor red(220, 20, 20);
        QVERIFY(preview(entry(ClipFormat::png, png(pixels, red), "image-1", copiedFrom("gimp"))));
        PreviewImageView *view = pane->imageView();
        QCOMPARE(pane->body(), ClipPreviewPane::Body::image);
        QCOMPARE(pane->title(), QStringLiteral("Image (PNG)"));
        QCOMPARE(view->imagePixels(), pixels);
        QVERIFY(pane->detail("Size").endsWith(
            QStringLiteral("%1 × %2 pixels")
                .arg(QLocale().toString(pixels.width()), QLocale().toString(pixels.height()))));
        QVERIFY(view->isPictureReady());

        const qreal dpr = view->devicePixelRatioF();
        const QSizeF shown = view->shownSize();
        if (shrunk) {
            // Fills the view along one side, within it along the other, aspect 4:3.
            QVERIFY(shown.width() <= view->width() + 0.01 &&
                    shown.height() <= view->height() + 0.01);
            QVERIFY(qAbs(shown.width() - view->width()) < 0.01 ||
                    qAbs(shown.height() - view->height()) < 0.01);
            QVERIFY(qAbs(shown.width() / shown.height() - 4.0 / 3.0) < 0.01);
        } else {
            QCOMPARE(shown, QSizeF(pixels) / dpr);
        }

        // What is drawn: the picture in the middle, the page's surface just outside it.
        const QImage drawn = view->grab().toImage();
        const QPointF centre = QRectF(view->rect()).center();
        QCOMPARE(drawn.pixelColor((centre * dpr).toPoint()), red);
        const QPoint inside = ((centre + QPointF(shown.width() / 2 - 2, 0)) * dpr).toPoint();
        QCOMPARE(drawn.pixelColor(inside), red);
        if (!shrunk) {
            const QPoint outside = ((centre + QPointF(shown.width() / 2 + 3, 0)) * dpr).toPoint();
            QVERIFY(drawn.pixelColor(outside) != red);
        }
        screenshot(shrunk ? QStringLiteral("preview-image")
                          : QStringLiteral("preview-image-small"));
    }

    void undecodablePicture()
    {
        QVERIFY(preview(entry(ClipFormat::png, "not a picture at all", "image-2")));
        QCOMPARE(pane->body(), ClipPreviewPane::Body::image);
        QVERIFY(pane->imageView()->isUndecodable());
        QCOMPARE(pane->detail("Size"), QStringLiteral("20 bytes"));
    }

    void fileList()
    {
        QTemporaryDir dir;
        QFile kept(dir.filePath("report.pdf"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write(QByteArray(1300, 'x'));
        kept.close();
        QVERIFY(QDir(dir.path()).mkdir("photos"));
        const QString gone = dir.filePath("notes from the meeting.txt");
        const QByteArray lines = "file://" + kept.fileName().toUtf8() + "\nfile://" +
                                 gone.toUtf8() + "\nfile://" + dir.filePath("photos").toUtf8() +
                                 "/\n";

        // Copied here (a file list names this device by its id).
        QVERIFY(preview(entry(ClipFormat::fileList, lines, "files-1", copiedFrom("nautilus"),
                              QString::fromStdString(core->clientId))));
        QCOMPARE(pane->body(), ClipPreviewPane::Body::files);
        QCOMPARE(pane->title(), QStringLiteral("Files"));
        QCOMPARE(pane->detail("Device"), QStringLiteral("This device"));
        QCOMPARE(pane->detail("Size"), QStringLiteral("2 files, 1 folder, 1.3 kB"));
        QStringList rows;
        for (PreviewFileRow *row : pane->fileRows())
            rows << row->nameLabel()->text() + " | " + row->pathLabel()->text() + " | " +
                        row->stateLabel()->text();
        QCOMPARE(rows, (QStringList{"report.pdf | " + kept.fileName() + " | 1.3 kB",
                                    "notes from the meeting.txt | " + gone + " | Missing",
                                    "photos | " + dir.filePath("photos") + "/ | Folder"}));
        QCOMPARE(pane->fileRows()[1]->stateLabel()->colorRole(), &ColorScheme::error);
        screenshot(QStringLiteral("preview-files"));

        // The same paths copied on another device say nothing about this one's files.
        core->infos["files-2"] = ClipItemInfo{
            "files-2", "fileList", kCopiedAt, "peer-7", "Laptop", "", false, lines.size(), {}};
        QVERIFY(preview(entry(ClipFormat::fileList, lines, "files-2", {}, "peer-7")));
        QCOMPARE(pane->detail("Device"), QStringLiteral("Laptop"));
        QCOMPARE(pane->detail("Size"), QStringLiteral("2 files, 1 folder"));
        QStringList states;
        for (PreviewFileRow *row : pane->fileRows())
            states << row->stateLabel()->text();
        QCOMPARE(states, (QStringList{"On Laptop", "On Laptop", "On Laptop"}));
    }

    void deviceAndTime_data()
    {
        QTest::addColumn<bool>("knownToCore");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("device");
        QTest::newRow("this device") << true << ""
                                     << ""
                                     << "firefox"
                                     << "This device";
        QTest::newRow("another device, named") << true << "peer-1"
                                               << "Office PC"
                                               << ""
                                               << "Office PC";
        QTest::newRow("another device, no name") << true << "peer-2"
                                                 << ""
                                                 << "kate"
                                                 << "peer-2";
        // The core does not know it (yet): the entry's own fields are shown.
        QTest::newRow("from the entry") << false << ""
                                        << ""
                                        << "org.gnome.TextEditor"
                                        << "This device";
    }
    void deviceAndTime()
    {
        QFETCH(bool, knownToCore);
        QFETCH(QString, source);
        QFETCH(QString, deviceName);
        QFETCH(QString, application);
        QFETCH(QString, device);
        ClipItemOptions options;
        if (knownToCore)
            core->infos["text-9"] = ClipItemInfo{"text-9",
                                                 "plainText",
                                                 kCopiedAt,
                                                 source.toStdString(),
                                                 deviceName.toStdString(),
                                                 application.toStdString(),
                                                 false,
                                                 5,
                                                 {}};
        else
            options = {std::nullopt, false, false, kCopiedAt, application};
        QVERIFY(preview(entry(ClipFormat::plainText, "hello", "text-9", options)));

        const QDateTime at = QDateTime::fromMSecsSinceEpoch(kCopiedAt).toLocalTime();
        QCOMPARE(pane->detail("Copied"), QLocale().toString(at.date(), QLocale::LongFormat) +
                                             " at " +
                                             QLocale().toString(at.time(), QLocale::ShortFormat));
        QCOMPARE(pane->detail("Device"), device);
        QCOMPARE(pane->detail("Application"), application); // empty: the row is not shown
        if (QTest::currentDataTag() == QLatin1String("another device, named"))
            screenshot(QStringLiteral("preview-other-device"));
    }

    // Escape, Space and the preview binding close it and the focus goes back to the list; the
    // key goes no further (Escape there would hide the window). Other keys stay in the pane.
    void closeKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("F3, the preview binding") << int(Qt::Key_F3) << true;
        QTest::newRow("Down") << int(Qt::Key_Down) << false;
        QTest::newRow("F4") << int(Qt::Key_F4) << false;
    }
    void closeKeys()
    {
        QFETCH(int, key);
        QFETCH(bool, closes);
        QCoro::waitFor(shortcuts->updateBinding(
            ClipboardShortcutAction::preview,
            ShortcutBinding(false, false, false, false, LogicalKey::fromQtKey(Qt::Key_F3).id())));
        QSignalSpy dismissed(pane, &ClipPreviewPane::dismissed);
        for (const char *kind : {"text", "files"}) {
            const bool text = QByteArray(kind) == "text";
            QVERIFY(preview(text ? entry(ClipFormat::plainText, "hello", "t")
                                 : entry(ClipFormat::fileList, "file:///nowhere/x.txt", "f")));
            QTRY_VERIFY(pane->isAncestorOf(QApplication::focusWidget()));
            QTest::keyClick(window->windowHandle(), Qt::Key(key));
            QCoreApplication::processEvents();
            QCOMPARE(pane->isOpen(), !closes);
            if (closes)
                QCOMPARE(QApplication::focusWidget(), list->listView());
            pane->dismiss();
        }
        QCOMPARE(dismissed.count(), 2);
        if (closes)
            QCOMPARE(window->keys, QList<int>{});
    }

    void hidingTheWindowClosesIt()
    {
        QVERIFY(preview(entry(ClipFormat::plainText, "hello", "t")));
        window->hide();
        QVERIFY(!pane->isOpen());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!pane->isOpen());
    }

    // A second request while one is open shows the new entry; an answer for the first that
    // comes late is dropped.
    void anotherEntryReplacesTheFirst()
    {
        core->stored["slow"] = Bytes{'o', 'l', 'd'};
        emit list->previewRequested(entry(ClipFormat::plainText, {}, "slow"));
        QVERIFY(preview(entry(ClipFormat::plainText, "new", "fast")));
        QTest::qWait(50);
        QCOMPARE(pane->entryId(), QStringLiteral("fast"));
        QCOMPARE(pane->textView()->wholeText(), QStringLiteral("new"));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("under a kilobyte") << qint64(1023) << "1,023 bytes";
        QTest::newRow("kilobytes") << qint64(12'600) << "12.3 kB";
        QTest::newRow("megabytes") << qint64(5'400'000) << "5.1 MB";
    }
    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(previewByteSizeText(bytes), text);
    }
};

QTEST_MAIN(TestClipPreview)
#include "tst_clip_preview_x11.moc"
