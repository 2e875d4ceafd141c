#pragma once

#include <map>
#include <vector>

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "Imports/ImportedItem.h"
#include "Transcription/TranscriptionQueue.h"

namespace vesk {

/// The rows of the imports page: each import with its name, its length and date, whether it
/// is highlighted and its badge in the transcription queue. A change that keeps the same
/// imports in the same order updates the rows in place, so a running job's progress neither
/// rebuilds the list nor moves it.
class ImportListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the imports page")

public:
    /// What a row shows of the item's entry in the transcription queue.
    enum class Badge { None, Queued, Failed, Running };
    Q_ENUM(Badge)

    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, SelectedRole, BadgeRole, ProgressRole, PercentRole };

    struct Row {
        QString id;
        QString name;
        QString detail;  ///< "duration · date"
        bool selected = false;
        Badge badge = Badge::None;
        double progress = 0;  ///< running: 0 to 1
        QString percentText;  ///< running: "42%"

        friend bool operator==(const Row &, const Row &) = default;
    };

    using QAbstractListModel::QAbstractListModel;

    static Row makeRow(const ImportedItem &item, const std::optional<TranscriptionQueue::State> &state, bool selected);

    void setRows(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return rows_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> rows_;
};

} // namespace vesk
