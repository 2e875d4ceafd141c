#include "UI/RecordingListModel.h"

#include <iterator>
#include <utility>

#include <QSet>

#include "UI/PlayerViewModel.h"

namespace vesk {

RecordingListModel::Row RecordingListModel::makeRow(const Recording &recording)
{
    return Row{recording.idText(), recording.displayName(), durationAndSizeText(recording)};
}

void RecordingListModel::setRecordings(const QList<Recording> &recordings)
{
    std::vector<Row> rows;
    rows.reserve(std::size_t(recordings.size()));
    for (const Recording &recording : recordings)
        rows.push_back(makeRow(recording));
    setRows(std::move(rows));
}

void RecordingListModel::setRows(std::vector<Row> rows)
{
    // The library keeps its order (newest first), so the rows that stay are in the same order
    // before and after: the runs of rows that went are removed, the runs that came are
    // inserted, and the rest change in place. Anything else is a new list.
    QSet<QString> incoming;
    incoming.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        incoming.insert(row.id);
    for (std::size_t end = rows_.size(); end > 0;) {
        if (incoming.contains(rows_[end - 1].id)) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && !incoming.contains(rows_[first - 1].id))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        rows_.erase(rows_.begin() + std::ptrdiff_t(first), rows_.begin() + std::ptrdiff_t(end));
        endRemoveRows();
        end = first;
    }

    QSet<QString> staying;
    staying.reserve(qsizetype(rows_.size()));
    for (const Row &row : rows_)
        staying.insert(row.id);
    for (std::size_t i = 0; i < rows.size();) {
        if (i < rows_.size() && rows_[i].id == rows[i].id) {
            if (!(rows_[i] == rows[i])) {
                rows_[i] = std::move(rows[i]);
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
        } else if (!staying.contains(rows[i].id)) {
            std::size_t end = i + 1;
            while (end < rows.size() && !staying.contains(rows[end].id))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), std::make_move_iterator(rows.begin() + std::ptrdiff_t(i)),
                         std::make_move_iterator(rows.begin() + std::ptrdiff_t(end)));
            endInsertRows();
            i = end;
        } else {
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
            return;
        }
    }
}

void RecordingListModel::setSelectedId(const QString &id)
{
    if (id == selectedId_)
        return;
    const QString before = std::exchange(selectedId_, id);
    rowChanged(before);
    rowChanged(selectedId_);
}

void RecordingListModel::rowChanged(const QString &id)
{
    if (id.isEmpty())
        return;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) {
            emit dataChanged(index(int(i)), index(int(i)), {SelectedRole});
            return;
        }
    }
}

int RecordingListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size())
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case DetailRole:
        return row.detail;
    case SelectedRole:
        return !selectedId_.isEmpty() && row.id == selectedId_;
    }
    return {};
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"}, {NameRole, "name"}, {DetailRole, "detail"}, {SelectedRole, "selected"}};
}

} // namespace vesk
