/*
 * Shows one history entry over the list and closes again on a key press or when the window hides.
 * A request from the list runs open(), which covers the parent, takes a new generation number and
 * starts load(), a coroutine on the UI thread. load() first shows what the entry itself holds,
 * then waits in turn for its bytes, its details and this device's id, and finally fills the text,
 * image or files page. open() and dismiss() both raise m_generation, and load() compares it after
 * each wait, so a result that comes late never reaches the widgets. Keys, resizes and window hides
 * arrive through one event filter.
 */
#include "clip_preview_pane.h"

#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "core_lib_errors.h"
#include "divider.h"
#include "history_core.h"
#include "preview_close_button.h"
#include "preview_file_row.h"
#include "preview_image_view.h"
#include "preview_text_view.h"
#include "preview_texts.h"
#include "theme.h"
#include "theme_label.h"
#include "worker_task.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tallybird {

namespace {

// Bytes at least this big are copied and decoded on a worker.
constexpr qsizetype kWorkerBytes = 256 * 1024;

// Only marked for translation here; createWidgets() translates them. setDetail() finds a row by
// its translated label, so showDetails() must pass the same source strings, or the value is
// silently dropped.
const char *const kDetailLabels[] = {
    QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "Copied"),
    QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "Device"),
    QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "Application"),
    QT_TRANSLATE_NOOP("tallybird::ClipPreviewPane", "Size"),
};

// Makes a deep copy, so the result stays valid after `bytes` is gone.
QByteArray toByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

// The widgets must exist before restyle(), which goes through their palettes. The explicit hide()
// keeps the pane closed when its parent is shown later; Qt would otherwise show the child along
// with it.
ClipPreviewPane::ClipPreviewPane(HistoryCore &core, ClipboardShortcutManager *shortcuts,
                                 QWidget *over)
    : QWidget(over), m_core(core), m_shortcuts(shortcuts)
{
    setObjectName(QStringLiteral("clipPreview"));
    // The pane itself holds the focus while it shows a picture, a message or the loading text.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    createWidgets();
    restyle();
    connect(&Theme::instance(), &Theme::schemeChanged, this, &ClipPreviewPane::restyle);
    if (over)
        over->installEventFilter(this);
    hide();
}

ClipPreviewPane::~ClipPreviewPane() = default;

void ClipPreviewPane::createWidgets()
{
    m_title = new ThemeLabel(QString(), Theme::TextStyle::titleMedium, &ColorScheme::onSurface,
                             QFont::DemiBold);
    auto *close = new PreviewCloseButton;
    connect(close, &QAbstractButton::clicked, this, &ClipPreviewPane::dismiss);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_title, 1);
    header->addWidget(close, 0, Qt::AlignTop);

    m_details = new QGridLayout;
    m_details->setContentsMargins(0, 0, 0, 0);
    m_details->setHorizontalSpacing(12);
    m_details->setVerticalSpacing(4);
    m_details->setColumnStretch(1, 1);
    int row = 0;
    for (const char *label : kDetailLabels) {
        auto *name =
            new ThemeLabel(tr(label), Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
        auto *value =
            new ThemeLabel(QString(), Theme::TextStyle::bodySmall, &ColorScheme::onSurface);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // With an ignored width a long value wraps inside its column instead of widening the pane.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_details->addWidget(name, row, 0, Qt::AlignTop);
        m_details->addWidget(value, row, 1, Qt::AlignTop);
        m_detailRows.push_back({name, value});
        ++row;
    }

    m_message =
        new ThemeLabel(QString(), Theme::TextStyle::bodyMedium, &ColorScheme::onSurfaceVariant);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);

    m_text = new PreviewTextView;
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(Theme::font(Theme::TextStyle::bodyMedium));
    // The end of a fill counts as `loaded` only while the text page is the current body; the
    // picture's signal below has the same guard.
    connect(m_text, &PreviewTextView::filled, this, [this] {
        if (m_body == Body::text)
            emit loaded();
    });

    m_image = new PreviewImageView;
    connect(m_image, &PreviewImageView::pictureReady, this, [this] {
        if (m_body == Body::image)
            emit loaded();
    });

    m_filesColumn = new QWidget;
    m_filesColumn->setObjectName(QStringLiteral("previewFiles"));
    auto *column = new QVBoxLayout(m_filesColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch stays last and keeps a short list of rows at the top; showFiles() inserts its
    // rows before it.
    column->addStretch(1);
    m_filesArea = new QScrollArea;
    m_filesArea->setWidget(m_filesColumn);
    m_filesArea->setWidgetResizable(true);
    m_filesArea->setFrameShape(QFrame::NoFrame);
    m_filesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_stack = new QStackedWidget;
    m_stack->addWidget(m_message); // loading and message
    m_stack->addWidget(m_text);
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_filesArea);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 6, 12);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addSpacing(6);
    layout->addLayout(m_details);
    layout->addSpacing(10);
    layout->addWidget(new Divider);
    layout->addSpacing(8);
    layout->addWidget(m_stack, 1);
    // Must come after the layout has taken in the widgets, because only children present at this
    // moment are reached.
    watchKeys(this);
}

