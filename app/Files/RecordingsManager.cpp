#include "Files/RecordingsManager.h"

#include <system_error>

#include <QFileInfo>

#include "Log/Log.h"
#include "Models/UnicodeText.h"
#include "Platform/Media/MediaDuration.h"
#include "Platform/Media/MediaError.h"
#include "Platform/UiThreadExecutor.h"

namespace vesk {

RecordingsManager::RecordingsManager(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent)
    : QObject(parent)
    , repository_(repository)
    , storageRoot_(std::move(storageRoot))
    , log_(log::logger("com.getvesk.files", "RecordingsManager"))
{
    startObserving();
    adoptOrphans();
}

void RecordingsManager::startObserving()
{
    observation_ = repository_.mediaItemRows(
        MediaKind::recording, uiThreadExecutor(),
        [this](std::vector<MediaItemRow> rows) {
            QList<Recording> recordings;
            recordings.reserve(qsizetype(rows.size()));
            for (const auto &row : rows)
                recordings.append(Recording::fromRow(row, storageRoot_));
            setRecordings(std::move(recordings));
        },
        [this](const db::DatabaseError &error) { log_->error("observation failed: {}", error.what()); });
}

void RecordingsManager::setRecordings(QList<Recording> recordings)
{
    if (recordings == recordings_)
        return;
    recordings_ = std::move(recordings);
    emit recordingsChanged();
}

void RecordingsManager::registerFinishedRecording(const std::filesystem::path &file, bool multichannel)
{
    const QFileInfo info(QString::fromStdString(file.string()));
    const QDateTime birth = info.exists() ? info.birthTime() : QDateTime();

    MediaItemRecord record;
    record.id = Uuid::random().lowercase();
    record.kind = MediaKind::recording;
    record.createdAt = birth.isValid() ? double(birth.toMSecsSinceEpoch()) / 1000.0 : secondsSince1970(now());
    record.audioRelPath = "recordings/" + file.filename().string();
    record.audioSizeBytes = info.exists() ? info.size() : 0;
    record.durationMs = probeDurationMs(file);
    record.multichannel = multichannel;
    try {
        repository_.insertMediaItem(record);
    } catch (const std::exception &error) {
        log_->error("register failed: {}", error.what());
    }
}

std::int64_t RecordingsManager::probeDurationMs(const std::filesystem::path &file)
{
    try {
        return media::mediaDurationMs(file);
    } catch (const media::MediaError &) {
        return 0;
    }
}

void RecordingsManager::adoptOrphans()
{
    try {
        if (repository_.meta(migrationFlagKey) != std::optional<std::string>(migrationCompleted))
            return;
    } catch (const std::exception &) {
        return;
    }

    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    std::filesystem::directory_iterator entries(storageRoot_ / "recordings", error);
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
        if (registered.contains("recordings/" + name))
            continue;
        log_->info("Adopting orphan recording {}", name);
        registerFinishedRecording(file, true);
    }
}

void RecordingsManager::removeFile(const Recording &recording) const
{
    if (recording.url.empty())
        return;
    // A file that is already gone is no failure.
    std::error_code error;
    if (!std::filesystem::remove(recording.url, error) && error)
        log_->error("delete failed: cannot remove {}: {}", recording.url.string(), error.message());
}

void RecordingsManager::deleteRecording(const Recording &recording)
{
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
