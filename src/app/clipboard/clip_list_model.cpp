#include "clip_list_model.h"

#include <QCoreApplication>

namespace tallybird {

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
    return names;
}

void ClipListModel::resetEntries(QList<ClipItem> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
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
        endInsertRows();
        beginRemoveRows({}, n, n);
        m_entries.removeLast();
        endRemoveRows();
        return;
    }
    beginInsertRows({}, row, row + n - 1);
    if (row == 0) {
        entries.append(std::move(m_entries));
        m_entries = std::move(entries);
    } else {
        m_entries.append(std::move(entries));
    }
    endInsertRows();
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
