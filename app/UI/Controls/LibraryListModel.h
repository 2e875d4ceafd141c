#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractListModel>
#include <QList>

#include "Models/Uuid.h"

namespace vesk {

/// What every row of a library list shows.
struct LibraryRowTexts {
    QString id;
    QString name;
    QString detail;
};

/// A list model over library items (a type with an `id` and `==`) that follows each new list
/// of them in place. The library keeps its order (newest first), so the items that stay are in
/// the same order before and after: the runs of rows that went are removed, the runs that came
/// are inserted and the rest change in place, so that a change neither rebuilds the list under
/// the user nor moves it. Anything else is a new list.
///
/// A row's texts are made when the view first asks for them and kept until its item changes
/// or goes, so that showing a long library costs what the rows in view cost. One item may be
/// marked (the one whose sheet is open): a new mark changes the two rows concerned.
template <typename Item>
class LibraryListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }

    /// The marked item's id; empty marks none.
    void setSelectedId(const QString &id)
    {
        if (id == selectedId_)
            return;
        selectedId_ = id;
        const std::optional<Uuid> before = std::exchange(selected_, Uuid::parse(id.toStdString()));
        selectionChanged(before);
        selectionChanged(selected_);
    }
    const QString &selectedId() const { return selectedId_; }

protected:
    /// The second line of `item`'s row.
    virtual QString detailText(const Item &item) const = 0;
    /// The role whose value tells whether a row is the marked one.
    virtual int selectedRole() const = 0;

    const QList<Item> &items() const { return items_; }

    /// Row `index`'s texts; `index` must be below rowCount().
    const LibraryRowTexts &texts(int index) const
    {
        const Item &item = items_.at(index);
        auto found = texts_.find(item.id);
        if (found == texts_.end())
            found = texts_.emplace(item.id, LibraryRowTexts{item.idText(), item.displayName(), detailText(item)}).first;
        return found->second;
    }

    bool isSelected(int index) const { return selected_ && items_.at(index).id == *selected_; }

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
                texts_.erase(items_[i].id);
            items_.remove(first, end - first);
            endRemoveRows();
            end = first;
        }

        const std::vector<Uuid> staying = sortedIds(items_);
        for (qsizetype i = 0; i < items.size();) {
            if (i < items_.size() && items_[i].id == items[i].id) {
                if (!(items_[i] == items[i])) {
                    items_[i] = items[i];
                    texts_.erase(items[i].id);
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
                texts_.clear();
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
    void selectionChanged(const std::optional<Uuid> &id)
    {
        if (const int row = id ? rowOf(*id) : -1; row >= 0)
            emit dataChanged(index(row), index(row), {selectedRole()});
    }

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
    /// Texts of the rows the view has asked for, by item.
    mutable std::map<Uuid, LibraryRowTexts> texts_;
    QString selectedId_;
    std::optional<Uuid> selected_;
};

} // namespace vesk
