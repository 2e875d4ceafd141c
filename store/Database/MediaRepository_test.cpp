/*
 * Covers media items and their transcripts: inserting, titles, deleting, live lists, and saving
 * and loading segments. A recurring concern is that three places stay in agreement, namely the
 * transcript row, its segments and the full-text rows of those segments, so tests that change
 * transcripts often end by comparing the tables. Some tests write rows with SQL to reach states
 * that the repository's own methods would not produce. Lists are observed with an executor that
 * delivers at once, which lets a test look at the latest list right after each change.
 */
#include "Database/MediaRepository.h"

#include <cmath>

#include <gtest/gtest.h>

#include "testing/LibraryTestFixture.h"

namespace vesk {
namespace {

using testing::itemRecord;
using testing::scalar;

// Calls the work directly, so a handler has run by the time the change that triggered it returns.
const db::Executor inPlace = [](std::function<void()> work) { work(); };

class MediaRepositoryTest : public testing::LibraryTest {
protected:
    // The query is pasted between single quotes, so it must not contain one itself.
    std::int64_t ftsMatches(const std::string &query)
    {
        return std::stoll(scalar(database(), "SELECT count(*) FROM segment_fts WHERE segment_fts MATCH '" + query + "'"));
    }
    /// Every segment has exactly one full-text row, with its id and its text.
    void expectFullTextInStep()
    {
        // Equal counts alone would miss a row with the wrong id or text, and the join alone would
        // miss leftover full-text rows. Together they prove a one-to-one match.
        EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment_fts"), scalar(database(), "SELECT count(*) FROM segment"));
        EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment s JOIN segment_fts f ON f.rowid = s.id "
                                     "WHERE f.text = s.text"),
                  scalar(database(), "SELECT count(*) FROM segment"));
    }

    // Builds segments that follow each other without gaps, 0 to 1000, 1000 to 2000 and so on. The
    // header's length stays at 9000 whatever the number of texts. The creation time ends in .25,
    // which a double holds exactly, so a loaded transcript can be compared with ==.
    static Transcript transcript(std::vector<std::string> texts)
    {
        Transcript result{"base", "en", 9000, fromSecondsSince1970(1700000000.25), {}};
        std::int64_t start = 0;
        for (auto &text : texts) {
            result.segments.push_back({start, start + 1000, text});
            start += 1000;
        }
        return result;
    }
};

TEST_F(MediaRepositoryTest, InsertReadCountAndRefuseDuplicatePaths)
{
    const Uuid id = Uuid::random();
    auto record = itemRecord(id, MediaKind::import, 12.5, "imports/A/a.mp3");
    record.originalFilename = "a.mp3";
    record.targetAppName = "Editor";
    repository->insertMediaItem(record);

    EXPECT_EQ(repository->mediaItem(id), record);
    EXPECT_EQ(repository->mediaItemCount(), 1);
    EXPECT_EQ(repository->mediaItem(Uuid::random()), std::nullopt);

    // Id and kind both differ from the first item; the shared audio path alone must cause the
    // refusal.
    auto clash = itemRecord(Uuid::random(), MediaKind::recording, 1, "imports/A/a.mp3");
    // A try block instead of EXPECT_THROW, because the error also has to say that it is a
    // constraint violation.
    try {
        repository->insertMediaItem(clash);
        FAIL() << "a second item with the same audio path was accepted";
    } catch (const db::DatabaseError &error) {
        EXPECT_TRUE(error.isConstraintViolation());
    }
    // The refused insert must leave neither a new row nor a change to the first item.
    EXPECT_EQ(repository->mediaItemCount(), 1);
    EXPECT_EQ(repository->mediaItem(id), record);
}

TEST_F(MediaRepositoryTest, AnItemWrittenWithAnUpperCaseIdIsNeverFoundByItsUuid)
{
    const Uuid id = Uuid::random();
    auto record = itemRecord(id, MediaKind::recording, 1, "recordings/x.m4a");
    // Repository calls look items up by the lower-case form of the id and the comparison is
    // case-sensitive. A row stored in upper case is therefore out of reach for reading, retitling
    // and deleting alike, which is why inserting code has to use the lower-case form.
    record.id = id.uppercase();
    repository->insertMediaItem(record);

    EXPECT_EQ(repository->mediaItem(id), std::nullopt);
    // Neither call may throw or touch the row, as the untouched count and NULL title below
    // confirm.
    repository->setTitle("New", id);
    repository->deleteMediaItem(id);
    EXPECT_EQ(repository->mediaItemCount(), 1);
    EXPECT_EQ(scalar(database(), "SELECT title IS NULL FROM media_item"), "1");
}

