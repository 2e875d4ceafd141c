#pragma once

#include <array>
#include <filesystem>
#include <memory>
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

private:
    std::variant<ImportedItem, ImportError> run(const std::filesystem::path &source,
                                                const std::filesystem::path &importsFolder);
    std::int64_t probeDurationMs(const std::filesystem::path &file);

    MediaRepository &repository_;
    std::shared_ptr<spdlog::logger> log_;
    QThreadPool worker_;
};

} // namespace vesk
