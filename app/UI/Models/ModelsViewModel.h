#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesk {

class ModelCardViewModel;
class ModelManager;

/// The Models page: one card per catalogue model, in catalogue order. Everything the cards
/// show lives in the model manager; the page is made when its section is shown and dropped
/// when another is, and what its buttons started runs on.
class ModelsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QList<QObject *> cards READ cards CONSTANT)

public:
    explicit ModelsViewModel(ModelManager &manager, QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Models"); }
    QList<QObject *> cards() const { return cards_; }
    /// The card of a model; null for an id outside the catalogue.
    ModelCardViewModel *card(const QString &modelID) const;

private:
    QList<QObject *> cards_;
};

} // namespace vesk
