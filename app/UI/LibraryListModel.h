#pragma once

#include <algorithm>
#include <vector>

#include <QAbstractListModel>
#include <QList>

#include "Models/Uuid.h"

namespace vesk {

/// A list model over library items (a type with an `id` and `==`) that follows each new list
/// of them in place. The library keeps its order (newest first), so the items that stay are in
/// the same order before and after: the runs of rows that went are removed, the runs that came
/// are inserted and the rest change in place, so that a change neither rebuilds the list under
/// the user nor moves it. Anything else is a new list.
template <typename Item>
class LibraryListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }

protected:
    /// Drops what was made for the item's row: it changed or went.
    virtual void forget(const Uuid &id) = 0;

    const QList<Item> &items() const { return items_; }

    void setItems(const QList<Item> &items)
    {
        // The first list is taken as it stands, shared with the library's: nothing per row is
        // made before the view asks for it.
        if (items_.isEmpty()) {
            if (items.isEmpty())
                return;
            beginInsertRows({}, 0, int(items.size() - 1));
            items_ = items;
            endInsertRows();
            return;
        }

        const std::vector<Uuid> incoming = sortedIds(items);
        for (qsizetype end = items_.size(); end > 0;) {
            if (holds(incoming, items_[end - 1].id)) {
                --end;
                continue;
            }
            qsizetype first = end - 1;
            while (first > 0 && !holds(incoming, items_[first - 1].id))
                --first;
            beginRemoveRows({}, int(first), int(end - 1));
            for (qsizetype i = first; i < end; ++i)
                forget(items_[i].id);
            items_.remove(first, end - first);
            endRemoveRows();
            end = first;
        }

        const std::vector<Uuid> staying = sortedIds(items_);
        for (qsizetype i = 0; i < items.size();) {
            if (i < items_.size() && items_[i].id == items[i].id) {
                if (!(items_[i] == items[i])) {
                    items_[i] = items[i];
                    forget(items[i].id);
                    emit dataChanged(index(int(i)), index(int(i)));
                }
                ++i;
            } else if (!holds(staying, items[i].id)) {
                qsizetype end = i + 1;
                while (end < items.size() && !holds(staying, items[end].id))
                    ++end;
                beginInsertRows({}, int(i), int(end - 1));
                for (qsizetype k = i; k < end; ++k)
                    items_.insert(k, items[k]);
                endInsertRows();
                i = end;
            } else {
                beginResetModel();
                for (const Item &item : items_)
                    forget(item.id);
                items_ = items;
                endResetModel();
                return;
            }
        }
        // Now the same items in the same order: share the library's list rather than keep a
        // copy of it.
        items_ = items;
    }

    /// The row of the item with this id; -1 when none is listed.
    int rowOf(const Uuid &id) const
    {
        for (qsizetype i = 0; i < items_.size(); ++i)
            if (items_[i].id == id)
                return int(i);
        return -1;
    }

private:
    static std::vector<Uuid> sortedIds(const QList<Item> &items)
    {
        std::vector<Uuid> ids;
        ids.reserve(std::size_t(items.size()));
        for (const Item &item : items)
            ids.push_back(item.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    static bool holds(const std::vector<Uuid> &sorted, const Uuid &id)
    {
        return std::binary_search(sorted.begin(), sorted.end(), id);
    }

    QList<Item> items_;
};

} // namespace vesk
