/*
 * Feeds a list view with recordings. A row's texts are built when first asked for and kept by
 * recording id; the mark is compared at every read, so moving it only takes a signal for the old
 * and the new row.
 */
#include "UI/RecordingListModel.h"

#include <utility>

#include "UI/PlayerViewModel.h"

namespace vesk {

void RecordingListModel::setRecordings(const QList<Recording> &recordings)
{
    setItems(recordings);
}

const RecordingListModel::Row &RecordingListModel::row(int index) const
{
    const Recording &recording = items().at(index);
    auto found = texts_.find(recording.id);
    if (found == texts_.end())
        found = texts_.emplace(recording.id, Row{recording.idText(), recording.displayName(),
                                                 durationAndSizeText(recording)}).first;
    return found->second;
}

void RecordingListModel::setSelectedId(const QString &id)
{
    if (id == selectedId_)
        return;
    selectedId_ = id;
    // The new mark is stored before either signal, so a view that rereads both rows finds the old
    // one cleared and the new one set.
    const std::optional<Uuid> before = std::exchange(selected_, Uuid::parse(id.toStdString()));
    rowChanged(before);
    rowChanged(selected_);
}

void RecordingListModel::rowChanged(const std::optional<Uuid> &id)
{
    // A negative row, as when there is no id, sends nothing.
    if (const int row = id ? rowOf(*id) : -1; row >= 0)
        emit dataChanged(index(row), index(row), {SelectedRole});
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= items().size())
        return {};
    switch (role) {
    case IdRole:
        return row(index.row()).id;
    case Qt::DisplayRole:
    case NameRole:
        return row(index.row()).name;
    case DetailRole:
        return row(index.row()).detail;
    case SelectedRole:
        // With nothing marked this is false for every row.
        return selected_ && items()[index.row()].id == *selected_;
    }
    return {};
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"}, {NameRole, "name"}, {DetailRole, "detail"}, {SelectedRole, "selected"}};
}

} // namespace vesk
