#include "Database/DatabaseManager.h"

#include <system_error>

#include <sqlite3.h>
#include <unistd.h>

#include "Log/Log.h"
#include "Storage/OwnerOnly.h"

namespace vesk {
namespace {

// A schema step; identifier is the key under which a library remembers it, and a string in
// statements may hold several SQL statements separated by semicolons.
struct Migration {
    const char *identifier;
    std::vector<const char *> statements;
};

// Vector order is the order of application. An identifier that is renamed here counts as unapplied
// in existing libraries and would run again, so a schema change belongs in a new entry at the end.
const std::vector<Migration> &migrations()
{
    // v1 makes segment_fts without stored text (content=''); v2 replaces it with one that keeps
    // its text and refills it from segment, with rowid equal to segment.id. A fresh library runs
    // both, and the refill then copies no rows.
    static const std::vector<Migration> all = {
        {"v1",
         {R"(CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE media_item (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('recording','import','dictation')),
    created_at DOUBLE NOT NULL,
    title TEXT,
    audio_rel_path TEXT NOT NULL,
    audio_size_bytes INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    multichannel INTEGER NOT NULL DEFAULT 0,
    original_filename TEXT,
    note_rel_path TEXT
);
CREATE INDEX idx_media_item_kind_created ON media_item(kind, created_at DESC);
CREATE UNIQUE INDEX idx_media_item_audio_rel_path ON media_item(audio_rel_path);
CREATE TABLE transcript (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    model TEXT NOT NULL,
    language TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    created_at DOUBLE NOT NULL,
    plain_text TEXT NOT NULL DEFAULT '',
    transcription_duration_seconds DOUBLE
);
CREATE TABLE segment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    media_item_id TEXT NOT NULL REFERENCES media_item(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    speaker INTEGER,
    sentiment TEXT,
    channel INTEGER
);
CREATE INDEX idx_segment_media_seq ON segment(media_item_id, seq);
CREATE TABLE analysis (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    type TEXT,
    summary TEXT NOT NULL,
    topics_json TEXT NOT NULL DEFAULT '[]',
    action_items_json TEXT NOT NULL DEFAULT '[]',
    markdown TEXT,
    created_at DOUBLE NOT NULL
);
CREATE TABLE pending_job (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    cloud_job_id TEXT NOT NULL,
    started_at DOUBLE NOT NULL,
    language TEXT NOT NULL DEFAULT 'auto'
);)",
          "CREATE VIRTUAL TABLE segment_fts USING fts5(text, content='', tokenize='unicode61 remove_diacritics 2');"}},
        {"v2",
         {"DROP TABLE segment_fts;\n"
          "CREATE VIRTUAL TABLE segment_fts USING fts5(text, tokenize='unicode61 remove_diacritics 2');",
          "INSERT INTO segment_fts(rowid, text) SELECT id, text FROM segment;"}},
        {"v3",
         {"ALTER TABLE media_item ADD COLUMN target_bundle_id TEXT;\n"
          "ALTER TABLE media_item ADD COLUMN target_app_name TEXT;"}},
        {"v4",
         {R"(CREATE TABLE vocabulary_keyword (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    target_bundle_id TEXT NOT NULL,
    keyword TEXT NOT NULL,
    source TEXT NOT NULL CHECK (source IN ('manual','llm')),
    weight REAL NOT NULL DEFAULT 0,
    created_at DOUBLE NOT NULL,
    UNIQUE(target_bundle_id, keyword)
);
CREATE INDEX idx_vocab_app_weight ON vocabulary_keyword(target_bundle_id, weight DESC);)"}},
        {"v5", {"ALTER TABLE analysis ADD COLUMN instructions TEXT;"}},
    };
    return all;
}

constexpr const char *migrationsTable = "schema_migrations";

void migrate(db::Database &database)
{
    database.write([](db::Connection &connection) {
        connection.execute(std::string("CREATE TABLE IF NOT EXISTS ") + migrationsTable +
                           " (identifier TEXT NOT NULL PRIMARY KEY)");
    });
    for (const auto &migration : migrations()) {
        // The lookup, the schema change and the bookkeeping row share one write, so a throw inside
        // it undoes them together. If v4 fails, v1 to v3 remain recorded and the next opening
        // starts again at v4.
        database.write([&](db::Connection &connection) {
            auto applied = connection.prepare(std::string("SELECT 1 FROM ") + migrationsTable +
                                              " WHERE identifier = ?");
            applied.bindAll(migration.identifier);
            if (applied.step())
                return;
            for (const char *statement : migration.statements)
                connection.execute(statement);
            // Look for foreign-key violations before the migration commits.
            auto check = connection.prepare("PRAGMA foreign_key_check");
            if (check.step())
                throw db::DatabaseError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY,
                                        std::string("foreign key violation after migration ") +
                                            migration.identifier);
            connection.prepare(std::string("INSERT INTO ") + migrationsTable + " (identifier) VALUES (?)")
                .bindAll(migration.identifier)
                .run();
        });
    }
}

} // namespace

std::vector<std::string> DatabaseManager::migrationIdentifiers()
{
    std::vector<std::string> identifiers;
    for (const auto &migration : migrations())
        identifiers.emplace_back(migration.identifier);
    return identifiers;
}

DatabaseManager::DatabaseManager(const std::filesystem::path &databaseURL)
{
    std::error_code error;
    createOwnerOnlyFolders(databaseURL.parent_path(), error);
    if (error)
        throw std::filesystem::filesystem_error("cannot create the database folder", databaseURL.parent_path(),
                                                error);
    // SQLite makes the write-ahead log and shared-memory files with the database file's mode:
    // a new database is made owner-only before SQLite opens it. An existing one is left as it
    // is, and a file that cannot be made here is reported by the open below.
    if (const int fd = createOwnerOnlyFile(databaseURL); fd >= 0)
        ::close(fd);

    dbQueue_ = db::Database::open(databaseURL, db::Database::Mode::readWrite, [](db::Connection &connection) {
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // set here, before migrate() begins its writes; with it off, ON DELETE CASCADE would do
        // nothing.
        connection.execute("PRAGMA foreign_keys = ON");
        connection.execute("PRAGMA journal_mode=WAL");
    });
    migrate(*dbQueue_);

    static const auto log = log::logger("com.getvesk.database", "DatabaseManager");
    // Only the file name is logged, not the folder it lies in.
    log->info("Database ready at {}", databaseURL.filename().string());
}

} // namespace vesk