TEST_F(MediaRepositoryTest, SetTitleTrimsAndStoresBlankAsNull)
{
    const Uuid id = addItem();
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"  Weekly sync \n", "Weekly sync"},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"\tPlan\t", "Plan"},
        {"\u00a0Review\u2003\u2028", "Review"}, // no-break, em and line separator spaces
        {"", std::nullopt},
    };
    // All cases use the same item in turn, so a blank title is also shown to erase the one before
    // it: "   " has to remove "Weekly sync".
    for (const auto &[given, stored] : cases) {
        repository->setTitle(given, id);
        EXPECT_EQ(repository->mediaItem(id)->title, stored) << given.value_or("<none>");
    }
    repository->setTitle("Nobody", Uuid::random()); // no such item: no error
}

TEST_F(MediaRepositoryTest, DeletingAnItemTakesItsRowsAndTextButNotOtherItems)
{
    const Uuid gone = addItem();
    const Uuid kept = addItem();
    repository->saveTranscript(transcript({"alpha words", "beta"}), gone);
    repository->saveTranscript(transcript({"gamma"}), kept);
    // Puts one row into each of the other dependent tables with plain SQL, naming just a few
    // columns, so the test does not depend on the methods that normally write them.
    database().write([&](db::Connection &c) {
        c.prepare("INSERT INTO analysis (media_item_id, summary, created_at) VALUES (?, 's', 1)")
            .bindAll(MediaRepository::key(gone))
            .run();
        c.prepare("INSERT INTO pending_job (media_item_id, cloud_job_id, started_at) VALUES (?, 'j', 1)")
            .bindAll(MediaRepository::key(gone))
            .run();
    });

    repository->deleteMediaItem(gone);
    // Deleting an unknown item is not an error.
    repository->deleteMediaItem(Uuid::random());

    EXPECT_EQ(repository->mediaItem(gone), std::nullopt);
    EXPECT_EQ(ftsMatches("alpha"), 0);
    EXPECT_EQ(ftsMatches("gamma"), 1);
    // The deleted item owned the single row in each table, so both must now be empty.
    for (const char *table : {"analysis", "pending_job"})
        EXPECT_EQ(scalar(database(), std::string("SELECT count(*) FROM ") + table), "0");
    EXPECT_TRUE(repository->hasTranscript(kept));
    // Deleting must clear the full-text rows as well as the segments, without touching those of
    // the kept item.
    expectFullTextInStep();
}

TEST_F(MediaRepositoryTest, DeleteAllOfOneKindLeavesTheOtherKinds)
{
    const Uuid import1 = addItem(MediaKind::import);
    const Uuid import2 = addItem(MediaKind::import);
    const Uuid recording = addItem(MediaKind::recording);
    const Uuid dictation = addItem(MediaKind::dictation);
    repository->saveTranscript(transcript({"imported text"}), import1);
    repository->saveTranscript(transcript({"imported more"}), import2);
    repository->saveTranscript(transcript({"recorded text"}), recording);

    // Takes both imports with their transcripts, leaving two of the four items.
    repository->deleteAllMediaItems(MediaKind::import);

    EXPECT_EQ(repository->mediaItemCount(), 2);
    EXPECT_TRUE(repository->mediaItem(recording));
    EXPECT_TRUE(repository->mediaItem(dictation));
    // Both imports contained this word, so a single full-text row left behind would be noticed.
    EXPECT_EQ(ftsMatches("imported"), 0);
    EXPECT_EQ(ftsMatches("recorded"), 1);
    expectFullTextInStep();
    // The stored path contains the upper-case id, although the item's key is in lower case.
    EXPECT_EQ(repository->existingAudioRelPaths(MediaKind::recording),
              (std::set<std::string>{"recordings/" + recording.uppercase() + ".m4a"}));
    EXPECT_TRUE(repository->existingAudioRelPaths(MediaKind::import).empty());
}

