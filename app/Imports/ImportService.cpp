/*
 * Copies an outside media file into its own folder, measures the copy and records it in the
 * library, undoing the folder when a step fails. The job runs on a one-thread pool and hands its
 * ImportError back as a value, which the awaiting coroutine throws. Folders under way are tracked
 * twice: in a locked set for a quit of this process, and by a marker file for a later run.
 * Quitting also sets a flag that is checked both before the folder is made and before the row is
 * inserted.
 */
#include "Imports/ImportService.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Log/Log.h"
#include "Models/UnicodeText.h"
#include "Platform/Media/MediaDuration.h"
#include "Platform/Media/MediaError.h"
#include "Storage/OwnerOnly.h"
#include "Storage/StorageManager.h"

namespace vesk {

namespace {

// A type listed here only changes which error validate() throws; the supported lists are searched
// first and win.
constexpr std::array knownUnsupportedTypes{"webm", "mkv", "ogg", "opus", "flac", "wma"};

template<typename List>
bool listed(const List &list, const std::string &ext)
{
    return std::find(list.begin(), list.end(), ext) != list.end();
}

} // namespace

ImportService::ImportService(MediaRepository &repository)
    : repository_(repository)
    , log_(log::logger("com.getvesk.import", "ImportService"))
{
    worker_.setMaxThreadCount(1);
}

ImportService::~ImportService()
{
    worker_.waitForDone();
}

void ImportService::validate(const std::string &ext)
{
    if (listed(ImportService::supportedAudio, ext) || listed(ImportService::supportedVideo, ext))
        return;
    if (listed(knownUnsupportedTypes, ext))
        throw ImportError::knownUnsupported(ext);
    throw ImportError::unsupported(ext);
}

// The paths come by value so that the suspended coroutine owns them; the job in turn captures its
// own copies.
QCoro::Task<ImportedItem> ImportService::importFile(std::filesystem::path source, std::filesystem::path importsFolder)
{
    QFuture<std::variant<ImportedItem, ImportError>> future =
        QtConcurrent::run(&worker_, [this, source, importsFolder] { return run(source, importsFolder); });
    std::variant<ImportedItem, ImportError> result = co_await future;
    if (auto *error = std::get_if<ImportError>(&result))
        throw *error;
    co_return std::get<ImportedItem>(std::move(result));
}

std::variant<ImportedItem, ImportError> ImportService::run(const std::filesystem::path &source,
                                                           const std::filesystem::path &importsFolder)
{
    try {
        std::string ext = source.extension().string();
        // extension() includes the dot: "Talk.MOV" gives ".MOV", then "mov". A name without an
        // extension stays empty and validate() refuses it.
        if (!ext.empty())
            ext.erase(0, 1);
        ext = lowercased(ext);
        validate(ext);

        std::error_code error;
        if (!std::filesystem::exists(source, error))
            throw ImportError::sourceMissing();

        const Uuid id = Uuid::random();
        const std::filesystem::path folder = importsFolder / id.uppercase();
        // A false result with error still clear means that closed_ was set, hence the second text.
        if (!beginFolder(folder, error))
            throw ImportError::copyFailed(error ? error.message() : "the application is quitting");
        // Removes the new import's folder when the import ends in any other way than committed.
        struct FolderCleanup {
            ImportService &service;
            const std::filesystem::path &folder;
            bool committed = false;
            ~FolderCleanup()
            {
                // The folder stays in unfinished_ until it is gone, so a quit in between still
                // finds it. After a commit it is already out of the set and endFolder() changes
                // nothing.
                if (!committed) {
                    std::error_code ignored;
                    std::filesystem::remove_all(folder, ignored);
                }
                service.endFolder(folder);
            }
        } cleanup{*this, folder};

        const std::string originalFilename = source.filename().string();
        const std::string copyName = "original." + ext;
        const std::filesystem::path destination = folder / copyName;
        copyToOwnerOnlyFile(source, destination, error);
        if (error)
            throw ImportError::copyFailed(error.message());

        // Also the first look at the content, since validate() judged the name alone. It reads the
        // copy, the file the library keeps.
        const std::int64_t durationMs = probeDurationMs(destination);

        const Timestamp importedAt = now();
        const auto size = std::filesystem::file_size(destination, error);

        MediaItemRecord record;
        record.id = id.lowercase();
        record.kind = MediaKind::import;
        record.createdAt = secondsSince1970(importedAt);
        record.audioRelPath =
            StorageManager::libraryPath(StorageManager::importsFolderName, id.uppercase() + "/" + copyName);
        // On failure file_size() returns the largest unsigned value, so the size is recorded as 0
        // instead and the import goes on.
        record.audioSizeBytes = error ? 0 : std::int64_t(size);
        record.durationMs = durationMs;
        record.multichannel = false;
        record.originalFilename = originalFilename;
        {
            // Listed and no longer unfinished in one step: quitting cannot remove the folder of
            // an import whose row is already in the library.
            std::lock_guard lock(foldersLock_);
            // The process may have begun to quit during the copy. The folder is then already
            // removed, and a row would point at nothing.
            if (closed_)
                throw ImportError::copyFailed("the application is quitting");
            try {
                repository_.insertMediaItem(record);
            } catch (const std::exception &insertError) {
                // Unwinding releases foldersLock_ before the cleanup object's destructor locks it
                // again in endFolder(). That is why the lock has an inner scope; std::mutex cannot
                // be locked twice by one thread.
                throw ImportError::writeMetaFailed(insertError.what());
            }
            unfinished_.erase(folder);
            // Harmless when it stays: the folder has its row now, which keeps it.
            if (!std::filesystem::remove(folder / unfinishedMarker, error) && error)
                log_->warn("Import marker not removed from {}: {}", folder.string(), error.message());
        }
        cleanup.committed = true;
        log_->info("Imported {} → {} ({} ms)", originalFilename, id.uppercase(), durationMs);

        ImportedItem item;
        item.id = id;
        item.directoryURL = folder;
        item.originalFilename = QString::fromStdString(originalFilename);
        item.originalURL = destination;
        item.importedAt = importedAt;
        item.durationMs = durationMs;
        return item;
    } catch (const ImportError &error) {
        // The cleanup object was destroyed before this handler began, so the folder has been dealt
        // with when the caller sees the error.
        return error;
    }
}

bool ImportService::beginFolder(const std::filesystem::path &folder, std::error_code &error)
{
    std::lock_guard lock(foldersLock_);
    if (closed_)
        return false;
    // Creating and registering happen under one lock, so removeUnfinishedImports() cannot run
    // between them and miss the folder.
    createOwnerOnlyFolders(folder, error);
    if (error)
        return false;
    // Marks the folder as an import under way until its row is in the library, so that only
    // such folders are ever taken for leftovers.
    prepareOwnerOnlyFile(folder / unfinishedMarker, error);
    // Without its marker the folder would never count as a leftover later, so it is removed at
    // once.
    if (error) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return false;
    }
    unfinished_.insert(folder);
    return true;
}

