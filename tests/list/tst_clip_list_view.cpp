// The history list on the offscreen platform: the visible window and its reports, focus,
// keys, paging, the search bar. The history comes from the real ClipItemManager fed by a
// core test double; animations and the 200 ms delay run through their seams.

#include "clip_image_cache.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clip_search_bar.h"
#include "clip_notice_bar.h"
#include "clipboard_shortcut_manager.h"
#include "fake_clipboard.h"
#include "keyboard_state.h"
#include "keyboard_state_filter.h"
#include "fake_history_core.h"
#include "logical_key.h"
#include "test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

using namespace tallybird;
using namespace tallybird::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRowHeight = 52; // one-line text row: 4 + 36 + 4 + 8

void settle()
{
    for (int i = 0; i < 30; ++i)
        QCoreApplication::processEvents();
}

class NoClipboard final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override { co_return std::nullopt; }
    QCoro::Task<void> writeEmptyText() override { co_return; }
};

std::vector<ClipboardListItem> texts(int n)
{
    std::vector<ClipboardListItem> out;
    for (int i = 0; i < n; ++i)
        out.push_back(listRecord("entry " + std::to_string(i)));
    return out;
}

QList<ClipItem> items(int n)
{
    QList<ClipItem> out;
    for (int i = 0; i < n; ++i)
        out << ClipItem(ClipFormat::plainText, {}, false, false, "row " + QByteArray::number(i));
    return out;
}

struct Animation
{
    int to;
    std::chrono::milliseconds duration;
};

} // namespace

// A view over a model of its own, drawn in the light scheme.
struct LightListView
{
    LightListView() : view(model, images)
    {
        ClipItemRowContext c;
        c.scheme = ColorScheme::light();
        view.setRowContext(c);
    }

    // Shows the view, five one-line rows high, over `rows` entries; false when it did not
    // come on screen.
    [[nodiscard]] bool showOver(int rows)
    {
        view.resize(400, 5 * kRowHeight);
        model.resetEntries(items(rows));
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        settle();
        return true;
    }

    ClipListModel model;
    ClipImageCache images;
    ClipListView view;
};

class TestClipListView : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeHistoryCore> core;
    std::unique_ptr<ClipItemManager> manager;
    std::unique_ptr<ClipboardShortcutManager> shortcuts;
    std::unique_ptr<QWidget> window;
    QLineEdit *other = nullptr; // somewhere else to put the focus
    ClipListWidget *list = nullptr;
    QList<int> activated;
    QList<std::chrono::milliseconds> delays;
    QList<std::function<void()>> pendingDelays;
    QList<Animation> animations;
    bool holdAnimations = false;
    QList<std::function<void()>> heldAnimations;

    ClipListView *view() const { return list->listView(); }

    void open(int entries, int visibleRows, int width = 420)
    {
        open(texts(entries), visibleRows, width);
    }
    void open(std::vector<ClipboardListItem> records, int visibleRows, int width = 420)
    {
        loadHistory(*core, *manager, std::move(records));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        other = new QLineEdit(window.get());
        layout->addWidget(other);
        list = buildClipListWidget(*manager, shortcuts.get(), nullptr, window.get());
        connect(list, &ClipListWidget::itemActivated, this, [this](int i) { activated << i; });
        layout->addWidget(list);
        list->listView()->setFixedHeight(visibleRows * kRowHeight);
        window->resize(width, other->sizeHint().height() + visibleRows * kRowHeight);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), k, mods);
        settle();
    }
    void fireDelays()
    {
        const auto due = std::exchange(pendingDelays, {});
        for (const auto &f : due)
            f();
        settle();
    }
    QList<int> range(int from, int to)
    {
        QList<int> out;
        for (int i = from; i <= to; ++i)
            out << i;
        return out;
    }

