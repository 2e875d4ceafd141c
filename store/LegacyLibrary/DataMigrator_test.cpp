/*
 * Runs the import against real files in a test folder and a real database, then checks rows, log
 * messages and which files had their length probed. The fixture writes a library of whole and
 * damaged entries, builds a migrator whose probe is a stub, and collects log output in a memory
 * sink. The tests cover a full import and a second start, an empty and a populated database,
 * writes refused in the middle of an item, and a refused final write. Refusals come from SQL
 * triggers, so the failing statement is chosen exactly and the code under test runs unchanged.
 */
#include "LegacyLibrary/DataMigrator.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "Storage/StorageManager.h"
#include "testing/LibraryTestFixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::runSql;
using testing::scalar;

// Both ids are in upper case on purpose, while the database holds them in lower case. importId is
// also given to one dictation to provoke a clash.
const char *importId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
const char *dictationId = "0B7F4C1E-2D3A-4B5C-8D9E-1F2A3B4C5D6E";

void write(const fs::path &file, const std::string &contents)
{
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before the migrator reads them. Binary mode keeps the byte counts exact for the size checks.
    std::ofstream(file, std::ios::binary) << contents;
}

// Builds a transcript sidecar with a single segment. The length is a parameter because 0 has to
// send the migrator to the probe.
std::string transcriptJson(std::int64_t durationMs, const std::string &text)
{
    return nlohmann::json{{"model", "base"},
                          {"language", "en"},
                          {"duration_ms", durationMs},
                          {"created_at", "2025-01-31T14:05:09Z"},
                          {"segments", {{{"start_ms", 0}, {"end_ms", 900}, {"text", text}, {"speaker", 0}}}}}
        .dump();
}

// Leaving out the duration gives metadata that parses as JSON but fails to decode, which makes the
// import count as skipped.
std::string importMetaJson(const std::string &id, const std::string &relativePath, bool withDuration = true)
{
    nlohmann::json json = {{"id", id},
                           {"original_filename", "Talk.mp3"},
                           {"original_relative_path", relativePath},
                           {"imported_at", "2025-02-01T10:00:00Z"}};
    if (withDuration)
        json["duration_ms"] = 61000;
    return json.dump();
}

// The keys are in camel case here, unlike in the other sidecars. The 2.5 seconds must arrive as
// 2500 milliseconds.
std::string dictationJson(const std::string &id)
{
    return nlohmann::json{{"id", id},
                          {"createdAt", "2025-03-01T08:00:00Z"},
                          {"text", "Dear team"},
                          {"language", "en"},
                          {"audioDurationSeconds", 2.5},
                          {"transcriptionDurationSeconds", 0.75}}
        .dump();
}

// Joins the library set up by the base class with a storage folder, a log sink and a record of
// probed files. migrator() returns a new object each time, so calling it twice in a test stands
// for two starts of the program on the same database.
class DataMigratorTest : public testing::LibraryTest {
protected:
    void SetUp() override
    {
        // The base class must be set up first, because the repository is built from its manager.
        LibraryTest::SetUp();
        sharedRepository = std::make_shared<MediaRepository>(manager->dbQueue());
        log::addSink(sink);
    }
    // Takes the sink out again so that messages logged by later tests do not go to it.
    void TearDown() override { log::removeSink(sink); }

    DataMigrator migrator()
    {
        return DataMigrator(storage.recordingsFolder(), storage.importsFolder(), storage.dictationsFolder(),
                            storage.notesFolder(), sharedRepository, [this](const fs::path &file) {
                                // The stub notes each file it is asked about and answers 4321, a
                                // length that appears in none of the sidecars, so a stored 4321
                                // can only come from here. It holds a pointer to the fixture, so
                                // the migrator must not outlive the test.
                                probed.insert(file.filename().string());
                                return std::int64_t(4321);
                            });
    }

