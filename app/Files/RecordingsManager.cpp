/*
 * Keeps a list of recordings in step with the database and carries files into and out of it.
 * Registering and deleting only write to the repository; `recordings_` changes solely in
 * `setRecordings`, when the observation delivers, so the list lags behind a call until the event
 * loop runs. Construction starts the observation and then passes files without a row through
 * `registerFinishedRecording`, the same way a finished recording takes. A failing repository write
 * is caught and logged where it happens.
 */
#include "Files/RecordingsManager.h"

#include <system_error>

#include <QFileInfo>

#include "Files/MediaItemList.h"
#include "LegacyLibrary/DataMigrator.h"
#include "Log/Log.h"
#include "Models/UnicodeText.h"
#include "Platform/Media/FragmentedMp4.h"
#include "Platform/Media/MediaDuration.h"
#include "Storage/StorageManager.h"

namespace vesk {

RecordingsManager::RecordingsManager(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent)
    : QObject(parent)
    , repository_(repository)
    , storageRoot_(std::move(storageRoot))
    , log_(log::logger("com.getvesk.files", "RecordingsManager"))
{
    // Both calls need `log_`, which is declared after `observation_` and so is set only once the
    // initialisers are through; started from the initialiser of `observation_`, the observation
    // would get an empty logger.
    startObserving();
    adoptOrphans();
}

void RecordingsManager::startObserving()
{
    observation_ = observeMediaItems<Recording>(repository_, MediaKind::recording, storageRoot_, log_,
                                                [this](QList<Recording> recordings) { setRecordings(std::move(recordings)); });
}

void RecordingsManager::setRecordings(QList<Recording> recordings)
{
    // A change in the database can deliver a list equal to the last one; listeners are then left
    // alone.
    if (recordings == recordings_)
        return;
    recordings_ = std::move(recordings);
    emit recordingsChanged();
}

void RecordingsManager::registerFinishedRecording(const std::filesystem::path &file, bool multichannel)
{
    // A write broken off inside a fragment would make the whole file unreadable.
    if (const auto length = media::trimIncompleteFragment(file))
        log_->info("cut {} back to its last complete fragment, {} bytes", file.filename().string(), *length);
    // Read after the trim, so that the size stored below is that of the shortened file.
    const QFileInfo info(QString::fromStdString(file.string()));
    const QDateTime birth = info.exists() ? info.birthTime() : QDateTime();

    MediaItemRecord record;
    record.id = Uuid::random().lowercase();
    record.kind = MediaKind::recording;
    // Milliseconds become the fraction: 1741000000500 gives 1741000000.5. Without a birth time, as
    // for a missing file, the present time stands in.
    record.createdAt = birth.isValid() ? double(birth.toMSecsSinceEpoch()) / 1000.0 : secondsSince1970(now());
    record.audioRelPath = StorageManager::libraryPath(StorageManager::recordingsFolderName, file.filename().string());
    record.audioSizeBytes = info.exists() ? info.size() : 0;
    record.durationMs = media::mediaDurationMsOrZero(file);
    record.multichannel = multichannel;
    try {
        repository_.insertMediaItem(record);
    } catch (const std::exception &error) {
        log_->error("register failed: {}", error.what());
    }
}

void RecordingsManager::adoptOrphans()
{
    // A flag that cannot be read counts as an import not done: nothing is adopted until a later
    // start.
    try {
        if (!DataMigrator::isDone(repository_))
            return;
    } catch (const std::exception &) {
        return;
    }

    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    std::filesystem::directory_iterator entries(storageRoot_ / StorageManager::recordingsFolderName, error);
    if (error)
        return;
    for (const auto &entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') || lowercased(entry.path().extension().string()) != ".m4a")
            continue;
        candidates.push_back(entry.path());
    }
    if (candidates.empty())
        return;

    std::set<std::string> registered;
    try {
        registered = repository_.existingAudioRelPaths(MediaKind::recording);
    } catch (const std::exception &) {
        return;
    }
    for (const auto &file : candidates) {
        const std::string name = file.filename().string();
        if (registered.contains(StorageManager::libraryPath(StorageManager::recordingsFolderName, name)))
            continue;
        log_->info("Adopting orphan recording {}", name);
        // Nothing here tells how an orphan was recorded, so it is marked multichannel whatever it
        // holds.
        registerFinishedRecording(file, true);
    }
}

void RecordingsManager::removeFile(const Recording &recording) const
{
    if (recording.url.empty())
        return;
    // A file that is already gone is no failure.
    std::error_code error;
    // `remove` also returns false for a missing file, but then leaves `error` clear; both
    // conditions together single out real failures.
    if (!std::filesystem::remove(recording.url, error) && error)
        log_->error("delete failed: cannot remove {}: {}", recording.url.string(), error.message());
}

void RecordingsManager::deleteRecording(const Recording &recording)
{
    // Emitted first, so that listeners still find the file and the row.
    emit itemDeleting(recording.id);
    removeFile(recording);
    try {
        repository_.deleteMediaItem(recording.id);
    } catch (const std::exception &error) {
        log_->error("delete failed: {}", error.what());
    }
}

void RecordingsManager::deleteAll()
{
    for (const auto &recording : recordings_) {
        emit itemDeleting(recording.id);
        removeFile(recording);
    }
    try {
        repository_.deleteAllMediaItems(MediaKind::recording);
    } catch (const std::exception &error) {
        // The rows stay; the list keeps showing them.
        log_->error("delete failed: {}", error.what());
    }
}

} // namespace vesk
