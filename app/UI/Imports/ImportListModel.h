#pragma once

#include <map>

#include <QtQml/qqmlregistration.h>

#include "Imports/ImportedItem.h"
#include "Transcription/TranscriptionQueue.h"
#include "UI/Controls/LibraryListModel.h"

namespace vesk {

/// The rows of the imports page: each import with its name, its length and date, whether it
/// is highlighted and its badge in the transcription queue. A change of the imports arrives as
/// rows removed, inserted and changed in place, a running job's progress and a new highlight
/// change only their rows, so that nothing rebuilds the list under the user or moves it. A
/// row's texts are made when the view first asks for them.
class ImportListModel : public LibraryListModel<ImportedItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the imports page")

public:
    /// What a row shows of the item's entry in the transcription queue.
    enum class Badge { None, Queued, Failed, Running };
    Q_ENUM(Badge)

    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, SelectedRole, BadgeRole, ProgressRole, PercentRole };

    /// What one row shows.
    struct Row {
        QString id;
        QString name;
        QString detail;  ///< "duration · date"
        bool selected = false;
        Badge badge = Badge::None;
        double progress = 0;  ///< running: 0 to 1
        QString percentText;  ///< running: "42%"
    };

    using LibraryListModel::LibraryListModel;

    /// The imports, newest first as the imports list keeps them.
    void setImports(const QList<ImportedItem> &imports);
    /// The transcription queue's entries; the rows whose badge or progress changed change.
    void setQueueStates(const std::map<Uuid, TranscriptionQueue::State> &states);
    /// Row `index`; `index` must be below rowCount().
    Row row(int index) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    /// A row's badge in the queue.
    struct Queue {
        Badge badge = Badge::None;
        double progress = 0;
        QString percentText;
        friend bool operator==(const Queue &, const Queue &) = default;
    };
    static Queue queueOf(const TranscriptionQueue::State &state);
    Queue queueOf(const Uuid &id) const;
    QString detailText(const ImportedItem &item) const override;
    int selectedRole() const override { return SelectedRole; }

    std::map<Uuid, Queue> queue_;
};

} // namespace vesk
