#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "Transcription/WhisperTranscriber.h"

namespace vesk {

/// What the models page asks of the local model manager: the catalogue, each model's status,
/// and the operations of its cards. Downloads and activations are started here and run on
/// after the page is gone; their outcome comes back through the statuses. `changed` is
/// emitted whenever a status may have changed.
class ModelManager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<WhisperTranscriber::Model> &availableModels() const = 0;
    virtual WhisperTranscriber::ModelStatus status(const QString &modelID) const = 0;
    /// The model's file is on disk.
    virtual bool isDownloaded(const QString &modelID) const = 0;
    virtual void download(const QString &modelID) = 0;
    virtual void cancelDownload(const QString &modelID) = 0;
    /// Makes the model the selected one and loads it, downloading it first when needed.
    virtual void activate(const QString &modelID) = 0;
    virtual void deleteModel(const QString &modelID) = 0;

signals:
    void changed();
};

} // namespace vesk
