/*
 * Adds transcription queue badges and highlight to the list of imports that the base class keeps.
 * The badges live in a map keyed by import id, apart from the items, and are joined to a row only
 * when it is read. A badge therefore follows its import when rows are inserted or removed, and the
 * two setters can be called in either order.
 */
#include "UI/Imports/ImportListModel.h"

#include <algorithm>
#include <cmath>

#include "Platform/Formatters.h"

namespace vesk {

void ImportListModel::setImports(const QList<ImportedItem> &imports)
{
    setItems(imports);
}

// Replaces all badges with those of `states`, then signals the rows that look different. An id
// missing from `states` loses its badge. Ids that match no row are kept too, and show if such an
// import is listed later.
void ImportListModel::setQueueStates(const std::map<Uuid, TranscriptionQueue::State> &states)
{
    std::map<Uuid, Queue> queue;
    for (const auto &[id, state] : states) {
        if (const Queue shown = queueOf(state); shown.badge != Badge::None)
            queue.emplace(id, shown);
    }
    // The new badges must be in place before the first signal, since a view may read data() from
    // within dataChanged.
    std::swap(queue, queue_);
    // `queue` is now the former badges: a row changes where its badge came, went or moved on.
    for (int row = 0; row < rowCount(); ++row) {
        const Uuid &id = items()[row].id;
        const auto before = queue.find(id);
        const Queue was = before == queue.end() ? Queue{} : before->second;
        // Compares what is shown, not the queue's state itself, so a repeated progress of 0.42
        // signals nothing. Naming the three roles spares the view from reading the name and detail
        // again.
        if (!(was == queueOf(id)))
            emit dataChanged(index(row), index(row), {BadgeRole, ProgressRole, PercentRole});
    }
}

ImportListModel::Queue ImportListModel::queueOf(const TranscriptionQueue::State &state)
{
    using Kind = TranscriptionQueue::State::Kind;
    Queue queue;
    switch (state.kind) {
    case Kind::queued:
        queue.badge = Badge::Queued;
        break;
    case Kind::error:
        queue.badge = Badge::Failed;
        break;
    case Kind::running: {
        queue.badge = Badge::Running;
        const double progress = state.stage.progress;
        // NaN and infinities become 0, as std::clamp would pass NaN on; other values are held to 0
        // to 1.
        queue.progress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
        queue.percentText = format::percent(queue.progress);
        break;
    }
    }
    return queue;
}

// Gives a default entry, with no badge, for an id that is not in the map; the lookup inserts
// nothing.
ImportListModel::Queue ImportListModel::queueOf(const Uuid &id) const
{
    const auto found = queue_.find(id);
    return found == queue_.end() ? Queue{} : found->second;
}

QString ImportListModel::detailText(const ImportedItem &item) const
{
    return item.formattedDuration() + QStringLiteral(" \u00b7 ") + format::mediumDateTime(item.importedAtTime());
}

ImportListModel::Row ImportListModel::row(int index) const
{
    const LibraryRowTexts &shown = texts(index);
    const Queue queue = queueOf(items().at(index).id);
    // Filled by position: the order must match the declaration of Row's fields.
    return {shown.id, shown.name, shown.detail, isSelected(index), queue.badge, queue.progress, queue.percentText};
}

QVariant ImportListModel::data(const QModelIndex &index, int role) const
{
    // Guards the unchecked accesses by row number below; an index kept from a longer list yields
    // an invalid variant.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    switch (role) {
    case IdRole:
        return texts(index.row()).id;
    case Qt::DisplayRole:
    case NameRole:
        return texts(index.row()).name;
    case DetailRole:
        return texts(index.row()).detail;
    case SelectedRole:
        return isSelected(index.row());
    case BadgeRole:
        return int(queueOf(items()[index.row()].id).badge);
    case ProgressRole:
        return queueOf(items()[index.row()].id).progress;
    case PercentRole:
        return queueOf(items()[index.row()].id).percentText;
    }
    return {};
}

QHash<int, QByteArray> ImportListModel::roleNames() const
{
    return {{IdRole, "itemId"},       {NameRole, "name"},         {DetailRole, "detail"},      {SelectedRole, "selected"},
            {BadgeRole, "badge"}, {ProgressRole, "progress"}, {PercentRole, "percentText"}};
}

} // namespace vesk
