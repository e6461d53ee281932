// Renders the history page's list (text, file lists, pictures, an active search with
// highlights, an unreachable source, a row being fetched, the notice about a copy that was not
// saved; then the whole list widget over a history with pinned and cut rows, its row menu open
// and the Undo notice of a deletion) in the light and dark theme and
// saves PNGs, for looking at the rows by eye. Not a test: run it by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen list_screens <output folder>

#include "clip_image_cache.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clip_notice_bar.h"
#include "clip_search_bar.h"
#include "fake_history_core.h"
#include "theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

using namespace tallybird;

namespace {

QByteArray picture(int w, int h, QColor a, QColor b, const char *format = "PNG")
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, std::max(2, w / 60)));
    p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

ClipItem item(ClipFormat f, QByteArray data, bool searched = false, QString source = {})
{
    ClipItemOptions options;
    options.searched = searched;
    return ClipItem(f, source, false, false, data, options);
}

void settle()
{
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

class NoClipboard final : public SystemClipboard
{
public:
    QCoro::Task<std::optional<ClipboardContents>> read() override { co_return std::nullopt; }
    QCoro::Task<void> writeEmptyText() override { co_return; }
};

// The list widget over a history with pinned rows and a cut text: the list, its row menu (the
// menu is a window of its own, drawn onto the shot where it opened) and the Undo notice.
void shootManagedList(const QString &out, const QString &name)
{
    test::FakeHistoryCore core;
    ClipItemManager manager(core, std::make_shared<NoClipboard>());
    auto record = [](const std::string &text, bool pinned, const std::string &app = {}) {
        ClipboardListItem r = test::listRecord(text);
        r.pinned = pinned;
        r.sourceApp = app;
        return r;
    };
    test::loadHistory(core, manager,
                      {record("Meeting notes for Thursday", true),
                       record("https://example.org/tallybird/release-notes", false, "firefox"),
                       record("Wi-Fi: guest network, password on the fridge", true),
                       record(std::string("A long paragraph that wraps over several lines, so that "
                                          "the row can show only its start: lorem ipsum dolor sit "
                                          "amet, consectetur adipiscing elit, sed do eiusmod tempor "
                                          "incididunt ut labore et dolore magna aliqua. Ut enim ad "
                                          "minim veniam, quis nostrud exercitation ullamco laboris "
                                          "nisi ut aliquip ex ea commodo consequat. Duis aute irure "
                                          "dolor in reprehenderit in voluptate velit esse cillum "
                                          "dolore eu fugiat nulla pariatur. Excepteur sint occaecat "
                                          "cupidatat non proident, sunt in culpa qui officia."),
                              false),
                       record("A third entry", false), record("git log --oneline | head", false)});
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, Theme::instance().scheme().surface);
    window.setPalette(pal);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(6, 6, 6, 6);
    ClipListWidget *list = buildClipListWidget(manager, nullptr, nullptr, &window);
    layout->addWidget(list);
    window.resize(440, 560);
    window.show();
    settle();
    window.grab().save(out + "/managed-pinned-" + name + ".png");

    ClipListView *view = list->listView();
    list->openRowMenu(1, view->menuPointFor(1));
    settle();
    if (QMenu *menu = list->rowMenu()) {
        QPixmap shot = window.grab();
        QPainter p(&shot);
        p.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
        p.end();
        shot.save(out + "/managed-row-menu-" + name + ".png");
        menu->close();
    }
    settle();
    manager.deleteItem(manager.items()[4].id());
    settle();
    window.grab().save(out + "/managed-undo-" + name + ".png");
    manager.undoDelete();
    settle();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    const QList<ClipItem> entries = {
        item(ClipFormat::plainText, "\r\n  Meeting notes for Thursday:\r\n- agenda review\r\n- release plan  ", true),
        item(ClipFormat::fileList,
             (QUrl::fromLocalFile(QDir::tempPath()).toString() + "\r\nfile:///home/ada/report%20final.pdf").toUtf8(), true),
        item(ClipFormat::png, picture(1600, 900, QColor(0x1D, 0x7F, 0x75), QColor(0xF0, 0x78, 0x48))),
        item(ClipFormat::plainText, "https://example.org/tallybird/release-notes?version=0.1", true),
        item(ClipFormat::fileList, "file:///mnt/phone/DCIM/IMG_0042.jpg\nfile:///mnt/phone/DCIM/IMG_0043.jpg", false, "phone"),
        item(ClipFormat::jpeg, picture(160, 120, QColor(0x2C, 0x32, 0x31), QColor(0x7F, 0xD6, 0xCA), "JPEG")),
        item(ClipFormat::fileList, "file:///srv/share/build.log", false, "laptop"),
        item(ClipFormat::png, QByteArray("\x89PNG\r\n\x1a\n broken", 16)),
        item(ClipFormat::plainText, QByteArray("Bytes that are not UTF-8: \xff\xfe and on")),
        item(ClipFormat::plainText,
             "A long paragraph that wraps over several lines so the preview shows how text is cut "
             "off at one hundred pixels: lorem ipsum dolor sit amet, consectetur adipiscing elit, "
             "sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim "
             "veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
             "consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum."),
    };
    const QString copyingId = entries[6].id();

    for (const auto mode : {Theme::Mode::light, Theme::Mode::dark}) {
        Theme::instance().setMode(mode, false);
        Theme::instance().applyToApplication();
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Theme::instance().scheme().surface);
        window.setPalette(pal);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(6, 6, 6, 6);
        ClipListModel model;
        ClipImageCache images; // large pictures decode on a worker, as in the app
        auto *view = new ClipListView(model, images, &window);
        ClipItemRowContext c;
        c.scheme = Theme::instance().scheme();
        c.searchChars = {U'a', U'e'};
        c.isSourceUnavailable = [](const QString &s) { return s == "phone"; };
        view->setRowContext(c);
        layout->addWidget(view);
        // Image bytes come back by id when their rows are shown, as the history manager
        // would bring them from the core.
        QObject::connect(
            &model, &ClipListModel::dataWanted, &model,
            [&](const QString &id) {
                for (const ClipItem &e : entries)
                    if (e.id() == id)
                        model.restoreData(id, e.data());
            },
            Qt::QueuedConnection); // an answer comes later, as the core's does
        model.resetEntries(entries);
        model.setRemoteCopying(copyingId, true);
        window.resize(560, 900);
        window.show();
        settle();
        // Decodes on workers; a decoded picture's row then lets its bytes go and is painted
        // from the thumbnail.
        QElapsedTimer waited;
        waited.start();
        while (images.pendingDecodes() > 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
        const QString name = mode == Theme::Mode::light ? "light" : "dark";
        window.grab().save(out + "/history-" + name + ".png");

        {
            // The bar as the list widget opens it over the window.
            ClipSearchBar bar(&window);
            view->beginSearch(bar.field());
            bar.showOverWindow();
            bar.field()->setFocus(Qt::ShortcutFocusReason);
            bar.field()->setText("ae");
            settle();
            window.grab().save(out + "/history-search-" + name + ".png");
            view->endSearch();
        }
        settle();

        ClipNoticeBar notice(&window, [](std::chrono::milliseconds, std::function<void()>) {});
        notice.showNotice(QStringLiteral("A copy was not saved to the history: the disk is full. "
                                         "The clipboard still holds it."),
                          std::chrono::milliseconds(8000));
        settle();
        window.grab().save(out + "/history-notice-" + name + ".png");
        shootManagedList(out, name);
    }
    return 0;
}
