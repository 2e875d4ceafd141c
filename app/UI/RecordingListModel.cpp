#include "UI/RecordingListModel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "UI/PlayerViewModel.h"

namespace vesk {

namespace {

std::vector<Uuid> sortedIds(const QList<Recording> &recordings)
{
    std::vector<Uuid> ids;
    ids.reserve(std::size_t(recordings.size()));
    for (const Recording &recording : recordings)
        ids.push_back(recording.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool holds(const std::vector<Uuid> &sorted, const Uuid &id)
{
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

} // namespace

void RecordingListModel::setRecordings(const QList<Recording> &recordings)
{
    // The first list is taken as it stands, shared with the library's: nothing per row is
    // made before the view asks for it.
    if (recordings_.isEmpty()) {
        if (recordings.isEmpty())
            return;
        beginInsertRows({}, 0, int(recordings.size() - 1));
        recordings_ = recordings;
        endInsertRows();
        return;
    }

    // The library keeps its order (newest first), so the rows that stay are in the same order
    // before and after: the runs of rows that went are removed, the runs that came are
    // inserted, and the rest change in place. Anything else is a new list.
    const std::vector<Uuid> incoming = sortedIds(recordings);
    for (qsizetype end = recordings_.size(); end > 0;) {
        if (holds(incoming, recordings_[end - 1].id)) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !holds(incoming, recordings_[first - 1].id))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        for (qsizetype i = first; i < end; ++i)
            texts_.erase(recordings_[i].id);
        recordings_.remove(first, end - first);
        endRemoveRows();
        end = first;
    }

    const std::vector<Uuid> staying = sortedIds(recordings_);
    for (qsizetype i = 0; i < recordings.size();) {
        if (i < recordings_.size() && recordings_[i].id == recordings[i].id) {
            if (!(recordings_[i] == recordings[i])) {
                recordings_[i] = recordings[i];
                texts_.erase(recordings[i].id);
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
        } else if (!holds(staying, recordings[i].id)) {
            qsizetype end = i + 1;
            while (end < recordings.size() && !holds(staying, recordings[end].id))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k)
                recordings_.insert(k, recordings[k]);
            endInsertRows();
            i = end;
        } else {
            beginResetModel();
            recordings_ = recordings;
            texts_.clear();
            endResetModel();
            return;
        }
    }
    // Now the same recordings in the same order: share the library's list rather than keep a
    // copy of it.
    recordings_ = recordings;
}

const RecordingListModel::Row &RecordingListModel::row(int index) const
{
    const Recording &recording = recordings_.at(index);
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
    const std::optional<Uuid> before = std::exchange(selected_, Uuid::parse(id.toStdString()));
    rowChanged(before);
    rowChanged(selected_);
}

void RecordingListModel::rowChanged(const std::optional<Uuid> &id)
{
    if (!id)
        return;
    for (qsizetype i = 0; i < recordings_.size(); ++i) {
        if (recordings_[i].id == *id) {
            emit dataChanged(index(int(i)), index(int(i)), {SelectedRole});
            return;
        }
    }
}

int RecordingListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(recordings_.size());
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= recordings_.size())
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
        return selected_ && recordings_[index.row()].id == *selected_;
    }
    return {};
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"}, {NameRole, "name"}, {DetailRole, "detail"}, {SelectedRole, "selected"}};
}

} // namespace vesk
