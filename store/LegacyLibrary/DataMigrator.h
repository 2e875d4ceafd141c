#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "Database/Database.h"
#include "Database/MediaRepository.h"

namespace vesk {

/// Brings the older file-based library (audio files with JSON sidecars in the four storage
/// folders) into the library database, once. The files are read in place and never changed;
/// every imported item points at its existing audio file.
///
/// The import is one write transaction that ends by setting the meta value "data_migration_v1"
/// to "completed"; from then on it only reads that value. An item whose import fails is logged
/// and counted as skipped, and the import goes on: its rows written before the failing step
/// stay, and the failing write (a transcript with its segments and full-text rows, or the
/// notes) is taken back whole.
class DataMigrator {
public:
    /// The length of an audio file in whole milliseconds; 0 when the file cannot be opened.
    using DurationProbe = std::function<std::int64_t(const std::filesystem::path &audioFile)>;

    /// The meta key of the completion flag, and its value once the import is done.
    static constexpr std::string_view flagKey = "data_migration_v1";
    static constexpr std::string_view completedValue = "completed";

    /// Whether the import is done in the library of `repository`.
    static bool isDone(MediaRepository &repository);

    DataMigrator(std::filesystem::path recordingsFolder, std::filesystem::path importsFolder,
                 std::filesystem::path dictationsFolder, std::filesystem::path notesFolder,
                 std::shared_ptr<MediaRepository> repository, DurationProbe probeDurationMs);

    /// Imports the older library unless that is done; marks a library that already holds items
    /// as done without looking at any file. Runs on the calling thread and throws the database
    /// error that ends the attempt, which then leaves nothing behind.
    void migrateIfNeeded() const;

private:
    void run() const;
    std::int64_t importRecordings(db::Connection &connection, std::int64_t &skipped) const;
    std::int64_t importImports(db::Connection &connection, std::int64_t &skipped) const;
    std::int64_t importDictations(db::Connection &connection, std::int64_t &skipped) const;
    void importRecording(const std::filesystem::path &file, db::Connection &connection) const;
    bool importImport(const std::filesystem::path &folder, db::Connection &connection) const;
    bool importDictation(const std::filesystem::path &folder, db::Connection &connection) const;

    std::filesystem::path recordingsFolder_;
    std::filesystem::path importsFolder_;
    std::filesystem::path dictationsFolder_;
    std::filesystem::path notesFolder_;
    std::shared_ptr<MediaRepository> repository_;
    DurationProbe probeDurationMs_;
};

} // namespace vesk
