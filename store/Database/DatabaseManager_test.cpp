/*
 * Checks what opening a library does to the disk and the schema: files and modes, migrations
 * applied from nothing or from an older state, failures, and the constraints the tables enforce.
 * The DatabaseManager tests work in temporary folders, build a manager on a path there and mostly
 * read the result back with plain SQL through scalar() or appliedMigrations(). The manager does
 * its work in the constructor, so a log sink has to be in place, and a prepared file written,
 * before one is built.
 */
#include "Database/DatabaseManager.h"

#include <fstream>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "testing/FileModes.h"
#include "testing/LibraryTestFixture.h"
#include "testing/TestEnvironment.h"

namespace vesk {
namespace {

using testing::runSql;
using testing::scalar;

// Reads the identifiers in text order, which equals the order of application for v1 to v5; a "v10"
// would sort between "v1" and "v2", and the comparison with migrationIdentifiers() would then
// fail.
std::vector<std::string> appliedMigrations(db::Database &database)
{
    return database.read([](db::Connection &connection) {
        std::vector<std::string> identifiers;
        auto statement = connection.prepare("SELECT identifier FROM schema_migrations ORDER BY identifier");
        while (statement.step())
            identifiers.push_back(statement.row().text(0));
        return identifiers;
    });
}

// Registers a memory sink for its own lifetime. The sink's initializer runs before the constructor
// body although it is declared last, so addSink() gets a finished object.
class LogCapture {
public:
    LogCapture() { log::addSink(sink); }
    ~LogCapture() { log::removeSink(sink); }
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
};

// Read when a test needs it: the test program also runs without CTest's environment, to list its tests.
std::string v1Fixture()
{
    return testing::readFile(testing::environmentPath("VESK_STORE_TESTDATA") + "/library-v1.sql");
}

} // namespace

TEST(DatabaseManager, AFreshLibraryGetsEveryMigrationInWalModeWithForeignKeys)
{
    testing::TemporaryFolder folder;
    LogCapture logs;
    const auto file = folder.path() / "not-yet" / "vesk.sqlite";

    DatabaseManager manager(file);

    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(appliedMigrations(*manager.dbQueue()), DatabaseManager::migrationIdentifiers());
    // The literal list pins the identifiers themselves; both sides of the comparison above stem
    // from migrations().
    EXPECT_EQ(DatabaseManager::migrationIdentifiers(), (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5"}));
    EXPECT_EQ(scalar(*manager.dbQueue(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*manager.dbQueue(), "PRAGMA foreign_keys"), "1");
    EXPECT_TRUE(logs.sink->contains("Database ready at vesk.sqlite"));
}

// Under the usual umask a new database, its folder and the journal files SQLite makes beside
// it are the owner's alone; an existing database is opened as it is.
TEST(DatabaseManager, ANewDatabaseAndItsJournalFilesAreOwnerOnly)
{
    testing::TemporaryFolder folder;
    testing::ScopedUmask usual;
    const auto file = folder.path() / "not-yet" / "vesk.sqlite";
    {
        DatabaseManager manager(file);
        // A write while the manager is open makes sure that the -wal and -shm files exist; SQLite
        // normally removes them when the last connection closes, so the modes are read inside this
        // block.
        MediaRepository(manager.dbQueue()).setMeta("k", "v");
        EXPECT_EQ(testing::modeOf(folder.path() / "not-yet"), 0700);
        for (const char *name : {"vesk.sqlite", "vesk.sqlite-wal", "vesk.sqlite-shm"})
            EXPECT_EQ(testing::modeOf(folder.path() / "not-yet" / name), 0600) << name;
    }

    std::filesystem::permissions(file, std::filesystem::perms(0640));
    DatabaseManager reopened(file);
    EXPECT_EQ(testing::modeOf(file), 0640);
    EXPECT_EQ(MediaRepository(reopened.dbQueue()).meta("k"), "v");
}

TEST(DatabaseManager, TheSchemaHasItsDeclaredTypesIndexesAndTokenizer)
{
    testing::TemporaryFolder folder;
    DatabaseManager manager(folder.path() / "vesk.sqlite");
    auto &database = *manager.dbQueue();

    const std::vector<std::pair<std::string, std::string>> columns = {
        {"media_item", "created_at DOUBLE"},     {"media_item", "target_bundle_id TEXT"},
        {"media_item", "target_app_name TEXT"},  {"transcript", "transcription_duration_seconds DOUBLE"},
        {"segment", "speaker INTEGER"},           {"analysis", "instructions TEXT"},
        {"vocabulary_keyword", "weight REAL"},    {"pending_job", "language TEXT"},
    };
    for (const auto &[table, column] : columns) {
        // Splits at the first space: "created_at DOUBLE" has it at index 10, which gives the name
        // "created_at" and the type "DOUBLE".
        const auto name = column.substr(0, column.find(' '));
        const auto type = column.substr(column.find(' ') + 1);
        EXPECT_EQ(scalar(database, "SELECT type FROM pragma_table_info('" + table + "') WHERE name = '" + name + "'"),
                  type)
            << table << "." << name;
    }
    for (const char *index : {"idx_media_item_kind_created", "idx_media_item_audio_rel_path", "idx_segment_media_seq",
                              "idx_vocab_app_weight"})
        EXPECT_EQ(scalar(database, std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '") +
                                       index + "'"),
                  "1")
            << index;
    EXPECT_NE(scalar(database, "SELECT sql FROM sqlite_master WHERE name = 'segment_fts'")
                  .find("tokenize='unicode61 remove_diacritics 2'"),
              std::string::npos);
}

TEST(DatabaseManager, OpeningAgainRunsNothingAndStillReportsReady)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "vesk.sqlite";
    {
        DatabaseManager first(file);
        first.dbQueue()->write([](db::Connection &c) { c.execute("INSERT INTO meta VALUES ('k', 'v')"); });
    }
    // Added only after the first opening, so the ready line found below must come from the second.
    LogCapture logs;
    DatabaseManager second(file);
    // Had v1 run again, its CREATE TABLE meta would have failed on the existing table and the
    // constructor would have thrown.
    EXPECT_EQ(appliedMigrations(*second.dbQueue()).size(), 5u);
    EXPECT_EQ(scalar(*second.dbQueue(), "SELECT value FROM meta WHERE key = 'k'"), "v");
    EXPECT_TRUE(logs.sink->contains("Database ready at vesk.sqlite"));
}

TEST(DatabaseManager, AnOlderLibraryIsBroughtUpToDateWithItsDataAndIndexedText)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "vesk.sqlite";
    // The fixture has to record v1 in schema_migrations along with its tables; otherwise v1 would
    // run again and fail on them.
    runSql(file, v1Fixture());

    DatabaseManager manager(file);
    auto &database = *manager.dbQueue();

    EXPECT_EQ(appliedMigrations(database).size(), 5u);
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM media_item"), "2");
    EXPECT_EQ(scalar(database, "SELECT title FROM media_item WHERE audio_rel_path = 'recordings/standup.m4a'"),
              "Standup");
    EXPECT_EQ(scalar(database, "SELECT value FROM meta WHERE key = 'note'"), "kept");
    // The refilled full-text table stores its own text under each segment's id, and a word
    // written without its diacritics finds the one written with them.
    EXPECT_EQ(scalar(database, "SELECT count(*) FROM segment_fts f JOIN segment s ON s.id = f.rowid "
                               "WHERE f.text = s.text"),
              "2");
    // MATCH searches the index while the text comes from segment, so this also shows that the
    // rowid leads back to the right segment.
    EXPECT_EQ(scalar(database, "SELECT s.text FROM segment_fts JOIN segment s ON s.id = segment_fts.rowid "
                               "WHERE segment_fts MATCH 'koln'"),
              "Grüße aus Köln");
}

TEST(DatabaseManager, AFailingMigrationLeavesTheLibraryAtThePreviousOne)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "vesk.sqlite";
    // A table in the way of "v4".
    runSql(file, v1Fixture() + "CREATE TABLE vocabulary_keyword (x TEXT);");

    // v2 and v3 commit first, then v4 fails at CREATE TABLE vocabulary_keyword, and the exception
    // leaves the loop before v5.
    EXPECT_THROW(DatabaseManager manager(file), db::DatabaseError);

    // Opened directly and read-only: a manager would try v4 again.
    auto database = db::Database::open(file, db::Database::Mode::readOnly);
    EXPECT_EQ(appliedMigrations(*database), (std::vector<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(scalar(*database, "SELECT count(*) FROM pragma_table_info('media_item') WHERE name = 'target_app_name'"),
              "1");
    // The single column is x of the obstructing table; v4's own table would have six.
    EXPECT_EQ(scalar(*database, "SELECT count(*) FROM pragma_table_info('vocabulary_keyword')"), "1");
}

TEST(DatabaseManager, AFileThatIsNotADatabaseIsRefused)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "vesk.sqlite";
    // The temporary stream is closed at the end of this statement, so all 8192 bytes are in the
    // file before the manager opens it.
    std::ofstream(file) << std::string(8192, 'x');
    EXPECT_THROW(DatabaseManager manager(file), db::DatabaseError);
}

TEST(DatabaseManager, AFolderThatCannotBeCreatedIsReported)
{
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "occupied") << "a file";
    // A regular file stands where the folder should be, so creation fails before SQLite is
    // involved, hence filesystem_error and not DatabaseError.
    EXPECT_THROW(DatabaseManager manager(folder.path() / "occupied" / "vesk.sqlite"), std::filesystem::filesystem_error);
}

class SchemaRules : public testing::LibraryTest {};

TEST_F(SchemaRules, ConstraintsHoldAndDeletionCascadesExceptToTheFullTextTable)
{
    // Passes only when the statement is refused for a constraint: acceptance is a failure, and so
    // is another SQL error such as a mistyped column.
    auto mustFail = [&](const std::string &sql) {
        try {
            database().write([&](db::Connection &c) { c.execute(sql); });
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const db::DatabaseError &error) {
            EXPECT_TRUE(error.isConstraintViolation()) << sql << ": " << error.what();
        }
    };
    // 'Term' and 'term' are both accepted because the UNIQUE constraint compares case-sensitively.
    database().write([](db::Connection &c) {
        c.execute("INSERT INTO media_item (id, kind, created_at, audio_rel_path) VALUES ('a', 'recording', 1, 'x.m4a');"
                  "INSERT INTO transcript (media_item_id, model, language, created_at) VALUES ('a', 'm', 'en', 1);"
                  "INSERT INTO segment (media_item_id, seq, start_ms, end_ms, text) VALUES ('a', 0, 0, 1, 'hi');"
                  "INSERT INTO segment_fts (rowid, text) SELECT id, text FROM segment;"
                  "INSERT INTO analysis (media_item_id, summary, created_at) VALUES ('a', 's', 1);"
                  "INSERT INTO pending_job (media_item_id, cloud_job_id, started_at) VALUES ('a', 'j', 1);"
                  "INSERT INTO vocabulary_keyword (target_bundle_id, keyword, source, created_at) "
                  "VALUES ('app', 'Term', 'manual', 1), ('app', 'term', 'llm', 1);");
    });
    // In turn: a kind with a wrong capital, an audio path already taken by 'a', an unknown source,
    // and a media item that does not exist.
    mustFail("INSERT INTO media_item (id, kind, created_at, audio_rel_path) VALUES ('b', 'Recording', 1, 'y.m4a')");
    mustFail("INSERT INTO media_item (id, kind, created_at, audio_rel_path) VALUES ('b', 'import', 1, 'x.m4a')");
    mustFail("INSERT INTO vocabulary_keyword (target_bundle_id, keyword, source, created_at) "
             "VALUES ('app', 'x', 'user', 1)");
    mustFail("INSERT INTO transcript (media_item_id, model, language, created_at) VALUES ('nobody', 'm', 'en', 1)");

    database().write([](db::Connection &c) { c.execute("DELETE FROM media_item WHERE id = 'a'"); });
    for (const char *table : {"transcript", "segment", "analysis", "pending_job"})
        EXPECT_EQ(scalar(database(), std::string("SELECT count(*) FROM ") + table), "0") << table;
    // segment_fts has no foreign key, so the deleted segment's text stays in it;
    // vocabulary_keyword refers to no media item and keeps both rows.
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment_fts"), "1");
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM vocabulary_keyword"), "2");
}

} // namespace vesk
