#include "clip_list_model.h"

#include "heap_trim.h"
#include "image_header.h"

#include <QCoreApplication>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tallybird {

#if defined(__GLIBC__)
namespace {

// glibc gives a thread that allocates while others hold the shared heap a heap ("arena") of
// its own. A picture's buffer freed at the top of such a heap stays resident: malloc_trim
// gives back the pages of free blocks inside a thread's heap but does not shrink its top, and
// the top is kept up to twice the largest block freed. So every reader, worker and core
// thread that handled a picture would keep a picture or two. Two heaps for the whole process
// bound that; the limit is set during static initialisation, before any thread starts.
[[maybe_unused]] const bool kHeapsLimited = mallopt(M_ARENA_MAX, 2) == 1;

} // namespace
#endif

ClipListModel::ClipListModel(QObject *parent) : QAbstractListModel(parent) {}

int ClipListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(items().size());
}

QVariant ClipListModel::data(const QModelIndex &index, int role) const
{
    const ClipItem *item = itemAt(index.row());
    if (!item || index.column() != 0)
        return {};
    switch (role) {
    case EntryRole:
        return QVariant::fromValue(*item);
    case IdRole:
        return item->id();
    case FormatRole:
        return int(item->format());
    case SearchedRole:
        return item->searched();
    case RemoteCopyingRole:
        return !m_entries.isEmpty() && m_remoteCopyIds.contains(item->id());
    case PlaceholderRole:
        return m_entries.isEmpty();
    case ImageSizeRole:
        return heldImageSize(item->id());
    case PinnedRole:
        return item->pinned();
    case Qt::AccessibleTextRole:
        return QCoreApplication::translate("tallybird::ClipListModel", "%1 entry")
            .arg(QString::fromLatin1(debugName(item->format())));
    default:
        return {};
    }
}

std::optional<ClipItem> ClipListModel::entryOf(const QModelIndex &index)
{
    const QVariant value = index.data(EntryRole);
    if (value.metaType() != QMetaType::fromType<ClipItem>())
        return std::nullopt;
    return *static_cast<const ClipItem *>(value.constData());
}

QHash<int, QByteArray> ClipListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(EntryRole, "entry");
    names.insert(IdRole, "id");
    names.insert(FormatRole, "format");
    names.insert(SearchedRole, "searched");
    names.insert(RemoteCopyingRole, "remoteCopying");
    names.insert(PlaceholderRole, "placeholder");
    names.insert(ImageSizeRole, "imageSize");
    names.insert(PinnedRole, "pinned");
    return names;
}

void ClipListModel::resetEntries(QList<ClipItem> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_heldRows.clear();
    m_heldTextRows.clear();
    m_wanted.clear();
    for (int row = 0; row < m_entries.size(); ++row)
        noteEntry(row);
    endResetModel();
    applyDataWindow();
}

void ClipListModel::prependEntries(QList<ClipItem> entries)
{
    insertEntries(0, std::move(entries));
}

void ClipListModel::appendEntries(QList<ClipItem> entries)
{
    insertEntries(int(m_entries.size()), std::move(entries));
}

void ClipListModel::insertEntries(int row, QList<ClipItem> entries)
{
    if (entries.isEmpty())
        return;
    const int n = int(entries.size());
    if (m_entries.isEmpty() && !m_placeholder.isEmpty()) {
        // The first entries take the placeholder's place: they come in on top of it, then it
        // leaves.
        beginInsertRows({}, 0, n - 1);
        m_entries = std::move(entries);
        m_entries.append(m_placeholder.front()); // keeps rowCount() true while rows move
        for (int r = 0; r < n; ++r)
            noteEntry(r);
        endInsertRows();
        beginRemoveRows({}, n, n);
        m_entries.removeLast();
        endRemoveRows();
        applyDataWindow();
        return;
    }
    beginInsertRows({}, row, row + n - 1);
    for (int &held : m_heldRows)
        if (held >= row)
            held += n;
    for (int &held : m_heldTextRows)
        if (held >= row)
            held += n;
    if (row == 0) {
        entries.append(std::move(m_entries));
        m_entries = std::move(entries);
    } else if (row == m_entries.size()) {
        m_entries.append(std::move(entries));
    } else {
        m_entries.insert(row, n, entries.front());
        std::move(entries.begin(), entries.end(), m_entries.begin() + row);
    }
    for (int r = row; r < row + n; ++r)
        noteEntry(r);
    endInsertRows();
    applyDataWindow();
}

void ClipListModel::insertEntry(int row, const ClipItem &entry)
{
    insertEntries(std::clamp(row, 0, int(m_entries.size())), {entry});
}

int ClipListModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_entries.size(); ++row)
        if (m_entries[row].id() == id)
            return row;
    return -1;
}

int ClipListModel::removeEntries(const QSet<QString> &ids)
{
    if (ids.isEmpty() || m_entries.isEmpty())
        return 0;
    // Runs of removed rows, top to bottom: [first, last].
    QList<std::pair<int, int>> runs;
    for (int row = 0; row < m_entries.size(); ++row) {
        if (!ids.contains(m_entries[row].id()))
            continue;
        if (!runs.isEmpty() && runs.last().second == row - 1)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    if (runs.isEmpty())
        return 0;
    int removed = 0;
    for (const auto &[first, last] : runs)
        removed += last - first + 1;
    for (const QString &id : ids) {
        m_imageSizes.remove(id);
        m_wanted.remove(id);
        m_viewPictures.remove(id);
    }
    if (removed == m_entries.size() || runs.size() > kMaxRemovedRuns) {
        // Everything, or rows all over the list (a clear that keeps scattered pins): one reset.
        QList<ClipItem> kept;
        kept.reserve(m_entries.size() - removed);
        for (const ClipItem &entry : std::as_const(m_entries))
            if (!ids.contains(entry.id()))
                kept.append(entry);
        resetEntries(std::move(kept));
        return removed;
    }
    // Bottom up, so that the rows of the runs above stay where they are.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        const auto [first, last] = *run;
        const int n = last - first + 1;
        auto shift = [first, last, n](QList<int> &rows) {
            for (qsizetype k = 0; k < rows.size();) {
                if (rows[k] >= first && rows[k] <= last) {
                    rows[k] = rows.back();
                    rows.removeLast();
                    continue;
                }
                if (rows[k] > last)
                    rows[k] -= n;
                ++k;
            }
        };
        beginRemoveRows({}, first, last);
        m_entries.remove(first, n);
        shift(m_heldRows);
        shift(m_heldTextRows);
        endRemoveRows();
    }
    applyDataWindow();
    return removed;
}

int ClipListModel::setPinned(const QSet<QString> &ids, bool pinned)
{
    if (ids.isEmpty())
        return 0;
    int changed = 0;
    for (int row = 0; row < m_entries.size(); ++row) {
        const ClipItem &entry = m_entries[row];
        if (entry.pinned() == pinned || !ids.contains(entry.id()))
            continue;
        m_entries[row] = entry.withPinned(pinned);
        ++changed;
        emit dataChanged(index(row), index(row), {PinnedRole});
    }
    return changed;
}

void ClipListModel::noteEntry(int row)
{
    const ClipItem &entry = m_entries[row];
    if (isImageFormat(entry.format())) {
        if (!entry.data().isEmpty())
            m_heldRows.append(row);
    } else if (entry.data().size() > kKeptTextBytes) {
        m_heldTextRows.append(row);
    }
}

bool ClipListModel::inDataWindow(int row) const
{
    return m_windowFirst >= 0 && row >= m_windowFirst - kDataMargin
        && row <= m_windowLast + kDataMargin;
}

bool ClipListModel::inTextWindow(int row) const
{
    // Without a window nothing is on screen, and nothing says what will be: texts stay.
    return m_windowFirst < 0
        || (row >= m_windowFirst - kTextMargin && row <= m_windowLast + kTextMargin);
}

void ClipListModel::setDataWindow(int first, int last)
{
    if (first < 0 || last < first)
        first = last = -1;
    if (first == m_windowFirst && last == m_windowLast)
        return;
    m_windowFirst = first;
    m_windowLast = last;
    // The view reports its window after laying the rows out, so every row it measured kept its
    // text until then.
    applyDataWindow(true);
}

