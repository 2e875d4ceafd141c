/*
 * Fills the Models page with one card per catalogue entry, each reading its model from the shared
 * manager, and finds a card by id.
 */
#include "UI/Models/ModelsViewModel.h"

#include "UI/Models/ModelCardViewModel.h"
#include "UI/Models/ModelManager.h"

namespace vesk {

ModelsViewModel::ModelsViewModel(ModelManager &manager, QObject *parent)
    : QObject(parent)
{
    for (const WhisperTranscriber::Model &model : manager.availableModels())
        cards_.append(new ModelCardViewModel(model, manager, this));
}

ModelCardViewModel *ModelsViewModel::card(const QString &modelID) const
{
    // The cast holds because the constructor puts nothing but cards in the list.
    for (QObject *object : cards_) {
        auto *card = static_cast<ModelCardViewModel *>(object);
        if (card->modelID() == modelID)
            return card;
    }
    return nullptr;
}

} // namespace vesk