    /// A few recordings with sidecars, import folders and dictation folders, some of them broken.
    void writeOlderLibrary()
    {
        const auto recordings = storage.recordingsFolder();
        write(recordings / "standup.m4a", "standup audio");
        write(recordings / "standup.json", transcriptJson(5000, "Good morning"));
        write(recordings / "standup.meta.json", R"({"multichannel": true})");
        write(recordings / "standup.analysis.json",
              R"({"title": "Weekly sync", "summary": "Plans", "topics": [], "action_items": ["Ship it"]})");
        write(recordings / "standup.pending.json", R"({"job_id": "cloud-7", "started_at": "2025-01-31T14:05:09Z"})");
        write(storage.notesFolder() / "standup.md", "# Weekly sync");
        // With a transcript length of 0 this recording must be probed, and its analysis has no
        // notes file to go with it.
        write(recordings / "zero.m4a", "zero");
        write(recordings / "zero.json", transcriptJson(0, "Nothing"));
        write(recordings / "zero.analysis.json", R"({"summary": "No notes file", "topics": [], "action_items": []})");
        write(recordings / "broken.m4a", "broken");
        // The closing brace is missing, so the transcript cannot be parsed and the recording is
        // imported without it.
        write(recordings / "broken.json", R"({"model": "base", "language": "en", "duration_ms": 5)");
        write(recordings / "broken.meta.json", "{}");
        // The fraction of a second makes the date unreadable to the decoder; the job is lost but
        // the recording stays.
        write(recordings / "broken.pending.json", R"({"job_id": "cloud-8", "started_at": "2025-01-31T14:05:09.5Z"})");
        // Four recordings count: standup, zero, broken and this one with its upper case extension.
        // The mp3 and the hidden file are passed over.
        write(recordings / "Talk.M4A", "talk");
        write(recordings / "talk.mp3", "not a recording");
        write(recordings / ".hidden.m4a", "hidden");

        const auto imports = storage.importsFolder();
        // Only A is imported. B lacks its duration and D names a path outside its folder, so both
        // are skipped with an error; C has no audio file, E has no metadata and stray.json is not
        // a folder, so these are passed over uncounted.
        write(imports / "A" / "meta.json", importMetaJson(importId, "media/talk.mp3"));
        write(imports / "A" / "media" / "talk.mp3", "twelve bytes");
        write(imports / "A" / "transcript.json", transcriptJson(61000, "Imported words"));
        write(imports / "B" / "meta.json", importMetaJson(Uuid::random().uppercase(), "b.mp3", false));
        write(imports / "B" / "b.mp3", "b");
        write(imports / "C" / "meta.json", importMetaJson(Uuid::random().uppercase(), "gone.mp3"));
        write(imports / "D" / "meta.json", importMetaJson(Uuid::random().uppercase(), "../../recordings/zero.m4a"));
        write(imports / "E" / "e.mp3", "no meta");
        write(imports / "stray.json", "{}");

        const auto dictations = storage.dictationsFolder();
        write(dictations / dictationId / "transcript.json", dictationJson(dictationId));
        write(dictations / dictationId / "audio.wav", "wave");
        write(dictations / "NOAUDIO" / "transcript.json", dictationJson(Uuid::random().uppercase()));
        // This dictation is complete but carries the id of import A, which is already in the
        // database when dictations are read, so its item row is refused.
        write(dictations / "SAMEID" / "transcript.json", dictationJson(importId));
        write(dictations / "SAMEID" / "audio.wav", "wave");
        std::string fractional = dictationJson(Uuid::random().uppercase());
        // The 9 characters of "08:00:00Z" are exchanged for a time with a fraction, which the date
        // decoder refuses.
        fractional.replace(fractional.find("08:00:00Z"), 9, "08:00:00.5Z");
        write(dictations / "BADDATE" / "transcript.json", fractional);
        write(dictations / "BADDATE" / "audio.wav", "wave");
    }

    std::string column(const std::string &column, const std::string &audioRelPath)
    {
        // ifnull turns NULL into a visible marker, so a test can tell a missing value from an
        // empty text.
        return scalar(database(),
                      "SELECT ifnull(" + column + ", '<null>') FROM media_item WHERE audio_rel_path = '" + audioRelPath + "'");
    }

