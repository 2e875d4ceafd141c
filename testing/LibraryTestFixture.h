#pragma once

// Shared by the store's tests: a library database in a temporary folder.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

/// Runs SQL text on a database file of its own connection (not the library's).
inline void runSql(const std::filesystem::path &file, const std::string &sql)
{
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
    char *error = nullptr;
    const int result = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(handle);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

inline std::string readFile(const std::filesystem::path &file)
{
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

/// Runs a query on the connection and returns the first column of its first row as text.
inline std::string scalar(db::Database &database, const std::string &sql)
{
    return database.read([&](db::Connection &connection) {
        auto statement = connection.prepare(sql);
        return statement.step() ? statement.row().text(0) : std::string("<no row>");
    });
}

inline MediaItemRecord itemRecord(const Uuid &id, MediaKind kind, double createdAt, const std::string &path)
{
    MediaItemRecord record;
    record.id = id.lowercase();
    record.kind = kind;
    record.createdAt = createdAt;
    record.audioRelPath = path;
    return record;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<DatabaseManager>(databaseFile());
        repository = std::make_unique<MediaRepository>(manager->dbQueue());
    }

    std::filesystem::path databaseFile() const { return folder.path() / "vesk.sqlite"; }
    db::Database &database() { return *manager->dbQueue(); }

    Uuid addItem(MediaKind kind = MediaKind::recording, double createdAt = 1000)
    {
        const Uuid id = Uuid::random();
        repository->insertMediaItem(itemRecord(id, kind, createdAt, "recordings/" + id.uppercase() + ".m4a"));
        return id;
    }

    TemporaryFolder folder;
    std::unique_ptr<DatabaseManager> manager;
    std::unique_ptr<MediaRepository> repository;
};

} // namespace vesk::testing
