#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Database/Database.h"
#include "Database/Records.h"

namespace vesk::testing {

/// A library database created and migrated the way the application does it, filled with
/// plain inserts. The connection stays open (as the running application's would) until the
/// fixture goes away.
class LibraryFixture {
public:
    struct Segment {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::string text;
        std::optional<std::int64_t> speaker;
    };

    explicit LibraryFixture(const std::filesystem::path &databaseFile);

    /// An item record with its audio under the kind's folder, named after the id.
    static MediaItemRecord item(const std::string &id, MediaKind kind, double createdAt);

    void add(const MediaItemRecord &item);
    /// The transcript row, its segments in order and one full-text row per segment.
    void addTranscript(const std::string &id, const std::string &model, const std::string &language,
                       const std::string &plainText, const std::vector<Segment> &segments);
    void addNotes(const std::string &id, const std::optional<std::string> &markdown);

    db::Database &database() { return *database_; }

private:
    std::shared_ptr<db::Database> database_;
};

/// Another program's connection that holds the library file locked, readers shut out too
/// (exclusive locking mode, kept after one write), for longer than any lock is waited for,
/// until release() or its end. Throws std::runtime_error when it cannot take the lock.
class LibraryHeldElsewhere {
public:
    explicit LibraryHeldElsewhere(const std::filesystem::path &databaseFile);
    ~LibraryHeldElsewhere();
    LibraryHeldElsewhere(const LibraryHeldElsewhere &) = delete;
    LibraryHeldElsewhere &operator=(const LibraryHeldElsewhere &) = delete;

    /// Closes the connection, which ends the lock; a second call does nothing.
    void release();

private:
    sqlite3 *handle_ = nullptr;
};

} // namespace vesk::testing
