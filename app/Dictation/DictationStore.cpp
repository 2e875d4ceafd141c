/*
 * Keeps the library's dictations, each one an item in the database and a folder of its own that
 * holds the audio. Both save(), for a finished transcript, and adoptRecording(), for a bare
 * recording, first move the audio into place with placeAudio() and then write the item. If that
 * write fails, the audio stays where adoptOrphans() looks for it when a store is next constructed.
 * Methods that change the library write through the repository and leave entries_ alone; the list
 * is set from the observation's rows, on the UI thread executor.
 */
#include "Dictation/DictationStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Dictation/WavFile.h"
#include "LegacyLibrary/DataMigrator.h"
#include "Log/Log.h"
#include "Models/Timestamp.h"
#include "Platform/UiThreadExecutor.h"
#include "Storage/OwnerOnly.h"
#include "Storage/StorageManager.h"

namespace vesk {

namespace {

constexpr const char *audioFileName = "audio.wav";

// Keeps "no value" apart from an empty text: nullopt stays nullopt, and "" stays "".
std::optional<std::string> stdText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return text->toStdString();
}

// Forces a file, or with O_DIRECTORY a folder's list of names, out to the disk. Throws when it
// cannot be opened or synced.
void syncFile(const std::filesystem::path &file, int flags)
{
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
    const int result = ::fsync(fd);
    // Saved at once, because close() may overwrite errno before the exception is built.
    const int syncError = errno;
    ::close(fd);
    if (result != 0)
        throw std::filesystem::filesystem_error("fsync", file, std::error_code(syncError, std::generic_category()));
}

// The size is only recorded with the item, so a file that cannot be measured counts as 0 and does
// not stop the store.
std::int64_t sizeOrZero(const std::filesystem::path &file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : std::int64_t(size);
}

// Whole milliseconds, rounded down: 24000 frames at 16000 Hz give 1500. An unreadable file or a
// rate of 0, which would divide by zero, gives 0. The product is formed in 64 bits, so long
// recordings do not overflow it.
std::int64_t wavDurationMs(const std::filesystem::path &file)
{
    const std::optional<WavFileInfo> info = readWavFileInfo(file);
    if (!info || info->sampleRate == 0)
        return 0;
    return std::int64_t(info->frames) * 1000 / info->sampleRate;
}

} // namespace

