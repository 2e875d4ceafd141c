#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "Files/Recording.h"

namespace vesk {

/// The rows of the Recording page's list: each recording's name and its length and size, and
/// whether it is the marked one. A change of the library arrives as rows removed, inserted and
/// changed in place, and a new mark changes two rows, so that neither rebuilds the list under
/// the user nor moves it.
class RecordingListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Recording page")

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, SelectedRole };

    struct Row {
        QString id;
        QString name;
        QString detail;  ///< "duration · size"

        friend bool operator==(const Row &, const Row &) = default;
    };

    using QAbstractListModel::QAbstractListModel;

    static Row makeRow(const Recording &recording);

    /// The library's recordings, newest first as the library lists them.
    void setRecordings(const QList<Recording> &recordings);
    const std::vector<Row> &rows() const { return rows_; }

    /// The marked recording's id; empty marks none.
    void setSelectedId(const QString &id);
    const QString &selectedId() const { return selectedId_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void setRows(std::vector<Row> rows);
    void rowChanged(const QString &id);

    std::vector<Row> rows_;
    QString selectedId_;
};

} // namespace vesk