private slots:
    void initTestCase()
    {
        isolateEnvironment();
        KeyboardStateFilter::install();
        ClipListWidget::setDelayForTesting([this](std::chrono::milliseconds d, std::function<void()> f) {
            delays << d;
            pendingDelays << std::move(f);
        });
        ClipListView::setAnimateForTesting(
            [this](QScrollBar *bar, int to, std::chrono::milliseconds d, std::function<void()> done) {
                animations << Animation{to, d};
                auto finish = [bar, to, done] {
                    bar->setValue(to);
                    done();
                };
                if (holdAnimations)
                    heldAnimations << finish;
                else
                    finish();
            });
    }

    void init()
    {
        KeyboardState::instance().resetForTesting();
        KeyboardStateFilter::install();
        core = std::make_unique<FakeHistoryCore>();
        manager = std::make_unique<ClipItemManager>(*core, std::make_shared<NoClipboard>());
        auto prefs = std::make_shared<QSettings>(isolateEnvironment() + "/prefs-" +
                                                     QTest::currentTestFunction() + ".ini",
                                                 QSettings::IniFormat);
        prefs->clear();
        shortcuts = std::make_unique<ClipboardShortcutManager>(prefs);
        activated.clear();
        delays.clear();
        pendingDelays.clear();
        animations.clear();
        holdAnimations = false;
        heldAnimations.clear();
    }
    void cleanup()
    {
        window.reset();
        manager.reset();
        shortcuts.reset();
        core.reset();
    }

    void firstDisplayFocusesTheTopRow()
    {
        open(40, 5);
        QCOMPARE(view()->visibleIndices(), range(0, 4));
        QCOMPARE(view()->focusedIndex(), 0);
        QVERIFY(view()->rowHasFocus(0));
        QCOMPARE(view()->rowAt(0).label, QStringLiteral("0"));
        QCOMPARE(view()->rowAt(4).label, QStringLiteral("4"));
        // Rows beyond the visible ones are laid out ahead but carry no label.
        QVERIFY(view()->isRowBuilt(7));
        QVERIFY(view()->rowAt(7).label.isEmpty());
        QVERIFY(!view()->isRowBuilt(20));
    }

    void selectionKeys()
    {
        open(5, 8);
        QCOMPARE(view()->visibleIndices(), range(0, 4));

        key(Qt::Key_7); // only five rows
        key(Qt::Key_2, Qt::ShiftModifier);
        key(Qt::Key_A, Qt::ControlModifier);
        QVERIFY(pendingDelays.isEmpty());
        QCOMPARE(view()->focusedIndex(), 0);

        key(Qt::Key_2);
        QCOMPARE(view()->focusedIndex(), 2);
        QVERIFY(activated.isEmpty()); // not before the delay
        QCOMPARE(delays, QList<std::chrono::milliseconds>{200ms});
        fireDelays();
        QCOMPARE(activated, QList<int>{2});

        // Held down: the auto-repeats do nothing.
        QTest::keyPress(window->windowHandle(), Qt::Key_3);
        for (int i = 0; i < 3; ++i)
            QTest::simulateEvent(window->windowHandle(), true, Qt::Key_3, Qt::NoModifier, "3", true);
        QTest::keyRelease(window->windowHandle(), Qt::Key_3);
        settle();
        QCOMPARE(pendingDelays.size(), 1);
        fireDelays();
        QCOMPARE(activated, (QList<int>{2, 3}));
    }

    void heldArrowRepeats()
    {
        open(10, 8);
        QTest::keyPress(window->windowHandle(), Qt::Key_Down);
        settle();
        for (int i = 0; i < 3; ++i) {
            QTest::simulateEvent(window->windowHandle(), true, Qt::Key_Down, Qt::NoModifier, {}, true);
            settle();
        }
        QTest::keyRelease(window->windowHandle(), Qt::Key_Down);
        settle();
        QCOMPARE(view()->focusedIndex(), 4);
        key(Qt::Key_Tab);
        QCOMPARE(view()->focusedIndex(), 5);
        key(Qt::Key_Tab, Qt::ShiftModifier);
        key(Qt::Key_Up);
        QCOMPARE(view()->focusedIndex(), 3);
    }

    void focusStaysAtBothEnds()
    {
        open(3, 5);
        key(Qt::Key_Up);
        QCOMPARE(view()->focusedIndex(), 0);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(view()->focusedIndex(), 2);
        QVERIFY(view()->rowHasFocus(2));
    }

    void movingOntoAPartlyHiddenRowRevealsIt()
    {
        open(20, 5);
        // Make the sixth row half visible: scroll is at 0 and the view 4.5 rows high.
        view()->setFixedHeight(kRowHeight * 4 + kRowHeight / 2);
        settle();
        QCOMPARE(view()->lastVisibleIndex(), 4);
        animations.clear();
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Down);
        QCOMPARE(view()->focusedIndex(), 4);
        QCOMPARE(animations.size(), 1);
        QCOMPARE(animations[0].duration, 120ms);
        const QRect r = view()->visualRect(view()->model()->index(4, 0));
        QVERIFY(r.top() >= 0);
        QVERIFY(r.bottom() < view()->viewport()->height());
    }

    void paging()
    {
        open(12, 5);
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(animations.size(), 1);
        QCOMPARE(animations[0].duration, 220ms);
        QCOMPARE(view()->verticalScrollBar()->value(), 5 * kRowHeight);
        QCOMPARE(view()->focusedIndex(), view()->lastVisibleIndex());
        QCOMPARE(view()->rowAt(view()->firstVisibleIndex()).label, QStringLiteral("0"));

        key(Qt::Key_F, Qt::ControlModifier); // to the end
        QCOMPARE(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());
        animations.clear();
        key(Qt::Key_F, Qt::ControlModifier); // already at the end: no animation, still focuses
        QVERIFY(animations.isEmpty());
        QCOMPARE(view()->focusedIndex(), 11);

        key(Qt::Key_B, Qt::ControlModifier);
        key(Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(view()->verticalScrollBar()->value(), 0);
        animations.clear();
        key(Qt::Key_B, Qt::ControlModifier);
        QVERIFY(animations.isEmpty());
        QCOMPARE(view()->focusedIndex(), 0);
    }

    // The fixed keys, from the first display (row 0 focused, scrolled to the top) over 40
    // rows of which 5 fit: where the focus and the scroll end up, and what is activated after
    // the 200 ms delay. Page Down / Page Up page as Ctrl+F / Ctrl+B do; modified variants of
    // the fixed keys do nothing.
    void fixedKeys_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("scrollRows"); // -1: at the end
        QTest::addColumn<QList<int>>("activatedRows");
        using K = QKeyCombination;
        using Keys = QList<K>;
        using Rows = QList<int>;
        const auto kp = Qt::KeypadModifier;
        const auto ctrl = Qt::ControlModifier;
        QTest::newRow("Return") << Keys{K(Qt::Key_Down), K(Qt::Key_Return)} << 1 << 0 << Rows{1};
        QTest::newRow("keypad Enter") << Keys{K(kp, Qt::Key_Enter)} << 0 << 0 << Rows{0};
        QTest::newRow("Ctrl+Return") << Keys{K(ctrl, Qt::Key_Return)} << 0 << 0 << Rows{};
        QTest::newRow("Page Down") << Keys{K(Qt::Key_PageDown)} << 9 << 5 << Rows{};
        QTest::newRow("keypad Page Down") << Keys{K(kp, Qt::Key_PageDown)} << 9 << 5 << Rows{};
        QTest::newRow("Page Down twice, Page Up")
            << Keys{K(Qt::Key_PageDown), K(Qt::Key_PageDown), K(Qt::Key_PageUp)} << 5 << 5
            << Rows{};
        QTest::newRow("End") << Keys{K(Qt::Key_End)} << 39 << -1 << Rows{};
        QTest::newRow("End, Home") << Keys{K(Qt::Key_End), K(Qt::Key_Home)} << 0 << 0 << Rows{};
        QTest::newRow("End, Return") << Keys{K(Qt::Key_End), K(Qt::Key_Return)} << 39 << -1
                                     << Rows{39};
        QTest::newRow("Shift+End") << Keys{K(Qt::ShiftModifier, Qt::Key_End)} << 0 << 0 << Rows{};
        QTest::newRow("Ctrl+Page Down") << Keys{K(ctrl, Qt::Key_PageDown)} << 0 << 0 << Rows{};
    }
    void fixedKeys()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(int, focused);
        QFETCH(int, scrollRows);
        QFETCH(QList<int>, activatedRows);
        open(40, 5);
        for (const QKeyCombination &k : keys)
            key(k.key(), k.keyboardModifiers());
        QVERIFY(activated.isEmpty()); // nothing before the delay
        fireDelays();
        QCOMPARE(view()->focusedIndex(), focused);
        QVERIFY(view()->rowHasFocus(focused));
        QScrollBar *bar = view()->verticalScrollBar();
        QCOMPARE(bar->value(), scrollRows < 0 ? bar->maximum() : scrollRows * kRowHeight);
        QCOMPARE(activated, activatedRows);
        QCOMPARE(delays, QList<std::chrono::milliseconds>(activatedRows.size(), 200ms));
    }

    // Enter held down activates once, as a held selection key does.
    void heldEnterActsOnce()
    {
        open(10, 5);
        QTest::keyPress(window->windowHandle(), Qt::Key_Return);
        for (int i = 0; i < 3; ++i)
            QTest::simulateEvent(window->windowHandle(), true, Qt::Key_Return, Qt::NoModifier,
                                 "\r", true);
        QTest::keyRelease(window->windowHandle(), Qt::Key_Return);
        settle();
        QCOMPARE(pendingDelays.size(), 1);
        fireDelays();
        QCOMPARE(activated, QList<int>{0});
    }

    // A binding put on a fixed key keeps its meaning; the fixed key gives way.
    void bindingOnAFixedKeyWins()
    {
        QTest::qWait(0);
        [](ClipboardShortcutManager &s) -> QCoro::Task<void> {
            co_await s.updateBinding(ClipboardShortcutAction::search,
                                     ShortcutBinding(false, false, false, false,
                                                     LogicalKey::fromQtKey(Qt::Key_End).id()));
        }(*shortcuts);
        open(40, 5);
        key(Qt::Key_End);
        QVERIFY(list->searchVisible());
        QCOMPARE(view()->focusedIndex(), 0);
        QCOMPARE(view()->verticalScrollBar()->value(), 0);
    }

    // End reaches the last loaded row; the range it reports lets the core send older entries,
    // and the focus stays on the row it reached until End is pressed again.
    void endLoadsOn()
    {
        open(40, 5);
        key(Qt::Key_End);
        QCOMPARE(view()->focusedIndex(), 39);
        QCOMPARE(view()->visibleIndices(), range(35, 39));
        QVERIFY(!core->visibleEnds.empty());
        QCOMPARE(core->visibleEnds.back(), 40u);

        ClipboardListBatch older;
        for (int i = 40; i < 50; ++i) {
            older.items.push_back(listRecord("entry " + std::to_string(i)));
            older.items.back().id = "id-" + std::to_string(i);
        }
        core->list->controller().addItem(older);
        QTRY_COMPARE(view()->itemCount(), 50);
        settle();
        QCOMPARE(view()->focusedIndex(), 39);
        QVERIFY(view()->rowHasFocus(39));

        key(Qt::Key_End);
        QCOMPARE(view()->focusedIndex(), 49);
        QCOMPARE(view()->lastVisibleIndex(), 49);
        QCOMPARE(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());
        key(Qt::Key_Home);
        QCOMPARE(view()->focusedIndex(), 0);
        QCOMPARE(view()->visibleIndices(), range(0, 4));
        QCOMPARE(view()->rowAt(0).label, QStringLiteral("0"));
    }

    // A double-click activates its row once: the first click does, as every click does.
    void doubleClickActivatesOnce()
    {
        open(10, 5);
        const QPoint at = view()->visualRect(view()->model()->index(2, 0)).center();
        QWindow *w = window->windowHandle();
        const QPoint inWindow = view()->viewport()->mapTo(window.get(), at);
        QTest::mouseDClick(w, Qt::LeftButton, {}, inWindow); // both clicks of the pair
        settle();
        QCOMPARE(view()->focusedIndex(), 2);
        QVERIFY(view()->rowHasFocus(2));
        QCOMPARE(activated, QList<int>{2});
        QVERIFY(pendingDelays.isEmpty());

        // A click after the double-click interval is a new activation.
        QTest::mouseClick(w, Qt::LeftButton, {}, inWindow);
        settle();
        QCOMPARE(activated, (QList<int>{2, 2}));
    }

    void secondPageKeyDuringAPageMoveIsIgnored()
    {
        open(40, 5);
        holdAnimations = true;
        key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(view()->isPaging());
        key(Qt::Key_F, Qt::ControlModifier);
        key(Qt::Key_Down); // item moves wait as well
        QCOMPARE(animations.size(), 1);
        heldAnimations.takeFirst()();
        settle();
        QVERIFY(!view()->isPaging());
        QCOMPARE(view()->verticalScrollBar()->value(), 5 * kRowHeight);
        QCOMPARE(view()->focusedIndex(), 9);
    }

    void plainLetterBindingIsShadowedBySelectionKey()
    {
        QTest::qWait(0);
        [](ClipboardShortcutManager &s) -> QCoro::Task<void> {
            co_await s.updateBinding(ClipboardShortcutAction::nextPage,
                                     ShortcutBinding(false, false, false, false,
                                                     LogicalKey::fromQtKey(Qt::Key_F).id()));
        }(*shortcuts);
        open(30, 20);
        key(Qt::Key_F);
        QVERIFY(animations.isEmpty());
        QCOMPARE(view()->focusedIndex(), 15);
        QCOMPARE(delays.size(), 1);
    }

    void pruneHandlesAroundTheViewport()
    {
        open(400, 5);
        for (int i = 0; i < 30; ++i)
            key(Qt::Key_F, Qt::ControlModifier);
        const int built = view()->delegate().builtRowCount();
        // One viewport above, the viewport, one below: about 15 rows, never the whole list.
        QVERIFY2(built <= 17, qPrintable(QString::number(built)));
        QVERIFY(view()->isRowBuilt(view()->focusedIndex()));
        QVERIFY(!view()->isRowBuilt(0));
        QCOMPARE(view()->rowAt(view()->firstVisibleIndex()).label, QStringLiteral("0"));
    }

    // A picture on screen is drawn from its decoded thumbnail: once that is there, the row
    // lets the picture's bytes go, and gets them back from the core when the thumbnail is lost.
    void picturesOnScreenKeepOnlyTheirThumbnail()
    {
        QImage image(800, 600, QImage::Format_RGB32); // large enough to decode on a worker
        image.fill(QColor(200, 30, 40));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        ClipboardListItem photo = listRecord(png.toStdString(), ClipFormat::png);
        photo.id = "photo";
        std::vector<ClipboardListItem> records = texts(2);
        records.insert(records.begin(), photo);
        open(std::move(records), 10);

        ClipListModel &model = manager->model();
        auto thumbnailOnly = [&] { return model.picturesReady() == 1 && model.heldImageCount() == 0; };
        QTRY_VERIFY(thumbnailOnly());
        QVERIFY(model.items()[0].data().isEmpty());
        auto paintsThePicture = [&] {
            const QImage shot = view()->viewport()->grab().toImage();
            const QRect row = view()->visualRect(model.index(0));
            for (int y = row.top(); y <= row.bottom(); y += 4)
                for (int x = row.left(); x <= row.right(); x += 4)
                    if (shot.pixelColor(x * shot.width() / view()->viewport()->width(),
                                        y * shot.height() / view()->viewport()->height())
                        == QColor(200, 30, 40))
                        return true;
            return false;
        };
        QVERIFY(paintsThePicture());
        QCOMPARE(core->dataRequests, std::vector<std::string>{"photo"}); // for the first decode

        // The decoded pictures are dropped (as when the window hides): the row asks for the
        // bytes again, decodes, and lets them go once more.
        list->imageCache().release();
        view()->viewport()->update();
        QTRY_COMPARE(core->dataRequests.size(), std::size_t(2));
        QCOMPARE(core->dataRequests.back(), std::string("photo"));
        QTRY_VERIFY(thumbnailOnly());
        QVERIFY(paintsThePicture());

        // The list goes, and its pictures with it: a row on screen again needs its bytes.
        window.reset();
        model.setDataWindow(0, 0);
        settle();
        QCOMPARE(core->dataRequests.size(), std::size_t(3));
        QTRY_COMPARE(model.heldImageCount(), 1);
    }

    void zeroHeightComputesNothing()
    {
        open(10, 5);
        view()->setFixedHeight(0);
        settle();
        const QList<int> before = view()->visibleIndices();
        animations.clear();
        key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(animations.isEmpty());
        QCOMPARE(view()->visibleIndices(), before);
    }

    void shrinkClampsTheFocus()
    {
        open(10, 12);
        for (int i = 0; i < 8; ++i)
            key(Qt::Key_Down);
        QCOMPARE(view()->focusedIndex(), 8);
        loadHistory(*core, *manager, texts(4));
        QCOMPARE(view()->focusedIndex(), 3);
        QVERIFY(view()->rowHasFocus(3));
        QVERIFY(view()->delegate().builtRowCount() <= 4);
    }

    // A copy the core did not store is told in the list window once: when the window is
    // shown next (or at once while it is on screen), not again on later shows, and again only
    // after a copy was stored in between.
    void storeNoticeShownOnce()
    {
        auto clipboard = std::make_shared<FakeSystemClipboard>();
        clipboard->contents = contentsOf({item({{ClipFormat::plainText, "copied"}})});
        manager = std::make_unique<ClipItemManager>(*core, clipboard);
        open(3, 3);
        auto copy = [&](bool refused) {
            core->addRefuses = refused;
            core->monitor->controller().addItem("changed");
            settle();
        };
        const QString text = QStringLiteral(
            "A copy was not saved to the history: the history could not store it. "
            "The clipboard still holds it.");

        window->hide();
        copy(true);
        QVERIFY(!list->noticeBar() || list->noticeBar()->isHidden());
        window->show();
        settle();
        QVERIFY(list->noticeBar() && !list->noticeBar()->isHidden());
        QCOMPARE(list->noticeBar()->text(), text);
        QCOMPARE(delays.back(), ClipListWidget::kStoreNoticeDuration);
        fireDelays(); // the notice goes by itself
        QVERIFY(list->noticeBar()->isHidden());

        copy(true); // the same run of failures: nothing new
        window->hide();
        window->show();
        settle();
        QVERIFY(list->noticeBar()->isHidden());

        copy(false);
        copy(true); // on screen: shown at once
        QVERIFY(!list->noticeBar()->isHidden());
        QCOMPARE(list->noticeBar()->text(), text);
        QCOMPARE(clipboard->emptyWrites, 0);
    }

    // Delete, Ctrl+P and Space act on the focused row, once per press, never on the
    // placeholder; Delete offers Undo in the notice bar, which puts the row back.
    void rowKeysActOnTheFocusedRow()
    {
        open(6, 6);
        QStringList previews;
        connect(list, &ClipListWidget::previewRequested, this,
                [&previews](const ClipItem &item) { previews << item.id(); });
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(view()->focusedIndex(), 2);

        key(Qt::Key_Space);
        QCOMPARE(previews, QStringList{"id-2"});

        key(Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(core->pinChanges, (std::vector<std::pair<std::string, bool>>{{"id-2", true}}));
        ClipboardListBatch pinned;
        pinned.pinnedIds = {"id-2"};
        core->list->controller().addItem(pinned);
        settle();
        QVERIFY(view()->rowAt(2).pinned);
        QVERIFY(!view()->rowAt(1).pinned);
        key(Qt::Key_P, Qt::ControlModifier); // pinned now: unpins
        QCOMPARE(core->pinChanges.back(), (std::pair<std::string, bool>{"id-2", false}));

        // Held down, Delete deletes one row.
        QTest::keyPress(window->windowHandle(), Qt::Key_Delete);
        for (int i = 0; i < 3; ++i)
            QTest::simulateEvent(window->windowHandle(), true, Qt::Key_Delete, Qt::NoModifier, {}, true);
        QTest::keyRelease(window->windowHandle(), Qt::Key_Delete);
        settle();
        QCOMPARE(manager->items().size(), 5);
        QCOMPARE(manager->pendingDeleteId(), QStringLiteral("id-2"));
        QCOMPARE(view()->focusedIndex(), 2); // on the row that took its place
        QCOMPARE(manager->items()[2].id(), QStringLiteral("id-3"));
        ClipNoticeBar *bar = list->noticeBar();
        QVERIFY(bar && !bar->isHidden());
        QCOMPARE(bar->text(), QStringLiteral("Deleted."));
        QVERIFY(!bar->actionButton()->isHidden());
        QCOMPARE(bar->actionButton()->text(), QStringLiteral("Undo"));
        QCOMPARE(bar->actionButton()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(delays.back(), ClipItemManager::kUndoWindow);

        bar->actionButton()->click();
        settle();
        QVERIFY(bar->isHidden());
        QCOMPARE(manager->items()[2].id(), QStringLiteral("id-2"));
        QVERIFY(manager->pendingDeleteId().isEmpty());
        QVERIFY(core->deletions.empty());

        // Nothing acts on the placeholder.
        loadHistory(*core, *manager, {});
        settle();
        QVERIFY(manager->model().showsPlaceholder());
        core->calls.clear();
        for (Qt::Key k : {Qt::Key_Delete, Qt::Key_Space, Qt::Key_Menu})
            key(k);
        key(Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(previews.size(), 1);
        QVERIFY(core->calls.isEmpty());
        QVERIFY(!list->rowMenu());
    }

    // A pending deletion is sent when the list hides or another deletion starts; its notice
    // goes with it.
    void hidingSendsThePendingDelete()
    {
        open(4, 4);
        key(Qt::Key_Delete);
        QCOMPARE(manager->pendingDeleteId(), QStringLiteral("id-0"));
        key(Qt::Key_Delete);
        settle();
        QCOMPARE(core->deletions, (std::vector<std::vector<std::string>>{{"id-0"}}));
        QCOMPARE(manager->pendingDeleteId(), QStringLiteral("id-1"));
        QVERIFY(!list->noticeBar()->isHidden());

        window->hide();
        settle();
        QCOMPARE(core->deletions, (std::vector<std::vector<std::string>>{{"id-0"}, {"id-1"}}));
        QVERIFY(list->noticeBar()->isHidden());
        QCOMPARE(manager->items().size(), 2);

        // A failed delete brings the row back and says so, when the list is on screen again.
        core->manageFails = true;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        key(Qt::Key_Delete);
        window->hide();
        settle();
        QCOMPARE(manager->items().size(), 2);
        window->show();
        settle();
        QVERIFY(!list->noticeBar()->isHidden());
        QCOMPARE(list->noticeBar()->text(),
                 QStringLiteral("The entry could not be deleted: history is busy"));
    }

    void rowMenu_data()
    {
        QTest::addColumn<bool>("byKey"); // the Menu key and Shift+F10, else a right click
        QTest::newRow("right click") << false;
        QTest::newRow("keys") << true;
    }
    void rowMenu()
    {
        QFETCH(bool, byKey);
        std::vector<ClipboardListItem> records = texts(5);
        records[3].sourceApp = "Firefox";
        open(std::move(records), 5);
        QStringList previews;
        connect(list, &ClipListWidget::previewRequested, this,
                [&previews](const ClipItem &item) { previews << item.id(); });
        QSignalSpy ignores(list, &ClipListWidget::ignoreApplicationRequested);
        auto openOn = [&](int row) -> QMenu * {
            if (QMenu *open = list->rowMenu()) {
                open->close(); // an open menu takes the keys and the clicks
                settle();
            }
            if (byKey) {
                for (int i = 0; i < 10 && view()->focusedIndex() != row; ++i)
                    key(view()->focusedIndex() < row ? Qt::Key_Down : Qt::Key_Up);
                key(row % 2 ? Qt::Key_Menu : Qt::Key_F10, row % 2 ? Qt::NoModifier : Qt::ShiftModifier);
            } else {
                const QPoint at = view()->visualRect(view()->model()->index(row, 0)).center();
                QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                                  view()->viewport()->mapTo(window.get(), at));
                settle();
            }
            return list->rowMenu();
        };
        auto names = [](QMenu *menu) {
            QStringList out;
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    out << a->objectName() + u'=' + a->text();
            return out;
        };
        auto trigger = [](QMenu *menu, const QString &name) {
            for (QAction *a : menu->actions())
                if (a->objectName() == name)
                    a->trigger();
            settle();
        };

        QMenu *menu = openOn(1);
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(view()->focusedIndex(), 1);
        QCOMPARE(names(menu), (QStringList{"rowMenuPaste=Paste\tEnter", "rowMenuPreview=Preview\tSPACE",
                                           "rowMenuPin=Pin\tCtrl + P", "rowMenuDelete=Delete\tDEL"}));
        trigger(menu, "rowMenuPaste");
        QCOMPARE(activated, QList<int>{1});
        trigger(menu, "rowMenuPreview");
        QCOMPARE(previews, QStringList{"id-1"});
        trigger(menu, "rowMenuPin");
        QCOMPARE(core->pinChanges, (std::vector<std::pair<std::string, bool>>{{"id-1", true}}));

        // The source application is known for this one.
        menu = openOn(3);
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(names(menu).last(), QStringLiteral("rowMenuIgnore=Ignore this application (Firefox)"));
        trigger(menu, "rowMenuIgnore");
        QCOMPARE(ignores.size(), 1);
        QCOMPARE(ignores.at(0).at(0).toString(), QStringLiteral("Firefox"));

        // Entries act on the entry they were opened for, wherever it is by then.
        menu = openOn(2);
        QVERIFY(menu);
        ClipboardListBatch newer;
        newer.items.push_back(listRecord("new"));
        newer.items.back().id = "id-new";
        newer.prepend = true;
        core->list->controller().addItem(newer);
        settle();
        trigger(menu, "rowMenuDelete");
        QCOMPARE(manager->pendingDeleteId(), QStringLiteral("id-2"));
        QCOMPARE(manager->items().size(), 5);
    }

    void searchBar()
    {
        open(10, 5);
        key(Qt::Key_Down);
        QCOMPARE(view()->focusedIndex(), 1);
        key(Qt::Key_Slash);
        QVERIFY(list->searchVisible());
        auto *bar = window->findChild<ClipSearchBar *>(QStringLiteral("clipSearchBar"));
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field()->hasFocus());
        QCOMPARE(bar->field()->placeholderText(), QStringLiteral("Search"));

        QStringList sent;
        // Queries reach the core through the manager, one at a time; record what the view sends.
        connect(bar, &ClipSearchBar::valueChanged, this, [&](const QString &t) { sent << t; });
        // The list's keys are not seen while typing: "2" goes into the field.
        QTest::keyClicks(bar->field(), "a2c");
        QCOMPARE(sent, (QStringList{"a", "a2", "a2c"}));
        QTest::keyClick(bar->field(), Qt::Key_Left); // a cursor move sends the text again
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent.last(), QStringLiteral("a2c"));
        QTest::keyClick(bar->field(), Qt::Key_End);
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QCOMPARE(sent.mid(sent.size() - 3), (QStringList{"a2", "a", ""}));
        QVERIFY(activated.isEmpty());
        QVERIFY(pendingDelays.isEmpty());

        // Home, End and the page keys edit the text there; the list does not move.
        QTest::keyClicks(bar->field(), "bc");
        QTest::keyClick(bar->field(), Qt::Key_Home);
        QTest::keyClicks(bar->field(), "a");
        QTest::keyClick(bar->field(), Qt::Key_End);
        QTest::keyClicks(bar->field(), "d");
        QTest::keyClick(bar->field(), Qt::Key_PageDown);
        settle();
        QCOMPARE(bar->field()->text(), QStringLiteral("abcd"));
        QCOMPARE(view()->focusedIndex(), 1);
        QCOMPARE(view()->verticalScrollBar()->value(), 0);
        QVERIFY(animations.isEmpty());

        // Enter keeps the query; the focus goes back to the row that had it. It closes the bar
        // and activates nothing; the next Enter, on the list, activates that row once.
        bar->field()->setText(QStringLiteral("é")); // sent as UTF-8
        settle();
        QCOMPARE(core->queries.back(), QByteArray("\xc3\xa9"));
        sent.clear();
        QTest::keyClick(bar->field(), Qt::Key_Return);
        settle();
        QVERIFY(!list->searchVisible());
        QVERIFY(!bar->isVisible());
        QVERIFY(sent.isEmpty());
        QVERIFY(view()->rowHasFocus(1));
        QVERIFY(pendingDelays.isEmpty());
        QVERIFY(activated.isEmpty());
        key(Qt::Key_Return);
        fireDelays();
        QCOMPARE(activated, QList<int>{1});
        activated.clear();

        // Reopening clears the field, which sends the empty query.
        key(Qt::Key_Slash);
        QCOMPARE(sent, QStringList{""});
        QTest::keyClicks(bar->field(), "x");
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        settle();
        QCOMPARE(sent, (QStringList{"", "x", ""}));
        QVERIFY(!list->searchVisible());
        QVERIFY(view()->rowHasFocus(1));
        QVERIFY(window->isVisible()); // Escape stayed in the field

        // Focus loss closes the bar and keeps the query.
        key(Qt::Key_Slash);
        QTest::keyClicks(bar->field(), "q");
        sent.clear();
        other->setFocus();
        settle();
        QVERIFY(!list->searchVisible());
        QVERIFY(sent.isEmpty());
        QCOMPARE(bar->field()->text(), QStringLiteral("q"));
    }
};

