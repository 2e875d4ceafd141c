/*
 * Fills the database from audio files and the JSON files beside them, in one write transaction.
 * migrateIfNeeded stops at the completion flag, merely sets it when the database already has
 * items, and otherwise calls run, which goes through recordings, imports and dictations in that
 * order and then writes the flag. Each pass lists a folder and hands its entries one by one to an
 * import function inside failureOf, so that an exception ends that entry and raises the skipped
 * count the passes share. Within an entry the item row comes first; transcripts and analyses
 * follow in savepoints of their own.
 */
#include "LegacyLibrary/DataMigrator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "LegacyLibrary/ImportMeta.h"
#include "LegacyLibrary/SnakeCaseKeys.h"
#include "LegacyLibrary/TranscriptStore.h"
#include "Log/Log.h"
#include "Models/BoundedJson.h"
#include "Models/JsonFields.h"
#include "Models/UnicodeText.h"
#include "Storage/StorageManager.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger> &logger()
{
    static const auto log = log::logger("com.getvesk.database", "DataMigrator");
    return log;
}

/// The visible entries of a folder in listing order; none when it cannot be listed.
std::vector<fs::directory_entry> visibleEntries(const fs::path &folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // The error_code overloads keep an unreadable folder from throwing. When the listing breaks
    // off midway, the entries read so far are still returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with("."))
            entries.push_back(*it);
    }
    return entries;
}

/// A folder entry itself, not what a symbolic link points to.
bool isFolder(const fs::directory_entry &entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

std::int64_t fileSize(const fs::path &file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The error is checked before the size is used, since file_size returns the largest uintmax_t
    // on failure, which the clamp below would turn into INT64_MAX.
    if (error)
        return 0;
    return size > std::uintmax_t(INT64_MAX) ? INT64_MAX : std::int64_t(size);
}

/// The file's creation (birth) time in seconds since 1970; now when the file system keeps none.
double creationTime(const fs::path &file)
{
    struct statx attributes {};
    // statx can succeed without supplying a birth time, so the returned mask is checked too.
    // Seconds and nanoseconds are joined into one number: 100 s and 500000000 ns give 100.5.
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &attributes) == 0 && (attributes.stx_mask & STATX_BTIME))
        return double(attributes.stx_btime.tv_sec) + double(attributes.stx_btime.tv_nsec) / 1e9;
    return secondsSince1970(now());
}

/// The path of a recording's sidecar: the audio file's path without its extension, a dot and
/// the suffix.
fs::path sidecar(const fs::path &audioFile, std::string_view suffix)
{
    // stem drops just the last extension, so "standup.m4a" with "meta.json" gives
    // "standup.meta.json", and "a.b.m4a" with "json" gives "a.b.json".
    return audioFile.parent_path() / (audioFile.stem().string() + "." + std::string(suffix));
}

/// Runs one repository write of several statements in a savepoint, so that a failure takes back
/// all of that write (a transcript never keeps half of its segments or full-text rows) and
/// nothing written before it; the error is passed on.
template<typename Write>
void atomically(db::Connection &connection, Write &&write)
{
    connection.execute("SAVEPOINT older_library_write");
    try {
        write();
    } catch (...) {
        connection.execute("ROLLBACK TO older_library_write");
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so it must still be
        // released before the error goes on to failureOf. Otherwise the next item would work
        // inside this leftover savepoint.
        connection.execute("RELEASE older_library_write");
        throw;
    }
    connection.execute("RELEASE older_library_write");
}

