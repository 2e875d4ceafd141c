/*
 * Declares the adapter that lets the models page work on a WhisperTranscriber through the
 * ModelManager interface, so the page can equally run on a scripted one.
 */
#pragma once

#include "UI/Models/ModelManager.h"

namespace vesk {

/// The models page on the application's local model manager.
class WhisperModelManager final : public ModelManager {
    Q_OBJECT

public:
    explicit WhisperModelManager(WhisperTranscriber &whisper, QObject *parent = nullptr);

    const std::vector<WhisperTranscriber::Model> &availableModels() const override;
    WhisperTranscriber::ModelStatus status(const QString &modelID) const override;
    bool isDownloaded(const QString &modelID) const override;
    void download(const QString &modelID) override;
    void cancelDownload(const QString &modelID) override;
    void activate(const QString &modelID) override;
    void deleteModel(const QString &modelID) override;

private:
    // Not owned: the transcriber has to outlive this object.
    WhisperTranscriber &whisper_;
};

} // namespace vesk