    std::string count(const std::string &table) { return scalar(database(), "SELECT count(*) FROM " + table); }

    StorageManager storage{folder.path() / "root"};
    std::shared_ptr<MediaRepository> sharedRepository;
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    std::set<std::string> probed;
};

TEST_F(DataMigratorTest, ImportsTheOlderLibraryOnce)
{
    writeOlderLibrary();
    migrator().migrateIfNeeded();

    // The 4 skipped are imports B and D and dictations BADDATE and SAMEID. The broken recording is
    // among the 4 imported, since bad sidecars do not fail it.
    EXPECT_TRUE(sink->contains("Data migration done: 4 recordings, 1 imports, 1 dictations, 4 skipped (parse errors)"));
    EXPECT_TRUE(sink->contains("Skipped import B: missing key \"durationMs\""));
    EXPECT_TRUE(sink->contains(
        "Skipped dictation BADDATE: \"createdAt\" is not an ISO 8601 date: 2025-03-01T08:00:00.5Z"));
    EXPECT_TRUE(sink->contains("Failed to decode pending job at " + (storage.recordingsFolder() / "broken.pending.json").string() +
                               ": \"startedAt\" is not an ISO 8601 date: 2025-01-31T14:05:09.5Z"));
    EXPECT_TRUE(sink->contains("Skipped import D: \"originalRelativePath\" is not a path inside the import's folder"));
    // 4 recordings, 1 import and 1 dictation make 6 rows, so the skipped entries left no item row
    // behind.
    EXPECT_EQ(count("media_item"), "6");
    EXPECT_EQ(repository->meta("data_migration_v1"), "completed");
    EXPECT_TRUE(parseIso8601(repository->meta("data_migration_v1_at").value_or("")));

    // A recording with every sidecar.
    EXPECT_EQ(column("kind", "recordings/standup.m4a"), "recording");
    EXPECT_EQ(column("duration_ms", "recordings/standup.m4a"), "5000");
    EXPECT_EQ(column("multichannel", "recordings/standup.m4a"), "1");
    // "standup audio" is 13 bytes long.
    EXPECT_EQ(column("audio_size_bytes", "recordings/standup.m4a"), "13");
    EXPECT_EQ(column("title", "recordings/standup.m4a"), "Weekly sync");
    EXPECT_EQ(column("note_rel_path", "recordings/standup.m4a"), "notes/standup.md");
    // Recordings get random ids, so the id has to be looked up by the audio path before the
    // repository can be asked about it.
    const auto standup = *Uuid::parse(column("id", "recordings/standup.m4a"));
    EXPECT_EQ(repository->loadAnalysisMarkdown(standup), "# Weekly sync");
    EXPECT_EQ(repository->loadTranscript(standup)->plainText(), "Good morning");
    EXPECT_EQ(repository->loadPendingJob(standup)->cloudJobId, "cloud-7");
    EXPECT_EQ(repository->loadPendingJob(standup)->language, "auto");
    EXPECT_EQ(repository->resumablePendingJobs().size(), 0u); // it has its transcript already

    // Recordings without a usable duration are probed; a broken sidecar only loses its content.
    EXPECT_EQ(probed, (std::set<std::string>{"zero.m4a", "broken.m4a", "Talk.M4A"}));
    // The exact set above also proves that standup.m4a was not probed, since its transcript gave a
    // length of 5000.
    EXPECT_EQ(column("duration_ms", "recordings/zero.m4a"), "4321");
    EXPECT_EQ(column("note_rel_path", "recordings/zero.m4a"), "<null>");
    const auto zero = *Uuid::parse(column("id", "recordings/zero.m4a"));
    EXPECT_TRUE(repository->hasAnalysis(zero));
    EXPECT_EQ(repository->loadAnalysisMarkdown(zero), std::nullopt);
    EXPECT_EQ(column("multichannel", "recordings/broken.m4a"), "0");
    const auto broken = *Uuid::parse(column("id", "recordings/broken.m4a"));
    EXPECT_FALSE(repository->hasTranscript(broken));
    EXPECT_EQ(repository->loadPendingJob(broken), std::nullopt);
    EXPECT_EQ(column("kind", "recordings/Talk.M4A"), "recording");

    // The import and the dictation keep their ids.
    const auto import = *Uuid::parse(importId);
    auto expected = testing::itemRecord(import, MediaKind::import,
                                        secondsSince1970(*parseIso8601("2025-02-01T10:00:00Z")),
                                        "imports/A/media/talk.mp3");
    expected.audioSizeBytes = 12;
    expected.durationMs = 61000;
    expected.originalFilename = "Talk.mp3";
    // The whole record is compared, so a field filled in by mistake would show up as well as a
    // wrong one.
    EXPECT_EQ(repository->mediaItem(import), expected);
    EXPECT_EQ(repository->loadTranscript(import)->plainText(), "Imported words");
    const auto dictation = *Uuid::parse(dictationId);
    EXPECT_EQ(column("id", "dictations/" + std::string(dictationId) + "/audio.wav"), dictation.lowercase());
    EXPECT_EQ(repository->mediaItem(dictation)->durationMs, 2500);
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment WHERE media_item_id = '" + dictation.lowercase() + "'"), "1");
    // Every segment must have its full-text row, whichever of the three kinds of item it came
    // from.
    EXPECT_EQ(count("segment_fts"), count("segment"));

    // The second start reads the flag and nothing else.
    sink->clear();
    probed.clear();
    // This file would become a seventh item if the folders were read again. The empty log further
    // shows that the flag ended the second start, because the branch for a populated database
    // writes a message.
    write(storage.recordingsFolder() / "later.m4a", "later");
    migrator().migrateIfNeeded();
    EXPECT_EQ(count("media_item"), "6");
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_TRUE(probed.empty());
}