void ImportService::endFolder(const std::filesystem::path &folder)
{
    std::lock_guard lock(foldersLock_);
    unfinished_.erase(folder);
}

void ImportService::removeUnfinishedImports()
{
    std::lock_guard lock(foldersLock_);
    closed_ = true;
    for (const auto &folder : unfinished_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::size_t ImportService::removeAbandonedImports(const std::filesystem::path &importsFolder,
                                                   MediaRepository &repository)
{
    const auto log = log::logger("com.getvesk.import", "ImportService");
    std::set<std::string> paths;
    try {
        // Without the rows every marked folder would look unreferenced, so a failed read removes
        // nothing.
        paths = repository.existingAudioRelPaths(MediaKind::import);
    } catch (const std::exception &error) {
        log->error("removing unfinished imports failed: {}", error.what());
        return 0;
    }
    // A path starting with the prefix sorts at or after it, so the first one from there decides.
    // The closing slash keeps folder "AB" from matching "imports/ABC/original.mp4".
    const auto referenced = [&paths](const std::string &name) {
        const std::string prefix = StorageManager::libraryPath(StorageManager::importsFolderName, name + "/");
        const auto next = paths.lower_bound(prefix);
        return next != paths.end() && next->starts_with(prefix);
    };
    const auto cutoff = std::filesystem::file_time_type::clock::now() - abandonedAfter;
    std::size_t removed = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(importsFolder, error)) {
        std::error_code entryError;
        // is_directory() follows links, so links need their own test. The library is asked as well
        // because a crash between the insert and the marker's removal leaves a marked folder that
        // has a row.
        if (!entry.is_directory(entryError) || entry.is_symlink(entryError)
            || !std::filesystem::exists(entry.path() / unfinishedMarker, entryError)
            || referenced(entry.path().filename().string()))
            continue;
        const auto changed = std::filesystem::last_write_time(entry.path(), entryError);
        if (entryError || changed > cutoff)
            continue;
        // On failure remove_all() returns the largest unsigned value, which is also above 0, so
        // the error must be checked too.
        if (std::filesystem::remove_all(entry.path(), entryError) > 0 && !entryError)
            ++removed;
    }
    if (removed > 0)
        log->info("Removed {} unfinished import folder(s) left by an earlier run", removed);
    return removed;
}

std::int64_t ImportService::probeDurationMs(const std::filesystem::path &file)
{
    try {
        return media::mediaDurationMs(file);
    } catch (const media::MediaError &error) {
        log_->error("Duration probe failed: {}", error.what());
        throw ImportError::probeDurationFailed();
    }
}

} // namespace vesk
