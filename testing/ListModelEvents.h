#pragma once

#include <QAbstractItemModel>
#include <QStringList>

namespace vesk::testing {

/// What a list model told its views, in order: "-1..2" rows removed, "+0..0" inserted, "~3"
/// changed, "reset". For the tests of lists that change in place.
struct ListModelEvents {
    QStringList seen;

    explicit ListModelEvents(QAbstractItemModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("-%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("+%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
            seen << (from.row() == to.row() ? QStringLiteral("~%1").arg(from.row())
                                            : QStringLiteral("~%1..%2").arg(from.row()).arg(to.row()));
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { seen << QStringLiteral("reset"); });
    }
};

} // namespace vesk::testing
