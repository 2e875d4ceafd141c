/*
 * Stands in for the model manager with plain containers that a test fills and reads. Statuses flow
 * out through setStatus() and the changed signal, and requests flow in as lines of text in calls.
 * A request alters no status, so a test plays the manager's reaction itself.
 */
#pragma once

#include <map>
#include <set>
#include <vector>

#include "UI/Models/ModelManager.h"

namespace vesk {

/// A model manager whose statuses the test sets; it records what the cards asked of it.
class FakeModelManager final : public ModelManager {
    Q_OBJECT

public:
    std::vector<WhisperTranscriber::Model> models;
    // Writing here directly tells no card; setStatus() does.
    std::map<QString, WhisperTranscriber::ModelStatus> statuses;
    // Kept apart from the statuses, so that a failed model can be with or without its file, the
    // two cases a card's retry() tells apart.
    std::set<QString> filesOnDisk;
    /// "download <id>", "cancelDownload <id>", "activate <id>", "deleteModel <id>", in order.
    QStringList calls;

    explicit FakeModelManager(std::vector<WhisperTranscriber::Model> catalogue) : models(std::move(catalogue)) {}

    void setStatus(const QString &modelID, WhisperTranscriber::ModelStatus status)
    {
        // Stored before the signal, because the cards read the status back while handling it.
        statuses[modelID] = std::move(status);
        emit changed();
    }

    const std::vector<WhisperTranscriber::Model> &availableModels() const override { return models; }
    WhisperTranscriber::ModelStatus status(const QString &modelID) const override
    {
        const auto found = statuses.find(modelID);
        // A model without a set status counts as not downloaded.
        return found == statuses.end() ? WhisperTranscriber::ModelStatus::notDownloaded() : found->second;
    }
    bool isDownloaded(const QString &modelID) const override { return filesOnDisk.contains(modelID); }
    void download(const QString &modelID) override { calls << QStringLiteral("download ") + modelID; }
    void cancelDownload(const QString &modelID) override { calls << QStringLiteral("cancelDownload ") + modelID; }
    void activate(const QString &modelID) override { calls << QStringLiteral("activate ") + modelID; }
    void deleteModel(const QString &modelID) override { calls << QStringLiteral("deleteModel ") + modelID; }
};

} // namespace vesk
