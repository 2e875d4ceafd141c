#pragma once

#include <array>
#include <filesystem>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include <QThreadPool>

#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "Database/MediaRepository.h"
#include "Imports/ImportedItem.h"
#include "Imports/ImportError.h"

namespace vesk {

/// Brings an outside audio or video file into the library: checks its type, copies it into
/// a folder of its own under the imports folder ("<UUID>/original.<ext>"), measures its
/// duration and records it as an import item. The source is never changed. An import either
/// completes or leaves neither folder nor item behind. Imports run one at a time on the
/// service's own worker thread, off the UI thread.
class ImportService {
public:
    explicit ImportService(MediaRepository &repository);
    ~ImportService();

    /// Imports `source` into a new folder inside `importsFolder` (the storage root's "imports"
    /// folder: the library records the copy as "imports/…"). Throws ImportError.
    QCoro::Task<ImportedItem> importFile(std::filesystem::path source, std::filesystem::path importsFolder);

    /// The extensions (lower case, no dot) of the files it takes.
    static constexpr std::array<const char *, 6> supportedAudio{"m4a", "mp3", "wav", "aac", "aiff", "caf"};
    static constexpr std::array<const char *, 3> supportedVideo{"mp4", "mov", "m4v"};

    /// Throws the ImportError for an extension (lower case, no dot) that cannot be imported.
    static void validate(const std::string &ext);

    /// For the end of the process, which does not wait for imports under way: removes their
    /// folders, and no import starts a new one afterwards. Any thread.
    void removeUnfinishedImports();

    /// How old a folder without a library row must be before removeAbandonedImports() takes it
    /// for the leftover of an import that never finished (rather than one still under way).
    static constexpr std::chrono::minutes abandonedAfter{1};
    /// The file inside an import's folder while the import is under way: removed once its row
    /// is in the library. Only a folder holding it is ever removed as a leftover.
    static constexpr const char *unfinishedMarker = ".unfinished";

    /// Removes the folders inside `importsFolder` that hold the unfinished marker, that no
    /// import item of the library refers to and that were last changed more than abandonedAfter
    /// ago: what an import cut off by a crash or a kill left behind. Returns how many it removed; logs the number when any, and
    /// a failure to read the library (then removing nothing).
    static std::size_t removeAbandonedImports(const std::filesystem::path &importsFolder,
                                              MediaRepository &repository);

private:
    std::variant<ImportedItem, ImportError> run(const std::filesystem::path &source,
                                                const std::filesystem::path &importsFolder);
    std::int64_t probeDurationMs(const std::filesystem::path &file);

    /// Registers the folder of a new import and creates it; false once the process is ending.
    bool beginFolder(const std::filesystem::path &folder, std::error_code &error);
    void endFolder(const std::filesystem::path &folder);

    MediaRepository &repository_;
    std::shared_ptr<spdlog::logger> log_;
    std::mutex foldersLock_;   // guards unfinished_ and closed_
    std::set<std::filesystem::path> unfinished_;
    bool closed_ = false;
    QThreadPool worker_;
};

} // namespace vesk