// The viewports paint their own background, so they need the colours as well as the scroll areas
// around them.
void ClipPreviewPane::restyle()
{
    const ColorScheme &s = Theme::instance().scheme();
    for (QWidget *w :
         {static_cast<QWidget *>(m_text), m_text->viewport(), static_cast<QWidget *>(m_filesArea),
          m_filesArea->viewport(), m_filesColumn}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, s.surface);
        pal.setColor(QPalette::Window, s.surface);
        pal.setColor(QPalette::Text, s.onSurface);
        pal.setColor(QPalette::Highlight, s.primary);
        pal.setColor(QPalette::HighlightedText, s.onPrimary);
        w->setPalette(pal);
    }
    update();
}

void ClipPreviewPane::paintEvent(QPaintEvent *)
{
    // The list lies directly beneath, so the whole rectangle is filled.
    QPainter(this).fillRect(rect(), Theme::instance().scheme().surface);
}

QString ClipPreviewPane::title() const
{
    return m_title->text();
}

// `label` is compared with the translated text. isHidden() tells whether this value was hidden
// itself, so the answer does not depend on the pane being on screen.
QString ClipPreviewPane::detail(const QString &label) const
{
    for (const auto &[name, value] : m_detailRows)
        if (name->text() == label)
            return value->isHidden() ? QString() : value->text();
    return {};
}

QList<PreviewFileRow *> ClipPreviewPane::fileRows() const
{
    return m_filesColumn->findChildren<PreviewFileRow *>(Qt::FindDirectChildrenOnly);
}

// While loading this returns the loading text, as both states share one label.
QString ClipPreviewPane::message() const
{
    return m_body == Body::message || m_body == Body::loading ? m_message->text() : QString();
}

// An empty value hides the label too, so an entry without a known application shows no
// "Application" row at all.
void ClipPreviewPane::setDetail(const QString &label, const QString &value)
{
    for (const auto &[name, text] : m_detailRows) {
        if (name->text() != label)
            continue;
        text->setText(value);
        name->setVisible(!value.isEmpty());
        text->setVisible(!value.isEmpty());
    }
}

// Switches the page and, in an open pane, the focus. A closed pane must not take the focus from
// the widget that has it.
void ClipPreviewPane::setBody(Body body)
{
    m_body = body;
    switch (body) {
    case Body::loading:
    case Body::message:
        m_stack->setCurrentWidget(m_message);
        break;
    case Body::text:
        m_stack->setCurrentWidget(m_text);
        break;
    case Body::image:
        m_stack->setCurrentWidget(m_image);
        break;
    case Body::files:
        m_stack->setCurrentWidget(m_filesArea);
        break;
    }
    // The keys go to what they scroll: the text (also for selecting by keyboard), the files.
    if (isOpen()) {
        QWidget *focus = body == Body::text    ? static_cast<QWidget *>(m_text)
                         : body == Body::files ? static_cast<QWidget *>(m_filesArea)
                                               : this;
        focus->setFocus();
    }
}

