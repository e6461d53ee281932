#pragma once

// The loaded history as a Qt item model: one row per loaded entry, newest first, or one
// placeholder row when nothing is loaded. The history manager drives it straight from the
// flags of the core's batches: a prepend batch inserts its new entries at the top, an append
// batch at the end, a reset batch resets the model. Nothing is compared and rows that did not
// change are never touched, so a view keeps what it laid out.
//
// Views read a row through the roles below; the entry itself (EntryRole) carries the bytes
// the row shows.
//
// Image bytes are large and only needed to draw a row near the view (and to write the entry
// back): the model keeps them only for the rows of the data window the view reports
// (setDataWindow, plus kDataMargin rows either side). The others keep their id, format and
// picture size (ImageSizeRole) and lose their bytes; when such a row comes into the window,
// the model asks for them again (dataWanted) and takes them back with restoreData.
//
// A view that has decoded a row's picture (a thumbnail at the size it shows) says so with
// setPictureHeld: the row then lets its bytes go even inside the window, and they are asked
// for again only when the view no longer holds the picture (setPictureHeld false, e.g. it
// needs another size, or forgetHeldPictures when it dropped them all).
//
// Text and file lists are small one by one, but a long history paged through adds up to
// megabytes: rows further than kTextMargin from the data window give their bytes up too
// (unless they are tiny) and are asked for again when they come back within the margin, so
// their bytes are usually back before they reach the screen. They let go only when a view
// reports a window (after it has laid the rows out and measured them), never while rows
// arrive, and not while no window is reported. A row that gives up its text shows nothing
// different, so that is not signalled; its return is (dataChanged with EntryRole).

#include "clip_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

namespace tallybird {

class ClipListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        EntryRole = Qt::UserRole + 1, // ClipItem
        IdRole,                       // QString
        FormatRole,                   // int (ClipFormat)
        SearchedRole,                 // bool: highlight the query's characters
        RemoteCopyingRole,            // bool: the entry's files are being fetched
        PlaceholderRole,              // bool: the row stands for an empty list
        ImageSizeRole,                // QSize: an image entry's pixel size, also without bytes
        PinnedRole,                   // bool: the entry is pinned
    };

    // Rows above and below the data window whose image bytes are kept as well. None: a picture
    // once decoded is painted from the view's image cache, so only rows still to be decoded
    // need their bytes, and those are on screen.
    static constexpr int kDataMargin = 0;
    // Rows above and below the data window whose text (or file list) is kept: more than a
    // viewport of rows, so that paging a page ahead finds them whole.
    static constexpr int kTextMargin = 160;
    // Texts up to this size are always kept: asking for them again would cost more.
    static constexpr qsizetype kKeptTextBytes = 64;
    // Removals scattered over more runs of rows than this are done as one reset.
    static constexpr int kMaxRemovedRuns = 64;

    explicit ClipListModel(QObject *parent = nullptr);

    // Batches. `entries` are in the order they take in the list (newest first).
    void resetEntries(QList<ClipItem> entries);
    void prependEntries(QList<ClipItem> entries);
    void appendEntries(QList<ClipItem> entries);
    // Puts `entry` back at `row` (clamped to the loaded list), e.g. a deletion undone.
    void insertEntry(int row, const ClipItem &entry);
    // Removes the loaded entries whose id is in `ids` (others are ignored); answers how many
    // went. Runs of adjacent rows go together; a scattered many are removed by a reset.
    int removeEntries(const QSet<QString> &ids);
    // Sets the pin mark of the loaded entries in `ids`; answers how many changed.
    int setPinned(const QSet<QString> &ids, bool pinned);
    // The row of the loaded entry `id`, -1 when it is not loaded.
    int rowOf(const QString &id) const;

    // The row shown while nothing is loaded (none until set: the model is then empty).
    void setPlaceholder(const ClipItem &placeholder);
    // Marks the entry `id` as having its files fetched (or not); repaints its row.
    void setRemoteCopying(const QString &id, bool copying);
    bool isRemoteCopying(const QString &id) const { return m_remoteCopyIds.contains(id); }
    bool hasRemoteCopies() const { return !m_remoteCopyIds.isEmpty(); }

    // The rows the view shows (first, last); (-1, -1) when none is shown.
    void setDataWindow(int first, int last);
    // The bytes of entry `id`, asked for with dataWanted (ignored when no row has that id).
    void restoreData(const QString &id, const QByteArray &data);
    // Entries whose image bytes are held now.
    int heldImageCount() const { return int(m_heldRows.size()); }
    // The view holds (or no longer holds) a decoded picture of entry `id`.
    void setPictureHeld(const QString &id, bool held);
    void forgetHeldPictures();
    // Entries of the data window whose picture is on hand: bytes held, or decoded by the view.
    int picturesReady() const;
    // Text and file-list entries over kKeptTextBytes whose bytes are held now.
    int heldTextCount() const { return int(m_heldTextRows.size()); }

    // The loaded entries (empty when the placeholder shows).
    const QList<ClipItem> &entries() const { return m_entries; }
    // What the rows show: the loaded entries, or the placeholder (if one is set).
    const QList<ClipItem> &items() const { return m_entries.isEmpty() ? m_placeholder : m_entries; }
    const ClipItem *itemAt(int row) const
    {
        const QList<ClipItem> &rows = items();
        return row >= 0 && row < rows.size() ? &rows[row] : nullptr;
    }
    bool showsPlaceholder() const { return m_entries.isEmpty(); }
    // What ImageSizeRole answers for entry `id`.
    QSize heldImageSize(const QString &id) const { return m_imageSizes.value(id); }

    // The entry of a row, read through EntryRole; none for an invalid index.
    static std::optional<ClipItem> entryOf(const QModelIndex &index);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // An image row came into the data window without its bytes.
    void dataWanted(const QString &id);

private:
    bool inDataWindow(int row) const;
    bool inTextWindow(int row) const;
    // Drops the image bytes of held rows outside the data window (and, with `releaseText`,
    // the text of held rows outside the text window); asks for those inside that have none.
    void applyDataWindow(bool releaseText = false);
    // Notes a new entry of `row`: held when it carries image bytes.
    void noteEntry(int row);
    // Inserts `entries` at `row` of the loaded list, replacing the placeholder row when it
    // shows.
    void insertEntries(int row, QList<ClipItem> entries);

    QList<ClipItem> m_entries;
    QList<ClipItem> m_placeholder; // none or one entry
    QSet<QString> m_remoteCopyIds;

    int m_windowFirst = -1;
    int m_windowLast = -1;
    QList<int> m_heldRows;          // rows of image entries that hold their bytes
    QList<int> m_heldTextRows;      // rows of other entries over kKeptTextBytes that hold them
    static constexpr qsizetype kTextTrimBytes = qsizetype(4) << 20;
    qsizetype m_textReleasedSinceTrim = 0; // text bytes let go since the heap was last trimmed
    QHash<QString, QSize> m_imageSizes; // id -> pixel size, for entries without bytes
    QSet<QString> m_wanted;         // asked for, not back yet
    QSet<QString> m_viewPictures;   // ids whose picture the view has decoded
};

} // namespace tallybird
