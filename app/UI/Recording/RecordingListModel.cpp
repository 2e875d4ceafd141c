#include "UI/Recording/RecordingListModel.h"

#include "UI/Recording/PlayerViewModel.h"

namespace vesk {

void RecordingListModel::setRecordings(const QList<Recording> &recordings)
{
    setItems(recordings);
}

QString RecordingListModel::detailText(const Recording &recording) const
{
    return durationAndSizeText(recording);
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
        return isSelected(index.row());
    }
    return {};
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"}, {NameRole, "name"}, {DetailRole, "detail"}, {SelectedRole, "selected"}};
}

} // namespace vesk