// Moves by rename where it can and by copy where source and destination are on different file
// systems. It throws on failure and replaces an existing destination file.
void moveFileDurably(const std::filesystem::path &source, const std::filesystem::path &destination)
{
    std::error_code error;
    std::filesystem::rename(source, destination, error);
    if (!error) {
        // A file keeps its mode through a rename: what the library holds is the owner's alone.
        tightenToOwnerOnly(destination);
        return;
    }
    // Only a move between file systems is worth a copy. With other errors nothing has been moved
    // and the source is still in place.
    if (error != std::errc::cross_device_link)
        throw std::filesystem::filesystem_error("rename", source, destination, error);

    // The source is removed only once the copy is on disk under its final name, so a crash at
    // any point leaves one complete file.
    std::filesystem::path partial = destination;
    // The partial copy lies next to the destination, so the rename that finishes it stays within
    // one file system and swaps the name in a single step.
    partial += ".partial";
    try {
        // An earlier run may have ended during its copy and left a partial file.
        std::filesystem::remove(partial);
        copyToOwnerOnlyFile(source, partial, error);
        if (error)
            throw std::filesystem::filesystem_error("copy", source, partial, error);
        // The order matters: first the contents, then the final name, then the folder that records
        // the name. Renaming before the contents are synced could leave a complete-looking name on
        // incomplete data after a crash.
        syncFile(partial, O_RDONLY);
        std::filesystem::rename(partial, destination);
        syncFile(destination.parent_path(), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        // Uses the error code overload so that a failure here cannot replace the exception being
        // passed on.
        std::filesystem::remove(partial, error);
        throw;
    }
    std::filesystem::remove(source);
}

DictationStore::DictationStore(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent)
    : QObject(parent)
    , repository_(repository)
    , storageRoot_(std::move(storageRoot))
    , log_(log::logger("com.getvesk.dictation", "DictationStore"))
{
    // Rows arrive as a full list each time and are turned into entries here; a row whose id is not
    // a UUID is left out.
    observation_ = repository_.dictationRows(
        uiThreadExecutor(),
        [this](std::vector<DictationListRow> rows) {
            QList<DictationEntry> entries;
            entries.reserve(qsizetype(rows.size()));
            for (const auto &row : rows) {
                const std::optional<Uuid> id = Uuid::parse(row.id);
                if (!id)
                    continue;
                DictationEntry entry;
                // The item stores the path of the audio file relative to the storage root; the
                // entry wants the folder around it.
                entry.folder = (storageRoot_ / row.audioRelPath).parent_path();
                entry.transcript.id = *id;
                entry.transcript.createdAt = fromSecondsSince1970(row.createdAt);
                entry.transcript.text = row.text;
                entry.transcript.language = row.language;
                entry.transcript.audioDurationSeconds = double(row.durationMs) / 1000.0;
                // An adopted recording has no transcript and so no transcription time; it shows as
                // 0.
                entry.transcript.transcriptionDurationSeconds = row.transcriptionDurationSeconds.value_or(0);
                entries.append(std::move(entry));
            }
            setEntries(std::move(entries));
        },
        [this](const db::DatabaseError &error) { log_->error("observation failed: {}", error.what()); });
    adoptOrphans();
}

void DictationStore::setEntries(QList<DictationEntry> entries)
{
    // Entries compare by id and text only; a changed duration or folder must show as well.
    const bool same = std::equal(entries.begin(), entries.end(), entries_.begin(), entries_.end(),
                                 [](const DictationEntry &a, const DictationEntry &b) {
                                     // The four-iterator form of std::equal also reports lists of
                                     // different length or order as changed.
                                     return a.folder == b.folder && a.transcript == b.transcript;
                                 });
    if (same)
        return;
    entries_ = std::move(entries);
    emit entriesChanged();
}

// Folder names use the uppercase id while database ids use the lowercase one. adoptOrphans()
// relies on this spelling to recognise a folder.
std::filesystem::path DictationStore::folderFor(const Uuid &id) const
{
    return storageRoot_ / StorageManager::dictationsFolderName / id.uppercase();
}

// Returns nullopt when the audio cannot be placed or the item cannot be written. After a
// successful placement the audio is no longer at audioSourceURL, even if the write then fails.
std::optional<DictationEntry> DictationStore::save(const std::filesystem::path &audioSourceURL,
                                                   const DictationTranscript &transcript,
                                                   const std::optional<QString> &targetBundleID,
                                                   const std::optional<QString> &targetAppName)
{
    const std::optional<std::filesystem::path> placed = placeAudio(audioSourceURL, transcript.id, "save");
    if (!placed)
        return std::nullopt;
    const std::filesystem::path folder = folderFor(transcript.id);
    const std::filesystem::path &destination = *placed;

    MediaItemRecord record;
    record.id = transcript.id.lowercase();
    record.kind = MediaKind::dictation;
    record.createdAt = secondsSince1970(transcript.createdAt);
    record.audioRelPath = StorageManager::libraryPath(StorageManager::dictationsFolderName,
                                                      transcript.id.uppercase() + "/" + audioFileName);
    record.audioSizeBytes = sizeOrZero(destination);
    record.durationMs = millisecondsFromSeconds(transcript.audioDurationSeconds);
    record.targetBundleId = stdText(targetBundleID);
    record.targetAppName = stdText(targetAppName);
    try {
        // One write: never an item without its transcript, nor one whose audio was removed.
        repository_.dbQueue()->write([&](db::Connection &connection) {
            MediaRepository::insertMediaItem(connection, record);
            MediaRepository::saveDictationTranscript(connection, transcript, transcript.id);
        });
    } catch (const std::exception &error) {
        log_->error("save failed: {} (the audio stays at {})", error.what(), destination.string());
        return std::nullopt;
    }
    return DictationEntry{folder, transcript};
}

// Moves the audio to the folder of the given id and returns its new path, or logs under the
// operation's name and returns nullopt. Audio already stored under that id is replaced.
std::optional<std::filesystem::path> DictationStore::placeAudio(const std::filesystem::path &source, const Uuid &id,
                                                               const char *operation)
{
    const std::filesystem::path folder = folderFor(id);
    const std::filesystem::path destination = folder / audioFileName;
    try {
        createOwnerOnlyFolders(folder);
        std::filesystem::remove(destination);
        moveFileDurably(source, destination);
    } catch (const std::exception &error) {
        log_->error("{} failed: {}", operation, error.what());
        std::error_code ignored;
        // The folder is cleared away only if it holds no audio. After a plain rename the
        // destination is the sole copy, so an error from a later step must not delete it.
        if (!std::filesystem::exists(destination, ignored))
            std::filesystem::remove_all(folder, ignored);
        return std::nullopt;
    }
    return destination;
}

// Brings in a recording that has no transcript: it gets a random id and an item of its own, and
// the returned entry has an empty text.
std::optional<DictationEntry> DictationStore::adoptRecording(const std::filesystem::path &file)
{
    std::error_code error;
    // Read before the move, since afterwards nothing is left at this path. The time of the last
    // write stands in for the creation time, and the current time for that if it cannot be read.
    const auto modified = std::filesystem::last_write_time(file, error);
    DictationTranscript transcript;
    transcript.id = Uuid::random();
    transcript.createdAt = error ? now() : std::chrono::file_clock::to_sys(modified);
    const std::optional<std::filesystem::path> placed = placeAudio(file, transcript.id, "adopt");
    if (!placed)
        return std::nullopt;
    const std::filesystem::path folder = folderFor(transcript.id);
    const std::filesystem::path &destination = *placed;
    const std::int64_t durationMs = wavDurationMs(destination);
    transcript.audioDurationSeconds = double(durationMs) / 1000.0;

    MediaItemRecord record;
    record.id = transcript.id.lowercase();
    record.kind = MediaKind::dictation;
    record.createdAt = secondsSince1970(transcript.createdAt);
    record.audioRelPath = StorageManager::libraryPath(StorageManager::dictationsFolderName,
                                                      transcript.id.uppercase() + "/" + audioFileName);
    record.audioSizeBytes = sizeOrZero(destination);
    record.durationMs = durationMs;
    try {
        repository_.insertMediaItem(record);
    } catch (const std::exception &failure) {
        log_->error("adopt failed: {} (the audio stays at {})", failure.what(), destination.string());
        return std::nullopt;
    }
    log_->info("Adopted a dictation recording that was never stored: {}", file.filename().string());
    return DictationEntry{folder, transcript};
}

// Deletes the folder first and the item second. The other way round, a run that ended in between
// would leave audio without an item, and adoptOrphans() would bring the dictation back.
void DictationStore::remove(const DictationEntry &entry)
{
    const std::filesystem::path dictations = (storageRoot_ / StorageManager::dictationsFolderName).lexically_normal();
    const std::filesystem::path folder = entry.folder.lexically_normal();
    const std::string name = folder.filename().string();
    // remove_all() runs only on a direct child of the dictations folder. A path that climbs out
    // with ".." has another parent once normalized, and a path that is the dictations folder with
    // a trailing slash has an empty name; without that test the whole folder would go.
    if (folder.parent_path() == dictations && !name.empty() && name != "." && name != "..") {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    } else {
        log_->error("delete: refusing to remove {}, which is not a dictation folder", entry.folder.string());
    }
    // The item is deleted even when the folder was refused or could not be removed.
    try {
        repository_.deleteMediaItem(entry.transcript.id);
    } catch (const std::exception &error) {
        log_->error("delete failed: {}", error.what());
    }
}

std::optional<DictationEntry> DictationStore::updateTranscript(const DictationEntry &entry,
                                                               const DictationTranscript &transcript)
{
    try {
        // Stored under the id of the entry, whatever id the new transcript carries.
        repository_.saveDictationTranscript(transcript, entry.transcript.id);
    } catch (const std::exception &error) {
        log_->error("updateTranscript failed: {}", error.what());
        return std::nullopt;
    }
    return DictationEntry{entry.folder, transcript};
}

// Registers audio that lies in a properly named dictation folder but has no item, as after a
// save() whose database write failed.
void DictationStore::adoptOrphans()
{
    std::set<std::string> registered;
    try {
        if (!DataMigrator::isDone(repository_))
            return;
        registered = repository_.existingAudioRelPaths(MediaKind::dictation);
    } catch (const std::exception &) {
        // Without the list of known paths every folder would look like an orphan, so a failed read
        // ends the search.
        return;
    }
    std::error_code error;
    std::filesystem::directory_iterator folders(storageRoot_ / StorageManager::dictationsFolderName, error);
    if (error)
        return;
    for (const auto &folder : folders) {
        const std::string name = folder.path().filename().string();
        const std::optional<Uuid> id = Uuid::parse(name);
        const std::filesystem::path audio = folder.path() / audioFileName;
        const std::string relPath = StorageManager::libraryPath(StorageManager::dictationsFolderName,
                                                                name + "/" + audioFileName);
        // The name must be spelled exactly as folderFor() writes it: a folder with the same id in
        // lowercase parses as a UUID but is passed over. A folder with only a partial copy has no
        // audio file yet and is skipped too.
        if (!id || id->uppercase() != name || registered.contains(relPath) || !std::filesystem::is_regular_file(audio, error))
            continue;
        MediaItemRecord record;
        record.id = id->lowercase();
        record.kind = MediaKind::dictation;
        const auto modified = std::filesystem::last_write_time(audio, error);
        record.createdAt = error ? secondsSince1970(now())
                                 : secondsSince1970(std::chrono::file_clock::to_sys(modified));
        record.audioRelPath = relPath;
        record.audioSizeBytes = sizeOrZero(audio);
        record.durationMs = wavDurationMs(audio);
        // Caught inside the loop, so one item that cannot be inserted does not keep the remaining
        // folders from being adopted.
        try {
            repository_.insertMediaItem(record);
            log_->info("Adopted dictation audio without a library item: {}", name);
        } catch (const std::exception &failure) {
            log_->error("adopt failed: {}", failure.what());
        }
    }
}

} // namespace vesk