TEST_F(MediaRepositoryTest, ItemListsFollowItemsAndTranscriptsNewestFirst)
{
    std::vector<std::vector<MediaItemRow>> lists;
    auto observation = repository->mediaItemRows(
        MediaKind::recording, inPlace, [&](std::vector<MediaItemRow> rows) { lists.push_back(std::move(rows)); },
        [](const db::DatabaseError &error) { FAIL() << error.what(); });
    // The observation delivers once on its own, before anything changes, even when the list is
    // empty.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists.back().empty());

    const Uuid older = addItem(MediaKind::recording, 100);
    const Uuid newer = addItem(MediaKind::recording, 200);
    // An item of another kind does not appear in the list, but it changes the observed table and
    // so still causes a delivery.
    addItem(MediaKind::import, 300);
    ASSERT_EQ(lists.back().size(), 2u);
    EXPECT_EQ(lists.back()[0].id, newer.lowercase());
    EXPECT_EQ(lists.back()[1].id, older.lowercase());
    EXPECT_FALSE(lists.back()[0].hasTranscript);

    // This save changes several tables within one write and yet adds just one delivery, which the
    // total at the end depends on.
    repository->saveTranscript(transcript({"x"}), newer);
    EXPECT_TRUE(lists.back()[0].hasTranscript);
    repository->deleteTranscript(newer);
    EXPECT_FALSE(lists.back()[0].hasTranscript);
    repository->deleteMediaItem(older);
    EXPECT_EQ(lists.back().size(), 1u);
    // empty, two inserts, the import (a change to the table, delivered again), save, delete transcript, delete item
    EXPECT_EQ(lists.size(), 7u);
}

// A dictation without a transcript stays in the list, with empty text and language and no
// transcription time, where an inner join would have dropped it.
TEST_F(MediaRepositoryTest, DictationRowsListMissingTranscriptsAsEmptyText)
{
    std::vector<DictationListRow> latest;
    auto observation = repository->dictationRows(
        inPlace, [&](std::vector<DictationListRow> rows) { latest = std::move(rows); },
        [](const db::DatabaseError &error) { FAIL() << error.what(); });
    const Uuid plain = addItem(MediaKind::dictation, 10);
    const Uuid spoken = addItem(MediaKind::dictation, 20);
    // The item has to exist before its transcript, so the list is delivered at least once with
    // this entry still empty; the handler keeps just the latest list.
    repository->saveDictationTranscript({spoken, fromSecondsSince1970(20), "hello there", "en", 1.5, 0.25}, spoken);

    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].id, spoken.lowercase());
    EXPECT_EQ(latest[0].text, "hello there");
    EXPECT_EQ(latest[0].language, "en");
    EXPECT_EQ(latest[0].transcriptionDurationSeconds, 0.25);
    EXPECT_EQ(latest[1].id, plain.lowercase());
    EXPECT_EQ(latest[1].text, "");
    EXPECT_EQ(latest[1].language, "");
    EXPECT_EQ(latest[1].transcriptionDurationSeconds, std::nullopt);
}

TEST_F(MediaRepositoryTest, SavingATranscriptAgainReplacesSegmentsAndTheirText)
{
    const Uuid id = addItem();
    repository->saveTranscript(transcript({"first version", "of words"}), id);
    // The empty middle segment must keep its place. It is stored and numbered like the others, and
    // in the plain text it shows as two spaces between "second" and "take".
    auto second = transcript({"second", "", "take"});
    second.segments[0].speaker = 1;
    second.segments[0].sentiment = "positive";
    second.segments[2].channel = 0;
    repository->saveTranscript(second, id);

    const auto loaded = repository->loadTranscript(id);
    ASSERT_TRUE(loaded);
    // Speaker, sentiment and channel are set on some segments and not on others, so this
    // comparison also covers their way through the table and back.
    EXPECT_EQ(*loaded, second);
    EXPECT_EQ(scalar(database(), "SELECT plain_text FROM transcript"), "second  take");
    EXPECT_EQ(scalar(database(), "SELECT group_concat(seq) FROM segment"), "0,1,2");
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM transcript"), "1");
    // A word from the first version can no longer be found, so the old full-text rows went along
    // with their segments.
    EXPECT_EQ(ftsMatches("first"), 0);
    EXPECT_EQ(ftsMatches("take"), 1);
    expectFullTextInStep();

    // Saving a transcript without segments still writes the transcript row, with an empty text,
    // and clears the segments of the previous save.
    repository->saveTranscript(transcript({}), id);
    EXPECT_EQ(scalar(database(), "SELECT plain_text FROM transcript"), "");
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment"), "0");
    expectFullTextInStep();
}

