#pragma once

#include <filesystem>
#include <memory>

#include "Database/Database.h"

namespace vesk {

/// Opens the library database for the application, the only writer: creates the file (mode
/// 0600, which its journal files take too) and its folder (0700) when missing, switches it to
/// write-ahead logging with foreign keys enforced, and applies the schema migrations "v1" to
/// "v5" that it has not seen yet, each in its own transaction. Throws the first error met;
/// nothing is retried or repaired.
class DatabaseManager {
public:
    explicit DatabaseManager(const std::filesystem::path &databaseURL);

    const std::shared_ptr<db::Database> &dbQueue() const { return dbQueue_; }

    /// The identifiers of the migrations, in the order they are applied.
    static std::vector<std::string> migrationIdentifiers();

private:
    std::shared_ptr<db::Database> dbQueue_;
};

} // namespace vesk
