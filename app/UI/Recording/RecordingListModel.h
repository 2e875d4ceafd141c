#pragma once

#include <QtQml/qqmlregistration.h>

#include "Files/Recording.h"
#include "UI/Controls/LibraryListModel.h"

namespace vesk {

/// The rows of the Recording page's list: each recording's name and its length and size, and
/// whether it is the marked one. A change of the library arrives as rows removed, inserted and
/// changed in place, and a new mark changes two rows, so that neither rebuilds the list under
/// the user nor moves it. A row's texts are made when the view first asks for them, so that
/// showing a long library costs what the rows in view cost.
class RecordingListModel : public LibraryListModel<Recording> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Recording page")

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, SelectedRole };

    /// What one row shows; its detail is "duration · size".
    using Row = LibraryRowTexts;

    using LibraryListModel::LibraryListModel;

    /// The library's recordings, newest first as the library lists them.
    void setRecordings(const QList<Recording> &recordings);
    /// Row `index`'s texts; `index` must be below rowCount().
    const Row &row(int index) const { return texts(index); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QString detailText(const Recording &recording) const override;
    int selectedRole() const override { return SelectedRole; }
};

} // namespace vesk