/// Runs one item's import; the description of the error that ended it, if any. The rows
/// written for the item before the failing step stay.
template<typename Step>
std::optional<std::string> failureOf(Step &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace

DataMigrator::DataMigrator(fs::path recordingsFolder, fs::path importsFolder, fs::path dictationsFolder,
                           fs::path notesFolder, std::shared_ptr<MediaRepository> repository,
                           DurationProbe probeDurationMs)
    : recordingsFolder_(std::move(recordingsFolder))
    , importsFolder_(std::move(importsFolder))
    , dictationsFolder_(std::move(dictationsFolder))
    , notesFolder_(std::move(notesFolder))
    , repository_(std::move(repository))
    , probeDurationMs_(std::move(probeDurationMs))
{
}

bool DataMigrator::isDone(MediaRepository &repository)
{
    // A missing key and any other value, such as "started", both count as not done.
    return repository.meta(std::string(flagKey)) == completedValue;
}

void DataMigrator::migrateIfNeeded() const
{
    if (isDone(*repository_))
        return;
    // A failed run also ends up here at the next start: its transaction took its items back, so
    // the count is still 0 and the import is tried again.
    if (repository_->mediaItemCount() <= 0) {
        run();
        return;
    }
    logger()->info("Database already populated — marking data migration done");
    repository_->setMeta(std::string(flagKey), std::string(completedValue));
}

void DataMigrator::run() const
{
    std::int64_t recordings = 0, imports = 0, dictations = 0, skipped = 0;
    // The passes get the transaction's own connection, so their rows and both meta values are
    // committed together. An error from setMeta is not caught here and undoes the whole import,
    // while errors of single items have already been absorbed by the passes.
    repository_->dbQueue()->write([&](db::Connection &connection) {
        recordings = importRecordings(connection, skipped);
        imports = importImports(connection, skipped);
        dictations = importDictations(connection, skipped);
        MediaRepository::setMeta(connection, std::string(flagKey), std::string(completedValue));
        MediaRepository::setMeta(connection, "data_migration_v1_at", iso8601(now()));
    });
    logger()->info("Data migration done: {} recordings, {} imports, {} dictations, {} skipped (parse errors)",
                   recordings, imports, dictations, skipped);
}

std::int64_t DataMigrator::importRecordings(db::Connection &connection, std::int64_t &skipped) const
{
    std::int64_t count = 0;
    for (const auto &entry : visibleEntries(recordingsFolder_)) {
        // The extension is compared in lower case, so "Talk.M4A" is taken. The JSON sidecars in
        // the same folder are passed over here without being counted as skipped.
        if (lowercased(entry.path().extension().string()) != ".m4a")
            continue;
        const auto failure = failureOf([&] { importRecording(entry.path(), connection); });
        if (failure) {
            ++skipped;
            logger()->error("Skipped recording {}: {}", entry.path().filename().string(), *failure);
        } else {
            ++count;
        }
    }
    return count;
}

std::int64_t DataMigrator::importImports(db::Connection &connection, std::int64_t &skipped) const
{
    std::int64_t count = 0;
    for (const auto &entry : visibleEntries(importsFolder_)) {
        if (!isFolder(entry))
            continue;
        // There are three outcomes: an exception counts as skipped, true counts as imported, and
        // false, for a folder without its metadata or audio file, counts as neither and is not
        // logged.
        bool imported = false;
        const auto failure = failureOf([&] { imported = importImport(entry.path(), connection); });
        if (failure) {
            ++skipped;
            logger()->error("Skipped import {}: {}", entry.path().filename().string(), *failure);
        } else if (imported) {
            ++count;
        }
    }
    return count;
}

std::int64_t DataMigrator::importDictations(db::Connection &connection, std::int64_t &skipped) const
{
    std::int64_t count = 0;
    for (const auto &entry : visibleEntries(dictationsFolder_)) {
        if (!isFolder(entry))
            continue;
        // A dictation whose id is already taken by an imported item fails at its item row and is
        // counted as skipped, because imports are written before dictations.
        bool imported = false;
        const auto failure = failureOf([&] { imported = importDictation(entry.path(), connection); });
        if (failure) {
            ++skipped;
            logger()->error("Skipped dictation {}: {}", entry.path().filename().string(), *failure);
        } else if (imported) {
            ++count;
        }
    }
    return count;
}

void DataMigrator::importRecording(const fs::path &file, db::Connection &connection) const
{
    // The recording gets a fresh id here, and its transcript, analysis and pending job are all
    // stored under it.
    const Uuid id = Uuid::random();
    const std::string fileName = file.filename().string();
    const std::string baseName = file.stem().string();

    bool multichannel = false;
    if (const auto text = readJsonFileContents(sidecar(file, "meta.json"))) {
        // Metadata that cannot be decoded leaves multichannel false and does not cost the
        // recording its import.
        try {
            multichannel = TranscriptStore::decode<TranscriptStore::RecordingMeta>(*text).multichannel;
        } catch (const DecodingError &) {
        }
    }
    const auto transcript = TranscriptStore::load(sidecar(file, "json"));
    // A positive length in the transcript wins and spares opening the audio: 5000 stays 5000.
    // Without a transcript, or with a length of 0, the probe decides.
    const std::int64_t durationMs =
        transcript && transcript->durationMs > 0 ? transcript->durationMs : probeDurationMs_(file);

    MediaItemRecord record;
    record.id = MediaRepository::key(id);
    record.kind = MediaKind::recording;
    record.createdAt = creationTime(file);
    record.audioRelPath = StorageManager::libraryPath(StorageManager::recordingsFolderName, fileName);
    record.audioSizeBytes = fileSize(file);
    record.durationMs = durationMs;
    record.multichannel = multichannel;
    // The item row is written outside any savepoint, so it stays when the transcript or the
    // analysis fails afterwards.
    MediaRepository::insertMediaItem(connection, record);
    if (transcript)
        atomically(connection, [&] { MediaRepository::saveTranscript(connection, *transcript, id); });

    if (const auto text = readJsonFileContents(sidecar(file, "analysis.json"))) {
        std::optional<MeetingAnalysis> analysis;
        // Just the parsing is guarded. A broken analysis is dropped silently, whereas a database
        // error from saving it below must reach failureOf and end this item's import.
        try {
            analysis = parseBoundedJson(*text).get<MeetingAnalysis>();
        } catch (const std::exception &) {
        }
        if (analysis) {
            // The notes text lives in a different folder under the recording's base name,
            // "standup.md" for "standup.m4a". It is looked up only when the analysis could be
            // parsed. Text that is not valid UTF-8 is dropped, and its path with it, so the two
            // are stored together or not at all.
            std::optional<std::string> markdown = readFileContents(notesFolder_ / (baseName + ".md"));
            if (markdown && !isValidUtf8(*markdown))
                markdown.reset();
            const auto noteRelPath =
                markdown ? std::optional(StorageManager::libraryPath(StorageManager::notesFolderName, baseName + ".md"))
                         : std::nullopt;
            atomically(connection, [&] {
                MediaRepository::saveAnalysis(connection, *analysis, markdown, noteRelPath, std::nullopt, id);
            });
        }
    }

    const auto pendingFile = sidecar(file, "pending.json");
    if (const auto text = readJsonFileContents(pendingFile)) {
        try {
            const auto pending = TranscriptStore::decode<TranscriptStore::PendingTranscription>(*text);
            insertOrReplace(connection, PendingJobRecord{MediaRepository::key(id), pending.jobID,
                                                         secondsSince1970(pending.startedAt), "auto"});
        } catch (const DecodingError &error) {
            // A pending job that cannot be decoded is logged but does not count as a skip; the
            // recording is still counted as imported.
            logger()->error("Failed to decode pending job at {}: {}", pendingFile.string(), error.what());
        }
    }
}

bool DataMigrator::importImport(const fs::path &folder, db::Connection &connection) const
{
    const auto text = readJsonFileContents(folder / "meta.json");
    if (!text)
        return false;
    // Snake case keys are converted before decoding, so "original_relative_path" in the file is
    // read as originalRelativePath. A decoding error is left to the caller, which logs the folder
    // and counts it as skipped.
    const auto meta = parseWithSnakeCaseKeys(*text).get<ImportMeta>();
    const fs::path audioFile = folder / meta.originalRelativePath;
    std::error_code error;
    if (!fs::exists(audioFile, error))
        return false;

    MediaItemRecord record;
    // The import keeps the id from its metadata, stored in lower case whatever case the file uses,
    // and its transcript is saved under the same id.
    record.id = meta.id.lowercase();
    record.kind = MediaKind::import;
    record.createdAt = secondsSince1970(meta.importedAt);
    record.audioRelPath = StorageManager::libraryPath(StorageManager::importsFolderName,
                                                      folder.filename().string() + "/" + meta.originalRelativePath);
    record.audioSizeBytes = fileSize(audioFile);
    record.durationMs = meta.durationMs;
    record.originalFilename = meta.originalFilename;
    MediaRepository::insertMediaItem(connection, record);
    if (const auto transcript = TranscriptStore::load(folder / "transcript.json"))
        atomically(connection, [&] { MediaRepository::saveTranscript(connection, *transcript, meta.id); });
    return true;
}

bool DataMigrator::importDictation(const fs::path &folder, db::Connection &connection) const
{
    const auto text = readJsonFileContents(folder / "transcript.json");
    if (!text)
        return false;
    // Unlike an import's metadata, this file is decoded without converting its keys, which are
    // already in camel case, as in "createdAt".
    const auto dictation = parseBoundedJson(*text).get<DictationTranscript>();
    const fs::path audioFile = folder / "audio.wav";
    std::error_code error;
    if (!fs::exists(audioFile, error))
        return false;

    MediaItemRecord record;
    record.id = dictation.id.lowercase();
    record.kind = MediaKind::dictation;
    record.createdAt = secondsSince1970(dictation.createdAt);
    record.audioRelPath = "dictations/" + folder.filename().string() + "/audio.wav";
    record.audioSizeBytes = fileSize(audioFile);
    // The file gives seconds with a fraction and the database holds whole milliseconds: 2.5
    // becomes 2500.
    record.durationMs = millisecondsFromSeconds(dictation.audioDurationSeconds);
    MediaRepository::insertMediaItem(connection, record);
    atomically(connection, [&] { MediaRepository::saveDictationTranscript(connection, dictation, dictation.id); });
    return true;
}

} // namespace vesk