TEST_F(MediaRepositoryTest, SegmentsLoadInTheirOrderWithTimesUnchanged)
{
    const Uuid id = addItem();
    // Provides the transcript row, without which loadTranscript returns nullopt before it looks at
    // segments.
    repository->saveTranscript(transcript({"placeholder"}), id);
    database().write([&](db::Connection &c) {
        c.execute("DELETE FROM segment");
        // Inserted out of order so that reading by row id would give s2, s0, s1. The times follow
        // from seq, for example 17 to 19 for seq 2, so a mix-up of rows would show in them too.
        for (int seq : {2, 0, 1})
            c.prepare("INSERT INTO segment (media_item_id, seq, start_ms, end_ms, text) VALUES (?, ?, ?, ?, ?)")
                .bindAll(MediaRepository::key(id), seq, seq * 7 + 3, seq * 7 + 5, "s" + std::to_string(seq))
                .run();
    });
    const auto loaded = repository->loadTranscript(id);
    ASSERT_EQ(loaded->segments.size(), 3u);
    for (int seq = 0; seq < 3; ++seq) {
        EXPECT_EQ(loaded->segments[std::size_t(seq)].text, "s" + std::to_string(seq));
        EXPECT_EQ(loaded->segments[std::size_t(seq)].startMs, seq * 7 + 3);
        EXPECT_EQ(loaded->segments[std::size_t(seq)].endMs, seq * 7 + 5);
    }
}

TEST_F(MediaRepositoryTest, ATranscriptForAMissingItemFailsAndChangesNothing)
{
    // The item is unknown, so the save throws, and neither segments nor full-text rows may remain
    // from it.
    EXPECT_THROW(repository->saveTranscript(transcript({"orphan"}), Uuid::random()), db::DatabaseError);
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment"), "0");
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM segment_fts"), "0");
    const Uuid none = Uuid::random();
    EXPECT_EQ(repository->loadTranscript(none), std::nullopt);
    EXPECT_EQ(repository->loadDictationTranscript(none), std::nullopt);
    EXPECT_FALSE(repository->hasTranscript(none));
    // With nothing to delete, this must pass quietly.
    repository->deleteTranscript(none);
}

TEST_F(MediaRepositoryTest, DictationTranscriptsKeepWholeMillisecondsAndOneSegment)
{
    const Uuid id = addItem(MediaKind::dictation);
    const DictationTranscript dictation{id, fromSecondsSince1970(1700000000), "take a note", "de", 2.3456, 0.5};
    repository->saveDictationTranscript(dictation, id);

    // 2.3456 seconds is 2345.6 milliseconds and is cut to 2345, where rounding would give 2346.
    EXPECT_EQ(scalar(database(), "SELECT duration_ms || ' ' || model FROM transcript"), "2345 dictation");
    EXPECT_EQ(scalar(database(), "SELECT start_ms || '-' || end_ms || ' ' || text FROM segment"), "0-2345 take a note");
    const auto loaded = repository->loadDictationTranscript(id);
    ASSERT_TRUE(loaded);
    // An exact comparison works here: 2345 divided by 1000.0 yields the double nearest to 2.345,
    // which is what the literal means too.
    EXPECT_EQ(loaded->audioDurationSeconds, 2.345);
    EXPECT_EQ(loaded->transcriptionDurationSeconds, 0.5);
    EXPECT_EQ(loaded->text, "take a note");
    EXPECT_EQ(loaded->id, id);

    // Other transcripts store NULL here, and a dictation read from such a row must report 0.
    database().write([](db::Connection &c) { c.execute("UPDATE transcript SET transcription_duration_seconds = NULL"); });
    EXPECT_EQ(repository->loadDictationTranscript(id)->transcriptionDurationSeconds, 0);
    expectFullTextInStep();
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so the length has to
// be limited first: NaN becomes 0, and huge values stop at the ends of the 64-bit range.
TEST_F(MediaRepositoryTest, AnUnrepresentableDictationLengthIsCapped)
{
    const Uuid id = addItem(MediaKind::dictation);
    const std::vector<std::pair<double, std::string>> cases = {
        {std::nan(""), "0"},
        {1e300, "9223372036854775807"},
        {-1e300, "-9223372036854775808"},
    };
    for (const auto &[seconds, stored] : cases) {
        // Each save replaces the one before it on the same item, so the query can do without a
        // WHERE clause.
        repository->saveDictationTranscript({id, now(), "t", "en", seconds, 0}, id);
        EXPECT_EQ(scalar(database(), "SELECT duration_ms FROM transcript"), stored) << seconds;
    }
}

} // namespace
} // namespace vesk
