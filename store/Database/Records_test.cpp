/*
 * Checks the records against the fixture's library database: what the inserts store, what reading
 * gives back and which error a bad row causes. Several tests write through one path and read
 * through another, such as a record insert followed by raw SQL, so that a mistake made the same
 * way on both sides would still show. Rows the schema would refuse are produced with raw SQL or
 * with a SELECT of constants.
 */
#include "Database/Records.h"

#include <functional>

#include <gtest/gtest.h>

#include "testing/LibraryTestFixture.h"

namespace vesk {
namespace {

using testing::scalar;

class RecordsTest : public testing::LibraryTest {};

TEST_F(RecordsTest, ASegmentInsertGetsItsIdAndLaterOnesGrow)
{
    const Uuid item = addItem();
    // The members left out, `speaker`, `sentiment` and `channel`, stay empty and are stored as
    // NULL.
    SegmentRecord first{std::nullopt, item.lowercase(), 0, 0, 10, "one"};
    SegmentRecord second{std::nullopt, item.lowercase(), 1, 10, 20, "two"};
    database().write([&](db::Connection &c) {
        insert(c, first);
        insert(c, second);
    });
    // Both ids are dereferenced below, so the test has to stop here if one is missing.
    ASSERT_TRUE(first.id && second.id);
    EXPECT_GT(*second.id, *first.id);
    // Looks the row up by its text, which shows that the id written back belongs to this row.
    // `scalar` gives text, hence the conversion.
    EXPECT_EQ(scalar(database(), "SELECT id FROM segment WHERE text = 'one'"), std::to_string(*first.id));
}

TEST_F(RecordsTest, AbsentOptionalsAreNullAndBooleansAreIntegers)
{
    const Uuid id = Uuid::random();
    auto record = testing::itemRecord(id, MediaKind::recording, 5, "recordings/a.m4a");
    record.multichannel = true;
    repository->insertMediaItem(record);
    // Each IS NULL counts 1, so "5" means that all five columns are NULL; an empty string in one
    // of them would give "4".
    EXPECT_EQ(scalar(database(), "SELECT (title IS NULL) + (original_filename IS NULL) + (note_rel_path IS NULL) + "
                                 "(target_bundle_id IS NULL) + (target_app_name IS NULL) FROM media_item"),
              "5");
    EXPECT_EQ(scalar(database(), "SELECT multichannel FROM media_item"), "1");
    // Sets the 0 by raw SQL, so the read below tests the decoding of false without relying on how
    // a bool is bound.
    database().write([](db::Connection &c) { c.execute("UPDATE media_item SET multichannel = 0"); });
    EXPECT_FALSE(repository->mediaItem(id)->multichannel);
}

TEST_F(RecordsTest, AKindOutsideTheStoredTextsCannotBeRead)
{
    const Uuid id = addItem();
    // The CHECK stops such a row from being written; a database written without it could hold one.
    database().write([](db::Connection &c) {
        c.execute("PRAGMA ignore_check_constraints = ON; UPDATE media_item SET kind = 'Recording'; "
                  "PRAGMA ignore_check_constraints = OFF;");
    });
    try {
        repository->mediaItem(id);
        FAIL() << "read a kind that is not one of the three";
    } catch (const db::DatabaseError &error) {
        EXPECT_TRUE(error.isDecodingError());
        // Joins both layers: the prefix comes from `fromTable`, the rest from the column reader
        // for `MediaKind`.
        EXPECT_STREQ(error.what(), "table media_item: column kind holds an unknown kind: Recording");
    }
}

TEST_F(RecordsTest, ADecodingErrorNamesTheTableAndTheColumn)
{
    struct Case {
        std::string sql;
        std::function<void(const db::Row &)> decode;
        std::string message;
    };
    // One case each for a missing column, a NULL in a required column and an unknown enum text.
    // The transcript query also lacks `transcription_duration_seconds`, yet `model` is expected in
    // the message because columns are read in member order.
    const std::vector<Case> cases = {
        {"SELECT 'k' AS key", [](const db::Row &row) { MetaRecord::decode(row); },
         "table meta: missing column value"},
        {"SELECT 'i' AS media_item_id, NULL AS model, 'en' AS language, 0 AS duration_ms, 0 AS created_at, "
         "'' AS plain_text",
         [](const db::Row &row) { TranscriptRecord::decode(row); }, "table transcript: column model is NULL"},
        {"SELECT 1 AS id, 'b' AS target_bundle_id, 'k' AS keyword, 'typed' AS source, 1.0 AS weight, 0 AS created_at",
         [](const db::Row &row) { VocabularyKeywordRecord::decode(row); },
         "table vocabulary_keyword: column source holds an unknown source: typed"},
    };
    for (const auto &c : cases) {
        database().read([&](db::Connection &connection) {
            auto statement = connection.prepare(c.sql);
            // A row must be stepped to before it can be decoded. A failure here returns from the
            // lambda alone, so the remaining cases still run.
            ASSERT_TRUE(statement.step());
            try {
                c.decode(statement.row());
                ADD_FAILURE() << "decoded " << c.sql;
            } catch (const db::DatabaseError &error) {
                EXPECT_TRUE(error.isDecodingError());
                EXPECT_EQ(error.what(), c.message);
            }
        });
    }
}

TEST_F(RecordsTest, PendingJobsInsertPlainlyOrReplacing)
{
    const Uuid item = addItem();
    const PendingJobRecord first{item.lowercase(), "job-1", 100, "en"};
    // Shares the item with `first` and differs in the other three fields, so the comparison at the
    // end shows which of the two rows was kept.
    const PendingJobRecord second{item.lowercase(), "job-2", 200, "auto"};
    database().write([&](db::Connection &c) { insertOrReplace(c, first); });
    // A plain INSERT for the same item must break the key; this proves that the replacing below
    // comes from the statement and not from a table without a constraint.
    EXPECT_THROW(database().write([&](db::Connection &c) {
        c.prepare("INSERT INTO pending_job (media_item_id, cloud_job_id, started_at, language) VALUES (?, ?, ?, ?)")
            .bindAll(second.mediaItemId, second.cloudJobId, second.startedAt, second.language)
            .run();
    }),
                 db::DatabaseError);
    database().write([&](db::Connection &c) { insertOrReplace(c, second); });
    const auto stored = database().read([](db::Connection &c) {
        auto statement = c.prepare("SELECT * FROM pending_job");
        std::vector<PendingJobRecord> rows;
        while (statement.step())
            rows.push_back(PendingJobRecord::decode(statement.row()));
        return rows;
    });
    // Comparing whole vectors checks the number of rows as well as the fields: a leftover "job-1"
    // row would make it fail.
    EXPECT_EQ(stored, std::vector<PendingJobRecord>{second});
}

TEST(Rows, DisplayNamesAndEquality)
{
    EXPECT_EQ((VocabularyAppRow{"org.editor", std::nullopt, 0}.displayName()), "org.editor");
    EXPECT_EQ((VocabularyAppRow{"org.editor", "Editor", 3}.displayName()), "Editor");

    const DictationListRow timed{"id", 1, "a.wav", "t", "en", 10, 0.5};
    DictationListRow untimed = timed;
    // An empty duration must differ from 0.5 while all other fields are equal, so equality has to
    // include the optional.
    untimed.transcriptionDurationSeconds.reset();
    EXPECT_NE(timed, untimed);
    EXPECT_EQ(timed, (DictationListRow{"id", 1, "a.wav", "t", "en", 10, 0.5}));
}

} // namespace
} // namespace vesk
