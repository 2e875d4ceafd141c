/*
 * Hands each request of the models page straight to the transcriber and keeps no state of its own,
 * so a status is always read fresh. In the other direction it folds the transcriber's separate
 * signals into the one changed signal, on which the cards read their status again.
 */
#include "UI/Models/WhisperModelManager.h"

namespace vesk {

// The loop over the signals compiles only while they share one signature; a signal with different
// parameters needs a connect of its own.
WhisperModelManager::WhisperModelManager(WhisperTranscriber &whisper, QObject *parent)
    : ModelManager(parent)
    , whisper_(whisper)
{
    // Everything a status is made of.
    for (const auto signal : {&WhisperTranscriber::modelErrorsChanged, &WhisperTranscriber::downloadProgressChanged,
                              &WhisperTranscriber::modelFilesChanged, &WhisperTranscriber::selectedModelIDChanged,
                              &WhisperTranscriber::activeLoadStateChanged})
        connect(&whisper_, signal, this, &ModelManager::changed);
}

const std::vector<WhisperTranscriber::Model> &WhisperModelManager::availableModels() const
{
    return whisper_.availableModels();
}

WhisperTranscriber::ModelStatus WhisperModelManager::status(const QString &modelID) const
{
    return whisper_.status(modelID);
}

bool WhisperModelManager::isDownloaded(const QString &modelID) const
{
    return whisper_.isDownloaded(modelID);
}

void WhisperModelManager::download(const QString &modelID)
{
    // The manager keeps the transfer going; its outcome shows in the model's status.
    whisper_.download(modelID);
}

void WhisperModelManager::cancelDownload(const QString &modelID)
{
    whisper_.cancelDownload(modelID);
}

void WhisperModelManager::activate(const QString &modelID)
{
    whisper_.activate(modelID);
}

void WhisperModelManager::deleteModel(const QString &modelID)
{
    whisper_.deleteModel(modelID);
}

} // namespace vesk