void ClipPreviewPane::showMessage(const QString &text)
{
    m_message->setText(text);
    setBody(Body::message);
}

// The focus to return to is noted only when the pane was closed. On a switch from one entry to
// another the focus is already inside the pane, and the first note must be kept.
void ClipPreviewPane::open(const ClipItem &item)
{
    QWidget *over = parentWidget();
    if (!isOpen()) {
        QWidget *focus = QApplication::focusWidget();
        m_returnFocus = focus && !isAncestorOf(focus) ? focus : over;
    }
    if (over)
        setGeometry(over->rect());
    watchWindow();
    // Shown before load() starts, because load() runs up to its first wait within this call and
    // its setBody() moves the focus only in an open pane.
    show();
    raise();
    detachListTask(load(item, ++m_generation), "Preview");
}

void ClipPreviewPane::dismiss()
{
    if (!isOpen())
        return;
    ++m_generation; // whatever is still loading is dropped
    // The focus goes back before the pane hides, so it never passes to a widget on its own.
    if (m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    // The contents are released once the pane is out of sight, and `dismissed` goes out last, when
    // entryId() is already empty.
    hide();
    m_text->clearText();
    m_image->clear();
    qDeleteAll(fileRows());
    m_item.reset();
    emit dismissed();
}

// `item` is taken by value: the coroutine goes on after open() has returned, when the caller's
// reference may no longer hold.
QCoro::Task<void> ClipPreviewPane::load(ClipItem item, int generation)
{
    // The pane may be destroyed during a wait. `current` therefore tests the pointer first and
    // reads m_generation only if the pane still exists.
    QPointer<ClipPreviewPane> self(this);
    auto current = [&] {
        return self && m_generation == generation;
    };
    m_item = item;
    const ClipFormat format = item.format();
    m_title->setText(format == ClipFormat::plainText ? tr("Text")
                     : format == ClipFormat::fileList
                         ? tr("Files")
                         : tr("Image (%1)").arg(QString::fromLatin1(debugName(format)).toUpper()));
    // An open pane can switch entries, so the previous one's text, picture and rows go before
    // anything is awaited.
    m_text->clearText();
    m_image->clear();
    qDeleteAll(fileRows());

    // A size of -1 means the list no longer holds the bytes; showDetails() then prints "…" until
    // the size is known.
    Details details{item.copiedAt(),
                    item.sourceClientId(),
                    QString(),
                    item.sourceApp(),
                    item.data().isEmpty() ? -1 : item.data().size(),
                    QString()};
    showDetails(details, QString());
    m_message->setText(tr("Loading…"));
    setBody(Body::loading);

    // The bytes: held by the list, or asked for. What goes into an awaited call is named first:
    // a temporary in a co_await expression is destroyed twice by GCC 12.
    const std::string id = item.id().toStdString();
    QByteArray data = item.data();
    if (data.isEmpty()) {
        try {
            Bytes stored = co_await m_core.getClipItemData(id);
            if (!current())
                co_return;
            // The limit is 262144 bytes: a 300000-byte entry is moved into the worker's closure
            // and copied there, one of 200000 bytes is copied right here.
            if (stored.size() >= std::size_t(kWorkerBytes)) {
                auto copy = [bytes = std::move(stored)] {
                    return toByteArray(bytes);
                };
                data = co_await onWorker(std::move(copy));
            } else
                data = toByteArray(stored);
        } catch (const std::exception &e) {
            qWarning("Preview: the entry's bytes could not be read: %s", e.what());
            // A failed read ends the load with a message and without `loaded`. If the user has
            // moved on, it is only logged.
            if (current())
                showMessage(tr("This entry could not be read: %1").arg(plainFailureText(e)));
            co_return;
        }
        // The copy on the worker was a further wait. Until this check only `data`, a local of the
        // coroutine, has been touched.
        if (!current())
            co_return;
    }

    // The details the core keeps; what it cannot tell comes from the entry.
    try {
        const ClipItemInfo info = co_await m_core.getClipItemInfo(id);
        if (!current())
            co_return;
        // An empty id means the core has no details, and the entry's own stay. Otherwise time,
        // application and size replace the entry's only when set, while the source id is taken
        // even if empty, since empty has a meaning of its own.
        if (!info.id.empty()) {
            if (info.copiedAt > 0)
                details.copiedAt = info.copiedAt;
            details.sourceClientId = QString::fromStdString(info.sourceClientId);
            details.deviceName = QString::fromStdString(info.deviceName);
            if (!info.sourceApp.empty())
                details.sourceApp = QString::fromStdString(info.sourceApp);
            if (info.size > 0)
                details.size = info.size;
        }
    } catch (const std::exception &e) {
        // Not fatal: the preview goes on with what the entry tells.
        qWarning("Preview: the entry's details could not be read: %s", e.what());
    }
    if (!current())
        co_return;
    // Neither the list nor the core gave a size, so the bytes just read are counted.
    if (details.size < 0)
        details.size = data.size();

    // Whether it was copied here: an empty source is this device; a file list names it by id.
    QString thisDevice;
    // An empty source already answers the question, which saves the call. If the call fails,
    // thisDevice stays empty and the load continues.
    if (!details.sourceClientId.isEmpty()) {
        try {
            const CloudSyncState state = co_await m_core.getCloudSyncState();
            thisDevice = QString::fromStdString(state.clientId);
        } catch (const std::exception &e) {
            qWarning("Preview: this device's id could not be read: %s", e.what());
        }
        if (!current())
            co_return;
    }
    details.thisDeviceId = thisDevice;
    const QString device =
        previewDeviceText(details.sourceClientId, details.deviceName, thisDevice);
    const bool here = previewIsThisDevice(details.sourceClientId, thisDevice);

    // Still empty after asking the core: there is nothing to show, and this counts as a finished
    // load.
    if (data.isEmpty()) {
        showDetails(details, QString());
        showMessage(tr("This entry is no longer in the history."));
        emit loaded();
        co_return;
    }

    switch (format) {
    case ClipFormat::plainText: {
        PreviewTextView::Prepared text;
        // Preparing a long text would hold up the UI thread. The closure's copy of `data` shares
        // the same buffer, so passing it on is cheap.
        if (data.size() >= kWorkerBytes) {
            auto prepare = [data] {
                return PreviewTextView::prepare(data);
            };
            text = co_await onWorker(std::move(prepare));
        } else {
            text = PreviewTextView::prepare(data);
        }
        if (!current())
            co_return;
        // Reads the character and line counts before `text` is moved into the view below.
        showDetails(details, previewTextSizeText(details.size, text.characters, text.lines));
        // The page is switched before the view is filled, because the handler of `filled` emits
        // `loaded` only when the body is already text.
        setBody(Body::text);
        // `loaded` follows once the view holds all of it.
        m_text->setPrepared(std::move(text));
        break;
    }
    case ClipFormat::fileList: {
        // Another device's paths say nothing about this one's files; they are not looked up.
        // Looking up may block on a slow mount: off the UI thread.
        auto lookUp = [text = QString::fromUtf8(data), here] {
            return previewFilesOf(text, here);
        };
        QList<PreviewFile> files = co_await onWorker(std::move(lookUp));
        if (!current())
            co_return;
        showDetails(details, previewFilesSizeText(files));
        showFiles(files, device);
        emit loaded();
        break;
    }
    default:
        // The view gets the picture first, since the size line asks it for the pixel dimensions.
        m_image->setImage(item.id(), format, data);
        showDetails(details, previewImageSizeText(details.size, m_image->imagePixels()));
        setBody(Body::image);
        if (m_image->isUndecodable())
            emit loaded();
        // Otherwise `loaded` follows once the picture is decoded at its size.
        break;
    }
}

// Runs first with what the entry holds and again as more is known. For the size, a ready-made text
// wins, then the byte count; a negative count gives "…".
void ClipPreviewPane::showDetails(const Details &details, const QString &sizeText)
{
    setDetail(tr("Copied"), previewCopiedAtText(details.copiedAt));
    // Until this device's id is known, a named source is shown by its name or id.
    setDetail(tr("Device"),
              previewDeviceText(details.sourceClientId, details.deviceName, details.thisDeviceId));
    setDetail(tr("Application"), details.sourceApp);
    setDetail(tr("Size"), !sizeText.isEmpty() ? sizeText
                          : details.size >= 0 ? previewByteSizeText(details.size)
                                              : tr("…"));
}

// Expects a column without rows, which load() has seen to. Inserting at 0, 1, 2 and so on keeps
// the order of the list and pushes the stretch down.
void ClipPreviewPane::showFiles(const QList<PreviewFile> &files, const QString &deviceText)
{
    auto *column = static_cast<QVBoxLayout *>(m_filesColumn->layout());
    int at = 0;
    for (const PreviewFile &file : files) {
        auto *row = new PreviewFileRow(file, previewFileStateText(file, deviceText), m_filesColumn);
        column->insertWidget(at++, row);
        // The rows did not exist when createWidgets() set up the key watch.
        watchKeys(row);
    }
    if (files.isEmpty())
        showMessage(tr("This file list names no files."));
    else
        setBody(Body::files);
}

// A focused child receives a key before the pane does, so the filter has to sit on the children
// themselves.
void ClipPreviewPane::watchKeys(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

// Only the four named modifiers count, so a keypad flag does not matter. Plain Space closes,
// Shift+Space does not unless it is the binding. The binding is read at each key press, so a
// changed one works at once.
bool ClipPreviewPane::isCloseKey(const QKeyEvent &event) const
{
    const Qt::KeyboardModifiers mods =
        event.modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::NoModifier && (event.key() == Qt::Key_Escape || event.key() == Qt::Key_Space))
        return true;
    const ShortcutBinding binding =
        m_shortcuts ? m_shortcuts->bindingFor(ClipboardShortcutAction::preview)
                    : ClipboardShortcutManager::defaultFor(ClipboardShortcutAction::preview);
    return binding.toActivator().accepts(event);
}

// Called at each opening, as the pane may have moved to another window since. The old window's
// filter is taken off, so hiding that one no longer closes the pane.
void ClipPreviewPane::watchWindow()
{
    QWidget *window = this->window();
    if (window == m_watchedWindow || window == this)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    window->installEventFilter(this);
}

// Resizes and hides are only observed and passed on. A closing key is consumed, so that nothing
// behind the pane acts on it; this also holds for keys that reach the list or the window while the
// pane is open.
bool ClipPreviewPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return false;
    }
    if (watched == m_watchedWindow && event->type() == QEvent::Hide) {
        // The window went away: it opens on the list next time.
        dismiss();
        return false;
    }
    if (event->type() == QEvent::KeyPress && isOpen()) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isCloseKey(*key)) {
            // A held key closes once; its repeats do nothing here.
            if (!key->isAutoRepeat())
                dismiss();
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The list is the pane's parent and so deletes it; the caller must not.
ClipPreviewPane *attachClipPreview(ClipListWidget &list, HistoryCore &core,
                                   ClipboardShortcutManager *shortcuts)
{
    auto *pane = new ClipPreviewPane(core, shortcuts, &list);
    QObject::connect(&list, &ClipListWidget::previewRequested, pane, &ClipPreviewPane::open);
    return pane;
}

} // namespace tallybird
