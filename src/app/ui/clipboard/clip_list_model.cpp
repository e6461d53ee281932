/*
 * Keeps a copy of the history list and works out how each new list differs from it. setItems()
 * tests for rows added at the end, then at the start, then for an unchanged sequence, and resets
 * the model for the rest, such as a shorter list or a first fill.
 */
#include "clip_list_model.h"

namespace tallybird {

namespace {

// Same entries, compared by id (and the flag that changes how a row is drawn).
bool sameEntries(const QList<ClipItem> &a, qsizetype aFrom, const QList<ClipItem> &b,
                 qsizetype bFrom, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const ClipItem &x = a[aFrom + i];
        const ClipItem &y = b[bFrom + i];
        if (x.id() != y.id() || x.searched() != y.searched() || x.format() != y.format())
            return false;
    }
    return true;
}

} // namespace

ClipListModel::ClipListModel(QObject *parent) : QAbstractListModel(parent) {}

int ClipListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ClipListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which itemAt() answers null.
    const ClipItem *item = itemAt(index.row());
    if (!item || role != Qt::AccessibleTextRole)
        return {};
    return QStringLiteral("%1 entry").arg(QString::fromLatin1(debugName(item->format())));
}

void ClipListModel::setItems(const QList<ClipItem> &items)
{
    const qsizetype oldCount = m_items.size();
    const qsizetype newCount = items.size();
    if (oldCount > 0 && newCount > oldCount && sameEntries(m_items, 0, items, 0, oldCount)) {
        // Qt's range includes both ends: growing from 3 to 5 entries inserts rows 3 to 4.
        beginInsertRows({}, int(oldCount), int(newCount - 1));
        m_items = items;
        endInsertRows();
    } else if (oldCount > 0 && newCount > oldCount
               && sameEntries(m_items, 0, items, newCount - oldCount, oldCount)) {
        // Here the old entries begin at offset 5 - 3 = 2, so rows 0 to 1 are new.
        beginInsertRows({}, 0, int(newCount - oldCount - 1));
        m_items = items;
        endInsertRows();
    } else if (oldCount == newCount && oldCount > 0 && sameEntries(m_items, 0, items, 0, oldCount)) {
        m_items = items;
        // Entries may differ in fields sameEntries() does not compare, so the views are told to
        // refresh.
        emit dataChanged(index(0), index(int(newCount - 1)));
    } else {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    emit itemsReplaced();
}

} // namespace tallybird
