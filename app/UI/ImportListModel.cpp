/*
 * Turns imports and their transcription queue states into finished rows and serves these to a Qt
 * item view. makeRow() is static and touches no model: a caller builds the rows with it and hands
 * the full list to setRows(), which either updates rows in place or resets the model. data() only
 * picks a field of the stored row, so a change in the queue shows once new rows have been set.
 */
#include "UI/ImportListModel.h"

#include <algorithm>
#include <cmath>

#include "Platform/Formatters.h"

namespace vesk {

ImportListModel::Row ImportListModel::makeRow(const ImportedItem &item,
                                              const std::optional<TranscriptionQueue::State> &state, bool selected)
{
    Row row;
    row.id = item.idText();
    row.name = item.displayName();
    row.detail = item.formattedDuration() + QStringLiteral(" \u00b7 ") + format::mediumDateTime(item.importedAtTime());
    row.selected = selected;
    // Without a queue entry the row keeps its defaults: no badge, progress 0 and an empty percent
    // text.
    if (!state)
        return row;
    using Kind = TranscriptionQueue::State::Kind;
    switch (state->kind) {
    case Kind::queued:
        row.badge = Badge::Queued;
        break;
    case Kind::error:
        row.badge = Badge::Failed;
        break;
    case Kind::running: {
        row.badge = Badge::Running;
        const double progress = state->stage.progress;
        // The finite check comes first because std::clamp would let NaN through. 1.3 becomes 1,
        // while infinity becomes 0. The percent text is made from the result, so it agrees with
        // the progress.
        row.progress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
        row.percentText = format::percent(row.progress);
        break;
    }
    }
    return row;
}

void ImportListModel::setRows(std::vector<Row> rows)
{
    // Only ids and their order decide; a new name, badge or highlight on the same import takes the
    // in-place path, which keeps the view's indexes valid.
    const bool sameItems = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                      [](const Row &a, const Row &b) { return a.id == b.id; });
    if (!sameItems) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Unchanged rows stay silent, so a progress step of one running job signals one row.
        if (rows[i] == rows_[i])
            continue;
        rows_[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

int ImportListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ImportListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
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
        return row.selected;
    case BadgeRole:
        return int(row.badge);
    case ProgressRole:
        return row.progress;
    case PercentRole:
        return row.percentText;
    }
    return {};
}

QHash<int, QByteArray> ImportListModel::roleNames() const
{
    return {{IdRole, "itemId"},          {NameRole, "name"},         {DetailRole, "detail"}, {SelectedRole, "selected"},
            {BadgeRole, "badge"},     {ProgressRole, "progress"}, {PercentRole, "percentText"}};
}

} // namespace vesk