TEST_F(DataMigratorTest, AnEmptyLibraryIsMarkedDoneWithTwoMetaRows)
{
    // A value other than "completed" must not stop the import. Its row is overwritten rather than
    // joined by another, so with the timestamp there are 2 rows and not 3.
    runSql(databaseFile(), "INSERT INTO meta VALUES ('data_migration_v1', 'started')");
    migrator().migrateIfNeeded();
    EXPECT_TRUE(sink->contains("Data migration done: 0 recordings, 0 imports, 0 dictations, 0 skipped (parse errors)"));
    EXPECT_EQ(repository->meta("data_migration_v1"), "completed");
    EXPECT_EQ(count("meta"), "2");
}

TEST_F(DataMigratorTest, APopulatedLibraryIsOnlyMarkedDone)
{
    addItem();
    // The files are there to be ignored: one existing item is enough to keep all of them out, so
    // the count stays at 1.
    writeOlderLibrary();
    migrator().migrateIfNeeded();
    EXPECT_TRUE(sink->contains("Database already populated — marking data migration done"));
    EXPECT_EQ(count("media_item"), "1");
    EXPECT_EQ(repository->meta("data_migration_v1"), "completed");
    // The timestamp is written by an actual import, so it is absent when the library was merely
    // marked.
    EXPECT_EQ(repository->meta("data_migration_v1_at"), std::nullopt);
}

// One case: the trigger that refuses a write and the row counts to expect after it. The counts are
// strings because scalar returns text.
struct FailingWrite {
    const char *name;
    const char *trigger;
    const char *transcripts, *segments, *analyses; // rows of the failing item afterwards
};

// GoogleTest finds this function by its name and argument type and prints the case's name in place
// of its raw bytes.
void PrintTo(const FailingWrite &value, std::ostream *stream)
{
    *stream << value.name;
}

class DataMigratorFailingWrite : public DataMigratorTest, public ::testing::WithParamInterface<FailingWrite> {};