void ClipListModel::applyDataWindow(bool releaseText)
{
    if (releaseText) {
        for (qsizetype k = 0; k < m_heldTextRows.size();) {
            const int row = m_heldTextRows[k];
            if (row < m_entries.size() && inTextWindow(row)) {
                ++k;
                continue;
            }
            if (row < m_entries.size()) {
                const ClipItem &held = m_entries[row];
                m_textReleasedSinceTrim += held.data().size();
                m_entries[row] = held.withData(QByteArray());
            }
            // Swap-remove: the order of held rows does not matter.
            m_heldTextRows[k] = m_heldTextRows.back();
            m_heldTextRows.removeLast();
        }
    }

    bool released = false;
    for (qsizetype k = 0; k < m_heldRows.size();) {
        const int row = m_heldRows[k];
        if (row >= m_entries.size()) {
            m_heldRows.removeAt(k);
            continue;
        }
        const ClipItem &held = m_entries[row];
        if (inDataWindow(row) && !m_viewPictures.contains(held.id())) {
            ++k;
            continue;
        }
        // Out of the window, or drawn from the view's decoded picture: the entry keeps its
        // picture size and gives its bytes up. Bytes that are no readable picture stay: the
        // row tells what they are from them.
        auto size = m_imageSizes.find(held.id());
        if (size == m_imageSizes.end())
            size = m_imageSizes.insert(held.id(), imagePixelSize(held.data()));
        if (size->isEmpty()) {
            ++k;
            continue;
        }
        m_entries[row] = held.withData(QByteArray());
        m_heldRows.removeAt(k);
        released = true;
        // Views drop what they built from the entry with its bytes.
        emit dataChanged(index(row), index(row), {ImageSizeRole});
    }
    // Image bytes are megabytes each; texts are small blocks among the rows' own, so their
    // pages come free only now and then: the heap is trimmed once a few megabytes of them went.
    if (released || m_textReleasedSinceTrim >= kTextTrimBytes) {
        trimHeapLater();
        m_textReleasedSinceTrim = 0;
    }
    if (m_windowFirst < 0)
        return;
    const int from = std::max(0, m_windowFirst - kTextMargin);
    const int to = std::min(int(m_entries.size()) - 1, m_windowLast + kTextMargin);
    for (int row = from; row <= to; ++row) {
        const ClipItem &entry = m_entries[row];
        if (!entry.data().isEmpty() || m_wanted.contains(entry.id()))
            continue;
        if (!isImageFormat(entry.format())
            || (inDataWindow(row) && !m_viewPictures.contains(entry.id()))) {
            m_wanted.insert(entry.id());
            emit dataWanted(entry.id());
        }
    }
}

void ClipListModel::restoreData(const QString &id, const QByteArray &data)
{
    m_wanted.remove(id);
    if (data.isEmpty())
        return;
    // Only rows around the window ask (and a long list is not searched for each answer): an
    // answer for a row that has left them meanwhile would be let go again at once.
    int found = -1;
    const int from = std::max(0, m_windowFirst - kTextMargin);
    const int to = std::min(int(m_entries.size()) - 1, m_windowLast + kTextMargin);
    for (int row = from; row <= to && found < 0; ++row)
        if (m_entries[row].id() == id)
            found = row;
    if (found < 0 || !m_entries[found].data().isEmpty())
        return;
    const ClipItem &bare = m_entries[found];
    m_entries[found] = bare.withData(data);
    if (isImageFormat(bare.format()))
        m_heldRows.append(found);
    else if (data.size() > kKeptTextBytes)
        m_heldTextRows.append(found);
    emit dataChanged(index(found), index(found), {EntryRole});
    applyDataWindow();
}

void ClipListModel::setPictureHeld(const QString &id, bool held)
{
    if (held == m_viewPictures.contains(id))
        return;
    if (held)
        m_viewPictures.insert(id);
    else
        m_viewPictures.remove(id);
    applyDataWindow();
}

void ClipListModel::forgetHeldPictures()
{
    if (m_viewPictures.isEmpty())
        return;
    m_viewPictures.clear();
    applyDataWindow();
}

int ClipListModel::picturesReady() const
{
    if (m_windowFirst < 0)
        return 0;
    int ready = 0;
    const int from = std::max(0, m_windowFirst - kDataMargin);
    const int to = std::min(int(m_entries.size()) - 1, m_windowLast + kDataMargin);
    for (int row = from; row <= to; ++row) {
        const ClipItem &entry = m_entries[row];
        if (isImageFormat(entry.format())
            && (!entry.data().isEmpty() || m_viewPictures.contains(entry.id())))
            ++ready;
    }
    return ready;
}

void ClipListModel::setPlaceholder(const ClipItem &placeholder)
{
    if (!m_placeholder.isEmpty() && m_placeholder.front() == placeholder)
        return;
    if (showsPlaceholder() && m_placeholder.isEmpty()) {
        beginInsertRows({}, 0, 0);
        m_placeholder = {placeholder};
        endInsertRows();
        return;
    }
    m_placeholder = {placeholder};
    if (showsPlaceholder())
        emit dataChanged(index(0), index(0));
}

void ClipListModel::setRemoteCopying(const QString &id, bool copying)
{
    if (copying ? m_remoteCopyIds.contains(id) : !m_remoteCopyIds.contains(id))
        return;
    if (copying)
        m_remoteCopyIds.insert(id);
    else
        m_remoteCopyIds.remove(id);
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].id() == id) {
            emit dataChanged(index(row), index(row), {RemoteCopyingRole});
            break;
        }
    }
}

} // namespace tallybird
