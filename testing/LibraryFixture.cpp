/*
 * Builds a library database through DatabaseManager and fills it for tests, with one write per add
 * call. A record made by item() goes in through add(), and its transcript and notes then refer to
 * it by the same id. LibraryHeldElsewhere works apart from that, with a raw SQLite connection that
 * keeps the file locked; its DELETE needs the meta table, so the library has to exist first.
 */
#include "testing/LibraryFixture.h"

#include <stdexcept>

#include <sqlite3.h>

#include "Database/DatabaseManager.h"

namespace vesk::testing {

// The manager is a temporary; the database outlives it through the shared pointer kept here.
LibraryFixture::LibraryFixture(const std::filesystem::path &databaseFile)
    : database_(DatabaseManager(databaseFile).dbQueue())
{
}

MediaItemRecord LibraryFixture::item(const std::string &id, MediaKind kind, double createdAt)
{
    MediaItemRecord record;
    record.id = id;
    record.kind = kind;
    record.createdAt = createdAt;
    // For id "a1" a recording gets "recordings/a1.m4a", while a dictation gets a folder of its
    // own, "dictations/a1/audio.wav".
    const std::string folder = kind == MediaKind::recording ? "recordings"
                               : kind == MediaKind::import  ? "imports"
                                                            : "dictations";
    record.audioRelPath = folder + "/" + id + (kind == MediaKind::dictation ? "/audio.wav" : ".m4a");
    return record;
}

void LibraryFixture::add(const MediaItemRecord &item)
{
    database_->write([&](db::Connection &connection) { insert(connection, item); });
}

void LibraryFixture::addTranscript(const std::string &id, const std::string &model, const std::string &language,
                                   const std::string &plainText, const std::vector<Segment> &segments)
{
    database_->write([&](db::Connection &connection) {
        TranscriptRecord transcript;
        transcript.mediaItemId = id;
        transcript.model = model;
        transcript.language = language;
        transcript.plainText = plainText;
        insert(connection, transcript);
        std::int64_t seq = 0;
        for (const auto &segment : segments) {
            SegmentRecord record;
            record.mediaItemId = id;
            record.seq = seq++;
            record.startMs = segment.startMs;
            record.endMs = segment.endMs;
            record.text = segment.text;
            record.speaker = segment.speaker;
            insert(connection, record);
            // The full-text row takes the segment's row id, so it can be written only after
            // insert() has set record.id.
            connection.prepare("INSERT INTO segment_fts(rowid, text) VALUES (?, ?)")
                .bindAll(*record.id, record.text)
                .run();
        }
    });
}

void LibraryFixture::addNotes(const std::string &id, const std::optional<std::string> &markdown)
{
    database_->write([&](db::Connection &connection) {
        AnalysisRecord analysis;
        analysis.mediaItemId = id;
        analysis.summary = "summary";
        analysis.markdown = markdown;
        insert(connection, analysis);
    });
}

LibraryHeldElsewhere::LibraryHeldElsewhere(const std::filesystem::path &databaseFile)
{
    // Exclusive mode keeps the file lock after COMMIT, and the DELETE makes the transaction a
    // write.
    if (sqlite3_open(databaseFile.c_str(), &handle_) != SQLITE_OK
        || sqlite3_exec(handle_, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM meta; COMMIT", nullptr,
                        nullptr, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the handle is closed.
        const std::string message = sqlite3_errmsg(handle_);
        // The destructor does not run when the constructor throws.
        release();
        throw std::runtime_error("cannot hold the library: " + message);
    }
}

LibraryHeldElsewhere::~LibraryHeldElsewhere()
{
    release();
}

void LibraryHeldElsewhere::release()
{
    // SQLite ignores a null handle, which makes a repeated release harmless.
    sqlite3_close(handle_);
    handle_ = nullptr;
}

} // namespace vesk::testing
