#pragma once

// The preview of one history entry: the whole of it over the history list. A text is shown in
// full (scrollable, selectable), a picture at a size that fits (never enlarged), a file list as
// its files with their sizes and whether they are still there. Above it: when the entry was
// copied (local time), on which device, from which application when that is known, and its size.
//
// It is a pane inside the main window that covers the list, not a window of its own: the main
// window keeps the keyboard focus, so the window a paste goes to stays the one it was. Escape,
// Space and the preview binding close it, and so does hiding the window; the focus then goes
// back where it was.
//
// What the entry holds comes from the history's core calls: its bytes (when the list let them
// go) and its details. Details the core cannot give are taken from the entry itself.

#include "clip_item.h"
#include "preview_files.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QGridLayout;
class QScrollArea;
class QStackedWidget;

namespace tallybird {

class ClipListWidget;
class ClipboardShortcutManager;
class HistoryCore;
class PreviewFileRow;
class PreviewImageView;
class PreviewTextView;
class ThemeLabel;

class ClipPreviewPane : public QWidget
{
    Q_OBJECT

public:
    enum class Body { loading, text, image, files, message };

    // Covers `over` (and follows its size). `shortcuts` may be null: the default preview key.
    // `core` must outlive the pane.
    ClipPreviewPane(HistoryCore &core, ClipboardShortcutManager *shortcuts, QWidget *over);
    ~ClipPreviewPane() override;

    // Shows `item` and takes the keyboard focus; an open pane switches to `item`.
    void open(const ClipItem &item);
    // Closes the pane and gives the focus back.
    void dismiss();
    bool isOpen() const { return !isHidden(); }

    // What the pane shows now, for tests and diagnostics.
    QString entryId() const { return m_item ? m_item->id() : QString(); }
    Body body() const { return m_body; }
    QString title() const;
    // The value of the detail `label` ("Copied", "Device", "Application", "Size"); empty when
    // that detail is not shown.
    QString detail(const QString &label) const;
    PreviewTextView *textView() const { return m_text; }
    PreviewImageView *imageView() const { return m_image; }
    QList<PreviewFileRow *> fileRows() const;
    QString message() const;

signals:
    // Everything of the entry that was asked for is in and shown.
    void loaded();
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Details
    {
        qint64 copiedAt = 0;
        QString sourceClientId;
        QString deviceName;
        QString sourceApp;
        qint64 size = -1;     // unknown
        QString thisDeviceId; // empty until known
    };

    QCoro::Task<void> load(ClipItem item, int generation);
    void createWidgets();
    void restyle();
    void setBody(Body body);
    void showMessage(const QString &text);
    void showDetails(const Details &details, const QString &sizeText);
    void setDetail(const QString &label, const QString &value);
    void showFiles(const QList<PreviewFile> &files, const QString &deviceText);
    // Watches the keys of `widget` and of everything in it.
    void watchKeys(QWidget *widget);
    bool isCloseKey(const QKeyEvent &event) const;
    void watchWindow();

    HistoryCore &m_core;
    ClipboardShortcutManager *m_shortcuts = nullptr;
    std::optional<ClipItem> m_item;
    int m_generation = 0;
    Body m_body = Body::loading;
    QPointer<QWidget> m_returnFocus;
    QPointer<QWidget> m_watchedWindow;

    ThemeLabel *m_title = nullptr;
    QGridLayout *m_details = nullptr;
    QList<std::pair<ThemeLabel *, ThemeLabel *>> m_detailRows; // label, value
    QStackedWidget *m_stack = nullptr;
    ThemeLabel *m_message = nullptr;
    PreviewTextView *m_text = nullptr;
    PreviewImageView *m_image = nullptr;
    QScrollArea *m_filesArea = nullptr;
    QWidget *m_filesColumn = nullptr;
};

// Makes a pane over `list` that opens on the list's previewRequested. Owned by the list.
ClipPreviewPane *attachClipPreview(ClipListWidget &list, HistoryCore &core,
                                   ClipboardShortcutManager *shortcuts);

} // namespace tallybird
