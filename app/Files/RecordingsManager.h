#pragma once

#include <filesystem>
#include <memory>

#include <QList>
#include <QObject>

#include <spdlog/logger.h>

#include "Database/MediaRepository.h"
#include "Database/Observation.h"
#include "Files/Recording.h"

namespace vesk {

/// The list of meeting recordings and their registration in the library. `recordings`
/// mirrors the library's recording items, newest first, through a change observation.
/// Finished recording files are registered here; at construction, recording files that the
/// library does not know (the program ended while recording) are adopted, once the one-time
/// import of the older library has completed. Lives on the UI thread; failures of the
/// library are logged ("observation failed: …", "register failed: …", "delete failed: …"),
/// never thrown.
class RecordingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<vesk::Recording> recordings READ recordings NOTIFY recordingsChanged)

public:
    /// Starts the observation and adopts orphan recording files before it returns.
    RecordingsManager(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent = nullptr);

    const QList<Recording> &recordings() const { return recordings_; }
    /// The storage root; recordings lie in its folder "recordings".
    const std::filesystem::path &storageRoot() const { return storageRoot_; }

    /// Adds the file as a library item of kind recording, under "recordings/" and its file name.
    void registerFinishedRecording(const std::filesystem::path &file, bool multichannel);
    /// Removes the recording's file, then its library item.
    Q_INVOKABLE void deleteRecording(const vesk::Recording &recording);
    /// Removes the files of the listed recordings, then every recording item of the library.
    Q_INVOKABLE void deleteAll();

signals:
    void recordingsChanged();
    /// The item is about to be deleted (its file is still there).
    void itemDeleting(const vesk::Uuid &id);

private:
    void startObserving();
    void adoptOrphans();
    void setRecordings(QList<Recording> recordings);
    /// Removes the recording's file, if it has one in the library; a failure is logged.
    void removeFile(const Recording &recording) const;

    MediaRepository &repository_;
    std::filesystem::path storageRoot_;
    QList<Recording> recordings_;
    db::Observation observation_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