// The view alone: its reports of the visible range.
class TestClipListViewRange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }

    void reportsOnlyChangesAndTheEmptyListOnce()
    {
        QList<QPair<int, int>> reports;
        LightListView fixture;
        QObject::connect(&fixture.view, &ClipListView::visibleRangeChanged,
                         [&](int f, int l) { reports.append({f, l}); });
        ClipListModel &model = fixture.model;
        ClipListView &view = fixture.view;
        QVERIFY(fixture.showOver(40));
        QCOMPARE(reports, (QList<QPair<int, int>>{{0, 4}}));

        view.verticalScrollBar()->setValue(3); // rows 0..5 now touch the viewport
        settle();
        QCOMPARE(reports.last(), (QPair<int, int>{0, 5}));
        const int count = int(reports.size());
        view.verticalScrollBar()->setValue(5); // same first and last
        settle();
        QCOMPARE(reports.size(), count);

        model.resetEntries({});
        settle();
        model.resetEntries({});
        settle();
        QCOMPARE(reports.last(), (QPair<int, int>{-1, -1}));
        QCOMPARE(reports.size(), count + 1);
        QCOMPARE(view.focusedIndex(), -1);
        QVERIFY(view.visibleIndices().isEmpty());
    }

    // Rows arriving at either end are measured, and only they: the rows laid out before keep
    // their geometry, and the scroll range follows.
    void batchesMeasureOnlyTheirRows()
    {
        LightListView fixture;
        ClipListModel &model = fixture.model;
        ClipListView &view = fixture.view;
        QVERIFY(fixture.showOver(300));
        const ClipItemDelegate &delegate = view.delegate();
        QCOMPARE(view.rowGeometry().totalHeight(), 300 * kRowHeight);

        auto batch = [](const char *prefix, int n) {
            QList<ClipItem> out;
            for (int i = 0; i < n; ++i)
                out << ClipItem(ClipFormat::plainText, {}, false, false,
                                prefix + QByteArray::number(i));
            return out;
        };
        int before = delegate.sizeHintCount();
        model.appendEntries(batch("older ", 10));
        settle();
        QCOMPARE(delegate.sizeHintCount() - before, 10);
        QCOMPARE(view.rowGeometry().totalHeight(), 310 * kRowHeight);
        QCOMPARE(view.verticalScrollBar()->maximum(), 310 * kRowHeight - view.viewport()->height());

        // New copies on top: the rows below move down by what the new ones take.
        view.verticalScrollBar()->setValue(2 * kRowHeight);
        settle();
        const QRect oldFirst = view.visualRect(model.index(0));
        before = delegate.sizeHintCount();
        model.prependEntries(batch("newer ", 3) << ClipItem(ClipFormat::plainText, {}, false, false,
                                                           "one\ntwo\nthree\nfour"));
        settle();
        QCOMPARE(delegate.sizeHintCount() - before, 4);
        const int added = 3 * kRowHeight + view.rowGeometry().height(3);
        QVERIFY(view.rowGeometry().height(3) > kRowHeight);
        QCOMPARE(view.visualRect(model.index(4)), oldFirst.translated(0, added));
        QCOMPARE(view.rowGeometry().totalHeight(), 310 * kRowHeight + added);
        // The viewport keeps its pixel offset, so other rows are now on screen.
        QCOMPARE(view.indexAt(QPoint(10, 0)).row(), 2);
        QCOMPARE(view.firstVisibleIndex(), 2);
    }

    // A new width in a long list: the rows at the viewport are measured at once and the row
    // at its top edge stays there, the others follow between events. A text whose bytes were
    // let go keeps its height until they come back.
    void newWidthMeasuresTheRowsOnScreenFirst()
    {
        LightListView fixture;
        ClipListModel &model = fixture.model;
        ClipListView &view = fixture.view;
        view.resize(420, 5 * kRowHeight);
        const int n = ClipListView::kEagerRemeasureRows + 1000;
        QList<ClipItem> entries;
        for (int i = 0; i < n; ++i) {
            // One line to several: they wrap differently at another width.
            QByteArray text = "entry " + QByteArray::number(i);
            for (int w = 0; w < 3 + i % 40; ++w)
                text += " word";
            entries << ClipItem(ClipFormat::plainText, {}, false, false, text);
        }
        // Texts let go far from the view come back when asked for, later, as the core's do.
        QHash<QString, QByteArray> stored;
        for (const ClipItem &e : entries)
            stored.insert(e.id(), e.data());
        connect(
            &model, &ClipListModel::dataWanted, &model,
            [&](const QString &id) { model.restoreData(id, stored.value(id)); },
            Qt::QueuedConnection);
        model.resetEntries(entries);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle();
        QScrollBar *bar = view.verticalScrollBar();
        bar->setValue(bar->maximum() / 2 + 7);
        settle();
        const int far = 39; // the longest text, far above the viewport: its bytes went
        QVERIFY(model.itemAt(far)->data().isEmpty());
        const int farHeight = view.rowGeometry().height(far);
        QVERIFY(farHeight > kRowHeight);
        const int top = view.indexAt(QPoint(10, 0)).row();
        QVERIFY(top > far);

        const int measured = view.delegate().sizeHintCount();
        view.resize(300, 5 * kRowHeight);
        QVERIFY(view.staleRowCount() > 0);
        QVERIFY2(view.delegate().sizeHintCount() - measured < 100,
                 qPrintable(QString::number(view.delegate().sizeHintCount() - measured)));
        QCOMPARE(view.indexAt(QPoint(10, 0)).row(), top);

        QTRY_COMPARE(view.staleRowCount(), 0);
        QCOMPARE(view.indexAt(QPoint(10, 0)).row(), top);
        QCOMPARE(view.rowGeometry().height(far), farHeight);
        int checked = 0;
        for (int row = 0; row < n; ++row) {
            const ClipItem *entry = model.itemAt(row);
            if (entry->data().isEmpty())
                continue;
            QCOMPARE(view.rowGeometry().height(row), view.delegate().rowHeight(*entry));
            ++checked;
        }
        QVERIFY(checked > 300);
        QCOMPARE(bar->maximum(), view.rowGeometry().totalHeight() - view.viewport()->height());

        // Back near that text: its bytes return and it is measured at the new width, while
        // the row at the viewport's top edge stays there.
        const int below = far + 20;
        bar->setValue(view.rowGeometry().top(below));
        QTRY_VERIFY(!model.itemAt(far)->data().isEmpty());
        settle();
        QCOMPARE(view.rowGeometry().height(far), view.delegate().rowHeight(*model.itemAt(far)));
        QVERIFY(view.rowGeometry().height(far) != farHeight);
        QCOMPARE(view.indexAt(QPoint(10, 0)).row(), below);
    }

    // The first entries take the placeholder's place: rows come in, then its row goes.
    void placeholderGivesWayToEntries()
    {
        ClipListModel model;
        ClipImageCache images;
        ClipListView view(model, images, {});
        view.resize(400, 5 * kRowHeight);
        model.setPlaceholder(ClipItem(ClipFormat::plainText, {}, false, false,
                                      "Nothing copied yet\nCopy something\nto see it\nhere"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle();
        QCOMPARE(view.rowGeometry().count(), 1);
        QVERIFY(view.rowGeometry().totalHeight() > kRowHeight);

        model.appendEntries(items(3));
        settle();
        QCOMPARE(view.rowGeometry().count(), 3);
        QCOMPARE(view.rowGeometry().totalHeight(), 3 * kRowHeight);
        QCOMPARE(view.visibleIndices(), (QList<int>{0, 1, 2}));
        QVERIFY(!view.indexAt(QPoint(10, 3 * kRowHeight + 1)).isValid());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        TestClipListView t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestClipListViewRange t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
#include "tst_clip_list_view.moc"