// An item whose import fails keeps what was written before the failing write and nothing of that
// write; the import goes on with the next item.
TEST_P(DataMigratorFailingWrite, KeepsTheEarlierWritesOfTheItemAndNothingOfTheFailingOne)
{
    write(storage.recordingsFolder() / "a.m4a", "a");
    auto transcript = nlohmann::json::parse(transcriptJson(5000, "first"));
    // A second segment is needed so that the refusal can come after the first has already been
    // written, which is when a half-saved transcript could remain.
    transcript["segments"].push_back({{"start_ms", 900}, {"end_ms", 1800}, {"text", "second"}});
    write(storage.recordingsFolder() / "a.json", transcript.dump());
    write(storage.recordingsFolder() / "a.analysis.json", R"({"summary": "s", "topics": [], "action_items": []})");
    write(storage.recordingsFolder() / "a.pending.json", R"({"job_id": "cloud-1", "started_at": "2025-01-31T14:05:09Z"})");
    // This recording has no sidecars and triggers no refusal; its import shows that the failure of
    // a.m4a does not end the pass.
    write(storage.recordingsFolder() / "b.m4a", "b");
    // The trigger is added once the tables exist and before the import starts, so the item rows go
    // through and just the chosen write is refused.
    runSql(databaseFile(), GetParam().trigger);

    migrator().migrateIfNeeded();

    const auto entries = sink->entries();
    // Only the start of the message is compared, since the database error may add its own details
    // after "refused".
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const log::Entry &entry) {
        return entry.message.starts_with("Skipped recording a.m4a: refused");
    }));
    EXPECT_TRUE(sink->contains("Data migration done: 1 recordings, 0 imports, 0 dictations, 1 skipped (parse errors)"));
    EXPECT_EQ(repository->meta("data_migration_v1"), "completed");
    // Both item rows exist although one recording was reported as skipped: the row of a.m4a was
    // written before its failing step and is kept.
    EXPECT_EQ(count("media_item"), "2");
    EXPECT_EQ(column("duration_ms", "recordings/a.m4a"), "5000");
    EXPECT_EQ(count("transcript"), GetParam().transcripts);
    EXPECT_EQ(count("segment"), GetParam().segments);
    // The full-text rows share the fate of the segments, so the same expected number serves for
    // both.
    EXPECT_EQ(count("segment_fts"), GetParam().segments);
    EXPECT_EQ(count("analysis"), GetParam().analyses);
    EXPECT_EQ(count("pending_job"), "0") << "the item's import ends at the failing write";
}

// RAISE(ABORT) undoes just the refused statement and leaves the transaction open, so removing the
// first segment in the second case is the work of the savepoint. In the first case the
// transcript's savepoint was already released, so 1 transcript and 2 segments remain.
INSTANTIATE_TEST_SUITE_P(
    Writes, DataMigratorFailingWrite,
    ::testing::Values(
        // The notes fail: the item and its transcript with its full-text rows stay.
        FailingWrite{"notes", "CREATE TRIGGER refuse BEFORE INSERT ON analysis BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     "1", "2", "0"},
        // The second segment fails: nothing of the transcript stays, the item does.
        FailingWrite{"second segment",
                     "CREATE TRIGGER refuse BEFORE INSERT ON segment WHEN NEW.text = 'second' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     "0", "0", "0"}));

TEST_F(DataMigratorTest, AFailingFinalMetaWriteLeavesNothingAndTheNextStartImportsAgain)
{
    writeOlderLibrary();
    runSql(databaseFile(), "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = 'data_migration_v1_at' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The refused key is the last write of the import, after the items and the "completed" value.
    // No item's error handling surrounds it, so the exception reaches the caller and the
    // transaction is rolled back.
    EXPECT_THROW(migrator().migrateIfNeeded(), db::DatabaseError);
    EXPECT_EQ(count("media_item"), "0");
    EXPECT_EQ(count("segment_fts"), "0");
    // Even the completion flag is gone, which is what lets the next start import again.
    EXPECT_EQ(count("meta"), "0");

    runSql(databaseFile(), "DROP TRIGGER refuse");
    migrator().migrateIfNeeded();
    // The same 6 items as in an undisturbed import show that the failed attempt left no ids behind
    // to clash with.
    EXPECT_EQ(count("media_item"), "6");
}

} // namespace
} // namespace vesk
