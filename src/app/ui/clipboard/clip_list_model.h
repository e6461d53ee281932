#pragma once

// The history list as a Qt item model: one row per entry of the history manager's `items`,
// in that order. setItems() takes a new list and tells the view what changed in the cheapest
// form it can see (rows added at the end or at the start, entries replaced in place, or a
// reset), so a growing history does not rebuild the rows already laid out.

#include "clip_item.h"

#include <QAbstractListModel>
#include <QList>

namespace tallybird {

class ClipListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit ClipListModel(QObject *parent = nullptr);

    void setItems(const QList<ClipItem> &items);
    const QList<ClipItem> &items() const { return m_items; }
    const ClipItem *itemAt(int row) const
    {
        return row >= 0 && row < m_items.size() ? &m_items[row] : nullptr;
    }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    // After every setItems, whatever changed (the list's "build").
    void itemsReplaced();

private:
    QList<ClipItem> m_items;
};

} // namespace tallybird
